// Long options as the tools take them: "--name value" or "--name=value".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tools {

// Walks the arguments one at a time; `Error` is the tool's own usage error,
// made from a message.
template <class Error>
class LongOptions {
 public:
  LongOptions(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Moves to the next argument and splits "name=value"; false past the last.
  bool next() {
    if (++index_ >= argc_) return false;
    arg_ = argv_[index_];
    name_ = std::string(arg_);
    value_.reset();
    if (const auto eq = arg_.find('='); eq != std::string_view::npos) {
      name_ = arg_.substr(0, eq);
      value_ = arg_.substr(eq + 1);
    }
    return true;
  }
  std::string_view arg() const { return arg_; }
  const std::string& name() const { return name_; }
  // The option's value: after its '=', or the argument after it.
  std::string value() {
    if (value_) return *value_;
    if (index_ + 1 >= argc_) throw Error(name_ + " needs a value");
    return argv_[++index_];
  }
  void no_value() const {
    if (value_) throw Error(name_ + " takes no value");
  }
  // Where the walk stands: the current argument's index, argc past the last.
  int index() const { return index_ < argc_ ? index_ : argc_; }

 private:
  int argc_;
  char** argv_;
  int index_ = 0;
  std::string_view arg_;
  std::string name_;
  std::optional<std::string> value_;
};

}  // namespace tools
