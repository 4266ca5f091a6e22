// The lookups, with the whole-path index they fill as they go, must answer
// every lookup exactly as a plain binary search over the table does. That
// plain reimplementation of the searches is kept here as the reference, and
// random tables and random paths (present, missing, odd) are looked up
// through both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/volume_writer.h"
#include "catalogue/lookup.h"
#include "catalogue/mount_fixture.h"
#include "catalogue/xoltcore.h"
#include "interface/query_fixture.h"

namespace xolt::test {
namespace {

using authoring::VolumeWriter;

// The searches as first written: upper-case the path into a text, copy each
// component, binary-search its run.
class ReferenceLookup {
 public:
  ReferenceLookup(std::vector<DirEntry> table, std::vector<FD_Desc> volumes,
                  const MediaTable& media, Platform& platform)
      : table_(std::move(table)),
        volumes_(std::move(volumes)),
        media_(media),
        platform_(platform) {}

  int32_t Directory(std::string_view path) const {
    if (table_.empty()) return -1;
    std::string_view rest;
    const std::string upper = platform_.UpperAnsi(std::string(path));
    return Walk(upper, &rest);
  }

  int32_t File(T_XOLTInfo& result, std::string_view path) {
    result = T_XOLTInfo{};
    if (table_.empty() || path.empty()) return kLookupNoFile;
    std::string upper(path.substr(0, path.find('\0')));
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::string_view name;
    const int32_t dir = Walk(upper, &name);
    if (dir < 0) return kLookupNoDirectory;
    if (name.size() > kNameSize || static_cast<size_t>(dir) >= table_.size()) return kLookupNoFile;
    char key[kNameSize];
    MakeNameKey(std::string(name), key);
    const uint32_t counts = table_[static_cast<size_t>(dir)].Counts;
    const int32_t found = Search(dir + static_cast<int32_t>(counts >> 16), counts & 0xFFFF, key);
    if (found < 0) return kLookupNoFile;
    const DirEntry& e = table_[static_cast<size_t>(found)];
    const int32_t volume = static_cast<int32_t>(e.Flags & kFlagVolumeMask);
    if (volume >= static_cast<int32_t>(volumes_.size())) return kLookupNoFile;
    result.Size = static_cast<int32_t>(e.Size);
    result.Offset = static_cast<int32_t>(e.Offset);
    result.VolumeIndex = volume;
    FD_Desc& fd = volumes_[static_cast<size_t>(volume)];
    const int32_t code = MediaRules(fd);
    result.VolumePath = fd.Path;
    return code;
  }

  // Whether every run is strictly ascending: then the index must be in use.
  bool RunsStrictlyAscending() const {
    for (size_t first = 0; first < table_.size();) {
      size_t end = first;
      while (end < table_.size() && !IsLastOfGroup(table_[end])) ++end;
      const uint32_t dirs = table_[first].Counts >> 16;
      for (size_t i = first + 1; i <= end && i < table_.size(); ++i) {
        if (i == first + dirs) continue;  // the first file starts a new run
        if (std::memcmp(table_[i - 1].Name, table_[i].Name, kNameSize) >= 0) return false;
      }
      first = end + 1;
    }
    return true;
  }

 private:
  int32_t Search(int32_t first, uint32_t count, const char* key) const {
    if (first < 0 || static_cast<size_t>(first) >= table_.size()) return -1;
    count = std::min<uint32_t>(count, static_cast<uint32_t>(table_.size() - first));
    int64_t low = 1, high = count;
    while (low <= high) {
      const int64_t mid = (low + high) / 2;
      const int32_t at = first + static_cast<int32_t>(mid) - 1;
      const int c = CompareNames(key, table_[static_cast<size_t>(at)].Name);
      if (c == 0) return at;
      if (c < 0) {
        high = mid - 1;
      } else {
        low = mid + 1;
      }
    }
    return -1;
  }

