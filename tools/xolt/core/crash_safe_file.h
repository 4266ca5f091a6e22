// A file that the tool writes on the host (the volume pack makes, a file
// extract replaces) through the library's one crash-safe writer,
// FileTool::StreamedWrite, on the host's platform: a new file of ours under a
// unique temporary name beside it, never one that was there, renamed over
// the name on Commit and removed on every other way out, the destructor
// included. Paths are host paths.
#ifndef XOLT_TOOLS_XOLT_CORE_CRASH_SAFE_FILE_H_
#define XOLT_TOOLS_XOLT_CORE_CRASH_SAFE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace xolt {
class Platform;
namespace FileTool {
class StreamedWrite;
}  // namespace FileTool
}  // namespace xolt

namespace xolt::cli {

class CrashSafeFile {
 public:
  // Makes the temporary file for host_path; ok() tells whether it was made.
  explicit CrashSafeFile(const std::string& host_path);
  CrashSafeFile(const CrashSafeFile&) = delete;
  CrashSafeFile& operator=(const CrashSafeFile&) = delete;
  ~CrashSafeFile();

  // The file was made and no step has failed since.
  bool ok() const;
  // The host path of the temporary file ("" when none was made), for a read
  // back between Close and Commit.
  const std::string& temporary() const { return temporary_; }

  // As FileTool::StreamedWrite's: each false once a step has failed.
  bool Write(const char* bytes, size_t count);
  bool WriteAt(const char* bytes, size_t count, uint64_t position);
  bool Truncate(uint64_t size);
  bool Close();
  // Renames the file over host_path; false when that or a step before failed.
  bool Commit();
  void Abandon();
  // What went wrong, in a user's words ("" while nothing has).
  std::string Error() const { return error_; }

 private:
  bool Failed(const char* step);

  std::string path_;
  std::string temporary_;
  std::string error_;
  // The platform outlives the write made on it.
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<FileTool::StreamedWrite> write_;
};

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_CORE_CRASH_SAFE_FILE_H_
