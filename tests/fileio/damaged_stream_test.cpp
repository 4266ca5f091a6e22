// A packed file read as a stream that breaks, or ends, before its Size: only
// bytes that decoded from the file are ever delivered.
#include <gtest/gtest.h>

#include <string>

#include "authoring/lzu_packer.h"
#include "fileio/file_fixture.h"

namespace xolt::test {
namespace {

// A packed file with its PackedSize set to the bytes it really has.
std::string Honest(std::string packed, int32_t unpacked_size) {
  return Head(static_cast<int32_t>(packed.size() - 16), unpacked_size) + packed.substr(16);
}

// Each file claims more than it decodes: cut after its first raw run, with an
// end marker half-way, with a bad distance after a few literals, or with a
// volume whose reads fail while the stream refills its input (a single
// failed refill is made good by the next one). The
// stream delivers the bytes that decoded, the read after them fails naming
// the file, a move beyond them fails and stops at their end, and a restart
// serves the same again; the size stays the one the head claims.
TEST_F(FileTest, AStreamDeliversOnlyWhatDecodedBeforeItBreaks) {
  const std::string noise = Noise(200000, 5);
  const std::string cut = authoring::PackLzu(noise.substr(0, 100000)).substr(0, 16 + 1 + 2 + 4111);
  const std::string early = authoring::PackLzu(noise.substr(0, 50000));
  // Literal, literal, then a match from 10 back with only 2 bytes out.
  const std::string bad_distance = Head(6, 100000) + std::string("\xC0xy\x92\x00\x00", 6);
  InstallVolume(library_, platform_,
                {{"CUT", Honest(cut, 100000)},
                 {"EARLY", Honest(early, 100000)},
                 {"BADDISTANCE", bad_distance},
                 {"REFILL", authoring::PackLzu(noise)}});
  files_.SetWholeFileLimit(1);
  platform_.free_memory = 0;
  const struct {
    const char* name;
    std::string decoded;  // empty: whatever came before the failed read
    int32_t size;
  } cases[] = {
      {"CUT", noise.substr(0, 4111), 100000},
      {"EARLY", noise.substr(0, 50000), 100000},
      {"BADDISTANCE", "xy", 100000},
      {"REFILL", "", 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = std::string("Err: -2: Can't find file: ") + c.name + " Code: 13";
    const int32_t h = files_.OpenFileHandle(c.name, OPEN_VOLUME);
    ASSERT_GE(h, 0);
    MemoryPlatform::Content& volume = platform_.File(kVolumePath);
    const bool refill = c.decoded.empty();
    const auto fail_refills = [&volume] {
      volume.failing_reads.clear();
      for (int i = 1; i <= 20; ++i) volume.failing_reads.insert(volume.reads + i);
    };
    if (refill) fail_refills();
    EXPECT_EQ(files_.FileHandleSize(h), c.size);
    const std::string got = ReadAll(h, 40000);
    EXPECT_EQ(LastError(), error);
    if (refill) {
      // The input already in memory decoded; nothing after the failed read.
      EXPECT_GT(got.size(), 32768u);
      EXPECT_LT(got.size(), noise.size());
      EXPECT_TRUE(got == noise.substr(0, got.size()));
    } else {
      EXPECT_TRUE(got == c.decoded);
    }
    const auto decoded = static_cast<int32_t>(got.size());
    EXPECT_EQ(files_.TellFileHandle(h), decoded);
    char byte = 0;
    EXPECT_EQ(files_.ReadFileHandle(h, &byte, 1), -2);  // and every read after it
    EXPECT_EQ(LastError(), error);

    // Back to the start: a move to the end of the decoded bytes succeeds,
    // one beyond fails and stops there.
    volume.failing_reads.clear();
    ASSERT_EQ(files_.SeekFileHandle(h, 0), 0);
    if (refill) fail_refills();
    EXPECT_EQ(files_.SeekFileHandle(h, decoded), decoded);
    EXPECT_EQ(files_.SeekFileHandleRel(h, 1), -2);
    EXPECT_EQ(LastError(), error);
    EXPECT_EQ(files_.TellFileHandle(h), decoded);
    volume.failing_reads.clear();
    ASSERT_EQ(files_.SeekFileHandle(h, 0), 0);
    if (refill) fail_refills();
    EXPECT_EQ(files_.SeekFileHandle(h, c.size), -2);
    EXPECT_EQ(files_.TellFileHandle(h), decoded);
    EXPECT_EQ(files_.SeekFileHandle(h, c.size + 1), -11);  // beyond Size stays error 11

    // Without the fault the refilled stream serves the whole file.
    volume.failing_reads.clear();
    ASSERT_EQ(files_.SeekFileHandle(h, 0), 0);
    if (refill) {
      EXPECT_TRUE(ReadAll(h, 40000) == noise);
    } else {
      EXPECT_TRUE(ReadAll(h, 7) == c.decoded);
    }
    files_.CloseFileHandle(h);
  }
  // Unpacked whole, the same damage fails the open instead.
  files_.SetWholeFileLimit(1 << 20);
  for (const char* name : {"CUT", "EARLY", "BADDISTANCE"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files_.OpenFileHandle(name, OPEN_VOLUME), -2);
    EXPECT_EQ(LastError(), std::string("Err: -2: Can't find file: ") + name + " Code: 13");
  }
}

}  // namespace
}  // namespace xolt::test
