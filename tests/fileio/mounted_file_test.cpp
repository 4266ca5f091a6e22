// Files in volumes written by the authoring kit and mounted as a host does,
// read through the exported operations' objects.
#include <gtest/gtest.h>

#include <filesystem>

#include "authoring/lzu_packer.h"
#include "authoring/volume_writer.h"
#include "catalogue/mount_fixture.h"
#include "fileio/file_fixture.h"

namespace xolt::test {
namespace {

class MountedFileTest : public MountTest {};

uint32_t MethodOf(FileIO& files, int32_t handle) {
  FileInfoRecord info{};
  files.GetFileInfo(handle, &info);
  return info.Method;
}

TEST_F(MountedFileTest, ReadsPackedAndStoredFilesOutOfAMountedVolume) {
  const std::string small = Mixed(20000, 21);
  const std::string large = Mixed(900000, 22);
  authoring::VolumeWriter writer(100);
  writer.AddFile("DATA\\SMALL.TXT", small)
      .AddFile("DATA\\SMALL.LZU", authoring::PackLzu(small))
      .AddFile("DATA\\LARGE.LZU", authoring::PackLzu(large))
      .AddFile("DATA\\LARGE.BIN", large);
  WriteVolume("GAME.XOL", writer);
  WriteConfig({"GAME.XOL"});
  ASSERT_EQ(Start(), 0) << ErrorText();
  fake_.SetFreeMemory(0);  // LARGE.LZU is streamed

  FileIO& files = Lib().Files();
  const struct {
    const char* path;
    uint32_t method;
    const std::string& want;
  } cases[] = {
      {"data\\small.txt", kMethodWhole, small},
      {"DATA\\SMALL.LZU", kMethodWhole, small},
      {"DATA\\LARGE.LZU", kMethodLzuStream, large},
      {"DATA\\LARGE.BIN", kMethodWindow, large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int32_t h = files.OpenFileHandle(c.path, OPEN_VOLUME);
    ASSERT_GE(h, 0) << ErrorText();
    FileInfoRecord info{};
    ASSERT_EQ(files.GetFileInfo(h, &info), 0);
    EXPECT_EQ(info.Method, c.method);
    EXPECT_EQ(info.Size, static_cast<int32_t>(c.want.size()));
    EXPECT_NE(std::string(info.SrcName).find("GAME.XOL"), std::string::npos);
    std::string got(c.want.size() + 10, '\0');
    int32_t done = 0;
    for (int32_t n; (n = files.ReadFileHandle(h, got.data() + done, 70001)) > 0;) done += n;
    got.resize(static_cast<size_t>(done));
    EXPECT_TRUE(got == c.want);
    EXPECT_EQ(files.CloseFileHandle(h), 0);
  }
  // The handle outlives the stop of the mount.
  const int32_t h = files.OpenFileHandle("DATA\\LARGE.LZU", OPEN_VOLUME);
  ASSERT_GE(h, 0);
  Lib().Fsm().ExitAll();
  std::string first(100, '\0');
  EXPECT_EQ(files.ReadFileHandle(h, first.data(), 100), 100);
  EXPECT_EQ(first, large.substr(0, 100));
}

// Opens above the WholeFileLimit of packed files that memory lets be
// unpacked whole take the path of opens under it: the same reads of the
// volume in order (the read ahead serves the small ones, the kept buffer
// the large), the same bytes; a stored file in order above the limit gets
// its first window from the bytes read ahead and reads on from the volume.
TEST_F(MountedFileTest, OpensAboveTheLimitReadAsUnderIt) {
  authoring::VolumeWriter writer(100);
  std::vector<std::pair<std::string, std::string>> packed;
  for (int i = 0; i < 6; ++i) {
    packed.emplace_back("P" + std::to_string(i) + ".LZU", Mixed(30000 + 1000 * i, 40 + i));
  }
  packed.emplace_back("BIG.LZU", Mixed(300000, 50));
  for (const auto& [name, content] : packed) writer.AddFile(name, authoring::PackLzu(content));
  const std::string stored = Mixed(20000, 51);
  writer.AddFile("S.BIN", stored);
  WriteVolume("GAME.XOL", writer);
  WriteConfig({"GAME.XOL"});
  FileIO& files = Lib().Files();
  const auto read_all = [&](const std::string& path, uint32_t method) {
    const int32_t h = files.OpenFileHandle(path, OPEN_VOLUME);
    EXPECT_GE(h, 0) << ErrorText();
    if (h < 0) return std::string();
    EXPECT_EQ(MethodOf(files, h), method);
    std::string got(static_cast<size_t>(files.FileHandleSize(h)), '\0');
    EXPECT_EQ(files.ReadFileHandle(h, got.data(), static_cast<int32_t>(got.size())),
              static_cast<int32_t>(got.size()));
    files.CloseFileHandle(h);
    return got;
  };
  std::vector<int> reads;
  for (int32_t limit : {static_cast<int32_t>(kDefaultWholeFileLimit), 1}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(Start(), 0) << ErrorText();  // a fresh table: nothing read ahead
    files.SetWholeFileLimit(limit);
    const int before = fake_.ReadCount("GAME.XOL");
    for (const auto& [name, content] : packed) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(read_all(name, kMethodWhole) == content);
    }
    reads.push_back(fake_.ReadCount("GAME.XOL") - before);
  }
  EXPECT_EQ(reads[1], reads[0]);

  // S.BIN lies in order behind P5.LZU.
  ASSERT_TRUE(read_all("P5.LZU", kMethodWhole) == packed[5].second);
  const int32_t h = files.OpenFileHandle("S.BIN", OPEN_VOLUME);
  ASSERT_GE(h, 0);
  EXPECT_EQ(MethodOf(files, h), kMethodWindow);
  std::string got(stored.size(), '\0');
  ASSERT_EQ(files.ReadFileHandle(h, got.data(), 100), 100);
  ASSERT_EQ(files.ReadFileHandle(h, got.data() + 100, 19900), 19900);
  EXPECT_TRUE(got == stored);
  ASSERT_EQ(files.SeekFileHandle(h, 10), 10);
  ASSERT_EQ(files.ReadFileHandle(h, got.data(), 5000), 5000);
  EXPECT_TRUE(got.substr(0, 5000) == stored.substr(10, 5000));
  files.CloseFileHandle(h);
}

// Reads a whole file through a fresh handle; "<error>" when it can't be opened.
std::string ReadThrough(FileIO& files, const char* path) {
  const int32_t h = files.OpenFileHandle(path, OPEN_VOLUME);
  if (h < 0) return "<error>";
  std::string out(static_cast<size_t>(files.FileHandleSize(h)), '\0');
  files.ReadFileHandle(h, out.data(), static_cast<int32_t>(out.size()));
  files.CloseFileHandle(h);
  return out;
}

// A patcher replaces a volume by writing a new file and renaming it over the
// old one. After the stop (or, where the system lets a file that is open be
// replaced, the next start) the new table reads the new volume, even though
// the old one was kept open for the opens before.
TEST_F(MountedFileTest, ATableLoadedAgainReadsTheVolumesAsTheyAreNow) {
  const auto replace = [&](const char* name, const authoring::VolumeWriter& writer) {
    WriteVolume("NEW.TMP", writer);
    std::filesystem::rename(dir_.path() / "NEW.TMP", dir_.path() / name);
  };
  WriteVolume("A.XOL", authoring::VolumeWriter(100).AddFile("X.TXT", "old x"));
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0) << ErrorText();
  FileIO& files = Lib().Files();
  EXPECT_EQ(ReadThrough(files, "X.TXT"), "old x");

