// The merged directory: which volume supplies each file, the order of every
// group, the layout of the groups, and what damaged catalogues leave behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "authoring/volume_writer.h"
#include "catalogue/mount_fixture.h"
#include "util/little_endian.h"

namespace xolt::test {
namespace {

using authoring::Damage;
using authoring::Order;
using authoring::VolumeWriter;

using DirBuildTest = MountTest;

// Writes small volumes and a config that lists them, starts the library, and checks the merged
// table through Tree, Supplier and EntryAt. Volumes and config must be on disk before Start, and
// the loops call Forget before the next case writes its own. Expected tables are spelled out by
// hand, except in the randomized test, where ReferenceBuild derives them from the same volume
// bytes by a slower, simpler route. The remaining tests cover damaged catalogues, very large
// directories and reads that fail during the build.
TEST_F(DirBuildTest, MergeRules) {
  const struct {
    const char* name;
    int32_t first_ts, second_ts;  // A.XOL, B.XOL
    std::vector<std::string> lines;
    const char* supplier;  // of SHARED.TXT: volume index and size
  } cases[] = {
      {"equal stamps: the later line wins", 5, 5, {"A.XOL", "B.XOL"}, "1:2"},
      {"equal stamps, lines swapped", 5, 5, {"B.XOL", "A.XOL"}, "1:1"},
      {"greater stamp listed first", 9, 5, {"A.XOL", "B.XOL"}, "0:1"},
      {"greater stamp listed last", 5, 9, {"A.XOL", "B.XOL"}, "1:2"},
      {"negative stamps compare signed", -1, 0, {"A.XOL", "B.XOL"}, "1:2"},
      {"negative stamp listed last", 0, -1, {"A.XOL", "B.XOL"}, "0:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two copies differ in length so that the size alone tells them apart. The index in the
    // expected string is the config line, not the letter: with the lines swapped, A.XOL is volume
    // 1 and its one byte reads "1:1".
    WriteVolume("A.XOL", VolumeWriter(c.first_ts).AddFile("SHARED.TXT", "a"));
    WriteVolume("B.XOL", VolumeWriter(c.second_ts).AddFile("SHARED.TXT", "bb"));
    WriteConfig(c.lines);
    ASSERT_EQ(Start(), 0) << ErrorText();
    EXPECT_EQ(Supplier("SHARED.TXT"), c.supplier);
    Forget();
  }
}

TEST_F(DirBuildTest, UnitesDirectoriesAndKeepsKindsApart) {
  WriteVolume("A.XOL", VolumeWriter(1)
                           .AddFile("DATA\\ONE", "1")
                           .AddFile("DATA\\BOTH", "11")
                           .AddFile("N", "file")
                           .AddFile("DUP", "first")
                           .AddFile("DUP", "second!"));
  WriteVolume("B.XOL", VolumeWriter(1)
                           .AddFile("DATA\\TWO", "22")
                           .AddFile("DATA\\BOTH", "222")
                           .AddFile("N\\INSIDE", "x"));
  WriteConfig({"A.XOL", "B.XOL"});
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_EQ(Tree(),
            (std::vector<std::string>{"DATA\\", "DATA\\BOTH=1:3", "DATA\\ONE=0:1", "DATA\\TWO=1:2",
                                      "N\\", "N\\INSIDE=1:1", "DUP=0:5", "N=0:4"}));
  // Directories are counted in the high 16 bits, files in the low: DATA and N make the upper 2,
  // DUP and N the lower 2.
  EXPECT_EQ(Core().EntryAt(0).Counts, 2u << 16 | 2u);
  // The same name in one group: the first one read stays.
  EXPECT_EQ(Supplier("DUP"), "0:5");
}

TEST_F(DirBuildTest, SortsByBytesWithPrefixFirst) {
  VolumeWriter writer(1);
  // AB sorts before AB! because its padding blank (0x20) is below '!' (0x21). The byte 0xE9 comes
  // last only if bytes compare unsigned; as a signed char it would come before A.
  for (const char* name : {"AB!", "b", "AB", "\xE9", "A", "Z"}) writer.AddFile(name, "x");
  writer.AddFile("D2\\X", "x").AddFile("D1\\X", "x");
  WriteVolume("A.XOL", writer);
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Tree(), (std::vector<std::string>{"D1\\", "D1\\X=0:1", "D2\\", "D2\\X=0:1", "A=0:1",
                                              "AB=0:1", "AB!=0:1", "Z=0:1", "b=0:1", "\xE9=0:1"}));
  // The root's eight entries come first, then the group of D1, then that of D2, so the table ends
  // with D2\X. Its flags equal the bare last bit because it is a file and its volume index is 0.
  const DirEntry& last = Core().EntryAt(Core().EntryCount() - 1);
  EXPECT_EQ(last.Flags, kFlagLast);
  EXPECT_EQ(last.Type, kTypeLast);
}

// Names are ordered on their padded bytes, which order as the trimmed names
// do except where a control byte meets the padding: such a name still comes
// after its prefix, in the table built and in the one loaded from the map.
TEST_F(DirBuildTest, OrdersControlBytesAndInnerBlanksAsTheTrimmedNames) {
  const std::vector<std::string> want = {
      std::string("A"),     std::string("A\x01", 2), std::string("A\x1F", 2), std::string("A B"),
      std::string("A!"),    std::string("AB\t"),     std::string("AB\t!"),    std::string("AB !"),
      std::string("A\x7F"), std::string("B\0", 2),   std::string("B\0\0", 3), std::string("B\x01"),
      std::string("\xE9"),
  };

  VolumeWriter first(1), second(2);
  // In another order, split over two volumes so that the runs are merged.
  for (size_t i = 0; i < want.size(); ++i) {
    (i % 2 ? first : second).AddFileRaw("", want[want.size() - 1 - i], "x");
  }
  WriteVolume("A.XOL", first);
  WriteVolume("B.XOL", second);
  WriteConfig({"A.XOL", "B.XOL"});
  for (const bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "loaded from the map" : "built");
    ASSERT_EQ(Start(), 0) << ErrorText();
    EXPECT_EQ(Core().MapKept(), warm);
    std::vector<std::string> got;
    for (int32_t i = 0; i < Core().EntryCount(); ++i) {
      const DirEntry& e = Core().EntryAt(i);
      got.emplace_back(e.Name, NameLength(e.Name));
    }
    EXPECT_EQ(got, want);
    Reload();
  }
}

TEST_F(DirBuildTest, KeepsNamesAsStored) {
  // Fills the name field to its last byte, leaving no padding blank to end the name.
  const std::string long_name(64, 'L');
  VolumeWriter writer(1);
  writer.AddFile(long_name, "1")
      .AddFileRaw("", std::string("ZERO\0", 5), "2", '\0')
      .AddFile("lower.txt", "3");
  WriteVolume("A.XOL", writer);
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Supplier(long_name), "0:1");
  // Differs in the 64th character alone, so a compare that stopped one byte short would find it.
  EXPECT_EQ(Supplier(long_name.substr(0, 63) + "M"), "");
  EXPECT_EQ(Supplier("ZERO"), "");       // the zero bytes are part of the name
  EXPECT_EQ(Supplier("lower.txt"), "");  // a lookup upper-cases its path
  // The two names that no lookup reaches are still entries of the table.
  EXPECT_EQ(Core().EntryCount(), 3);
}

