/*
 * Checks how a reported error becomes text and how long it lasts. A positive code and its values
 * go in through ReportError, which returns the negated code and stores it with the finished
 * message until a newer report replaces it or TakeLastError removes it.
 */
#include "fileio/error_state.h"

#include <gtest/gtest.h>

namespace xolt {
namespace {

TEST(ErrorStateTest, FormatsEveryPlaceholderAsTheHostSeesIt) {
  const struct {
    int32_t code;
    // An unsigned value prints as hex, right-aligned in eight columns: 1u gets seven blanks in
    // front, 0x456789ABu none.
    std::initializer_list<ErrorArg> values;
    const char* want;
  } cases[] = {
      {7, {12}, "Err: -7: File Handle invalid: 12"},
      {9,
       {1u, "A.WAV", "Z:\\G\\A.XOL"},
       "Err: -9: Operation        1 not allowed for file A.WAV (Z:\\G\\A.XOL)"},
      {9, {0x456789ABu, "a", "b"}, "Err: -9: Operation 456789AB not allowed for file a (b)"},
      {2, {"x.dat", 255}, "Err: -2: Can't find file: x.dat Code: 255"},
      {1, {"No Files"}, "Err: -1: Can't start XOL-System (No Files)"},
      {17, {"xol_getoption"}, "Err: -17: Option ID invalid in function \"xol_getoption\""},
      {16, {"xol_setmaxfiles"}, "Err: -16: Out of Memory-Resources in xol_setmaxfiles"},
      {6, {}, "Err: -6: Can't operate on closed files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ErrorState state;
    EXPECT_EQ(state.ReportError(c.code, c.values), -c.code);
    EXPECT_EQ(state.LastErrorCode(), -c.code);
    EXPECT_EQ(state.LastErrorText(), c.want);
  }
}

TEST(ErrorStateTest, KeepsOnlyTheLatestFailureAndClearsWhenTaken) {
  ErrorState state;
  state.ReportError(7, {3});
  state.ReportError(6);
  // Taking returns the text and resets the code too, so a second take finds nothing.
  EXPECT_EQ(state.TakeLastError(), "Err: -6: Can't operate on closed files");
  EXPECT_EQ(state.LastErrorCode(), 0);
  EXPECT_EQ(state.TakeLastError(), "");
}

}  // namespace
}  // namespace xolt