  Lib().Fsm().ExitAll();  // lets go of A.XOL, so it can be replaced anywhere
  replace("A.XOL", authoring::VolumeWriter(200)
                       .AddFile("PAD.BIN", std::string(3000, 'p'))
                       .AddFile("X.TXT", "new x, elsewhere"));
  WriteVolume("B.XOL", authoring::VolumeWriter(200).AddFile("Y.TXT", "y of b"));
  WriteConfig({"A.XOL", "B.XOL"});
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_EQ(ReadThrough(files, "X.TXT"), "new x, elsewhere");
  EXPECT_EQ(ReadThrough(files, "Y.TXT"), "y of b");
#ifndef _WIN32
  // Windows refuses to replace a file that is open without leave to delete
  // it; elsewhere the next start alone lets go of the old file.
  replace("A.XOL", authoring::VolumeWriter(300)
                       .AddFile("X.TXT", "newest x")
                       .AddFile("Z.TXT", std::string(5000, 'z')));
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_EQ(ReadThrough(files, "X.TXT"), "newest x");
#endif
}

// Where a file held open can't be replaced (Windows), no volume is kept
// open between handles, so a patcher can replace one while no handle is
// open on it; each open then checks that it got the file of the table.
TEST_F(MountedFileTest, WhereOpenFilesBlockReplacingNoVolumeIsKept) {
  fake_.SetOpenFilesBlockReplacing(true);
  WriteVolume("HD.XOL", authoring::VolumeWriter(100).AddFile("HD.TXT", "on the hard disk"));
  WriteConfig({"HD.XOL"});
  ASSERT_EQ(Start(), 0) << ErrorText();
  FileIO& files = Lib().Files();
  const int opens = fake_.OpenCount("HD.XOL");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadThrough(files, "HD.TXT"), "on the hard disk");
  EXPECT_EQ(fake_.OpenCount("HD.XOL"), opens + 3);

