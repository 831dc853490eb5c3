/*
 * Reads and writes go through a table of eight numbered slots: an open fills a slot, the byte and
 * line calls use it, and file_close empties it for reuse. Each of these calls first asks
 * check_file_number, which tells a bad number from a free or a busy slot. Names to send come from
 * one shared list that expand_file_list fills and next_send_file drains. make_unique_name scans
 * for older versions through that same list, so names still waiting there are gone after it.
 */
#include "pctarpon/files/file_store.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "pctarpon/screen/screen.h"
#include "pctarpon/tarpon.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/pc.h"

namespace pctarpon {

namespace dos = platform::dos;
using Kind = FileSlot::Kind;

// Only slots of kind file own a stream; the standard ones hold null.
FileStore::~FileStore() {
  for (FileSlot& slot : slots) {
    if (slot.kind == Kind::file) dos::close_file(slot.stream);
  }
}

namespace {

constexpr std::string_view kNameSeparators = "\\/:";

// Where the name part of a DOS name begins: after its last backslash, slash
// or drive colon.
std::size_t name_part_start(std::string_view name) {
  const std::size_t last = name.find_last_of(kNameSeparators);
  return last == std::string_view::npos ? 0 : last + 1;
}

bool is_control(char c) {
  // Where char is signed, a byte such as 0xE9 would be negative and pass for a control character
  // without this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The number at the start of a text as the C library reads one: leading
// blanks, a sign, digits; none gives 0. Large values are held at a bound
// that is far outside every valid field.
std::int64_t leading_number(std::string_view text) {
  constexpr std::int64_t kBound = 1'000'000'000;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Clipping after each digit keeps the product near 10^10 at most, so a digit string of any
    // length cannot overflow 64 bits.
    value = std::min(kBound, value * 10 + (text[i] - '0'));
  }
  return negative ? -value : value;
}

// Binary applies only when the slot has the transfer role, 2 for input or 3 for output. The result
// is stored in the slot at opening, so a later change of the setting does not affect an open file.
dos::Mode mode_for(const Tarpon& t, int number, int binary_number) {
  return number == binary_number && t.transfer_settings.binary_mode ? dos::Mode::binary : dos::Mode::text;
}

void fill(FileSlot& slot, Kind kind, std::FILE* stream, dos::Mode mode) {
  slot.kind = kind;
  slot.stream = stream;
  slot.text = mode == dos::Mode::text;
}

int write_to_slot(Tarpon& t, FileSlot& slot, int byte) {
  switch (slot.kind) {
    case Kind::file:
      return dos::write_byte(slot.stream, byte, slot.text ? dos::Mode::text : dos::Mode::binary) ? 0 : -1;
    case Kind::standard_output: {
      const char c = static_cast<char>(byte);
      t.pc.console().write_out(std::string_view(&c, 1));
      return 0;
    }
    default:
      return -1;
  }
}

void add_send_name(SendList& list, std::string_view name) {
  if (list.count < 0) return;  // an overflow stays an overflow
  // send_entry finds the end of a name by its NUL, so a name must not hold one inside.
  name = name.substr(0, name.find('\0'));
  const std::size_t need = name.size() + 1;
  // The NUL counts too: with 1990 bytes used, 9 are left, so a name of 8 characters still fits and
  // one of 9 does not.
  if (list.entries == SendList::kMaxNames || need > static_cast<std::size_t>(SendList::kNameSpace - list.used)) {
    // Names stored before the overflow stay in place, and make_unique_name still scans them
    // through entries.
    list.count = -1;
    return;
  }
  list.names[list.entries++] = static_cast<std::uint16_t>(list.used);
  std::memcpy(list.name_space.data() + list.used, name.data(), name.size());
  list.name_space[list.used + name.size()] = '\0';
  list.used += static_cast<int>(need);
  ++list.count;
}

// The view points into the list itself and holds only until the next expand_file_list.
std::string_view send_entry(const SendList& list, int index) {
  return std::string_view(list.name_space.data() + list.names[index]);
}

}  // namespace

// Gives -1 for a number outside the table, 0 for a free slot and 1 for one in use. The opens go on
// only with 0, reads, writes and closing only with 1.
int check_file_number(Tarpon& t, int number) {
  if (number < 0 || number >= file_slot_count) {
    t.pc.console().printf_err("?File number out of range - %d\n", number);
    return -1;
  }
  return t.file_store.slots[number].kind == Kind::empty ? 0 : 1;
}

int zopeni(Tarpon& t, int number, const std::string& name) {
  if (check_file_number(t, number) != 0) return 0;
  auto& slots = t.file_store.slots;
  // Standard input lands in slot 2, so it is read and closed under number 2. The check above
  // looked at slot 1, hence the separate test of slot 2. The name is not used.
  if (number == standard_file) {
    if (slots[input_file].kind != Kind::empty) return 0;
    fill(slots[input_file], Kind::standard_input, nullptr, mode_for(t, input_file, input_file));
    return 1;
  }
  int error = 0;
  std::FILE* stream = dos::open_for_reading(name, error);
  if (!stream) {
    t.file_store.last_error = error;
    show_file_error(t, "zopeni");
    t.pc.console().printf_out("%s \n", name.c_str());
    return 0;
  }
  fill(slots[number], Kind::file, stream, mode_for(t, number, input_file));
  return 1;
}

int zopeno(Tarpon& t, int number, const std::string& name) {
  if (check_file_number(t, number) != 0) return 0;
  auto& slots = t.file_store.slots;
  // Both numbers lead to slot 3, which needs its own test because the check above saw slot 0 or 1.
  if (number == console_file || number == standard_file) {
    if (slots[output_file].kind != Kind::empty) return 0;
    fill(slots[output_file], Kind::standard_output, nullptr, mode_for(t, output_file, output_file));
    return 1;
  }
  int error = 0;
  std::FILE* stream = dos::create_regular_file(name, error);
  if (!stream) {
    t.file_store.last_error = error;
    show_file_error(t, "zopeno");
    return 0;
  }
  fill(slots[number], Kind::file, stream, mode_for(t, number, output_file));
  return 1;
}

int file_close(Tarpon& t, int number) {
  if (check_file_number(t, number) != 1) return 0;
  FileSlot& slot = t.file_store.slots[number];
  // Closing writes out the last buffered bytes; losing them is a failure.
  const bool lost = slot.kind == Kind::file && dos::close_file(slot.stream) != 0;
  // The slot is emptied even when closing failed, so the number can be used again and the
  // destructor does not close the stream twice.
  slot = FileSlot{};
  return lost ? -1 : 1;
}

// End of file, a read failure and a slot that cannot be read all give -1, and byte then keeps its
// old value.
int file_read_char(Tarpon& t, int number, int& byte) {
  if (check_file_number(t, number) != 1) return -1;
  const FileSlot& slot = t.file_store.slots[number];
  std::FILE* stream = slot.kind == Kind::file ? slot.stream : slot.kind == Kind::standard_input ? stdin : nullptr;
  if (!stream) return -1;
  const int c = dos::read_byte(stream, slot.text ? dos::Mode::text : dos::Mode::binary);
  if (c == EOF) return -1;
  byte = c;
  return 0;
}

int file_write_char(Tarpon& t, int number, int byte) {
  if (check_file_number(t, number) != 1) return -1;
  return write_to_slot(t, t.file_store.slots[number], byte);
}

int file_write_line(Tarpon& t, int number, const char* text) {
  if (check_file_number(t, number) != 1) return -1;
  FileSlot& slot = t.file_store.slots[number];
  int result = 0;
  // Results are 0 or -1, so OR-ing them keeps any failure while the rest of the line is still
  // tried. The cast keeps bytes from 0x80 up from turning negative.
  for (const char* c = text; *c; ++c) result |= write_to_slot(t, slot, static_cast<unsigned char>(*c));
  result |= write_to_slot(t, slot, '\n');
  return result;
}

std::int64_t file_size(Tarpon&, const std::string& name) { return dos::file_size(name); }

int file_delete(Tarpon&, const std::string& name) { return dos::delete_file(name) == 0 ? 0 : -1; }

std::string name_to_upper(const std::string& name) {
  std::string upper = name;
  // Only a to z change, whatever the locale; other bytes pass through.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// A received name is outside input that decides a path: the result never
// holds a separator, a drive, a wildcard or a control character, never
// begins with a dot and is never empty, so it always names a new or
// existing entry of the current directory itself.
std::string name_to_transfer_form(const std::string& local_name) {
  std::string copy = local_name;
  std::size_t start = 0;
  // For "..\a.txt" the first dot is kept and both later ones become X, which gives "AXTXT".
  int dots = 0;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    char& c = copy[i];
    if (kNameSeparators.find(c) != std::string_view::npos) {
      start = i + 1;
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c == '.') {
      if (++dots > 1) c = 'X';  // counted over the whole name, directories too
    } else if (c == '~' || c == '*' || c == '?' || is_control(c)) {
      c = 'X';
    }
  }
  // ".profile" becomes "X.PROFILE": the dot stays and an X goes before it.
  std::string form = start < copy.size() && copy[start] == '.' ? "X" : "";
  form.append(copy, start, std::string::npos);
  // The cut comes before the test for blanks, since it can leave blanks alone. A name ending in a
  // separator arrives here empty and also becomes "X".
  form.resize(std::min(form.size(), kMaxTransferName));
  if (form.find_first_not_of(' ') == std::string::npos) form = "X";  // blanks alone would name the directory
  return form;
}

// Returns the number of names, 0 when a wildcard matches nothing, or -1 when the list overflowed.
// A name without wildcards is listed without checking that it exists.
int expand_file_list(Tarpon& t, const std::string& pattern) {
  SendList& list = t.file_store.send_list;
  list.entries = list.used = list.count = list.cursor = 0;
  if (pattern.find_first_of("*?") == std::string::npos) {
    add_send_name(list, pattern);
    return list.count;
  }
  // The directory or drive goes back in front of each match: "C:\out\*.txt" has the prefix
  // "C:\out\".
  const std::string prefix = pattern.substr(0, name_part_start(pattern));
  dos::Finder finder;
  if (!finder.find_first(pattern)) return 0;
  // DOS reported every match in capitals; here each keeps the host's own
  // spelling, so that opening it finds that file.
  do {
    add_send_name(list, prefix + finder.name());
  } while (finder.find_next());
  return list.count;
}

// Returns the count before taking, so three names give 3, 2, 1 and then 0. With 0 or -1 the output
// is empty.
int next_send_file(Tarpon& t, std::string& output) {
  SendList& list = t.file_store.send_list;
  const int before = list.count;
  if (list.count > 0) {
    output = send_entry(list, list.cursor++);
    --list.count;
  } else {
    output.clear();
  }
  return before;
}

std::string make_unique_name(Tarpon& t, const std::string& name) {
  const std::size_t dot = name.find('.');
  // Everything after the first dot is replaced: "REPORT.TXT" becomes "REPORT." and leads to
  // "REPORT.~1 ", while "README" leads to "README.~1 ". An undotted name longer than 8 characters
  // gets "~1 " directly.
  const std::string copy = dot == std::string::npos ? name : name.substr(0, dot + 1);
  const std::size_t length = copy.size();
  // Earlier versions carry the same mark that this one will carry, so a
  // name without a dot finds its ".~n" versions too.
  const bool directly = length > 8 || (!copy.empty() && copy.back() == '.');
  const std::string_view mark = directly ? "~" : ".~";

  expand_file_list(t, copy + "*");
  const SendList& list = t.file_store.send_list;
  std::int64_t largest = 0;
  for (int i = 0; i < list.entries; ++i) {
    const std::string_view found = send_entry(list, i);
    // The size test comes first because substr throws when it starts past the end. In "REPORT.~3 "
    // the mark is at 7 and the number at 8, so largest becomes 3. Text without digits after the
    // mark counts as 0.
    if (found.size() > length && found.substr(length, mark.size()) == mark) {
      largest = std::max(largest, leading_number(found.substr(length + mark.size())));
    }
  }
  // The scan sees ordinary files only and at most the send list's worth;
  // whatever else holds a name is stepped over here.
  std::string unique;
  // Gaps are not reused: with versions 1 and 3 present the next is 4. The blank at the end is part
  // of the name that is tested and returned.
  for (std::int64_t number = largest + 1;; ++number) {
    unique = copy;
    unique.append(mark).append(std::to_string(number)).push_back(' ');
    if (!dos::name_exists(unique)) return unique;
  }
}

// Returns 0 and leaves output alone when the file gives no time. The time word 0x6BC5 splits into
// 13, 30 and 5, and the last is doubled, giving 13:30:10.
int file_date_text(Tarpon&, const std::string& name, std::string& output) {
  const auto stamp = dos::get_file_time(name);
  if (!stamp) return 0;
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d:%02d", 1980 + (stamp->date >> 9),
                (stamp->date >> 5) & 0x0F, stamp->date & 0x1F, stamp->time >> 11, (stamp->time >> 5) & 0x3F,
                (stamp->time & 0x1F) * 2);
  output = text;
  return 1;
}

