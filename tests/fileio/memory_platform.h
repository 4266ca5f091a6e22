// An in-memory platform for the file-access tests and the stream fuzzer:
// files are byte strings by exact path, the free memory is set by the test,
// and opens, seeks and reads can be made to fail.
#ifndef XOLT_TESTS_FILEIO_MEMORY_PLATFORM_H_
#define XOLT_TESTS_FILEIO_MEMORY_PLATFORM_H_

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/platform.h"

namespace xolt::test {

// Serves reads out of a map and refuses or stubs out writing, searching and drive queries.
// OpenRead looks the path up and hands back a MemoryFile that keeps a pointer to the map's Entry,
// so its read counter and failure switches are shared by the handles open on that path and can be
// changed while they are open. The bytes are held by shared_ptr as well, so a handle goes on
// reading what it opened. An Entry must outlive its handles: erasing it from the map leaves their
// pointer dangling.
class MemoryPlatform final : public Platform {
 public:
  struct Entry {
    std::shared_ptr<std::string> bytes;
    int32_t open_error = 0;  // OpenRead fails with it when not 0
    bool fail_seek = false;
    // Runs on across handles and is not reset by a new open.
    int reads = 0;
    // With {2} the first read succeeds, the second returns -1 and the third succeeds again, since
    // failed reads are counted too.
    std::set<int> failing_reads;  // read numbers (from 1) that return -1
  };

  std::map<std::string, Entry> files;
  uint32_t free_memory = 0x10000000;
  int opens = 0;
  int attribute_queries = 0;
  int memory_queries = 0;

  // Swaps in a new string instead of changing the old one, so open handles keep the former
  // contents. Failure settings and the read count of an existing entry stay as they were.
  void Put(const std::string& path, std::string bytes) {
    files[path].bytes = std::make_shared<std::string>(std::move(bytes));
  }

  std::unique_ptr<File> OpenRead(std::string_view path, int32_t* os_error) override {
    // Counted before the lookup, so failed opens count as well.
    ++opens;
    auto it = files.find(std::string(path));
    if (it == files.end()) {
      *os_error = kOsFileNotFound;
      return nullptr;
    }
    if (it->second.open_error) {
      *os_error = it->second.open_error;
      return nullptr;
    }
    return std::make_unique<MemoryFile>(&it->second);
  }
  std::unique_ptr<WritableFile> Create(std::string_view, int32_t* e) override {
    *e = kOsAccessDenied;
    return nullptr;
  }
  bool ReplaceFile(std::string_view, std::string_view) override { return false; }
  bool RemoveFile(std::string_view) override { return false; }
  std::optional<uint32_t> LastWriteTime(std::string_view) override { return std::nullopt; }
  bool SetLastWriteTime(std::string_view, uint32_t) override { return false; }
  // A path that is in both sets is reported as a directory.
  uint32_t Attributes(std::string_view path) override {
    ++attribute_queries;
    if (directories.count(std::string(path))) return kAttrDirectory;
    return files.count(std::string(path)) ? kAttrArchive : kNoAttributes;
  }
  std::vector<FoundEntry> FindFiles(std::string_view, bool) override { return {}; }
  std::optional<std::string> FullPath(std::string_view p) override {
    return "Z:\\" + std::string(p);
  }
  std::string CurrentDirectory() override { return "Z:\\"; }
  DriveKind KindOfDrive(char) override { return DriveKind::kNoRoot; }
  std::optional<std::string> VolumeLabel(char) override { return std::nullopt; }
  uint32_t SetErrorMode(uint32_t) override { return 0; }
  uint32_t FreePhysicalMemory() override {
    ++memory_queries;
    return free_memory;
  }
  LocalDateTime LocalTime() override { return {}; }
  std::string UpperAnsi(std::string t) override {
    for (char& c : t) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return t;
  }
  int CompareNoCase(std::string_view a, std::string_view b) override {
    return UpperAnsi(std::string(a)).compare(UpperAnsi(std::string(b)));
  }

  std::set<std::string> directories;

 private:
  class MemoryFile final : public File {
   public:
    explicit MemoryFile(Entry* entry) : entry_(entry), bytes_(entry->bytes) {}
    int32_t Read(void* buffer, int32_t count) override {
      if (entry_->failing_reads.count(++entry_->reads)) return -1;
      if (pos_ >= static_cast<int64_t>(bytes_->size())) return 0;
      // Cuts the read at the end of the data: with 10 bytes, position 8 and a count of 5, n is 2.
      const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_->size()) - pos_);
      std::memcpy(buffer, bytes_->data() + pos_, static_cast<size_t>(n));
      pos_ += n;
      return static_cast<int32_t>(n);
    }
    // Counted with Read, and failing with a failing seek, as the fake does.
    int32_t ReadAt(void* buffer, int32_t count, int64_t position) override {
      // The count goes up before the other checks, so a read refused for its position still uses
      // up a number.
      if (entry_->failing_reads.count(++entry_->reads)) return -1;
      if (entry_->fail_seek || position < 0) return -1;
      if (position >= static_cast<int64_t>(bytes_->size())) return 0;
      const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_->size()) - position);
      std::memcpy(buffer, bytes_->data() + position, static_cast<size_t>(n));
      // pos_ is left alone, so a ReadAt between two Reads doesn't disturb their sequence.
      return static_cast<int32_t>(n);
    }
    bool Seek(int64_t position) override {
      if (entry_->fail_seek || position < 0) return false;
      // A position beyond the end is accepted; the next Read then returns 0.
      pos_ = position;
      return true;
    }
    int64_t Size() override { return static_cast<int64_t>(bytes_->size()); }

   private:
    Entry* entry_;
    std::shared_ptr<std::string> bytes_;
    int64_t pos_ = 0;
  };
};

}  // namespace xolt::test

#endif  // XOLT_TESTS_FILEIO_MEMORY_PLATFORM_H_
