#include "core/memory_writes_platform.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/dos_time.h"

namespace xolt::cli {
namespace {

constexpr int32_t kOsAccessDenied = 5;

class MemoryFile : public File {
 public:
  MemoryFile(std::shared_ptr<const std::string> bytes, FileIdentity identity)
      : bytes_(std::move(bytes)), identity_(identity) {}
  int32_t Read(void* buffer, int32_t count) override {
    const int32_t got = ReadAt(buffer, count, position_);
    if (got > 0) position_ += got;
    return got;
  }
  int32_t ReadAt(void* buffer, int32_t count, int64_t position) override {
    if (count < 0 || position < 0) return -1;
    const int64_t size = static_cast<int64_t>(bytes_->size());
    if (position >= size) return 0;
    const int32_t got = static_cast<int32_t>(std::min<int64_t>(count, size - position));
    std::memcpy(buffer, bytes_->data() + position, static_cast<size_t>(got));
    return got;
  }
  bool Seek(int64_t position) override {
    if (position < 0) return false;
    position_ = position;
    return true;
  }
  int64_t Size() override { return static_cast<int64_t>(bytes_->size()); }
  std::optional<FileIdentity> Identity() override { return identity_; }

 private:
  std::shared_ptr<const std::string> bytes_;
  FileIdentity identity_;
  int64_t position_ = 0;
};

FileIdentity IdentityOfKept(const std::string& bytes, uint32_t dos_time, uint64_t serial) {
  // No disk file has device ~0, so a kept file is never taken for one.
  return FileIdentity{static_cast<int64_t>(bytes.size()), dos_time, ~uint64_t{0}, serial};
}

}  // namespace

class MemoryWritesPlatform::Writer : public WritableFile {
 public:
  explicit Writer(std::shared_ptr<std::string> bytes) : bytes_(std::move(bytes)) {}
  bool Write(const void* data, size_t count) override {
    bytes_->append(static_cast<const char*>(data), count);
    return true;
  }
  bool Close() override { return true; }

 private:
  std::shared_ptr<std::string> bytes_;
};

MemoryWritesPlatform::MemoryWritesPlatform(std::unique_ptr<Platform> host)
    : host_(std::move(host)) {}

MemoryWritesPlatform::~MemoryWritesPlatform() = default;

std::string MemoryWritesPlatform::Key(std::string_view path) {
  std::optional<std::string> full = host_->FullPath(path);
  return host_->UpperAnsi(full ? std::move(*full) : std::string(path));
}

MemoryWritesPlatform::Kept* MemoryWritesPlatform::Find(std::string_view path) {
  const auto it = kept_.find(Key(path));
  return it == kept_.end() ? nullptr : &it->second;
}

std::optional<std::string> MemoryWritesPlatform::Written(std::string_view path) {
  if (const Kept* kept = Find(path)) return *kept->bytes;
  return std::nullopt;
}

std::unique_ptr<File> MemoryWritesPlatform::OpenRead(std::string_view path, int32_t* os_error) {
  if (const Kept* kept = Find(path)) {
    // A snapshot: a file open for reading keeps the bytes it was opened on,
    // as a file replaced by a rename keeps its old content for its readers.
    auto bytes = std::make_shared<const std::string>(*kept->bytes);
    const FileIdentity identity = IdentityOfKept(*bytes, kept->dos_time, kept->serial);
    return std::make_unique<MemoryFile>(std::move(bytes), identity);
  }
  if (hidden_.count(Key(path))) {
    *os_error = kOsFileNotFound;
    return nullptr;
  }
  return host_->OpenRead(path, os_error);
}

std::unique_ptr<WritableFile> MemoryWritesPlatform::CreateNew(std::string_view path,
                                                              int32_t* os_error) {
  const std::string key = Key(path);
  // Only a name that is free, here and on the disk as the library sees it.
  if (kept_.count(key) || (!hidden_.count(key) && host_->Attributes(path) != kNoAttributes)) {
    *os_error = kOsFileExists;
    return nullptr;
  }
  Kept& kept = kept_[key];
  kept.bytes = std::make_shared<std::string>();
  kept.dos_time = PackDosTime(host_->LocalTime());
  kept.serial = next_serial_++;
  hidden_.erase(key);
  return std::make_unique<Writer>(kept.bytes);
}

bool MemoryWritesPlatform::ReplaceFile(std::string_view from, std::string_view to) {
  const auto it = kept_.find(Key(from));
  // Our choice: only what was written here can be renamed: a disk file is
  // never moved, so the disk stays as it was whatever the library asks.
  if (it == kept_.end()) return false;
  Kept moved = std::move(it->second);
  kept_.erase(it);
  const std::string key = Key(to);
  kept_[key] = std::move(moved);
  hidden_.erase(key);
  return true;
}

bool MemoryWritesPlatform::RemoveFile(std::string_view path) {
  const std::string key = Key(path);
  if (kept_.erase(key) == 0) {
    const uint32_t attributes = host_->Attributes(path);
    if (attributes == kNoAttributes || (attributes & kAttrDirectory) || hidden_.count(key)) {
      return false;
    }
  }
  hidden_.insert(key);
  return true;
}

std::optional<uint32_t> MemoryWritesPlatform::LastWriteTime(std::string_view path) {
  if (const Kept* kept = Find(path)) return kept->dos_time;
  if (hidden_.count(Key(path))) return std::nullopt;
  return host_->LastWriteTime(path);
}

bool MemoryWritesPlatform::SetLastWriteTime(std::string_view path, uint32_t dos_time) {
  if (Kept* kept = Find(path)) {
    kept->dos_time = dos_time;
    kept->serial = next_serial_++;
    return true;
  }
  return false;
}

uint32_t MemoryWritesPlatform::Attributes(std::string_view path) {
  if (Find(path)) return kAttrArchive;
  if (hidden_.count(Key(path))) return kNoAttributes;
  return host_->Attributes(path);
}

std::optional<FileIdentity> MemoryWritesPlatform::IdentityOf(std::string_view path) {
  if (const Kept* kept = Find(path))
    return IdentityOfKept(*kept->bytes, kept->dos_time, kept->serial);
  if (hidden_.count(Key(path))) return std::nullopt;
  return host_->IdentityOf(path);
}

std::vector<FoundEntry> MemoryWritesPlatform::FindFiles(std::string_view pattern, bool all_kinds) {
  // Our choice: a search sees the disk as it is, without the files kept
  // here: the library writes only its configuration, its map and their
  // temporary files, none of them a volume, so no search that builds a
  // volume list can tell the difference.
  std::vector<FoundEntry> found = host_->FindFiles(pattern, all_kinds);
  if (!hidden_.empty()) {
    const std::string dir = Key(pattern).substr(0, Key(pattern).find_last_of("\\:") + 1);
    std::erase_if(found, [&](const FoundEntry& e) {
      return hidden_.count(dir + host_->UpperAnsi(e.name)) != 0;
    });
  }
  return found;
}

}  // namespace xolt::cli
