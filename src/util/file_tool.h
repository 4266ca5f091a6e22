// File and directory helpers. None fails outwards: what can't be examined
// answers false, and a path that can't be expanded comes back unchanged.
#ifndef XOLT_UTIL_FILE_TOOL_H_
#define XOLT_UTIL_FILE_TOOL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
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
// The temporary name that WriteWhole tries for path at the given attempt
// (0 first): path, the process id, the attempt and ".tmp", dot-separated.
std::string TemporaryName(const std::string& path, uint32_t process_id, int attempt);
// Writes a file of ours whole, as a start that dies half-way, a full disk or
// another process writing the same file at the same moment must leave it:
// into a new file under a temporary name (see TemporaryName) that this call
// creates, never one that was there, every write and the close checked, the
// last-write time set when one is given, then renamed over the name. So the
// name holds at every moment the old file, none, or a complete new one.
// kFailed or kNotRenamed, with the temporary file removed and the old file
// (or none) left as it was, when a step failed; kNotRenamed when only the
// last one did, the file written whole but the name not to be replaced.
enum class WriteOutcome { kReplaced, kNotRenamed, kFailed };
WriteOutcome WriteWhole(Platform& platform, const std::string& path, const void* bytes,
                        size_t count, std::optional<uint32_t> dos_time);
// The absolute form against the current directory.
std::string FullPath(Platform& platform, const std::string& path);
// The absolute form up to and including its last backslash or colon.
std::string FullDir(Platform& platform, const std::string& path);

}  // namespace xolt::FileTool

#endif  // XOLT_UTIL_FILE_TOOL_H_
