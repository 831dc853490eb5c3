// What every emulated device offers the machine: catching up with the clock,
// moving bytes to and from the host, and telling when it next needs attention.
#pragma once

#include <cstdint>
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
  // Advances the device's own schedule to `now`. Returns true on a change.
  virtual bool catch_up(Micros now) = 0;
  // The earliest time at which the device changes by itself (kNever: none).
  virtual Micros next_deadline() const = 0;
  // Host descriptors to wait on while idle.
  virtual void add_poll_fds(std::vector<pollfd>& fds) const = 0;
};

// A device reached through I/O ports: `offset` counts from its base address.
class IoDevice : public Device {
 public:
  virtual std::uint8_t io_read(std::uint16_t offset) = 0;
  virtual void io_write(std::uint16_t offset, std::uint8_t value) = 0;
};

}  // namespace platform
