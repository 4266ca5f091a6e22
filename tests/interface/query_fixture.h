// What the tests of the directory queries stand on: a merged directory built
// from a list of paths, laid out as the directory building lays it out, and
// the in-memory platform, whose scripted disk answers the directory services
// from a list and counts every disk access.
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
#include "support/memory_platform.h"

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

  MemoryPlatform disk_;
  Library library_{disk_};
};

}  // namespace xolt::test

#endif  // XOLT_TESTS_INTERFACE_QUERY_FIXTURE_H_