  int32_t Walk(std::string_view path, std::string_view* rest) const {
    int32_t dir = 0;
    char key[kNameSize];
    for (size_t slash; (slash = path.find('\\')) != std::string_view::npos;) {
      const std::string component(path.substr(0, slash));
      path = path.substr(slash + 1, 255);
      if (component.size() > kNameSize) return -1;
      MakeNameKey(component, key);
      if (static_cast<size_t>(dir) >= table_.size()) return -1;
      const int32_t found = Search(dir, table_[static_cast<size_t>(dir)].Counts >> 16, key);
      if (found < 0) return -1;
      dir = static_cast<int32_t>(table_[static_cast<size_t>(found)].Offset);
    }
    *rest = path;
    return dir;
  }

  int32_t MediaRules(FD_Desc& volume) const {
    const uint32_t flags = static_cast<uint32_t>(volume.MediaFlags) & 0xFFFF;
    if (flags & 0x80) return kLookupFound;
    if ((flags & media_.DiscMask) == 0) return kLookupDiscAbsent;
    char letter = 0;
    if (flags & 1) {
      letter = (media_.DiscMask & 1) ? media_.DiscDrive[1] : media_.DiscDrive[2];
    } else if (media_.DiscMask & 2) {
      letter = media_.DiscDrive[2];
    }
    if (letter != 0 && letter != ' ' && !volume.Path.empty()) volume.Path[0] = letter;
    return kLookupFound;
  }

  std::vector<DirEntry> table_;
  std::vector<FD_Desc> volumes_;
  const MediaTable& media_;
  Platform& platform_;
};

std::vector<DirEntry> TableOf(const XOLTCORE& core) {
  std::vector<DirEntry> table;
  for (int32_t i = 0; i < core.EntryCount(); ++i) table.push_back(core.EntryAt(i));
  return table;
}
std::vector<FD_Desc> VolumesOf(const XOLTCORE& core) {
  std::vector<FD_Desc> volumes;
  for (int32_t i = 0; i < core.FdCount(); ++i) volumes.push_back(core.Volume(i));
  return volumes;
}

// Every path of the table as stored (trailing blanks dropped), directories
// with a trailing backslash.
void StoredPaths(const std::vector<DirEntry>& table, size_t first, const std::string& prefix,
                 int depth, std::vector<std::string>* out) {
  for (size_t i = first; i < table.size() && depth < 20; ++i) {
    const DirEntry& e = table[i];
    size_t length = kNameSize;
    while (length > 0 && e.Name[length - 1] == ' ') --length;
    const std::string path = prefix + std::string(e.Name, length);
    if (IsDirectory(e)) {
      out->push_back(path + "\\");
      StoredPaths(table, e.Offset, path + "\\", depth + 1, out);
    } else {
      out->push_back(path);
    }
    if (IsLastOfGroup(e)) break;
  }
}

// Whether a file lookup can reach a stored path at all: it ends at a zero
// byte and upper-cases a to z.
bool Reachable(const std::string& path) {
  return std::none_of(path.begin(), path.end(),
                      [](char c) { return c == '\0' || (c >= 'a' && c <= 'z'); });
}

// Whether the index holds every stored file that a lookup can reach (and
// that is short enough for it), each as the entry it is, with its volume.
// The walks of earlier lookups fill it.
bool IndexHoldsEveryReachableFile(const Lookup& lookup, const std::vector<DirEntry>& table,
                                  const std::vector<std::string>& stored) {
  if (!lookup.Indexing()) return false;
  bool all = true;
  for (const std::string& path : stored) {
    if (path.back() == '\\' || !Reachable(path) || path.size() > PathIndex::kMaxPath) continue;
    SCOPED_TRACE(testing::PrintToString(path));
    uint32_t link = 99;
    const int32_t found = lookup.Index().Find(path, &link);
    if (found < 0) {
      all = false;
      continue;
    }
    const DirEntry& e = table[static_cast<size_t>(found)];
    EXPECT_FALSE(IsDirectory(e));
    EXPECT_EQ(link, e.Flags & kFlagVolumeMask);
    EXPECT_EQ(path.substr(path.rfind('\\') + 1), TrimmedName(e));
  }
  return all;
}

// Present paths bent the ways a host may bend them, and plain noise.
std::vector<std::string> QueriesFor(const std::vector<std::string>& stored, std::mt19937& rng) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<std::string> out;
  const std::vector<std::string> noise = {
      "",
      "\\",
      "\\\\",
      "A",
      "A\\",
      "\\A",
      "A\\\\B",
      "*",
      "A\\*",
      std::string(1, '\0'),
      "a\\b",
      std::string(65, 'A'),
      std::string(64, 'A') + "\\X",
      std::string(300, '\\'),
      std::string(255, 'A'),
      std::string(256, 'A'),
  };
  out.insert(out.end(), noise.begin(), noise.end());
  for (const std::string& path : stored) {
    std::string file = path;
    if (!file.empty() && file.back() == '\\') file.pop_back();
    out.push_back(path);
    out.push_back(file);
    out.push_back(file + "\\*");
    for (int variant = 0; variant < 6; ++variant) {
      std::string q = file;
      switch (pick(10)) {
        case 0:  // a to z in lower case here and there
          for (char& c : q) {
            if (c >= 'A' && c <= 'Z' && pick(2)) c = static_cast<char>(c + 32);
          }
          break;
        case 1:  // non-ASCII letters in lower case
          for (char& c : q) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0xC0 && u <= 0xDE && u != 0xD7) c = static_cast<char>(u + 32);
          }
          break;
        case 2:  // blanks behind a component
          q.insert(q.find('\\') == std::string::npos ? q.size() : q.find('\\'), pick(3) + 1, ' ');
          break;
        case 3:  // one character more or less
          if (!q.empty() && pick(2)) {
            q.pop_back();
          } else {
            q += static_cast<char>("AZ.\xC9 "[pick(5)]);
          }
          break;
        case 4:  // leading, doubled or trailing backslash
          q.insert(pick(q.size() + 1), "\\");
          break;
        case 5:  // a zero byte and more behind it, or right behind a backslash
          q += pick(2) ? std::string(1, '\0') + "\\X" : "\\" + std::string(1, '\0') + "X";
          break;
        case 6:  // a component past 64 characters
          q += std::string(64 - std::min<size_t>(q.size(), 60), 'Q');
          break;
        case 7:  // a long rest, cut to 255 after its backslash
          q = q + "\\" + std::string(250 + pick(10), 'B') + "\\C";
          break;
        case 8:  // another path's tail grafted on
          q += "\\" + stored[pick(stored.size())];
          break;
        default:  // empty components in front, up to and past 255 characters
          q = std::string(250 + pick(10) - std::min<size_t>(q.size(), 250), '\\') + q;
          break;
      }
      out.push_back(q);
    }
  }
  return out;
}

