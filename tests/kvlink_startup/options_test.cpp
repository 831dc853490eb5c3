// Where the port and the settings come from: KVPORT, DSZPORT, KVPATH and
// the options, as tables of cases on a machine of the test's own.
#include "kvlink/startup/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kvlink/port/port_errors.h"
#include "kvlink/port/port_table.h"
#include "kvlink/startup/startup.h"
#include "tests/support/kvlink_run.h"
#include "tests/support/temp_dir.h"

namespace kvlink::testing {
namespace {

using platform::UartType;

// Blanks on either side are skipped, and a sign goes before the $ of a hexadecimal number. Text
// that is not wholly a number gives nullopt, not the part read so far: "12x" does not become 12.
TEST(ConvertNumber, DecimalAndHexadecimalWithSignsAndBlanks) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // The two bases differ at the 32-bit edge. Hexadecimal may fill all 32 bits and is then read as
  // signed, so $FFFFFFFF gives -1, while decimal stops at 2147483647 and 2147483648 is refused.
  const Case cases[] = {
      {"9600", 9600},       {"$2E8", 0x2E8},     {"$2e8", 0x2E8},  {"  5 ", 5},
      {"-3", -3},           {"+7", 7},           {"-$10", -16},    {"$FFFFFFFF", -1},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt}, {"$100000000", std::nullopt},
      {"", std::nullopt},   {"   ", std::nullopt}, {"$", std::nullopt}, {"-", std::nullopt},
      {"12x", std::nullopt}, {"$G", std::nullopt}, {"1 2", std::nullopt}, {"0x10", std::nullopt},
  };
  // The quotes in the message make the empty and blank-only texts visible when a case fails.
  for (const Case& c : cases) EXPECT_EQ(convert_number(c.text), c.value) << '"' << c.text << '"';
}

