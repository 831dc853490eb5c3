#include "tools/nullmodem/marked_output.h"

#include <poll.h>

namespace nullmodem {
namespace {

// A line longer than this is passed on in pieces, so output without line
// ends cannot grow without bound.
constexpr size_t kLongestLine = 4096;

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else if (!(n < 0 && errno == EINTR)) {
      return;  // nobody reads our output any more; the cable goes on
    }
  }
}

}  // namespace

MarkedOutput::MarkedOutput(Fd source, int sink, std::string mark)
    : source_(std::move(source)), sink_(sink), mark_(std::move(mark)) {}

void MarkedOutput::write_line(std::string_view line) {
  std::string out = mark_;
  out.append(line);
  out.push_back('\n');
  write_all(sink_, out);
}

bool MarkedOutput::read_once() {
  char buffer[16384];
  const ssize_t n = ::read(source_.get(), buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  if (n <= 0) {
    if (!partial_.empty()) write_line(partial_);
    partial_.clear();
    source_.reset();
    return false;
  }
  partial_.append(buffer, static_cast<size_t>(n));
  size_t begin = 0;
  for (size_t end; (end = partial_.find('\n', begin)) != std::string::npos; begin = end + 1)
    write_line(std::string_view(partial_).substr(begin, end - begin));
  partial_.erase(0, begin);
  while (partial_.size() >= kLongestLine) {
    write_line(std::string_view(partial_).substr(0, kLongestLine));
    partial_.erase(0, kLongestLine);
  }
  return true;
}

void MarkedOutput::pump() {
  if (source_) read_once();
}

void MarkedOutput::finish() {
  // Bounded, so a leftover process that keeps writing cannot hold us here.
  for (int i = 0; i < 64 && source_ && read_once(); ++i) {
  }
  if (!partial_.empty()) write_line(partial_);
  partial_.clear();
  source_.reset();
}

}  // namespace nullmodem
