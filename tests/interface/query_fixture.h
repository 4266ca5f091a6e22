// What the tests of the directory queries stand on: a merged directory built
// from a list of paths, laid out as the directory building lays it out, and a
// scripted disk that answers the directory services from a list and counts
// every disk access.
#ifndef XOLT_TESTS_INTERFACE_QUERY_FIXTURE_H_
#define XOLT_TESTS_INTERFACE_QUERY_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/dir_table.h"
#include "interface/library.h"
#include "platform/platform.h"

namespace xolt::test {

// One file of the merged directory, such as "A\B\X.TXT"; the directories on
// its way are made too. Names are stored as given, so give them in upper case.
struct TableItem {
  std::string path;
  uint32_t size = 0;
  uint32_t volume = 0;
};

namespace detail {

struct TableNode {
  std::string name;
  bool is_dir = false;
  uint32_t size = 0;
  uint32_t volume = 0;
  std::vector<TableNode> children;

  TableNode& Child(const std::string& child_name, bool dir) {
    for (TableNode& c : children) {
      if (c.name == child_name && c.is_dir == dir) return c;
    }
    TableNode node;
    node.name = child_name;
    node.is_dir = dir;
    children.push_back(std::move(node));
    return children.back();
  }
};

inline std::string PaddedName(const std::string& name) {
  std::string key(kNameSize, ' ');
  key.replace(0, std::min(name.size(), kNameSize), name.substr(0, kNameSize));
  return key;
}

// Places a directory's group at the end of the table, then the groups of its
// subdirectories, each before the next sibling's: the building's layout.
inline void PlaceGroup(TableNode& dir, std::vector<DirEntry>& table) {
  std::stable_sort(dir.children.begin(), dir.children.end(),
                   [](const TableNode& a, const TableNode& b) {
                     if (a.is_dir != b.is_dir) return a.is_dir;
                     return PaddedName(a.name) < PaddedName(b.name);
                   });
  // Every group of a volume holds at least one entry, so a sound table has no
  // empty directory (its Offset would name the next directory's group).
  if (dir.children.empty()) {
    ADD_FAILURE() << "empty directory " << dir.name << " in a table fixture";
    return;
  }
  const size_t first = table.size();
  uint32_t dirs = 0, files = 0;
  for (const TableNode& c : dir.children) {
    DirEntry e{};
    std::memcpy(e.Name, PaddedName(c.name).data(), kNameSize);
    e.Size = c.size;
    e.Flags = c.is_dir ? kFlagDirectory : (c.volume & kFlagVolumeMask);
    e.Type = c.is_dir ? kTypeDirectory : 0;
    (c.is_dir ? dirs : files) += 1;
    table.push_back(e);
  }
  table[first].Counts = dirs << 16 | files;
  table.back().Flags |= kFlagLast;
  table.back().Type |= kTypeLast;
  for (size_t i = 0; i < dir.children.size(); ++i) {
    if (!dir.children[i].is_dir) continue;
    table[first + i].Offset = static_cast<uint32_t>(table.size());
    PlaceGroup(dir.children[i], table);
  }
}

}  // namespace detail

inline std::vector<DirEntry> BuildDirTable(const std::vector<TableItem>& items) {
  detail::TableNode root;
  root.is_dir = true;
  for (const TableItem& item : items) {
    detail::TableNode* at = &root;
    size_t from = 0;
    for (size_t slash; (slash = item.path.find('\\', from)) != std::string::npos;
         from = slash + 1) {
      at = &at->Child(item.path.substr(from, slash - from), true);
    }
    if (from < item.path.size()) {
      detail::TableNode& file = at->Child(item.path.substr(from), false);
      file.size = item.size;
      file.volume = item.volume;
    }
  }
  std::vector<DirEntry> table;
  detail::PlaceGroup(root, table);
  return table;
}

inline FD_Desc FixedVolume(std::string path, int32_t timestamp) {
  FD_Desc volume;
  volume.Path = std::move(path);
  volume.Timestamp = timestamp;
  volume.MediaFlags = 128;
  return volume;
}

// A disk scripted by the test. Entries are kept in the order added, which is
// the order FindFiles reports them (duplicates included, as a test may add
// them). Paths are compared without regard to ASCII case and without a
// trailing backslash.
class ScriptedDisk : public Platform {
 public:
  void AddFile(std::string path, uint64_t size = 0, uint32_t time = 0x5A2C6000,
               uint32_t attributes = kAttrArchive) {
    Add(std::move(path), attributes, size, time);
  }
  void AddDir(std::string path, uint32_t attributes = kAttrDirectory, uint32_t time = 0x5A2C6000) {
    Add(std::move(path), attributes | kAttrDirectory, 4096, time);
  }

  // Disk accesses since the start.
  int DiskCalls() const { return attribute_calls + time_calls + find_calls + open_calls; }
  int attribute_calls = 0;
  int time_calls = 0;
  int find_calls = 0;
  int open_calls = 0;
  std::string last_pattern;

