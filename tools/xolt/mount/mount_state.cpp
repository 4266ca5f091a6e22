#include "mount/mount_state.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "game_config.h"
#include "tool_util.h"

namespace xolt::cli {
namespace {

// The library names a disk file by the path that was opened, a volume file
// by its full path.
bool FromDisk(const FileFacts& facts, const std::string& lib) { return facts.src_name == lib; }

// Sizes in a packed head that no stream can have.
bool HeadDamaged(const LzuHead& head) { return head.packed_size < 0 || head.unpacked_size < 0; }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A disk file's stored bytes, opened at each read: the mount may read
// thousands of them, and must not hold a descriptor for each. A file that
// is no longer the one described (another size or time) reads as an error,
// never as a mix of its old and new bytes.
StoredReader DiskReader(const std::string& host_path, int64_t size, const struct stat& described) {
  return [host_path, size, described](char* out, size_t count, int64_t offset) -> int64_t {
    if (offset < 0 || offset > size) return -1;
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size - offset));
    std::shared_ptr<DataSource> source = DataSource::Open(host_path, false, nullptr);
    if (!source || !SameFile(source->status(), described)) return -1;
    return source->ReadAt(out, count, offset);
  };
}

}  // namespace

void MountState::Report(const char* format, ...) const {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "xolt: %s\n", line);
  if (background) syslog(LOG_ERR, "%s", line);
}

void MountState::Start(size_t cache_bytes, std::vector<std::string>* left_out) {
  cache = std::make_unique<DecodedCache>(cache_bytes);
  store = std::make_unique<SeekPointStore>(SeekPointStore::DefaultFolder());
  clock_gettime(CLOCK_REALTIME, &dir_time);
  // The volumes are opened now, so the first read of a fresh mount finds
  // their catalogues and seek points ready. Directories take the newest
  // volume's time (our choice: it says when the merged directory last changed).
  bool any_volume = false;
  const GameConfig config = ReadGameConfig();
  sole_holders_known_ = true;
  for (const ConfiguredVolume& v : config.volumes) {
    struct stat st;
    if (stat(v.host_path.c_str(), &st) != 0) {
      sole_holders_known_ = false;
      continue;
    }
    volume_bytes += static_cast<uint64_t>(st.st_size);
    volume_files += static_cast<uint64_t>(std::max(v.file_count, 0));
    if (!any_volume || st.st_mtim.tv_sec > dir_time.tv_sec) dir_time = st.st_mtim;
    any_volume = true;
    // Known under the name the library gives it, so no open has to find its file.
    src_times_[v.library_path] = st.st_mtim;
    std::shared_ptr<DataSource> source = DataSource::Open(v.host_path, true, store.get());
    if (!source || !source->catalogue_sound() || !v.on_fixed_storage()) {
      sole_holders_known_ = false;
    }
    if (source) {
      volume_names_[v.library_path] = source;
      volumes_.push_back(std::move(source));
    }
  }
  view_ = MergedView::Build(
      session, find_flags, exists_mask, dir_time,
      [this](const std::string& lib, ViewAttr* attr) { return AttrOf(lib, attr); }, left_out);
  files_ = std::make_unique<std::atomic<OpenFile*>[]>(view_->size());
}

struct timespec MountState::TimeOfSource(const std::string& src_name) {
  if (auto it = src_times_.find(src_name); it != src_times_.end()) return it->second;
  struct timespec time = dir_time;
  struct stat st;
  if (std::optional<std::string> host = HostPathOf(src_name);
      host && stat(host->c_str(), &st) == 0) {
    time = st.st_mtim;
  }
  return src_times_[src_name] = time;
}

// The volume and place of a file that exactly one volume holds, found
// without asking the library: its opens resolve the volume's path again
// each time. nullopt when several hold it (the library's rules decide then)
// or the mount can't see every volume.
std::optional<MountState::Holder> MountState::SoleHolder(const std::string& lib) const {
  if (!sole_holders_known_) return std::nullopt;
  const std::shared_ptr<DataSource>* holder = nullptr;
  for (const std::shared_ptr<DataSource>& v : volumes_) {
    if (!v->Holds(lib)) continue;
    if (holder != nullptr) return std::nullopt;
    holder = &v;
  }
  if (holder == nullptr) return std::nullopt;
  std::optional<DataSource::Spot> spot = (*holder)->Locate(lib);
  if (!spot) return std::nullopt;
  return Holder{*holder, *spot};
}