// Names that share prefixes, fill 64 bytes, hold blanks, zero bytes, lower
// case or non-ASCII letters, and one empty name.
std::string RandomName(std::mt19937& rng, bool allow_trailing_blank) {
  static const std::vector<std::string> names = {
      "A",
      "B",
      "AB",
      "ABC",
      "DATA",
      "X.TXT",
      "N",
      "A B",
      "\xC9T\xC9",
      "\xE9t\xE9",
      "a",
      "Q.DAT",
      std::string(63, 'L') + "1",
      std::string(63, 'L') + "2",
      std::string(64, 'L'),
      std::string("Z\0Z", 3),
      "0123456789AB",
      "0123456789AC",
      "0123456789A",
      "SOUND",
      "SND",
      "",
  };
  std::string name = names[rng() % names.size()];
  if (rng() % 3 == 0) name += static_cast<char>('A' + rng() % 4);
  if (name.size() > kNameSize) name.resize(kNameSize);
  if (allow_trailing_blank && rng() % 6 == 0 && name.size() < kNameSize) name += ' ';
  return name;
}

std::vector<TableItem> RandomItems(std::mt19937& rng, bool allow_trailing_blank) {
  std::vector<TableItem> items;
  const int count = 1 + static_cast<int>(rng() % 40);
  for (int i = 0; i < count; ++i) {
    TableItem item;
    const int depth = static_cast<int>(rng() % 4);
    for (int d = 0; d < depth; ++d) item.path += RandomName(rng, allow_trailing_blank) + "\\";
    std::string file;
    while (file.empty()) file = RandomName(rng, allow_trailing_blank);
    item.path += file;
    item.size = static_cast<uint32_t>(rng() % 1000);
    item.volume = static_cast<uint32_t>(rng() % 6);  // 4 and 5 are not recorded
    items.push_back(item);
  }
  return items;
}

