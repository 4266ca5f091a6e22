#include "util/file_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/fake_platform.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace xolt {
namespace {

using namespace FileTool;

// A missing or empty name must be refused by both checks, so a false from one does not imply a
// true from the other. A trailing backslash still names the directory.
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

// A disk that fills up: the file is made, but no byte goes into it.
class FullDiskPlatform : public FakePlatform {
 public:
  std::unique_ptr<WritableFile> Create(std::string_view path, int32_t* os_error) override {
    std::unique_ptr<WritableFile> file = FakePlatform::Create(path, os_error);
    if (!file) return file;
    return std::make_unique<NoRoom>(std::move(file));
  }

 private:
  class NoRoom final : public WritableFile {
   public:
    explicit NoRoom(std::unique_ptr<WritableFile> file) : file_(std::move(file)) {}
    // Refuses even the first byte, while Close still reaches the real file, so its handle is
    // released before any cleanup.
    bool Write(const void*, size_t) override { return false; }
    bool Close() override { return file_->Close(); }

   private:
    std::unique_ptr<WritableFile> file_;
  };
};

// A file of ours is replaced whole or not at all.
TEST(FileToolTest, WriteWholeReplacesAFileWholeOrLeavesIt) {
  test::TempDir dir;
  FakePlatform fake;
  ASSERT_TRUE(WriteWhole(fake, "OURS.DAT", "first", 5, 0x58B15000u));
  EXPECT_EQ(dir.Read("OURS.DAT"), "first");
  EXPECT_EQ(fake.LastWriteTime("OURS.DAT"), 0x58B15000u);
  ASSERT_TRUE(WriteWhole(fake, "OURS.DAT", "second", 6, std::nullopt));
  EXPECT_EQ(dir.Read("OURS.DAT"), "second");

  // Both platforms work in the same folder, so "second" from the last good write is what each
  // failure must leave behind. NEW.DAT covers the case with no earlier file, where nothing may
  // appear.
  FullDiskPlatform full;
  EXPECT_FALSE(WriteWhole(full, "OURS.DAT", "third", 5, std::nullopt));
  EXPECT_FALSE(WriteWhole(full, "NEW.DAT", "new", 3, std::nullopt));
  // Here the bytes can be written and only the replace fails, so the temporary file has to be
  // removed at a later stage than on the full disk.
  fake.FailReplace();
  EXPECT_FALSE(WriteWhole(fake, "OURS.DAT", "fourth", 6, std::nullopt));
  EXPECT_EQ(dir.Read("OURS.DAT"), "second");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "NEW.DAT"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "OURS.DAT.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "NEW.DAT.tmp"));
}

TEST(FileToolTest, FindsWildcardsAnywhere) {
  EXPECT_TRUE(HasWildcard("*.XOL"));
  EXPECT_TRUE(HasWildcard("DATA?\\A.XOL"));
  EXPECT_FALSE(HasWildcard("DATA\\A.XOL"));
  EXPECT_FALSE(HasWildcard(""));
}

// Neither A.XOL nor SUB is created, so expansion has to work on the text of the path alone.
// FullDir drops the last part, even a wildcard, and keeps the closing backslash.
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