  std::unique_ptr<File> OpenRead(std::string_view, int32_t* os_error) override {
    ++open_calls;
    *os_error = kOsFileNotFound;
    return nullptr;
  }
  std::unique_ptr<WritableFile> Create(std::string_view, int32_t* os_error) override {
    *os_error = kOsAccessDenied;
    return nullptr;
  }
  bool ReplaceFile(std::string_view, std::string_view) override { return false; }
  bool RemoveFile(std::string_view) override { return false; }
  std::optional<uint32_t> LastWriteTime(std::string_view path) override {
    ++time_calls;
    const Entry* e = Find(path);
    if (!e) return std::nullopt;
    return e->found.write_time;
  }
  bool SetLastWriteTime(std::string_view, uint32_t) override { return false; }
  uint32_t Attributes(std::string_view path) override {
    ++attribute_calls;
    const Entry* e = Find(path);
    return e ? e->found.attributes : kNoAttributes;
  }
  std::vector<FoundEntry> FindFiles(std::string_view pattern, bool all_kinds) override {
    ++find_calls;
    last_pattern = std::string(pattern);
    std::vector<FoundEntry> out;
    if (pattern.empty() || pattern.back() != '*') return out;
    std::string dir = Key(pattern.substr(0, pattern.size() - 1));
    if (!dir.empty() && !Find(dir)) return out;  // a missing directory
    if (!dir.empty()) {
      out.push_back({".", kAttrDirectory, 0, 0x5A2C6000});
      out.push_back({"..", kAttrDirectory, 0, 0x5A2C6000});
    }
    for (const Entry& e : entries_) {
      if (e.parent != dir) continue;
      if (!all_kinds && (e.found.attributes & (kAttrHidden | kAttrSystem | kAttrVolumeLabel))) {
        continue;
      }
      out.push_back(e.found);
    }
    return out;
  }
  std::optional<std::string> FullPath(std::string_view path) override {
    if (!path.empty() && path.front() == '\\') return "Z:" + std::string(path);
    return "Z:\\" + std::string(path);
  }
  std::string CurrentDirectory() override { return "Z:\\"; }
  DriveKind KindOfDrive(char) override { return DriveKind::kNoRoot; }
  std::optional<std::string> VolumeLabel(char) override { return std::nullopt; }
  uint32_t SetErrorMode(uint32_t) override { return 0; }
  uint32_t FreePhysicalMemory() override { return 0x7FFFFFFF; }
  LocalDateTime LocalTime() override { return {}; }
  // Windows-1252: a..z and the accented small letters 0xE0..0xFE but 0xF7.
  std::string UpperAnsi(std::string text) override {
    for (char& c : text) c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
    return text;
  }
  // As the ANSI code page's ordering does it: case ignored, and punctuation
  // before digits and letters, so "_A" sorts before "B" although '_' is 0x5F.
  int CompareNoCase(std::string_view a, std::string_view b) override {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const int wa = Weight(static_cast<unsigned char>(a[i]));
      const int wb = Weight(static_cast<unsigned char>(b[i]));
      if (wa != wb) return wa < wb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }

 private:
  struct Entry {
    std::string parent;  // key of the folder
    std::string key;
    FoundEntry found;
  };
  static int Upper(int c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    return c;
  }
  static int Weight(int c) {
    c = Upper(c);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c >= 0xC0;
    return alnum ? 0x100 + c : c;
  }
  std::string Key(std::string_view path) const {
    std::string key(path);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return key;
  }
  const Entry* Find(std::string_view path) const {
    const std::string key = Key(path);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->key == key) return &*it;
    }
    return nullptr;
  }
  void Add(std::string path, uint32_t attributes, uint64_t size, uint32_t time) {
    const std::string key = Key(path);
    const size_t slash = path.rfind('\\');
    Entry e;
    e.key = key;
    e.parent = slash == std::string::npos ? std::string() : Key(path.substr(0, slash));
    e.found.name = slash == std::string::npos ? path : path.substr(slash + 1);
    e.found.attributes = attributes;
    e.found.size = size;
    e.found.write_time = time;
    entries_.push_back(std::move(e));
  }
  std::vector<Entry> entries_;
};

// A library on a scripted disk with a table put in place.
class QueryTest : public ::testing::Test {
 protected:
  void Install(const std::vector<TableItem>& items,
               std::vector<FD_Desc> volumes = {FixedVolume("Z:\\GAME\\A.XOL", 100)}) {
    library_.Catalogue().InstallTable(BuildDirTable(items), std::move(volumes));
  }
  xolt_fsm& Fsm() { return library_.Fsm(); }
  std::string Prefixed(std::string_view path) { return std::string(Fsm().PrefixPath(path)); }
  const ErrorState& Errors() { return library_.Files().Errors(); }
  std::string LastError() { return Errors().LastErrorText(); }

  ScriptedDisk disk_;
  Library library_{disk_};
};

}  // namespace xolt::test

#endif  // XOLT_TESTS_INTERFACE_QUERY_FIXTURE_H_
