// What the file packets put on the line, and what the receiver leaves on the
// disk, in whole transactions against the scripted peer: the attribute
// packets for small packet lengths, file headers and error packets within
// the other side's MAXL, the true size of a file over 4 GiB, and a file
// refused for the free space.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "pctarpon/protocol/state_machine.h"
#include "platform/memory_line.h"
#include "platform/uart.h"
#include "run_with_peer.h"
#include "tests/support/peer_on_line.h"
#include "tests/support/tarpon_peer.h"
#include "tests/support/temp_dir.h"

namespace pctarpon {
namespace {

namespace fs = std::filesystem;
using platform::Micros;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

std::int64_t disk_free = 0;
std::int64_t test_disk(const std::string&) { return disk_free; }

struct BatchRun : RunWithPeer {
  explicit BatchRun(tarpon_peer::Options options) : RunWithPeer(std::move(options)) {
    t.file_store.free_space = test_disk;
  }

  void send(const std::vector<std::string>& names) {
    s.action = s.start_input = 's';
    s.file_list = names;
    s.file_count = static_cast<int>(names.size());
    run_protocol(t);
    drain();
  }

  void receive() {
    s.action = 'v';
    s.start_input = 'v';
    run_protocol(t);
    drain();
  }

  // The last packet leaves the UART, as the program's 2-second exit allows.
  void drain() {
    const Micros end = clock.now() + 2 * platform::kMicrosPerSecond;
    while (clock.now() < end) pc.poll();
  }

  // The data fields of the packets of one type the program sent.
  std::vector<std::string> sent(char type) const {
    std::vector<std::string> fields;
    for (const tarpon_peer::Packet& p : peer().packets()) {
      if (p.type == type) fields.push_back(p.data);
    }
    return fields;
  }
};

class Batch : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    disk_free = 100 * kGiB;
    fs::create_directory("peer");
  }

  // A file dated 3 February 2001, 04:05:06 local time.
  static void dated_file(const std::string& name, const std::string& bytes) {
    write_file(name, bytes);
    std::tm tm{};
    tm.tm_year = 101;
    tm.tm_mon = 1;
    tm.tm_mday = 3;
    tm.tm_hour = 4;
    tm.tm_min = 5;
    tm.tm_sec = 6;
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  }

  static tarpon_peer::Options receiving_peer(int max_length, int check_type) {
    tarpon_peer::Options o;
    o.max_length = max_length;
    o.check_type = check_type;
    o.attributes = true;
    o.directory = "peer";
    return o;
  }
};

const std::string kDateEntry = "#1" "20010203 04:05:06";  // 17 characters: '1'

TEST_F(Batch, AttributesAreSplitOrLeftOutWhereTheyDoNotFit) {
  struct Case {
    int max_length;
    int check_type;
    std::vector<std::string> attribute_packets;
  };
  const Case cases[] = {
      {40, 3, {"1$1234" + kDateEntry}},  // limit 34: both in one packet
      {24, 1, {"1$1234", kDateEntry}},  // limit 20: the size, then the date alone
      {20, 1, {"1$1234"}},              // limit 16: the date never fits
  };
  dated_file("four.txt", std::string(1234, 'x'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_length);
    BatchRun r(receiving_peer(c.max_length, c.check_type));
    r.send({"four.txt"});
    EXPECT_TRUE(r.peer().done()) << r.peer().summary();
    EXPECT_EQ(r.peer().bad_packets(), 0);
    EXPECT_EQ(r.sent('A'), c.attribute_packets);
    EXPECT_LE(r.peer().longest_packet(), c.max_length);
    EXPECT_EQ(read_file("peer/FOUR.TXT"), std::string(1234, 'x'));
  }
}

