#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "interface/query_fixture.h"
#include "support/temp_dir.h"

namespace xolt::test {
namespace {

constexpr uint32_t kDiskTime = 0x5A2C6000;

class ListingsTest : public QueryTest {
 protected:
  int32_t Open(std::string_view path, int32_t flags) {
    return Fsm().FindOpen(Prefixed(path), flags);
  }
  // Reads a listing to its end; the results of FindNext in *codes.
  std::vector<FindEntry> ReadAll(int32_t handle, std::vector<int32_t>* codes = nullptr) {
    std::vector<FindEntry> out;
    for (int guard = 0; guard < 1000; ++guard) {
      FindEntry e;
      std::memset(&e, 0xCC, sizeof e);
      const int32_t rc = Fsm().FindNext(handle, &e);
      if (codes) codes->push_back(rc);
      if (rc < 0) break;
      out.push_back(e);
      if (rc == 0) break;
    }
    return out;
  }
  // The names of a listing, each followed by "|"; "" when nothing is listed.
  std::string Names(std::string_view path, int32_t flags) {
    const int32_t handle = Open(path, flags);
    if (handle <= 0) return handle == 0 ? "" : "error " + std::to_string(handle);
    std::string names;
    for (const FindEntry& e : ReadAll(handle)) names += std::string(e.Name) + "|";
    return names;
  }
};

TEST_F(ListingsTest, VolumesListDirectoriesFirstInByteOrder) {
  Install({{"Z.TXT", 5, 0}, {"M.TXT", 7, 1}, {"B\\X"}, {"A\\X"}, {"A.TXT", 9, 1}, {"_.TXT", 1, 0}},
          {FixedVolume("Z:\\A.XOL", 0x11111111), FixedVolume("Z:\\B.XOL", 0x22222222)});
  const int32_t handle = Open("", FIND_VOLUMES);
  ASSERT_EQ(handle, 1);
  std::vector<int32_t> codes;
  const std::vector<FindEntry> got = ReadAll(handle, &codes);
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 1, 1, 1, 1, 0}));
  const struct {
    const char* name;
    int32_t size;
    int32_t attributes;
    double time;
  } want[] = {
      {"A", 0, 0x50, 0},
      {"B", 0, 0x50, 0},
      {"A.TXT", 9, 0x40, 0x22222222},
      {"M.TXT", 7, 0x40, 0x22222222},
      {"Z.TXT", 5, 0x40, 0x11111111},
      {"_.TXT", 1, 0x40, 0x11111111},  // byte order: '_' after the letters
  };
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(std::string(got[i].Name, sizeof got[i].Name),
              std::string(want[i].name) + std::string(64 - std::strlen(want[i].name), '\0'));
    EXPECT_EQ(got[i].Size, want[i].size);
    EXPECT_EQ(got[i].Attributes, want[i].attributes);
    EXPECT_EQ(got[i].Time, want[i].time);
  }
  // The last entry closed the handle.
  FindEntry e;
  EXPECT_EQ(Fsm().FindNext(handle, &e), -8);
  EXPECT_EQ(Fsm().FindClose(handle), -8);
  EXPECT_EQ(LastError(), "Err: -8: Find Handle invalid: 1");
}

TEST_F(ListingsTest, PathFormsOfBothSources) {
  Install({{"A\\IN_A.TXT"}, {"ROOT.TXT"}});
  disk_.AddDir("A");
  disk_.AddFile("A\\ON_DISK.TXT");
  const struct {
    const char* path;
    int32_t flags;
    const char* want;
  } cases[] = {
      {"A\\", FIND_VOLUMES, "IN_A.TXT|"},
      {"A\\*.*", FIND_VOLUMES, "IN_A.TXT|"},  // the text after the last backslash is ignored
      {"A", FIND_VOLUMES, "A|ROOT.TXT|"},     // so A lists the directory that holds A
      {"a\\", FIND_VOLUMES, "IN_A.TXT|"},
      {"A", FIND_DISK, "ON_DISK.TXT|"},
      {"A\\", FIND_DISK, "ON_DISK.TXT|"},
      {"A\\*.*", FIND_DISK, ""},
      {"NOWHERE", FIND_DISK, ""},  // a missing disk directory is no failure
      {"A\\", 0, ""},
      {"A\\", 0x08, ""},  // other bits are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
    EXPECT_EQ(Names(c.path, c.flags), c.want);
  }
  // None of them left a handle open.
  for (int32_t handle = 1; handle <= 5; ++handle) EXPECT_EQ(Open("", FIND_VOLUMES), handle);
}