// The merge as the linked-list insertion does it, on the raw bytes of the
// volumes: the table that ours must equal entry for entry.
class ReferenceBuild {
 public:
  // A whole volume file and its stamp; its position in the vector is the volume index.
  struct Vol {
    std::string bytes;
    int32_t ts;
  };
  explicit ReferenceBuild(std::vector<Vol> volumes) : volumes_(std::move(volumes)) {}

  // Merges the root groups of the volumes into slots_, converts the nodes to table entries, then
  // fills in the counts, which need the finished offsets and last bits.
  std::vector<DirEntry> Build() {
    std::vector<Src> root;
    // The last volume is read first. Insert keeps the earlier-read file when stamps are equal, so
    // this order is what makes the later config line win.
    for (size_t v = volumes_.size(); v-- > 0;) root.push_back({v, 0});
    Merge(root);
    std::vector<DirEntry> out;
    for (Node& n : slots_) {
      DirEntry e;
      std::memset(e.Name, ' ', 64);
      std::memcpy(e.Name, n.name.data(), n.name.size());
      e.Size = n.size;
      e.Offset = n.offset;
      // A directory may be merged from several volumes, so its volume bits are dropped: 0x83
      // becomes 0x80, and 0xC1 becomes 0xC0.
      if (n.flags & 0x80) n.flags &= 0xC0;
      e.Flags = n.flags;
      e.Type = (n.flags & 0x80 ? kTypeDirectory : 0) | (n.flags & 0x40 ? kTypeLast : 0);
      e.Counts = n.counts;
      out.push_back(e);
    }
    if (!out.empty()) Count(out, 0);
    return out;
  }

