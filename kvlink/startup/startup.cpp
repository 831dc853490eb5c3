#include "kvlink/startup/startup.h"

#include "kvlink/startup/kvlink.h"

namespace kvlink {

namespace {

constexpr std::uint16_t kFlowStopAt = 1536;
constexpr std::uint16_t kFlowResumeAt = 1200;
constexpr std::int32_t kHardwareFlowAbove = 4800;

}  // namespace

void read_line_back(Kvlink& k) {
  const LineParameters line = k.port->get_line();
  Settings& s = k.settings;
  s.speed = line.speed;
  s.parity = line.parity;
  s.data_bits = line.data_bits;
  s.stop_bits = line.stop_bits;
}

void condition_line(Kvlink& k) {
  const Settings& s = k.settings;
  ComPort& port = *k.port;
  // A speed or format the port refuses leaves the line as it was; the
  // bottom line still shows what was asked.
  port.set_line(s.speed, s.parity, s.data_bits, s.stop_bits);
  port.set_xon_xoff(kFlowStopAt, kFlowResumeAt);
  if (s.speed > kHardwareFlowAbove && s.modem_lines)
    port.set_hw_flow(true, true, kFlowStopAt, kFlowResumeAt);
  port.set_dtr(true);
  port.set_rts(true);
}

}  // namespace kvlink