TEST_F(ListingsTest, FiveHandlesAtMost) {
  Install({{"ONE.TXT"}, {"TWO.TXT"}});
  for (int32_t handle = 1; handle <= 5; ++handle) EXPECT_EQ(Open("", FIND_VOLUMES), handle);
  EXPECT_EQ(Open("", FIND_VOLUMES), -5);
  EXPECT_EQ(LastError(), "Err: -5: Can't find free search handle");
  EXPECT_EQ(Open("", 0), -5);  // the slot is taken before the flags are looked at
  EXPECT_EQ(Fsm().FindClose(3), 0);
  EXPECT_EQ(Open("", FIND_VOLUMES), 3);
  // A handle read to its end is free again.
  ReadAll(2);
  EXPECT_EQ(Open("", FIND_VOLUMES), 2);
}

TEST_F(ListingsTest, HandleChecksTellFreeSlotsFromBadNumbers) {
  Install({{"ONE.TXT"}, {"TWO.TXT"}});
  ASSERT_EQ(Open("", FIND_VOLUMES), 1);
  const struct {
    bool next;  // FindNext, else FindClose
    int32_t handle;
    int32_t want;
    const char* text;
  } cases[] = {
      {true, 0, -13, "Err: -13: No active find for handle 0"},
      {true, -1, -13, "Err: -13: No active find for handle -1"},
      {true, 6, -13, "Err: -13: No active find for handle 6"},
      {true, 2, -8, "Err: -8: Find Handle invalid: 2"},
      {true, 5, -8, "Err: -8: Find Handle invalid: 5"},
      {false, 6, -13, "Err: -13: No active find for handle 6"},
      {false, -7, -13, "Err: -13: No active find for handle -7"},
      {false, 4, -8, "Err: -8: Find Handle invalid: 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.next ? "next " : "close ") + std::to_string(c.handle));
    FindEntry e;
    EXPECT_EQ(c.next ? Fsm().FindNext(c.handle, &e) : Fsm().FindClose(c.handle), c.want);
    EXPECT_EQ(LastError(), c.text);
  }
  // Closing 0 does nothing and reports nothing.
  EXPECT_EQ(Fsm().FindClose(0), 0);
  EXPECT_EQ(LastError(), "Err: -8: Find Handle invalid: 4");
  // Closing in the middle of a listing frees the handle.
  FindEntry e;
  EXPECT_EQ(Fsm().FindNext(1, &e), 1);
  EXPECT_EQ(Fsm().FindClose(1), 0);
  EXPECT_EQ(Fsm().FindNext(1, &e), -8);
}

TEST_F(ListingsTest, NullEntryUsesUpItsEntry) {
  Install({{"ONE.TXT"}, {"TWO.TXT"}});
  ASSERT_EQ(Open("", FIND_VOLUMES), 1);
  EXPECT_EQ(Fsm().FindNext(1, nullptr), 1);
  FindEntry e;
  EXPECT_EQ(Fsm().FindNext(1, &e), 0);
  EXPECT_STREQ(e.Name, "TWO.TXT");
}

TEST_F(ListingsTest, DirectoryMissingFromVolumesFailsWhateverTheDiskHolds) {
  Install({{"A\\X"}});
  disk_.AddDir("DISKONLY");
  disk_.AddFile("DISKONLY\\F.TXT");
  for (int32_t flags : {FIND_VOLUMES, FIND_VOLUMES | FIND_DISK, FIND_DISKWINS}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(Open("diskonly\\", flags), -3);
    EXPECT_EQ(LastError(), "Err: -3: Invalid Path: (diskonly\\)");
  }
  FindEntry e;
  EXPECT_EQ(Fsm().FindNext(1, &e), -8);  // no slot was taken
  EXPECT_EQ(Names("DISKONLY\\", FIND_DISK), "F.TXT|");
  // Without a table every directory is missing.
  library_.Catalogue().InstallTable({}, {});
  EXPECT_EQ(Open("", FIND_VOLUMES), -3);
  EXPECT_EQ(LastError(), "Err: -3: Invalid Path: ()");
}

TEST_F(ListingsTest, DiskListingShowsWhatTheHostMayOpen) {
  disk_.AddDir("G");
  disk_.AddDir("G\\sub", kAttrDirectory, 0x11112222);
  disk_.AddDir("G\\.git");
  disk_.AddDir("G\\_under");
  disk_.AddDir("G\\HIDDEN", kAttrDirectory | kAttrHidden);
  disk_.AddFile("G\\MixEd.Txt", 0x100000005ull, 0x5A6B1234, kAttrArchive | kAttrReadOnly);
  disk_.AddFile("G\\.profile", 3);
  disk_.AddFile("G\\sys.bin", 3, kDiskTime, kAttrSystem);
  disk_.AddFile("G\\\xe9t\xe9.txt", 4);  // été in Windows-1252
  disk_.AddFile("G\\" + std::string(64, 'L'), 6);
  disk_.AddFile("G\\" + std::string(65, 'M'), 7);
  disk_.AddFile("G\\dup.txt", 1);
  disk_.AddFile("G\\DUP.TXT", 2);  // the platform reports a name twice: the later wins
  const int32_t handle = Open("G", FIND_DISK);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(disk_.last_pattern, "G\\*");
  const std::vector<FindEntry> got = ReadAll(handle);
  const struct {
    std::string name;
    int32_t size;
    int32_t attributes;
    double time;
  } want[] = {
      {"_UNDER", 0, 0x10, kDiskTime},  // the platform's order: punctuation first
      {"SUB", 0, 0x10, 0x11112222},    // a directory's size is 0
      {".PROFILE", 3, 0x20, kDiskTime},
      {"DUP.TXT", 2, 0x20, kDiskTime},
      {std::string(64, 'L'), 6, 0x20, kDiskTime},
      {"MIXED.TXT", 5, 0x21, 0x5A6B1234},  // the low 32 bits of the size
      {"\xc9T\xc9.TXT", 4, 0x20, kDiskTime},
  };
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(std::string(got[i].Name, strnlen(got[i].Name, 64)), want[i].name);
    EXPECT_EQ(got[i].Size, want[i].size);
    EXPECT_EQ(got[i].Attributes, want[i].attributes);
    EXPECT_EQ(got[i].Time, want[i].time);
  }
}

