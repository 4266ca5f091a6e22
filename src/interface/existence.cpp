// Existence tests: does a path name a file (or a directory) of the merged
// directory, on the disk, or both. They never fail and report nothing.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "catalogue/xoltcore.h"
#include "interface/xolt_fsm.h"
#include "util/file_tool.h"

namespace xolt {

int32_t xolt_fsm::ProbeFile(std::string_view path, bool in_volumes, bool on_disk) {
  if (in_volumes) {
    if (const int32_t volume = VolumeOf(path); volume >= 0) return -(volume + 1);
  }
  if (!on_disk) return 0;
  return FileTool::FileThere(platform_, std::string(path)) ? 1 : 0;
}

int32_t xolt_fsm::ProbeDir(std::string_view path, bool in_volumes, bool on_disk) {
  // A directory is in the merged directory when the file "*" inside it can be
  // looked up without a missing directory component. Without a table every
  // lookup answers "no file" (2), which would read as "the directory is
  // there" for every path.
  // Our choice: without a loaded table the volume bit stays clear, so the
  // answer is the disk bit alone, as for files.
  // Our choice: a path longer than 253 characters, whose lookup text would
  // pass the 255 a lookup takes, is not in the merged directory (as for
  // files: a cut path names another directory).
  if (in_volumes && catalogue_.TableLoaded() && path.size() <= kLookupLimit - 2) {
    char lookup[kLookupLimit + 1];  // the path, "\*", no heap text per call
    std::memcpy(lookup, path.data(), path.size());
    lookup[path.size()] = '\\';
    lookup[path.size() + 1] = '*';
    int32_t volume = -1;
    if (catalogue_.LocateFile(std::string_view(lookup, path.size() + 2), &volume) !=
        kLookupNoDirectory) {
      return -1;
    }
  }
  if (!on_disk) return 0;
  return FileTool::DirThere(platform_, std::string(path)) ? 1 : 0;
}

// Our choice: a test that can't get the memory to ask the disk (its path as
// the system spells it) answers from the merged directory alone, which needs
// none: the disk bit stays clear, as the file could not be seen there, and a
// file of the volumes is still reported where it is.
int32_t xolt_fsm::FileExistsWithDisk(std::string_view path, int32_t mask) {
  try {
    const int32_t first = ProbeFile(path, true, true);
    // A first answer of 0 or 1 already holds the disk's answer; only a file
    // found in the volumes still needs the disk asked.
    const int32_t second = first >= 0 ? first : ProbeFile(path, false, true);
    const int32_t result = (first < 0 ? EXISTS_VOLUME : 0) | (second == 1 ? EXISTS_DISK : 0);
    return result & mask;
  } catch (const std::bad_alloc&) {
    return (ProbeFile(path, true, false) < 0 ? EXISTS_VOLUME : 0) & mask;
  }
}

int32_t xolt_fsm::DirExists(std::string_view path, int32_t mask) {
  const bool on_disk = (mask & EXISTS_DISK) != 0;
  try {
    const int32_t first = ProbeDir(path, true, on_disk);
    const int32_t second = first >= 0 ? first : ProbeDir(path, false, on_disk);
    const int32_t result = (first < 0 ? EXISTS_VOLUME : 0) | (second == 1 ? EXISTS_DISK : 0);
    return result & mask;
  } catch (const std::bad_alloc&) {
    return (ProbeDir(path, true, false) < 0 ? EXISTS_VOLUME : 0) & mask;  // as for files
  }
}

}  // namespace xolt
