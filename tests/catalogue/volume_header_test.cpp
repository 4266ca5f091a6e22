// Telling a volume by its signature and header: what a file cut short, a
// stranger's file and a read that fails make of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "authoring/volume_writer.h"
#include "catalogue/mount_fixture.h"
#include "catalogue/volume_format.h"

namespace xolt::test {
namespace {

using VolumeHeaderTest = MountTest;

TEST_F(VolumeHeaderTest, OnlyAWholeSignatureAndHeaderMakeAVolume) {
  const std::string sound = authoring::VolumeWriter(7).AddFile("A", "a").Build();
  ASSERT_GT(sound.size(), 300u);
  std::string stranger = sound;
  stranger[260] = 'X';
  const struct {
    const char* name;
    std::string bytes;
    bool volume;
  } cases[] = {
      {"a sound volume", sound, true},
      {"the signature alone", sound.substr(0, 272), false},
      {"the header cut by a byte", sound.substr(0, 299), false},
      {"cut inside the signature", sound.substr(0, 260), false},
      {"an empty file", "", false},
      {"another signature", stranger, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("V.XOL", c.bytes);
    std::optional<FileIdentity> identity;
    bool failed = false;
    const std::optional<VolumeHeader> header =
        CheckVolumeHeader(fake_, "V.XOL", &identity, &failed);
    EXPECT_EQ(header.has_value(), c.volume);
    if (header) {
      EXPECT_EQ(header->Timestamp, 7);
    }
    // A file shorter than a header, or not ours, is no fault of the disk.
    EXPECT_FALSE(failed);
  }
}

// A read that fails or comes short where the size promised the bytes is the
// disk's fault: the file is no volume this time, and the start is told why.
TEST_F(VolumeHeaderTest, AFailedReadOfTheHeaderIsReported) {
  dir_.Write("V.XOL", authoring::VolumeWriter(7).AddFile("A", "a").Build());
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut short" : "failed");
    cut ? fake_.CutNthRead("V.XOL", 1) : fake_.FailNthRead("V.XOL", 1);
    bool failed = false;
    EXPECT_EQ(CheckVolumeHeader(fake_, "V.XOL", nullptr, &failed), std::nullopt);
    EXPECT_TRUE(failed);
    fake_.ClearFaults();
    failed = false;
    EXPECT_NE(CheckVolumeHeader(fake_, "V.XOL", nullptr, &failed), std::nullopt);
    EXPECT_FALSE(failed);
  }
}

}  // namespace
}  // namespace xolt::test
