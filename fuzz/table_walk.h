// Walks a loaded table as listings and searches do, and looks up every path
// it finds, so a table that points outside itself shows under the sanitizers.
#ifndef XOLT_FUZZ_TABLE_WALK_H_
#define XOLT_FUZZ_TABLE_WALK_H_

#include <cstdlib>
#include <string>

#include "catalogue/xoltcore.h"

namespace xolt::fuzz {

inline void WalkGroup(XOLTCORE& core, int32_t first, const std::string& prefix, int depth,
                      int* visited) {
  if (depth > 200) std::abort();  // a loaded table is a tree
  for (int32_t i = first;; ++i) {
    if (i < 0 || i >= core.EntryCount()) std::abort();  // groups end inside the table
    if (++*visited > core.EntryCount()) std::abort();   // every entry once
    const DirEntry& e = core.EntryAt(i);
    const std::string path = prefix + TrimmedName(e);
    if (IsDirectory(e)) {
      core.LookupDirectory(path + "\\");
      WalkGroup(core, static_cast<int32_t>(e.Offset), path + "\\", depth + 1, visited);
    } else {
      T_XOLTInfo info;
      core.LookupFile(info, path);
    }
    if (IsLastOfGroup(e)) break;
  }
}

inline void WalkTable(XOLTCORE& core) {
  if (!core.TableLoaded()) return;
  int visited = 0;
  WalkGroup(core, 0, "", 0, &visited);
}

}  // namespace xolt::fuzz

#endif  // XOLT_FUZZ_TABLE_WALK_H_
