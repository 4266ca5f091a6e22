// xol_changedir and xol_getdir: how a path becomes the current directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "authoring/volume_writer.h"
#include "catalogue/mount_fixture.h"

namespace xolt::test {
namespace {

using authoring::VolumeWriter;

// Starts the library on a volume with a few directories and checks how a change of directory turns
// its argument into a stored path, and how that path is read back. The stored form is upper-case,
// has no leading backslash and ends with one; the root is the empty string. Each table case first
// moves by a path that starts with a backslash, so it doesn't depend on where the case before it
// ended.
class CurrentDirTest : public MountTest {
 public:
  void SetUp() override {
    WriteVolume("A.XOL", VolumeWriter(1)
                             .AddFile("A\\SUB\\F", "f")
                             .AddFile("B\\F", "f")
                             .AddFile("DATA\\SOUND\\F", "f")
                             .AddFile("\xC9T\xC9\\F", "f")
                             .AddFile(long_path_ + "\\F", "f"));
    WriteConfig({"A.XOL"});
    // On disk but in no volume, so the -3 expected for it shows that a directory on disk alone
    // can't become current.
    std::filesystem::create_directories(dir_.path() / "DISKONLY");
    ASSERT_EQ(Start(), 0) << ErrorText();
  }
  // Four names of 64 and three separators make 259 characters. The closing backslash makes 260,
  // which leaves no room for a zero byte in 260.
  const std::string long_path_ = std::string(64, 'L') + "\\" + std::string(64, 'M') + "\\" +
                                 std::string(64, 'N') + "\\" + std::string(64, 'O');
};

TEST_F(CurrentDirTest, ChangeDirNormalisesAndChecksThePath) {
  const struct {
    const char* current;
    const char* arg;
    int32_t rc;
    const char* want;  // the new CurrentDir, or the error text
  } cases[] = {
      {"", "", 0, ""},
      {"A\\", "", 0, "A\\"},
      {"A\\", "\\", 0, ""},
      {"A\\", "\\\\", 0, ""},
      {"", "..", 0, ""},
      {"A\\", "sub", 0, "A\\SUB\\"},
      {"A\\", "sub\\", 0, "A\\SUB\\"},
      {"A\\", "..\\b", 0, "B\\"},
      {"A\\SUB\\", "\\b", 0, "B\\"},
      {"A\\", "\\a\\..\\b", -3, "Err: -3: Invalid Path: (A\\..\\B\\)"},
      {"A\\", "./sub/", 0, "A\\SUB\\"},
      {"", "data\\\\sound", 0, "DATA\\SOUND\\"},
      {"A\\SUB\\", "..\\..\\..\\b\\.", 0, "B\\"},
      {"", "\xE9t\xE9", 0, "\xC9T\xC9\\"},  // upper-cased beyond A..Z
      {"", "DISKONLY", -3, "Err: -3: Invalid Path: (DISKONLY\\)"},
      {"B\\", "nope", -3, "Err: -3: Invalid Path: (B\\NOPE\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " + " + c.arg);
    ASSERT_EQ(Lib().Fsm().ChangeDir(std::string("\\") + c.current), 0);
    ASSERT_EQ(Lib().Fsm().CurrentDir(), c.current);
    EXPECT_EQ(Lib().Fsm().ChangeDir(c.arg), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(Lib().Fsm().CurrentDir(), c.want);
    } else {
      EXPECT_EQ(ErrorText(), c.want);
      // A refused change must leave the old directory in force.
      EXPECT_EQ(Lib().Fsm().CurrentDir(), c.current);
    }
  }
}

// A relative path whose canonical form doesn't fit the platform's 260 bytes
// is taken as it stands: it reaches a directory that it names plainly, while
// "." and ".." in it are not folded.
TEST_F(CurrentDirTest, ARelativePathTooLongToMakeCanonicalIsTakenAsItStands) {
  std::string lower = long_path_;
  for (char& c : lower) c = c == '\\' ? c : static_cast<char>(c - 'A' + 'a');
  EXPECT_EQ(Lib().Fsm().ChangeDir(lower), 0) << ErrorText();
  EXPECT_EQ(Lib().Fsm().CurrentDir(), long_path_ + "\\");

  ASSERT_EQ(Lib().Fsm().ChangeDir("\\"), 0);
  // L\M\..\M\N\O in short, 327 characters. Folded, it would name the existing long path, so the
  // failure shows that ".." was kept.
  const std::string detour = long_path_.substr(0, 129) + "\\..\\" + long_path_.substr(65);
  EXPECT_EQ(Lib().Fsm().ChangeDir(detour), -3);
  EXPECT_EQ(ErrorText(), "Err: -3: Invalid Path: (" + detour + "\\)");
  EXPECT_EQ(Lib().Fsm().CurrentDir(), "");
}

TEST_F(CurrentDirTest, ChangeDirNeedsALoadedTable) {
  Lib().Fsm().ExitAll();
  EXPECT_EQ(Lib().Fsm().ChangeDir("A"), -3);
  EXPECT_EQ(ErrorText(), "Err: -3: Invalid Path: (A\\)");
}

TEST_F(CurrentDirTest, GetDirWritesBackslashDirAndZero) {
  const struct {
    std::string dir;
    int32_t want;
    std::string text;
  } cases[] = {
      {"", 1, "\\"},
      {"DATA\\SOUND", 12, "\\DATA\\SOUND\\"},
      // Our choice: cut to 254 characters so that the zero byte still fits.
      {long_path_, 254, "\\" + (long_path_ + "\\").substr(0, 253)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_EQ(Lib().Fsm().ChangeDir("\\" + c.dir), 0);
    // Larger than the longest result, so the byte checked after the zero, at index 255 at most, is
    // still inside.
    char buffer[300];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Lib().Fsm().GetDir(buffer), c.want);
    EXPECT_EQ(std::string(buffer), c.text);
    EXPECT_EQ(buffer[c.want + 1], 'x');  // nothing written past the zero
  }
}

}  // namespace
}  // namespace xolt::test
