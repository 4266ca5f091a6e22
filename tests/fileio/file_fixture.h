// A fresh Library on an in-memory platform for the file-access tests: files
// are byte strings by exact path, the free memory is set by the test, and
// opens, seeks and reads can be made to fail. Volumes are put in place with
// XOLTCORE::InstallTable, so the tests need nothing but the file layer.
#ifndef XOLT_TESTS_FILEIO_FILE_FIXTURE_H_
#define XOLT_TESTS_FILEIO_FILE_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interface/library.h"
#include "platform/platform.h"

namespace xolt::test {

class MemoryPlatform final : public Platform {
 public:
  struct Entry {
    std::shared_ptr<std::string> bytes;
    int32_t open_error = 0;  // OpenRead fails with it when not 0
    bool fail_seek = false;
    int reads = 0;
    std::set<int> failing_reads;  // read numbers (from 1) that return -1
  };

  std::map<std::string, Entry> files;
  uint32_t free_memory = 0x10000000;
  int opens = 0;
  int attribute_queries = 0;

  void Put(const std::string& path, std::string bytes) {
    files[path].bytes = std::make_shared<std::string>(std::move(bytes));
  }

  std::unique_ptr<File> OpenRead(std::string_view path, int32_t* os_error) override {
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
  uint32_t FreePhysicalMemory() override { return free_memory; }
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
      const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_->size()) - pos_);
      std::memcpy(buffer, bytes_->data() + pos_, static_cast<size_t>(n));
      pos_ += n;
      return static_cast<int32_t>(n);
    }
    bool Seek(int64_t position) override {
      if (entry_->fail_seek || position < 0) return false;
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

inline constexpr char kVolumePath[] = "Z:\\GAME\\DATA.XOL";

// One volume whose root holds the given files (names upper case), their
// bytes stored back to back after some leading bytes that belong to no file.
inline void InstallVolume(Library& library, MemoryPlatform& platform,
                          std::vector<std::pair<std::string, std::string>> files) {
  std::sort(files.begin(), files.end());
  std::string volume(300, '\x5A');
  std::vector<DirEntry> table;
  for (size_t i = 0; i < files.size(); ++i) {
    DirEntry e{};
    std::memset(e.Name, ' ', sizeof e.Name);
    std::memcpy(e.Name, files[i].first.data(), std::min(files[i].first.size(), sizeof e.Name));
    e.Offset = static_cast<uint32_t>(volume.size());
    e.Size = static_cast<uint32_t>(files[i].second.size());
    const bool last = i + 1 == files.size();
    e.Flags = last ? kFlagLast : 0;
    e.Type = last ? kTypeLast : 0;
    e.Counts = static_cast<uint32_t>(files.size());
    table.push_back(e);
    volume += files[i].second;
  }
  volume += std::string(1000, '\x77');  // whatever follows the last file
  platform.Put(kVolumePath, volume);
  FD_Desc desc;
  desc.Path = kVolumePath;
  desc.MediaFlags = 128;
  library.Catalogue().InstallTable(std::move(table), {desc});
}

inline std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& ch : s) ch = static_cast<char>(rng());
  return s;
}

// Compressible but not trivial: runs, repeats at many distances, and noise.
inline std::string Mixed(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    const size_t n = 1 + rng() % 5000;
    switch (rng() % 4) {
      case 0:
        s += Noise(n, rng());
        break;
      case 1:
        s += std::string(n, static_cast<char>(rng()));
        break;
      case 2:
        if (s.size() > 4096) {
          const size_t from = s.size() - 1 - rng() % 4000;
          for (size_t i = 0; i < n; ++i) s += s[from + i];
        }
        break;
      default:
        for (size_t i = 0; i < n; ++i) s += "volume catalogue window "[i % 24];
        break;
    }
  }
  s.resize(size);
  return s;
}

class FileTest : public ::testing::Test {
 protected:
  MemoryPlatform platform_;
  Library library_{platform_};
  FileIO& files_ = library_.Files();

  std::string LastError() { return files_.Errors().TakeLastError(); }
  FileInfoRecord Info(int32_t handle) {
    FileInfoRecord info{};
    EXPECT_EQ(files_.GetFileInfo(handle, &info), 0);
    return info;
  }
  xolt_fsm& Fsm() { return library_.Fsm(); }

  // Reads the whole rest of a handle in pieces of the given size.
  std::string ReadAll(int32_t handle, int32_t piece) {
    std::string out;
    std::string buffer(static_cast<size_t>(piece), '\0');
    for (;;) {
      const int32_t got = files_.ReadFileHandle(handle, buffer.data(), piece);
      if (got <= 0) return out;
      out.append(buffer.data(), static_cast<size_t>(got));
    }
  }
};

}  // namespace xolt::test

#endif  // XOLT_TESTS_FILEIO_FILE_FIXTURE_H_
