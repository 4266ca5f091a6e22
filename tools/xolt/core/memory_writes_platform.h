// The host's platform with every write kept in memory: a start of the library
// on it reads the game folder as a game start does, and what that start
// writes (XOLT.CFG when it is missing, XOLT.DMP when the map is stale, their
// temporary files) is seen by the same start's later reads but never reaches
// the disk. So the tool serves what a game would serve, a stale-but-reused
// map included, and leaves the folder as it was, read-only or not.
#ifndef XOLT_TOOLS_XOLT_CORE_MEMORY_WRITES_PLATFORM_H_
#define XOLT_TOOLS_XOLT_CORE_MEMORY_WRITES_PLATFORM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace xolt::cli {

class MemoryWritesPlatform : public Platform {
 public:
  explicit MemoryWritesPlatform(std::unique_ptr<Platform> host);
  MemoryWritesPlatform(const MemoryWritesPlatform&) = delete;
  MemoryWritesPlatform& operator=(const MemoryWritesPlatform&) = delete;
  ~MemoryWritesPlatform() override;

  // The bytes written under a path, nullopt when nothing was.
  std::optional<std::string> Written(std::string_view path);

  std::unique_ptr<File> OpenRead(std::string_view path, int32_t* os_error) override;
  std::unique_ptr<WritableFile> CreateNew(std::string_view path, int32_t* os_error) override;
  bool ReplaceFile(std::string_view from, std::string_view to) override;
  bool RemoveFile(std::string_view path) override;
  std::optional<uint32_t> LastWriteTime(std::string_view path) override;
  bool SetLastWriteTime(std::string_view path, uint32_t dos_time) override;
  uint32_t Attributes(std::string_view path) override;
  std::optional<FileIdentity> IdentityOf(std::string_view path) override;
  bool OpenFilesBlockReplacing() override { return host_->OpenFilesBlockReplacing(); }
  std::vector<FoundEntry> FindFiles(std::string_view pattern, bool all_kinds) override;
  std::optional<std::string> FullPath(std::string_view path) override {
    return host_->FullPath(path);
  }
  std::string CurrentDirectory() override { return host_->CurrentDirectory(); }
  DriveKind KindOfDrive(char letter) override { return host_->KindOfDrive(letter); }
  std::optional<std::string> VolumeLabel(char letter) override {
    return host_->VolumeLabel(letter);
  }
  uint32_t SetErrorMode(uint32_t mode) override { return host_->SetErrorMode(mode); }
  uint32_t FreePhysicalMemory() override { return host_->FreePhysicalMemory(); }
  LocalDateTime LocalTime() override { return host_->LocalTime(); }
  uint32_t ProcessId() override { return host_->ProcessId(); }
  std::string UpperAnsi(std::string text) override { return host_->UpperAnsi(std::move(text)); }
  int CompareNoCase(std::string_view a, std::string_view b) override {
    return host_->CompareNoCase(a, b);
  }

 private:
  struct Kept {
    std::shared_ptr<std::string> bytes;  // shared with the files open on it
    uint32_t dos_time = 0;
    uint64_t serial = 0;  // tells one written version from the next
  };
  class Writer;
  // The key of a path: its full form, upper-cased, as the library compares.
  std::string Key(std::string_view path);
  Kept* Find(std::string_view path);

  std::unique_ptr<Platform> host_;
  std::map<std::string, Kept> kept_;
  // Disk files that the library removed or renamed over: absent from now on.
  std::set<std::string> hidden_;
  uint64_t next_serial_ = 1;
};

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_CORE_MEMORY_WRITES_PLATFORM_H_