// Our choice: the root of the merged directory lists the process's current
// directory on disk, not the root of the drive.
TEST_F(ListingsTest, DiskRootIsTheCurrentDirectory) {
  disk_.AddFile("TOP.TXT");
  EXPECT_EQ(Names("", FIND_DISK), "TOP.TXT|");
  EXPECT_EQ(disk_.last_pattern, "*");
}

TEST_F(ListingsTest, MergeKeepsByteOrderPlacesAndPicksOneRecordPerName) {
  Install({{"D1\\X"}, {"D3\\X"}, {"A.TXT", 10, 0}, {"C.TXT", 11, 0}, {"E.TXT", 12, 0}});
  disk_.AddDir("D0");
  disk_.AddDir("D1");
  disk_.AddDir("D2");
  disk_.AddFile("b.txt", 20);
  disk_.AddFile("C.TXT", 21);
  disk_.AddFile("F.TXT", 22);
  const struct {
    int32_t flags;
    const char* want;  // name:size:attributes
  } cases[] = {
      // Our choice without FIND_DISKWINS: the merged directory's record stays.
      {FIND_VOLUMES | FIND_DISK,
       "D0:0:16|D1:0:80|D2:0:16|D3:0:80|A.TXT:10:64|B.TXT:20:32|C.TXT:11:64|E.TXT:12:64|"
       "F.TXT:22:32|"},
      {FIND_DISKWINS,
       "D0:0:16|D1:0:16|D2:0:16|D3:0:80|A.TXT:10:64|B.TXT:20:32|C.TXT:21:32|E.TXT:12:64|"
       "F.TXT:22:32|"},
      {FIND_DISKWINS | FIND_VOLUMES,
       "D0:0:16|D1:0:16|D2:0:16|D3:0:80|A.TXT:10:64|B.TXT:20:32|"
       "C.TXT:21:32|E.TXT:12:64|F.TXT:22:32|"},
      // Without merging, each source's kind stays in its own run.
      {FIND_VOLUMES, "D1:0:80|D3:0:80|A.TXT:10:64|C.TXT:11:64|E.TXT:12:64|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const int32_t handle = Open("", c.flags);
    ASSERT_GT(handle, 0);
    std::string got;
    for (const FindEntry& e : ReadAll(handle)) {
      got += std::string(e.Name) + ":" + std::to_string(e.Size) + ":" +
             std::to_string(e.Attributes) + "|";
    }
    EXPECT_EQ(got, c.want);
  }
}

// The disk list comes in the platform's case-insensitive order, which can
// disagree with byte order ("_A" before "B", but '_' is 0x5F). The merge walks
// it as it comes and only moves forward, so such names are placed where the
// walk meets them.
TEST_F(ListingsTest, MergeWalksTheDiskInItsOwnOrder) {
  const struct {
    std::vector<const char*> tree;
    std::vector<const char*> disk;
    const char* want;
  } cases[] = {
      {{"A", "C"}, {"_A", "B"}, "A|C|B|_A|"},
      {{"M"}, {"A", "B"}, "A|B|M|"},
      {{"A", "B"}, {}, "A|B|"},
      {{"B"}, {"A", "B", "C"}, "A|B|C|"},
  };
  for (const auto& c : cases) {
    std::vector<TableItem> items;
    std::string trace;
    for (const char* name : c.tree) items.push_back({name});
    items.push_back({"DIR\\X"});  // keeps the table loaded when tree is empty
    MemoryPlatform disk;
    Library library(disk);
    library.Catalogue().InstallTable(BuildDirTable(items), {FixedVolume("Z:\\A.XOL", 1)});
    for (const char* name : c.disk) disk.AddFile(name);
    SCOPED_TRACE(c.want);
    const int32_t handle = library.Fsm().FindOpen("", FIND_VOLUMES | FIND_DISK);
    ASSERT_GT(handle, 0);
    std::string got;
    FindEntry e;
    for (int32_t rc = 1; rc == 1;) {
      rc = library.Fsm().FindNext(handle, &e);
      ASSERT_GE(rc, 0);
      if (std::string(e.Name) != "DIR") got += std::string(e.Name) + "|";
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(ListingsTest, TableNamesLoseTheBytesUpToBlankAroundThem) {
  Install({{"\x01 C.TXT\x1F"}, {std::string(64, 'N')}, {"  "}});
  // In table order: 0x01 sorts before the blank-only name.
  EXPECT_EQ(Names("", FIND_VOLUMES), "C.TXT||" + std::string(64, 'N') + "|");
}

TEST_F(ListingsTest, DamagedGroupEndsAtTheTable) {
  std::vector<DirEntry> table = BuildDirTable({{"A.TXT"}, {"B.TXT"}});
  table.back().Flags &= ~kFlagLast;  // no entry ends the group
  table.back().Type &= ~kTypeLast;
  table[1].Flags = 40;  // a volume the map does not record
  library_.Catalogue().InstallTable(std::move(table), {FixedVolume("Z:\\A.XOL", 7)});
  const int32_t handle = Open("", FIND_VOLUMES);
  ASSERT_EQ(handle, 1);
  const std::vector<FindEntry> got = ReadAll(handle);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Time, 7);
  EXPECT_EQ(got[1].Time, 0);
}

// A listing of the volumes alone reads the table as FindNext goes: a table
// put in place under it (as only a test does, without a stop) ends it with
// nothing written, rather than hand out another table's entries.
TEST_F(ListingsTest, AWalkingListingEndsWhenItsTableIsReplaced) {
  Install({{"A.TXT"}, {"B.TXT"}, {"C.TXT"}});
  const int32_t handle = Open("", FIND_VOLUMES);
  ASSERT_EQ(handle, 1);
  FindEntry e;
  ASSERT_EQ(Fsm().FindNext(handle, &e), 1);
  EXPECT_STREQ(e.Name, "A.TXT");
  Install({{"X.TXT"}, {"Y.TXT"}, {"Z.TXT"}});
  std::memset(&e, 0xCC, sizeof e);
  EXPECT_EQ(Fsm().FindNext(handle, &e), 0);
  EXPECT_EQ(static_cast<unsigned char>(e.Name[0]), 0xCC);
  EXPECT_EQ(Fsm().FindNext(handle, &e), -8);
}

// An upper-casing that stops at the first zero byte, as one built on C
// strings would: the names are then upper-cased one at a time.
class ZeroStoppingDisk : public MemoryPlatform {
 public:
  std::string UpperAnsi(std::string text) override {
    text.resize(std::strlen(text.c_str()));
    return MemoryPlatform::UpperAnsi(std::move(text));
  }
};

TEST(ListingsUpperCaseTest, NamesSurviveAnUpperCasingThatStopsAtZero) {
  ZeroStoppingDisk disk;
  Library library(disk);
  disk.AddFile("b.txt", 2);
  disk.AddFile("a.txt", 1);
  disk.AddDir("dir");
  const int32_t handle = library.Fsm().FindOpen("", FIND_DISK);
  ASSERT_EQ(handle, 1);
  std::string got;
  FindEntry e;
  for (int32_t rc = 1; rc == 1;) {
    rc = library.Fsm().FindNext(handle, &e);
    ASSERT_GE(rc, 0);
    got += std::string(e.Name, 64) + "|";
  }
  const auto field = [](const char* name) {
    return std::string(name) + std::string(64 - std::strlen(name), '\0') + "|";
  };
  EXPECT_EQ(got, field("DIR") + field("A.TXT") + field("B.TXT"));
}

// The same listings on the product's own platform, over real files.
class HostDiskListingTest : public ::testing::Test {
 protected:
  HostDiskListingTest() {
    folder_.Write("G/MixEd.Txt", "12345");
    folder_.Write("G/a.txt", "1");
    folder_.Write("G/.profile", "abc");
    folder_.Write("G/sub/inner.txt", "x");
    std::filesystem::create_directories(folder_.path() / "G" / ".git");
    library_.Catalogue().InstallTable(BuildDirTable({{"G\\A.TXT", 9}, {"G\\Z.TXT", 8}}),
                                      {FixedVolume("Z:\\A.XOL", 0x3333)});
  }
  std::vector<FindEntry> List(std::string_view path, int32_t flags) {
    std::vector<FindEntry> out;
    const int32_t handle = library_.Fsm().FindOpen(path, flags);
    EXPECT_GT(handle, 0);
    FindEntry e;
    for (int32_t rc = handle > 0 ? 1 : 0; rc == 1;) {
      rc = library_.Fsm().FindNext(handle, &e);
      EXPECT_GE(rc, 0);
      if (rc >= 0) out.push_back(e);
    }
    return out;
  }

  TempDir folder_;
  std::unique_ptr<Platform> platform_ = MakeHostPlatform();
  Library library_{*platform_};
};

TEST_F(HostDiskListingTest, DiskEntriesUpperCasedWithTheirFacts) {
  const std::vector<FindEntry> got = List("G", FIND_DISK);
  std::string names;
  for (const FindEntry& e : got) names += std::string(e.Name) + "|";
  // .git is left out; the dot file is listed (where it sorts is the platform's
  // order, so only the other names are checked for their places).
  EXPECT_NE(names.find(".PROFILE|"), std::string::npos) << names;
  std::string without_dot = names;
  without_dot.erase(without_dot.find(".PROFILE|"), 9);
  EXPECT_EQ(without_dot, "SUB|A.TXT|MIXED.TXT|");
  for (const FindEntry& e : got) {
    SCOPED_TRACE(e.Name);
    const bool is_dir = std::string(e.Name) == "SUB";
    EXPECT_EQ((e.Attributes & kAttrDirectory) != 0, is_dir);
    EXPECT_EQ(e.Attributes & 0x40, 0);
    if (std::string(e.Name) == "MIXED.TXT") {
      EXPECT_EQ(e.Size, 5);
      EXPECT_EQ(e.Time, static_cast<int32_t>(platform_->LastWriteTime("G\\MixEd.Txt").value()));
    }
  }
}

TEST_F(HostDiskListingTest, MergeWithTheVolumes) {
  const struct {
    int32_t flags;
    const char* want;  // name:size:from the volumes
  } cases[] = {
      {FIND_VOLUMES | FIND_DISK, "SUB:0:0|A.TXT:9:1|MIXED.TXT:5:0|Z.TXT:8:1|"},
      {FIND_DISKWINS, "SUB:0:0|A.TXT:1:0|MIXED.TXT:5:0|Z.TXT:8:1|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    std::string got;
    for (const FindEntry& e : List("G\\", c.flags)) {
      if (std::string(e.Name) == ".PROFILE") continue;
      got += std::string(e.Name) + ":" + std::to_string(e.Size) + ":" +
             std::to_string((e.Attributes & 0x40) ? 1 : 0) + "|";
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace xolt::test
