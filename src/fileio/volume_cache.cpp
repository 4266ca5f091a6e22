// The volume cache: the open files of volumes on the hard disk, reused by
// later opens of files inside them instead of opening the volume again.
//
// Every holder of a kept file reads it at its own offsets and nothing ever
// writes it, so handles can share it. It is opened by the same call as any
// other open, read-only and letting others read but not write. Where an
// open file can't be replaced (Windows), nothing is kept: a patcher started
// from the game's menu must be able to replace a volume while no handle is
// open on it, and every open then checks the file it gets (open_file.cpp).
// Elsewhere a kept file is reused only while the volume's path still names
// it, so a volume replaced under the loaded table is never read through the
// file that the old one left open. What a volume on a disc holds can change
// with the disc, so those are never kept.
#include <utility>

#include "catalogue/xoltcore.h"
#include "fileio/file_io.h"

namespace xolt {

std::shared_ptr<File> FileIO::CachedVolumeFile(const std::string& path, bool check, int64_t* size) {
  if (cache_generation_ != catalogue_.TableGeneration()) {
    // The files were opened for an earlier table.
    CloseVolumeFiles();
    cache_generation_ = catalogue_.TableGeneration();
  }
  for (CachedVolume& volume : volume_cache_) {
    if (volume.file && volume.Path == path) {
      if (check && platform_.IdentityOf(path) != volume.identity) {
        // Another file is there now (or none): a handle still reading the
        // old one keeps it open, but no new open gets it.
        volume = CachedVolume{};
        read_ahead_.Forget();
        return nullptr;
      }
      volume.last_use = ++volume_uses_;
      *size = volume.size;
      return volume.file;
    }
  }
  return nullptr;
}

void FileIO::CacheVolumeFile(const std::string& path, const std::shared_ptr<File>& file,
                             int64_t size, const std::optional<FileIdentity>& identity) {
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
  room->identity = identity;
  room->last_use = ++volume_uses_;
}

void FileIO::CloseVolumeFiles() {
  for (CachedVolume& volume : volume_cache_) volume = CachedVolume{};
  read_ahead_.Forget();
}

}  // namespace xolt
