// Seek points the mount made on a first pass through packed files, kept in
// the user's cache folder so that the next mount of the same volume reads
// at any offset from its first read. One file per volume, named after its
// device and inode; inside, the volume's identity (device, inode, size and
// last-write time) decides whether the points still belong to it: a
// volume that changed in any of them gets none, and its file is replaced
// at the next save.
#ifndef XOLT_TOOLS_XOLT_MOUNT_SEEK_POINT_STORE_H_
#define XOLT_TOOLS_XOLT_MOUNT_SEEK_POINT_STORE_H_

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mount/packed_stream.h"

namespace xolt::cli {

struct VolumeIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const VolumeIdentity&) const = default;
};
VolumeIdentity IdentityOf(const struct stat& st);

// The points of one packed file, with the sizes they were made for.
struct StoredPoints {
  uint32_t stored_size = 0;
  uint32_t unpacked_size = 0;
  bool complete = false;  // the points reach the end of the stream
  std::vector<SeekPoint> points;
};
using VolumePoints = std::map<uint32_t, StoredPoints>;  // by the file's data offset

class SeekPointStore {
 public:
  // folder "" keeps nothing.
  explicit SeekPointStore(std::string folder) : folder_(std::move(folder)) {}
  // $XDG_CACHE_HOME/xolt/seek-points, or ~/.cache/xolt/seek-points; "" when
  // neither can be found.
  static std::string DefaultFolder();

  // What was kept for this volume; empty when nothing, when it is stale or damaged.
  VolumePoints Load(const VolumeIdentity& volume) const;
  // Replaces what is kept for the volume (a temporary file renamed into place).
  bool Save(const VolumeIdentity& volume, const VolumePoints& points) const;

 private:
  std::string PathOf(const VolumeIdentity& volume) const;
  std::string folder_;
};

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_MOUNT_SEEK_POINT_STORE_H_