std::vector<FD_Desc> TestVolumes() {
  std::vector<FD_Desc> volumes;
  const int32_t media[] = {128, 1, 128, 2};
  for (int i = 0; i < 4; ++i) {
    FD_Desc d;
    d.Path = "Z:\\V" + std::to_string(i) + ".XOL";
    d.MediaFlags = media[i];
    volumes.push_back(d);
  }
  return volumes;
}

// Looks every query up through the library and the reference.
void ExpectSameAnswers(XOLTCORE& core, ReferenceLookup& reference,
                       const std::vector<std::string>& queries) {
  for (const std::string& q : queries) {
    SCOPED_TRACE(testing::PrintToString(q));
    EXPECT_EQ(core.LookupDirectory(q), reference.Directory(q));
    T_XOLTInfo got, want;
    const int32_t want_code = reference.File(want, q);
    EXPECT_EQ(core.LookupFile(got, q), want_code);
    EXPECT_EQ(got.VolumeIndex, want.VolumeIndex);
    EXPECT_EQ(got.Size, want.Size);
    EXPECT_EQ(got.Offset, want.Offset);
    EXPECT_EQ(got.VolumePath, want.VolumePath);
    int32_t volume = -7;
    EXPECT_EQ(core.LocateFile(q, &volume), want_code);
    EXPECT_EQ(volume, want.VolumeIndex);
    // Asked only whether the file is there: found exactly where the
    // reference finds it, and a miss is one of the two codes of a miss.
    volume = -7;
    const int32_t presence = core.LocateFile(q, &volume, LookupKind::kFilePresence);
    if (want_code == kLookupNoDirectory) {
      EXPECT_TRUE(presence == kLookupNoDirectory || presence == kLookupNoFile) << presence;
    } else {
      EXPECT_EQ(presence, want_code);
    }
    EXPECT_EQ(volume, want.VolumeIndex);
  }
}

struct TableFamily {
  const char* name;
  bool trailing_blanks;  // stored names with a trailing blank: equal keys in one run
  bool swap_names;       // two neighbours of a run swapped: a run out of order
};

TEST(LookupIndexTest, AnswersAsTheBinarySearchOnRandomTables) {
  const TableFamily families[] = {
      {"sorted, distinct names", false, false},
      {"equal keys in a run", true, false},
      {"a run out of order", false, true},
  };
  std::mt19937 rng(20261222);
  MemoryPlatform disk;
  for (const TableFamily& family : families) {
    SCOPED_TRACE(family.name);
    int indexed = 0, all_files = 0;
    for (int round = 0; round < 150; ++round) {
      SCOPED_TRACE(round);
      std::vector<DirEntry> table = BuildDirTable(RandomItems(rng, family.trailing_blanks));
      if (family.swap_names) {
        for (size_t i = 0; i + 1 < table.size(); ++i) {
          const bool same_run =
              !IsLastOfGroup(table[i]) && IsDirectory(table[i]) == IsDirectory(table[i + 1]);
          if (same_run && rng() % 2) {
            std::swap_ranges(table[i].Name, table[i].Name + kNameSize, table[i + 1].Name);
            break;
          }
        }
      }
      Library library(disk);
      XOLTCORE& core = library.Catalogue();
      core.InstallTable(table, TestVolumes());
      ReferenceLookup reference(table, TestVolumes(), core.Media(), disk);
      // The index is in use where it can answer alike: after the lookups
      // it holds every file they can reach.
      if (reference.RunsStrictlyAscending()) {
        EXPECT_TRUE(core.Lookups().Indexing());
      }
      std::vector<std::string> stored;
      StoredPaths(table, 0, "", 0, &stored);
      // Twice: the second time every directory the first reached is in the
      // index, with its names, so misses are answered there as well.
      const std::vector<std::string> queries = QueriesFor(stored, rng);
      ExpectSameAnswers(core, reference, queries);
      ExpectSameAnswers(core, reference, queries);
      all_files += core.Lookups().AllFilesIndexed() ? 1 : 0;
      const bool whole = IndexHoldsEveryReachableFile(core.Lookups(), table, stored);
      EXPECT_EQ(whole, reference.RunsStrictlyAscending());
      indexed += whole ? 1 : 0;
      if (HasFailure()) return;
    }
    // The families do what they say: the first is always indexed, the others
    // mostly fall back to the binary search.
    // Where every group's files went in, the second pass's misses were
    // answered by the index alone; that must have happened often.
    if (!family.trailing_blanks && !family.swap_names) {
      EXPECT_EQ(indexed, 150);
      EXPECT_GE(all_files, 5);
    } else {
      EXPECT_LT(indexed, 150);
    }
  }
}

