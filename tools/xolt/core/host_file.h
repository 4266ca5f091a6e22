// Files of the host named by host paths (UTF-8 on POSIX, the ANSI code page
// on Windows), for the packer and extract, which read and write trees
// outside the library: every system call they need lives here, once for
// POSIX and once for Windows, so the commands and the packer use none.
#ifndef XOLT_TOOLS_XOLT_CORE_HOST_FILE_H_
#define XOLT_TOOLS_XOLT_CORE_HOST_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace xolt::cli {

// What tells two names of one file apart from two files: device and file
// number; nullopt where the system tells none.
struct HostIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  friend bool operator<(const HostIdentity& a, const HostIdentity& b) {
    return a.device != b.device ? a.device < b.device : a.file < b.file;
  }
};
// The size and identity of a regular file; nullopt (errno set) when it can't
// be looked at.
struct HostFacts {
  uint64_t size = 0;
  std::optional<HostIdentity> identity;
};
std::optional<HostFacts> FactsOf(const std::string& path);
// The same of a regular file opened to read and looked at through its
// descriptor, so a file that can't be read shows now, with the system's
// reason; nullopt (errno set; EINVAL for a file that is no regular file)
// otherwise.
std::optional<HostFacts> ReadableFactsOf(const std::string& path);

// What a path names when that is no regular file ("a FIFO", "a socket", "a
// device", "a folder"; "" for a regular file or one that can't be looked
// at), asked of the name without opening it: an open of a FIFO or a device
// may wait for ever.
std::string KindIfNotRegular(const std::string& path);

// Opens a file to read only if it is still a regular file: one replaced by
// a FIFO since it was listed would otherwise block the open for ever. -1
// (errno set; EINVAL for a file that is no longer regular) on failure.
int OpenRegular(const std::string& path);
// Reads up to size bytes at offset, as many as there are; the count read, or
// -1 with errno set. Several threads may read one descriptor at once.
int64_t ReadAt(int fd, char* buffer, size_t size, uint64_t offset);
// The size of an open file, or -1.
int64_t SizeOf(int fd);
// Closes a descriptor; false (errno set) when the system reports a failure,
// which for a written file means its bytes may not all be there.
bool CloseFile(int fd);

// Whether a stream is a terminal.
bool IsTerminal(std::FILE* stream);

// A folder that extract writes into. Names come from volumes, which anyone
// can write: below the folder no link is ever followed (on POSIX the folders
// are walked with descriptors that refuse links), a file is replaced whole
// or not at all, and a new file whose content can't be written whole is
// removed again.
class OutputFolder {
 public:
  OutputFolder() = default;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();
  // Makes the folder (and those above it) when missing; false with a reason.
  bool Open(const std::string& path, std::string* error);

  enum class Outcome { kWritten, kKept, kFailed };
  // The folder that the last file was written in, kept open, so that a run
  // of files in one folder walks to it once. One for each thread that writes.
  class Cursor {
   public:
    Cursor() = default;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor();

   private:
    friend class OutputFolder;
    std::vector<std::string> folder_;  // its components below the output folder
    int fd_ = -1;
  };
  // Writes the file at components (checked names; the last one the file's)
  // below the folder: produce is handed a function that writes bytes and
  // returns "" or why it failed; source, when not empty, is a host file whose
  // last-write time the new file takes. Without replace an existing name is
  // kept (kKept). *error says why on kFailed. Files may be written from
  // several threads at once, each with a cursor of its own (or none).
  using Write = std::function<bool(const char* bytes, size_t count)>;
  Outcome WriteFile(const std::vector<std::string>& components, bool replace,
                    const std::function<std::string(const Write&)>& produce,
                    const std::function<std::string()>& source, std::string* error,
                    Cursor* cursor = nullptr);

 private:
  std::string path_;  // the folder's absolute host path
#if !defined(_WIN32)
  // Writes a file that replaces one through the crash-safe writer; false
  // with *error set.
  bool Replace(int dir, const std::vector<std::string>& components,
               const std::function<std::string(const Write&)>& produce,
               const std::function<std::string()>& source, std::string* error);
  // The folder a file is written in, walked to from the output folder
  // without following links; -1 with *error set when it can't be.
  int EnterFolder(const std::vector<std::string>& components, std::string* error) const;
  // The last-write time of a source file, which many files share.
  bool SourceTime(const std::string& path, struct timespec* time);

  int fd_ = -1;
  std::mutex times_lock_;
  std::map<std::string, std::optional<struct timespec> > times_;
#endif
};

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_CORE_HOST_FILE_H_
