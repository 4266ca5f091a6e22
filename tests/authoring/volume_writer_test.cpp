/*
 * Builds small volumes in memory with VolumeWriter, parses the bytes with ReadVolume and compares
 * the resulting tree with what was put in. The writer can also damage a volume on purpose, and the
 * reader must then report a problem whose text names the kind of damage. SetRawCatalog goes past
 * the building from paths and takes the catalogue entries as they are.
 */
#include "authoring/volume_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "authoring/volume_reader.h"

namespace xolt::authoring {
namespace {

// The root is added out of alphabetical order, with DATA between the two files, so as-added,
// sorted and reversed give three different sequences. The directories DATA and DATA\SOUND come
// into being from the paths.
VolumeWriter SampleVolume() {
  VolumeWriter writer(77);
  writer.AddFile("B.TXT", "bee")
      .AddFile("DATA\\SOUND\\A.WAV", "wave")
      .AddFile("DATA\\X", "x")
      .AddFile("A.TXT", "a");
  return writer;
}

TEST(VolumeWriterTest, WritesWhatTheReaderReadsBack) {
  for (Order order : {Order::kAsAdded, Order::kSorted, Order::kReversed, Order::kShuffled}) {
    SCOPED_TRACE(static_cast<int>(order));
    std::string bytes = SampleVolume().SetOrder(order, 5).Build();
    VolumeTree tree = ReadVolume(bytes);
    ASSERT_TRUE(tree.ok()) << tree.problems.front();
    EXPECT_EQ(tree.header.Timestamp, 77);
    // Directories aren't counted here: the catalogue has six entries, four files and two
    // directories.
    EXPECT_EQ(tree.header.FileCount, 4);
    EXPECT_EQ(tree.header.EntrySize, 80u);
    EXPECT_EQ(tree.files, 4u);
    EXPECT_EQ(tree.directories, 2u);
    EXPECT_EQ(tree.root.size(), 3u);
    EXPECT_TRUE(tree.root.back().type & kCatalogTypeLast);
    const VolumeEntry* wav = FindEntry(tree, "DATA\\SOUND\\A.WAV");
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(EntryData(bytes, *wav), "wave");
    EXPECT_EQ(EntryData(bytes, *FindEntry(tree, "A.TXT")), "a");
  }
}

TEST(VolumeWriterTest, OrdersGroups) {
  auto names = [](Order order) {
    VolumeTree tree = ReadVolume(SampleVolume().SetOrder(order).Build());
    std::string out;
    for (const VolumeEntry& e : tree.root) out += e.name + ",";
    return out;
  };
  // DATA takes the place of the first file added below it. Reversed turns round the order of
  // adding, not the sorted one, which would give DATA,B.TXT,A.TXT.
  EXPECT_EQ(names(Order::kAsAdded), "B.TXT,DATA,A.TXT,");
  EXPECT_EQ(names(Order::kSorted), "A.TXT,B.TXT,DATA,");
  EXPECT_EQ(names(Order::kReversed), "A.TXT,DATA,B.TXT,");
}

TEST(VolumeWriterTest, StoresNamesAsGiven) {
  // 64 characters fill the name field completely, leaving no room for padding.
  const std::string long_name(64, 'N');
  VolumeWriter writer;
  writer.AddFile(long_name, "1")
      .AddFile("lower.txt", "2")
      .AddFile("DUP", "3")
      .AddFile("DUP", "4")
      .AddFile("BOTH\\F", "5")
      .AddFile("BOTH", "6")
      .AddFileRaw("", std::string("Z\0", 2), "7", '\0');
  std::string bytes = writer.Build();
  VolumeTree tree = ReadVolume(bytes);
  ASSERT_TRUE(tree.ok());
  ASSERT_EQ(tree.root.size(), 7u);
  EXPECT_EQ(tree.root[0].name, long_name);
  EXPECT_EQ(tree.root[1].name, "lower.txt");
  EXPECT_EQ(tree.root[2].name, "DUP");
  EXPECT_EQ(tree.root[3].name, "DUP");
  EXPECT_TRUE(tree.root[4].is_dir);
  EXPECT_FALSE(tree.root[5].is_dir);
  EXPECT_EQ(tree.root[5].name, "BOTH");
  // The explicit length keeps the zero byte in the name given above, and the field is then filled
  // up to 64 bytes with the last argument, here zero as well.
  EXPECT_EQ(tree.root[6].raw_name, std::string("Z") + std::string(63, '\0'));
}

TEST(VolumeWriterTest, RefusesAChildlessDirectory) {
  VolumeWriter writer;
  writer.AddDirectory("EMPTY");
  // A group ends at the entry with the last bit, so a group without entries couldn't be expressed.
  EXPECT_EQ(writer.Build(), "");
  EXPECT_NE(writer.LastError(), "");
}

TEST(VolumeReaderTest, FindsEveryDamage) {
  // is_volume follows the signature in these cases: a volume whose header is cut short still
  // counts as one, though it has problems.
  const struct {
    Damage damage;
    bool is_volume;
    const char* problem;  // a part of the first problem's text
  } cases[] = {
      {Damage::kWrongSignatureByte, false, "wrong signature"},
      {Damage::kSignatureOrder0D0A, false, "wrong signature"},
      {Damage::kZeroInSignature, false, "wrong signature"},
      {Damage::kSignatureCutShort, false, "too short"},
      {Damage::kHeaderCutShort, true, "header cut short"},
      {Damage::kCatalogCutShort, true, "outside the catalogue"},  // the last group had one entry
      {Damage::kGroupWithoutLastBit, true, "runs off the end"},
      {Damage::kChildPointsAtAncestor, true, "ancestor"},
      {Damage::kChildPointsAtItself, true, "ancestor"},
      {Damage::kChildOutsideCatalog, true, "outside the catalogue"},
      {Damage::kChildJustPastCatalog, true, "outside the catalogue"},
      {Damage::kEntrySizeNot80, true, "EntrySize"},
      {Damage::kFileDataPastEnd, true, "outside the file"},
      {Damage::kFileSizePastEnd, true, "outside the file"},
      {Damage::kCatalogOffsetPastEnd, true, "no catalogue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem + std::to_string(static_cast<int>(c.damage)));
    VolumeTree tree = ReadVolume(SampleVolume().SetOrder(Order::kSorted).Damage(c.damage).Build());
    EXPECT_EQ(tree.is_volume, c.is_volume);
    // Has to stop the test when there is no problem, as the next line takes the first one.
    ASSERT_FALSE(tree.ok());
    EXPECT_NE(tree.problems.front().find(c.problem), std::string::npos) << tree.problems.front();
  }
}

TEST(VolumeReaderTest, NoiseInSpareFieldsIsNoProblem) {
  std::string bytes = SampleVolume().Damage(Damage::kNoiseInSpareFields).Build();
  VolumeTree tree = ReadVolume(bytes);
  EXPECT_TRUE(tree.ok());
  EXPECT_EQ(tree.header.Spare0, static_cast<int32_t>(0xA5A5A5A5u));
  EXPECT_EQ(EntryData(bytes, *FindEntry(tree, "DATA\\SOUND\\A.WAV")), "wave");
}

TEST(VolumeReaderTest, ReadsARawCatalogue) {
  // A directory's second field is the index of its child group's first entry, a file's is its data
  // offset. D names entry 2, so G lies in D; the root group is entries 0 and 1, closed by the last
  // bit on F. F takes the first three bytes of "abcd" and G the one after them.
  std::vector<RawEntry> entries = {
      {"D", 2, 0, kCatalogTypeDirectory, 0, ' '},
      {"F", kVolumeDataStart, 3, kCatalogTypeLast, 0, ' '},
      {"G", kVolumeDataStart + 3, 1, kCatalogTypeLast, 0, ' '},
  };
  std::string bytes = VolumeWriter().SetRawCatalog(entries, "abcd").Build();
  VolumeTree tree = ReadVolume(bytes);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(EntryData(bytes, *FindEntry(tree, "D\\G")), "d");
  EXPECT_EQ(EntryData(bytes, *FindEntry(tree, "F")), "abc");
}

TEST(ConfigTextTest, FramesTheLines) {
  EXPECT_EQ(ConfigText({"A.XOL", "B.XOL,1"}), "[XOLT]\r\nA.XOL\r\nB.XOL,1\r\n[END]\r\n");
}

}  // namespace
}  // namespace xolt::authoring
