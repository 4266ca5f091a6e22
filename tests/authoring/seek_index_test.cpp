/*
 * Writes a seek index beside a volume, reads it back, and checks that an index which doesn't fit
 * its volume is refused. SetUp packs two files, writes the volume and builds the matching index in
 * memory; the tests store that index with WriteSeekIndex and then spoil either the volume or the
 * index bytes. A refusal is an empty optional that doesn't say which check failed, so the tests
 * first show that the unspoiled pair is accepted.
 */
#include "authoring/seek_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "authoring/lzu_packer.h"
#include "authoring/volume_writer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace xolt::authoring {
namespace {

// A volume with two packed files, the second with restart points, and the
// index that describes it.
class SeekIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    // The growing size in each piece keeps the text from being a plain repetition. The cut to 5000
    // bytes makes the number of restart points exact: one per 1000 bytes gives five.
    while (text.size() < 5000)
      text += "restart points of a packed file " + std::to_string(text.size());
    text.resize(5000);
    small_ = PackLzu("a small file");
    std::vector<RestartPoint> points;
    large_ = PackLzu(text, PackOptions{1000}, &points);
    ASSERT_EQ(points.size(), 5u);
    ASSERT_TRUE(
        VolumeWriter(7).AddFile("A.TXT", small_).AddFile("B\\C.TXT", large_).WriteTo(volume_));
    const auto small_offset = static_cast<uint32_t>(kVolumeDataStart);
    const auto large_offset = static_cast<uint32_t>(kVolumeDataStart + small_.size());
    // The offsets assume that the files' data lies end to end from kVolumeDataStart in the order
    // of adding. 12 is the unpacked length of "a small file", whose single point is its start.
    index_.entries = {{small_offset, static_cast<uint32_t>(small_.size()), 12, {{0, 0}}},
                      {large_offset, static_cast<uint32_t>(large_.size()),
                       static_cast<uint32_t>(text.size()), points}};
  }

  std::string Bytes() const { return dir_.Read(SeekIndexPath(volume_)); }
  // Puts bytes in place of the index, with a check word that fits them, so
  // only the structural checks can refuse it.
  void Replace(std::string body) const {
    // 64-bit FNV-1a: the byte is mixed in before the multiplication. The cast to uint8_t matters
    // where char is signed, as a byte from 0x80 up would otherwise be sign-extended and change the
    // upper bits of h too.
    uint64_t h = 0xCBF29CE484222325ull;
    for (char c : body) {
      h ^= static_cast<uint8_t>(c);
      h *= 0x100000001B3ull;
    }
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<char>(h >> (8 * i)));
    dir_.Write(SeekIndexPath(volume_), body);
  }

  test::TempDir dir_;
  // Passed as a bare name both to the library and to dir_, so the two meet at one file only while
  // the temporary directory is the current one.
  const std::string volume_ = "GAME.XOL";
  std::string small_;
  std::string large_;
  SeekIndex index_;
};

TEST_F(SeekIndexTest, WritesBesideTheVolumeAndReadsBack) {
  EXPECT_EQ(SeekIndexPath("/games/q/GAME.XOL"), "/games/q/GAME.XOL.XSK");
  EXPECT_FALSE(ReadSeekIndex(volume_).has_value());  // absent
  std::string error;
  ASSERT_TRUE(WriteSeekIndex(volume_, index_, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(SeekIndexPath(volume_) + ".xolt-tmp"));
  const std::optional<SeekIndex> read = ReadSeekIndex(volume_);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->entries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read->entries[i].data_offset, index_.entries[i].data_offset);
    EXPECT_EQ(read->entries[i].stored_size, index_.entries[i].stored_size);
    EXPECT_EQ(read->entries[i].unpacked_size, index_.entries[i].unpacked_size);
    EXPECT_EQ(read->entries[i].points, index_.entries[i].points);
  }
  // Find matches the exact start of a file's data and points into read's own entries, so the
  // result lasts no longer than read.
  EXPECT_EQ(read->Find(index_.entries[1].data_offset), &read->entries[1]);
  EXPECT_EQ(read->Find(index_.entries[1].data_offset + 1), nullptr);
  EXPECT_EQ(read->Find(0), nullptr);

  // An index that does not fit its volume is never written.
  SeekIndex wrong = index_;
  // Packed offsets must strictly ascend, so two equal ones are enough for a refusal.
  wrong.entries[1].points[2].packed_offset = wrong.entries[1].points[1].packed_offset;
  EXPECT_FALSE(WriteSeekIndex(volume_, wrong, &error));
  EXPECT_FALSE(WriteSeekIndex("MISSING.XOL", index_, &error));
  EXPECT_TRUE(ReadSeekIndex(volume_).has_value());
}

