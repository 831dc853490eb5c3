#include "platform/key_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/cp437.h"

namespace platform {

std::uint8_t scan_code_of(std::uint8_t ascii) {
  static constexpr const char* kRows[] = {
      // Each string lists the characters of the keys from scan code `first` on.
      "1234567890-=",   // 2..13
      "qwertyuiop[]",   // 16..27
      "asdfghjkl;'`",   // 30..41
      "\\zxcvbnm,./",   // 43..53
  };
  static constexpr const char* kShifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~",
                                             "|ZXCVBNM<>?"};
  static constexpr std::uint8_t kFirst[] = {2, 16, 30, 43};
  switch (ascii) {
    case 27: return 1;
    case 8: return 14;
    case 9: return 15;
    case 13: return 28;
    case ' ': return 57;
    case 127: return 14;
    default: break;
  }
  if (ascii >= 1 && ascii <= 26) return scan_code_of(static_cast<std::uint8_t>('a' + ascii - 1));
  for (int row = 0; row < 4; ++row) {
    if (const char* p = std::strchr(kRows[row], ascii); p && ascii)
      return static_cast<std::uint8_t>(kFirst[row] + (p - kRows[row]));
    if (const char* p = std::strchr(kShifted[row], ascii); p && ascii)
      return static_cast<std::uint8_t>(kFirst[row] + (p - kShifted[row]));
  }
  return 0;
}

std::uint8_t alt_scan_code_of(std::uint8_t ascii) {
  if (ascii >= 'A' && ascii <= 'Z') ascii = static_cast<std::uint8_t>(ascii - 'A' + 'a');
  if (ascii >= 'a' && ascii <= 'z') return scan_code_of(ascii);
  if (ascii >= '1' && ascii <= '9') return static_cast<std::uint8_t>(120 + ascii - '1');
  if (ascii == '0') return 129;
  return 0;
}

namespace {

// The key a complete escape sequence stands for; 0 when it names no key we
// know (the sequence is then dropped).
std::uint8_t extended_scan(const std::string& s) {
  // s starts with ESC and is complete.
  if (s.size() == 3 && (s[1] == '[' || s[1] == 'O')) {
    switch (s[2]) {
      case 'A': return key::kUp;
      case 'B': return key::kDown;
      case 'C': return key::kRight;
      case 'D': return key::kLeft;
      case 'H': return key::kHome;
      case 'F': return key::kEnd;
      case 'P': return key::kF1;
      case 'Q': return key::kF1 + 1;
      case 'R': return key::kF1 + 2;
      case 'S': return key::kF1 + 3;
      default: return 0;
    }
  }
  if (s.size() == 4 && s[1] == '[' && s[2] == '[' && s[3] >= 'A' && s[3] <= 'E')
    return static_cast<std::uint8_t>(key::kF1 + (s[3] - 'A'));  // the Linux console's F1..F5
  if (s.size() >= 4 && s[1] == '[') {
    // CSI number [; modifiers] final: keep the number, ignore the modifiers.
    int number = 0;
    size_t i = 2;
    // A number longer than any key's stops growing: it names no key, and
    // never runs past an int into the number of one.
    constexpr int kPastEveryKey = 1000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      number = std::min(number * 10 + (s[i++] - '0'), kPastEveryKey);
    const char final = s.back();
    if (final == '~') {
      switch (number) {
        case 1: case 7: return key::kHome;
        case 2: return key::kInsert;
        case 3: return key::kDelete;
        case 4: case 8: return key::kEnd;
        case 5: return key::kPageUp;
        case 6: return key::kPageDown;
        case 11: case 12: case 13: case 14: return static_cast<std::uint8_t>(key::kF1 + number - 11);
        case 15: return key::kF1 + 4;
        case 17: case 18: case 19: case 20: case 21:
          return static_cast<std::uint8_t>(key::kF1 + 5 + number - 17);
        case 23: return key::kF11;
        case 24: return key::kF12;
        default: return 0;
      }
    }
    if (number == 1) return extended_scan(std::string("\x1b[") + final);  // ESC [1;5A and the like
  }
  return 0;
}

bool complete(const std::string& s) {
  if (s.size() < 2) return false;
  const char second = s[1];
  if (second == 'O') return s.size() >= 3;
  if (second != '[') return true;  // ESC and one byte: an Alt key
  if (s.size() == 3 && s[2] == '[') return false;  // ESC [ [ X on the Linux console
  if (s.size() == 4 && s[2] == '[') return true;
  if (s.size() < 3) return false;
  const unsigned char last = static_cast<unsigned char>(s.back());
  return last >= 0x40 && last <= 0x7E && s.size() >= 3;
}

}  // namespace

