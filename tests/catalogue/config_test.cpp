// The configuration file: which lines list which volumes with which media
// value, the default file, and the age and checksum the map records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "authoring/volume_writer.h"
#include "catalogue/mount_fixture.h"

namespace xolt::test {
namespace {

using authoring::VolumeWriter;

class ConfigTest : public MountTest {
 public:
  void SetUp() override {
    for (const char* name : {"A.XOL", "B.XOL", "C.XOL", "C,1,2.XOL", "lower.xol"}) {
      WriteVolume(name, VolumeWriter(1).AddFile("F", "f"));
    }
    std::filesystem::create_directories(dir_.path() / "D.XOL");
    dir_.Write("NOTVOL.XOL", std::string(400, 'x'));
    base_ = fake_.CurrentDirectory();
    if (base_.back() != '\\') base_ += '\\';
  }
  // Reads a configuration on a fresh load and lists "NAME,MediaFlags" for
  // each accepted volume, NAME relative to the base directory.
  std::vector<std::string> Listed(const std::string& text, int32_t discs = 0,
                                  const char* prefix = "") {
    Reload();
    dir_.Write("XOLT.CFG", text);
    int32_t drives = 0, found = 0;
    Core().SetupMedia(discs, base_, prefix, &drives, &found);
    EXPECT_TRUE(Core().LoadVolumeList());
    std::vector<std::string> out;
    for (const VLE_Node& v : Core().VolumeList()) {
      std::string path = v.Path;
      if (path.rfind(base_, 0) == 0) path = path.substr(base_.size());
      out.push_back(path + "," + std::to_string(v.MediaFlags));
    }
    return out;
  }
  std::string base_;
};

// A file that a wildcard line offers but whose header can't be read is left
// out of the start and out of its map, so the next start, with the file
// readable, lists it. A volume that a line names fails the start instead.
TEST_F(ConfigTest, AWildcardFileWhoseHeaderCantBeReadWaitsForTheNextStart) {
  WriteVolume("A.XOL", VolumeWriter(1).AddFile("ONE", "1"));
  WriteVolume("B.XOL", VolumeWriter(2).AddFile("TWO", "22"));
  const struct {
    const char* name;
    std::vector<std::string> lines;
    bool starts;
  } cases[] = {
      {"offered by a wildcard", {"*.XOL"}, true},
      {"named", {"A.XOL", "B.XOL"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    WriteConfig(c.lines);
    ASSERT_EQ(Start(), 0) << ErrorText();
    const int32_t all = Core().FdCount();
    Forget();
    fake_.FailNthRead("B.XOL", 1);
    if (c.starts) {
      ASSERT_EQ(Start(), 0) << ErrorText();
      EXPECT_EQ(Supplier("ONE"), "0:1");
      EXPECT_EQ(Supplier("TWO"), "");
      EXPECT_EQ(Core().FdCount(), all - 1);
    } else {
      EXPECT_EQ(Start(), -1);
      EXPECT_EQ(ErrorText(), "Err: -1: Can't start XOL-System (Map corrupt)");
    }
    fake_.ClearFaults();
    Reload();
    ASSERT_EQ(Start(), 0) << ErrorText();
    EXPECT_EQ(Supplier("TWO"), "1:2");
    EXPECT_EQ(Core().FdCount(), all);
  }
}

TEST_F(ConfigTest, ListsTheVolumesOfTheSection) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"plain", "[XOLT]\r\nA.XOL\r\nB.XOL\r\n[END]\r\n", {"A.XOL,128", "B.XOL,128"}},
      {"lower-case header, no end", "[xolt]\r\nA.XOL\r\n", {"A.XOL,128"}},
      {"header with blanks and comment", "  [XOLT]  ; main\r\na.xol\r\n[END]", {"A.XOL,128"}},
      {"header with inner blanks", "[ XOLT ]\r\nA.XOL\r\n[END]\r\n", {}},
      {"lines before the header", "A.XOL\r\n[OTHER]\r\n[XOLT]\r\nB.XOL\r\n", {"B.XOL,128"}},
      {"[END] before [XOLT]", "[END]\r\n[XOLT]\r\nA.XOL\r\n", {}},
      {"comments, blanks and tabs",
       "[XOLT]\r\nA.XOL ; comment\r\n   \r\n\t\r\n  ; only a comment\r\n;A.XOL\r\n\tB.XOL\t\r\n",
       {"A.XOL,128", "B.XOL,128"}},
      {"media values",
       "[XOLT]\r\nA.XOL,1\r\nB.XOL,$81\r\nC.XOL,X\r\n",
       {"A.XOL,1", "B.XOL,129", "C.XOL,0"}},
      {"media values wrap to 16 bits",
       "[XOLT]\r\nA.XOL,-1\r\nB.XOL,65541\r\n",
       {"A.XOL,65535", "B.XOL,5"}},
      {"two commas: the whole line is the path",
       "[XOLT]\r\nC,1,2.XOL\r\nA.XOL,1,2\r\n",
       {"C,1,2.XOL,128"}},
      // Compared after FullPath, byte for byte: an absolute path spelt in
      // another case than the disk's would be a second volume.
      {"duplicates, also by other paths to the same file",
       "[XOLT]\r\nA.XOL\r\nB.XOL,3\r\nA.XOL,5\r\n.\\B.XOL\r\nD.XOL\\..\\A.XOL\r\n",
       {"A.XOL,128", "B.XOL,3"}},
      {"only the first section counts",
       "[XOLT]\r\nA.XOL\r\n[MORE]\r\nB.XOL\r\n[XOLT]\r\nC.XOL\r\n",
       {"A.XOL,128"}},
      {"LF alone ends a line", "[XOLT]\nA.XOL\nB.XOL\n[END]\n", {"A.XOL,128", "B.XOL,128"}},
      {"CR alone ends a line", "[XOLT]\rA.XOL\rB.XOL\r", {"A.XOL,128", "B.XOL,128"}},
      {"0x1A ends the file",
       "[XOLT]\r\nA.XOL\r\n\x1A"
       "B.XOL\r\n",
       {"A.XOL,128"}},
      {"no volume, not a volume, missing", "[XOLT]\r\nNOTVOL.XOL\r\nNONE.XOL\r\nD.XOL\r\n", {}},
      {"a wildcard in a directory component", "[XOLT]\r\nD*\\A.XOL\r\n", {}},
      {"placeholder without a disc", "[XOLT]\r\n$:\\A.XOL\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Listed(c.text), c.want);
  }
}

TEST_F(ConfigTest, WildcardsListPlainFilesAsTheDiskSpellsThem) {
  std::vector<std::string> got = Listed("[XOLT]\r\n*.XOL,2\r\nLOWER.XOL\r\n");
  std::sort(got.begin(), got.end() - 1);
  // The file found as lower.xol and the line's upper-cased LOWER.XOL differ
  // in case, so the volume is listed twice. The directory D.XOL is not.
  EXPECT_EQ(got, (std::vector<std::string>{"A.XOL,2", "B.XOL,2", "C,1,2.XOL,2", "C.XOL,2",
                                           "lower.xol,2", "LOWER.XOL,128"}));
}

TEST_F(ConfigTest, KeepsTheFirst64Volumes) {
  std::vector<std::string> lines;
  for (int i = 0; i < 70; ++i) {
    const std::string name = "V" + std::to_string(100 + i) + ".XOL";
    WriteVolume(name, VolumeWriter(1).AddFile("F" + std::to_string(i), "f"));
    lines.push_back(name);
  }
  lines.push_back("V100.XOL");
  const std::vector<std::string> got = Listed(authoring::ConfigText(lines));
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got.front(), "V100.XOL,128");
  EXPECT_EQ(got.back(), "V163.XOL,128");
  // And the merged directory holds the files of exactly those 64.
  Forget();
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_EQ(Core().FdCount(), 64);
  EXPECT_EQ(Supplier("F63"), "63:1");
  EXPECT_EQ(Supplier("F64"), "");
}

TEST_F(ConfigTest, WritesTheDefaultFileWhenMissing) {
  std::filesystem::remove(dir_.path() / "XOLT.CFG");
  Reload();
  int32_t drives = 0, found = 0;
  Core().SetupMedia(0, base_, "", &drives, &found);
  Core().LoadVolumeList();
  EXPECT_EQ(dir_.Read("XOLT.CFG"), "[XOLT]\r\n*.XOL\r\n[END]\r\n");
  EXPECT_EQ(Core().VolumeList().size(), 5u);  // A, B, C, C,1,2 and lower
  for (const VLE_Node& v : Core().VolumeList()) EXPECT_EQ(v.MediaFlags, 128);
}

TEST_F(ConfigTest, AConfigurationThatCantBeMadeListsNothing) {
  std::filesystem::create_directories(dir_.path() / "XOLT.CFG");
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(ErrorText(), "Err: -1: Can't start XOL-System (No Files)");
}

// The default is written as the map is, and this start reads it whether or
// not the writing worked: a failed write leaves no XOLT.CFG (an empty one
// would be read instead of the default by every later start) and no
// temporary file, and the next start that can write it does.
TEST_F(ConfigTest, TheDefaultIsReadEvenWhenItCantBeWritten) {
  const struct {
    const char* name;
    std::function<void()> fault;
  } cases[] = {
      {"the temporary file can't be made", [&] { fake_.FailCreate("XOLT.CFG.*.tmp"); }},
      {"the rename fails", [&] { fake_.FailReplace(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.path() / "XOLT.CFG");
    Reload();
    c.fault();
    int32_t drives = 0, found = 0;
    Core().SetupMedia(0, base_, "", &drives, &found);
    Core().LoadVolumeList();
    EXPECT_EQ(Core().VolumeList().size(), 5u);  // A, B, C, C,1,2 and lower
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "XOLT.CFG"));
    EXPECT_TRUE(dir_.Temporaries().empty());
    fake_.ClearFaults();
  }
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_EQ(dir_.Read("XOLT.CFG"), "[XOLT]\r\n*.XOL\r\n[END]\r\n");
}

// No configuration can grow memory without end: a line is read up to 4,096
// bytes (one cut before its comment is skipped, since what was kept could
// name another file), and the file up to its first MiB.
TEST_F(ConfigTest, LinesAndTheFileAreReadUpToABound) {
  const std::string long_run(5000, 'X');
  std::string past_a_mib = "[XOLT]\r\nA.XOL\r\n";
  while (past_a_mib.size() < (size_t{1} << 20)) past_a_mib += ";" + std::string(98, 'c') + "\r\n";
  past_a_mib += "B.XOL\r\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"a long line", "[XOLT]\r\n" + long_run + "\r\nA.XOL\r\n", {"A.XOL,128"}},
      {"a long comment",
       "[XOLT]\r\nA.XOL ;" + long_run + "\r\nB.XOL\r\n",
       {"A.XOL,128", "B.XOL,128"}},
      {"a line cut before its comment",
       "[XOLT]\r\nA.XOL" + std::string(5000, ' ') + ",1\r\nB.XOL\r\n",
       {"B.XOL,128"}},
      {"a line beyond the first MiB", past_a_mib, {"A.XOL,128"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Listed(c.text), c.want);
  }
}

TEST_F(ConfigTest, PlaceholderTakesTheFirstRecognisedDrive) {
  for (const char* folder : {"d", "e"}) {
    std::filesystem::create_directories(dir_.path() / folder);
    dir_.Write(std::string(folder) + "/DATA.XOL", VolumeWriter(1).AddFile("F", "f").Build());
  }
  fake_.AddCdDrive('D', (dir_.path() / "d").string());
  fake_.AddCdDrive('E', (dir_.path() / "e").string());
  fake_.SetLabel('D', "GAME2");
  fake_.SetLabel('E', "GAME1");
  EXPECT_EQ(Listed("[XOLT]\r\n$:\\DATA.XOL,3\r\n", 2, "GAME"),
            (std::vector<std::string>{"D:\\DATA.XOL,3"}));
  fake_.SetLabel('D', std::nullopt);
  EXPECT_EQ(Listed("[XOLT]\r\n$:\\DATA.XOL\r\n", 2, "GAME"),
            (std::vector<std::string>{"E:\\DATA.XOL,128"}));
  fake_.SetLabel('E', std::nullopt);
  EXPECT_EQ(Listed("[XOLT]\r\n$:\\DATA.XOL\r\n", 2, "GAME"), (std::vector<std::string>{}));
}

TEST_F(ConfigTest, StampIsTheDateAndTheChecksumOfTheBytes) {
  std::filesystem::create_directories(dir_.path() / "one");
  std::filesystem::create_directories(dir_.path() / "two");
  dir_.Write("one/XOLT.CFG", "abc");
  dir_.Write("two/XOLT.CFG", "abc");
  int32_t drives = 0, found = 0;
  Core().SetupMedia(0, base_ + "one\\", "", &drives, &found);
  const ConfigStampValue one = Core().ConfigStamp();
  EXPECT_EQ(one.ConfigChecksum, 0xC5C5);
  EXPECT_EQ(static_cast<uint32_t>(one.ConfigAge), *fake_.LastWriteTime(base_ + "one\\XOLT.CFG"));
  Core().SetupMedia(0, base_ + "two\\", "", &drives, &found);
  EXPECT_EQ(Core().ConfigStamp().ConfigChecksum, 0xC5C5);
  fake_.SetLastWriteTime(base_ + "two\\XOLT.CFG", 0x58B15000);
  EXPECT_EQ(Core().ConfigStamp().ConfigAge, 0x58B15000);
  Core().SetupMedia(0, base_ + "three\\", "", &drives, &found);
  EXPECT_EQ(Core().ConfigStamp().ConfigAge, -1);
  EXPECT_EQ(Core().ConfigStamp().ConfigChecksum, 0);
  Core().SetupMedia(0, base_ + "XOLT.CFG\\", "", &drives, &found);
  std::filesystem::create_directories(dir_.path() / "XOLT.CFG" / "XOLT.CFG");
  EXPECT_EQ(Core().ConfigStamp().ConfigAge, -1);  // a directory
}

}  // namespace
}  // namespace xolt::test
