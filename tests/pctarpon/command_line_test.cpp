// Parse results of command lines that go on to a transfer (the ones that
// end before one are run through the real program elsewhere).
#include "pctarpon/command_line.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_context.h"

namespace pctarpon {
namespace {

// Lowers the words first, so tests can write names in mixed case, and stores the returned action
// where they read it beside the other settings. The context comes back by pointer, so references
// into its settings hold for as long as the caller keeps it.
std::unique_ptr<RunContext> parse(std::vector<std::string> words) {
  auto r = std::make_unique<RunContext>();
  fold_to_lower(words);
  r->t.transfer_settings.action = parse_command_line(r->t, words);
  return r;
}

// The letters of one word are read as separate options. A lone name goes into both file_spec and
// the list, and its count is -1, where two names give 2 and leave file_spec empty.
TEST(CommandLine, QuietSendOfOneNameIsAWildcardToExpand) {
  const auto r = parse({"-qs", "Name"});
  const TransferSettings& s = r->t.transfer_settings;
  EXPECT_EQ(s.action, 's');
  EXPECT_EQ(s.quiet, 1);
  EXPECT_EQ(s.display_on, 0);
  EXPECT_EQ(s.file_spec, "name");
  EXPECT_EQ(s.file_count, -1);
  EXPECT_EQ(s.file_list, std::vector<std::string>{"name"});
}

TEST(CommandLine, NamesAfterSendStopAtTheNextOption) {
  const auto r = parse({"-s", "a.txt", "B.TXT", "-q"});
  const TransferSettings& s = r->t.transfer_settings;
  EXPECT_EQ(s.action, 's');
  EXPECT_EQ(s.file_count, 2);
  EXPECT_EQ(s.file_list, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(s.file_spec, "");
  EXPECT_EQ(s.quiet, 1);
  EXPECT_EQ(s.display_on, 0);
}

TEST(CommandLine, EveryWordAndTheWholeOfLongNamesAreTaken) {
  std::vector<std::string> words = {"-b", "9600", "-s"};
  for (int i = 0; i < 40; ++i) words.push_back("file" + std::to_string(i));
  const std::string long_name = std::string(250, 'd') + "/" + std::string(200, 'f');
  words.push_back(long_name);
  words.push_back("-n");
  const auto r = parse(words);
  const TransferSettings& s = r->t.transfer_settings;
  EXPECT_EQ(s.file_count, 41);
  // Ends the test on a wrong size, before the indexes 39 and 40 below could reach past the list.
  ASSERT_EQ(s.file_list.size(), 41u);
  EXPECT_EQ(s.file_list[39], "file39");
  EXPECT_EQ(s.file_list[40], long_name);
  // The -n stands after a name of 451 characters (250 + 1 + 200) and must still be read as an
  // option.
  EXPECT_EQ(s.binary_mode, 0);
  EXPECT_EQ(s.line_speed, 9600);
  EXPECT_EQ(s.display_on, 1);
}

TEST(CommandLine, ReceiveUnderAnAlternateName) {
  const auto r = parse({"-a", "Other.Dat", "-r"});
  const TransferSettings& s = r->t.transfer_settings;
  EXPECT_EQ(s.action, 'v');
  EXPECT_EQ(s.alternate_name, "other.dat");
  EXPECT_EQ(s.display_on, 1);
}

TEST(CommandLine, GenericCommandIsTheLetterAlone) {
  const auto r = parse({"-f"});
  EXPECT_EQ(r->t.transfer_settings.action, 'g');
  EXPECT_EQ(r->t.transfer_settings.file_spec, "F");
  EXPECT_EQ(r->t.transfer_settings.display_on, 0);
  // The character before an argument is its length plus 32: "ab" has 2 characters, and 34 is the
  // double quote.
  EXPECT_EQ(build_generic_command(r->t, 'C', "ab", "", "x"), 'g');
  EXPECT_EQ(r->t.transfer_settings.file_spec, "C\"ab");  // an empty argument ends the list
}

TEST(CommandLine, Settings) {
  const auto r = parse({"-m", "5", "-t", "-p", "Even", "-b", "2400xyz", "-nwcd", "-s", "x"});
  const TransferSettings& s = r->t.transfer_settings;
  EXPECT_EQ(s.max_window, 0);  // -t offers no window
  EXPECT_EQ(s.half_duplex, 1);
  EXPECT_EQ(s.turnaround, 1);
  EXPECT_EQ(s.turnaround_char, 17);
  EXPECT_EQ(s.xon_xoff, 0);
  // Parity is kept as the first letter of its word, and the speed as the digits in front, so
  // 2400xyz gives 2400.
  EXPECT_EQ(s.parity, 'e');
  EXPECT_EQ(s.line_speed, 2400);
  EXPECT_EQ(s.binary_mode, 0);
  EXPECT_EQ(s.rename_existing, 0);
  EXPECT_EQ(s.carrier_required, 1);
  EXPECT_EQ(s.show_packets, 1);

  const auto speed0 = parse({"-b", "fast", "-p", "n", "-m", "31", "-r"});
  EXPECT_EQ(speed0->t.transfer_settings.line_speed, 0);  // no digits: 0, which is accepted
  // The word n is stored as 0, not as its letter. With no -t on this line, the window of 31
  // stands.
  EXPECT_EQ(speed0->t.transfer_settings.parity, 0);
  EXPECT_EQ(speed0->t.transfer_settings.max_window, 31);
}

TEST(CommandLine, AnOptionErrorWaitsAndEndsWithCodeOne) {
  // Made here and not by parse(), which would lose the context when the parser throws. The error
  // text and the clock are read after the exception.
  RunContext r;
  const platform::Micros start = r.clock.now();
  try {
    parse_command_line(r.t, {"-q", "-b", "200"});
    FAIL() << "the run went on";
  } catch (const ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 1);
  }
  EXPECT_EQ(r.err, "\r\r\nFatal: unsupported baud rate\r\n");
  EXPECT_GT(r.clock.now() - start, platform::kMicrosPerSecond);
}

}  // namespace
}  // namespace pctarpon