 private:
  // One group in one volume: the index of its first entry in that volume's catalogue.
  struct Src {
    size_t volume;
    uint32_t index;
  };
  // An entry during the merge. The low six bits of flags hold the volume, 0x40 marks the last of a
  // group and 0x80 a directory. For a directory, sources collects the groups that together form
  // its contents; for a file it stays empty.
  struct Node {
    std::string name;
    uint8_t flags = 0;
    uint32_t size = 0, offset = 0, counts = 0;
    std::vector<Src> sources;
  };
  static bool Before(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  }
  // Keeps the list sorted and free of duplicate names by walking to the first name not below the
  // new one. In the raw entry, 64 holds a file's offset or a directory's child index, 68 the size
  // and 72 the type bits.
  void Insert(std::list<Node>& list, size_t v, const std::string& name, const uint8_t* raw) {
    const uint32_t type = LoadLE32(raw + 72);
    const uint8_t flags =
        static_cast<uint8_t>(v | (type >> 31 ? 0x80 : 0) | (type & 0x40000000u ? 0x40 : 0));
    auto it = list.begin();
    while (it != list.end() && Before(it->name, name)) ++it;
    const bool equal = it != list.end() && it->name == name;
    if (flags & 0x80) {
      // A directory met again adds its group to the sources; size and flags stay those of the
      // first one read.
      if (equal) {
        it->sources.push_back({v, LoadLE32(raw + 64) & 0xFFFF});
        return;
      }
      Node n{name, flags, LoadLE32(raw + 68), 0, 0, {{v, LoadLE32(raw + 64) & 0xFFFF}}};
      list.insert(it, n);
    } else if (equal) {
      // Strictly less, and signed: 5 against 5 keeps the file already there, 5 against 9 replaces
      // it. Two files of one name in one volume share a stamp, so the first one read stays.
      if (volumes_[it->flags & 0x3F].ts < volumes_[v].ts) {
        it->flags = flags;
        it->size = LoadLE32(raw + 68);
        it->offset = LoadLE32(raw + 64);
      }
    } else {
      list.insert(it, Node{name, flags, LoadLE32(raw + 68), LoadLE32(raw + 64), 0, {}});
    }
  }
  // Appends one merged group to slots_, then recurses into its directories in order, so a
  // directory's whole subtree is laid out before the next directory's group. Groups are read until
  // an entry with the last bit, with no bounds check: the volumes must be undamaged.
  void Merge(const std::vector<Src>& sources) {
    std::list<Node> dirs, files;
    for (const Src& s : sources) {
      const std::string& b = volumes_[s.volume].bytes;
      const auto* h = reinterpret_cast<const uint8_t*>(b.data()) + 272;
      size_t at = LoadLE32(h + 16) + size_t{s.index} * LoadLE32(h + 20);
      for (bool last = false; !last; at += 80) {
        const auto* raw = reinterpret_cast<const uint8_t*>(b.data()) + at;
        std::string name(reinterpret_cast<const char*>(raw), 64);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        last = (LoadLE32(raw + 72) & 0x40000000u) != 0;
        Insert((LoadLE32(raw + 72) >> 31) ? dirs : files, s.volume, name, raw);
      }
    }
    // Marks the range of this group, since the recursion below appends further groups behind it.
    const size_t start = slots_.size();
    for (std::list<Node>* l : {&dirs, &files}) {
      for (Node& n : *l) {
        // The last entry of a volume's group need not be last after sorting, so the old bits are
        // cleared and the final slot gets a new one.
        n.flags &= static_cast<uint8_t>(~0x40);
        slots_.push_back(n);
      }
    }
    slots_.back().flags |= 0x40;
    const size_t end = slots_.size();
    for (size_t i = start; i < end; ++i) {
      if (!(slots_[i].flags & 0x80)) continue;
      // Must be set before the recursion, while the size of slots_ is still the index where the
      // child group will begin.
      slots_[i].offset = static_cast<uint32_t>(slots_.size());
      // A copy, because the recursion grows slots_ and a reference into it could be left dangling.
      std::vector<Src> next = slots_[i].sources;
      Merge(next);
    }
  }
  // Walks a group to its last bit, descending through directory offsets, and stores the totals in
  // the group's first entry. Other entries keep 0.
  static void Count(std::vector<DirEntry>& t, uint32_t first) {
    uint32_t dirs = 0, files = 0;
    for (uint32_t i = first;; ++i) {
      if (IsDirectory(t[i])) {
        ++dirs;
        Count(t, t[i].Offset);
      } else {
        ++files;
      }
      if (IsLastOfGroup(t[i])) break;
    }
    t[first].Counts = dirs << 16 | files;
  }

