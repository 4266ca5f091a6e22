// A platform for tests and fuzzers: files live on the real disk (normally in
// the test's TempDir) through a wrapped real platform, while everything a test
// must control is answered here: CD drives mapped to folders with their
// labels, the free memory, the clock, the reported current directory, the
// error mode, and injected failures of opens, reads, seeks, creates and
// renames. No product links it.
//
// Fault and counter paths are compared case-insensitively after the drive
// mapping and after full-path expansion, so "A.XOL", "a.xol" and the
// absolute form of the same file name one entry. A path with "*" (any run
// of characters) or "?" (one character) in its last component names every
// file it matches, such as "XOLT.DMP.*.tmp" for the temporary files of the
// map, whose names a test can't know beforehand: from then on the faults
// and counts of all of them are the pattern's.
#ifndef XOLT_PLATFORM_FAKE_PLATFORM_H_
#define XOLT_PLATFORM_FAKE_PLATFORM_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace xolt {

class FakePlatform : public Platform {
 public:
  FakePlatform();  // wraps MakeHostPlatform()
  explicit FakePlatform(std::unique_ptr<Platform> inner);
  ~FakePlatform() override;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // ---- What the test controls ----

  // Makes drive `letter` a CD-ROM drive whose disc holds the files of a real
  // folder (a native path such as the TempDir's). The disc is present with an
  // empty label until SetLabel says otherwise. Like a real disc it is read-only:
  // its entries carry the read-only attribute, and creating, replacing,
  // removing or re-timing files on it fails with error 5.
  void AddCdDrive(char letter, std::string folder);
  // nullopt takes the disc out: VolumeLabel fails and every access to the
  // drive fails as on an empty drive (error 21, "device not ready").
  void SetLabel(char letter, std::optional<std::string> label);
  // Overrides what KindOfDrive answers for one letter.
  void SetDriveKind(char letter, DriveKind kind);

  void SetFreeMemory(uint32_t bytes);
  void SetLocalTime(const LocalDateTime& time);
  // What ProcessId reports from now on, in place of the real process's id.
  void SetProcessId(uint32_t id) { process_id_ = id; }
  // What CurrentDirectory reports from now on, such as "E:\" for a host
  // started from a CD drive. Relative and drive-less rooted paths are then
  // resolved against it too, as they would be in such a process.
  void SetCurrentDirectory(std::string directory);

  // Every mode passed to SetErrorMode, in order.
  const std::vector<uint32_t>& ErrorModes() const { return error_modes_; }

  // The n-th Read or ReadAt (n >= 1) counted from now over all files opened
  // for that path returns -1. Several calls add several failing reads.
  void FailNthRead(std::string_view path, int n);
  // The n-th Read or ReadAt (n >= 1) counted from now delivers at most half
  // of what it was asked for, and from then on every file opened for the
  // path reads as if it ended there (0), as a file cut short while read.
  void CutNthRead(std::string_view path, int n);
  // The n-th Write or WriteAt (n >= 1) counted from now over all files
  // created for the path fails; cut, it first writes half of its bytes, as a
  // disk that fills up half-way through.
  void FailNthWrite(std::string_view path, int n, bool cut = false);
  // Every OpenRead of the path fails with os_error.
  void FailOpen(std::string_view path, int32_t os_error);
  // Every CreateNew of the path fails with error 5.
  void FailCreate(std::string_view path);
  // Every ReplaceFile fails.
  void FailReplace();
  // Seek, and ReadAt (which positions the file too), fail on every file
  // opened for the path.
  void FailSeek(std::string_view path);
  // What OpenFilesBlockReplacing answers; false (files held open may be
  // replaced, as on POSIX) unless a test says otherwise, whatever the
  // wrapped platform would answer.
  void SetOpenFilesBlockReplacing(bool block) { open_files_block_replacing_ = block; }
  // Runs action just before the n-th OpenRead (n >= 1) counted from now of
  // the path, as another process at work in the folder would at that moment.
  void BeforeNthOpen(std::string_view path, int n, std::function<void()> action);
  // Runs action once, right after the next ReplaceFile that succeeded.
  void AfterNextReplace(std::function<void()> action) { after_replace_ = std::move(action); }
  // Forgets every injected failure and action (counters are kept).
  void ClearFaults();