bool MountState::AttrOf(const std::string& lib, ViewAttr* attr) {
  if (std::optional<Holder> h = SoleHolder(lib)) {
    attr->size = h->spot.size;
    attr->time = h->source->status().st_mtim;
    char head[16] = {};
    if (h->spot.size >= 16 && h->source->ReaderFor(h->spot)(head, 16, 0) == 16) {
      if (std::optional<LzuHead> lzu = ParseLzuHead(std::string_view(head, 16))) {
        // Our choice: a packed head whose sizes can't be right shows the
        // stored size, and its reads give EIO with one line naming it.
        attr->damaged_head = HeadDamaged(*lzu);
        if (!attr->damaged_head) attr->size = lzu->unpacked_size;
      }
    }
    return true;
  }
  FileFacts facts;
  if (session->Facts(lib, open_mode, &facts) < 0) return false;
  attr->damaged_head = facts.packed && facts.size < 0;
  attr->size = attr->damaged_head ? std::max(facts.stored_size, 0) : std::max(facts.size, 0);
  attr->time = TimeOfSource(facts.src_name);
  return true;
}

// The stored bytes through the library, as stored (the way for a file whose
// place the mount can't tell, on a disc for instance). Each read opens its
// own handle, so no handle is held between reads.
int32_t MountState::OpenThroughLibrary(const std::string& lib, OpenFile* file) {
  const int32_t handle = session->OpenStored(lib, open_mode);
  if (handle < 0) return handle;
  session->Close(handle);
  file->read = [this, lib, mode = open_mode](char* out, size_t count, int64_t offset) -> int64_t {
    std::lock_guard<std::recursive_mutex> lock(library_);
    return session->ReadStoredAt(lib, mode, offset, out, count);
  };
  return 0;
}

// The volume file the library names, opened once however it is named.
std::shared_ptr<DataSource> MountState::VolumeNamed(const std::string& src_name) {
  std::optional<std::string> host = HostPathOf(src_name);
  struct stat st;
  if (!host || stat(host->c_str(), &st) != 0) return nullptr;
  for (const std::shared_ptr<DataSource>& v : volumes_) {
    if (v->status().st_dev == st.st_dev && v->status().st_ino == st.st_ino) return v;
  }
  std::shared_ptr<DataSource> opened = DataSource::Open(*host, true, store.get());
  if (opened) volumes_.push_back(opened);
  return opened;
}

// Finds where the file's stored bytes lie; a negative errno when it can't.
int MountState::Locate(const std::string& lib, OpenFile* file, int64_t* stored_size) {
  if (std::optional<Holder> h = SoleHolder(lib)) {
    file->src = h->source->host_path();
    *stored_size = h->spot.size;
    file->source = h->source;
    file->spot = h->spot;
    file->read = h->source->ReaderFor(h->spot);
    return 0;
  }
  FileFacts facts;
  if (session->Facts(lib, open_mode, &facts) < 0) {
    return facts.error.find("Err: -4:") != std::string::npos ? -EMFILE : -ENOENT;
  }
  file->src = facts.src_name;
  *stored_size = facts.stored_size < 0 ? 0 : facts.stored_size;
  std::shared_ptr<DataSource> source;
  DataSource::Spot spot{0, static_cast<uint32_t>(*stored_size)};
  if (FromDisk(facts, lib)) {
    struct stat st;
    if (std::optional<std::string> host = HostPathOf(facts.src_name);
        host && stat(host->c_str(), &st) == 0) {
      file->read = DiskReader(*host, *stored_size, st);
      return 0;
    }
  } else {
    auto it = volume_names_.find(facts.src_name);
    if (it == volume_names_.end()) {
      it = volume_names_.emplace(facts.src_name, VolumeNamed(facts.src_name)).first;
    }
    source = it->second;
    std::optional<DataSource::Spot> found;
    if (source) found = source->Locate(lib);
    if (!found || found->size != spot.size) {
      source.reset();
    } else {
      spot = *found;
    }
  }
  if (!source) {
    if (OpenThroughLibrary(lib, file) < 0) return -ENOENT;
    return 0;
  }
  file->source = source;
  file->spot = spot;
  file->read = source->ReaderFor(spot);
  return 0;
}

