// Windows behaviour on Linux, by the conventions that Wine follows, so that
// the Linux product and the Win32 product under Wine answer alike: files,
// searches, times, drives and memory. Where a Windows path leads on the disk
// is WindowsPaths' answer (posix_paths.h).
#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <utility>

#include "platform/disc_image.h"
#include "platform/iso9660_image.h"
#include "platform/posix_closers.h"
#include "platform/posix_drives.h"
#include "platform/posix_mounts.h"
#include "platform/posix_names.h"
#include "platform/posix_paths.h"
#include "util/dos_time.h"

namespace xolt {
namespace {

int32_t WindowsError(int error) {
  switch (error) {
    case ENOENT:
      return kOsFileNotFound;
    case ENOTDIR:
      return kOsPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kOsAccessDenied;
    case EROFS:
      return kOsWriteProtect;
    case EMFILE:
    case ENFILE:
      return kOsTooManyOpenFiles;
    case ENOMEM:
      return kOsNotEnoughMemory;
    case EBUSY:
    case ETXTBSY:
      return kOsSharingViolation;
    case EEXIST:
      return kOsFileExists;
    case EINVAL:
      return kOsInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return kOsDiskFull;
    case ENAMETOOLONG:
      return kOsNameTooLong;
    case ELOOP:
      return kOsCantResolveName;
    case EIO:
      return kOsIoDevice;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kOsNotReady;
    default:
      return kOsGenFailure;
  }
}

std::optional<uint32_t> PackedLocalTime(time_t when) {
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return std::nullopt;
  LocalDateTime t{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour,        local.tm_min,     local.tm_sec};
  // Times before 1980 or after 2099 have no packed form; such a time counts
  // as one that can't be read, as FileTimeToDosDateTime fails for them.
  const uint32_t packed = PackDosTime(t);
  if (packed == 0) return std::nullopt;
  return packed;
}

FileIdentity IdentityFrom(const struct stat& info) {
  FileIdentity identity;
  identity.size = static_cast<int64_t>(info.st_size);
  identity.write_time = static_cast<int64_t>(info.st_mtim.tv_sec) * 10000000 +
                        static_cast<int64_t>(info.st_mtim.tv_nsec) / 100;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.file_id = static_cast<uint64_t>(info.st_ino);
  identity.change_time = static_cast<int64_t>(info.st_ctim.tv_sec) * 10000000 +
                         static_cast<int64_t>(info.st_ctim.tv_nsec) / 100;
  return identity;
}

class PosixFile final : public File {
 public:
  // info is what fstat said of fd at the open: a regular file is read at our
  // own position with pread, so a Seek costs no call of its own, and the size
  // and identity taken at the open answer the first Size and Identity.
  PosixFile(int fd, const struct stat& info)
      : fd_(fd),
        regular_(S_ISREG(info.st_mode)),
        size_at_open_(info.st_size),
        identity_at_open_(IdentityFrom(info)) {}
  ~PosixFile() override { close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int32_t Read(void* buffer, int32_t count) override {
    if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
    if (regular_) {
      const int32_t n = ReadAt(buffer, count, position_);
      if (n > 0) position_ += n;
      return n;
    }
    return Transfer(buffer, count,
                    [this](char* to, size_t want, int32_t) { return read(fd_, to, want); });
  }
  int32_t ReadAt(void* buffer, int32_t count, int64_t position) override {
    if (count < 0 || (count > 0 && buffer == nullptr) || position < 0) return -1;
    if (position > std::numeric_limits<off_t>::max()) return -1;
    // A device or pipe has no pread; it is positioned and read as before.
    if (!regular_) return Seek(position) ? Read(buffer, count) : -1;
    return Transfer(buffer, count, [this, position](char* to, size_t want, int32_t done) {
      return pread(fd_, to, want, static_cast<off_t>(position + done));
    });
  }
  bool Seek(int64_t position) override {
    if (position < 0) return false;
    if (regular_) {
      // As lseek on a regular file: any position that off_t holds is taken,
      // also one beyond the end, where reads then deliver nothing.
      if (position > std::numeric_limits<off_t>::max()) return false;
      position_ = position;
      return true;
    }
    return lseek(fd_, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(position);
  }
  int64_t Size() override {
    if (size_at_open_ >= 0) return std::exchange(size_at_open_, -1);
    struct stat info {};
    if (fstat(fd_, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
  }
  std::optional<FileIdentity> Identity() override {
    if (identity_at_open_) return std::exchange(identity_at_open_, std::nullopt);
    struct stat info {};
    if (fstat(fd_, &info) != 0 || info.st_nlink == 0) return std::nullopt;
    return IdentityFrom(info);
  }

 private:
  int fd_;
  bool regular_;
  // ReadFile delivers the whole count unless the end comes first, so short
  // transfers of the kernel are continued. read_some(to, want, done) makes
  // one transfer into to.
  template <typename ReadSome>
  static int32_t Transfer(void* buffer, int32_t count, ReadSome read_some) {
    auto* out = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
      const ssize_t n = read_some(out + done, static_cast<size_t>(count - done), done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return done > 0 ? done : -1;
      if (n == 0) break;
      done += static_cast<int32_t>(n);
    }
    return done;
  }

  int64_t position_ = 0;                          // of a regular file; others keep the kernel's
  int64_t size_at_open_;                          // -1 once used: later answers ask again
  std::optional<FileIdentity> identity_at_open_;  // likewise, nullopt once used
};

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string unix_path) : fd_(fd), unix_path_(std::move(unix_path)) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) close(fd_);
  }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  bool Write(const void* data, size_t count) override {
    if (fd_ < 0 || (count > 0 && data == nullptr)) return false;
    const auto* in = static_cast<const char*>(data);
    while (count > 0) {
      const ssize_t n = write(fd_, in, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        return false;
      }
      in += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }
  bool WriteAt(const void* data, size_t count, uint64_t position) override {
    if (fd_ < 0 || (count > 0 && data == nullptr)) return false;
    if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - count) return false;
    const auto* in = static_cast<const char*>(data);
    while (count > 0) {
      const ssize_t n = pwrite(fd_, in, count, static_cast<off_t>(position));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        return false;
      }
      in += n;
      count -= static_cast<size_t>(n);
      position += static_cast<uint64_t>(n);
    }
    return true;
  }
  bool Truncate(uint64_t size) override {
    if (fd_ < 0 || size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
    const auto at = static_cast<off_t>(size);
    if (ftruncate(fd_, at) != 0 || lseek(fd_, at, SEEK_SET) != at) {
      failed_ = true;
      return false;
    }
    return true;
  }
  bool Close() override {
    if (fd_ < 0) return false;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    return closed && !failed_;
  }
  bool Discard() noexcept override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return unlink(unix_path_.c_str()) == 0;
  }

