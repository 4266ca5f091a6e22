#include "util/file_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace xolt {
namespace {

using namespace FileTool;

TEST(FileToolTest, TellsFilesFromDirectories) {
  test::TempDir dir;
  dir.Write("A.XOL", "x");
  std::filesystem::create_directories(dir.path() / "SUB");
  const std::unique_ptr<Platform> platform = MakeHostPlatform();
  EXPECT_TRUE(FileThere(*platform, "A.XOL"));
  EXPECT_FALSE(FileThere(*platform, "SUB"));
  EXPECT_FALSE(FileThere(*platform, "MISSING"));
  EXPECT_FALSE(FileThere(*platform, ""));
  EXPECT_TRUE(DirThere(*platform, "SUB"));
  EXPECT_TRUE(DirThere(*platform, "SUB\\"));
  EXPECT_FALSE(DirThere(*platform, "A.XOL"));
  EXPECT_FALSE(DirThere(*platform, "MISSING"));
  EXPECT_FALSE(DirThere(*platform, ""));
}

TEST(FileToolTest, FindsWildcardsAnywhere) {
  EXPECT_TRUE(HasWildcard("*.XOL"));
  EXPECT_TRUE(HasWildcard("DATA?\\A.XOL"));
  EXPECT_FALSE(HasWildcard("DATA\\A.XOL"));
  EXPECT_FALSE(HasWildcard(""));
}

TEST(FileToolTest, ExpandsPathsAgainstTheCurrentDirectory) {
  test::TempDir dir;
  const std::unique_ptr<Platform> platform = MakeHostPlatform();
  const std::string here = platform->CurrentDirectory();
  EXPECT_EQ(FullPath(*platform, "A.XOL"), here + "\\A.XOL");
  EXPECT_EQ(FullPath(*platform, "SUB\\..\\A.XOL"), here + "\\A.XOL");
  // The same file named two ways compares equal once expanded.
  EXPECT_EQ(FullPath(*platform, "A.XOL"), FullPath(*platform, here + "\\.\\A.XOL"));
  EXPECT_EQ(FullDir(*platform, "SUB\\A.XOL"), here + "\\SUB\\");
  EXPECT_EQ(FullDir(*platform, "*.XOL"), here + "\\");
}

}  // namespace
}  // namespace xolt
