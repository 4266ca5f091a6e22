#include "core/crash_safe_file.h"

#include <cerrno>
#include <filesystem>
#include <optional>

#include "core/tool_util.h"
#include "platform/os_errors.h"
#include "platform/platform.h"
#include "util/file_tool.h"

namespace xolt::cli {
namespace {

// The host path in the platform's form; nullopt for a name the platform
// can't reach.
std::optional<std::string> PlatformPathOf(const std::string& host_path) {
  // Our choice: the code page's form of the UTF-8 name (the platform's
  // calls take that form on Windows too), and a name it can't hold is
  // refused, rather than written under another name.
  std::optional<std::string> windows = Utf8ToCp1252(host_path);
  if (!windows) return std::nullopt;
#if !defined(_WIN32)
  // A path from the Unix root is one from drive Z:'s root.
  if (!windows->empty() && (*windows)[0] == '/') windows->insert(0, "Z:");
#endif
  return windows;
}

}  // namespace

CrashSafeFile::CrashSafeFile(const std::string& host_path) : path_(host_path) {
  const std::optional<std::string> target = PlatformPathOf(host_path);
  if (!target) {
    error_ = "can't write " + host_path + ": its name has characters Windows-1252 can't hold";
    return;
  }
  platform_ = MakeHostPlatform();
#if !defined(_WIN32)
  // The platform finds names as Windows does, in any case: where the host
  // path names nothing but another spelling is there, the rename would
  // replace that file, which nobody asked for.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path host = fs::u8path(host_path);
  if (host.has_parent_path() && !fs::is_directory(host.parent_path(), ec)) {
    error_ = "can't write " + host_path + ": no such folder";
    return;
  }
  if (fs::symlink_status(host, ec).type() == fs::file_type::not_found &&
      platform_->Attributes(*target) != kNoAttributes) {
    error_ = "can't write " + host_path + ": a file of the same name in other letter case is there";
    return;
  }
#endif
  write_ = std::make_unique<FileTool::StreamedWrite>(*platform_, *target);
  if (!write_->ok()) {
    error_ = "can't create a file beside " + host_path +
             (write_->create_error() == kOsFileExists ? ": every temporary name is taken"
                                                      : ": " + ErrnoText(errno));
    return;
  }
  // Only a suffix is added to the name, so the temporary file's host path
  // is the host path with that suffix.
  temporary_ = host_path + write_->temporary().substr(target->size());
}

CrashSafeFile::~CrashSafeFile() = default;

bool CrashSafeFile::ok() const { return write_ != nullptr && write_->ok() && error_.empty(); }

bool CrashSafeFile::Failed(const char* step) {
  if (error_.empty()) {
    error_ =
        std::string("can't ") + step + " " + path_ + ": " + ErrnoText(errno != 0 ? errno : ENOSPC);
  }
  return false;
}

bool CrashSafeFile::Write(const char* bytes, size_t count) {
  if (!ok()) return false;
  errno = 0;
  return write_->Write(bytes, count) || Failed("write");
}

bool CrashSafeFile::WriteAt(const char* bytes, size_t count, uint64_t position) {
  if (!ok()) return false;
  errno = 0;
  return write_->WriteAt(bytes, count, position) || Failed("write");
}

bool CrashSafeFile::Truncate(uint64_t size) {
  if (!ok()) return false;
  errno = 0;
  return write_->Truncate(size) || Failed("write");
}

bool CrashSafeFile::Close() {
  if (!ok()) return false;
  errno = 0;
  return write_->Close() || Failed("write");
}

bool CrashSafeFile::Commit() {
  if (!ok()) {
    Abandon();
    return false;
  }
  errno = 0;
  switch (write_->Commit(std::nullopt)) {
    case FileTool::WriteOutcome::kReplaced:
      return true;
    case FileTool::WriteOutcome::kNotRenamed:
      return Failed("replace");
    case FileTool::WriteOutcome::kFailed:
      break;
  }
  return Failed("write");
}

void CrashSafeFile::Abandon() {
  if (write_) write_->Abandon();
}

}  // namespace xolt::cli
