/*
 * Separates telnet commands from line data and keeps the state of each option. receive walks a
 * state machine whose state outlasts the call, so a command may be split between two network
 * reads. answer updates us_ and him_, and their entries for binary decide how receive and encode
 * treat a carriage return. A codec therefore belongs to one connection and must see its bytes in
 * order.
 */
#include "platform/telnet.h"

namespace platform {

using namespace telnet;

namespace {

void put_command(std::string& out, std::uint8_t command, std::uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(command));
  out.push_back(static_cast<char>(option));
}

}  // namespace

// Two options with two commands of three bytes each make 12 bytes. The asked marks let answer
// recognise the replies; binary counts as on only when the remote has agreed.
std::string TelnetCodec::start() {
  std::string out;
  for (std::uint8_t option : {kBinary, kSuppressGoAhead}) {
    put_command(out, kWill, option);
    us_asked_[option] = true;
    put_command(out, kDo, option);
    him_asked_[option] = true;
  }
  return out;
}

// One negotiation command from the remote; our state follows it, and we
// answer only what changes it (or what we refuse), never an answer to ours.
void TelnetCodec::answer(std::uint8_t command, std::uint8_t option, std::string& replies) {
  // After our DO, the remote's WILL for binary sets him_ and, as him_asked_ is set, sends nothing.
  // An unprompted WILL gets one DO, and repeating it gets no more because him_ is already true. An
  // unwanted option is refused each time it is offered.
  switch (command) {
    case kWill:
      if (!wanted(option)) {
        put_command(replies, kDont, option);  // the remote's echo among them
      } else if (!him_[option]) {
        him_[option] = true;
        if (!him_asked_[option]) put_command(replies, kDo, option);
      }
      him_asked_[option] = false;
      break;
    case kWont:
      // Refusing an option that was never on only settles our request; there is no state to change
      // and so no answer.
      if (him_[option]) {
        him_[option] = false;
        if (!him_asked_[option]) put_command(replies, kDont, option);
      }
      him_asked_[option] = false;
      break;
    case kDo:
      if (!wanted(option)) {
        put_command(replies, kWont, option);
      } else if (!us_[option]) {
        us_[option] = true;
        if (!us_asked_[option]) put_command(replies, kWill, option);
      }
      us_asked_[option] = false;
      break;
    default:  // DONT
      if (us_[option]) {
        us_[option] = false;
        if (!us_asked_[option]) put_command(replies, kWont, option);
      }
      us_asked_[option] = false;
      break;
  }
}

void TelnetCodec::receive(const std::uint8_t* bytes, size_t count, std::string& data,
                          std::string& replies) {
  for (size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    switch (state_) {
      case State::data:
        if (b == kIac) {
          state_ = State::iac;
          break;
        }
        // Commands between the CR and the NUL leave after_cr_ alone, so the pair is still
        // recognised around them. In binary mode a NUL is data and must be kept.
        if (b == 0 && after_cr_ && !receiving_binary()) {
          after_cr_ = false;  // CR NUL is a carriage return alone
          break;
        }
        after_cr_ = b == '\r';
        data.push_back(static_cast<char>(b));
        break;
      case State::iac:
        // Set first, so that a two-byte command ends here; those that take an option or a body
        // override it.
        state_ = State::data;
        if (b == kIac) {
          after_cr_ = false;
          data.push_back(static_cast<char>(kIac));
        } else if (b == kWill) {
          state_ = State::will;
        } else if (b == kWont) {
          state_ = State::wont;
        } else if (b == kDo) {
          state_ = State::do_;
        } else if (b == kDont) {
          state_ = State::dont;
        } else if (b == kSb) {
          state_ = State::sb;
        }
        // Any other command (no operation, go ahead, data mark, ...) carries
        // nothing for the line.
        break;
      case State::will: answer(kWill, b, replies); state_ = State::data; break;
      case State::wont: answer(kWont, b, replies); state_ = State::data; break;
      case State::do_: answer(kDo, b, replies); state_ = State::data; break;
      case State::dont: answer(kDont, b, replies); state_ = State::data; break;
      case State::sb:
        // The body is skipped, across calls if need be, until IAC SE.
        if (b == kIac) state_ = State::sb_iac;
        break;
      case State::sb_iac:
        // IAC followed by anything but SE, such as a doubled 0xFF, is still inside the body.
        state_ = b == kSe ? State::data : State::sb;
        break;
    }
  }
}

// Outside binary mode 0D 0A goes out as 0D 00 0A; in either mode FF becomes FF FF.
void TelnetCodec::encode(const std::uint8_t* bytes, size_t count, std::string& out) const {
  for (size_t i = 0; i < count; ++i) {
    out.push_back(static_cast<char>(bytes[i]));
    if (bytes[i] == kIac) out.push_back(static_cast<char>(kIac));
    else if (bytes[i] == '\r' && !sending_binary()) out.push_back('\0');
  }
}

// Already in network form: it must be queued directly, because encode would double its IAC and
// turn it into data.
std::string TelnetCodec::break_command() {
  return std::string{static_cast<char>(kIac), static_cast<char>(kBreak)};
}

}  // namespace platform