  std::vector<Vol> volumes_;
  std::vector<Node> slots_;
};

TEST_F(DirBuildTest, GivesTheTableOfSortedListInsertion) {
  std::mt19937 random(20240517);
  // Directories and files draw on the same few names, so the volumes often collide, also between a
  // file and a directory.
  const char* names[] = {"A", "AB", "AB!", "B", "SOUND", "X.TXT", "Y", "Q"};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<ReferenceBuild::Vol> vols;
    std::vector<std::string> lines;
    const int count = 1 + static_cast<int>(random() % 5);
    for (int v = 0; v < count; ++v) {
      // Just three stamps for up to five volumes, so ties are frequent and the line order gets
      // tested too.
      VolumeWriter w(static_cast<int32_t>(random() % 3));
      const int files = 1 + static_cast<int>(random() % 25);
      for (int f = 0; f < files; ++f) {
        std::string path;
        for (int depth = static_cast<int>(random() % 4); depth > 0; --depth) {
          path += std::string(names[random() % 8]) + "\\";
        }
        w.AddFile(path + names[random() % 8], std::string(random() % 7, 'x'));
      }
      w.SetOrder(static_cast<Order>(random() % 4), static_cast<uint32_t>(random()));
      const std::string name = "V" + std::to_string(v) + ".XOL";
      WriteVolume(name, w);
      vols.push_back({w.Build(), 0});
      // The stamp is read back from the built bytes, at 8 into the header that starts at 272.
      vols.back().ts = static_cast<int32_t>(
          LoadLE32(reinterpret_cast<const uint8_t*>(vols.back().bytes.data()) + 280));
      lines.push_back(name);
    }
    WriteConfig(lines);
    ASSERT_EQ(Start(), 0) << ErrorText();
    const std::vector<DirEntry> want = ReferenceBuild(vols).Build();
    ASSERT_EQ(Core().EntryCount(), static_cast<int32_t>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      const DirEntry& got = Core().EntryAt(static_cast<int32_t>(i));
      EXPECT_EQ(std::string(got.Name, 64), std::string(want[i].Name, 64));
      EXPECT_EQ(got.Size, want[i].Size);
      EXPECT_EQ(got.Offset, want[i].Offset);
      EXPECT_EQ(got.Flags, want[i].Flags);
      EXPECT_EQ(got.Type, want[i].Type);
      // Counts is compared at the first entry of a group alone, as the reference fills it nowhere
      // else.
      if (i == 0 || IsLastOfGroup(Core().EntryAt(static_cast<int32_t>(i - 1)))) {
        EXPECT_EQ(got.Counts, want[i].Counts);
      }
    }
    Forget();
  }
}

