#include <memory>
#include <string>

#include "interface/query_fixture.h"
#include "platform/fake_platform.h"
#include "support/temp_dir.h"

namespace xolt::test {
namespace {

class ExistenceTest : public QueryTest {
 protected:
  void SetUp() override {
    Install({{"BOTH.DAT"}, {"VOL.DAT"}, {"D\\F.TXT"}, {"D\\SUB\\S.TXT"}, {"VOLDIR\\V.TXT"}});
    disk_.AddFile("BOTH.DAT");
    disk_.AddFile("DISK.DAT");
    disk_.AddDir("D");
    disk_.AddDir("DISKDIR");
  }
  int32_t FileExists(std::string_view path, int32_t mask) {
    return Fsm().FileExists(Prefixed(path), mask);
  }
  int32_t DirExists(std::string_view path, int32_t mask) {
    return Fsm().DirExists(Prefixed(path), mask);
  }
};

TEST_F(ExistenceTest, FileBitsFilteredByMask) {
  const struct {
    const char* path;
    int32_t mask;
    int32_t want;
  } cases[] = {
      {"BOTH.DAT", 3, 3},   {"BOTH.DAT", 1, 1},  {"BOTH.DAT", 2, 2},
      {"BOTH.DAT", 0, 0},   {"BOTH.DAT", -1, 3},  // bits beyond the two are never set
      {"VOL.DAT", 3, 1},    {"DISK.DAT", 3, 2},  {"NONE.DAT", 3, 0},
      {"d\\f.txt", 3, 1},    // the lookup upper-cases a to z
      {"\\BOTH.DAT", 3, 3},  // rooted in the merged directory, relative on disk
      {"D", 3, 0},           // a directory is no file, in either place
      {"D\\", 3, 0},        {"", 3, 0},
  };
  ASSERT_EQ(Errors().LastErrorCode(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " mask " + std::to_string(c.mask));
    EXPECT_EQ(FileExists(c.path, c.mask), c.want);
  }
  EXPECT_EQ(Errors().LastErrorCode(), 0);  // nothing is ever reported
}

TEST_F(ExistenceTest, DirectoryBitsFilteredByMask) {
  const struct {
    const char* path;
    int32_t mask;
    int32_t want;
  } cases[] = {
      {"D", 3, 3},
      {"D", 1, 1},
      {"D", 2, 2},
      {"D", 0, 0},
      {"d", 3, 3},
      {"D\\SUB", 3, 1},
      {"VOLDIR", 3, 1},
      {"DISKDIR", 3, 2},
      // The lookup of D\\* meets an empty component; the disk finds D.
      {"D\\", 3, 2},
      {"", 3, 0},  // the root is no directory of either place
      {"VOL.DAT", 3, 0},
      {"D\\F.TXT", 3, 0},
      {"NOWHERE", 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " mask " + std::to_string(c.mask));
    EXPECT_EQ(DirExists(c.path, c.mask), c.want);
  }
  EXPECT_EQ(Errors().LastErrorCode(), 0);
}

TEST_F(ExistenceTest, CurrentDirIsPutInFront) {
  ASSERT_EQ(Fsm().ChangeDir("D"), 0);
  EXPECT_EQ(FileExists("F.TXT", 3), 1);
  EXPECT_EQ(DirExists("SUB", 3), 1);
  EXPECT_EQ(FileExists("\\BOTH.DAT", 3), 3);
  EXPECT_EQ(FileExists("BOTH.DAT", 3), 0);  // D\BOTH.DAT is in neither place
}

TEST_F(ExistenceTest, MaskWithoutDiskBitLeavesDiskAlone) {
  for (const char* path : {"BOTH.DAT", "DISK.DAT", "NONE.DAT", "D"}) {
    SCOPED_TRACE(path);
    FileExists(path, 1);
    FileExists(path, 0);
    DirExists(path, 1);
    DirExists(path, 0);
  }
  EXPECT_EQ(disk_.DiskCalls(), 0);
  EXPECT_EQ(FileExists("DISK.DAT", 2), 2);
  EXPECT_GT(disk_.DiskCalls(), 0);
}

TEST_F(ExistenceTest, FileOnAbsentDiscHasNoVolumeBit) {
  FD_Desc on_disc = FixedVolume("E:\\GAME\\CD.XOL", 100);
  on_disc.MediaFlags = 1;  // disc 1, and no disc was found
  Install({{"CD.DAT", 10, 1}, {"CDONLY.DAT", 10, 1}, {"FIXED.DAT", 10, 0}},
          {FixedVolume("Z:\\GAME\\A.XOL", 100), on_disc});
  disk_.AddFile("CD.DAT");
  EXPECT_EQ(FileExists("CD.DAT", 3), 2);
  EXPECT_EQ(FileExists("CDONLY.DAT", 3), 0);
  EXPECT_EQ(FileExists("FIXED.DAT", 3), 1);
}

TEST_F(ExistenceTest, WithoutTableOnlyTheDiskAnswers) {
  library_.Catalogue().InstallTable({}, {});
  EXPECT_EQ(FileExists("BOTH.DAT", 3), 2);
  EXPECT_EQ(FileExists("VOL.DAT", 3), 0);
  EXPECT_EQ(DirExists("D", 3), 2);
  EXPECT_EQ(DirExists("VOLDIR", 3), 0);  // not "every path is a directory"
  EXPECT_EQ(DirExists("", 3), 0);
}

// The lookups take at most 255 characters. A longer path is not cut, which
// would look up another name, but answered "not in the merged directory".
TEST_F(ExistenceTest, PathsPastTheLookupLimitAreNotInVolumes) {
  const std::string dirs = std::string(64, 'A') + "\\" + std::string(64, 'B') + "\\" +
                           std::string(64, 'C') + "\\";  // 195 characters
  const std::string file255 = dirs + std::string(60, 'F');
  const std::string file256 = dirs + std::string(61, 'G');
  const std::string dir253 = dirs + std::string(58, 'D');
  const std::string dir254 = dirs + std::string(59, 'E');
  Install({{file255}, {file256}, {dir253 + "\\X"}, {dir254 + "\\X"}});
  ASSERT_EQ(file255.size(), 255u);
  EXPECT_EQ(FileExists(file255, 3), 1);
  EXPECT_EQ(FileExists(file256, 3), 0);
  EXPECT_EQ(DirExists(dir253, 3), 1);
  EXPECT_EQ(DirExists(dir254, 3), 0);
  disk_.AddFile(file256);
  EXPECT_EQ(FileExists(file256, 3), 2);  // the disk still answers for itself
}

// The disc rules through the media table: a file on disc 1 exists while the
// disc is in a drive, and its volume then takes that drive's letter.
TEST(DiscExistenceTest, VolumeBitFollowsTheDisc) {
  TempDir folder;
  FakePlatform fake;
  fake.AddCdDrive('E', folder.path().string());
  fake.SetLabel('E', "XOLTCD1");
  Library library(fake);
  int32_t drives = 0, discs = 0;
  library.Catalogue().SetupMedia(2, "Z:\\GAME\\", "XOLTCD", &drives, &discs);
  ASSERT_EQ(discs, 1);
  FD_Desc on_disc = FixedVolume("D:\\GAME\\CD.XOL", 100);
  on_disc.MediaFlags = 1;
  library.Catalogue().InstallTable(BuildDirTable({{"CD.DAT", 4, 1}}),
                                   {FixedVolume("Z:\\A.XOL", 1), on_disc});
  EXPECT_EQ(library.Fsm().FileExists("CD.DAT", 1), 1);
  EXPECT_EQ(library.Catalogue().Volume(1).Path, "E:\\GAME\\CD.XOL");
  // Under mask 0 the answer is 0, but the lookup still ran its disc rules.
  library.Catalogue().InstallTable(BuildDirTable({{"CD.DAT", 4, 1}}),
                                   {FixedVolume("Z:\\A.XOL", 1), on_disc});
  EXPECT_EQ(library.Fsm().FileExists("CD.DAT", 0), 0);
  EXPECT_EQ(library.Catalogue().Volume(1).Path, "E:\\GAME\\CD.XOL");

  fake.SetLabel('E', std::nullopt);  // the disc is taken out before the next start
  library.Catalogue().SetupMedia(2, "Z:\\GAME\\", "XOLTCD", &drives, &discs);
  ASSERT_EQ(discs, 0);
  EXPECT_EQ(library.Fsm().FileExists("CD.DAT", 3), 0);
}

// The disk tests on the product's own platform, over real files: relative to
// the process's current directory, without regard to case.
TEST(HostDiskExistenceTest, DiskBitsFromRealFiles) {
  TempDir folder;
  folder.Write("Data/File.Bin", "12");
  folder.Write("Data/Sub/x", "");
  std::unique_ptr<Platform> platform = MakeHostPlatform();
  Library library(*platform);
  library.Catalogue().InstallTable(BuildDirTable({{"DATA\\FILE.BIN"}}),
                                   {FixedVolume("Z:\\A.XOL", 1)});
  const struct {
    const char* path;
    bool dir;
    int32_t want;
  } cases[] = {
      {"DATA\\FILE.BIN", false, 3}, {"data\\file.bin", false, 3},
      {"DATA", false, 0},           {"DATA\\SUB", true, 2},
      {"DATA\\SUB\\", true, 2},     {"DATA", true, 3},
      {"DATA\\FILE.BIN", true, 0},  {"NONE", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.dir ? " dir" : " file"));
    EXPECT_EQ(c.dir ? library.Fsm().DirExists(c.path, 3) : library.Fsm().FileExists(c.path, 3),
              c.want);
  }
}

}  // namespace
}  // namespace xolt::test
