// PrefixPath: how every path argument of the exports that take one becomes a
// path from the root of the merged directory.
#include <gtest/gtest.h>

#include <string>

#include "interface/query_fixture.h"

namespace xolt::test {
namespace {

class PrefixPathTest : public QueryTest {
 protected:
  void SetUp() override { Install({{"DATA\\SUB\\F"}}); }
};

TEST_F(PrefixPathTest, PutsCurrentDirInFrontUnlessRooted) {
  const struct {
    const char* current;  // as given to ChangeDir
    const char* arg;
    const char* want;
  } cases[] = {
      {"\\", "a.wav", "a.wav"},  // behind the root
      {"\\", "", ""},
      {"\\", "\\", ""},
      {"\\", "\\DATA\\a.wav", "DATA\\a.wav"},
      {"\\DATA", "a.wav", "DATA\\a.wav"},
      {"\\DATA", "", "DATA\\"},    // the empty path is CurrentDir itself
      {"\\DATA", "\\", ""},        // a single backslash is the root
      {"\\DATA", "\\\\x", "\\x"},  // only the first backslash roots the path
      {"\\DATA\\SUB", "x", "DATA\\SUB\\x"},
      // Nothing else is touched: no upper-casing, no "..", no '/'.
      {"\\DATA", "..\\sub/x.Wav", "DATA\\..\\sub/x.Wav"},
      {"\\DATA", "\\..\\x", "..\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " + " + c.arg);
    ASSERT_EQ(Fsm().ChangeDir(c.current), 0) << LastError();
    EXPECT_EQ(Fsm().PrefixPath(c.arg), c.want);
  }
}

// The joined text is reused from call to call; a huge path must come out
// whole, and the paths after it too.
TEST_F(PrefixPathTest, JoinsPathsOfAnyLengthOneAfterAnother) {
  ASSERT_EQ(Fsm().ChangeDir("\\DATA"), 0) << LastError();
  const std::string huge(200000, 'h');
  const struct {
    std::string arg;
    std::string want;
  } cases[] = {
      {"a", "DATA\\a"}, {huge, "DATA\\" + huge},
      {"b", "DATA\\b"}, {std::string(100, 'c'), "DATA\\" + std::string(100, 'c')},
      {"", "DATA\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg.size());
    EXPECT_EQ(Fsm().PrefixPath(c.arg), c.want);
  }
}

}  // namespace
}  // namespace xolt::test
