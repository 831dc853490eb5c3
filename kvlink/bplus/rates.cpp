// The rates and times a transfer shows, both ways alike.
#include "kvlink/bplus/transfer_context.h"
#include "kvlink/bplus/transfers.h"
#include "kvlink/port/com_port.h"
#include "kvlink/status/status_window.h"

namespace kvlink {

namespace field = status_field;

bool show_rates(TransferContext& t, std::int32_t port_chars, std::int32_t data_bytes) {
  TransferCounters& c = t.counters;
  c.elapsed = elapsed_seconds(t.port.layer(), t.transfer_stopwatch);
  t.status.status_show_number(field::kElapsed, c.elapsed);
  // Elapsed is the divisor below; while it is 0 the earlier rates stay as they were and the caller
  // is told so.
  if (c.elapsed == 0) return false;
  c.port_rate = port_chars / c.elapsed;
  c.data_rate = data_bytes / c.elapsed;
  t.status.status_show_number(field::kPortRate, c.port_rate);
  t.status.status_show_number(field::kDataRate, c.data_rate);
  if (c.port_rate != 0) {
    // Data rate as a percentage of the port rate: 200 against 240 gives 200005 / 2400 = 83.
    t.status.status_show_number(field::kEfficiency, (c.data_rate * 1000 + 5) / (c.port_rate * 10));
  }
  return true;
}

void show_time_left(TransferContext& t, std::int32_t remaining) {
  TransferCounters& c = t.counters;
  // The rate is the one show_rates last stored. At 0 the old time left stays; 10000 bytes at 240 a
  // second give 41.
  if (c.data_rate == 0) return;
  c.time_left = remaining / c.data_rate;
  t.status.status_show_number(field::kTimeLeft, c.time_left);
}

}  // namespace kvlink
