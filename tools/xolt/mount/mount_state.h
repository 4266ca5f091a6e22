// What a running mount knows: the merged view, the volume files it holds
// open, and for each file of the view, once it is first opened, how its
// bytes are read. The view and the volumes are fixed before the mount
// starts; a file's reading state is made once, under the library's lock,
// and then read without it.
#ifndef XOLT_TOOLS_XOLT_MOUNT_MOUNT_STATE_H_
#define XOLT_TOOLS_XOLT_MOUNT_MOUNT_STATE_H_

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mount/decoded_cache.h"
#include "mount/merged_view.h"
#include "mount/mount_source.h"
#include "mount/packed_stream.h"
#include "mount/seek_point_store.h"
#include "session.h"

namespace xolt::cli {

// How a file is read: where its stored bytes come from and, when it is
// packed, its stream.
struct OpenFile {
  std::string shown;  // the path in the mount, for messages
  std::string src;    // the volume or disk file that holds it, for messages
  int64_t size = 0;
  bool damaged_head = false;
  std::shared_ptr<DataSource> source;  // keeps `read` and `stream` valid
  DataSource::Spot spot;
  StoredReader read;
  std::shared_ptr<PackedStream> stream;
  std::atomic<bool> reported{false};  // damage is reported once per file

  // The kernel keeps a file's pages apart for each name it was opened by
  // (a lookup ignores case, so one file may have several): each name that
  // read it, so all of its pages can be dropped.
  void NoteKernelPath(const char* path);
  std::vector<std::string> KernelPaths() const;

 private:
  mutable std::mutex aliases_mutex_;
  std::vector<std::string> aliases_;  // names other than `shown`
};

class ChangeWatch;

class MountState {
 public:
  MountState() = default;
  MountState(const MountState&) = delete;
  MountState& operator=(const MountState&) = delete;

  Session* session = nullptr;
  int32_t find_flags = FIND_VOLUMES;
  int32_t open_mode = FOPEN_VOLUMES;
  int32_t exists_mask = EXISTS_VOLUME;
  std::atomic<bool> background{false};
  std::atomic<bool> zero_message_open{false};  // set by FUSE's first request
  struct timespec dir_time {};
  uint64_t volume_bytes = 0;
  uint64_t volume_files = 0;
  std::unique_ptr<DecodedCache> cache;
  std::unique_ptr<SeekPointStore> store;

  // Opens the configured volumes and builds the view; the lines of what it
  // left out in *left_out.
  void Start(size_t cache_bytes, std::vector<std::string>* left_out);
  const MergedView& view() const { return *view_; }

  // The reading state of a file of the view, made at its first use; a
  // negative errno when it can't be opened.
  int FileOf(const MergedView::Node& node, OpenFile** file);

  // One line on standard error, and in the system log once the mount runs
  // in the background, where standard error is gone.
  void Report(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // Keeps the seek points made for every volume (at the end of the mount).
  void KeepPoints();

  // The volume files to watch for changes.
  std::vector<std::string> VolumePaths();
  // The kernel's names of the files read so far from the volumes found
  // changed since the last call (each volume once): their cached pages must
  // go, or the kernel would serve them while the mount gives EIO. Called by
  // the change watch's thread alone.
  std::vector<std::string> PathsOfChangedVolumes();
  // Set while the mount serves; a read that finds its volume changed wakes it.
  ChangeWatch* watch = nullptr;

 private:
  struct Holder {
    std::shared_ptr<DataSource> source;
    DataSource::Spot spot;
  };
  std::optional<Holder> SoleHolder(const std::string& lib) const;
  bool AttrOf(const std::string& lib, ViewAttr* attr);
  struct timespec TimeOfSource(const std::string& src_name);
  int32_t OpenThroughLibrary(const std::string& lib, OpenFile* file);
  std::shared_ptr<DataSource> VolumeNamed(const std::string& src_name);
  int Locate(const std::string& lib, OpenFile* file, int64_t* stored_size);
  int Describe(const MergedView::Node& node, OpenFile* file);

  std::unique_ptr<MergedView> view_;
  std::unique_ptr<std::atomic<OpenFile*>[]> files_;  // by the node's index

  // The library's calls and everything below are made under this lock. It
  // may be taken again by its holder: describing a file the library serves
  // reads its head through the library.
  std::recursive_mutex library_;
  std::vector<std::unique_ptr<OpenFile>> made_;
  std::vector<std::shared_ptr<DataSource>> volumes_;  // each volume file opened once
  // Every configured volume is on fixed storage, opened, and its catalogue
  // sound: then a file that one volume alone holds comes from that volume.
  bool sole_holders_known_ = false;
  std::unordered_map<std::string, std::shared_ptr<DataSource>>
      volume_names_;  // the library's names
  std::unordered_map<std::string, struct timespec> src_times_;

  std::vector<const DataSource*> dropped_;  // the change watch's own: volumes already told
};

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_MOUNT_MOUNT_STATE_H_
