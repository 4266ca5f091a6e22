#include "core/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <stdio.h>
#else
#include <stdio.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/crash_safe_file.h"

namespace xolt::cli {

#if defined(_WIN32)

namespace {

// The runtime has no positioned reads: a seek and a read go together under
// this lock.
std::mutex g_positioned;

// Host paths are std::filesystem's narrow form, which on Windows is UTF-8:
// the files are opened by their wide names.
std::wstring Wide(const std::string& path) { return std::filesystem::u8path(path).wstring(); }
std::string Narrow(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace

std::optional<HostFacts> FactsOf(const std::string& path) {
  struct _stat64 st {};
  if (_wstat64(Wide(path).c_str(), &st) != 0) return std::nullopt;
  // Our choice: the runtime tells no file numbers on Windows, so hard links
  // are not told apart there; the duplicate search by content still finds
  // their bytes equal and stores them once.
  return HostFacts{static_cast<uint64_t>(st.st_size), std::nullopt};
}

int OpenRegular(const std::string& path) {
  const int fd = _wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int64_t ReadAt(int fd, char* buffer, size_t size, uint64_t offset) {
  const std::lock_guard<std::mutex> hold(g_positioned);
  if (_lseeki64(fd, static_cast<int64_t>(offset), SEEK_SET) < 0) return -1;
  size_t got = 0;
  while (got < size) {
    const unsigned piece = static_cast<unsigned>(std::min<size_t>(size - got, 1u << 30));
    const int n = _read(fd, buffer + got, piece);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

int64_t SizeOf(int fd) {
  struct _stat64 st {};
  return _fstat64(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::optional<HostFacts> ReadableFactsOf(const std::string& path) {
  const int fd = OpenRegular(path);
  if (fd < 0) return std::nullopt;
  const int64_t size = SizeOf(fd);
  const int error = errno;
  _close(fd);
  if (size < 0) {
    errno = error;
    return std::nullopt;
  }
  return HostFacts{static_cast<uint64_t>(size), std::nullopt};
}

bool CloseFile(int fd) { return _close(fd) == 0; }

bool OutputFolder::Open(const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::u8path(path), ec);
  if (ec) {
    *error = "can't create " + path + ": " + ec.message();
    return false;
  }
  path_ = Narrow(std::filesystem::absolute(std::filesystem::u8path(path), ec));
  if (ec) path_ = path;
  return true;
}

OutputFolder::~OutputFolder() = default;

// Windows walks by path: there is no folder to keep open.
OutputFolder::Cursor::~Cursor() = default;

OutputFolder::Outcome OutputFolder::WriteFile(
    const std::vector<std::string>& components, bool replace,
    const std::function<std::string(const Write&)>& produce,
    const std::function<std::string()>& source, std::string* error, Cursor* /*cursor*/) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::u8path(path_);
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    dir /= fs::u8path(components[i]);
    const fs::file_status st = fs::symlink_status(dir, ec);
    if (st.type() == fs::file_type::not_found) {
      if (!fs::create_directory(dir, ec) && ec) {
        *error = "can't create folder " + components[i] + ": " + ec.message();
        return Outcome::kFailed;
      }
    } else if (st.type() != fs::file_type::directory) {
      *error = "won't enter " + components[i] + ": not a plain folder (a link?)";
      return Outcome::kFailed;
    }
  }
  const fs::path target = dir / fs::u8path(components.back());
  if (!replace && fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    return Outcome::kKept;
  }
  if (replace) {
    // Through the library's crash-safe writer: replaced whole or not at all.
    CrashSafeFile out(Narrow(target));
    if (!out.ok()) {
      *error = out.Error();
      return Outcome::kFailed;
    }
    *error = produce([&out](const char* bytes, size_t count) { return out.Write(bytes, count); });
    if (error->empty() && !out.Commit()) *error = out.Error();
    if (!error->empty()) {
      out.Abandon();
      return Outcome::kFailed;
    }
  } else {
    // As on POSIX: a new file under its own name, made new, and removed
    // again when its content can't be written whole.
    const int out =
        _wopen(target.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
    if (out < 0) {
      if (errno == EEXIST) return Outcome::kKept;
      *error = "can't create " + components.back() + ": " + std::strerror(errno);
      return Outcome::kFailed;
    }
    *error = produce([out](const char* bytes, size_t count) {
      return count == 0 || _write(out, bytes, static_cast<unsigned>(count)) == int(count);
    });
    if (_close(out) != 0 && error->empty())
      *error = std::string("can't write: ") + std::strerror(errno);
    if (!error->empty()) {
      fs::remove(target, ec);
      return Outcome::kFailed;
    }
  }
  // Once produce has named the source.
  const std::string from = source ? source() : std::string();
  if (!from.empty()) {
    const fs::file_time_type time = fs::last_write_time(fs::u8path(from), ec);
    if (!ec) fs::last_write_time(target, time, ec);
  }
  return Outcome::kWritten;
}

#else

std::optional<HostFacts> FactsOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return HostFacts{
      static_cast<uint64_t>(st.st_size),
      HostIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
}

int OpenRegular(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int64_t ReadAt(int fd, char* buffer, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

int64_t SizeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::optional<HostFacts> ReadableFactsOf(const std::string& path) {
  const int fd = OpenRegular(path);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool known = fstat(fd, &st) == 0;
  const int error = errno;
  close(fd);
  if (!known) {
    errno = error;
    return std::nullopt;
  }
  return HostFacts{
      static_cast<uint64_t>(st.st_size),
      HostIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
}

bool CloseFile(int fd) { return close(fd) == 0; }

bool OutputFolder::Open(const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    *error = "can't create " + path + ": " + ec.message();
    return false;
  }
  fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = "can't open " + path + ": " + std::strerror(errno);
    return false;
  }
  // The folder the descriptor holds, for a replaced file's writer, which
  // names files by their paths; a later change of directory can't move it.
  path_ = std::filesystem::absolute(path, ec).string();
  if (ec) path_ = path;
  return true;
}

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) close(fd_);
}

OutputFolder::Cursor::~Cursor() {
  if (fd_ >= 0) close(fd_);
}

int OutputFolder::EnterFolder(const std::vector<std::string>& components,
                              std::string* error) const {
  int dir = dup(fd_);
  for (size_t i = 0; dir >= 0 && i + 1 < components.size(); ++i) {
    const char* name = components[i].c_str();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(dir, name, kFlags);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(dir, name, 0755) != 0 && errno != EEXIST) {
        *error = "can't create folder " + components[i] + ": " + std::strerror(errno);
        close(dir);
        return -1;
      }
      next = openat(dir, name, kFlags);
    }
    if (next < 0) {
      *error = "won't enter " + components[i] +
               (errno == ELOOP || errno == ENOTDIR ? std::string(": not a plain folder (a link?)")
                                                   : ": " + std::string(std::strerror(errno)));
      close(dir);
      return -1;
    }
    close(dir);
    dir = next;
  }
  if (dir < 0) *error = std::strerror(errno);
  return dir;
}

bool OutputFolder::SourceTime(const std::string& path, struct timespec* time) {
  const std::lock_guard<std::mutex> hold(times_lock_);
  auto found = times_.find(path);
  if (found == times_.end()) {
    struct stat st;
    std::optional<struct timespec> known;
    if (stat(path.c_str(), &st) == 0) known = st.st_mtim;
    found = times_.emplace(path, known).first;
  }
  if (!found->second) return false;
  *time = *found->second;
  return true;
}

OutputFolder::Outcome OutputFolder::WriteFile(
    const std::vector<std::string>& components, bool replace,
    const std::function<std::string(const Write&)>& produce,
    const std::function<std::string()>& source, std::string* error, Cursor* cursor) {
  // Walk the folders below the target without following any link, or take
  // the folder the cursor holds when it is this file's.
  const std::vector<std::string> folder(components.begin(), components.end() - 1);
  int dir = -1;
  if (cursor != nullptr && cursor->fd_ >= 0 && cursor->folder_ == folder) {
    dir = cursor->fd_;
  } else {
    dir = EnterFolder(components, error);
    if (dir < 0) return Outcome::kFailed;
    if (cursor != nullptr) {
      if (cursor->fd_ >= 0) close(cursor->fd_);
      cursor->fd_ = dir;
      cursor->folder_ = folder;
    }
  }
  // The cursor's folder stays open for the next file.
  const auto release = [&]() {
    if (cursor == nullptr) close(dir);
  };
  const std::string& leaf = components.back();
  // Our choice: without replace the file is written under its own name,
  // made new (O_EXCL: never over a file or a link, also not one made
  // meanwhile), and removed again when its content can't be written whole;
  // a temporary name and a rename would cost two more changes of the folder
  // for every file, a fifth of a large tree's time. Only a run killed while
  // it writes leaves a short file, as tar and unzip do. With replace the
  // content goes through the crash-safe writer, under a temporary name
  // first, so that a file replaced is replaced whole or not at all.
  if (replace) {
    const bool replaced = Replace(dir, components, produce, source, error);
    release();
    return replaced ? Outcome::kWritten : Outcome::kFailed;
  }
  const int out =
      openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    const int why = errno;
    release();
    if (why == EEXIST) return Outcome::kKept;
    *error = "can't create " + leaf + ": " + std::strerror(why);
    return Outcome::kFailed;
  }
  *error = produce([out](const char* bytes, size_t count) {
    return write(out, bytes, count) == static_cast<ssize_t>(count);
  });
  if (error->empty()) {
    // After the last write, which would change it again.
    const std::string from = source ? source() : std::string();
    struct timespec time;
    if (!from.empty() && SourceTime(from, &time)) {
      const struct timespec times[2] = {time, time};
      futimens(out, times);
    }
  }
  if (close(out) != 0 && error->empty()) {
    *error = std::string("can't write: ") + std::strerror(errno);
  }
  if (!error->empty()) unlinkat(dir, leaf.c_str(), 0);
  release();
  return error->empty() ? Outcome::kWritten : Outcome::kFailed;
}

bool OutputFolder::Replace(int dir, const std::vector<std::string>& components,
                           const std::function<std::string(const Write&)>& produce,
                           const std::function<std::string()>& source, std::string* error) {
  // The folders below the output folder were walked to without following a
  // link; the writer names the file by its path in them.
  std::string path = path_;
  for (const std::string& c : components) path += "/" + c;
  CrashSafeFile out(path);
  if (!out.ok()) {
    *error = out.Error();
    return false;
  }
  *error = produce([&out](const char* bytes, size_t count) { return out.Write(bytes, count); });
  // The rename replaces a link of that name, never what it points at.
  if (error->empty() && !out.Commit()) *error = out.Error();
  if (!error->empty()) {
    out.Abandon();
    return false;
  }
  // Set once the file has its name: the writer keeps no descriptor for it.
  const std::string from = source ? source() : std::string();
  struct timespec time;
  if (!from.empty() && SourceTime(from, &time)) {
    const struct timespec times[2] = {time, time};
    utimensat(dir, components.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}

#endif

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

std::string KindIfNotRegular(const std::string& path) {
  std::error_code ec;
  switch (std::filesystem::status(path, ec).type()) {
    case std::filesystem::file_type::directory:
      return "a folder";
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::socket:
      return "a socket";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
      return "a device";
    default:
      return "";
  }
}

}  // namespace xolt::cli