// A date that cannot be used leaves the file's time as it was, and the caller is not told.
void set_file_date(Tarpon&, const std::string& name, const std::string& date_text) {
  const std::string_view text = date_text;
  const std::size_t space = text.find(' ');
  const std::string_view date = text.substr(0, space);
  const std::size_t n = date.size();
  if (n <= 5) return;
  // The fields are cut from the end, two digits for the day and two for the month, so the year may
  // have any length. A year of 99 becomes 1999 and 110 becomes 2010.
  const std::int64_t day = leading_number(date.substr(n - 2));
  const std::int64_t month = leading_number(date.substr(n - 4, 2));
  std::int64_t year = leading_number(date.substr(0, n - 4));
  if (day <= 0 || month <= 0 || year < 0) return;
  if (year < 1900) year += 1900;

  std::int64_t hour = 0, minute = 0, second = 0;
  if (space != std::string_view::npos) {
    const std::string_view time = text.substr(space + 1);
    // The length alone selects hh, hh:mm or hh:mm:ss. Any other length leaves midnight, and the
    // date is still set.
    if (time.size() == 8 || time.size() == 5 || time.size() == 2) hour = leading_number(time.substr(0, 2));
    if (time.size() == 8 || time.size() == 5) minute = leading_number(time.substr(3, 2));
    if (time.size() == 8) second = leading_number(time.substr(6, 2));
  }
  // Values the packed words cannot hold would spill into their neighbours.
  if (year < 1980 || year > 2107 || month > 12 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return;
  }
  // The year offset of 0 to 127 fills 7 bits. Seconds are stored in pairs, so 59 is kept as 29 and
  // reads back as 58.
  const dos::DateTime stamp{static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
                            static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
  dos::set_file_time(name, stamp);
}

std::int64_t disk_free_space(Tarpon& t, const std::string& path) {
  if (t.file_store.free_space != nullptr) return t.file_store.free_space(path);
  return dos::free_space(path);
}

}  // namespace pctarpon