// The whole-path index on its own: a miss there only costs the walk, so the
// answers above stay right even if it never hit. Here, once each stored file
// has been looked up, every one must be found in it, with its volume, and a
// hit on any query must be the file that the reference finds.
TEST(LookupIndexTest, WholePathIndexFindsEveryStoredFile) {
  std::mt19937 rng(20261223);
  MemoryPlatform disk;
  Library library(disk);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const std::vector<DirEntry> table = BuildDirTable(RandomItems(rng, false));
    Lookup lookup;
    lookup.Attach(table.data(), static_cast<uint32_t>(table.size()), kFlagVolumeMask + 1, true, 0);
    ASSERT_TRUE(lookup.Indexing());
    ReferenceLookup reference(table, TestVolumes(), library.Catalogue().Media(), disk);
    std::vector<std::string> stored;
    StoredPaths(table, 0, "", 0, &stored);
    EXPECT_FALSE(lookup.GroupIndexed(0));
    for (const std::string& path : stored) lookup.Find(path, LookupKind::kFile);
    EXPECT_TRUE(IndexHoldsEveryReachableFile(lookup, table, stored));
    for (const std::string& q : QueriesFor(stored, rng)) {
      SCOPED_TRACE(testing::PrintToString(q));
      uint32_t link = 99;
      const int32_t found = lookup.Index().Find(q, &link);
      if (found < 0) continue;
      T_XOLTInfo want;
      const int32_t code = reference.File(want, q);
      const DirEntry& e = table[static_cast<size_t>(found)];
      EXPECT_EQ(link, e.Flags & kFlagVolumeMask);
      // The lookup itself turns a file of an unrecorded volume away.
      if (link >= TestVolumes().size()) {
        EXPECT_EQ(code, kLookupNoFile);
        continue;
      }
      EXPECT_EQ(want.VolumeIndex, static_cast<int32_t>(link));
      EXPECT_EQ(want.Offset, static_cast<int32_t>(e.Offset));
      EXPECT_EQ(want.Size, static_cast<int32_t>(e.Size));
    }
    if (HasFailure()) return;
  }
}

// A miss in a directory whose files are all in the index is the index's own
// answer, not the walk's. Once the lookups have filled the index, the table's
// root is emptied: the walk would then find no directory at all, while the
// index still knows each directory it was given and that none of them holds
// the missing file.
TEST(LookupIndexTest, MissesInAnIndexedDirectoryAreAnsweredByTheIndex) {
  std::vector<DirEntry> table = BuildDirTable({{"D\\X", 1, 0},
                                               {"D\\E\\Y", 2, 1},
                                               {"LONGER.DIR\\NAME\\Z.DAT", 3, 2},
                                               {"TOP", 4, 3},
                                               {"D12\\F0001.DAT", 5, 0}});
  Lookup lookup;
  lookup.Attach(table.data(), static_cast<uint32_t>(table.size()), kFlagVolumeMask + 1, true, 0);
  for (const char* path : {"D\\X", "D\\E\\Y", "LONGER.DIR\\NAME\\Z.DAT", "TOP", "D12\\F0001.DAT"}) {
    ASSERT_EQ(lookup.Find(path, LookupKind::kFile).code, kLookupFound) << path;
  }
  table[0].Counts = 0;
  const struct {
    const char* path;
    int32_t code;
  } cases[] = {
      {"D\\Z", kLookupNoFile},
      {"d\\z", kLookupNoFile},
      {"D\\E\\Z", kLookupNoFile},
      {"LONGER.DIR\\NAME\\ANOTHER.DAT", kLookupNoFile},
      {"LONGER.DIR\\NAME", kLookupNoFile},
      {"D\\E", kLookupNoFile},
      {"D12\\X0001.DAT", kLookupNoFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lookup.Find(c.path, LookupKind::kFile).code, c.code);
    EXPECT_EQ(lookup.Find(c.path, LookupKind::kFilePresence).code, c.code);
  }
}