bool eighth_bit_alt_from_environment() {
  const char* choice = std::getenv("ALT_KEY");
  if (choice != nullptr && std::string_view(choice) == "8bit") return true;
  if (choice != nullptr && std::string_view(choice) == "esc") return false;
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    if (locale != nullptr && *locale != '\0') break;
  }
  if (locale == nullptr || *locale == '\0') return true;  // the C locale: 7-bit ASCII
  const std::string_view l(locale);
  return l.find("UTF-8") == std::string_view::npos && l.find("utf8") == std::string_view::npos &&
         l.find("UTF8") == std::string_view::npos && l.find("utf-8") == std::string_view::npos;
}

bool KeyDecoder::alt_key(std::uint8_t byte, std::vector<std::uint16_t>& keys) {
  if (prefix_pending_) {
    prefix_pending_ = false;
    if (byte == alt_.prefix) {  // typed twice: the key itself
      keys.push_back(key::word(scan_code_of(byte), byte));
      return true;
    }
    if (const std::uint8_t scan = alt_scan_code_of(byte)) {
      keys.push_back(key::word(scan, 0));
      return true;
    }
    return false;  // the prefix is dropped, the key is taken as typed
  }
  if (alt_.prefix != 0 && byte == alt_.prefix) {
    prefix_pending_ = true;
    return true;
  }
  if (alt_.eighth_bit && byte >= 0x80) {
    if (const std::uint8_t scan = alt_scan_code_of(byte & 0x7F)) {
      keys.push_back(key::word(scan, 0));
      return true;
    }
  }
  return false;
}

void KeyDecoder::feed_utf8(std::uint8_t byte, std::vector<std::uint16_t>& keys) {
  if (continuation_bytes_ > 0 && (byte & 0xC0) == 0x80) {
    code_point_ = code_point_ << 6 | (byte & 0x3F);
    if (--continuation_bytes_ > 0) return;
    const bool valid = code_point_ >= smallest_ && code_point_ <= 0x10FFFF &&
                       (code_point_ < 0xD800 || code_point_ > 0xDFFF);
    const int c = valid ? cp437_of_unicode(code_point_) : -1;
    if (c >= 0x80) keys.push_back(key::word(0, static_cast<std::uint8_t>(c)));
    return;
  }
  continuation_bytes_ = 0;  // a character cut short is dropped
  if (byte >= 0xC2 && byte <= 0xDF) {
    code_point_ = byte & 0x1F;
    continuation_bytes_ = 1;
    smallest_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    code_point_ = byte & 0x0F;
    continuation_bytes_ = 2;
    smallest_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    code_point_ = byte & 0x07;
    continuation_bytes_ = 3;
    smallest_ = 0x10000;
  }
}

void KeyDecoder::feed(std::uint8_t byte, std::vector<std::uint16_t>& keys) {
  if (sequence_.empty() && !alt_.eighth_bit) {
    if (byte >= 0x80) {
      prefix_pending_ = false;
      feed_utf8(byte, keys);
      return;
    }
    continuation_bytes_ = 0;  // an ASCII byte ends a cut character
  }
  if (sequence_.empty()) {
    if (byte != 27 && alt_key(byte, keys)) return;
    if (byte == 27) {
      prefix_pending_ = false;
      sequence_.push_back('\x1b');
      return;
    }
    keys.push_back(key::word(scan_code_of(byte), byte));
    return;
  }
  if (sequence_.size() == 1 && byte == 27) {  // Esc typed twice: the first is a key
    keys.push_back(key::kEsc);
    return;
  }
  sequence_.push_back(static_cast<char>(byte));
  if (sequence_.size() > 16) {  // not a key sequence we could know: drop it
    sequence_.clear();
    return;
  }
  if (complete(sequence_)) finish(keys);
}

void KeyDecoder::finish(std::vector<std::uint16_t>& keys) {
  const std::string s = sequence_;
  sequence_.clear();
  if (s.size() == 2) {
    const auto c = static_cast<std::uint8_t>(s[1]);
    if (const std::uint8_t scan = alt_scan_code_of(c)) {
      keys.push_back(key::word(scan, 0));
    } else {  // Esc followed by an ordinary key typed quickly
      keys.push_back(key::kEsc);
      feed(c, keys);
    }
    return;
  }
  if (const std::uint8_t scan = extended_scan(s)) keys.push_back(key::word(scan, 0));
}

void KeyDecoder::flush(std::vector<std::uint16_t>& keys) {
  if (sequence_.empty()) return;
  const std::string s = sequence_;
  sequence_.clear();
  keys.push_back(key::kEsc);
  for (size_t i = 1; i < s.size(); ++i) feed(static_cast<std::uint8_t>(s[i]), keys);
}

}  // namespace platform
