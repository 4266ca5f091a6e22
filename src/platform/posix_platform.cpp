// Windows behaviour on Linux, by the conventions that Wine follows, so that
// the Linux product and the Win32 product under Wine answer alike.
#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

#include "platform/posix_mounts.h"
#include "platform/posix_names.h"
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

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Characters that no Windows name may hold; a path with one of them in a
// component is refused as CreateFile refuses it.
bool IsInvalidNameChar(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
}

std::string JoinUnix(const std::string& directory, std::string_view name) {
  std::string joined = directory;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined.append(name);
  return joined;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// Whether a Unix path lies at or below a root, on a component boundary.
bool IsBelow(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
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

bool MakeDirectories(const std::string& path) {
  std::string partial;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    at = next + 1;
  }
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileIdentity IdentityFrom(const struct stat& info) {
  FileIdentity identity;
  identity.size = static_cast<int64_t>(info.st_size);
  identity.write_time = static_cast<int64_t>(info.st_mtim.tv_sec) * 10000000 +
                        static_cast<int64_t>(info.st_mtim.tv_nsec) / 100;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.file_id = static_cast<uint64_t>(info.st_ino);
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
    if (fstat(fd_, &info) != 0) return std::nullopt;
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
  explicit PosixWritableFile(int fd) : fd_(fd) {}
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
  bool Close() override {
    if (fd_ < 0) return false;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    return closed && !failed_;
  }

 private:
  int fd_;
  bool failed_ = false;
};

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(PosixPlatformOptions options);

  std::unique_ptr<File> OpenRead(std::string_view path, int32_t* os_error) override;
  std::unique_ptr<WritableFile> Create(std::string_view path, int32_t* os_error) override;
  bool ReplaceFile(std::string_view from, std::string_view to) override;
  bool RemoveFile(std::string_view path) override;
  std::optional<uint32_t> LastWriteTime(std::string_view path) override;
  bool SetLastWriteTime(std::string_view path, uint32_t dos_time) override;
  uint32_t Attributes(std::string_view path) override;
  std::optional<FileIdentity> IdentityOf(std::string_view path) override;
  std::vector<FoundEntry> FindFiles(std::string_view pattern, bool all_kinds) override;
  std::optional<std::string> FullPath(std::string_view path) override;
  std::string CurrentDirectory() override;
  DriveKind KindOfDrive(char letter) override;
  std::optional<std::string> VolumeLabel(char letter) override;
  uint32_t SetErrorMode(uint32_t mode) override { return std::exchange(error_mode_, mode); }
  uint32_t FreePhysicalMemory() override;
  LocalDateTime LocalTime() override;
  std::string UpperAnsi(std::string text) override { return posix::UpperAnsiText(std::move(text)); }
  int CompareNoCase(std::string_view a, std::string_view b) override {
    return posix::CompareNoCaseBytes(a, b);
  }

 private:
  struct CdDrive {
    char letter;
    std::string mount_point;  // as the mount table names it
    std::string real_root;    // with links resolved, for placing the current directory
  };
  // The current directory both ways: as the kernel has it and as Windows shows it.
  struct Current {
    std::string unix_path;     // empty when the kernel can't tell it
    std::string windows_path;  // "Z:\" then
  };
  // Where a Windows path leads on the disk.
  struct Located {
    int32_t error = 0;             // set when the path can't lead anywhere
    std::string unix_path;         // the entry, or where it would be created
    bool found = false;            // the entry exists
    bool is_root = false;          // the path names a drive's root
    bool wants_directory = false;  // the path ended in a separator
  };

  // An expanded path split where the disk takes over: the Unix folder that
  // its root (or the current directory) names, and the components behind.
  struct Resolved {
    int32_t error = 0;  // set when the path can't lead anywhere
    std::string full;   // the expanded Windows path
    std::string start;  // the Unix folder the components are found in
    size_t rest_at = 0;
    bool is_root = false;
    std::string_view Rest() const { return std::string_view(full).substr(rest_at); }
  };

  Current CurrentPaths();
  std::string WindowsFormOf(const std::string& unix_path);
  std::optional<std::string> UnixRootOf(char letter, bool create);
  const CdDrive* CdDriveOf(char letter) const;
  // Expands the path, maps its drive and resolves its components one by one,
  // without regard to case where the exact name is missing.
  Located Locate(std::string_view path);
  Resolved Resolve(std::string_view path);
  // The Unix path that the exact spelling of every component leads to;
  // nullopt where only the component walk can answer.
  static std::optional<std::string> ExactUnixPath(const Resolved& resolved);
  Located LocateComponents(const std::string& start, std::string_view rest, bool is_root);
  // The Unix path of a path from a drive's root, spelt exactly as given,
  // found without the current directory; nullopt for any other path. The
  // answer stays valid until the next call.
  const std::optional<std::string>& DirectUnixPath(std::string_view path);

  PosixPlatformOptions options_;
  std::string user_root_;  // empty when no per-user folder can be named
  bool user_root_made_ = false;
  std::string user_real_root_;  // user_root_ with links resolved, once it exists
  std::vector<CdDrive> cd_drives_;
  uint32_t error_mode_ = 0;
  // DirectUnixPath's answers by path, at most kMostDirectPaths of them.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  static constexpr size_t kMostDirectPaths = 256;
  std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>>
      direct_paths_;
};

PosixPlatform::PosixPlatform(PosixPlatformOptions options) : options_(std::move(options)) {
  user_root_ = options_.user_root;
  if (user_root_.empty()) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/') {
      user_root_ = std::string(data_home) + "/xolt32g/c";
    } else {
      const char* home = std::getenv("HOME");
      std::string home_dir = home != nullptr ? home : "";
      if (home_dir.empty() || home_dir[0] != '/') {
        struct passwd entry {};
        struct passwd* found = nullptr;
        char buffer[4096];
        if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
            found->pw_dir) {
          home_dir = found->pw_dir;
        }
      }
      if (!home_dir.empty() && home_dir[0] == '/') {
        user_root_ = home_dir + "/.local/share/xolt32g/c";
      }
    }
  }
  while (user_root_.size() > 1 && user_root_.back() == '/') user_root_.pop_back();

  // Drive letters are given once, in mount-table order, as the set of CD
  // drives of a Windows machine is fixed while a program runs.
  char letter = 'D';
  for (const posix::OpticalMount& mount : posix::ReadOpticalMounts(options_.mount_table)) {
    if (letter == 'Z') break;
    cd_drives_.push_back(CdDrive{letter, mount.mount_point,
                                 RealPath(mount.mount_point).value_or(mount.mount_point)});
    ++letter;
  }
}

