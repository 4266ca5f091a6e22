// The current directory inside the merged directory, and the host's paths
// put behind it.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "catalogue/xoltcore.h"
#include "fileio/file_io.h"
#include "interface/xolt_fsm.h"
#include "platform/platform.h"

namespace xolt {
namespace {

// What follows the root of a canonical path: "C:\A\B" gives "A\B". A network
// path's root is "\\server\share\"; our choice is to drop it whole, so that
// such a process still moves inside the merged directory.
std::string WithoutRoot(const std::string& canonical) {
  size_t skip_separators = 1;
  if (canonical.rfind("\\\\", 0) == 0) skip_separators = 4;
  size_t at = 0;
  for (size_t seen = 0; at < canonical.size() && seen < skip_separators; ++at) {
    if (canonical[at] == '\\') ++seen;
  }
  return canonical.substr(at);
}

}  // namespace

int32_t xolt_fsm::ChangeDir(std::string_view path) {
  try {
    return MoveCurrentDir(path);
  } catch (const std::bad_alloc&) {
    // The new directory is made aside and only moved into CurrentDir once
    // found, so the current directory stays as it was.
    // Our choice: error 16, "Out of Memory-Resources in xol_changedir", as
    // for a listing: "Invalid Path" would name a sound path as wrong.
    return files_.Errors().ReportError(kErrOutOfMemory, {"xol_changedir"});
  }
}

int32_t xolt_fsm::MoveCurrentDir(std::string_view path) {
  if (path.empty()) return 0;
  std::string dir;
  if (path.front() == '\\') {
    dir = std::string(path.substr(1));
  } else {
    const std::string relative = "\\" + current_dir_ + std::string(path);
    // Our choice: a text the platform can't make canonical (longer than its
    // 260-byte buffer) is taken as it stands: a plain path still reaches its
    // directory, one with "." or ".." in it names none.
    const std::optional<std::string> canonical = platform_.FullPath(relative);
    dir = canonical ? WithoutRoot(*canonical).substr(0, 255) : relative.substr(1);
  }
  if (!dir.empty()) {
    if (dir.back() != '\\') dir += '\\';
    if (dir == "\\") dir.clear();
  }
  dir = platform_.UpperAnsi(std::move(dir));
  if (catalogue_.LookupDirectory(dir) >= 0) {
    current_dir_ = std::move(dir);
    return 0;
  }
  return files_.Errors().ReportError(kErrInvalidPath, {dir});
}

std::string_view xolt_fsm::JoinBehindCurrentDir(std::string_view arg) {
  // A huge path once must not keep its memory for the rest of the load.
  if (prefixed_.capacity() > 0x10000) std::string().swap(prefixed_);
  prefixed_.assign(current_dir_);
  prefixed_.append(arg);
  return prefixed_;
}

int32_t xolt_fsm::GetDir(char* buffer) {
  // Our choice: a current directory too long for 255 bytes is cut so that the
  // zero byte still fits, so the host always gets a terminated text.
  // Written straight into the buffer: the call needs no memory of its own.
  const size_t size = std::min<size_t>(current_dir_.size(), 253);
  if (buffer) {
    buffer[0] = '\\';
    std::memcpy(buffer + 1, current_dir_.data(), size);
    buffer[size + 1] = '\0';
  }
  return static_cast<int32_t>(size + 1);
}

}  // namespace xolt
