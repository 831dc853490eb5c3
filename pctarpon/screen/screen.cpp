#include "pctarpon/screen/screen.h"

#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/pc.h"
#include "pctarpon/line/line_driver.h"
#include "pctarpon/line/timers.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

namespace {

constexpr int kLastColumn = 78;      // a line is full once the column passes this
constexpr int kLocalNameLimit = 75;  // the second name starts a new line past this

constexpr const char* kPromptPrefix = "PC-TARPON>";
constexpr const char* kFileMarks[] = {" [OK]", " [discarded]", " [interrupted]"};
constexpr int kSkipping = 3;

void new_line(Tarpon& t, int& column) {
  console_put_line(t, "");
  column = 0;
}

void put(Tarpon& t, const std::string& text) { console_put_string(t, text.c_str()); }

// Names, dates and error texts come from the other side: a control
// character among them (C1 included) is shown as '?', so that none reaches
// the terminal as a command of its own.
std::string harmless(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || (byte >= 127 && byte < 160)) c = '?';
  }
  return text;
}

// One progress character; the line wraps before it when it is full.
void show_char(Tarpon& t, int& column, char c) {
  if (column > kLastColumn) {
    new_line(t, column);
    column = 1;
  } else {
    ++column;
  }
  console_put_char(t, c);
}

void show_packet_progress(Tarpon& t, int& column, char type, std::int64_t number,
                          const char* text) {
  if (type == 'Y') return;
  if (type == 'D') {
    if (number % 4 == 0) show_char(t, column, '.');
    return;
  }
  if (t.transfer_settings.show_packets) {
    put(t, "\n" + std::string(text) + ": " + std::to_string(number));
    new_line(t, column);
    return;
  }
  show_char(t, column, type);
}

void show_result(Tarpon& t, int& column, char result, const char* text) {
  if (result >= 0 && result < 3) {
    const int length = static_cast<int>(std::strlen(kFileMarks[static_cast<int>(result)]));
    if (column + length > kLastColumn) new_line(t, column);
    console_put_string(t, kFileMarks[static_cast<int>(result)]);
    column += length;
    return;
  }
  if (result == kSkipping) {
    new_line(t, column);
    put(t, std::string("Skipping ") + text);
  } else {
    console_put_string(t, "*** screen() called with bad status ***");
  }
  new_line(t, column);
}

// Two characters of the date text from `from`, right-aligned as "%2.2s"
// shows them; a short text gives blanks rather than reading past its end.
std::string two_of(const std::string& date, size_t from) {
  std::string part = from < date.size() ? date.substr(from, 2) : std::string();
  while (part.size() < 2) part.insert(part.begin(), ' ');
  return part;
}

// The date text is yyyymmdd hh:mm:ss; shown as mm/dd/yy - hh:mm:ss.
void show_date(Tarpon& t, int& column, const std::string& date) {
  if (column != 0) new_line(t, column);
  const std::string rest = date.size() > 8 ? date.substr(8) : std::string();
  put(t, harmless("File creation date: " + two_of(date, 4) + "/" + two_of(date, 6) + "/" +
                  two_of(date, 2) + " -" + rest + " "));
  new_line(t, column);
}

}  // namespace

void screen(Tarpon& t, int code, char c, std::int64_t number, const char* text) {
  const TransferSettings& s = t.transfer_settings;
  if (!s.display_on || s.quiet) return;
  if (text == nullptr) text = "";
  int& column = t.transfer_screen.column;
  const int length = static_cast<int>(std::strlen(text));
  switch (code) {
    case show_file_name:
      new_line(t, column);
      put(t, harmless(text));
      console_put_char(t, ' ');
      column = length + 1;
      break;
    case show_local_name:
      if (column + length > kLocalNameLimit) new_line(t, column);
      put(t, "=> " + harmless(text));
      column += length + 3;
      if (column > kLastColumn) new_line(t, column);
      break;
    case show_file_size:
      put(t, ", Size: " + std::to_string(number));
      new_line(t, column);
      break;
    case show_file_end:
      show_result(t, column, c, text);
      break;
    case show_packet:
      show_packet_progress(t, column, c, number, text);
      break;
    case show_transaction_end:
      console_put_char(t, '\a');
      break;
    case show_error:
      new_line(t, column);
      console_put_char(t, '?');
      console_put_string(t, text);
      new_line(t, column);
      break;
    case show_continued:
      if (column + length > kLastColumn) {
        new_line(t, column);
        column = length;
      } else {
        column += length;
      }
      console_put_string(t, text);
      break;
    case show_new_line:
      new_line(t, column);
      console_put_string(t, text);
      column = length;
      break;
    case show_line_end:
      if (column + length > kLastColumn) new_line(t, column);
      console_put_string(t, text);
      new_line(t, column);
      break;
    case show_number:
      new_line(t, column);
      put(t, std::string(text) + ": " + std::to_string(number));
      new_line(t, column);
      break;
    case show_file_date:
      show_date(t, column, text);
      break;
    default:
      console_put_string(t, "*** screen() called with bad object ***");
      new_line(t, column);
      break;
  }
}

void screen_key_help(Tarpon& t, std::int64_t files_done) {
  const TransferSettings& s = t.transfer_settings;
  if (!s.display_on || s.quiet) return;
  if (files_done == 1) {
    screen(t, show_new_line, 0, 0, "CTRL-F to cancel File,  CTRL-R to Resend current packet");
    screen(t, show_new_line, 0, 0, "CTRL-B to cancel Batch, CTRL-K to abort Tarpon and exit");
    screen(t, show_new_line, 0, 0, "CTRL-A for status report: ");
  } else {
    screen(t, show_continued, 0, 0, " ");
  }
}

void show_message(Tarpon& t, const char* text) {
  if (t.transfer_settings.quiet) return;
  t.pc.console().printf_err("\r\n%s - %s\n", kPromptPrefix, harmless(text).c_str());
}

// The file store keeps the system error number of the open that failed.
void show_file_error(Tarpon& t, const char* operation) {
  t.pc.console().printf_err(" Error %d, %s \n ", t.file_store.last_error, operation);
}

// A device path or another COM name given to -l: the device is chosen in the
// environment, and -l names the port it stands behind.
void show_line_name_hint(Tarpon& t) {
  const TransferSettings& s = t.transfer_settings;
  if (!s.display_on || s.quiet || line_port_index(s.line_name.c_str()) >= 0) return;
  t.pc.console().write_err(
      "-l names COM1 or COM2; name the device in the environment, for example "
      "COM1=/dev/ttyUSB0 with -l com1\n");
}

}  // namespace pctarpon
