// What every emulated device offers the machine: catching up with the clock,
// moving bytes to and from the host, and telling when it next needs attention.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/clock.h"

struct pollfd;

namespace platform {

class Device {
 public:
  virtual ~Device() = default;
  // Moves waiting data between the host and the device without blocking.
  // Returns true when anything the program could observe changed.
  virtual bool service_host(Micros now) = 0;
  // Advances the device's own schedule to `now`. A device that tells its
  // events' times (next_event) takes at most the one due first; the others
  // everything due. Returns true on a change.
  virtual bool catch_up(Micros now) = 0;
  // The exact time of the device's next change of its own, so that the
  // machine takes the events of all devices in the order they happen and
  // runs each interrupt at its event's time (kNever: none, or the device
  // does not tell, and is simply caught up to the present).
  virtual Micros next_event() const { return kNever; }
  // Whether the device tells its events' times (and is then caught up to
  // the machine's time only at its events and before its registers are
  // accessed).
  virtual bool tells_events() const { return false; }
  // For a device that does not: the earliest time at which catching it up
  // can change anything (0: at any time).
  virtual Micros next_catch_up() const { return 0; }
  // When the machine must wake for the device (kNever: not for it). A
  // device may let events whose effect the program sees only through an
  // interrupt wait a little, so that they are taken together in one waking.
  virtual Micros next_deadline() const = 0;
  // Host descriptors to wait on while idle.
  virtual void add_poll_fds(std::vector<pollfd>& fds) const = 0;
  // After an idle wait: the descriptors it added, with what the wait found,
  // and the time it ended.
  virtual void poll_results(std::span<const pollfd> /*fds*/, Micros /*now*/) {}
  // How much input (bytes received, keys) the device has given the program
  // so far: a program that has some to handle is busy, not waiting.
  virtual std::uint64_t inputs() const { return 0; }
};

// A device reached through I/O ports: `offset` counts from its base address.
class IoDevice : public Device {
 public:
  virtual std::uint8_t io_read(std::uint16_t offset) = 0;
  virtual void io_write(std::uint16_t offset, std::uint8_t value) = 0;
};

}  // namespace platform
