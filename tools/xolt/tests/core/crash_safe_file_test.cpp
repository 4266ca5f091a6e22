// The tool's files written through the library's crash-safe writer: a file
// appears whole under its name on the commit and not before, and a name the
// writer can't reach is refused with nothing written.
#include "core/crash_safe_file.h"

#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;
using xolt::cli::CrashSafeFile;

using CrashSafeFileTest = GameFolder;

TEST_F(CrashSafeFileTest, ReplacesTheFileOnlyOnTheCommit) {
  WriteAll(At("OUT.XOL"), "old");
  {
    CrashSafeFile out(At("OUT.XOL"));
    ASSERT_TRUE(out.ok()) << out.Error();
    ASSERT_TRUE(out.Write("....body", 8));
    ASSERT_TRUE(out.WriteAt("HEAD", 4, 0));
    ASSERT_TRUE(out.Close());
    // The temporary file is named in the host's form, beside the target,
    // and can be read back by that name before the commit.
    EXPECT_EQ(fs::u8path(out.temporary()).parent_path(), fs::u8path(At("OUT.XOL")).parent_path());
    EXPECT_EQ(ReadAll(out.temporary()), "HEADbody");
    EXPECT_EQ(ReadAll(At("OUT.XOL")), "old");
    ASSERT_TRUE(out.Commit()) << out.Error();
    EXPECT_FALSE(fs::exists(fs::u8path(out.temporary())));
  }
  EXPECT_EQ(ReadAll(At("OUT.XOL")), "HEADbody");
  // Dropped without a commit, it leaves the file as it was and nothing beside.
  {
    CrashSafeFile out(At("OUT.XOL"));
    ASSERT_TRUE(out.Write("new", 3));
  }
  EXPECT_EQ(ReadAll(At("OUT.XOL")), "HEADbody");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Names the writer would reach otherwise than the host names them are
// refused, with nothing written and the file of the other spelling kept.
TEST_F(CrashSafeFileTest, RefusesNamesItWouldReachOtherwise) {
  XOLT_SKIP_ON_WINDOWS("names there are in the code page and in any case already");
  WriteAll(At("GAME.XOL"), "theirs");
  WriteAll(At("sub/KEEP"), "");
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"\xD0\x96.XOL", "Windows-1252"},  // a Cyrillic letter
      {"game.xol", "other letter case"},
      {"SUB/NEW.XOL", "no such folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CrashSafeFile out(At(c.name));
    EXPECT_FALSE(out.ok());
    EXPECT_TRUE(Has(out.Error(), c.why)) << out.Error();
    EXPECT_FALSE(out.Write("x", 1));
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(ReadAll(At("GAME.XOL")), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
  }
}

}  // namespace