TEST_F(SeekIndexTest, AStaleIndexIsRefused) {
  const struct {
    const char* name;
    std::function<VolumeWriter()> rebuild;
  } cases[] = {
      // Same size, other catalogue: a file renamed.
      {"a name changed",
       [&] { return VolumeWriter(7).AddFile("A.TXT", small_).AddFile("B\\D.TXT", large_); }},
      {"the Timestamp changed",
       [&] { return VolumeWriter(8).AddFile("A.TXT", small_).AddFile("B\\C.TXT", large_); }},
      {"a file more",
       [&] {
         return VolumeWriter(7)
             .AddFile("A.TXT", small_)
             .AddFile("B\\C.TXT", large_)
             .AddFile("E", "e");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // The previous case left its rebuilt volume behind, so the original is written again before
    // its index.
    ASSERT_TRUE(
        VolumeWriter(7).AddFile("A.TXT", small_).AddFile("B\\C.TXT", large_).WriteTo(volume_));
    ASSERT_TRUE(WriteSeekIndex(volume_, index_, &error)) << error;
    ASSERT_TRUE(ReadSeekIndex(volume_).has_value());
    ASSERT_TRUE(c.rebuild().WriteTo(volume_));
    EXPECT_FALSE(ReadSeekIndex(volume_).has_value());
  }
  std::string error;
  ASSERT_TRUE(
      VolumeWriter(7).AddFile("A.TXT", small_).AddFile("B\\C.TXT", large_).WriteTo(volume_));
  ASSERT_TRUE(WriteSeekIndex(volume_, index_, &error)) << error;
  std::filesystem::remove(volume_);
  EXPECT_FALSE(ReadSeekIndex(volume_).has_value());
}

TEST_F(SeekIndexTest, ADamagedIndexIsRefused) {
  std::string error;
  ASSERT_TRUE(WriteSeekIndex(volume_, index_, &error)) << error;
  const std::string good = Bytes();
  const std::string body = good.substr(0, good.size() - 8);
  ASSERT_TRUE(ReadSeekIndex(volume_).has_value());
  // Offsets in the body: the count at 24, the first entry at 28 (16 bytes,
  // one point), the second at 52, its points from 68.
  auto put = [](std::string s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
  };
  const uint32_t second = index_.entries[1].data_offset;
  // Packed offsets count from behind the 16-byte head, so this is the first one out of range.
  const uint32_t stream = index_.entries[1].stored_size - 16;
  // A point is two 32-bit numbers, unpacked offset then packed offset, so 68 + 12 is point 1's
  // packed offset and 68 + 36 that of point 4, the last. With a count of 1, the second entry's 56
  // bytes (16 + 5 * 8) are left over. 0x20000000 points of 8 bytes come to 2^32, which is 0 in
  // 32-bit arithmetic, so a size check done in 32 bits would let it pass.
  const struct {
    const char* name;
    std::string bytes;
    bool sealed;  // given a fitting check word
  } cases[] = {
      {"empty", "", false},
      {"cut short", good.substr(0, good.size() - 3), false},
      {"a flipped bit, check word kept",
       put(good, 72, index_.entries[1].points[1].packed_offset ^ 4), false},
      {"wrong signature", put(body, 0, 0x4B4C4F58), true},
      {"count beyond the file", put(body, 24, 3), true},
      {"huge count", put(body, 24, 0xFFFFFFFFu), true},
      {"fewer entries than stored", put(body, 24, 1), true},
      {"huge point count", put(body, 28 + 12, 0x20000000u), true},
      {"first point not at the start", put(body, 68, 1), true},
      {"unpacked offsets not ascending", put(body, 68 + 16, 500), true},
      {"packed offsets not ascending", put(body, 68 + 12, 0), true},
      {"point beyond the unpacked size", put(body, 68 + 32, 0x7FFFFFFF), true},
      {"point beyond the stored bytes", put(body, 68 + 36, stream), true},
      {"entry reaching past the volume", put(body, 52 + 4, 0x10000000u), true},
      {"entries not ascending", put(body, 52, index_.entries[0].data_offset), true},
      {"entry too small for a head", put(body, 28 + 4, 16), true},
      {"stored identity of another size", put(body, 8, 12345), true},
  };
  ASSERT_EQ(second, index_.entries[0].data_offset + index_.entries[0].stored_size);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sealed) {
      Replace(c.bytes);
    } else {
      dir_.Write(SeekIndexPath(volume_), c.bytes);
    }
    EXPECT_FALSE(ReadSeekIndex(volume_).has_value());
  }
  // Without this, a wrong check word from Replace could be what refused the sealed cases.
  Replace(body);  // the test's own seal is the real one
  EXPECT_TRUE(ReadSeekIndex(volume_).has_value());
}

}  // namespace
}  // namespace xolt::authoring
