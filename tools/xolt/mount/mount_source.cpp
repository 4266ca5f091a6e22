#include "mount/mount_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "authoring/volume_reader.h"
#include "tool_util.h"

namespace xolt::cli {
namespace {

// Shorter streams are decoded from their start at no more cost than any
// piece: their points are not worth a file.
constexpr uint32_t kKeepPointsFrom = 4 * kSeekSpan;

void AddSpots(const std::vector<authoring::VolumeEntry>& group, const std::string& prefix,
              std::unordered_map<std::string, std::optional<DataSource::Spot>>* spots) {
  for (const authoring::VolumeEntry& e : group) {
    // The stored names as they are: the library finds a file only where its
    // upper-cased path is exactly the stored one.
    const std::string path = prefix + e.name;
    if (e.is_dir) {
      AddSpots(e.children, path + "\\", spots);
      continue;
    }
    auto [it, fresh] = spots->emplace(path, DataSource::Spot{e.offset, e.size});
    if (!fresh) it->second.reset();
  }
}

}  // namespace

std::shared_ptr<DataSource> DataSource::Open(const std::string& host_path, bool is_volume,
                                             const SeekPointStore* store) {
  std::shared_ptr<DataSource> source(new DataSource());
  source->fd_ = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source->fd_ < 0) return nullptr;
  if (fstat(source->fd_, &source->status_) != 0 || !S_ISREG(source->status_.st_mode)) {
    return nullptr;
  }
  source->host_path_ = host_path;
  source->is_volume_ = is_volume;
  source->store_ = store;
  if (!is_volume) return source;
  // The catalogue through a mapping: only its own pages are read, however
  // large the volume.
  const auto size = static_cast<size_t>(source->status_.st_size);
  if (size > 0) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, source->fd_, 0);
    if (map != MAP_FAILED) {
      const authoring::VolumeTree tree =
          authoring::ReadVolume(std::string_view(static_cast<const char*>(map), size));
      AddSpots(tree.root, "", &source->spots_);
      source->catalogue_sound_ = tree.ok();
      munmap(map, size);
    }
  }
  source->index_ = authoring::ReadSeekIndex(host_path);
  if (store != nullptr) source->kept_ = store->Load(IdentityOf(source->status_));
  return source;
}

DataSource::~DataSource() {
  if (fd_ >= 0) close(fd_);
}

std::optional<DataSource::Spot> DataSource::Locate(const std::string& upper_path) const {
  auto it = spots_.find(upper_path);
  if (it == spots_.end()) return std::nullopt;
  return it->second;
}

int64_t DataSource::ReadAt(char* out, size_t count, int64_t offset) const {
  if (changed()) return -1;
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd_, out + done, count - done, offset + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  // Checked after the read: a write moves the file's times before it
  // changes its bytes, so bytes read while the times still hold are the old
  // ones.
  if (CheckChanged()) return -1;
  return static_cast<int64_t>(done);
}

bool DataSource::CheckChanged() const {
  if (changed()) return true;
  // Our choice: the size and both times to the nanosecond; ctime too,
  // which a rewrite that puts the old mtime back still moves.
  struct stat now;
  if (fstat(fd_, &now) != 0 || now.st_size != status_.st_size ||
      now.st_mtim.tv_sec != status_.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != status_.st_mtim.tv_nsec ||
      now.st_ctim.tv_sec != status_.st_ctim.tv_sec ||
      now.st_ctim.tv_nsec != status_.st_ctim.tv_nsec) {
    changed_.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

StoredReader DataSource::ReaderFor(Spot spot) const {
  return [this, spot](char* out, size_t count, int64_t offset) -> int64_t {
    if (offset < 0 || offset > spot.size) return -1;
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), spot.size - offset));
    return ReadAt(out, count, spot.offset + offset);
  };
}

std::shared_ptr<PackedStream> DataSource::StreamAt(Spot spot, uint32_t packed_size,
                                                   uint32_t unpacked_size, DecodedCache* cache) {
  std::lock_guard<std::mutex> lock(mutex_);
  Held& held = streams_[spot.offset];
  if (held.stream) return held.stream;
  StoredReader reader = ReaderFor(spot);
  auto stream =
      std::make_shared<PackedStream>(std::move(reader), packed_size, unpacked_size, cache);
  // The packer's restart points first: they need no history and cover the
  // whole file.
  const authoring::SeekEntry* entry = index_ ? index_->Find(spot.offset) : nullptr;
  bool adopted = false;
  if (entry != nullptr && entry->stored_size == spot.size &&
      entry->unpacked_size == unpacked_size) {
    // Reserved: on a fresh mount this is the first open's work, and each
    // regrowth touches pages the process has never mapped.
    std::vector<SeekPoint> points;
    points.reserve(entry->points.size());
    for (const authoring::RestartPoint& p : entry->points) {
      points.push_back(SeekPoint{p.unpacked_offset, p.packed_offset, {}});
    }
    adopted = stream->Adopt(std::move(points), true);
  }
  if (auto it = kept_.find(spot.offset); !adopted && it != kept_.end() &&
                                         it->second.stored_size == spot.size &&
                                         it->second.unpacked_size == unpacked_size) {
    stream->Adopt(it->second.points, it->second.complete);
  }
  held = Held{spot.size, stream};
  return stream;
}

void DataSource::KeepPoints(std::optional<uint32_t> data_offset) {
  // Points of a volume that changed may describe neither its old nor its new bytes.
  if (store_ == nullptr || !is_volume_ || changed()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  bool changed = false;
  auto it = data_offset ? streams_.find(*data_offset) : streams_.begin();
  const auto end = data_offset && it != streams_.end() ? std::next(it) : streams_.end();
  for (; it != end; ++it) {
    const uint32_t offset = it->first;
    const std::shared_ptr<PackedStream>& stream = it->second.stream;
    const Held& held = it->second;
    if (stream->unpacked_size() < kKeepPointsFrom) continue;
    std::optional<PackedStream::Made> made = stream->MadePoints();
    if (!made) continue;
    StoredPoints& kept = kept_[offset];
    if (kept.points.size() == made->points.size() && kept.complete == made->complete &&
        kept.unpacked_size == stream->unpacked_size() && kept.stored_size == held.stored_size) {
      continue;
    }
    kept.stored_size = held.stored_size;
    kept.unpacked_size = stream->unpacked_size();
    kept.complete = made->complete;
    kept.points = std::move(made->points);
    changed = true;
  }
  if (changed) store_->Save(IdentityOf(status_), kept_);
}

}  // namespace xolt::cli
