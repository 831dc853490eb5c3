/*
 * Runs a sender and a receiver against each other over a 9600 bit/s cable, types control keys at
 * one of them while data is moving, and judges the outcome by exit codes, screen text and the
 * files left in receive. A test writes its input first, then starts both programs, types, and
 * waits for both to exit. The files are examined after that wait, when neither program can still
 * change them. They are looked up in upper case, as ONE.BIN for one.bin.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "same_bytes.h"
#include "sample_files.h"
#include "temp_dir.h"
#include "transfer_session.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Cable;
using testing_support::Program;
using testing_support::random_bytes;
using testing_support::same_bytes;

bool shows(const Program& p, const std::string& text) {
  return p.output().find(text) != std::string::npos;
}

// A batch between two programs on a 9600 bit/s cable; one of them, the one
// the user sits at, has a terminal.
class Keys : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directory("send");
    fs::create_directory("receive");
  }

  void TearDown() override {
    // A test can fail before start has created the programs, so both pointers are tested before
    // their output is printed.
    if (HasFailure() && sender_ && receiver_) {
      std::cout << "sender:\n" << sender_->output() << "\nreceiver:\n" << receiver_->output() << "\n";
    }
    TempDirTest::TearDown();
  }

  void put_files(const std::vector<std::string>& names, size_t size) {
    for (size_t i = 0; i < names.size(); ++i) {
      // The index goes into each call so that the files of a batch differ, and content(1) cannot
      // pass for the first file.
      contents_.push_back(random_bytes(size, static_cast<unsigned>(i + 1)));
      write_file("send/" + names[i], contents_.back());
    }
  }
  const std::string& content(size_t i) const { return contents_[i]; }

  // Starts the receiver, then the sender; `at_sender` chooses who has the terminal.
  void start(bool at_sender, std::vector<std::string> send_args,
             std::vector<std::string> receive_args = {"-r", "-b", "9600"}) {
    cable_ = std::make_unique<Cable>(std::vector<std::string>{"--speed", "9600"});
    ASSERT_FALSE(cable_->ends[1].empty());
    // Tests leave the speed out of send_args because it is added here. A test that passes its own
    // receive_args replaces the whole default list and has to repeat -r and -b 9600.
    send_args.insert(send_args.end(), {"-b", "9600"});
    // The last argument hands out the terminal; negating it here gives it to exactly one of the
    // two programs.
    receiver_ = std::make_unique<Program>("receive", cable_->ends[1], receive_args, !at_sender);
    sender_ = std::make_unique<Program>("send", cable_->ends[0], send_args, at_sender);
    user_ = at_sender ? sender_.get() : receiver_.get();
  }

  // Types `keys` once data packets are flowing (the receiver's progress dots).
  void type_during_data(const std::string& keys) {
    // The match is case-sensitive, so this lower-case text is not the "^A  Status report:" that
    // the Ctrl-A tests look for later.
    ASSERT_TRUE(user_->wait_for("status report: ", 60));
    // Both branches watch the receiver, wherever the keys go: its dots show that data is arriving,
    // so the key falls inside a file and not in the opening exchange.
    if (user_ == receiver_.get()) {
      ASSERT_TRUE(user_->wait_for("..", 60));
    } else {
      ASSERT_TRUE(receiver_->wait_for("..", 60));
    }
    user_->type(keys);
  }

  // Both exit codes, sender first.
  std::pair<int, int> finish() {
    // The sender gets the long limit because its wait spans the rest of the transfer; the receiver
    // then has little left to do.
    const int sent = sender_->wait(120);
    const int received = receiver_->wait(30);
    return {sent, received};
  }

  std::unique_ptr<Cable> cable_;
  std::unique_ptr<Program> receiver_;
  std::unique_ptr<Program> sender_;
  Program* user_ = nullptr;
  std::vector<std::string> contents_;
};

TEST_F(Keys, CtrlFAtTheReceiverDiscardsTheFileAndTheBatchGoesOn) {
  put_files({"one.bin", "two.bin"}, 6000);
  start(false, {"-s", "one.bin", "two.bin"});
  // A control key is the letter's place in the alphabet, so Ctrl-F is 6. At roughly 960 bytes a
  // second, 6000 bytes take over six seconds, which leaves time to hit the first file.
  type_during_data("\x06");
  EXPECT_EQ(finish(), std::make_pair(0, 0));
  EXPECT_TRUE(shows(*receiver_, "^F - Cancelling File "));
  EXPECT_TRUE(shows(*receiver_, " [discarded]"));
  EXPECT_TRUE(shows(*sender_, " [discarded]"));
  EXPECT_FALSE(fs::exists("receive/ONE.BIN"));
  EXPECT_TRUE(same_bytes(read_file("receive/TWO.BIN"), content(1)));
}

TEST_F(Keys, CtrlFAtTheSenderDiscardsTheFileAtTheReceiverAndTheBatchGoesOn) {
  put_files({"one.bin", "two.bin"}, 6000);
  start(true, {"-s", "one.bin", "two.bin"});
  type_during_data("\x06");
  EXPECT_EQ(finish(), std::make_pair(0, 0));
  EXPECT_TRUE(shows(*sender_, "^F - Cancelling File "));
  // The receiver has no terminal in this test, so it can only have learned of the discard from the
  // sender.
  EXPECT_TRUE(shows(*receiver_, " [discarded]"));
  EXPECT_FALSE(fs::exists("receive/ONE.BIN"));
  EXPECT_TRUE(same_bytes(read_file("receive/TWO.BIN"), content(1)));
}

TEST_F(Keys, CtrlBEndsTheBatch) {
  put_files({"one.bin", "two.bin", "three.bin"}, 6000);
  start(true, {"-s", "one.bin", "two.bin", "three.bin"});
  type_during_data("\x02");
  EXPECT_EQ(finish(), std::make_pair(0, 0));
  EXPECT_TRUE(shows(*sender_, "^B - Cancelling Batch "));
  // The second name must not even reach the screen: the batch stops before that file is begun. The
  // empty directory below shows that the interrupted first file goes too.
  EXPECT_FALSE(shows(*sender_, "two.bin"));
  EXPECT_TRUE(fs::is_empty("receive"));
}

TEST_F(Keys, CtrlKSendsTheErrorDeletesThePartlyReceivedFileAndExitsWith1) {
  put_files({"one.bin"}, 12000);
  start(false, {"-s", "one.bin"});
  type_during_data("\x0b");
  // The side where Ctrl-K was typed exits with 1, while the side that is told of it exits with 0.
  EXPECT_EQ(finish(), std::make_pair(0, 1));
  EXPECT_TRUE(shows(*receiver_, "^K - Aborting Tarpon "));
  EXPECT_TRUE(shows(*sender_, "PC-TARPON> - Tranfer aborted by otherside."));
  EXPECT_TRUE(fs::is_empty("receive"));
}

// Ctrl-K at the sender while its window is full and seconds of packets wait
// for the line: the receiver still gets the error packet, at once, and keeps
// the part of the file it has written.
TEST_F(Keys, CtrlKAtASenderWithAFullWindowReachesTheReceiverAtOnce) {
  put_files({"one.bin"}, 40000);
  start(true, {"-s", "one.bin"});
  type_during_data("\x0b");
  const double typed = testing_support::now_seconds();
  // The 40000 bytes need about 40 seconds on this line, so a message within 10 cannot have waited
  // for the whole file. EXPECT lets the test go on to collect the exit codes.
  EXPECT_TRUE(receiver_->wait_for("PC-TARPON> - Tranfer aborted by otherside.", 10));
  RecordProperty("seconds_to_the_message", std::to_string(testing_support::now_seconds() - typed));
  EXPECT_EQ(finish(), std::make_pair(1, 0));
  EXPECT_TRUE(shows(*sender_, "^K - Aborting Tarpon "));
  EXPECT_FALSE(shows(*receiver_, "Timed out."));
  ASSERT_TRUE(fs::exists("receive/ONE.BIN"));
  const std::string partial = read_file("receive/ONE.BIN");
  EXPECT_LT(partial.size(), content(0).size());
  // What was kept must be an exact beginning of the file, with no gap or repeat before the cut.
  EXPECT_TRUE(same_bytes(partial, content(0).substr(0, partial.size())));
}

TEST_F(Keys, CtrlRResendsAndTheFileStillArrivesWhole) {
  put_files({"one.bin"}, 8000);
  start(true, {"-s", "one.bin"});
  type_during_data("\x12");
  EXPECT_EQ(finish(), std::make_pair(0, 0));
  EXPECT_TRUE(shows(*sender_, "^R - Resending "));
  // Comparing the whole file also catches a repeated packet that was written twice.
  EXPECT_TRUE(same_bytes(read_file("receive/ONE.BIN"), content(0)));
}

TEST_F(Keys, CtrlAReportsTheWindowSizeWhenWindowingAndOtherKeysAreIgnored) {
  put_files({"one.bin"}, 6000);
  start(false, {"-s", "one.bin"});
  type_during_data("x\x01");
  EXPECT_EQ(finish(), std::make_pair(0, 0));
  EXPECT_TRUE(shows(*receiver_, " [Ignored] "));
  EXPECT_TRUE(shows(*receiver_, "^A  Status report:"));
  EXPECT_TRUE(shows(*receiver_, " file type: binary"));
  EXPECT_TRUE(shows(*receiver_, " window size: 31"));
  EXPECT_TRUE(shows(*receiver_, " 8th-bit prefixing: "));
  EXPECT_TRUE(same_bytes(read_file("receive/ONE.BIN"), content(0)));
}

TEST_F(Keys, CtrlAReportsNoWindowSizeWithoutWindowing) {
  put_files({"one.bin"}, 4000);
  start(true, {"-s", "one.bin", "-m", "0"}, {"-r", "-b", "9600", "-m", "0"});
  type_during_data("\x01");
  EXPECT_EQ(finish(), std::make_pair(0, 0));
  EXPECT_TRUE(shows(*sender_, "^A  Status report:"));
  EXPECT_TRUE(shows(*sender_, " block check: "));
  EXPECT_FALSE(shows(*sender_, " window size"));
  EXPECT_TRUE(same_bytes(read_file("receive/ONE.BIN"), content(0)));
}

TEST_F(Keys, QuietReadsNoKey) {
  put_files({"one.bin"}, 4000);
  start(true, {"-s", "one.bin", "-q"});
  ASSERT_TRUE(receiver_->wait_for("..", 60));
  // Any one of these keys would show: Ctrl-K in the exit code, Ctrl-B or Ctrl-F in a missing file.
  sender_->type("\x0b\x02\x06");
  EXPECT_EQ(finish(), std::make_pair(0, 0));
  EXPECT_FALSE(shows(*sender_, " - "));  // no answer to any key
  EXPECT_TRUE(same_bytes(read_file("receive/ONE.BIN"), content(0)));
}

}  // namespace
