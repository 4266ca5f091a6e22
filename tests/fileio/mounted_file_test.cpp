// Files in volumes written by the authoring kit and mounted as a host does,
// read through the exported operations' objects.
#include <gtest/gtest.h>

#include "authoring/lzu_packer.h"
#include "authoring/volume_writer.h"
#include "catalogue/mount_fixture.h"
#include "fileio/file_fixture.h"

namespace xolt::test {
namespace {

class MountedFileTest : public MountTest {};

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

}  // namespace
}  // namespace xolt::test
