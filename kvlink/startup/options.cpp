#include "kvlink/startup/options.h"

#include <cctype>
#include <limits>

#include "kvlink/port/com_port.h"
#include "kvlink/port/port_errors.h"
#include "kvlink/port/port_table.h"
#include "kvlink/port/tick_timer.h"
#include "kvlink/port/uart_detect.h"
#include "kvlink/startup/kvlink.h"
#include "kvlink/toolkit/text.h"
#include "platform/console.h"
#include "platform/dos_files.h"

namespace kvlink {

namespace {

constexpr std::uint16_t kRingSize = 3072;
constexpr int kFifoTrigger = 8;
constexpr char kBell = 7;
// Interrupt lines above 7 sit on the second controller, which the port's
// handler never acknowledges: only lines of the first one work.
constexpr std::int32_t kHighestIrq = 7;

// Strips spaces only; a tab stays and makes the number fail to convert.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Gives -1 for a character that is no digit in this base, so "1F" converts after "$" but not as a
// decimal number.
int digit_value(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (base == 16 && c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (base == 16 && c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value;
}

}  // namespace

// Reads blanks, sign, "$" and digits in that order. " -$10 " loses its blanks, then the sign, then
// "$", gathers 16 from the digits and returns -16; "$-10" gives none, as "-" is no digit.
std::optional<std::int32_t> convert_number(std::string_view text) {
  text = trim_blanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  // Catches empty text, blanks alone, and a sign or "$" with no digits after it.
  if (text.empty()) return std::nullopt;
  // Decimal numbers must fit a signed 32-bit value; hexadecimal ones are 32
  // bits taken as written ($FFFFFFFF is -1).
  const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  std::uint64_t value = 0;
  for (char c : text) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Tested after each digit, so the value never exceeds 32 bits before the next multiplication
    // and the 64-bit sum cannot overflow, however long the text is.
    if (value > limit) return std::nullopt;
  }
  // Negates in unsigned arithmetic, which wraps by definition: for "-5" the low 32 bits are
  // 0xFFFFFFFB, read back as -5. Negating a signed value could not handle -2147483648.
  const auto bits = static_cast<std::uint32_t>(negative ? (0 - value) : value);
  return static_cast<std::int32_t>(bits);
}

// A plain digit selects the row one below it, "3" giving 2. With "P" from 3 upwards the row is two
// further on, so "3P" gives 4 and "8P" gives 9.
std::optional<std::uint8_t> port_setting_index(std::string_view text) {
  if (text.empty() || text[0] < '1' || text[0] > '8') return std::nullopt;
  const int n = text[0] - '0';
  const bool extended = text.size() > 1 && (text[1] == 'P' || text[1] == 'p') && n > 2;
  return static_cast<std::uint8_t>(extended ? n + 1 : n - 1);
}

// "/c3" gives letter C and value "3"; a lone "-" is too short to be an option. The letter is not
// checked here, so callers ignore those they do not know.
std::optional<Option> option_of(std::string_view argument) {
  if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) return std::nullopt;
  return Option{static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1]))),
                std::string(argument.substr(2))};
}

void report_setting_error(Kvlink& k, std::string_view text) {
  k.pc.console().write_err(std::string(text) + "\n");
  k.end(0);
}

void parse_port_setting(Kvlink& k) {
  Settings& s = k.settings;
  std::string setting = k.environment_value("KVPORT");
  // DSZPORT counts only when KVPORT is unset or empty; a KVPORT that is no port setting does not
  // fall back to it.
  if (setting.empty()) setting = k.environment_value("DSZPORT");
  // An unusable environment setting is passed over and row 0 stays, whereas an unusable /C ends
  // the program.
  if (const auto index = port_setting_index(setting)) s.port_index = *index;

  std::uint16_t base_address = 0;
  std::uint8_t irq_line = 0;
  for (const std::string& argument : k.arguments) {
    const std::optional<Option> o = option_of(argument);
    if (!o || !o->has_value()) continue;  // a bare /C, /A or /I is ignored
    if (o->letter == 'C') {
      const auto index = port_setting_index(o->value);
      if (!index) report_setting_error(k, "Invalid port specified");
      s.port_index = *index;
    } else if (o->letter == 'A') {
      const auto number = convert_number(o->value);
      if (!number) report_setting_error(k, "Invalid base address specified");
      base_address = static_cast<std::uint16_t>(*number);
    } else if (o->letter == 'I') {
      const auto number = convert_number(o->value);
      const auto line = static_cast<std::uint8_t>(number.value_or(0));
      if (!number || line > kHighestIrq)
        report_setting_error(k, "Invalid port interrupt request line specified");
      irq_line = line;
    }
  }
  if (base_address != 0 && irq_line != 0)
    set_port_resources(k.port_layer, s.port_index, base_address, irq_line, static_cast<std::uint8_t>(irq_line + 8));

  k.port = ComPort::open(k.port_layer, s.port_index, kRingSize, kRingSize);
  if (!k.port) {
    k.pc.console().write_err(std::string(1, kBell) + "FATAL: " + std::string(error_text(k.port_layer.port_error)) + "\n");
    k.end(1);
  }
  const std::uint16_t base = k.port_layer.port_table[s.port_index].base_address;
  if (detect_uart(k.port_layer, base, false) == uart_type::k16550A) {
    set_fifo(k.port_layer, base, true, kFifoTrigger);
    // Tells exit_handler to switch the FIFO off again before it closes the port.
    s.fifo_on = true;
  }
}