 private:
  int fd_;
  std::string unix_path_;  // as created, for Discard
  bool failed_ = false;
};

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(PosixPlatformOptions options)
      : options_(std::move(options)),
        paths_(options_.mount_table, options_.user_root,
               options_.drives_folder ? *options_.drives_folder : posix::DefaultDrivesFolder()) {}

  std::unique_ptr<File> OpenRead(std::string_view path, int32_t* os_error) override;
  std::unique_ptr<WritableFile> CreateNew(std::string_view path, int32_t* os_error) override;
  bool ReplaceFile(std::string_view from, std::string_view to) override;
  bool RemoveFile(std::string_view path) override;
  std::optional<uint32_t> LastWriteTime(std::string_view path) override;
  bool SetLastWriteTime(std::string_view path, uint32_t dos_time) override;
  uint32_t Attributes(std::string_view path) override;
  std::optional<FileIdentity> IdentityOf(std::string_view path) override;
  std::vector<FoundEntry> FindFiles(std::string_view pattern, bool all_kinds) override;
  std::vector<std::string> FindFileNames(std::string_view pattern) override;
  std::optional<std::string> FullPath(std::string_view path) override;
  std::string CurrentDirectory() override;
  DriveKind KindOfDrive(char letter) override;
  std::optional<std::string> VolumeLabel(char letter) override;
  uint32_t SetErrorMode(uint32_t mode) override { return std::exchange(error_mode_, mode); }
  uint32_t FreePhysicalMemory() override;
  LocalDateTime LocalTime() override;
  uint32_t ProcessId() override { return static_cast<uint32_t>(getpid()); }
  std::string UpperAnsi(std::string text) override { return posix::UpperAnsiText(std::move(text)); }
  int CompareNoCase(std::string_view a, std::string_view b) override {
    return posix::CompareNoCaseBytes(a, b);
  }

