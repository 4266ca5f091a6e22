// The text and path helpers behind the configuration reader: field splitting,
// trimming, blank squeezing and number parsing, with the corner cases a
// configuration line can hit.
#include "util/string32.h"

#include <gtest/gtest.h>

#include <string>

#include "util/file_tool.h"

namespace xolt::test {
namespace {

using namespace STRING32;

TEST(String32Test, ExtractFieldAndCountFields) {
  struct Case {
    std::string text;
    uint8_t n;
    std::string want;
  } const cases[] = {
      {"A,B", 1, "A"},     {"A,B", 2, "B"},   {"A,B", 3, ""},    {"A,,B", 2, ""},
      {"A,,B", 3, "B"},    {"A,B", 0, ""},    {"", 1, ""},       {",", 2, ""},
      {"A B,C", 1, "A B"}, {"ABC", 1, "ABC"}, {"A,B,C", 3, "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " field " + std::to_string(c.n));
    EXPECT_EQ(ExtractField(c.text, ',', c.n), c.want);
  }
  EXPECT_EQ(CountFields("", ','), 1);
  EXPECT_EQ(CountFields("A,B,C", ','), 3);
  EXPECT_EQ(CountFields(",,", ','), 3);
}

TEST(String32Test, TrimsBlanksOnlyAndCutsAt255) {
  const std::string long_text(300, 'A');
  EXPECT_EQ(TrimBlanks(long_text), long_text.substr(0, 255));
  EXPECT_EQ(TrimTrailing(long_text), long_text);
  // The limit counts from the first non-blank.
  EXPECT_EQ(TrimLeading("   " + long_text), long_text.substr(0, 255));
  EXPECT_EQ(TrimBlanks("  A B  "), "A B");
  EXPECT_EQ(TrimBlanks("A\t"), "A\t");
  EXPECT_EQ(TrimBlanks("\tA"), "\tA");
  EXPECT_EQ(TrimBlanks("   "), "");
}

TEST(String32Test, SqueezeBlanks) {
  struct Case {
    std::string text, want;
  } const cases[] = {
      {"A \tB", "A  B"},   // a tab after a blank still adds a blank
      {"A\t B", "A B"},    // a blank after a tab is dropped
      {"   A", " A"},      // leading blanks keep one
      {"A\t\tB", "A  B"},  // every tab writes a blank
      {"A   B  ", "A B "}, {"", ""}, {"\t", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(SqueezeBlanks(c.text), c.want);
  }
}

TEST(String32Test, ParseInt) {
  struct Case {
    std::string text;
    int32_t want;
  } const cases[] = {
      {"12", 12},
      {" -7", -7},
      {"+7", 7},
      {"$1F", 31},
      {"x1F", 31},
      {"X1f", 31},
      {"0X1F", 31},
      {"0x1f", 31},
      {"  $81", 129},
      {"0", 0},
      {"007", 7},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      // Failures.
      {"12 ", kParseIntFailed},
      {"", kParseIntFailed},
      {"   ", kParseIntFailed},
      {"-", kParseIntFailed},
      {"+", kParseIntFailed},
      {"2147483648", kParseIntFailed},
      {"-2147483649", kParseIntFailed},
      {"99999999999999999999", kParseIntFailed},
      {"$", kParseIntFailed},
      {"0x", kParseIntFailed},
      {"$123456789", kParseIntFailed},  // nine hexadecimal digits
      {"-$1F", kParseIntFailed},        // no sign before a hexadecimal number
      {"$1G", kParseIntFailed},
      {"1A", kParseIntFailed},
      {"\t5", kParseIntFailed},  // only blanks lead
      {"X", kParseIntFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(ParseInt(c.text), c.want);
  }
}

TEST(FileToolTest, HasWildcard) {
  EXPECT_TRUE(FileTool::HasWildcard("*.XOL"));
  EXPECT_TRUE(FileTool::HasWildcard("A?.XOL"));
  EXPECT_TRUE(FileTool::HasWildcard("DATA*\\A.XOL"));
  EXPECT_FALSE(FileTool::HasWildcard("A.XOL"));
  EXPECT_FALSE(FileTool::HasWildcard(""));
}

}  // namespace
}  // namespace xolt::test
