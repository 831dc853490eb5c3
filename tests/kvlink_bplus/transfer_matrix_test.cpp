// Files of every size that matters, both ways, on every kind of link: plain
// B, and B+ with the checksum or the CRC and a window of 1 or 2. Each
// arrives byte for byte, through the real dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sample_files.h"
#include "tests/support/same_bytes.h"
#include "transfer_fixture.h"

namespace kvlink::testing {
namespace {

using testing_support::random_bytes;
using testing_support::same_bytes;

struct Link {
  bool plus;
  bool crc;
  int window;
};

struct Size {
  const char* name;
  size_t bytes;  // 0 for one block of the link
};

struct Cell {
  Link link;
  Size size;
  bool download;
  std::string name() const {
    const std::string l = link.plus ? std::string("Bplus_") + (link.crc ? "crc" : "checksum") + "_window" +
                                          std::to_string(link.window)
                                    : "plainB";
    return l + "_" + size.name + (download ? "_download" : "_upload");
  }
};

void PrintTo(const Cell& c, std::ostream* os) { *os << c.name(); }

std::vector<Cell> cells() {
  const Link links[] = {{false, false, 1}, {true, false, 1}, {true, false, 2}, {true, true, 1}, {true, true, 2}};
  const Size sizes[] = {{"empty", 0}, {"one_block", 0}, {"1300_bytes", 1300}, {"1MB", 1 << 20}};
  std::vector<Cell> out;
  for (const Link& l : links)
    for (const Size& s : sizes)
      for (bool download : {true, false}) out.push_back({l, s, download});
  return out;
}

class TransferMatrix : public TransferTest, public ::testing::WithParamInterface<Cell> {};

TEST_P(TransferMatrix, ArrivesByteForByte) {
  const Cell& c = GetParam();
  SessionOptions options;
  options.plus = c.link.plus;
  options.crc = c.link.crc;
  options.window = c.link.window == 2 ? 2 : 0;  // byte 2 of the host's + packet: 0 keeps the remote at 1
  const size_t block = c.link.plus ? 1024 : 512;
  const size_t size = std::string(c.size.name) == "one_block" ? block : c.size.bytes;
  const std::string data = random_bytes(size, static_cast<unsigned>(size + 1));
  if (!c.download) write("FILE.DAT", data);

  SimHost& h = session(options, {{c.download, "FILE.DAT", c.download ? data : ""}});

  EXPECT_EQ(results, std::vector<bool>{true});
  ASSERT_EQ(h.outcomes.size(), 1u);
  EXPECT_TRUE(h.outcomes[0].completed);
  EXPECT_TRUE(same_bytes(c.download ? read("FILE.DAT") : h.outcomes[0].data, data));
  EXPECT_EQ(link.crc_mode && link.plus_mode, c.link.crc);
  EXPECT_EQ(link.window, c.link.window);
  EXPECT_EQ(link.block_size, block);
  // The remote's packets never exceed the block size.
  for (const test_host::Event& e : host.packets()) EXPECT_LE(e.body.size(), block + 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TransferMatrix, ::testing::ValuesIn(cells()),
                         [](const ::testing::TestParamInfo<Cell>& p) { return p.param.name(); });

}  // namespace
}  // namespace kvlink::testing