// The index outlives its table's slots only in name: a table put in place
// after another (again and again, past the index's count of tables) finds
// none of the other's files, and still every one of its own.
TEST(LookupIndexTest, TheNextTableSeesNothingOfTheLast) {
  MemoryPlatform disk;
  Library library(disk);
  XOLTCORE& core = library.Catalogue();
  const std::vector<DirEntry> first = BuildDirTable({{"D\\ONE.DAT"}, {"TOP.DAT"}});
  const std::vector<DirEntry> second = BuildDirTable({{"D\\TWO.DAT"}, {"TOP.TXT"}});
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    const bool odd = round % 2 != 0;
    core.InstallTable(odd ? second : first, TestVolumes());
    int32_t volume = -1;
    EXPECT_EQ(core.LocateFile(odd ? "D\\ONE.DAT" : "D\\TWO.DAT", &volume), kLookupNoFile);
    EXPECT_EQ(core.LocateFile(odd ? "TOP.DAT" : "TOP.TXT", &volume), kLookupNoFile);
    EXPECT_EQ(core.LocateFile(odd ? "D\\TWO.DAT" : "D\\ONE.DAT", &volume), kLookupFound);
    EXPECT_EQ(core.LocateFile(odd ? "TOP.TXT" : "TOP.DAT", &volume), kLookupFound);
    if (HasFailure()) return;
  }
}

// The whole-path index keeps a path's first bytes in its slot and the rest
// elsewhere, and leaves some names to the walk: paths around those lengths,
// paths that share their first bytes, and a name the walk reads as two
// components must all answer as the reference does.
TEST(LookupIndexTest, WholePathIndexAtItsLengthsAndExclusions) {
  auto path_of = [](size_t length, char fill) {
    // DIR\ (4 bytes) and components of at most 60, up to the length.
    std::string path = "DIR\\";
    while (path.size() + 61 < length) path += std::string(60, fill) + "\\";
    return path + std::string(length - path.size(), fill);
  };
  std::vector<TableItem> items;
  for (size_t length : {5, 8, 9, 23, 24, 25, 31, 32, 33, 64, 65, 200, 254, 255, 256}) {
    items.push_back({path_of(length, 'F'), static_cast<uint32_t>(length), 0});
    // The same first 30 bytes, other last ones: slots that agree so far.
    std::string twin = path_of(length, 'F');
    if (length > 30) twin.back() = 'G';
    if (length > 30) items.push_back({twin, static_cast<uint32_t>(length + 1000), 2});
  }
  items.push_back({"A\\B", 1, 0});
  items.push_back({"AB", 2, 0});
  std::vector<DirEntry> table = BuildDirTable(items);
  // The root's file AB becomes "A\B", still in order after the directories:
  // the walk reads that as the directory A and its file B.
  for (DirEntry& e : table) {
    if (std::string(e.Name, 2) == "AB" && !IsDirectory(e)) e.Name[1] = '\\', e.Name[2] = 'B';
  }
  MemoryPlatform disk;
  Library library(disk);
  XOLTCORE& core = library.Catalogue();
  core.InstallTable(table, TestVolumes());
  ASSERT_TRUE(core.Lookups().Indexing());
  ReferenceLookup reference(table, TestVolumes(), core.Media(), disk);
  std::vector<std::string> queries;
  StoredPaths(table, 0, "", 0, &queries);
  queries.push_back("A\\B");
  for (const TableItem& item : items) {
    std::string lower = item.path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    queries.push_back(lower);
    queries.push_back(item.path + std::string(1, '\0'));
  }
  ExpectSameAnswers(core, reference, queries);
  // And the answers are the right ones, not only the same: every file is
  // found (the walk, past the index's 255 bytes, too), but the poked name.
  for (const TableItem& item : items) {
    SCOPED_TRACE(item.path.size());
    int32_t volume = -1;
    EXPECT_EQ(core.LocateFile(item.path, &volume),
              item.path == "AB" ? kLookupNoFile : kLookupFound);
  }
}