// A digit 1 to 8 gives the row one below it. A P in either case shifts the later numbers to the
// extended rows: "3P" gives 4 and "8P" gives 9, but "1P" stays 0. Another second character is
// ignored, and so is what follows the P. A leading blank is refused here, unlike in
// convert_number.
TEST(PortSettingIndex, FirstOneOrTwoCharacters) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> index;
  };
  const Case cases[] = {
      {"1", 0}, {"2", 1}, {"3", 2}, {"4", 3}, {"5", 4}, {"8", 7},
      {"3P", 4}, {"3p", 4}, {"8P", 9}, {"1P", 0}, {"2p", 1}, {"4X", 3}, {"3Pfoo", 4},
      {"0", std::nullopt}, {"9", std::nullopt}, {"", std::nullopt}, {"X", std::nullopt},
      {"P3", std::nullopt}, {" 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(port_setting_index(c.text), c.index) << '"' << c.text << '"';
}

// One start-up and its expected end. With an exit_code of 0 or more the test returns before it
// looks at the last four fields, so those rows fill them with zeros.
struct PortCase {
  const char* name;
  std::map<std::string, std::string> environment;
  std::vector<std::string> arguments;
  int exit_code;              // -1: the port opened
  std::string console;        // what the error stream shows
  std::uint8_t port_index;    // when it opened
  std::uint16_t base;         // the selected row afterwards
  std::uint8_t irq;
  std::uint8_t vector;
};

// Googletest finds this by argument-dependent lookup, so it must stay in PortCase's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortSettingTest : public ::testing::TestWithParam<PortCase> {};

// The UARTs have to be in place before parse_port_setting runs, because that step looks for one at
// the selected address and ends the program if there is none.
TEST_P(PortSettingTest, SelectsMovesAndOpens) {
  const PortCase& c = GetParam();
  KvlinkRun run;
  // A UART wherever one could be selected but at COM7 (0x5220), on the IRQ
  // its row gives, and
  // one at 0x2E8 that raises IRQ 5, as a card jumpered so would.
  for (int row = 0; row < kPortTableRows; ++row)
    if (row != 3 && row != 8) run.add_uart_at_row(row);
  // The loop leaves out row 3, the COM4 row, so that this is the only UART at 0x2E8, the address
  // which the /A cases name.
  run.add_uart(0x2E8, 5);
  run.k->environment = c.environment;
  run.k->arguments = c.arguments;
  // The step may end the program. exit_code_of turns that into a return value, with -1 for a step
  // that came back normally.
  const int code = run.exit_code_of([&] { parse_port_setting(*run.k); });
  EXPECT_EQ(code, c.exit_code);
  EXPECT_EQ(run.err, c.console);
  // A start that failed must not leave a port open behind it.
  if (code >= 0) {
    EXPECT_EQ(run.k->port, nullptr);
    return;
  }
  // An ASSERT, because the checks below dereference the port.
  ASSERT_NE(run.k->port, nullptr);
  EXPECT_EQ(run.k->settings.port_index, c.port_index);
  // /A and /I change the selected row in place and leave the index alone. With KVPORT=3, /A$2E8
  // and /I5 the index stays 2, while row 2 now holds 0x2E8, IRQ 5 and vector 0x0D.
  const PortTableRow& row = run.k->port_layer.port_table[c.port_index];
  EXPECT_EQ(row.base_address, c.base);
  EXPECT_EQ(row.irq_line, c.irq);
  EXPECT_EQ(row.vector, c.vector);
  // The open port must use the moved address too, not just the table.
  EXPECT_EQ(run.k->port->record().base_address, c.base);
  EXPECT_TRUE(run.k->settings.fifo_on);
}

// The vector is 8 plus the IRQ: 4 gives 0x0C, 5 gives 0x0D. A non-empty KVPORT hides DSZPORT even
// when it is unusable, and /C beats both. /A and /I take effect only as a pair, in either order. A
// bad option ends with code 0, a missing UART with code 1.
const PortCase kPortCases[] = {
    {"Nothing", {}, {}, -1, "", 0, 0x3F8, 4, 0x0C},
    {"DszportAlone", {{"DSZPORT", "2"}}, {}, -1, "", 1, 0x2F8, 3, 0x0B},
    {"EmptyKvportReadsDszport", {{"KVPORT", ""}, {"DSZPORT", "2"}}, {}, -1, "", 1, 0x2F8, 3, 0x0B},
    {"KvportWins", {{"KVPORT", "3"}, {"DSZPORT", "2"}}, {}, -1, "", 2, 0x3E8, 4, 0x0C},
    {"BadKvportStaysOnCom1", {{"KVPORT", "X"}, {"DSZPORT", "2"}}, {}, -1, "", 0, 0x3F8, 4, 0x0C},
    {"ExtendedMap3P", {{"KVPORT", "3P"}}, {}, -1, "", 4, 0x3220, 3, 0x0B},
    {"Bare5IsTheExtendedThird", {{"KVPORT", "5"}}, {}, -1, "", 4, 0x3220, 3, 0x0B},
    {"OptionCOverridesTheEnvironment", {{"KVPORT", "1"}}, {"/C2"}, -1, "", 1, 0x2F8, 3, 0x0B},
    {"LaterCWins", {}, {"-c2", "/C8P"}, -1, "", 9, 0x5228, 3, 0x0B},
    {"BareCIgnored", {{"KVPORT", "2"}}, {"/C"}, -1, "", 1, 0x2F8, 3, 0x0B},
    {"OtherArgumentsIgnored", {}, {"C2", "file", "/B1200"}, -1, "", 0, 0x3F8, 4, 0x0C},
    {"AddressAndIrqMoveTheRow", {{"KVPORT", "3"}}, {"/A$2E8", "/I5"}, -1, "", 2, 0x2E8, 5, 0x0D},
    {"IrqBeforeAddressToo", {}, {"/I5", "/C3", "/a$2e8"}, -1, "", 2, 0x2E8, 5, 0x0D},
    {"AddressAloneChangesNothing", {{"KVPORT", "3"}}, {"/A$2E8"}, -1, "", 2, 0x3E8, 4, 0x0C},
    {"IrqAloneChangesNothing", {{"KVPORT", "3"}}, {"/I5"}, -1, "", 2, 0x3E8, 4, 0x0C},
    {"InvalidPort", {}, {"/C9"}, 0, "Invalid port specified\r\n", 0, 0, 0, 0},
    {"InvalidAddress", {}, {"/Ax2E8"}, 0, "Invalid base address specified\r\n", 0, 0, 0, 0},
    {"InvalidIrq", {}, {"/I5x"}, 0, "Invalid port interrupt request line specified\r\n", 0, 0, 0, 0},
    {"IrqOfTheSecondController", {}, {"/A$2E8", "/I10"}, 0,
     "Invalid port interrupt request line specified\r\n", 0, 0, 0, 0},
    {"NoUartThere", {{"KVPORT", "7P"}}, {}, 1, "\aFATAL: Couldn't find a uart at this address\r\n", 0,
     0, 0, 0},
};

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PortSettingTest, ::testing::ValuesIn(kPortCases),
                         [](const ::testing::TestParamInfo<PortCase>& p) { return std::string(p.param.name); });

// Each type gets a machine of its own, since a run opens its port just once here.
TEST(PortSetting, FifoOnlyOnA16550A) {
  for (UartType type : {UartType::k8250A, UartType::k8250B, UartType::k16550, UartType::k16550A}) {
    KvlinkRun run;
    run.add_uart_at_row(0, type);
    parse_port_setting(*run.k);
    EXPECT_EQ(run.k->settings.fifo_on, type == UartType::k16550A) << static_cast<int>(type);
  }
}

