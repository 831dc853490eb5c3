// A fixture that runs each test in a fresh temporary directory of its own
// and goes back to where it was afterwards, removing what the test made.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "file_bytes.h"
#include "temporary_directory.h"

namespace testing_support {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    temp_.emplace("dosfiles");
    dir_ = temp_->path;
    std::filesystem::current_path(dir_);
  }

  void TearDown() override {
    std::filesystem::current_path(previous_);
    temp_.reset();
  }

  // The test's directory as DOS writes it: drive, backslashes.
  std::string dos_dir() const {
    std::string name = "C:" + dir_.string();
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    return name;
  }

  static void write_file(const std::filesystem::path& path, const std::string& bytes = "x") {
    testing_support::write_file(path, bytes);
  }
  static std::string read_file(const std::filesystem::path& path) { return testing_support::read_file(path); }

  std::filesystem::path previous_;
  std::filesystem::path dir_;

 private:
  std::optional<TempDir> temp_;
};

}  // namespace testing_support