// Once every group's files are in the index, an existence test that misses
// there is answered without the walk: only for a path the walk reads as it
// stands. Paths the walk reads otherwise (a blank behind a component, a zero
// byte, a cut at 255 characters), and those the one probe leaves to the
// other answers (a blank or a control byte anywhere), must still find what
// the walk finds.
TEST(LookupIndexTest, MissesOfAWhollyIndexedTableAnswerAsTheWalk) {
  MemoryPlatform disk;
  Library library(disk);
  XOLTCORE& core = library.Catalogue();
  const std::vector<DirEntry> table = BuildDirTable(
      {{"D\\X", 1, 0}, {"D\\E\\Y", 2, 1}, {"TOP", 3, 2}, {"D\\" + std::string(64, 'L'), 4, 0}});
  core.InstallTable(table, TestVolumes());
  ReferenceLookup reference(table, TestVolumes(), core.Media(), disk);
  std::vector<std::string> stored;
  StoredPaths(table, 0, "", 0, &stored);
  ExpectSameAnswers(core, reference, stored);
  ASSERT_TRUE(core.Lookups().AllFilesIndexed());
  const std::string zero(1, '\0');
  ExpectSameAnswers(core, reference,
                    {"D\\X ",
                     "D \\X",
                     "D  \\E \\Y",
                     "TOP ",
                     "D\\X" + zero + "Z",
                     "D" + zero + "\\X",
                     "D\\Z",
                     "Z\\X",
                     "D\\E\\Z",
                     "D\\E\\",
                     "D\\X\\",
                     "d\\x",
                     "top",
                     "\\TOP",
                     "D\\\\X",
                     "TOP\\",
                     "D\\X Z",
                     "D E\\Y",
                     "D\\\x01X",
                     "D\\" + std::string(65, 'L'),
                     "D\\" + std::string(64, 'L') + " ",
                     std::string(250, 'Q') + "\\D\\X",
                     "D\\" + std::string(252, 'Z') + "\\X",
                     std::string(255, 'T'),
                     std::string(256, 'T')});
}

TEST(LookupIndexTest, NoTableOrAnUnsoundOneKeepsTheBinarySearch) {
  MemoryPlatform disk;
  Library library(disk);
  XOLTCORE& core = library.Catalogue();
  EXPECT_FALSE(core.Lookups().Indexing());
  int32_t volume = -7;
  EXPECT_EQ(core.LocateFile("A", &volume), kLookupNoFile);
  EXPECT_EQ(volume, -1);
  // A group that announces more entries than the table holds: the binary
  // search is cut at the table's end, and no index is built over it.
  std::vector<DirEntry> table = BuildDirTable({{"A"}, {"B"}});
  table[0].Counts = 5;
  core.InstallTable(table, TestVolumes());
  EXPECT_FALSE(core.Lookups().Indexing());
  ReferenceLookup reference(table, TestVolumes(), core.Media(), disk);
  ExpectSameAnswers(core, reference, {"A", "B", "C", "", "\\A", "a"});
  core.InstallTable({}, {});
  EXPECT_FALSE(core.Lookups().Indexing());
}

// Through the map file: the table that LoadMap reads is indexed, and a map
// whose run was put out of order after it was written (it still passes the
// structure checks) falls back and answers as the binary search.
class LoadedIndexTest : public MountTest {};

