#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>

namespace platform::dos {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

// Name order for search results: letters in either case together, and the
// host's own byte order between names that differ only in case.
bool name_before(const std::string& a, const std::string& b) {
  const bool folded_less = std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return fold(x) < fold(y); });
  if (folded_less) return true;
  if (equal_folded(a, b)) return a < b;
  return false;
}

// A DOS name string ends at its first NUL.
std::string_view up_to_nul(std::string_view name) { return name.substr(0, name.find('\0')); }

std::string_view drop_drive(std::string_view name) {
  const bool letter = !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (letter && name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  return name;
}

std::string_view drop_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string join(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path = directory;
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The directory's own spelling of `component`: the exact name when it
// exists, else the first name in name order that differs only in case, else
// the component as given.
std::string match_component(const std::string& directory, const std::string& component) {
  if (component == "." || component == "..") return component;
  struct stat st {};
  if (::lstat(join(directory, component).c_str(), &st) == 0) return component;
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return component;
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (equal_folded(name, component) && (best.empty() || name < best)) best = name;
  }
  ::closedir(dir);
  return best.empty() ? component : best;
}

bool match_from(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

constexpr int kFirstYear = 1980;
constexpr int kLastYear = kFirstYear + 127;

DateTime pack(const std::tm& tm) {
  const int year = tm.tm_year + 1900;
  if (year < kFirstYear) return DateTime{static_cast<std::uint16_t>((1 << 5) | 1), 0};
  if (year > kLastYear) {
    return DateTime{static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31),
                    static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29)};
  }
  const int date = ((year - kFirstYear) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday;
  const int time = (tm.tm_hour << 11) | (tm.tm_min << 5) | (std::min(tm.tm_sec, 59) / 2);
  return DateTime{static_cast<std::uint16_t>(date), static_cast<std::uint16_t>(time)};
}

DateTime date_time_of(const struct stat& st) {
  std::tm tm{};
  const std::time_t mtime = st.st_mtime;
  ::localtime_r(&mtime, &tm);
  return pack(tm);
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The file's directory, for a name that does not exist itself.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int refusal_for(mode_t mode) {
  if (S_ISLNK(mode)) return ELOOP;
  if (S_ISDIR(mode)) return EISDIR;
  return EPERM;
}

// Turns a descriptor into a blocking buffered stream, or closes it.
std::FILE* stream_for(int fd, const char* mode, int& error) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    error = errno;
    ::close(fd);
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd, mode);
  if (!stream) {
    error = errno;
    ::close(fd);
  }
  return stream;
}

}  // namespace

NameParts split_name(std::string_view dos_name) {
  std::string_view rest = drop_drive(up_to_nul(dos_name));
  NameParts parts;
  parts.rooted = !rest.empty() && is_separator(rest.front());
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view component = drop_trailing_blanks(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!component.empty()) parts.components.emplace_back(component);
  }
  return parts;
}

std::string host_path(std::string_view dos_name) {
  const NameParts parts = split_name(dos_name);
  std::string path = parts.rooted ? "/" : "";
  for (const std::string& component : parts.components) path = join(path, match_component(path, component));
  return path.empty() ? "." : path;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (match_from(pattern, name)) return true;
  // "NAME.*" also takes "NAME": DOS saw no dot as an empty extension.
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
         match_from(pattern.substr(0, pattern.size() - 2), name);
}

bool Finder::find_first(std::string_view pattern) {
  pattern = up_to_nul(pattern);
  std::size_t split = pattern.find_last_of("\\/");
  if (split == std::string_view::npos && drop_drive(pattern).size() != pattern.size()) split = 1;
  const std::string_view directory = split == std::string_view::npos ? "" : pattern.substr(0, split + 1);
  const std::string_view name_pattern =
      drop_trailing_blanks(split == std::string_view::npos ? pattern : pattern.substr(split + 1));

  directory_ = host_path(directory);
  matches_.clear();
  next_ = 0;
  if (name_pattern.empty()) return false;
  DIR* dir = ::opendir(directory_.c_str());
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.front() == '.' || !wildcard_match(name_pattern, name)) continue;
    struct stat st {};
    if (::stat(join(directory_, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) matches_.push_back(name);
  }
  ::closedir(dir);
  std::sort(matches_.begin(), matches_.end(), name_before);
  return find_next();
}

bool Finder::find_next() {
  while (next_ < matches_.size()) {
    name_ = matches_[next_++];
    struct stat st {};
    if (::stat(join(directory_, name_).c_str(), &st) != 0) continue;  // gone since the search began
    size_ = st.st_size;
    date_time_ = date_time_of(st);
    return true;
  }
  return false;
}