TEST_F(DirBuildTest, DamagedCataloguesLeaveASoundTable) {
  const struct {
    Damage damage;
    std::vector<std::string> want;  // what the damaged volume adds to GOOD.TXT
  } cases[] = {
      {Damage::kWrongSignatureByte, {}},
      {Damage::kSignatureOrder0D0A, {}},
      {Damage::kHeaderCutShort, {}},
      {Damage::kSignatureCutShort, {}},
      // The last group (SUB's) lost its last entry: SUB is left out.
      {Damage::kCatalogCutShort, {"A.TXT=1:1"}},
      // SUB's group runs to the end of the file: what was read is kept.
      {Damage::kGroupWithoutLastBit, {"SUB\\", "SUB\\B.TXT=1:2", "A.TXT=1:1"}},
      {Damage::kChildPointsAtAncestor, {"A.TXT=1:1"}},
      {Damage::kChildPointsAtItself, {"A.TXT=1:1"}},
      {Damage::kChildOutsideCatalog, {"A.TXT=1:1"}},
      {Damage::kChildJustPastCatalog, {"A.TXT=1:1"}},
      {Damage::kCatalogOffsetPastEnd, {}},
      // SUB's group is sought at 2 x 84, inside its entry, and runs off the end.
      {Damage::kEntrySizeNot80, {"A.TXT=1:1"}},
      {Damage::kFileDataPastEnd, {"SUB\\", "SUB\\B.TXT=1:2", "A.TXT=1:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.damage));
    // A sound volume beside the damaged one lets the start succeed even when the damaged one adds
    // nothing.
    WriteVolume("GOOD.XOL", VolumeWriter(1).AddFile("GOOD.TXT", "good"));
    WriteVolume("BAD.XOL", VolumeWriter(1)
                               .AddFile("A.TXT", "a")
                               .AddFile("SUB\\B.TXT", "bb")
                               .SetOrder(Order::kSorted)
                               .Damage(c.damage));
    WriteConfig({"GOOD.XOL", "BAD.XOL"});
    ASSERT_EQ(Start(), 0) << ErrorText();
    std::vector<std::string> want = c.want;
    want.push_back("GOOD.TXT=0:4");
    EXPECT_EQ(Tree(), want);
    Forget();
  }
}

TEST_F(DirBuildTest, AVolumeOfOnlyDamageFailsCleanly) {
  // The same damage as above, but with no file in the root: once SUB is left out, no entry remains
  // and the start fails.
  WriteVolume("BAD.XOL",
              VolumeWriter(1).AddFile("SUB\\B.TXT", "bb").Damage(Damage::kChildPointsAtAncestor));
  WriteConfig({"BAD.XOL"});
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(ErrorText(), "Err: -1: Can't start XOL-System (Map corrupt)");
  EXPECT_FALSE(Core().TableLoaded());
}

TEST_F(DirBuildTest, ABigDirectoryBuildsWhole) {
  VolumeWriter writer(1);
  for (int i = 0; i < 40000; ++i) writer.AddFile("BIG\\F" + std::to_string(i), "");
  writer.SetOrder(Order::kShuffled, 3);
  WriteVolume("A.XOL", writer);
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0) << ErrorText();
  // The 40000 files and the entry of BIG itself.
  EXPECT_EQ(Core().EntryCount(), 40001);
  EXPECT_EQ(Core().EntryAt(1).Counts, 40000u);
  EXPECT_EQ(Supplier("BIG\\F0"), "0:0");
  EXPECT_EQ(Supplier("big\\f39999"), "0:0");
  // Starts at 2 because entry 0 is BIG in the root and entry 1 has no predecessor in its group.
  // Strictly ascending also rules out duplicates.
  for (int32_t i = 2; i < Core().EntryCount(); ++i) {
    ASSERT_LT(CompareNames(Core().EntryAt(i - 1).Name, Core().EntryAt(i).Name), 0);
  }
}

TEST_F(DirBuildTest, CapsTheTableAt65535Entries) {
  VolumeWriter writer(1);
  for (int i = 0; i < 70000; ++i) writer.AddFile("F" + std::to_string(i), "");
  WriteVolume("A.XOL", writer);
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_EQ(Core().EntryCount(), 65535);
  // The largest file count that the low 16 bits can hold; the 4465 files beyond it are dropped
  // without failing the start.
  EXPECT_EQ(Core().EntryAt(0).Counts, 65535u);
  EXPECT_EQ(Supplier("F65534"), "0:0");  // kept in reading order
  EXPECT_EQ(Supplier("F65535"), "");
}

// Another process replaces a volume (written beside it, renamed over it)
// between a build's header check and its reading of the catalogue: the
// build starts again and serves the new volume. A volume replaced at every
// try fails the start and leaves the old map; the next start recovers.
TEST_F(DirBuildTest, AVolumeReplacedDuringTheBuildIsReadAgain) {
  WriteConfig({"A.XOL"});
  WriteVolume("A.XOL", VolumeWriter(1).AddFile("OLD", "old"));
  ASSERT_EQ(Start(), 0) << ErrorText();
  const std::string old_map = dir_.Read("XOLT.DMP");
  int32_t next_timestamp = 2;
  const auto replace = [&] {
    WriteVolume(
        "A.NEW",
        VolumeWriter(next_timestamp).AddFile("DATA\\NEW", "new" + std::to_string(next_timestamp)));
    ++next_timestamp;
    std::filesystem::rename(dir_.path() / "A.NEW", dir_.path() / "A.XOL");
  };
  const struct {
    const char* name;
    int replacements;  // at the catalogue open of that many tries in a row
    bool starts;
  } cases[] = {
      {"replaced once", 1, true},
      {"replaced at two tries in a row", 2, true},
      {"replaced at every try", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reload();
    replace();  // the map is stale: the start builds
    SetClock(next_timestamp);
    // The validation of the old map opens A for its header; then each try
    // of the build opens it twice: for its header, then for its catalogue.
    for (int i = 1; i <= c.replacements; ++i) fake_.BeforeNthOpen("A.XOL", 1 + 2 * i, replace);
    if (c.starts) {
      ASSERT_EQ(Start(), 0) << ErrorText();
      const std::string size = std::to_string(3 + std::to_string(next_timestamp - 1).size());
      EXPECT_EQ(Supplier("DATA\\NEW"), "0:" + size);
      EXPECT_EQ(Supplier("OLD"), "");
      Reload();
      ASSERT_EQ(Start(), 0) << ErrorText();  // and the map it wrote is the new volume's
      EXPECT_EQ(Supplier("DATA\\NEW"), "0:" + size);
    } else {
      const std::string before = dir_.Read("XOLT.DMP");
      EXPECT_EQ(Start(), -1);
      EXPECT_EQ(ErrorText(), "Err: -1: Can't start XOL-System (Map corrupt)");
      EXPECT_EQ(dir_.Read("XOLT.DMP"), before);
      fake_.ClearFaults();
      ASSERT_EQ(Start(), 0) << ErrorText();
      EXPECT_NE(Supplier("DATA\\NEW"), "");
    }
    EXPECT_TRUE(dir_.Temporaries().empty());
    fake_.ClearFaults();
  }
  EXPECT_NE(dir_.Read("XOLT.DMP"), old_map);
}

}  // namespace
}  // namespace xolt::test

