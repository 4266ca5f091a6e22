// The volume cache: the open files of volumes on the hard disk, reused by
// later opens of files inside them instead of opening the volume again.
//
// Keeping a volume open between handles is sound because every holder reads
// it at its own offsets and nothing ever writes it. It is opened as any open
// opens a file, read-only and letting others read but not write, so while
// the table is loaded nobody can change a volume under the offsets that the
// table holds for it (on Windows, where the share mode is enforced); the
// stop and the next start of the library's work close the files, and with
// them lift that lock. What a volume on disc holds can change with the disc,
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