const PosixPlatform::CdDrive* PosixPlatform::CdDriveOf(char letter) const {
  letter = UpperLetter(letter);
  for (const CdDrive& drive : cd_drives_) {
    if (drive.letter == letter) return &drive;
  }
  return nullptr;
}

std::optional<std::string> PosixPlatform::UnixRootOf(char letter, bool create) {
  letter = UpperLetter(letter);
  if (letter == 'Z') return std::string("/");
  if (letter == 'C') {
    if (user_root_.empty()) return std::nullopt;
    // The folder is made the first time anything is looked up on C:.
    if (create && !user_root_made_) {
      if (!MakeDirectories(user_root_)) return std::nullopt;
      user_root_made_ = true;
    }
    return user_root_;
  }
  if (const CdDrive* drive = CdDriveOf(letter)) return drive->mount_point;
  return std::nullopt;
}

std::string PosixPlatform::WindowsFormOf(const std::string& unix_path) {
  // The deepest drive root that holds the path names it, as Wine does.
  char letter = 'Z';
  std::string root = "/";
  const auto consider = [&](char candidate, const std::string& candidate_root) {
    if (IsBelow(unix_path, candidate_root) && candidate_root.size() > root.size()) {
      letter = candidate;
      root = candidate_root;
    }
  };
  if (!user_root_.empty()) {
    // Until the folder exists it can't hold the current directory.
    if (user_real_root_.empty()) user_real_root_ = RealPath(user_root_).value_or("");
    if (!user_real_root_.empty()) consider('C', user_real_root_);
  }
  for (const CdDrive& drive : cd_drives_) consider(drive.letter, drive.real_root);

  std::string windows = std::string(1, letter) + ":";
  std::string_view rest = std::string_view(unix_path).substr(root == "/" ? 0 : root.size());
  while (!rest.empty()) {
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    if (rest.empty()) break;
    const size_t end = rest.find('/');
    windows += '\\';
    windows += posix::Utf8ToCp1252(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (windows.size() == 2) windows += '\\';
  return windows;
}

PosixPlatform::Current PosixPlatform::CurrentPaths() {
  Current current;
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      current.unix_path = buffer.data();
      break;
    }
    if (errno != ERANGE || buffer.size() >= (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  if (current.unix_path.empty() || current.unix_path[0] != '/') {
    current.unix_path.clear();
    current.windows_path = "Z:\\";
  } else {
    current.windows_path = WindowsFormOf(current.unix_path);
  }
  return current;
}

PosixPlatform::Resolved PosixPlatform::Resolve(std::string_view path) {
  Resolved resolved;
  const Current current = CurrentPaths();
  const bool relative =
      !path.empty() && path[0] != '\\' && path[0] != '/' && !(path.size() >= 2 && path[1] == ':');
  if (relative && current.unix_path.empty()) {
    // Our choice: with a current directory that the kernel can no longer
    // name (it was removed), relative paths lead nowhere rather than to the root.
    resolved.error = kOsPathNotFound;
    return resolved;
  }
  std::optional<std::string> expanded = posix::ExpandPath(path, current.windows_path);
  if (!expanded) {
    resolved.error = kOsPathNotFound;
    return resolved;
  }
  resolved.full = std::move(*expanded);
  const std::string& full = resolved.full;
  const size_t root_length = posix::RootLength(full);
  if (full.size() < 3 || full[1] != ':') {  // a network path: no shares here
    resolved.error = kOsPathNotFound;
    return resolved;
  }

  // Below the current directory the kernel's own name of it is used, so a
  // current directory whose name the code page can't show still works.
  const std::string& cwd = current.windows_path;
  if (!current.unix_path.empty() && full.compare(0, cwd.size(), cwd) == 0 &&
      (full.size() == cwd.size() || full[cwd.size()] == '\\' || cwd.back() == '\\')) {
    resolved.start = current.unix_path;
    resolved.rest_at = cwd.size();
    resolved.is_root = full.size() == cwd.size() && cwd.size() == 3;
    return resolved;
  }
  std::optional<std::string> root = UnixRootOf(full[0], /*create=*/true);
  if (!root) {
    resolved.error = kOsPathNotFound;
    return resolved;
  }
  resolved.start = std::move(*root);
  resolved.rest_at = root_length;
  resolved.is_root = full.size() == root_length;
  return resolved;
}

PosixPlatform::Located PosixPlatform::Locate(std::string_view path) {
  const Resolved resolved = Resolve(path);
  if (resolved.error != 0) {
    Located located;
    located.error = resolved.error;
    return located;
  }
  return LocateComponents(resolved.start, resolved.Rest(), resolved.is_root);
}

std::optional<std::string> PosixPlatform::ExactUnixPath(const Resolved& resolved) {
  std::string_view rest = resolved.Rest();
  while (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
  // A root, a name with a separator behind it, or one that the walk would
  // refuse: only the walk answers those as before.
  if (rest.empty() || rest.back() == '\\') return std::nullopt;
  std::string unix_path = resolved.start;
  while (!rest.empty()) {
    const size_t end = rest.find('\\');
    const std::string_view component = rest.substr(0, end);
    if (component.empty() || component.find_first_not_of('.') == std::string_view::npos ||
        std::any_of(component.begin(), component.end(), IsInvalidNameChar)) {
      return std::nullopt;
    }
    if (unix_path.empty() || unix_path.back() != '/') unix_path += '/';
    unix_path += posix::Cp1252ToUtf8(component);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return unix_path;
}

PosixPlatform::Located PosixPlatform::LocateComponents(const std::string& start,
                                                       std::string_view rest, bool is_root) {
  Located located;
  located.is_root = is_root;
  located.unix_path = start;
  while (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
  located.wants_directory = !rest.empty() && rest.back() == '\\';
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (rest.empty()) {
    struct stat info {};
    located.found = stat(start.c_str(), &info) == 0;
    if (!located.found) located.error = kOsPathNotFound;
    return located;
  }

  std::vector<std::string_view> components;
  while (!rest.empty()) {
    const size_t end = rest.find('\\');
    components.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  for (std::string_view component : components) {
    // Expansion leaves no "." or ".." behind, and keeps runs of more dots
    // whole; no Windows name is dots only, and none may climb out of the
    // drive's folder.
    if (component.find_first_not_of('.') == std::string_view::npos ||
        std::any_of(component.begin(), component.end(), IsInvalidNameChar)) {
      located.error = kOsInvalidName;
      return located;
    }
  }

  std::string directory = start;
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const std::string wanted(components[i]);
    std::string candidate = JoinUnix(directory, posix::Cp1252ToUtf8(wanted));
    struct stat info {};
    bool exists = lstat(candidate.c_str(), &info) == 0;
    if (!exists) {
      // The exact spelling is missing: take the first entry that differs
      // only in case.
      if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
          const std::string_view name = entry->d_name;
          if (name == "." || name == "..") continue;
          if (posix::CompareNoCaseBytes(posix::Utf8ToCp1252(name), wanted) == 0) {
            candidate = JoinUnix(directory, name);
            exists = true;
            break;
          }
        }
        closedir(dir);
      }
    }
    if (last) {
      located.unix_path = candidate;
      located.found = exists;
      if (!exists) located.error = kOsFileNotFound;
      return located;
    }
    if (!exists || stat(candidate.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      located.unix_path = candidate;
      located.error = kOsPathNotFound;
      return located;
    }
    directory = std::move(candidate);
  }
  return located;  // not reached: the last component returns above
}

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
  return std::make_unique<PosixFile>(fd, info);
}

const std::optional<std::string>& PosixPlatform::DirectUnixPath(std::string_view path) {
  static const std::optional<std::string> kNone;
  // A path from a drive's root needs no current directory to be expanded.
  // Below the current directory the walk would start from the kernel's name
  // of it, but an exact spelling that is there has no '?' in it, so the
  // current directory's Windows form was exact and both lead to the same file.
  if (path.size() < 3 || path[1] != ':' || (path[2] != '\\' && path[2] != '/') ||
      !std::isalpha(static_cast<unsigned char>(path[0]))) {
    return kNone;
  }
  // The answer hangs on nothing but the text and the drives, which are fixed
  // while we run, so the volumes' paths, asked of at every open, are spelt
  // out once.
  if (auto it = direct_paths_.find(path); it != direct_paths_.end()) return it->second;
  std::optional<std::string> expanded = posix::ExpandPath(path, "");
  if (!expanded) return kNone;
  Resolved direct;
  direct.full = std::move(*expanded);
  // Drive C:'s folder may be missing only until it can be made.
  std::optional<std::string> root = UnixRootOf(direct.full[0], /*create=*/true);
  if (!root) return kNone;
  direct.start = std::move(*root);
  direct.rest_at = posix::RootLength(direct.full);
  if (direct_paths_.size() >= kMostDirectPaths) direct_paths_.clear();
  return direct_paths_.emplace(std::string(path), ExactUnixPath(direct)).first->second;
}

std::unique_ptr<File> PosixPlatform::OpenRead(std::string_view path, int32_t* os_error) {
  if (const std::optional<std::string>& exact = DirectUnixPath(path)) {
    int32_t ignored = 0;
    if (std::unique_ptr<File> file = OpenRegular(*exact, &ignored)) return file;
  }
  const Resolved resolved = Resolve(path);
  if (resolved.error != 0) {
    *os_error = resolved.error;
    return nullptr;
  }
  // The exact spelling first, with one open: when every component exists as
  // spelt, the walk below would take exactly these names. Only a miss (or any
  // other refusal, whose code the walk decides) pays for the walk.
  if (const std::optional<std::string> exact = ExactUnixPath(resolved)) {
    int32_t ignored = 0;
    if (std::unique_ptr<File> file = OpenRegular(*exact, &ignored)) return file;
  }
  const Located located = LocateComponents(resolved.start, resolved.Rest(), resolved.is_root);
  if (located.error != 0 && !located.found) {
    *os_error = located.error;
    return nullptr;
  }
  // Linux has no share modes; others may write the file while we read it.
  std::unique_ptr<File> file = OpenRegular(located.unix_path, os_error);
  if (file && located.wants_directory) {
    *os_error = kOsInvalidName;  // "name\" names no file
    return nullptr;
  }
  return file;
}

std::unique_ptr<WritableFile> PosixPlatform::Create(std::string_view path, int32_t* os_error) {
  const Located located = Locate(path);
  if (located.error != 0 && located.error != kOsFileNotFound) {
    *os_error = located.error;
    return nullptr;
  }
  if (located.is_root || located.wants_directory) {
    *os_error = located.is_root ? kOsAccessDenied : kOsInvalidName;
    return nullptr;
  }
  // As with reading, a FIFO or a device in the way must neither block the
  // open nor take our bytes: only a regular file (new or truncated) is
  // written.
  const int fd = open(located.unix_path.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    *os_error = WindowsError(errno);
    return nullptr;
  }
  // Writes to a regular file never wait either, so the flag may stay.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *os_error = kOsAccessDenied;
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixWritableFile>(fd);
}

bool PosixPlatform::ReplaceFile(std::string_view from, std::string_view to) {
  const Located source = Locate(from);
  if (!source.found || source.is_root) return false;
  const Located target = Locate(to);
  if (target.error != 0 && target.error != kOsFileNotFound) return false;
  if (target.is_root) return false;
  struct stat info {};
  if (stat(source.unix_path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return rename(source.unix_path.c_str(), target.unix_path.c_str()) == 0;
}

bool PosixPlatform::RemoveFile(std::string_view path) {
  const Located located = Locate(path);
  if (!located.found || located.is_root) return false;
  return unlink(located.unix_path.c_str()) == 0;
}

std::optional<uint32_t> PosixPlatform::LastWriteTime(std::string_view path) {
  const Located located = Locate(path);
  if (!located.found) return std::nullopt;
  struct stat info {};
  if (stat(located.unix_path.c_str(), &info) != 0) return std::nullopt;
  return PackedLocalTime(info.st_mtime);
}

bool PosixPlatform::SetLastWriteTime(std::string_view path, uint32_t dos_time) {
  const Located located = Locate(path);
  if (!located.found) return false;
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
  const Located located = Locate(path);
  if (!located.found) return kNoAttributes;
  struct stat info {};
  if (stat(located.unix_path.c_str(), &info) != 0 || !IsFileOrDirectory(info)) return kNoAttributes;
  if (located.wants_directory && !S_ISDIR(info.st_mode)) return kNoAttributes;
  return AttributesOf(located.unix_path, info);
}

std::optional<FileIdentity> PosixPlatform::IdentityOf(std::string_view path) {
  // Volumes are named by their full paths as the disk spells them, so the
  // exact spelling answers with one stat; only a miss pays for the walk.
  struct stat info {};
  if (const std::optional<std::string>& exact = DirectUnixPath(path)) {
    if (stat(exact->c_str(), &info) == 0 && S_ISREG(info.st_mode)) return IdentityFrom(info);
  }
  const Located located = Locate(path);
  if (!located.found || located.wants_directory) return std::nullopt;
  if (stat(located.unix_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityFrom(info);
}

std::vector<FoundEntry> PosixPlatform::FindFiles(std::string_view pattern, bool /*all_kinds*/) {
  // Nothing here is hidden or system, so asking for every kind of entry
  // changes nothing.
  std::vector<FoundEntry> found;
  const Current current = CurrentPaths();
  const std::optional<std::string> expanded = posix::ExpandPath(pattern, current.windows_path);
  if (!expanded) return found;
  const size_t root_length = posix::RootLength(*expanded);
  const size_t last_separator = expanded->rfind('\\');
  if (last_separator == std::string::npos || last_separator + 1 < root_length) return found;
  const std::string mask = expanded->substr(last_separator + 1);
  if (mask.empty()) return found;
  // A mask with a character that no name may hold (besides the wildcards)
  // matches nothing.
  if (std::any_of(mask.begin(), mask.end(),
                  [](char c) { return c != '*' && c != '?' && IsInvalidNameChar(c); })) {
    return found;
  }
  const std::string directory = expanded->substr(0, last_separator + 1);
  const Located located = Locate(directory);
  if (!located.found) return found;
  struct stat info {};
  if (stat(located.unix_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return found;

  // Entries are asked for relative to the open folder, so that the kernel
  // doesn't walk the folder's path again for each of them.
  const auto describe = [&](std::string name, int directory_fd, const char* unix_name) {
    struct stat entry_info {};
    // A dangling link, and anything that is neither a file nor a folder,
    // is left out.
    if (fstatat(directory_fd, unix_name, &entry_info, 0) != 0 || !IsFileOrDirectory(entry_info)) {
      return;
    }
    FoundEntry entry;
    entry.name = std::move(name);
    entry.attributes = AttributesOf(directory_fd, unix_name, entry_info);
    entry.size = S_ISDIR(entry_info.st_mode) ? 0 : static_cast<uint64_t>(entry_info.st_size);
    entry.write_time = PackedLocalTime(entry_info.st_mtime).value_or(0);
    found.push_back(std::move(entry));
  };

  std::vector<FoundEntry> dots;
  if (!located.is_root) {
    // A directory below a drive's root shows "." and ".." as on Windows.
    if (posix::MatchesMask(".", mask)) describe(".", AT_FDCWD, located.unix_path.c_str());
    if (posix::MatchesMask("..", mask)) {
      describe("..", AT_FDCWD, JoinUnix(located.unix_path, "..").c_str());
    }
    dots = std::move(found);
    found.clear();
  }
  if (DIR* dir = opendir(located.unix_path.c_str())) {
    const int directory_fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      const std::string_view unix_name = entry->d_name;
      if (unix_name == "." || unix_name == "..") continue;
      std::string name = posix::Utf8ToCp1252(unix_name);
      // A backslash in a Unix name would read as a separator everywhere else.
      if (name.find('\\') != std::string::npos) continue;
      if (!posix::MatchesMask(name, mask)) continue;
      describe(std::move(name), directory_fd, entry->d_name);
    }
    closedir(dir);
  }
  // Our choice: entries come sorted by name without case (the order of NTFS),
  // so that the order of a wildcard's volumes doesn't hang on the kernel's
  // directory order. The upper-cased names are made once, not per comparison.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i)
    keys.emplace_back(posix::UpperAnsiText(found[i].name), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    // Upper-cased bytes compare as unsigned values, as CompareNoCaseBytes does.
    const int order = std::string_view(a.first).compare(b.first);
    return order != 0 ? order < 0 : found[a.second].name < found[b.second].name;
  });
  std::vector<FoundEntry> sorted;
  sorted.reserve(found.size());
  for (const auto& key : keys) sorted.push_back(std::move(found[key.second]));
  found = std::move(sorted);
  found.insert(found.begin(), std::make_move_iterator(dots.begin()),
               std::make_move_iterator(dots.end()));
  return found;
}

std::optional<std::string> PosixPlatform::FullPath(std::string_view path) {
  std::optional<std::string> full = posix::ExpandPath(path, CurrentDirectory());
  // GetFullPathNameA with a MAX_PATH buffer fails once the result and its
  // terminating zero don't fit.
  if (!full || full->size() >= 260) return std::nullopt;
  return full;
}

std::string PosixPlatform::CurrentDirectory() { return CurrentPaths().windows_path; }

DriveKind PosixPlatform::KindOfDrive(char letter) {
  letter = UpperLetter(letter);
  if (letter == 'Z') return DriveKind::kFixed;
  if (letter == 'C') return user_root_.empty() ? DriveKind::kNoRoot : DriveKind::kFixed;
  if (CdDriveOf(letter)) return DriveKind::kCdRom;
  return DriveKind::kNoRoot;
}

std::optional<std::string> PosixPlatform::VolumeLabel(char letter) {
  letter = UpperLetter(letter);
  if (letter == 'Z' || (letter == 'C' && !user_root_.empty())) return std::string();
  const CdDrive* drive = CdDriveOf(letter);
  if (drive == nullptr) return std::nullopt;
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
    if (label.size() > 99) label.resize(99);  // the caller's buffer holds 100 bytes
    return label;
  }
  return std::nullopt;
}

uint32_t PosixPlatform::FreePhysicalMemory() {
  constexpr uint64_t kCap = 0x7FFFFFFF;
  uint64_t available = 0;
  bool known = false;
  if (const int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char text[8192];
    ssize_t n;
    do {
      n = read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n > 0) {
      text[n] = '\0';
      if (const char* line = std::strstr(text, "MemAvailable:")) {
        char* end = nullptr;
        const unsigned long long kib = std::strtoull(line + 13, &end, 10);
        if (end != line + 13) {
          available = kib > kCap / 1024 ? kCap : kib * 1024;
          known = true;
        }
      }
    }
  }
  if (!known) {
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
      const auto p = static_cast<uint64_t>(pages);
      const auto s = static_cast<uint64_t>(page_size);
      available = p > kCap / s ? kCap : p * s;
    }
  }
  return static_cast<uint32_t>(available > kCap ? kCap : available);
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
