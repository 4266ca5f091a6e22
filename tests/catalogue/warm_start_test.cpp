// A start that finds its map current takes each volume that is unchanged
// since the map was written as the map records it, without opening it, and
// reads the map through one open; any change of a volume that its size and
// last-write time show sends it through the header check and the map is
// built again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "authoring/volume_writer.h"
#include "catalogue/mount_fixture.h"
#include "catalogue/volume_layout.h"
#include "fileio/file_io.h"
#include "util/dos_time.h"

namespace xolt::test {
namespace {

using authoring::VolumeWriter;

class WarmStartTest : public MountTest {
 public:
  // Two volumes, each given a last-write time on a whole two seconds, so
  // that a test can put a time back exactly on either product.
  void SetUp() override {
    WriteVolume("A.XOL", VolumeWriter(7).AddFile("DATA\\A.WAV", "wave").AddFile("B", "bee"));
    WriteVolume("B.XOL", VolumeWriter(3).AddFile("DATA\\C", "c"));
    WriteConfig({"A.XOL", "B.XOL"});
    SetVolumeTime("A.XOL", 10);
    SetVolumeTime("B.XOL", 10);
    SetClock(1);
  }
  void SetVolumeTime(const char* name, int minute) {
    ASSERT_TRUE(fake_.SetLastWriteTime(name, PackDosTime({2024, 5, 17, 9, minute, 0}))) << name;
  }
  // Overwrites bytes of a volume where they are: its size stays.
  void Patch(const char* name, size_t at, const std::string& bytes) {
    std::fstream file(dir_.path() / name, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << name;
  }
  // Opens made of both volumes so far.
  int VolumeOpens() { return fake_.OpenCount("A.XOL") + fake_.OpenCount("B.XOL"); }
  // The file's bytes through an open as a host makes it, or "open failed".
  std::string ReadThrough(const char* path) {
    FileIO& files = Lib().Files();
    const int32_t h = files.OpenFileHandle(path, OPEN_VOLUME);
    if (h < 0) return "open failed";
    std::string got(100, '\0');
    const int32_t n = files.ReadFileHandle(h, got.data(), static_cast<int32_t>(got.size()));
    files.CloseFileHandle(h);
    return got.substr(0, n < 0 ? 0 : static_cast<size_t>(n));
  }
};

TEST_F(WarmStartTest, UnchangedVolumesAreNotOpenedAndTheMapIsOpenedOnce) {
  ASSERT_EQ(Start(), 0) << ErrorText();
  ASSERT_FALSE(Core().MapKept());
  Reload();
  SetClock(2);
  const int volume_opens = VolumeOpens();
  const int map_opens = fake_.OpenCount("XOLT.DMP");
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_TRUE(Core().MapKept());
  EXPECT_EQ(VolumeOpens(), volume_opens);
  EXPECT_EQ(fake_.OpenCount("XOLT.DMP"), map_opens + 1);
  // What the opens check a volume against is the file there now, as a
  // header check would have found it.
  ASSERT_EQ(Core().FdCount(), 2);
  for (int32_t i = 0; i < Core().FdCount(); ++i) {
    SCOPED_TRACE(Core().Volume(i).Path);
    ASSERT_TRUE(Core().Volume(i).Identity);
    EXPECT_TRUE(Core().Volume(i).Identity == fake_.IdentityOf(Core().Volume(i).Path));
  }
  EXPECT_EQ(ReadThrough("B"), "bee");
  EXPECT_EQ(ReadThrough("DATA\\C"), "c");
}

TEST_F(WarmStartTest, AVolumeWhoseSizeOrTimeChangedIsReadAndTheMapBuiltAgain) {
  const auto replace = [](WarmStartTest& t, const char* name, const VolumeWriter& writer) {
    std::filesystem::remove(t.dir_.path() / name);
    t.WriteVolume(name, writer);
  };
  const struct {
    const char* name;
    std::function<void(WarmStartTest&)> change;
    bool rebuilds;
    const char* c_now;  // what DATA\C reads after the start
  } cases[] = {
      {"nothing changed", [](WarmStartTest&) {}, false, "c"},
      // Our choice, shown: with its size and time as recorded, a volume is
      // taken as recorded, and a new Timestamp in its header goes unseen.
      {"a new Timestamp written into the header, size and time kept",
       [](WarmStartTest& t) {
         t.Patch("B.XOL", kHeaderOffset + 8, std::string("\x09\0\0\0", 4));
         t.SetVolumeTime("B.XOL", 10);
       },
       false, "c"},
      {"its size changed, its time kept",
       [](WarmStartTest& t) {
         std::ofstream(t.dir_.path() / "B.XOL", std::ios::binary | std::ios::app) << "tail";
         t.SetVolumeTime("B.XOL", 10);
       },
       true, "c"},
      {"its time changed, its bytes kept", [](WarmStartTest& t) { t.SetVolumeTime("B.XOL", 12); },
       true, "c"},
      {"replaced by another volume of the same size",
       [&](WarmStartTest& t) {
         const auto size = std::filesystem::file_size(t.dir_.path() / "B.XOL");
         replace(t, "B.XOL", VolumeWriter(4).AddFile("DATA\\C", "d"));
         ASSERT_EQ(std::filesystem::file_size(t.dir_.path() / "B.XOL"), size);
         t.SetVolumeTime("B.XOL", 12);
       },
       true, "d"},
      {"replaced by a folder",
       [&](WarmStartTest& t) {
         std::filesystem::remove(t.dir_.path() / "B.XOL");
         std::filesystem::create_directory(t.dir_.path() / "B.XOL");
       },
       true, "open failed"},
#ifndef _WIN32
      {"replaced by a FIFO",
       [](WarmStartTest& t) {
         std::filesystem::remove(t.dir_.path() / "B.XOL");
         ASSERT_EQ(mkfifo((t.dir_.path() / "B.XOL").c_str(), 0644), 0);
       },
       true, "open failed"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Start(), 0) << ErrorText();
    Reload();
    c.change(*this);
    SetClock(2);
    const int a_opens = fake_.OpenCount("A.XOL");
    ASSERT_EQ(Start(), 0) << ErrorText();
    EXPECT_EQ(Core().MapKept(), !c.rebuilds);
    if (!c.rebuilds) {
      EXPECT_EQ(fake_.OpenCount("A.XOL"), a_opens);
      EXPECT_EQ(Core().Volume(1).Timestamp, 3);  // as recorded
    }
    EXPECT_EQ(ReadThrough("B"), "bee");
    EXPECT_EQ(ReadThrough("DATA\\C"), c.c_now);
    Forget();
    std::filesystem::remove_all(dir_.path() / "B.XOL");
    SetUp();
  }
}

// The list holds each path once however often the configuration names it,
// and a warm start finds each volume's record by its path, not its place.
TEST_F(WarmStartTest, AVolumeNamedTwiceIsOneVolumeAndTheMapIsKept) {
  WriteConfig({"B.XOL", "*.XOL", "A.XOL", "B.XOL"});
  ASSERT_EQ(Start(), 0) << ErrorText();
  ASSERT_FALSE(Core().MapKept());
  Reload();
  SetClock(2);
  const int volume_opens = VolumeOpens();
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_TRUE(Core().MapKept()) << Core().MapRebuildReason();
  EXPECT_EQ(VolumeOpens(), volume_opens);
  ASSERT_EQ(Core().FdCount(), 2);
  EXPECT_EQ(Core().Volume(0).Timestamp, 3);  // B.XOL, listed first
  EXPECT_EQ(Core().Volume(1).Timestamp, 7);
  EXPECT_EQ(ReadThrough("B"), "bee");
  EXPECT_EQ(ReadThrough("DATA\\C"), "c");
}

// A map whose records name one path for both volumes would have B.XOL's
// entries read from A.XOL. The damage itself is what sends it back to a
// build, before any comparison of the record with the volume.
TEST_F(WarmStartTest, AMapThatRecordsOnePathTwiceIsBuiltAgain) {
  ASSERT_EQ(Start(), 0) << ErrorText();
  Reload();
  const std::filesystem::path map = dir_.path() / "XOLT.DMP";
  std::string bytes;
  {
    std::ifstream in(map, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t b_at = bytes.find("\\B.XOL");
  ASSERT_NE(b_at, std::string::npos);
  ASSERT_GE(bytes.size(), 12u);
  uint32_t written = 0;
  for (int i = 3; i >= 0; --i) written = written << 8 | static_cast<uint8_t>(bytes[8 + i]);
  Patch("XOLT.DMP", b_at + 1, "A");
  ASSERT_TRUE(fake_.SetLastWriteTime("XOLT.DMP", written));
  SetClock(2);
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_FALSE(Core().MapKept());
  EXPECT_EQ(Core().MapRebuildReason(), "its volume records name one path twice");
  EXPECT_EQ(ReadThrough("DATA\\C"), "c");
  EXPECT_EQ(ReadThrough("B"), "bee");
}

// A warm start lists the volumes from the bytes that it summed for the
// stamp, not from a second read of the file: every reading rule must give
// the list that a build reads from the file itself.
TEST_F(WarmStartTest, AWarmStartListsWhatABuildReadsFromTheFile) {
  const std::string long_comment = "; " + std::string(5000, 'x');
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> volumes;  // file names, in the list's order
  } cases[] = {
      {"lines ended by CR LF", "[XOLT]\r\nB.XOL\r\nA.XOL\r\n[END]\r\n", {"B.XOL", "A.XOL"}},
      {"lines ended by LF or CR alone", "[XOLT]\nA.XOL\rB.XOL\n[END]\n", {"A.XOL", "B.XOL"}},
      {"a 0x1A ends the file",
       "[XOLT]\r\nB.XOL\r\n\x1a"
       "A.XOL\r\n",
       {"B.XOL"}},
      {"a cut line skipped, comments and blanks",
       "[XOLT]\r\n" + long_comment + "\r\n  a.xol ; one\r\n\r\nB.XOL\r\n",
       {"A.XOL", "B.XOL"}},
      {"no [XOLT] section", "A.XOL\r\n[END]\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("XOLT.CFG", c.text);
    std::filesystem::remove(dir_.path() / "XOLT.DMP");
    SetClock(1);
    const int32_t cold = Start();
    std::vector<std::string> built;
    for (int32_t i = 0; i < Core().FdCount(); ++i) built.push_back(Core().Volume(i).Path);
    Reload();
    SetClock(2);
    EXPECT_EQ(Start(), cold) << ErrorText();
    if (cold == 0) {
      EXPECT_TRUE(Core().MapKept()) << Core().MapRebuildReason();
      std::vector<std::string> warm;
      for (int32_t i = 0; i < Core().FdCount(); ++i) warm.push_back(Core().Volume(i).Path);
      EXPECT_EQ(warm, built);
      ASSERT_EQ(warm.size(), c.volumes.size());
      for (size_t i = 0; i < warm.size(); ++i) {
        EXPECT_TRUE(warm[i].ends_with("\\" + c.volumes[i])) << warm[i];
      }
    } else {
      EXPECT_TRUE(c.volumes.empty());
    }
    Reload();
  }
}

}  // namespace
}  // namespace xolt::test
