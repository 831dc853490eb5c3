// How numbers and times are written into the status fields, and in which colour.
#include "kvlink/status/status_fields.h"

#include <gtest/gtest.h>

namespace kvlink {
namespace {

// Hours appear from 3600 seconds on: 3907 is 3600 + 5 * 60 + 7, so 1:05:07. Seven hours (25200)
// and more, or a negative time, give the question mark.
TEST(FormatDuration, EightCharactersOrAQuestionMark) {
  struct Case {
    std::int32_t seconds;
    const char* text;
  };
  for (const Case c : {Case{307, "    5:07"}, Case{750, "   12:30"}, Case{3907, " 1:05:07"},
                       Case{25199, " 6:59:59"}, Case{25200, "       ?"}, Case{0, "    0:00"},
                       Case{59, "    0:59"}, Case{600, "   10:00"}, Case{3600, " 1:00:00"},
                       Case{-1, "       ?"}, Case{-3907, "       ?"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_duration(c.seconds), c.text);
  }
}

// The field number picks width and form: 19 is five wide, 20 six, 15 and 16 are times, and 21 and
// 22 end in a percent sign within their eight. A negative value becomes a question mark except in
// a percent field. A long number is not cut.
TEST(StatusNumberText, WidthsBlanksPercentAndQuestionMarks) {
  struct Case {
    int field;
    std::int32_t value;
    const char* text;
  };
  for (const Case c : {Case{19, 3, "    3"}, Case{20, 123456, "123456"}, Case{13, 240, "     240"},
                       Case{21, 87, "     87%"}, Case{22, 100, "    100%"}, Case{21, -5, "     -5%"},
                       Case{16, 25199, " 6:59:59"}, Case{16, 25200, "       ?"}, Case{15, 307, "    5:07"},
                       Case{13, -1, "       ?"}, Case{19, -1, "    ?"}, Case{16, -1, "       ?"},
                       Case{5, 123456789, "123456789"}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(status_number_text(c.field, c.value), c.text);
  }
}

TEST(FieldColor, TheErrorsFieldsHaveTheFixedAlarmPair) {
  ColorTable colors;
  // Going through every field also shows that the others follow entry 26 of the colour table,
  // while 19 and 20 ignore it.
  for (int f = 0; f < status_field::kCount; ++f) {
    const ColorPair pair = field_color(f, colors);
    if (f == 19 || f == 20) {
      EXPECT_EQ(pair.color, 0x4F);
      EXPECT_EQ(pair.mono, 0x70);
    } else {
      EXPECT_EQ(pair.color, colors[26].color) << f;
      EXPECT_EQ(pair.mono, colors[26].mono) << f;
    }
  }
}

}  // namespace
}  // namespace kvlink