// Describes the file for reading; a negative errno when it can't be opened.
int MountState::Describe(const MergedView::Node& node, OpenFile* file) {
  file->shown = "/" + Cp1252ToUtf8(node.lib);
  std::replace(file->shown.begin(), file->shown.end(), '\\', '/');
  int64_t stored_size = 0;
  if (const int rc = Locate(node.lib, file, &stored_size); rc < 0) return rc;
  // The size the view shows, whatever the file holds now: a file changed
  // since reads as an error rather than as another size.
  file->size = node.attr.size;
  file->damaged_head = node.attr.damaged_head;
  char head[16] = {};
  if (file->damaged_head || stored_size < 16 || file->read(head, 16, 0) != 16) return 0;
  std::optional<LzuHead> lzu = ParseLzuHead(std::string_view(head, 16));
  if (!lzu) return 0;
  if (HeadDamaged(*lzu)) {
    file->damaged_head = true;
    return 0;
  }
  // Our choice: a head whose sizes don't fit the stored bytes still opens,
  // and its reads give EIO with the message, as any other damage found
  // while decoding.
  const auto packed = static_cast<uint32_t>(lzu->packed_size);
  const auto unpacked = static_cast<uint32_t>(lzu->unpacked_size);
  if (file->source)
    file->stream = file->source->StreamAt(file->spot, packed, unpacked, cache.get());
  if (!file->stream)
    file->stream = std::make_shared<PackedStream>(file->read, packed, unpacked, cache.get());
  return 0;
}

int MountState::FileOf(const MergedView::Node& node, OpenFile** file) {
  std::atomic<OpenFile*>& slot = files_[view_->IndexOf(node)];
  if ((*file = slot.load(std::memory_order_acquire)) != nullptr) return 0;
  if (node.is_dir) return -EISDIR;
  std::lock_guard<std::recursive_mutex> lock(library_);
  if ((*file = slot.load(std::memory_order_acquire)) != nullptr) return 0;
  try {
    auto made = std::make_unique<OpenFile>();
    // Not kept when it fails: a file the library can't open now (all its
    // handles in use, say) may open at the next try.
    if (const int rc = Describe(node, made.get()); rc < 0) return rc;
    // Grown as push_back grows it: a reserve of one more each time copied
    // the whole list at every first open, under the lock every open takes.
    // A push_back that throws keeps nothing, and `made` still owns the file.
    OpenFile* const described = made.get();
    made_.push_back(std::move(made));
    *file = described;
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  }
  slot.store(*file, std::memory_order_release);
  return 0;
}

void OpenFile::NoteKernelPath(const char* path) {
  if (path == nullptr || shown == path) return;
  std::lock_guard<std::mutex> lock(aliases_mutex_);
  if (std::find(aliases_.begin(), aliases_.end(), path) != aliases_.end()) return;
  try {
    aliases_.emplace_back(path);
  } catch (const std::bad_alloc&) {
    // Its pages then stay until the kernel lets them go; its reads give EIO.
  }
}

std::vector<std::string> OpenFile::KernelPaths() const {
  std::lock_guard<std::mutex> lock(aliases_mutex_);
  std::vector<std::string> paths = aliases_;
  paths.push_back(shown);
  return paths;
}

std::vector<std::string> MountState::VolumePaths() {
  std::lock_guard<std::recursive_mutex> lock(library_);
  std::vector<std::string> paths;
  for (const std::shared_ptr<DataSource>& v : volumes_) paths.push_back(v->host_path());
  return paths;
}

std::vector<std::string> MountState::PathsOfChangedVolumes() {
  std::vector<std::shared_ptr<DataSource>> volumes;
  {
    std::lock_guard<std::recursive_mutex> lock(library_);
    volumes = volumes_;
  }
  std::vector<const DataSource*> changed;
  for (const std::shared_ptr<DataSource>& v : volumes) {
    if (std::find(dropped_.begin(), dropped_.end(), v.get()) != dropped_.end()) continue;
    if (v->CheckChanged()) changed.push_back(v.get());
  }
  std::vector<std::string> paths;
  if (changed.empty()) return paths;
  for (size_t i = 0; i < view_->size(); ++i) {
    const OpenFile* file = files_[i].load(std::memory_order_acquire);
    if (file == nullptr || !file->source) continue;
    if (std::find(changed.begin(), changed.end(), file->source.get()) == changed.end()) continue;
    for (std::string& path : file->KernelPaths()) paths.push_back(std::move(path));
  }
  dropped_.insert(dropped_.end(), changed.begin(), changed.end());
  return paths;
}

void MountState::KeepPoints() {
  for (const std::shared_ptr<DataSource>& source : volumes_) source->KeepPoints();
}

}  // namespace xolt::cli
