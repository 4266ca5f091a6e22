// File and directory helpers. None fails outwards: what can't be examined
// answers false, and a path that can't be expanded comes back unchanged.
#ifndef XOLT_UTIL_FILE_TOOL_H_
#define XOLT_UTIL_FILE_TOOL_H_

#include <string>

namespace xolt {
class Platform;
}

namespace xolt::FileTool {

// An existing entry that is not a directory and whose write time can be read.
bool FileThere(Platform& platform, const std::string& path);
// An entry whose attributes include the directory bit.
bool DirThere(Platform& platform, const std::string& path);
bool HasWildcard(const std::string& text);
// The absolute form against the current directory.
std::string FullPath(Platform& platform, const std::string& path);
// The absolute form up to and including its last backslash or colon.
std::string FullDir(Platform& platform, const std::string& path);

}  // namespace xolt::FileTool

#endif  // XOLT_UTIL_FILE_TOOL_H_
