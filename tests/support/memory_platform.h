// An in-memory platform for the tests of the layers above the platform and
// for the stream fuzzer: a disk scripted by the test, whose files and folders
// are listed in the order added (duplicates included, as a test may add
// them), and whose files put with content can be opened and read, with
// opens, seeks and reads that can be made to fail. Every disk access is
// counted. Paths are compared without regard to ASCII case and without a
// trailing backslash.
//
// Beside FakePlatform, which runs the real platform over a folder, this one
// holds what no real disk shows on every host alike: sizes past 4 GiB,
// hidden and system entries, one name listed twice, a file cut short or
// replaced under a handle that still reads it, and no disk at all for a
// fuzzer's millions of runs.
#ifndef XOLT_TESTS_SUPPORT_MEMORY_PLATFORM_H_
#define XOLT_TESTS_SUPPORT_MEMORY_PLATFORM_H_

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace xolt::test {

class MemoryPlatform : public Platform {
 public:
  // The content of a file put in place, and the faults of the files opened
  // for it.
  struct Content {
    std::shared_ptr<std::string> bytes;
    int32_t open_error = 0;  // OpenRead fails with it when not 0
    bool fail_seek = false;
    int reads = 0;
    std::set<int> failing_reads;  // read numbers (from 1) that return -1
  };

  // A file with content, listed as an archive entry of its size. Put again,
  // it is a new file under the old name: a handle still open on the old one
  // keeps reading the bytes it had.
  void Put(const std::string& path, std::string bytes) {
    const uint64_t size = bytes.size();
    File(path).bytes = std::make_shared<std::string>(std::move(bytes));
    if (Entry* e = FindEntry(path)) {
      e->found.size = size;
    } else {
      Add(path, kAttrArchive, size, kDefaultTime);
    }
  }
  // The content put under path, for a test to change or make fail.
  Content& File(std::string_view path) {
    std::shared_ptr<Content>& content = contents_[Key(path)];
    if (!content) content = std::make_shared<Content>();
    return *content;
  }
  // Takes a file put in place away; handles open on it keep reading it.
  void Remove(std::string_view path) {
    const std::string key = Key(path);
    contents_.erase(key);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.key == key; }),
                   entries_.end());
  }
  // Entries that are listed but hold no content: opening them fails.
  void AddFile(std::string path, uint64_t size = 0, uint32_t time = kDefaultTime,
               uint32_t attributes = kAttrArchive) {
    Add(std::move(path), attributes, size, time);
  }
  void AddDir(std::string path, uint32_t attributes = kAttrDirectory,
              uint32_t time = kDefaultTime) {
    Add(std::move(path), attributes | kAttrDirectory, 4096, time);
  }

  uint32_t free_memory = 0x10000000;

  // Disk accesses since the start.
  int DiskCalls() const { return attribute_calls + time_calls + find_calls + open_calls; }
  int attribute_calls = 0;
  int time_calls = 0;
  int find_calls = 0;
  int open_calls = 0;
  int memory_calls = 0;
  std::string last_pattern;

  std::unique_ptr<xolt::File> OpenRead(std::string_view path, int32_t* os_error) override {
    ++open_calls;
    auto it = contents_.find(Key(path));
    if (it == contents_.end() || !it->second->bytes) {
      *os_error = kOsFileNotFound;
      return nullptr;
    }
    if (it->second->open_error) {
      *os_error = it->second->open_error;
      return nullptr;
    }
    return std::make_unique<MemoryFile>(it->second);
  }
  std::unique_ptr<WritableFile> CreateNew(std::string_view, int32_t* os_error) override {
    *os_error = kOsAccessDenied;
    return nullptr;
  }
  bool ReplaceFile(std::string_view, std::string_view) override { return false; }
  bool RemoveFile(std::string_view) override { return false; }
  std::optional<uint32_t> LastWriteTime(std::string_view path) override {
    ++time_calls;
    const Entry* e = FindEntry(path);
    if (!e) return std::nullopt;
    return e->found.write_time;
  }
  bool SetLastWriteTime(std::string_view, uint32_t) override { return false; }
  uint32_t Attributes(std::string_view path) override {
    ++attribute_calls;
    const Entry* e = FindEntry(path);
    return e ? e->found.attributes : kNoAttributes;
  }
  std::vector<FoundEntry> FindFiles(std::string_view pattern, bool all_kinds) override {
    ++find_calls;
    last_pattern = std::string(pattern);
    std::vector<FoundEntry> out;
    if (pattern.empty() || pattern.back() != '*') return out;
    std::string dir = Key(pattern.substr(0, pattern.size() - 1));
    if (!dir.empty() && !FindEntry(dir)) return out;  // a missing directory
    if (!dir.empty()) {
      out.push_back({".", kAttrDirectory, 0, kDefaultTime});
      out.push_back({"..", kAttrDirectory, 0, kDefaultTime});
    }
    for (const Entry& e : entries_) {
      if (e.parent != dir) continue;
      if (!all_kinds && (e.found.attributes & (kAttrHidden | kAttrSystem | kAttrVolumeLabel))) {
        continue;
      }
      out.push_back(e.found);
    }
    return out;
  }
  std::optional<std::string> FullPath(std::string_view path) override {
    if (!path.empty() && path.front() == '\\') return "Z:" + std::string(path);
    return "Z:\\" + std::string(path);
  }
  std::string CurrentDirectory() override { return "Z:\\"; }
  DriveKind KindOfDrive(char) override { return DriveKind::kNoRoot; }
  std::optional<std::string> VolumeLabel(char) override { return std::nullopt; }
  uint32_t SetErrorMode(uint32_t) override { return 0; }
  uint32_t FreePhysicalMemory() override {
    ++memory_calls;
    return free_memory;
  }
  LocalDateTime LocalTime() override { return {}; }
  uint32_t ProcessId() override { return 1; }
  // Windows-1252: a..z and the accented small letters 0xE0..0xFE but 0xF7.
  std::string UpperAnsi(std::string text) override {
    for (char& c : text) c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
    return text;
  }
  // As the ANSI code page's ordering does it: case ignored, and punctuation
  // before digits and letters, so "_A" sorts before "B" although '_' is 0x5F.
  int CompareNoCase(std::string_view a, std::string_view b) override {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const int wa = Weight(static_cast<unsigned char>(a[i]));
      const int wb = Weight(static_cast<unsigned char>(b[i]));
      if (wa != wb) return wa < wb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }

 private:
  static constexpr uint32_t kDefaultTime = 0x5A2C6000;

  struct Entry {
    std::string parent;  // key of the folder
    std::string key;
    FoundEntry found;
  };

  class MemoryFile final : public xolt::File {
   public:
    explicit MemoryFile(std::shared_ptr<Content> content)
        : content_(std::move(content)), bytes_(content_->bytes) {}
    int32_t Read(void* buffer, int32_t count) override {
      if (content_->failing_reads.count(++content_->reads)) return -1;
      if (pos_ >= static_cast<int64_t>(bytes_->size())) return 0;
      const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_->size()) - pos_);
      std::memcpy(buffer, bytes_->data() + pos_, static_cast<size_t>(n));
      pos_ += n;
      return static_cast<int32_t>(n);
    }
    // Counted with Read, and failing with a failing seek, as the fake does.
    int32_t ReadAt(void* buffer, int32_t count, int64_t position) override {
      if (content_->failing_reads.count(++content_->reads)) return -1;
      if (content_->fail_seek || position < 0) return -1;
      if (position >= static_cast<int64_t>(bytes_->size())) return 0;
      const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_->size()) - position);
      std::memcpy(buffer, bytes_->data() + position, static_cast<size_t>(n));
      return static_cast<int32_t>(n);
    }
    bool Seek(int64_t position) override {
      if (content_->fail_seek || position < 0) return false;
      pos_ = position;
      return true;
    }
    int64_t Size() override { return static_cast<int64_t>(bytes_->size()); }

   private:
    // The content's faults count for every file opened for it, also after a
    // Put or Remove; the bytes are the ones this file was opened on.
    std::shared_ptr<Content> content_;
    std::shared_ptr<std::string> bytes_;
    int64_t pos_ = 0;
  };

  static int Upper(int c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    return c;
  }
  static int Weight(int c) {
    c = Upper(c);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c >= 0xC0;
    return alnum ? 0x100 + c : c;
  }
  static std::string Key(std::string_view path) {
    std::string key(path);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return key;
  }
  Entry* FindEntry(std::string_view path) {
    const std::string key = Key(path);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->key == key) return &*it;
    }
    return nullptr;
  }
  void Add(std::string path, uint32_t attributes, uint64_t size, uint32_t time) {
    const std::string key = Key(path);
    const size_t slash = path.rfind('\\');
    Entry e;
    e.key = key;
    e.parent = slash == std::string::npos ? std::string() : Key(path.substr(0, slash));
    e.found.name = slash == std::string::npos ? path : path.substr(slash + 1);
    e.found.attributes = attributes;
    e.found.size = size;
    e.found.write_time = time;
    entries_.push_back(std::move(e));
  }

  std::vector<Entry> entries_;
  std::map<std::string, std::shared_ptr<Content>> contents_;  // by key
};

}  // namespace xolt::test

#endif  // XOLT_TESTS_SUPPORT_MEMORY_PLATFORM_H_
