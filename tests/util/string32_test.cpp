/*
 * Checks the text helpers of util/string32.h on fixed inputs and their edge cases: splitting into
 * fields, trimming, squeezing blanks, parsing integers and upper-casing. Where a test walks a
 * table, SCOPED_TRACE names the failing row and EXPECT_EQ lets the rows after it run. The tests
 * share no state and need no order.
 */
#include "util/string32.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace xolt {
namespace {

using namespace STRING32;

// Field 0, a field past the end and an empty field between two separators all give the empty
// string, so a caller can't tell them apart by the result.
TEST(ExtractFieldTest, CountsFieldsFromOneAndNeverReturnsTheSeparator) {
  const struct {
    const char* text;
    uint8_t n;
    const char* want;
  } cases[] = {
      {"A,B", 1, "A"}, {"A,B", 2, "B"}, {"A,B", 3, ""}, {"A,,B", 2, ""},       {"A,,B", 3, "B"},
      {"A,B", 0, ""},  {"", 1, ""},     {",", 2, ""},   {"A B ,1", 1, "A B "},  // a blank before
                                                                                // the comma stays
                                                                                // part of the field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
    EXPECT_EQ(ExtractField(c.text, ',', c.n), c.want);
  }
}

TEST(CountFieldsTest, IsOnePlusTheSeparators) {
  // Empty text still counts as one field, and a trailing separator opens one more: "A,," has two
  // commas and so three fields.
  EXPECT_EQ(CountFields("", ','), 1);
  EXPECT_EQ(CountFields("A,B,C", ','), 3);
  EXPECT_EQ(CountFields("A,,", ','), 3);
  EXPECT_EQ(CountFields("A;B", ','), 1);
}

TEST(TrimTest, RemovesBlanksOnlyAndLimitsTheLeadingTrimTo255) {
  const std::string long_text(300, 'x');
  EXPECT_EQ(TrimBlanks(long_text), long_text.substr(0, 255));
  EXPECT_EQ(TrimTrailing(long_text), long_text);
  // The two blanks go first and the limit applies to what is left, so 255 x's remain, not 253.
  EXPECT_EQ(TrimLeading("  " + long_text), long_text.substr(0, 255));
  EXPECT_EQ(TrimBlanks("  A B  "), "A B");
  EXPECT_EQ(TrimBlanks("A\t"), "A\t");  // a tab is not a blank
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimTrailing("A  "), "A");
  EXPECT_EQ(TrimLeading("  A  "), "A  ");
}

TEST(SqueezeBlanksTest, TabsBecomeBlanksAndRunsOfBlanksShrink) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"A \tB", "A  B"},   // a tab after a blank still adds a blank
      {"A\t B", "A B"},    // a blank after a tab is dropped
      {"   A", " A"},      // a leading run keeps one blank
      {"A\t\tB", "A  B"},  // every tab is written
      {"A    B  ", "A B "}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SqueezeBlanks(c.text), c.want);
  }
}

// A hex number may fill all 32 bits, so $FFFFFFFF comes back as -1, while a decimal number outside
// the int32_t range fails instead of wrapping.
TEST(ParseIntTest, AcceptsDecimalAndHexAndFailsOnAnythingLeftOver) {
  const struct {
    const char* text;
    int32_t want;
  } cases[] = {
      {"12", 12},
      {" -7", -7},
      {"+5", 5},
      {"$1F", 31},
      {"x1F", 31},
      {"X1f", 31},
      {"0X1F", 31},
      {"0x1f", 31},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"0", 0},
      {"12 ", kParseIntFailed},  // a trailing blank fails
      {"", kParseIntFailed},
      {"   ", kParseIntFailed},
      {"-", kParseIntFailed},
      {"2147483648", kParseIntFailed},
      {"-2147483649", kParseIntFailed},
      {"$", kParseIntFailed},
      {"$123456789", kParseIntFailed},  // more than eight hex digits
      {"$-1", kParseIntFailed},         // no sign on a hex number
      {"1X", kParseIntFailed},
      {"99999999999999999999", kParseIntFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt(c.text), c.want);
  }
}

TEST(UpperTextTest, UsesThePlatformsUpperCasing) {
  const std::unique_ptr<Platform> platform = MakeHostPlatform();
  EXPECT_EQ(UpperText(*platform, "a.xol"), "A.XOL");
  // Windows-1252 has no single distance between the cases: E0 becomes C0, 32 lower, but FF becomes
  // 9F, 96 lower. B5 and DF have no capital in the code page and stay.
  EXPECT_EQ(UpperText(*platform, "\xE0\xFF\x9A\xB5\xDF"), "\xC0\x9F\x8A\xB5\xDF");
}

}  // namespace
}  // namespace xolt