namespace xolt::test {
namespace {

// A catalogue read that fails while building fails the start and writes no
// map: one built from what was read would pass for current at the next start
// and hide the rest of the volume for good. The next start reads it all.
TEST_F(DirBuildTest, AVolumeThatFailsWhileBuildingWritesNoMap) {
  WriteVolume("GOOD.XOL", authoring::VolumeWriter(1).AddFile("GOOD", "g"));
  // SUB gives the volume a second group, and so a further read that can fail after the root's has
  // succeeded.
  WriteVolume("BAD.XOL", authoring::VolumeWriter(1).AddFile("SUB\\B", "b").AddFile("A", "a"));
  WriteConfig({"GOOD.XOL", "BAD.XOL"});
  const struct {
    const char* name;
    int failing_read;  // counted from the library's load
  } cases[] = {
      // Read 1 is the header check; 2 is the root group, 3 SUB's.
      {"the root group's read fails", 2},
      {"SUB's read fails", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.FailNthRead("BAD.XOL", c.failing_read);
    EXPECT_EQ(Start(), -1);
    EXPECT_EQ(ErrorText(), "Err: -1: Can't start XOL-System (Map corrupt)");
    // Has to be checked before the next start, which succeeds and may write a map of its own.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "XOLT.DMP"));
    fake_.ClearFaults();
    ASSERT_EQ(Start(), 0) << ErrorText();
    EXPECT_EQ(Tree(), (std::vector<std::string>{"SUB\\", "SUB\\B=1:1", "A=1:1", "GOOD=0:1"}));
    Forget();
  }
}

}  // namespace
}  // namespace xolt::test
