/*
 * Turns a volume's seek points into one checksummed byte string on disk and back. Save writes the
 * magic, the 32 identity bytes, a file count, each file's entry with its points, and last an
 * 8-byte hash of all before it. Load checks hash, magic and identity in that order before it
 * parses the entries, and gives back everything or nothing. Both sides must keep the same field
 * order and widths, as the fields carry no tags.
 */
#include "mount/seek_point_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace xolt::cli {
namespace {

// Has no terminating zero, so it must be used together with its size.
constexpr char kMagic[8] = {'X', 'O', 'L', 'T', 'S', 'K', 'P', '1'};

// Notices accidental damage only. The bytes are taken as unsigned because a negative char would be
// sign-extended in the xor and change the hash.
uint64_t Fnv1a(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3u;
  return h;
}

// Lowest byte first, whatever the machine's own order: 0x1234 in 2 bytes gives 34 12. Higher bytes
// that don't fit are dropped.
void Put(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Reads little-endian fields from a byte string, refusing to run past it.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool Get(uint64_t* value, int bytes) {
    // at_ never passes the size, so this subtraction can't wrap.
    if (bytes_.size() - at_ < static_cast<size_t>(bytes)) return false;
    *value = 0;
    // Goes from the highest byte down: 34 12 gives 0x12, then 0x1234.
    for (int i = bytes; i-- > 0;)
      *value = *value << 8 | static_cast<unsigned char>(bytes_[at_ + i]);
    at_ += static_cast<size_t>(bytes);
    return true;
  }
  bool Take(size_t count, std::string* out) {
    if (bytes_.size() - at_ < count) return false;
    out->assign(bytes_.substr(at_, count));
    at_ += count;
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// Four fields of 8 bytes make the 32 that Load skips and compares; a change here must be made
// there too.
std::string IdentityBytes(const VolumeIdentity& v) {
  std::string out;
  Put(&out, v.device, 8);
  Put(&out, v.inode, 8);
  Put(&out, v.size, 8);
  Put(&out, static_cast<uint64_t>(v.mtime_ns), 8);
  return out;
}

}  // namespace

VolumeIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string SeekPointStore::DefaultFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::string base;
  // A relative path is passed over, since it would depend on the folder the program was started
  // in.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return "";
  }
  return base + "/xolt/seek-points";
}

// Device 2049 and inode 255 give "/801-ff.points". Two 16-digit numbers with the rest need 42
// bytes, so the name fits.
std::string SeekPointStore::PathOf(const VolumeIdentity& volume) const {
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx.points",
                static_cast<unsigned long long>(volume.device),
                static_cast<unsigned long long>(volume.inode));
  return folder_ + name;
}

VolumePoints SeekPointStore::Load(const VolumeIdentity& volume) const {
  if (folder_.empty()) return {};
  std::string bytes;
  {
    FILE* f = std::fopen(PathOf(volume).c_str(), "rb");
    if (f == nullptr) return {};
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
    std::fclose(f);
  }
  // The smallest size that can hold magic, identity and hash; it also keeps the subtraction below
  // from wrapping.
  if (bytes.size() < sizeof kMagic + 32 + 8) return {};
  const std::string_view body(bytes.data(), bytes.size() - 8);
  Reader tail(std::string_view(bytes).substr(body.size()));
  uint64_t hash = 0;
  if (!tail.Get(&hash, 8) || hash != Fnv1a(body)) return {};
  if (body.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) return {};
  if (body.substr(sizeof kMagic, 32) != IdentityBytes(volume)) return {};  // stale
  Reader in(body.substr(sizeof kMagic + 32));
  VolumePoints out;
  uint64_t files = 0;
  if (!in.Get(&files, 4)) return {};
  // A count too large for the data ends at the first field that can't be read, and nothing is
  // reserved from it beforehand. Whether the points line up isn't checked here;
  // PackedStream::Adopt does that.
  for (uint64_t f = 0; f < files; ++f) {
    uint64_t offset = 0, stored = 0, unpacked = 0, complete = 0, count = 0;
    if (!in.Get(&offset, 4) || !in.Get(&stored, 4) || !in.Get(&unpacked, 4) ||
        !in.Get(&complete, 1) || !in.Get(&count, 4)) {
      return {};
    }
    StoredPoints& entry = out[static_cast<uint32_t>(offset)];
    entry.stored_size = static_cast<uint32_t>(stored);
    entry.unpacked_size = static_cast<uint32_t>(unpacked);
    entry.complete = complete != 0;
    for (uint64_t p = 0; p < count; ++p) {
      uint64_t u = 0, packed = 0, history = 0;
      SeekPoint point;
      if (!in.Get(&u, 4) || !in.Get(&packed, 4) || !in.Get(&history, 2) ||
          !in.Take(static_cast<size_t>(history), &point.history)) {
        return {};
      }
      point.unpacked = static_cast<uint32_t>(u);
      point.packed = static_cast<uint32_t>(packed);
      entry.points.push_back(std::move(point));
    }
  }
  // Bytes left over mean the counts don't match the content, so all of it is dropped.
  return in.done() ? out : VolumePoints{};
}

bool SeekPointStore::Save(const VolumeIdentity& volume, const VolumePoints& points) const {
  if (folder_.empty()) return false;
  std::error_code ec;
  // An error isn't looked at here: without the folder, the open below fails and Save returns
  // false.
  std::filesystem::create_directories(folder_, ec);
  std::string out(kMagic, sizeof kMagic);
  out += IdentityBytes(volume);
  Put(&out, points.size(), 4);
  for (const auto& [offset, entry] : points) {
    Put(&out, offset, 4);
    Put(&out, entry.stored_size, 4);
    Put(&out, entry.unpacked_size, 4);
    Put(&out, entry.complete ? 1 : 0, 1);
    Put(&out, entry.points.size(), 4);
    for (const SeekPoint& p : entry.points) {
      Put(&out, p.unpacked, 4);
      Put(&out, p.packed, 4);
      // Two bytes hold up to 65535, ample for histories of at most 4 KiB.
      Put(&out, p.history.size(), 2);
      out += p.history;
    }
  }
  // The hash is computed before Put appends it, so it covers everything but itself.
  Put(&out, Fnv1a(out), 8);
  const std::string path = PathOf(volume);
  // The process id keeps two mounts saving the same volume out of each other's temporary file, and
  // staying in the same folder lets the rename replace the old file in one step.
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < out.size()) {
    const ssize_t n = write(fd, out.data() + written, out.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // close runs only after a full write, and its failure counts as a failed save. After a short
  // write the descriptor is still open, so the branch below closes it; closing it in both cases
  // could hit a descriptor another thread has just opened.
  const bool ok = written == out.size() && close(fd) == 0;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    if (written != out.size()) close(fd);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace xolt::cli
