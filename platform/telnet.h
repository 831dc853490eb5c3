// The telnet side of a COM port on a telnet connection: what a binary
// transfer needs of the protocol and nothing more.
//
// We offer and ask for binary transmission both ways and for suppressing
// go-ahead both ways; we refuse every other option, the remote's echo among
// them, so that nothing we send comes back. A request that changes nothing
// is not answered, so two sides never loop. Data bytes 0xFF go out doubled
// (IAC IAC) and come in undoubled; subnegotiations and the other commands
// are taken off the stream. While a direction is not binary, a carriage
// return goes out as CR NUL and a CR NUL coming in is a carriage return, as
// the network virtual terminal has it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

namespace telnet {
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kBreak = 243;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kSuppressGoAhead = 3;
}  // namespace telnet

class TelnetCodec {
 public:
  // What we send first: our offers and requests.
  std::string start();
  // Takes bytes from the network: the data among them is appended to
  // `data`, our answers to the remote's requests to `replies`.
  void receive(const std::uint8_t* bytes, size_t count, std::string& data, std::string& replies);
  // The network form of data bytes, appended to `out`.
  void encode(const std::uint8_t* bytes, size_t count, std::string& out) const;
  // A break, as the telnet command.
  static std::string break_command();

  bool sending_binary() const { return us_[telnet::kBinary]; }
  bool receiving_binary() const { return him_[telnet::kBinary]; }

 private:
  enum class State { data, iac, will, wont, do_, dont, sb, sb_iac };
  static bool wanted(std::uint8_t option) {
    return option == telnet::kBinary || option == telnet::kSuppressGoAhead;
  }
  void answer(std::uint8_t command, std::uint8_t option, std::string& replies);

  State state_ = State::data;
  bool after_cr_ = false;  // the last data byte was a carriage return
  // Per option: enabled on our side (us), on the remote's (him), and a
  // request of ours that waits for its answer.
  bool us_[256] = {};
  bool him_[256] = {};
  bool us_asked_[256] = {};
  bool him_asked_[256] = {};
};

}  // namespace platform