// Removes one backslash at most: "C:\DL\" becomes "C:\DL", while a lone "\" is kept as the root.
std::string without_trailing_backslash(std::string_view path) {
  if (path.size() >= 2 && path.back() == '\\' && path[path.size() - 2] != ':')
    path.remove_suffix(1);
  return std::string(path);
}

bool directory_exists(std::string_view path) {
  if (path.size() > kMaxTransferPath) path = path.substr(0, kMaxTransferPath);
  return platform::dos::directory_exists(without_trailing_backslash(path));
}

// Must run after read_line_back, which would otherwise overwrite the speed and format chosen here.
// A value that does not convert leaves its setting alone.
void parse_options(Kvlink& k) {
  Settings& s = k.settings;
  s.transfer_path = k.environment_value("KVPATH");
  for (const std::string& argument : k.arguments) {
    const std::optional<Option> o = option_of(argument);
    if (!o) continue;
    switch (o->letter) {
      case 'B':
        if (const auto n = convert_number(o->value)) s.speed = *n;
        break;
      case 'W':
        if (const auto n = convert_number(o->value)) s.data_bits = static_cast<std::uint8_t>(*n);
        break;
      case 'S':
        if (const auto n = convert_number(o->value)) s.stop_bits = static_cast<std::uint8_t>(*n);
        break;
      case 'P':
        if (!o->has_value()) break;
        switch (std::toupper(static_cast<unsigned char>(o->value[0]))) {
          case 'N': s.parity = parity::kNone; break;
          case 'E': s.parity = parity::kEven; break;
          case 'O': s.parity = parity::kOdd; break;
          default: break;
        }
        // Parity brings its own format, 8 data bits without parity and 7 with it, and one stop
        // bit. Since options apply in order, "/PE /W8" ends with 8 data bits but "/W8 /PE" with 7.
        s.data_bits = s.parity == parity::kNone ? 8 : 7;
        s.stop_bits = 1;
        break;
      case 'H': s.half_duplex = true; break;
      case 'O': s.modem_lines = false; break;
      case 'L': s.block_cursor = true; break;
      case 'X': s.exit_on_transfer_end = true; break;
      case 'N': s.noise = false; break;
      case 'D': s.drop_dtr_on_exit = true; break;
      case 'Q': s.send_xon_at_start = true; break;
      case 'U': s.send_nak_at_start = true; break;
      // A bare /F empties the path and so cancels KVPATH.
      case 'F': s.transfer_path = o->value; break;
      default: break;  // C, A and I were taken with the port; others mean nothing
    }
  }
  // The current directory needs no test and no warning.
  if (s.transfer_path.empty()) return;
  if (s.transfer_path.size() > kMaxTransferPath) s.transfer_path.resize(kMaxTransferPath);
  s.transfer_path = without_trailing_backslash(toolkit::upper_case(s.transfer_path));
  if (directory_exists(s.transfer_path)) return;
  k.pc.console().write_err(std::string(kInvalidPathWarning) + "\n");
  s.transfer_path.clear();
  k.pc.console().write_err(std::string(1, kBell));
  delay_ms(k.port_layer, kInvalidPathPauseMs);
}

// The order follows the numbers of Settings::parity, so index 2 is "Even".
const char* parity_name(std::uint8_t parity) {
  static constexpr const char* kNames[] = {"None", "Odd", "Even", "Mark", "Space"};
  return parity < 5 ? kNames[parity] : "?";
}

}  // namespace kvlink