// The options on a port already open, with the line as it was found.
class OptionsTest : public testing_support::TempDirTest {
 protected:
  // The order matters: parse_port_setting opens the port, and read_line_back then takes 9600 N81
  // from it as the settings which the options start from.
  void SetUp() override {
    TempDirTest::SetUp();
    run.add_uart_at_row(0, UartType::k16550A, {9600, 8, 'N', 1});
    parse_port_setting(*run.k);
    read_line_back(*run.k);
  }
  // The options applied; the exit code the step ended with, -1 if none.
  int options(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
    // Both inputs are replaced whole, so a KVPATH from an earlier call is gone. The settings are
    // not reset and carry over from call to call.
    run.k->arguments = std::move(arguments);
    run.k->environment = std::move(environment);
    return run.exit_code_of([&] { parse_options(*run.k); });
  }
  const Settings& s() const { return run.k->settings; }
  // The transfer path is kept in capitals, while the temporary directory's name may have small
  // letters. The cast is needed because toupper is undefined for negative char values.
  std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }
  KvlinkRun run;
};

constexpr const char* kWarning = "WARNING: Specified path is invalid.  Assuming current.\r\n\a";

// Parity is 0 for none, 1 for odd and 2 for even. /PE and /PO also set 7 data bits and /PN sets 8,
// so order counts: "/PE /W8" ends with 8 bits, "/W8 /PE" with 7.
TEST_F(OptionsTest, LineParametersFromTheLineThenTheOptionsInOrder) {
  struct Case {
    std::vector<std::string> arguments;
    std::int32_t speed;
    std::uint8_t parity, data_bits, stop_bits;
  };
  // Numbers follow convert_number, so $4B0 is 1200. Only the low byte of /W is kept: 263 - 256 =
  // 7. Unreadable or missing values leave the setting alone.
  const Case cases[] = {
      {{}, 9600, 0, 8, 1},
      {{"/B2400"}, 2400, 0, 8, 1},
      {{"/B$4B0"}, 1200, 0, 8, 1},
      {{"/Bfast"}, 9600, 0, 8, 1},
      {{"/W8", "/PE"}, 9600, 2, 7, 1},
      {{"/PE", "/W8"}, 9600, 2, 8, 1},
      {{"/po"}, 9600, 1, 7, 1},
      {{"/PE", "/PN"}, 9600, 0, 8, 1},
      {{"/PE", "/S2", "/PX"}, 9600, 2, 7, 1},
      {{"/S2", "/P"}, 9600, 0, 8, 2},
      {{"/W 7 ", "/S$2"}, 9600, 0, 7, 2},
      {{"/W263"}, 9600, 0, 7, 1},  // the low 8 bits
      {{"/Wx", "/S"}, 9600, 0, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    // An option changes only what it names, so without this reset the 2400 of one case would still
    // be there in the next.
    run.k->settings.speed = 9600;
    run.k->settings.parity = 0;
    run.k->settings.data_bits = 8;
    run.k->settings.stop_bits = 1;
    EXPECT_EQ(options(c.arguments), -1);
    EXPECT_EQ(s().speed, c.speed);
    EXPECT_EQ(s().parity, c.parity);
    EXPECT_EQ(s().data_bits, c.data_bits);
    EXPECT_EQ(s().stop_bits, c.stop_bits);
  }
}

// Letters count in either case, after / or -. /C9 and /A? belong to the port step, which would end
// the program over a bad port or address; here they are passed over silently.
TEST_F(OptionsTest, SwitchesOfTheLetterOptions) {
  EXPECT_EQ(options({"/h", "-O", "/L", "/x", "/N", "/d", "/Q", "/u", "/Z", "/C9", "/A?"}), -1);
  EXPECT_TRUE(s().half_duplex);
  EXPECT_FALSE(s().modem_lines);
  EXPECT_TRUE(s().block_cursor);
  EXPECT_TRUE(s().exit_on_transfer_end);
  EXPECT_FALSE(s().noise);
  EXPECT_TRUE(s().drop_dtr_on_exit);
  EXPECT_TRUE(s().send_xon_at_start);
  EXPECT_TRUE(s().send_nak_at_start);
  EXPECT_EQ(run.err, "");
}

// /F replaces KVPATH before the test for a directory, so a bad KVPATH draws no warning if a good
// or empty /F follows. A path that fails is emptied, which means the current directory.
TEST_F(OptionsTest, TransferPathIsTestedOnceAfterAllOptions) {
  const std::string dos = dos_dir();  // C:\tmp\dosfiles-XXXXXX
  // Made in small letters on the host, while the first case asks for DL: the lookup must ignore
  // case.
  std::filesystem::create_directory(dir_ / "dl");
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::vector<std::string> arguments;
    std::string path;
    bool warned;
  };
  const Case cases[] = {
      {"DosFormWithTrailingBackslash", {}, {"/F" + dos + "\\DL\\"}, upper(dos) + "\\DL", false},
      {"DriveRootKeepsItsBackslash", {}, {"/FC:\\"}, "C:\\", false},
      {"KvpathAlone", {{"KVPATH", dos + "\\dl"}}, {}, upper(dos) + "\\DL", false},
      {"InvalidKvpathThenValidF", {{"KVPATH", "C:\\NOSUCH"}}, {"/F" + dos}, upper(dos), false},
      {"InvalidKvpath", {{"KVPATH", "C:\\NOSUCH"}}, {}, "", true},
      {"ValidKvpathThenInvalidF", {{"KVPATH", dos}}, {"/FC:\\NOSUCH\\"}, "", true},
      {"BareFEmptiesThePath", {{"KVPATH", "C:\\NOSUCH"}}, {"/F"}, "", false},
      {"RelativeDirectory", {}, {"/Fdl"}, "DL", false},
      {"AFileIsNoDirectory", {}, {"/Fdl\\..\\..\\" + dir_.filename().string() + "\\x"}, "", true},
  };
  // The file has to exist, so that the last case is turned down for being a file and not for being
  // absent.
  write_file(dir_ / "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The error text accumulates over the run, so each case starts from an empty one.
    run.err.clear();
    const platform::Micros before = run.clock.now();
    EXPECT_EQ(options(c.arguments, c.environment), -1);
    EXPECT_EQ(s().transfer_path, c.path);
    EXPECT_EQ(run.err, c.warned ? kWarning : "");
    // The warning stays on the console for two seconds.
    const platform::Micros paused = run.clock.now() - before;
    if (c.warned) EXPECT_GE(paused, 2000 * 1000);
    else EXPECT_LT(paused, 100 * 1000);
  }
}

