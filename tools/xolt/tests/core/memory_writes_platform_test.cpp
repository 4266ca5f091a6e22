// The platform the tool starts its library on: what the library writes is
// seen by its own later reads and never reaches the disk.
#include "core/memory_writes_platform.h"

#include <map>
#include <optional>

#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;
using xolt::cli::MemoryWritesPlatform;

class MemoryWritesTest : public GameFolder {
 protected:
  void SetUp() override {
    GameFolder::SetUp();
    before_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(before_);
    GameFolder::TearDown();
  }
  // The names in the folder and each one's bytes.
  std::map<std::string, std::string> Disk() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      out[e.path().filename().string()] = ReadAll(e.path().string());
    }
    return out;
  }
  fs::path before_;
};

TEST_F(MemoryWritesTest, AStartWritesItsConfigurationAndMapOnlyToMemory) {
  VolumeWriter game(1);
  game.AddFile("A.TXT", "a");
  Volume("GAME.XOL", game);
  const auto disk = Disk();
  MemoryWritesPlatform platform(xolt::MakeHostPlatform());
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "first start: no configuration, no map" : "second start");
    xolt::Library library(platform);
    int32_t drives = 0;
    int32_t discs = 0;
    ASSERT_GE(library.Fsm().InitAll(0, "", &drives, &discs), 0);
    // The second start finds the map the first one wrote, and keeps it.
    EXPECT_EQ(library.Catalogue().MapKept(), start == 1);
    EXPECT_EQ(library.Catalogue().FdCount(), 1);
    library.Fsm().ExitAll();
    EXPECT_EQ(Disk(), disk);
  }
  EXPECT_EQ(platform.Written("XOLT.CFG"),
            std::optional<std::string>("[XOLT]\r\n*.XOL\r\n[END]\r\n"));
  EXPECT_TRUE(platform.Written(At("xolt.dmp")).has_value());
}

TEST_F(MemoryWritesTest, DiskFilesAreNeverRenamedOrRemoved) {
  WriteAll(At("KEEP.TXT"), "kept");
  MemoryWritesPlatform platform(xolt::MakeHostPlatform());
  EXPECT_FALSE(platform.ReplaceFile("KEEP.TXT", "OTHER.TXT"));
  // A removal hides the file from the library, and only from it.
  EXPECT_TRUE(platform.RemoveFile("KEEP.TXT"));
  EXPECT_EQ(platform.Attributes("KEEP.TXT"), xolt::kNoAttributes);
  int32_t os_error = 0;
  EXPECT_EQ(platform.OpenRead("keep.txt", &os_error), nullptr);
  EXPECT_EQ(ReadAll(At("KEEP.TXT")), "kept");
  // A file written under its name reads back; the disk keeps its own.
  // A new file only where no file is: once the disk's is hidden.
  auto out = platform.CreateNew("KEEP.TXT", &os_error);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->Write("new", 3));
  EXPECT_TRUE(out->Close());
  auto in = platform.OpenRead("KEEP.TXT", &os_error);
  ASSERT_NE(in, nullptr);
  char bytes[8] = {};
  EXPECT_EQ(in->Read(bytes, sizeof bytes), 3);
  EXPECT_EQ(std::string(bytes, 3), "new");
  EXPECT_EQ(ReadAll(At("KEEP.TXT")), "kept");
}

}  // namespace