  // How often OpenRead was asked for the path (failed attempts included), and
  // how many Read and ReadAt calls the files opened for it have served.
  int OpenCount(std::string_view path);
  int ReadCount(std::string_view path);
  // How often CreateNew was asked for the path, and how many Write calls the
  // files created for it have served.
  int CreateCount(std::string_view path);
  int WriteCount(std::string_view path);

  Platform& inner() { return *inner_; }

  // ---- Platform ----
  std::unique_ptr<File> OpenRead(std::string_view path, int32_t* os_error) override;
  std::unique_ptr<WritableFile> CreateNew(std::string_view path, int32_t* os_error) override;
  bool ReplaceFile(std::string_view from, std::string_view to) override;
  bool RemoveFile(std::string_view path) override;
  std::optional<uint32_t> LastWriteTime(std::string_view path) override;
  bool SetLastWriteTime(std::string_view path, uint32_t dos_time) override;
  uint32_t Attributes(std::string_view path) override;
  std::optional<FileIdentity> IdentityOf(std::string_view path) override;
  bool OpenFilesBlockReplacing() override { return open_files_block_replacing_; }
  std::vector<FoundEntry> FindFiles(std::string_view pattern, bool all_kinds) override;
  std::vector<std::string> FindFileNames(std::string_view pattern) override;
  std::optional<std::string> FullPath(std::string_view path) override;
  std::string CurrentDirectory() override;
  DriveKind KindOfDrive(char letter) override;
  std::optional<std::string> VolumeLabel(char letter) override;
  uint32_t SetErrorMode(uint32_t mode) override;
  uint32_t FreePhysicalMemory() override;
  LocalDateTime LocalTime() override;
  uint32_t ProcessId() override;
  std::string UpperAnsi(std::string text) override;
  int CompareNoCase(std::string_view a, std::string_view b) override;

  // Shared with the files handed out, so a file that outlives the fake stays safe.
  struct PathState {
    int open_count = 0;
    int create_count = 0;
    int read_count = 0;
    std::vector<int> failing_reads;  // values of read_count at which a read fails
    std::vector<int> cut_reads;      // ... at which the file seems to end
    bool cut = false;                // a cut read has happened: reads give 0
    int write_count = 0;
    std::vector<int> failing_writes;  // values of write_count at which a write fails
    std::vector<int> cut_writes;      // ... at which half is written, then it fails
    std::optional<int32_t> open_error;
    bool fail_create = false;
    bool fail_seek = false;
  };

 private:
  struct CdDrive {
    std::string folder;
    std::optional<std::string> label;
  };
  // Where a path really leads: the current-directory override applied, then a
  // CD drive's letter replaced by its folder. cd is set to the drive's entry
  // when the path lies on a fake CD drive.
  std::string Resolve(std::string_view path, const CdDrive** cd) const;
  std::string AgainstCurrentDirectory(std::string_view path) const;
  std::string KeyOf(std::string_view path);
  std::shared_ptr<PathState> StateOf(std::string_view path);
  const CdDrive* DriveOfLetter(char letter) const;

  std::unique_ptr<Platform> inner_;
  std::map<char, CdDrive> cd_drives_;  // upper-case letters
  std::map<char, DriveKind> drive_kinds_;
  std::optional<uint32_t> free_memory_;
  std::optional<uint32_t> process_id_;
  std::optional<LocalDateTime> local_time_;
  std::optional<std::string> current_directory_;
  std::vector<uint32_t> error_modes_;
  uint32_t error_mode_ = 0;
  bool fail_replace_ = false;
  struct OpenAction {
    std::string key;
    int at_open = 0;  // the open_count at which it runs
    std::function<void()> action;
  };
  std::vector<OpenAction> open_actions_;
  std::function<void()> after_replace_;
  bool open_files_block_replacing_ = false;
  std::map<std::string, std::shared_ptr<PathState>> paths_;
};

}  // namespace xolt

#endif  // XOLT_PLATFORM_FAKE_PLATFORM_H_