  WriteVolume("NEW.TMP", authoring::VolumeWriter(100).AddFile("HD.TXT", "another volume!!"));
  std::filesystem::rename(dir_.path() / "NEW.TMP", dir_.path() / "HD.XOL");
  EXPECT_EQ(files.OpenFileHandle("HD.TXT", OPEN_VOLUME), -2);
  EXPECT_EQ(ErrorText(), "Err: -2: Can't find file: HD.TXT Code: 1006");
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_EQ(ReadThrough(files, "HD.TXT"), "another volume!!");
}

// A volume on disc is opened for every handle, since the disc may be changed
// or taken out between two opens; one on the hard disk is opened once.
TEST_F(MountedFileTest, AVolumeOnDiscIsOpenedForEveryHandle) {
  const std::filesystem::path disc = dir_.path() / "disc";
  std::filesystem::create_directories(disc);
  fake_.AddCdDrive('E', disc.string());
  fake_.SetLabel('E', "GAME1");
  const std::string cd_bytes =
      authoring::VolumeWriter(100).AddFile("CD.TXT", "on the disc").Build();
  ASSERT_TRUE(authoring::WriteBytes((disc / "CD.XOL").string(), cd_bytes));
  WriteVolume("HD.XOL", authoring::VolumeWriter(100).AddFile("HD.TXT", "on the hard disk"));
  WriteConfig({"E:\\CD.XOL,1", "HD.XOL"});
  ASSERT_EQ(Start(1, "GAME"), 0) << ErrorText();
  ASSERT_EQ(discs_found_, 1);
  FileIO& files = Lib().Files();
  const int cd_opens = fake_.OpenCount("E:\\CD.XOL");
  const int hd_opens = fake_.OpenCount("HD.XOL");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadThrough(files, "CD.TXT"), "on the disc");
    EXPECT_EQ(ReadThrough(files, "HD.TXT"), "on the hard disk");
  }
  EXPECT_EQ(fake_.OpenCount("E:\\CD.XOL"), cd_opens + 3);
  EXPECT_EQ(fake_.OpenCount("HD.XOL"), hd_opens + 1);

  // Taken out, the disc fails the next open with the drive's own answer.
  fake_.SetLabel('E', std::nullopt);
  EXPECT_EQ(files.OpenFileHandle("CD.TXT", OPEN_VOLUME), -2);
  EXPECT_EQ(ErrorText(), "Err: -2: Can't find file: CD.TXT Code: 21");
  // Another disc in its place is read as it is.
  const std::string other = authoring::VolumeWriter(100).AddFile("CD.TXT", "other disc!").Build();
  ASSERT_TRUE(authoring::WriteBytes((disc / "NEW.TMP").string(), other));
  std::filesystem::rename(disc / "NEW.TMP", disc / "CD.XOL");  // a new file, not the old one
  fake_.SetLabel('E', "GAME1");
  EXPECT_EQ(ReadThrough(files, "CD.TXT"), "other disc!");
}

}  // namespace
}  // namespace xolt::test
