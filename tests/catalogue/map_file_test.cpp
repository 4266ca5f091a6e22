// The map file: its layout, when a start reuses it and when it rebuilds, how
// it is replaced, and that no damaged map is ever loaded as a table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "authoring/volume_writer.h"
#include "catalogue/mount_fixture.h"
#include "catalogue/volume_fingerprint.h"
#include "util/dos_time.h"
#include "util/little_endian.h"

namespace xolt::test {
namespace {

using authoring::VolumeWriter;

class MapFileTest : public MountTest {
 public:
  void SetUp() override {
    WriteVolume("A.XOL", VolumeWriter(7).AddFile("DATA\\A.WAV", "wave").AddFile("B", "bee"));
    WriteVolume("B.XOL", VolumeWriter(3).AddFile("DATA\\C", "c"));
    // A time well before any rewrite a case makes, so that a rewrite of the
    // same length shows in the time also where the file system's clock
    // ticks more coarsely than a start takes.
    for (const char* name : {"A.XOL", "B.XOL"}) {
      ASSERT_TRUE(fake_.SetLastWriteTime(name, PackDosTime({2024, 5, 17, 9, 0, 0}))) << name;
    }
    WriteConfig({"*.XOL"});
    SetClock(1);
  }
  std::string Map() { return dir_.Read("XOLT.DMP"); }
  uint32_t Word(const std::string& bytes, size_t at) {
    return LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
  }
  static void Put(std::string& bytes, size_t at, uint32_t value) {
    StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
  }
  static uint32_t Stamp(int minute) { return PackDosTime({2024, 5, 17, 10, minute, 0}); }
  // Writes map bytes and gives the file the time stamp they hold, as a map
  // that was written so would have.
  void WriteMapKeepingTime(const std::string& bytes) {
    dir_.Write("XOLT.DMP", bytes);
    ASSERT_TRUE(fake_.SetLastWriteTime("XOLT.DMP", Word(bytes, 8)));
  }
  std::vector<std::string> Volumes() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < Core().FdCount(); ++i) {
      const FD_Desc& d = Core().Volume(i);
      out.push_back(std::to_string(d.NameOffset) + "," + std::to_string(d.FileCount) + "," +
                    std::to_string(d.Timestamp) + "," + std::to_string(d.Reserved) + "," +
                    std::to_string(d.MediaFlags) + "," + d.Path);
    }
    return out;
  }
  // A way to damage good map bytes, named for the trace.
  struct MapDamage {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  // No damage may let the map load; the good bytes, written again, load
  // with `entries` entries.
  void ExpectEveryDamageRefused(const std::string& good, const std::vector<MapDamage>& cases,
                                int32_t entries) {
    for (const MapDamage& c : cases) {
      SCOPED_TRACE(c.name);
      std::string map = good;
      c.damage(map);
      dir_.Write("XOLT.DMP", map);
      Core().LoadMap();
      EXPECT_FALSE(Core().TableLoaded());
    }
    dir_.Write("XOLT.DMP", good);
    Core().LoadMap();
    EXPECT_EQ(Core().EntryCount(), entries);
  }
  std::string TableBytes() {
    std::string out;
    for (int32_t i = 0; i < Core().EntryCount(); ++i) {
      out.append(reinterpret_cast<const char*>(&Core().EntryAt(i)), sizeof(DirEntry));
    }
    return out;
  }
};

TEST_F(MapFileTest, LaysOutHeaderVolumesNamesAndEntries) {
  dir_.Write("XOLT.CFG", "[XOLT]\r\nB.XOL,3\r\n[END]\r\n");
  ASSERT_EQ(Start(), 0) << ErrorText();
  const std::string map = Map();
  const std::string path = Core().Volume(0).Path;
  EXPECT_TRUE(path.ends_with("B.XOL")) << path;
  ASSERT_EQ(map.size(), 32 + 20 + path.size() + 1 + 2 * 84);
  EXPECT_EQ(map.substr(0, 8), "XOLTMAP2");
  EXPECT_EQ(Word(map, 8), Stamp(1));
  EXPECT_EQ(fake_.LastWriteTime("XOLT.DMP"), Stamp(1));
  EXPECT_EQ(Word(map, 12), *fake_.LastWriteTime("XOLT.CFG"));
  EXPECT_EQ(Word(map, 16), static_cast<uint32_t>(Core().ConfigStamp().ConfigChecksum));
  EXPECT_EQ(Word(map, 20), 2u);                    // EntryCount
  EXPECT_EQ(Word(map, 24), 1u);                    // VolumeCount
  EXPECT_EQ(Word(map, 28), 20 + path.size() + 1);  // NamesEnd
  EXPECT_EQ(Word(map, 32), 20u);                   // NameOffset
  EXPECT_EQ(Word(map, 36), 1u);                    // FileCount
  EXPECT_EQ(Word(map, 40), 3u);                    // Timestamp
  const std::optional<FileIdentity> identity = fake_.IdentityOf(path);
  ASSERT_TRUE(identity);
  EXPECT_EQ(Word(map, 44), VolumeFingerprint(identity->size, identity->write_time));  // Reserved
  EXPECT_NE(Word(map, 44), 0u);
  EXPECT_EQ(Word(map, 48), 3u);  // MediaFlags
  EXPECT_EQ(map.substr(52, path.size() + 1), path + std::string(1, '\0'));
  const size_t entries = 52 + path.size() + 1;
  EXPECT_EQ(map.substr(entries, 64), "DATA" + std::string(60, ' '));
  EXPECT_EQ(Word(map, entries + 68), 1u);           // Offset: its group
  EXPECT_EQ(Word(map, entries + 72), 0xC0u);        // Flags: directory, last
  EXPECT_EQ(Word(map, entries + 76), 0xC0000000u);  // Type
  EXPECT_EQ(Word(map, entries + 80), 1u << 16);     // Counts
  EXPECT_EQ(map.substr(entries + 84, 64), "C" + std::string(63, ' '));
  EXPECT_EQ(Word(map, entries + 84 + 64), 1u);     // Size
  EXPECT_EQ(Word(map, entries + 84 + 68), 300u);   // Offset in the volume
  EXPECT_EQ(Word(map, entries + 84 + 72), 0x40u);  // Flags: volume 0, last
  EXPECT_EQ(Word(map, entries + 84 + 76), 0x40000000u);
  EXPECT_TRUE(dir_.Temporaries().empty());
}

// The clock moves on before the second start, so a silent rebuild would put minute 2 into the
// header even if the tables came out equal.
TEST_F(MapFileTest, ANextStartReadsBackTheSameTables) {
  ASSERT_EQ(Start(), 0) << ErrorText();
  const std::string table = TableBytes();
  const std::vector<std::string> volumes = Volumes();
  ASSERT_EQ(volumes.size(), 2u);
  Reload();
  SetClock(2);
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_EQ(Word(Map(), 8), Stamp(1));  // reused, not rebuilt
  EXPECT_EQ(TableBytes(), table);
  EXPECT_EQ(Volumes(), volumes);
  // And a second start in the same load replaces the table with the same one.
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(TableBytes(), table);
}

// Each pass writes a map at minute 1, applies one change and starts again at minute 2. Damage to
// the map must lead to a rebuild and a start that succeeds, not to an error.
TEST_F(MapFileTest, RebuildsExactlyWhenSomethingItRecordsChanged) {
  const struct {
    const char* name;
    std::function<void(MapFileTest&)> change;
    bool rebuilds;
  } cases[] = {
      {"nothing changed", [](MapFileTest&) {}, false},
      {"a volume's bytes changed, its Timestamp not",
       [](MapFileTest& t) { t.WriteVolume("B.XOL", VolumeWriter(3).AddFile("OTHER", "o")); }, true},
      {"a volume's bytes changed, its Timestamp not, in a map without fingerprints",
       [](MapFileTest& t) {
         std::string map = t.Map();
         // Clears Reserved in each 20-byte record. With no fingerprint to compare and an equal
         // Timestamp, the changed volume goes unnoticed and the map is reused.
         for (uint32_t i = 0; i < t.Word(map, 24); ++i) Put(map, 32 + 20 * i + 12, 0);
         t.WriteMapKeepingTime(map);
         t.WriteVolume("B.XOL", VolumeWriter(3).AddFile("OTHER", "o"));
       },
       false},
      {"a volume rewritten with the same bytes",
       [](MapFileTest& t) { t.WriteVolume("B.XOL", VolumeWriter(3).AddFile("DATA\\C", "c")); },
       true},
      {"the map's own time changed",
       [](MapFileTest& t) { t.fake_.SetLastWriteTime("XOLT.DMP", Stamp(30)); }, true},
      {"the configuration saved unchanged with a new date",
       [](MapFileTest& t) { t.fake_.SetLastWriteTime("XOLT.CFG", Stamp(40)); }, true},
      {"the configuration's bytes changed, its date not",
       [](MapFileTest& t) {
         // The old date is put back after the write, which leaves the checksum in the header as
         // the only sign of the change.
         const auto age = t.fake_.LastWriteTime("XOLT.CFG");
         t.dir_.Write("XOLT.CFG", "[XOLT]\r\n*.XOL \r\n[END]\r\n");
         t.fake_.SetLastWriteTime("XOLT.CFG", *age);
       },
       true},
      {"a new volume that the wildcard picks up",
       [](MapFileTest& t) { t.WriteVolume("C.XOL", VolumeWriter(1).AddFile("N", "n")); }, true},
      {"a volume with another Timestamp",
       [](MapFileTest& t) { t.WriteVolume("B.XOL", VolumeWriter(4).AddFile("DATA\\C", "c")); },
       true},
      {"a volume gone", [](MapFileTest& t) { std::filesystem::remove(t.dir_.path() / "B.XOL"); },
       true},
      {"the map's signature damaged",
       [](MapFileTest& t) {
         std::string map = t.Map();
         map[7] = '3';
         t.WriteMapKeepingTime(map);
       },
       true},
      {"the map shorter than its counts announce",
       [](MapFileTest& t) { t.WriteMapKeepingTime(t.Map().substr(0, t.Map().size() - 1)); }, true},
      {"the map longer than its counts announce",
       [](MapFileTest& t) { t.WriteMapKeepingTime(t.Map() + "x"); }, true},
      {"the map cut inside its header",
       [](MapFileTest& t) { t.WriteMapKeepingTime(t.Map().substr(0, 20)); }, true},
      {"the map's EntryCount above 65535",
       [](MapFileTest& t) {
         std::string map = t.Map();
         // The low sixteen bits keep the true count, so a check that looked at those alone would
         // let this pass.
         Put(map, 20, 0x10000 + t.Word(map, 20));
         t.WriteMapKeepingTime(map);
       },
       true},
      {"the map's VolumeCount above 128",
       [](MapFileTest& t) {
         std::string map = t.Map();
         Put(map, 24, 130);
         t.WriteMapKeepingTime(map);
       },
       true},
      {"a recorded path changed",
       [](MapFileTest& t) {
         std::string map = t.Map();
         // Two records take 40 bytes, so the names start at 72. Flipping 0x20 changes only the
         // case of an ASCII letter, and even that must count as another path.
         map[32 + 40 + 3] ^= 0x20;  // a letter of the first path
         t.WriteMapKeepingTime(map);
       },
       true},
      {"a NameOffset outside the names area",
       [](MapFileTest& t) {
         std::string map = t.Map();
         // Byte 52 is the NameOffset of the second record.
         Put(map, 32 + 20, 0x7FFFFFF0);
         t.WriteMapKeepingTime(map);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(Start(), 0) << ErrorText();
    const std::vector<std::string> volumes = Volumes();
    Reload();
    c.change(*this);
    SetClock(2);
    EXPECT_EQ(Start(), 0) << ErrorText();
    // The header's stamp is the clock's time at the write, so minute 2 appears only if this start
    // wrote the map.
    EXPECT_EQ(Word(Map(), 8), c.rebuilds ? Stamp(2) : Stamp(1));
    // B comes from A.XOL, which none of the changes touches, so the answer must be the same after
    // reuse and after a rebuild.
    EXPECT_EQ(Supplier("B"), "0:3");
    Forget();
    // SetUp would leave this volume in place, and the wildcard would pick it up in later passes.
    std::filesystem::remove(dir_.path() / "C.XOL");
  }
}

// A map that can't be written fails the start and leaves the old map. One
// written whole that can't be renamed over the old one (which another
// process holds open, on Windows) leaves the old map too, but the start
// serves the table it built.
TEST_F(MapFileTest, AFailedWriteLeavesTheOldMap) {
  const struct {
    const char* name;
    std::function<void(FakePlatform&)> fault;
    bool starts;
  } cases[] = {
      {"create fails", [](FakePlatform& f) { f.FailCreate("XOLT.DMP.*.tmp"); }, false},
      {"write fails", [](FakePlatform& f) { f.FailNthWrite("XOLT.DMP.*.tmp", 1); }, false},
      {"rename fails", [](FakePlatform& f) { f.FailReplace(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Start(), 0) << ErrorText();
    const std::string old_map = Map();
    Reload();
    WriteVolume("B.XOL", VolumeWriter(4).AddFile("DATA\\C", "c"));  // forces a rebuild
    c.fault(fake_);
    SetClock(2);
    if (c.starts) {
      ASSERT_EQ(Start(), 0) << ErrorText();
      EXPECT_EQ(Supplier("DATA\\C"), "1:1");
    } else {
      EXPECT_EQ(Start(), -1);
      EXPECT_EQ(ErrorText(), "Err: -1: Can't start XOL-System (Map corrupt)");
      EXPECT_FALSE(Core().TableLoaded());
    }
    EXPECT_EQ(Map(), old_map);
    EXPECT_TRUE(dir_.Temporaries().empty());
    fake_.ClearFaults();
    Forget();
    SetUp();
  }
}

// The map that a start has just written may be replaced at once by another
// process's, built from other versions of the volumes, or fail to read: the
// start serves the table it built all the same.
TEST_F(MapFileTest, AStartServesTheTableItBuiltWhateverBecomesOfTheMap) {
  ASSERT_EQ(Start(), 0) << ErrorText();
  const std::string other_map = Map();  // of A and B as they were
  const struct {
    const char* name;
    std::function<void(MapFileTest&)> after_write;
  } cases[] = {
      {"another process's map renamed over ours",
       [&](MapFileTest& t) {
         t.fake_.AfterNextReplace([&t, &other_map] { t.dir_.Write("XOLT.DMP", other_map); });
       }},
      {"the map can't be read",
       [](MapFileTest& t) {
         for (int n = 1; n <= 4; ++n) t.fake_.FailNthRead("XOLT.DMP", n);
       }},
      {"the map is removed",
       [](MapFileTest& t) {
         t.fake_.AfterNextReplace([&t] { std::filesystem::remove(t.dir_.path() / "XOLT.DMP"); });
       }},
  };
  int32_t timestamp = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reload();
    ++timestamp;
    WriteVolume("B.XOL", VolumeWriter(timestamp).AddFile("DATA\\D", "dd"));  // forces a rebuild
    SetClock(timestamp);
    c.after_write(*this);
    ASSERT_EQ(Start(), 0) << ErrorText();
    EXPECT_EQ(Supplier("DATA\\D"), "1:2");
    EXPECT_EQ(Supplier("DATA\\C"), "");
    EXPECT_EQ(Supplier("B"), "0:3");
    fake_.ClearFaults();
  }
}

TEST_F(MapFileTest, LoadMapNeverLoadsADamagedTable) {
  // A.XOL alone: entries 0 DATA, 1 B (file), 2 A.WAV (DATA's group).
  dir_.Write("XOLT.CFG", authoring::ConfigText({"A.XOL"}));
  ASSERT_EQ(Start(), 0) << ErrorText();
  const std::string good = Map();
  const size_t entries = 32 + Word(good, 28);
  ASSERT_EQ(good.size(), entries + 3 * 84);
  const std::vector<MapDamage> cases = {
      {"one byte short", [](std::string& m) { m.pop_back(); }},
      {"one byte over", [](std::string& m) { m.push_back('\0'); }},
      {"EntryCount 0", [](std::string& m) { Put(m, 20, 0); }},
      {"EntryCount above 65535", [](std::string& m) { Put(m, 20, 0x10003); }},
      {"VolumeCount 129", [](std::string& m) { Put(m, 24, 129); }},
      {"NamesEnd inside the records", [](std::string& m) { Put(m, 28, 4); }},
      {"NameOffset past NamesEnd", [](std::string& m) { Put(m, 32, 0x1000); }},
      {"a child group past the end", [&](std::string& m) { Put(m, entries + 68, 3); }},
      {"a child group back at the root", [&](std::string& m) { Put(m, entries + 68, 0); }},
      {"a child group inside its own", [&](std::string& m) { Put(m, entries + 68, 1); }},
      {"Counts wrong", [&](std::string& m) { Put(m, entries + 80, 2u << 16); }},
      {"a file of volume 5", [&](std::string& m) { Put(m, entries + 84 + 72, 0x45); }},
      {"no last entry at the end",
       [&](std::string& m) {
         Put(m, entries + 2 * 84 + 72, 0);
         Put(m, entries + 2 * 84 + 76, 0);
       }},
      {"Flags and Type disagree", [&](std::string& m) { Put(m, entries + 76, 0x40000000u); }},
      // Bits of Flags above its eight where Type keeps its kind must not pass
      // for Type's: the group would have no last entry.
      {"the last bit in Flags' second byte, none in Type",
       [&](std::string& m) {
         Put(m, entries + 2 * 84 + 72, 0x4040);
         Put(m, entries + 2 * 84 + 76, 0);
       }},
  };
  ExpectEveryDamageRefused(good, cases, 3);
}

// Tables whose every group is well formed but that don't make one tree in
// the build's order: lookups in them would miss files or answer twice.
TEST_F(MapFileTest, LoadMapNeverLoadsATableOutOfShape) {
  WriteVolume("C.XOL", VolumeWriter(5)
                           .AddFile("DATA\\A", "a")
                           .AddFile("MUSIC\\B", "b")
                           .AddFile("C", "c")
                           .AddFile("D", "d"));
  dir_.Write("XOLT.CFG", authoring::ConfigText({"C.XOL"}));
  ASSERT_EQ(Start(), 0) << ErrorText();
  const std::string good = Map();
  const size_t entries = 32 + Word(good, 28);
  // 0 DATA, 1 MUSIC, 2 C, 3 D; 4 A (DATA's group); 5 B (MUSIC's group).
  ASSERT_EQ(good.size(), entries + 6 * 84);
  ASSERT_EQ(Word(good, entries + 68), 4u);
  ASSERT_EQ(Word(good, entries + 84 + 68), 5u);
  const auto name_of = [&](std::string& m, size_t to, size_t from) {
    m.replace(entries + 84 * to, 64, good, entries + 84 * from, 64);
  };
  const std::vector<MapDamage> cases = {
      // Every entry is covered as often as the table has entries, B never.
      {"two directories share a group", [&](std::string& m) { Put(m, entries + 84 + 68, 4); }},
      {"directories out of order",
       [&](std::string& m) {
         name_of(m, 0, 1);
         name_of(m, 1, 0);
       }},
      {"files out of order",
       [&](std::string& m) {
         name_of(m, 2, 3);
         name_of(m, 3, 2);
       }},
      {"a name twice", [&](std::string& m) { name_of(m, 3, 2); }},
  };
  ExpectEveryDamageRefused(good, cases, 6);
}

// A rebuild after a stop builds in the storage of the table it replaces, one
// without a stop beside the table still in use: each start serves the
// volumes as they are now, and the next start's table nothing of the last.
TEST_F(MapFileTest, RebuildsServeTheNewVolumesWithAndWithoutAStop) {
  ASSERT_EQ(Start(), 0) << ErrorText();
  const struct {
    const char* name;
    bool stop;
  } cases[] = {{"after a stop", true}, {"without a stop", false}, {"after a stop again", true}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stop) Lib().Fsm().ExitAll();
    ++round;
    const std::string content(2 + round, 'x');
    const std::string added = "NEW" + std::to_string(round);
    WriteVolume("B.XOL", VolumeWriter(3 + round).AddFile("DATA\\C", content).AddFile(added, "n"));
    ASSERT_EQ(Start(), 0) << ErrorText();
    EXPECT_FALSE(Core().MapKept());
    EXPECT_EQ(Supplier("DATA\\C"), "1:" + std::to_string(content.size()));
    EXPECT_EQ(Supplier(added), "1:1");
    EXPECT_EQ(Supplier("NEW" + std::to_string(round - 1)), "");
    EXPECT_EQ(Supplier("DATA\\A.WAV"), "0:4");
    EXPECT_EQ(Core().EntryCount(), 5);  // DATA, B, NEWn; A.WAV, C
  }
}

// The start fails, yet the map is written: a bare header with zero counts and no names.
TEST_F(MapFileTest, NoVolumesStillWritesAnEmptyMap) {
  WriteConfig({"NONE.XOL"});
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(ErrorText(), "Err: -1: Can't start XOL-System (No Files)");
  const std::string map = Map();
  ASSERT_EQ(map.size(), 32u);
  EXPECT_EQ(Word(map, 20), 0u);
  EXPECT_EQ(Word(map, 24), 0u);
  EXPECT_EQ(Word(map, 28), 0u);
}

TEST_F(MapFileTest, AStartFromACdDriveAlwaysBuildsIntoDriveC) {
  const std::filesystem::path disc = dir_.path() / "disc";
  std::filesystem::create_directories(disc);
  dir_.Write("disc/A.XOL", VolumeWriter(1).AddFile("F", "f").Build());
  dir_.Write("disc/XOLT.CFG", authoring::ConfigText({"A.XOL"}));
  fake_.AddCdDrive('E', disc.string());
  fake_.SetLabel('E', "GAME1");
  fake_.SetCurrentDirectory("E:\\");
  // Drive C of the test machine is left alone: the write there is refused.
  fake_.FailCreate("C:\\XOLT.DMP.*.tmp");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    EXPECT_EQ(Start(1, "GAME"), -1);
    EXPECT_EQ(ErrorText(), "Err: -1: Can't start XOL-System (Map corrupt)");
    EXPECT_EQ(Core().MapFileName(), "C:\\XOLT.DMP");
    EXPECT_EQ(fake_.CreateCount("C:\\XOLT.DMP.*.tmp"), start);
    EXPECT_EQ(fake_.CreateCount("E:\\XOLT.DMP.*.tmp"), 0);
  }
}

// The check of a loaded table orders most names by their first eight bytes
// alone; a control byte, a shared first word or a prefix must still order
// as CompareRunNames does, so a table the build could write loads and one
// out of order never does.
TEST(TableIsSoundTest, OrdersFileNamesAsTheRunsAreSorted) {
  const struct {
    std::string first, second;
    bool sound;
  } cases[] = {
      {"A", "B", true},
      {"B", "A", false},
      {"A", "A", false},
      {"A", "AB", true},
      {"AB", "A", false},
      {"A", std::string("A\x01", 2), true},
      {std::string("A\x01", 2), "A", false},
      {"\x1f", "A", true},
      {"A B", std::string("A\x01", 2), false},
      {std::string("A\x01", 2), "A B", true},
      {"ABCDEFGHI", "ABCDEFGHJ", true},
      {"ABCDEFGHJ", "ABCDEFGHI", false},
      {"z", "\xE9", true},
      {"\xE9", "z", false},
      {"F0009.DAT", "F0010.DAT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    // A root of three files: the pair, then a last one after both.
    std::vector<DirEntry> table(3);
    const std::string names[] = {c.first, c.second, "\xFF"};
    for (size_t i = 0; i < table.size(); ++i) {
      DirEntry& e = table[i];
      std::memset(&e, 0, sizeof e);
      std::memset(e.Name, ' ', sizeof e.Name);
      std::memcpy(e.Name, names[i].data(), names[i].size());
    }
    table[0].Counts = 3;
    table[2].Flags = kFlagLast;
    table[2].Type = kTypeLast;
    EXPECT_EQ(CompareRunNames(table[0].Name, table[1].Name) < 0, c.sound);
    EXPECT_EQ(TableIsSound(table.data(), 3, 1, nullptr), c.sound);
  }
}

}  // namespace
}  // namespace xolt::test