TEST_F(Batch, FileHeadersAndErrorsStayWithinTheOtherSidesPacketLength) {
  // MAXL 20 with check type 3 leaves 14 data characters.
  const std::string long_name(60, 'n');
  dated_file("a.txt", "a");
  BatchRun r(receiving_peer(20, 3));
  r.s.alternate_name = long_name;
  r.send({"a.txt"});
  EXPECT_EQ(r.sent('F'), std::vector<std::string>{long_name.substr(0, 14)});
  EXPECT_LE(r.peer().longest_packet(), 20) << r.peer().summary();
  // The screen shows the name that went.
  EXPECT_NE(r.out.find("=> " + long_name.substr(0, 14) + ", Size: 1"), std::string::npos) << r.out;

  // The receiving side's refusal, to a sender with the same small MAXL.
  tarpon_peer::Options sender;
  sender.sending = true;
  sender.max_length = 20;
  sender.check_type = 3;
  sender.attributes = true;
  sender.attributes_field = "1%9999";
  sender.files = {"../a.txt"};
  fs::create_directory("in");
  fs::current_path("in");
  disk_free = 100;
  BatchRun refused(sender);
  refused.receive();
  EXPECT_EQ(refused.peer().error_text(), "Not enough dis");
  EXPECT_LE(refused.peer().longest_packet(), 20) << refused.peer().summary();
}

TEST_F(Batch, AFileOverFourGibibytesIsAnnouncedWithItsTrueSize) {
  write_file("big.dat", "");
  fs::resize_file("big.dat", 5 * kGiB);  // sparse: nothing of it is read
  tarpon_peer::Options o = receiving_peer(90, 3);
  o.attributes_answer = "X";  // cancels the file at its attributes
  BatchRun r(o);
  r.send({"big.dat"});
  ASSERT_EQ(r.sent('A').size(), 1u);
  EXPECT_EQ(r.sent('A')[0].substr(0, 12), "1*5368709120");
  EXPECT_EQ(r.sent('D').size(), 0u);
  EXPECT_EQ(r.sent('Z'), std::vector<std::string>{"D"});
  EXPECT_EQ(r.sent('B').size(), 1u);
  EXPECT_NE(r.out.find("big.dat => BIG.DAT, Size: 5368709120\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" [discarded]"), std::string::npos) << r.out;
}

TEST_F(Batch, AFileAKilobyteLargerThanTheFreeSpaceIsRefusedAndLeavesNothing) {
  struct Case {
    std::string attributes;
    std::string shown;
  };
  // The free space is 10 MiB; each size is 1 kilobyte more.
  const Case cases[] = {
      {"1(10486784", "File size (bytes): 10486784"},
      {"!%10240", "Approximate file size (Kbytes): 10241"},
  };
  write_file("peer/data.bin", std::string(3000, 'd'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    disk_free = 10 * 1024 * 1024;
    tarpon_peer::Options o;
    o.sending = true;
    o.attributes = true;
    o.attributes_field = c.attributes;
    o.files = {"peer/data.bin"};
    BatchRun r(o);
    r.receive();
    EXPECT_EQ(r.peer().error_text(), "Not enough disk space");
    EXPECT_FALSE(fs::exists("DATA.BIN"));
    EXPECT_NE(r.out.find(c.shown + "\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" [discarded]"), std::string::npos) << r.out;
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);  // peer/ alone
  }
}

TEST_F(Batch, AFileThatFitsIsReceivedWithItsDate) {
  dated_file("peer/fits.txt", "fits\n");
  disk_free = 5;
  tarpon_peer::Options o;
  o.sending = true;
  o.attributes = true;
  o.attributes_field = "1!5" + kDateEntry;
  o.files = {"peer/fits.txt"};
  BatchRun r(o);
  r.receive();
  EXPECT_TRUE(r.peer().done()) << r.peer().summary();
  EXPECT_EQ(read_file("FITS.TXT"), "fits\n");
  struct stat received {}, original {};
  ASSERT_EQ(::stat("FITS.TXT", &received), 0);
  ASSERT_EQ(::stat("peer/fits.txt", &original), 0);
  EXPECT_EQ(received.st_mtime, original.st_mtime);
}

}  // namespace
}  // namespace pctarpon