// Hardware flow control needs both the modem lines and enough speed: it is on at 9600, off at 4800
// and off with /O. XON/XOFF is on in all four cases.
TEST_F(OptionsTest, FlowControlAt9600WithAndWithoutModemLines) {
  struct Case {
    std::vector<std::string> arguments;
    std::uint8_t hw_flow_lines;
  };
  const Case cases[] = {{{}, 3}, {{"/O"}, 0}, {{"/B4800"}, 0}, {{"/B19200"}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    // condition_line changes the port's record and the line, so each case needs a machine that has
    // not been through it.
    KvlinkRun fresh;
    LineEnd& end = fresh.add_uart_at_row(0, UartType::k16550A, {9600, 8, 'N', 1});
    parse_port_setting(*fresh.k);
    read_line_back(*fresh.k);
    fresh.k->arguments = c.arguments;
    parse_options(*fresh.k);
    condition_line(*fresh.k);
    const PortRecord& r = fresh.k->port->record();
    EXPECT_TRUE(r.xon_xoff_on);
    EXPECT_EQ(r.xoff_at, 1536);
    EXPECT_EQ(r.xon_at, 1200);
    EXPECT_EQ(r.hw_flow_lines, c.hw_flow_lines);
    if (c.hw_flow_lines) {
      EXPECT_EQ(r.hw_stop_at, 1536);
      EXPECT_EQ(r.hw_resume_at, 1200);
    }
    // /O turns off the flow control only; DTR and RTS are still raised.
    EXPECT_TRUE(end.line.dtr());
    EXPECT_TRUE(end.line.rts());
  }
}

// The line is set as a whole, so the refused speed keeps /PE from reaching it as well. The
// settings keep 300000 for display.
TEST_F(OptionsTest, ASpeedThePortRefusesLeavesTheLineAndIsStillShown) {
  EXPECT_EQ(options({"/B300000", "/PE"}), -1);
  condition_line(*run.k);
  EXPECT_EQ(s().speed, 300000);
  const LineParameters line = run.k->port->get_line();
  EXPECT_EQ(line, (LineParameters{9600, parity::kNone, 8, 1}));
}

// port_error tells of the last step alone, so a 0 here does not show that the line was set. Only
// get_line does.
TEST_F(OptionsTest, DataAndStopBitsOutsideTheirRangeLeaveTheLineAsItWas) {
  EXPECT_EQ(options({"/W9", "/S3"}), -1);
  condition_line(*run.k);
  EXPECT_EQ(run.k->port_layer.port_error, 0);  // the last step (RTS) went well
  EXPECT_EQ(run.k->port->get_line(), (LineParameters{9600, parity::kNone, 8, 1}));
}

}  // namespace
}  // namespace kvlink::testing
