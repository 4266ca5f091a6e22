#include "util/file_tool.h"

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
