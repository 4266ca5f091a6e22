// The volume cache: the open files of volumes on the hard disk, reused by
// later opens of files inside them instead of opening the volume again.
//
// Every holder of a kept file reads it at its own offsets and nothing ever
// writes it, so handles can share it. It is opened by the same call as any
// other open, read-only and letting others read but not write; on Windows,
// which enforces that, nobody can write, rename or delete a kept volume,
// just as while a handle on it is open, but now for as long as the table is
// loaded. That is acceptable: the loaded table's offsets hold only for the
// volumes as they were when it was loaded, so a volume changed under it
// would deliver wrong bytes anyway. The stop of the library's work closes
// the kept files (and so does the next start), which is when a patcher may
// replace volumes. What a volume on a disc holds can change with the disc,
// so those are never kept.
#include <utility>

#include "catalogue/xoltcore.h"
#include "fileio/file_io.h"

namespace xolt {

std::shared_ptr<File> FileIO::CachedVolumeFile(const std::string& path, int64_t* size) {
  if (cache_generation_ != catalogue_.TableGeneration()) {
    // The files were opened for an earlier table.
    CloseVolumeFiles();
    cache_generation_ = catalogue_.TableGeneration();
  }
  for (CachedVolume& volume : volume_cache_) {
    if (volume.file && volume.Path == path) {
      volume.last_use = ++volume_uses_;
      *size = volume.size;
      return volume.file;
    }
  }
  return nullptr;
}

void FileIO::CacheVolumeFile(const std::string& path, const std::shared_ptr<File>& file,
                             int64_t size) {
  CachedVolume* room = &volume_cache_[0];
  for (CachedVolume& volume : volume_cache_) {
    if (!volume.file) {
      room = &volume;
      break;
    }
    if (volume.last_use < room->last_use) room = &volume;
  }
  // A handle still reading the file it replaces keeps that file open.
  room->Path = path;
  room->file = file;
  room->size = size;
  room->last_use = ++volume_uses_;
}

void FileIO::CloseVolumeFiles() {
  for (CachedVolume& volume : volume_cache_) volume = CachedVolume{};
}

}  // namespace xolt