 private:
  posix::Located LocateWithStat(std::string_view path, struct stat* info);
  // FindFiles, or with names_only the regular files (or links to them) alone,
  // told apart by the directory search where it can: only their names are set.
  std::vector<FoundEntry> Search(std::string_view pattern, bool names_only, bool all_kinds);
  // The same of a folder inside a disc image.
  static std::vector<FoundEntry> SearchImage(const posix::Located& folder, std::string_view mask,
                                             bool names_only, bool all_kinds);

  // The kernel's estimate of available memory as /proc/meminfo last gave
  // it, the free memory that sysinfo gave at that moment (both in bytes),
  // and when; see FreePhysicalMemory.
  struct MemoryReading {
    uint64_t available = 0;
    uint64_t free = 0;
    std::chrono::steady_clock::time_point taken;
    bool valid = false;
    uint32_t answer = 0;  // the last answer, and when it was given
    std::chrono::steady_clock::time_point answered;
  };

  PosixPlatformOptions options_;
  posix::WindowsPaths paths_;
  uint32_t error_mode_ = 0;
  MemoryReading memory_;
};

// Only a regular file is a file here, as only a disk file is one on Windows:
// a FIFO, a device or a socket (or a link to one) is not there for us.
bool IsFileOrDirectory(const struct stat& info) {
  return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

// The regular file at a Unix path, or nullptr with *os_error set. The open
// doesn't wait: a FIFO would block it until a writer came, and a device
// could do anything on a blocking open; its type is known only once it is
// open, and anything but a regular file is closed again unread.
std::unique_ptr<File> OpenRegular(const std::string& unix_path, int32_t* os_error) {
  const int fd = open(unix_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *os_error = WindowsError(errno);
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // Neither a directory nor a FIFO or a device is a file to read; the
    // refusal says that something holds the name, as Windows does for both.
    *os_error = kOsAccessDenied;
    close(fd);
    return nullptr;
  }
  // The flag may stay: reads of a regular file never wait, with it or not.
  posix::FdCloser closer(fd);
  std::unique_ptr<File> file = std::make_unique<PosixFile>(fd, info);
  closer.Release();  // the file closes it now
  return file;
}

std::unique_ptr<File> PosixPlatform::OpenRead(std::string_view path, int32_t* os_error) {
  std::unique_ptr<File> file;
  const posix::Located located = paths_.Locate(path, [&](const std::string& exact) {
    int32_t ignored = 0;
    file = OpenRegular(exact, &ignored);
    return file != nullptr;
  });
  if (located.accepted) return file;
  if (located.image) {
    if (!located.found) {
      *os_error = located.error;
      return nullptr;
    }
    const iso9660::Entry& entry = located.image->At(located.image_entry);
    if (entry.directory || located.wants_directory) {
      *os_error = entry.directory ? kOsAccessDenied : kOsInvalidName;
      return nullptr;
    }
    std::unique_ptr<File> image = OpenRegular(located.unix_path, os_error);
    if (!image) {
      *os_error = kOsNotReady;  // the disc went out since it was looked at
      return nullptr;
    }
    return disc::OpenEntry(std::move(image), entry);
  }
  if (located.error != 0 && !located.found) {
    *os_error = located.error;
    return nullptr;
  }
  // Linux has no share modes; others may write the file while we read it.
  file = OpenRegular(located.unix_path, os_error);
  if (file && located.wants_directory) {
    *os_error = kOsInvalidName;  // "name\" names no file
    return nullptr;
  }
  return file;
}

std::unique_ptr<WritableFile> PosixPlatform::CreateNew(std::string_view path, int32_t* os_error) {
  posix::Located located = paths_.Locate(path);
  if (located.image) {  // a disc is read-only, as a mounted one refuses writes
    *os_error = kOsWriteProtect;
    return nullptr;
  }
  if (located.error != 0 && located.error != kOsFileNotFound) {
    *os_error = located.error;
    return nullptr;
  }
  if (located.is_root || located.wants_directory) {
    *os_error = located.is_root ? kOsAccessDenied : kOsInvalidName;
    return nullptr;
  }
  // An entry of another spelling answers to the name as well, as on Windows.
  if (located.found) {
    *os_error = kOsFileExists;
    return nullptr;
  }
  // O_EXCL makes the kernel refuse any entry under the name, a link included
  // (O_NOFOLLOW says so once more), so nothing planted there is followed,
  // truncated or written; and a FIFO or a device can't be what we open.
  const int fd = open(located.unix_path.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    *os_error = WindowsError(errno);
    return nullptr;
  }
  // Without the memory for the object the descriptor is closed and the file
  // just made removed before the want of memory is thrown on, so that
  // nothing of it is left behind.
  try {
    // The path is moved only once the object's memory is there.
    return std::make_unique<PosixWritableFile>(fd, std::move(located.unix_path));
  } catch (...) {
    close(fd);
    unlink(located.unix_path.c_str());
    throw;
  }
}

bool PosixPlatform::ReplaceFile(std::string_view from, std::string_view to) {
  const posix::Located source = paths_.Locate(from);
  if (!source.found || source.is_root || source.image) return false;
  const posix::Located target = paths_.Locate(to);
  if (target.image) return false;
  if (target.error != 0 && target.error != kOsFileNotFound) return false;
  if (target.is_root) return false;
  struct stat info {};
  if (stat(source.unix_path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return rename(source.unix_path.c_str(), target.unix_path.c_str()) == 0;
}

bool PosixPlatform::RemoveFile(std::string_view path) {
  const posix::Located located = paths_.Locate(path);
  if (!located.found || located.is_root || located.image) return false;
  return unlink(located.unix_path.c_str()) == 0;
}

// The exact spelling, where it is a file or a folder, is the entry the walk
// would find first: one stat then answers, as for an open, and leaves *info
// filled when located.accepted.
posix::Located PosixPlatform::LocateWithStat(std::string_view path, struct stat* info) {
  return paths_.Locate(path, [info](const std::string& exact) {
    return stat(exact.c_str(), info) == 0 && IsFileOrDirectory(*info);
  });
}

std::optional<uint32_t> PosixPlatform::LastWriteTime(std::string_view path) {
  struct stat info {};
  const posix::Located located = LocateWithStat(path, &info);
  if (located.accepted) return PackedLocalTime(info.st_mtime);
  if (!located.found) return std::nullopt;
  if (located.image) {
    const iso9660::Entry& entry = located.image->At(located.image_entry);
    if (entry.write_time == 0) return std::nullopt;  // the disc records none
    return PackedLocalTime(static_cast<time_t>(entry.write_time));
  }
  if (stat(located.unix_path.c_str(), &info) != 0) return std::nullopt;
  return PackedLocalTime(info.st_mtime);
}

bool PosixPlatform::SetLastWriteTime(std::string_view path, uint32_t dos_time) {
  const posix::Located located = paths_.Locate(path);
  if (!located.found || located.image) return false;
  const LocalDateTime t = UnpackDosTime(dos_time);
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return false;
  }
  struct tm local {};
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  local.tm_hour = t.hour;
  local.tm_min = t.minute;
  local.tm_sec = t.second;
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return false;
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  return utimensat(AT_FDCWD, located.unix_path.c_str(), times, 0) == 0;
}

namespace {

// The attributes of the entry that name (a path, or a name inside the folder
// open as directory_fd) leads to.
uint32_t AttributesOf(int directory_fd, const char* name, const struct stat& info) {
  uint32_t attributes = S_ISDIR(info.st_mode) ? kAttrDirectory : kAttrArchive;
  // Read-only where we can't write: no write bit at all (as Wine reads it),
  // or a refusal of the kernel (a read-only mount, another owner).
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
      faccessat(directory_fd, name, W_OK, 0) != 0) {
    attributes |= kAttrReadOnly;
  }
  return attributes;
}
uint32_t AttributesOf(const std::string& unix_path, const struct stat& info) {
  return AttributesOf(AT_FDCWD, unix_path.c_str(), info);
}

}  // namespace

uint32_t PosixPlatform::Attributes(std::string_view path) {
  // A path whose exact spelling is taken ends in no backslash, so it asks
  // for no folder in particular.
  struct stat info {};
  const posix::Located located = LocateWithStat(path, &info);
  if (located.accepted) return AttributesOf(located.unix_path, info);
  if (!located.found) return kNoAttributes;
  if (located.image) {
    const iso9660::Entry& entry = located.image->At(located.image_entry);
    if (located.wants_directory && !entry.directory) return kNoAttributes;
    return disc::Attributes(entry);
  }
  if (stat(located.unix_path.c_str(), &info) != 0 || !IsFileOrDirectory(info)) return kNoAttributes;
  if (located.wants_directory && !S_ISDIR(info.st_mode)) return kNoAttributes;
  return AttributesOf(located.unix_path, info);
}

std::optional<FileIdentity> PosixPlatform::IdentityOf(std::string_view path) {
  struct stat info {};
  const posix::Located located = paths_.Locate(path, [&](const std::string& exact) {
    return stat(exact.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  });
  if (located.accepted) return IdentityFrom(info);
  if (!located.found || located.wants_directory) return std::nullopt;
  if (located.image) {
    const iso9660::Entry& entry = located.image->At(located.image_entry);
    if (entry.directory) return std::nullopt;
    if (stat(located.unix_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return disc::EntryIdentity(IdentityFrom(info), entry);
  }
  if (stat(located.unix_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityFrom(info);
}

std::vector<FoundEntry> PosixPlatform::FindFiles(std::string_view pattern, bool all_kinds) {
  // Nothing on the disk is hidden or system, so asking for every kind of
  // entry changes only what a disc image shows.
  return Search(pattern, false, all_kinds);
}

std::vector<std::string> PosixPlatform::FindFileNames(std::string_view pattern) {
  std::vector<std::string> names;
  for (FoundEntry& entry : Search(pattern, true, true)) names.push_back(std::move(entry.name));
  return names;
}

namespace {}  // namespace

std::vector<FoundEntry> PosixPlatform::SearchImage(const posix::Located& located,
                                                   std::string_view mask, bool names_only,
                                                   bool all_kinds) {
  return disc::List(
      *located.image, located.image_entry, located.is_root, mask, names_only, all_kinds,
      [](int64_t when) { return PackedLocalTime(static_cast<time_t>(when)).value_or(0); });
}

std::vector<FoundEntry> PosixPlatform::Search(std::string_view pattern, bool names_only,
                                              bool all_kinds) {
  std::vector<FoundEntry> found;
  const std::optional<std::string> expanded = posix::ExpandPath(
      pattern, posix::NeedsCurrentDirectory(pattern) ? CurrentDirectory() : std::string());
  if (!expanded) return found;
  const size_t root_length = posix::RootLength(*expanded);
  const size_t last_separator = expanded->rfind('\\');
  if (last_separator == std::string::npos || last_separator + 1 < root_length) return found;
  const std::string mask = expanded->substr(last_separator + 1);
  if (mask.empty()) return found;
  // A mask with a character that no name may hold (besides the wildcards)
  // matches nothing.
  if (std::any_of(mask.begin(), mask.end(),
                  [](char c) { return c != '*' && c != '?' && posix::IsInvalidNameChar(c); })) {
    return found;
  }
  const std::string directory = expanded->substr(0, last_separator + 1);
  if (const posix::WindowsPaths::CdDrive* drive = paths_.CdDriveOf((*expanded)[0]);
      drive && drive->image) {
    const posix::Located in_image = paths_.Locate(directory);
    if (!in_image.found || !in_image.image) return found;
    return SearchImage(in_image, mask, names_only, all_kinds);
  }
  // Folders that differ only in case are one folder, as every lookup below
  // them takes them; each name is the entry that a lookup of it would take.
  const posix::LocatedFolders located = paths_.LocateFolders(directory);
  if (located.unix_paths.empty()) return found;

  // Entries are asked for relative to the open folder, so that the kernel
  // doesn't walk the folder's path again for each of them.
  const auto describe = [&](std::string name, int directory_fd, const char* unix_name) {
    struct stat entry_info {};
    // A dangling link, and anything that is neither a file nor a folder,
    // is left out.
    if (fstatat(directory_fd, unix_name, &entry_info, 0) != 0 || !IsFileOrDirectory(entry_info)) {
      return false;
    }
    FoundEntry entry;
    entry.name = std::move(name);
    entry.attributes = AttributesOf(directory_fd, unix_name, entry_info);
    entry.size = S_ISDIR(entry_info.st_mode) ? 0 : static_cast<uint64_t>(entry_info.st_size);
    entry.write_time = PackedLocalTime(entry_info.st_mtime).value_or(0);
    found.push_back(std::move(entry));
    return true;
  };

  std::vector<FoundEntry> dots;
  const std::string& first_folder = located.unix_paths.front();
  if (!located.is_root && !names_only) {
    // A directory below a drive's root shows "." and ".." as on Windows.
    if (posix::MatchesMask(".", mask)) describe(".", AT_FDCWD, first_folder.c_str());
    if (posix::MatchesMask("..", mask)) {
      describe("..", AT_FDCWD, posix::JoinUnix(first_folder, "..").c_str());
    }
    dots = std::move(found);
    found.clear();
  }
  // Where each entry of found came from: its folder's place in the order and
  // its Unix name, which decide between names that differ only in case.
  struct Origin {
    size_t folder;
    std::string unix_name;
  };
  std::vector<Origin> origins;
  for (size_t folder = 0; folder < located.unix_paths.size(); ++folder) {
    DIR* dir = opendir(located.unix_paths[folder].c_str());
    if (dir == nullptr) continue;
    const posix::OpenDir closing(dir);
    const int directory_fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      const std::string_view unix_name = entry->d_name;
      if (unix_name == "." || unix_name == "..") continue;
      std::string name = posix::Utf8ToCp1252(unix_name);
      // A backslash in a Unix name would read as a separator everywhere else.
      if (name.find('\\') != std::string::npos) continue;
      if (!posix::MatchesMask(name, mask)) continue;
      if (names_only) {
        // The search tells a regular file, a folder, a FIFO or a device
        // apart itself; a link, or a file system that doesn't say, is asked.
        // A folder is kept until the names are made unique: it may hide a
        // file whose name differs only in case.
        struct stat entry_info {};
        const bool asked = (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
                           fstatat(directory_fd, entry->d_name, &entry_info, 0) == 0;
        const bool regular = entry->d_type == DT_REG || (asked && S_ISREG(entry_info.st_mode));
        const bool folder_entry = entry->d_type == DT_DIR || (asked && S_ISDIR(entry_info.st_mode));
        if (!regular && !folder_entry) continue;
        found.push_back(
            FoundEntry{std::move(name), folder_entry ? kAttrDirectory : kAttrArchive, 0, 0});
      } else if (!describe(std::move(name), directory_fd, entry->d_name)) {
        continue;
      }
      origins.push_back(Origin{folder, std::string(unix_name)});
    }
  }
  // Our choice: entries come sorted by name without case (the order of NTFS),
  // so that the order of a wildcard's volumes doesn't hang on the kernel's
  // directory order. The upper-cased names are made once, not per comparison.
  // Names that differ only in case come in the order of the lookups, whose
  // first entry is the one a lookup of the name takes; only that one is kept.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i)
    keys.emplace_back(posix::UpperAnsiText(found[i].name), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    // Upper-cased bytes compare as unsigned values, as CompareNoCaseBytes does.
    if (const int order = std::string_view(a.first).compare(b.first); order != 0) return order < 0;
    const Origin& x = origins[a.second];
    const Origin& y = origins[b.second];
    if (x.folder != y.folder) return x.folder < y.folder;
    // A mask without wildcards is a spelling that a lookup takes first.
    const bool x_exact = found[a.second].name == mask, y_exact = found[b.second].name == mask;
    if (x_exact != y_exact) return x_exact;
    return posix::SpellingBefore(found[a.second].name, x.unix_name, found[b.second].name,
                                 y.unix_name);
  });
  std::vector<FoundEntry> sorted;
  sorted.reserve(found.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0 && keys[i].first == keys[i - 1].first) continue;
    FoundEntry& entry = found[keys[i].second];
    if (names_only && (entry.attributes & kAttrDirectory) != 0) continue;
    sorted.push_back(std::move(entry));
  }
  found = std::move(sorted);
  found.insert(found.begin(), std::make_move_iterator(dots.begin()),
               std::make_move_iterator(dots.end()));
  return found;
}

std::optional<std::string> PosixPlatform::FullPath(std::string_view path) {
  // A start expands every volume's full path: one from a drive's root costs
  // no call for the current directory.
  std::optional<std::string> full = posix::ExpandPath(
      path, posix::NeedsCurrentDirectory(path) ? CurrentDirectory() : std::string());
  // GetFullPathNameA with a MAX_PATH buffer fails once the result and its
  // terminating zero don't fit.
  if (!full || full->size() >= 260) return std::nullopt;
  return full;
}

std::string PosixPlatform::CurrentDirectory() { return paths_.CurrentPaths().windows_path; }

DriveKind PosixPlatform::KindOfDrive(char letter) {
  letter = posix::UpperDriveLetter(letter);
  if (letter == 'Z') return DriveKind::kFixed;
  if (letter == 'C') return !paths_.HasUserRoot() ? DriveKind::kNoRoot : DriveKind::kFixed;
  if (paths_.CdDriveOf(letter)) return DriveKind::kCdRom;
  return DriveKind::kNoRoot;
}

std::optional<std::string> PosixPlatform::VolumeLabel(char letter) {
  letter = posix::UpperDriveLetter(letter);
  if (letter == 'Z' || (letter == 'C' && !!paths_.HasUserRoot())) return std::string();
  const posix::WindowsPaths::CdDrive* drive = paths_.CdDriveOf(letter);
  if (drive == nullptr) return std::nullopt;
  // A declared drive's disc is read again at every question, so an image or
  // a folder swapped since the last start is seen.
  if (drive->image) {
    std::optional<std::string> label = drive->image->Label();
    if (label && label->size() > kLongestVolumeLabel) label->resize(kLongestVolumeLabel);
    return label;
  }
  if (drive->declared) return posix::FolderLabel(drive->mount_point);
  // The table is read again, so a disc taken out (unmounted) or changed since
  // the drives were listed is seen.
  for (const posix::OpticalMount& mount : posix::ReadOpticalMounts(options_.mount_table)) {
    if (mount.mount_point != drive->mount_point) continue;
    std::string label;
    if (std::optional<std::string> from_disc = posix::ReadIso9660Label(mount.device)) {
      label = *from_disc;
    } else {
      // Unreadable without rights to the device, and UDF keeps its label
      // elsewhere: the mount point, which desktops name after the label.
      std::string_view name = mount.mount_point;
      while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
      label = posix::Utf8ToCp1252(name.substr(name.rfind('/') + 1));
    }
    if (label.size() > kLongestVolumeLabel) label.resize(kLongestVolumeLabel);
    return label;
  }
  return std::nullopt;
}

namespace {

// MemAvailable of /proc/meminfo in bytes, or nullopt when it can't be read.
std::optional<uint64_t> ReadMemAvailable() {
  const int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[8192];
  ssize_t n;
  do {
    n = read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  const char* line = std::strstr(text, "MemAvailable:");
  if (!line) return std::nullopt;
  char* end = nullptr;
  const unsigned long long kib = std::strtoull(line + 13, &end, 10);
  if (end == line + 13) return std::nullopt;
  constexpr uint64_t kMaxKib = std::numeric_limits<uint64_t>::max() / 1024;
  return kib > kMaxKib ? std::numeric_limits<uint64_t>::max() : uint64_t{kib} * 1024;
}

// How long a reading of /proc/meminfo is moved on by the free memory alone,
// and how long an answer is given again as it is.
constexpr std::chrono::seconds kMemoryReread{1};
constexpr std::chrono::milliseconds kMemoryRepeat{2};

}  // namespace

// Our choice: the kernel's MemAvailable (free memory plus what it can take
// back at once, the figure closest to Windows' available physical memory)
// costs an open, a read and a close of several microseconds, which a
// streamed open would pay every time; so it is read at most once every
// kMemoryReread, and in between the answer is that reading moved by how far
// the free memory (sysinfo, a fraction of a microsecond) has moved since.
// What this host or any other process allocates or frees shows at once, so
// an open decides whole or stream as a fresh reading would; only memory
// that moves between free and reclaimable without the free memory changing
// (page cache dirtied, say) waits up to a second to be seen, and the 32 MiB
// that the decision keeps in reserve covers that. Opens in a burst (a level
// loading file after file) get the same answer for kMemoryRepeat: within
// 2 ms no process, this one unpacking whole included, takes more than a
// fraction of that reserve.
uint32_t PosixPlatform::FreePhysicalMemory() {
  constexpr uint64_t kCap = 0x7FFFFFFF;
  const auto now = std::chrono::steady_clock::now();
  if (memory_.valid && now - memory_.answered < kMemoryRepeat) return memory_.answer;
  struct sysinfo info {};
  const bool have_free = sysinfo(&info) == 0;
  const uint64_t free_now = have_free ? uint64_t{info.freeram} * info.mem_unit : 0;
  uint64_t available = 0;
  if (memory_.valid && have_free && now - memory_.taken < kMemoryReread) {
    constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
    const uint64_t up = memory_.available > kMost - free_now ? kMost : memory_.available + free_now;
    available = up > memory_.free ? up - memory_.free : 0;
  } else if (const std::optional<uint64_t> read = ReadMemAvailable()) {
    available = *read;
    memory_.available = available;
    memory_.free = free_now;
    memory_.taken = now;
    memory_.valid = have_free;
  } else {
    memory_.valid = false;
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
      const auto p = static_cast<uint64_t>(pages);
      const auto s = static_cast<uint64_t>(page_size);
      available = p > kCap / s ? kCap : p * s;
    }
  }
  memory_.answer = static_cast<uint32_t>(available > kCap ? kCap : available);
  memory_.answered = now;
  return memory_.answer;
}

LocalDateTime PosixPlatform::LocalTime() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return {};
  return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace

std::unique_ptr<Platform> MakePosixPlatform(PosixPlatformOptions options) {
  return std::make_unique<PosixPlatform>(std::move(options));
}

std::unique_ptr<Platform> MakeHostPlatform() { return MakePosixPlatform(); }

}  // namespace xolt
