// The volume cache: the open files of volumes on the hard disk, reused by
// later opens of files inside them instead of opening the volume again.
//
// Every holder of a kept file reads it at its own offsets and nothing ever
// writes it, so handles can share it. It is opened by the same call as any
// other open, read-only and letting others read but not write. Where an
// open file can't be replaced (Windows), nothing is kept: a patcher started
// from the game's menu must be able to replace a volume while no handle is
// open on it, and every open then checks the file it gets (open_file.cpp).
// Elsewhere a kept file is reused only while it is unchanged and the
// volume's path still leads to it (see StillTheVolume), so a volume replaced
// under the loaded table is not read through the file that the old one left
// open. What a volume on a disc holds can change with the disc, so those are
// never kept.
#include <utility>

#include "catalogue/xoltcore.h"
#include "fileio/file_io.h"

namespace xolt {

// Our choice: the kept file itself is asked at every open (one fstat, no
// walk of the path): a volume deleted, replaced by a rename, cut short or
// rewritten is refused at once, also one rewritten in place with its size
// and write time put back, since its change time (which no caller can set)
// has moved; the bytes read ahead are then dropped with it. Whether the path still leads to it at
// all, which differs only when the volume was moved aside and another file put at its path, is
// asked of the path at most every kPathCheckInterval: until then the moved file, which is the one
// the table describes, still serves. On this kind of machine the walk of the path is half the cost
// of an open of a small file read ahead.
bool FileIO::StillTheVolume(CachedVolume& volume) {
  if (volume.file->Identity() != volume.identity) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - volume.path_checked < kPathCheckInterval) return true;
  volume.path_checked = now;
  return platform_.IdentityOf(volume.Path) == volume.identity;
}

std::shared_ptr<File> FileIO::CachedVolumeFile(const std::string& path, bool check, int64_t* size) {
  if (cache_generation_ != catalogue_.TableGeneration()) {
    // The files were opened for an earlier table.
    CloseVolumeFiles();
    cache_generation_ = catalogue_.TableGeneration();
  }
  for (CachedVolume& volume : volume_cache_) {
    if (volume.file && volume.Path == path) {
      if (check && !StillTheVolume(volume)) {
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
  room->path_checked = std::chrono::steady_clock::now();  // the open just walked it
}

void FileIO::CloseVolumeFiles() {
  for (CachedVolume& volume : volume_cache_) volume = CachedVolume{};
  read_ahead_.Forget();
}

}  // namespace xolt
