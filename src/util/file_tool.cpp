/*
 * Answers questions about paths and writes files whole through the Platform handed in, keeping no
 * state of its own. Both existence tests rule out kNoAttributes before they trust the directory
 * bit. WriteWhole builds the new content beside the target and swaps it in last, so an earlier
 * failure never touches the target.
 */
#include "util/file_tool.h"

#include <memory>

#include "platform/platform.h"

namespace xolt::FileTool {

bool FileThere(Platform& platform, const std::string& path) {
  if (path.empty()) return false;
  const uint32_t attributes = platform.Attributes(path);
  if (attributes == kNoAttributes || (attributes & kAttrDirectory)) return false;
  return platform.LastWriteTime(path).has_value();
}

bool DirThere(Platform& platform, const std::string& path) {
  if (path.empty()) return false;
  const uint32_t attributes = platform.Attributes(path);
  return attributes != kNoAttributes && (attributes & kAttrDirectory);
}

bool WriteWhole(Platform& platform, const std::string& path, const void* bytes, size_t count,
                std::optional<uint32_t> dos_time) {
  const std::string temporary = path + ".tmp";
  int32_t os_error = 0;
  std::unique_ptr<WritableFile> out = platform.Create(temporary, &os_error);
  if (!out) return false;
  const bool written = out->Write(bytes, count);
  // Closed even after a failed write, and released before the name is removed or renamed, which
  // Windows may refuse while the file is open.
  const bool closed = out->Close();
  out.reset();
  if (!written || !closed) {
    platform.RemoveFile(temporary);
    return false;
  }
  // Set before the rename, which keeps it. A time that can't be set is no
  // failure: the file is whole, and a map only gets rebuilt at the next start.
  if (dos_time) platform.SetLastWriteTime(temporary, *dos_time);
  if (!platform.ReplaceFile(temporary, path)) {
    platform.RemoveFile(temporary);
    return false;
  }
  return true;
}

bool HasWildcard(const std::string& text) { return text.find_first_of("?*") != std::string::npos; }

std::string FullPath(Platform& platform, const std::string& path) {
  return platform.FullPath(path).value_or(path);
}

std::string FullDir(Platform& platform, const std::string& path) {
  const std::string full = FullPath(platform, path);
  const size_t last = full.find_last_of("\\:");
  return last == std::string::npos ? std::string{} : full.substr(0, last + 1);
}

}  // namespace xolt::FileTool
