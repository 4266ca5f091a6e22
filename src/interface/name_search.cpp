// Name search: every file of one name in the current directory of the merged
// directory and below it. The disk is never searched.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "catalogue/xoltcore.h"
#include "fileio/file_io.h"
#include "interface/xolt_fsm.h"
#include "platform/platform.h"

namespace xolt {

struct xolt_fsm::SearchState {
  char key[kNameSize];  // the name as a blank-padded table name
  std::string name;     // the upper-cased name, as the result shows it
  std::string result;   // the matches, each followed by "|"
  int32_t count = 0;
};

int32_t xolt_fsm::SearchFile(std::string_view name, char* buffer) {
  try {
    return SearchBelowCurrentDir(name, buffer);
  } catch (const std::bad_alloc&) {
    // Our choice: error 16, "Out of Memory-Resources in xol_searchfile", as
    // for a listing: the table's one text for want of memory. The buffer
    // gets the empty text, so a host that reads it without looking at the
    // result finds no paths rather than what an earlier call left there.
    if (buffer) *buffer = '\0';
    return files_.Errors().ReportError(kErrOutOfMemory, {"xol_searchfile"});
  }
}

int32_t xolt_fsm::SearchBelowCurrentDir(std::string_view name, char* buffer) {
  SearchState search;
  search.name = platform_.UpperAnsi(std::string(name));
  int32_t start = 0;
  if (!current_dir_.empty()) {
    start = catalogue_.LookupDirectory(current_dir_);
    if (start < 0) return files_.Errors().ReportError(kErrInvalidPath, {current_dir_});
  }
  // Our choice: a name longer than the 64 bytes of a table name matches
  // nothing (as a lookup finds no such component) and is no failure.
  // Our choice: with no table loaded and CurrentDir at the root there is no
  // group to walk, and the search finds nothing: 0 matches, like any name
  // that exists nowhere.
  if (search.name.size() <= kNameSize && catalogue_.TableLoaded()) {
    MakeNameKey(search.name, search.key);
    SearchTree(current_dir_, start, search);
  }
  if (buffer) {
    if (search.result.empty()) {
      *buffer = '\0';
    } else {
      search.result.back() = '\0';  // the separator after the last path
      std::memcpy(buffer, search.result.data(), search.result.size());
    }
  }
  return search.count;
}

// The walk keeps its own stack rather than recursing, so a deep tree can't
// exhaust the host's stack, and it enters every group at most once, so a
// damaged table whose directory points back at an ancestor (or two
// directories at one group) can't make it endless. In a sound table each
// group belongs to one directory, and the order is the recursive one: a
// directory's subtree is searched completely, in the order of its
// subdirectories, before the directory's own files are compared.
void xolt_fsm::SearchTree(std::string_view prefix, int32_t first, SearchState& search) {
  const int32_t entry_count = catalogue_.EntryCount();
  if (first < 0 || first >= entry_count) return;
  struct Frame {
    int32_t next;       // the group's next entry to look at
    size_t path_size;   // the length of the group's path in path
    bool done = false;  // the group's last entry (or its match) was seen
  };
  std::vector<bool> entered(static_cast<size_t>(entry_count), false);
  std::vector<Frame> stack;
  std::string path(prefix);
  entered[static_cast<size_t>(first)] = true;
  stack.push_back({first, path.size()});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.done || frame.next >= entry_count) {
      stack.pop_back();
      continue;
    }
    path.resize(frame.path_size);
    const DirEntry& e = catalogue_.EntryAt(frame.next++);
    if (IsLastOfGroup(e)) frame.done = true;
    if (IsDirectory(e)) {
      const uint32_t child = e.Offset;
      if (child >= static_cast<uint32_t>(entry_count) || entered[child]) continue;
      entered[child] = true;
      path.append(TrimName(e.Name, NamePadding::kBlanks));
      path += '\\';
      stack.push_back({static_cast<int32_t>(child), path.size()});  // frame is stale now
    } else if (std::memcmp(e.Name, search.key, kNameSize) == 0) {
      ++search.count;
      search.result += path;
      search.result += search.name;
      search.result += '|';
      frame.done = true;  // a group holds each name once
    }
  }
}

}  // namespace xolt
