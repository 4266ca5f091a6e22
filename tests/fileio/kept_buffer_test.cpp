// A packed file whose stored bytes fit the buffer that a close kept, but
// whose output doesn't, is unpacked from that buffer into one of its own.
#include <gtest/gtest.h>

#include <string>

#include "authoring/lzu_packer.h"
#include "fileio/file_fixture.h"

namespace xolt::test {
namespace {

// Each open reads the volume once, whether the file turns out sound or
// damaged: the packed bytes are never read a second time, and damage still
// fails the open with code 13.
TEST_F(FileTest, PackedFilesTooBigForTheKeptBufferUnpackFromIt) {
  const std::string content = Mixed(200000, 3);
  const std::string packed = authoring::PackLzu(content);
  // Cut after its first raw run: no end marker within PackedSize.
  const std::string cut = packed.substr(0, 16 + 1 + 2 + 4111);
  const std::string early = authoring::PackLzu(content.substr(0, 50000));
  InstallVolume(
      library_, platform_,
      {{"SOUND", packed},
       {"CUT", Head(static_cast<int32_t>(cut.size() - 16), 200000) + cut.substr(16)},
       {"EARLY", Head(static_cast<int32_t>(early.size() - 16), 200000) + early.substr(16)},
       // Literal, literal, then a match from 10 back.
       {"BADDISTANCE", Head(6, 200000) + std::string("\xC0xy\x92\x00\x00", 6)}});
  // A stored file as large as the largest packed one leaves its buffer for
  // the next open: every packed file fits it, none of the outputs does.
  platform_.Put("KEPT", std::string(packed.size(), 'k'));
  ASSERT_LT(packed.size(), content.size());
  files_.CloseFileHandle(files_.OpenFileHandle("KEPT", OPEN_DISK));
  MemoryPlatform::Content& volume = platform_.File(kVolumePath);
  // The sound file comes last: its own buffer, given back at its close, is
  // larger than the kept one and would take its place.
  for (const char* name : {"CUT", "EARLY", "BADDISTANCE"}) {
    SCOPED_TRACE(name);
    const int reads = volume.reads;
    EXPECT_EQ(files_.OpenFileHandle(name, OPEN_VOLUME), -2);
    EXPECT_EQ(LastError(), std::string("Err: -2: Can't find file: ") + name + " Code: 13");
    EXPECT_EQ(volume.reads, reads + 1);
  }
  const int reads = volume.reads;
  const int32_t h = files_.OpenFileHandle("SOUND", OPEN_VOLUME);
  ASSERT_GE(h, 0) << LastError();
  EXPECT_EQ(volume.reads, reads + 1);
  EXPECT_EQ(Info(h).Method, kMethodWhole);
  EXPECT_TRUE(ReadAll(h, 70000) == content);
  files_.CloseFileHandle(h);
}

}  // namespace
}  // namespace xolt::test