TEST_F(LoadedIndexTest, LoadedMapsAnswerAsTheBinarySearch) {
  VolumeWriter a(7), b(9);
  for (int i = 0; i < 40; ++i) {
    a.AddFile("DATA\\F" + std::to_string(i) + ".DAT", "x");
    b.AddFile("DATA\\G" + std::to_string(i) + ".DAT", "y");
  }
  a.AddFile("SOUND\\A.WAV", "wave").AddFile("TOP", "t");
  b.AddFile("SOUND\\A.WAV", "newer").AddFile(std::string(64, 'L'), "long");
  WriteVolume("A.XOL", a);
  WriteVolume("B.XOL", b);
  WriteConfig({"A.XOL", "B.XOL"});
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(Core().TableLoaded());
  EXPECT_TRUE(Core().Lookups().Indexing());
  // A start indexes nothing: each directory's files go into the index when
  // a lookup first walks there, and only that directory's.
  const int32_t data = Core().LookupDirectory("DATA\\");
  const int32_t sound = Core().LookupDirectory("SOUND\\");
  ASSERT_GE(data, 0);
  ASSERT_GE(sound, 0);
  EXPECT_FALSE(Core().Lookups().GroupIndexed(0));
  EXPECT_FALSE(Core().Lookups().GroupIndexed(data));
  EXPECT_NE(Supplier("DATA\\F7.DAT"), "");
  EXPECT_TRUE(Core().Lookups().GroupIndexed(data));
  EXPECT_FALSE(Core().Lookups().GroupIndexed(sound));
  EXPECT_FALSE(Core().Lookups().GroupIndexed(0));
  std::mt19937 rng(5);
  std::vector<DirEntry> table = TableOf(Core());
  std::vector<std::string> stored;
  StoredPaths(table, 0, "", 0, &stored);
  const std::vector<std::string> queries = QueriesFor(stored, rng);
  {
    ReferenceLookup reference(table, VolumesOf(Core()), Core().Media(), fake_);
    ExpectSameAnswers(Core(), reference, queries);
  }

  // Swap the names of the root's first two files (entry 2 and 3: the root
  // holds DATA, SOUND, then its files). A map that says so is stale and
  // never loaded; a table put in place so is searched without the index.
  ASSERT_FALSE(IsDirectory(table[2]));
  ASSERT_FALSE(IsDirectory(table[3]));
  std::swap_ranges(table[2].Name, table[2].Name + kNameSize, table[3].Name);
  Core().InstallTable(table, VolumesOf(Core()));
  ASSERT_TRUE(Core().TableLoaded());
  EXPECT_FALSE(Core().Lookups().Indexing());
  table = TableOf(Core());
  ReferenceLookup reference(table, VolumesOf(Core()), Core().Media(), fake_);
  ExpectSameAnswers(Core(), reference, queries);
}

// A start puts its table in place in one of two ways: the table it has just
// built, or the map it reads back. Each must tell the lookups how many
// groups the table has, or a miss never becomes a matter of the index alone
// and keeps walking the table however many lookups came before it.
TEST_F(LoadedIndexTest, EitherStartLetsTheIndexAloneAnswerMisses) {
  VolumeWriter a(7);
  a.AddFile("DATA\\F1.DAT", "x").AddFile("DATA\\SUB\\G.DAT", "y").AddFile("TOP", "t");
  a.AddFile("ONLY\\DIRS\\H.DAT", "h");  // ONLY holds no file
  WriteVolume("A.XOL", a);
  WriteConfig({"A.XOL"});
  const struct {
    const char* start;
    bool map_kept;
  } cases[] = {{"the table this start built", false}, {"the map read back", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    Reload();
    ASSERT_EQ(Start(), 0) << ErrorText();
    ASSERT_EQ(Core().MapKept(), c.map_kept);
    const std::vector<DirEntry> table = TableOf(Core());
    std::vector<std::string> stored;
    StoredPaths(table, 0, "", 0, &stored);
    for (const std::string& path : stored) {
      int32_t volume = -1;
      Core().LocateFile(path, &volume, LookupKind::kFilePresence);
    }
    EXPECT_TRUE(Core().Lookups().AllFilesIndexed());
    ReferenceLookup reference(table, VolumesOf(Core()), Core().Media(), fake_);
    ExpectSameAnswers(Core(), reference,
                      {"DATA\\F2.DAT", "DATA\\SUB\\G", "NONE\\F1.DAT", "ONLY\\H.DAT",
                       "ONLY\\DIRS\\I.DAT", "TOP.DAT", "data\\f1.dat", "DATA\\SUB\\G.DAT"});
  }
}

}  // namespace
}  // namespace xolt::test