std::int64_t file_size(std::string_view dos_name) {
  const std::string path = host_path(dos_name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return sized ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool name_exists(std::string_view dos_name) {
  struct stat st {};
  return ::lstat(host_path(dos_name).c_str(), &st) == 0;
}

std::optional<DateTime> get_file_time(std::string_view dos_name) {
  struct stat st {};
  if (::stat(host_path(dos_name).c_str(), &st) != 0) return std::nullopt;
  return date_time_of(st);
}

bool set_file_time(std::string_view dos_name, DateTime date_time) {
  const int year = kFirstYear + (date_time.date >> 9);
  const int month = (date_time.date >> 5) & 0x0F;
  const int day = date_time.date & 0x1F;
  const int hour = date_time.time >> 11;
  const int minute = (date_time.time >> 5) & 0x3F;
  const int second = (date_time.time & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  if (when == static_cast<std::time_t>(-1)) return false;
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  return ::utimensat(AT_FDCWD, host_path(dos_name).c_str(), times, 0) == 0;
}

std::int64_t free_space(std::string_view dos_name) {
  const std::string path = host_path(dos_name);
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0 && ::statvfs(parent_of(path).c_str(), &fs) != 0) return -1;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const std::uint64_t blocks = fs.f_bavail;
  if (unit != 0 && blocks > kMax / unit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(blocks * unit);
}

std::string current_directory() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
}

bool change_directory(std::string_view dos_name) { return ::chdir(host_path(dos_name).c_str()) == 0; }

bool directory_exists(std::string_view dos_name) {
  struct stat st {};
  return ::stat(host_path(dos_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// An existing regular file: looked at first (through a link, or the link
// itself), and looked at again once open, in case it was replaced meanwhile.
std::FILE* open_existing_regular(std::string_view dos_name, bool through_links, int flags,
                                 const char* mode, int& error) {
  const std::string path = host_path(dos_name);
  struct stat st {};
  if ((through_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    error = errno;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = refusal_for(st.st_mode);
    return nullptr;
  }
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | (through_links ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = EPERM;
    ::close(fd);
    return nullptr;
  }
  return stream_for(fd, mode, error);
}

}  // namespace

std::FILE* open_for_reading(std::string_view dos_name, int& error) {
  return open_existing_regular(dos_name, true, O_RDONLY, "rb", error);
}

std::FILE* create_regular_file(std::string_view dos_name, int& error) {
  const std::string path = host_path(dos_name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = refusal_for(st.st_mode);
    return nullptr;
  }
  // No O_TRUNC: nothing is cut before the descriptor is known to be a
  // regular file. O_NONBLOCK keeps a FIFO put there meanwhile from blocking.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = EPERM;
    ::close(fd);
    return nullptr;
  }
  if (::ftruncate(fd, 0) != 0) {
    error = errno;
    ::close(fd);
    return nullptr;
  }
  return stream_for(fd, "wb", error);
}

// Writing into an existing file never goes through a link: the link could
// name any file of the user's.
std::FILE* open_for_appending(std::string_view dos_name, int& error) {
  return open_existing_regular(dos_name, false, O_RDWR | O_APPEND, "ab", error);
}

std::FILE* open_for_read_write(std::string_view dos_name, int& error) {
  return open_existing_regular(dos_name, false, O_RDWR, "r+b", error);
}

std::int64_t seek_file(std::FILE* stream, std::int64_t offset, Origin origin, int& error) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (::fseeko(stream, static_cast<off_t>(offset), kWhence[static_cast<int>(origin)]) != 0) {
    error = errno;
    return -1;
  }
  return static_cast<std::int64_t>(::ftello(stream));
}

std::int64_t open_file_size(std::FILE* stream) {
  struct stat st {};
  if (std::fflush(stream) != 0 || ::fstat(::fileno(stream), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

int truncate_file(std::FILE* stream, std::int64_t size) {
  if (std::fflush(stream) != 0) return errno;
  return ::ftruncate(::fileno(stream), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int close_file(std::FILE* stream) {
  errno = 0;
  if (std::fclose(stream) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

std::size_t read_block(std::FILE* stream, void* buffer, std::size_t size) {
  return std::fread(buffer, 1, size, stream);
}

std::size_t write_block(std::FILE* stream, const void* bytes, std::size_t count, int& error) {
  errno = 0;
  const std::size_t n = std::fwrite(bytes, 1, count, stream);
  if (n < count) error = errno != 0 ? errno : EIO;
  return n;
}

int delete_file(std::string_view dos_name) {
  return ::unlink(host_path(dos_name).c_str()) == 0 ? 0 : errno;
}

int read_byte(std::FILE* stream, Mode mode) {
  int c = std::getc(stream);
  if (mode == Mode::text) {
    while (c == '\r') c = std::getc(stream);
  }
  return c;
}

bool write_byte(std::FILE* stream, int byte, Mode) { return std::putc(byte, stream) != EOF; }

}  // namespace platform::dos
