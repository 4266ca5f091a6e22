// Everything the library asks of the operating system. Methods are named for
// what we need, not after Win32 calls, so <windows.h> macros can never rename
// them. The platform answers and the modules decide: no policy lives here.
//
// All texts are byte strings in the ANSI code page (Windows-1252). Paths use
// Windows conventions on every host: drive letters, "\" and "/" as
// separators, case-insensitive names.
//
// Any method may throw std::bad_alloc when memory runs out, as the texts and
// lists it builds may; it holds on to nothing it made when it does (an open
// handle is closed, a file just created removed). The operations behind the
// exports turn that into their failure for want of memory.
#ifndef XOLT_PLATFORM_PLATFORM_H_
#define XOLT_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os_errors.h"

namespace xolt {

inline constexpr uint32_t kNoAttributes = 0xFFFFFFFFu;  // what Attributes says of a missing path
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrVolumeLabel = 0x08;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;

// The drive types of GetDriveTypeA.
enum class DriveKind : int32_t {
  kUnknown = 0,
  kNoRoot = 1,
  kRemovable = 2,
  kFixed = 3,
  kRemote = 4,
  kCdRom = 5,
  kRamDisk = 6,
};

// SetErrorMode bits that keep an empty drive from raising a dialog.
inline constexpr uint32_t kSemFailCriticalErrors = 0x0001;
inline constexpr uint32_t kSemNoOpenFileErrorBox = 0x8000;

struct LocalDateTime {
  int year = 1980;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// One entry of a directory search.
struct FoundEntry {
  std::string name;         // as the file system spells it, ANSI
  uint32_t attributes = 0;  // kAttr* bits
  uint64_t size = 0;
  uint32_t write_time = 0;  // last write, local time, packed DOS date (high) and time (low)
};

// What tells one file from another under the same name: a file replaced,
// rewritten or cut short since answers differently. Two identities are the
// same file only if every field agrees.
struct FileIdentity {
  int64_t size = 0;
  int64_t write_time = 0;  // last write, in 100-ns ticks since 1970-01-01 UTC
  uint64_t device = 0;     // the file system's number, where the system has one (else 0)
  uint64_t file_id = 0;    // the file's number on it (inode, file index), or 0
  // The last change of the file's content or status, in 100-ns ticks since
  // 1970-01-01 UTC, where the system keeps one that no caller can set (POSIX
  // st_ctime; else 0). A rewrite in place whose write time was put back,
  // as copy tools that keep times do, still moves it. It tells an open file
  // from its earlier self only: nothing stored across runs may depend on it.
  int64_t change_time = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// An open file for reading. Destroying it closes it.
class File {
 public:
  virtual ~File() = default;
  // Reads up to count bytes at the current position. Returns the number read
  // (0 at the end of the file), or -1 when the read failed.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Reads up to count bytes from an absolute offset, without using the
  // position that Read and Seek share, so several readers of one open file
  // each keep their own position. Returns the number read (0 at or beyond
  // the end of the file), or -1 when the read failed or the file can't be
  // positioned there. Where Read continues afterwards is unspecified.
  virtual int32_t ReadAt(void* buffer, int32_t count, int64_t position) = 0;
  // Moves the position to an absolute offset; false when it can't.
  virtual bool Seek(int64_t position) = 0;
  // The file's length in bytes, or -1 when it can't be told.
  virtual int64_t Size() = 0;
  // The identity of the open file; nullopt where the platform can't tell
  // one (then nobody can tell a replaced file from this one), and for a file
  // that no name leads to any more (deleted, or replaced by a rename).
  virtual std::optional<FileIdentity> Identity() { return std::nullopt; }
};

// A file being written. Destroying it without Close discards nothing already
// written but reports no failure; call Close to learn whether all went out.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual bool Write(const void* data, size_t count) = 0;
  // Writes count bytes at an absolute offset, leaving where Write continues
  // as it was, for a head filled in once what follows it is known; false
  // when it can't (also where the platform writes only in order).
  virtual bool WriteAt(const void* /*data*/, size_t /*count*/, uint64_t /*position*/) {
    return false;
  }
  // Cuts the file at size bytes, where Write then continues; false when it
  // can't.
  virtual bool Truncate(uint64_t /*size*/) { return false; }
  virtual bool Close() = 0;
  // Closes the file if still open and removes it under the name it was
  // created with, asking for no memory, so that a write that fails for want
  // of it still leaves nothing behind. False when it can't, or when the
  // file keeps no name (the caller then removes it by its path).
  virtual bool Discard() noexcept { return false; }
};

// The longest label a drive reports: the label buffer of a volume
// information call holds 100 bytes with its zero.
inline constexpr size_t kLongestVolumeLabel = 99;

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens an existing file read-only, letting others read but not write it.
  // On failure returns nullptr and sets *os_error to a Windows error number.
  virtual std::unique_ptr<File> OpenRead(std::string_view path, int32_t* os_error) = 0;
  // Creates a new, empty file for writing. What is already there under the
  // name (a file, a folder, a link, also one that leads nowhere) is never
  // opened, truncated or written through: the call fails with kOsFileExists,
  // so a file written through this is always one that this call made.
  // nullptr and *os_error on failure.
  virtual std::unique_ptr<WritableFile> CreateNew(std::string_view path, int32_t* os_error) = 0;
  // Renames from over to, replacing to if it exists, as one step.
  virtual bool ReplaceFile(std::string_view from, std::string_view to) = 0;
  virtual bool RemoveFile(std::string_view path) = 0;

