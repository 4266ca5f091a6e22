// File and directory helpers. None fails outwards: what can't be examined
// answers false, and a path that can't be expanded comes back unchanged.
#ifndef XOLT_UTIL_FILE_TOOL_H_
#define XOLT_UTIL_FILE_TOOL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace xolt {
class Platform;
class WritableFile;
}  // namespace xolt

namespace xolt::FileTool {

// An existing entry that is not a directory and whose write time can be read.
bool FileThere(Platform& platform, const std::string& path);
// The write time of an entry that FileThere finds, or nullopt where it finds none.
std::optional<uint32_t> FileThereWriteTime(Platform& platform, const std::string& path);
// An entry whose attributes include the directory bit.
bool DirThere(Platform& platform, const std::string& path);
bool HasWildcard(const std::string& text);
// The temporary name that a StreamedWrite tries for path at the given attempt
// (0 first): path, the process id, the attempt and ".tmp", dot-separated.
std::string TemporaryName(const std::string& path, uint32_t process_id, int attempt);
// How a write of a file of ours ended: kFailed or kNotRenamed with the
// temporary file removed and the old file (or none) left as it was;
// kNotRenamed when only the last step failed, the file written whole but the
// name not to be replaced.
enum class WriteOutcome { kReplaced, kNotRenamed, kFailed };

// A file of ours written in pieces, as a start that dies half-way, a full
// disk or another process writing the same file at the same moment must
// leave it: into a new file under a temporary name (see TemporaryName) that
// the constructor creates, never one that was there, every write and the
// close checked, then renamed over the name by Commit. So the name holds at
// every moment the old file, none, or a complete new one. The temporary file
// goes on every way out but a Commit that renamed it: Abandon, a failed
// step, the destructor.
class StreamedWrite {
 public:
  // Creates the temporary file for path; ok() tells whether it was made.
  StreamedWrite(Platform& platform, std::string path);
  StreamedWrite(const StreamedWrite&) = delete;
  StreamedWrite& operator=(const StreamedWrite&) = delete;
  ~StreamedWrite();

  // The file was made and no step has failed since.
  bool ok() const { return file_ != nullptr && !failed_; }
  // Why the file couldn't be made (a Windows error number; kOsFileExists
  // when every temporary name was taken), 0 when it was.
  int32_t create_error() const { return create_error_; }
  const std::string& temporary() const { return temporary_; }

  // Each false once a step has failed; the file is then only abandoned.
  bool Write(const void* bytes, size_t count);
  // At an absolute offset, leaving where Write continues as it was.
  bool WriteAt(const void* bytes, size_t count, uint64_t position);
  // Cuts the file at size bytes, where Write then continues.
  bool Truncate(uint64_t size);
  // Closes the file, which stays under its temporary name, to be read back
  // before it takes the final one; false (and the file abandoned) when a
  // step failed or the close does.
  bool Close();
  // Closes the file unless Close did, sets its last-write time when one is
  // given (a time that can't be set is no failure: the file is whole) and
  // renames it over the name. kFailed when a step before failed or the close
  // does.
  WriteOutcome Commit(std::optional<uint32_t> dos_time);
  // Removes the temporary file; the name keeps what it held.
  void Abandon();

 private:
  // Write (no position) or WriteAt, handed to the file in pieces of at
  // most 256 KiB (see kWritePiece).
  bool WriteInPieces(const void* bytes, size_t count, std::optional<uint64_t> position);
  bool Failed();

  Platform& platform_;
  std::string path_;
  std::string temporary_;
  std::unique_ptr<WritableFile> file_;
  int32_t create_error_ = 0;
  bool failed_ = false;
  bool closed_ = false;
};

// Writes a file of ours whole, through a StreamedWrite.
WriteOutcome WriteWhole(Platform& platform, const std::string& path, const void* bytes,
                        size_t count, std::optional<uint32_t> dos_time);
// The absolute form against the current directory.
std::string FullPath(Platform& platform, const std::string& path);
// The absolute form up to and including its last backslash or colon.
std::string FullDir(Platform& platform, const std::string& path);

}  // namespace xolt::FileTool

#endif  // XOLT_UTIL_FILE_TOOL_H_
