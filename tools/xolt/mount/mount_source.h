// A file the mount reads data from: a volume, with the places of its files
// from its catalogue, or a file on disk. The mount reads stored bytes
// straight from it at any offset, from any thread, and keeps one packed
// stream per packed file, so the seek points it makes outlive each open.
#ifndef XOLT_TOOLS_XOLT_MOUNT_MOUNT_SOURCE_H_
#define XOLT_TOOLS_XOLT_MOUNT_MOUNT_SOURCE_H_

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "authoring/seek_index.h"
#include "mount/decoded_cache.h"
#include "mount/packed_stream.h"
#include "mount/seek_point_store.h"

namespace xolt::cli {

class DataSource {
 public:
  struct Spot {
    uint32_t offset = 0;  // of the file's first stored byte
    uint32_t size = 0;    // stored bytes
  };

  // Opens the file; nullptr when it can't be opened. A volume's catalogue,
  // the restart points its packer recorded beside it and the seek points
  // kept for it are read at once. store may be null.
  static std::shared_ptr<DataSource> Open(const std::string& host_path, bool is_volume,
                                          const SeekPointStore* store);
  ~DataSource();
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  // Where the volume stores the file at this catalogue path (as the library
  // looks it up: upper case, '\' between names); nullopt when its catalogue
  // has no such file, or more than one of that name.
  std::optional<Spot> Locate(const std::string& upper_path) const;
  // Whether the catalogue names a file so, once or more.
  bool Holds(const std::string& upper_path) const { return spots_.count(upper_path) != 0; }
  // The whole catalogue was read without a problem.
  bool catalogue_sound() const { return catalogue_sound_; }
  // Reads stored bytes; the count read (short at the end of the file) or -1.
  // A file changed since it was opened (a volume rewritten in place keeps
  // its inode, and so this descriptor) gives -1 from then on: what was read
  // before the change is the file's old bytes, what comes after is refused.
  int64_t ReadAt(char* out, size_t count, int64_t offset) const;
  // The file was found changed since it was opened.
  bool changed() const { return changed_.load(std::memory_order_relaxed); }
  // Looks now, without reading: whether the file changed since it was opened.
  bool CheckChanged() const;
  // Reads the stored bytes of the file at spot, offsets counted from its
  // first byte, never beyond its last; valid while this source lives.
  StoredReader ReaderFor(Spot spot) const;
  const struct stat& status() const { return status_; }
  const std::string& host_path() const { return host_path_; }
  bool is_volume() const { return is_volume_; }

  // The packed stream of the file at spot, made at its first open with its
  // restart points or the seek points kept for it, and shared by every later
  // open.
  std::shared_ptr<PackedStream> StreamAt(Spot spot, uint32_t packed_size, uint32_t unpacked_size,
                                         DecodedCache* cache);
  // Keeps the seek points made for the stream at that data offset (every
  // stream's when none is given), when it is long enough to need them.
  void KeepPoints(std::optional<uint32_t> data_offset = std::nullopt);

 private:
  DataSource() = default;

  int fd_ = -1;
  std::string host_path_;
  struct stat status_ {};
  bool is_volume_ = false;
  bool catalogue_sound_ = false;
  mutable std::atomic<bool> changed_{false};
  std::unordered_map<std::string, std::optional<Spot>> spots_;  // nullopt: the name is ambiguous
  const SeekPointStore* store_ = nullptr;
  std::optional<authoring::SeekIndex> index_;

  std::mutex mutex_;  // guards what follows
  VolumePoints kept_;
  struct Held {
    uint32_t stored_size = 0;
    std::shared_ptr<PackedStream> stream;
  };
  std::map<uint32_t, Held> streams_;  // by data offset
};

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_MOUNT_MOUNT_SOURCE_H_