  // Last-write time in local time, packed as a DOS date and time; nullopt when
  // the path is missing or its time can't be read.
  virtual std::optional<uint32_t> LastWriteTime(std::string_view path) = 0;
  virtual bool SetLastWriteTime(std::string_view path, uint32_t dos_time) = 0;

  // kAttr* bits of a path, or kNoAttributes when it does not exist.
  virtual uint32_t Attributes(std::string_view path) = 0;
  // The identity of the file that a path names now, as OpenRead would open
  // it, with one look at the file system; nullopt when no file is there or
  // the platform can't tell one.
  virtual std::optional<FileIdentity> IdentityOf(std::string_view /*path*/) { return std::nullopt; }
  // Whether a file held open keeps others from replacing, renaming or
  // deleting it (Windows, whose opens don't share deletion). Keeping a file
  // open longer than a handle needs it then locks it for as long.
  virtual bool OpenFilesBlockReplacing() { return false; }

  // The entries that a pattern matches, "*" and "?" in its last component
  // matching as FindFirstFileA does ("*.*" matches every name). With
  // all_kinds false, entries with the hidden, system or volume-label bit are
  // left out, as a search that asks only for directories and plain files.
  // "." and ".." are reported where the directory has them. An unmatched
  // pattern or a missing directory yields no entries.
  virtual std::vector<FoundEntry> FindFiles(std::string_view pattern, bool all_kinds) = 0;
  // The names of the files that FindFiles(pattern, true) reports, in its
  // order, for a caller that needs nothing else of them: a platform may
  // answer from the directory search alone, without a look at each file.
  virtual std::vector<std::string> FindFileNames(std::string_view pattern) {
    std::vector<std::string> names;
    for (FoundEntry& entry : FindFiles(pattern, true)) {
      if ((entry.attributes & (kAttrDirectory | kAttrVolumeLabel)) == 0) {
        names.push_back(std::move(entry.name));
      }
    }
    return names;
  }

  // GetFullPathNameA: the absolute, canonical form of a path against the
  // current directory ("." and ".." folded, "/" read as "\"). nullopt when it
  // can't be formed or does not fit 260 bytes.
  virtual std::optional<std::string> FullPath(std::string_view path) = 0;
  // The process's current directory, such as "Z:\tmp\game" (no trailing
  // backslash except at a drive root).
  virtual std::string CurrentDirectory() = 0;

  virtual DriveKind KindOfDrive(char letter) = 0;
  // The label of the disc in a drive, at most kLongestVolumeLabel bytes;
  // nullopt when the drive can't answer.
  virtual std::optional<std::string> VolumeLabel(char letter) = 0;
  // Sets the process's error mode and returns the previous one.
  virtual uint32_t SetErrorMode(uint32_t mode) = 0;

  // Available physical memory as a 32-bit process sees it (at most 0x7FFFFFFF
  // on a real system).
  virtual uint32_t FreePhysicalMemory() = 0;
  virtual LocalDateTime LocalTime() = 0;
  // The process's id: no other process running now has the same.
  virtual uint32_t ProcessId() = 0;

  // Upper-casing and case-insensitive order of the ANSI code page, as
  // CharUpperBuffA and CompareStringA with case ignored do it.
  virtual std::string UpperAnsi(std::string text) = 0;
  virtual int CompareNoCase(std::string_view a, std::string_view b) = 0;  // <0, 0, >0
};

// The platform of the machine the product runs on: Win32Platform on Windows,
// PosixPlatform elsewhere. Each product links exactly one definition.
std::unique_ptr<Platform> MakeHostPlatform();

}  // namespace xolt

#endif  // XOLT_PLATFORM_PLATFORM_H_
