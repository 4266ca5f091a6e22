// The tool's window on the library: mounting a game folder with xol_initall
// and everything else through the exported functions, so what the tool shows
// is what a game host sees.
#ifndef XOLT_TOOLS_XOLT_SESSION_H_
#define XOLT_TOOLS_XOLT_SESSION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "work_folder.h"
#include "xolt32g.h"

namespace xolt::cli {

// Options every subcommand that mounts takes.
struct MountOptions {
  std::string folder = ".";  // -C: the game folder, made the current directory
  int32_t discs = 0;         // --discs: how many discs the product has
  std::string label;         // --label: the volume-label prefix of its discs
};

// Changes into the game folder; false (and a message printed) when it can't.
bool EnterFolder(const std::string& folder);

// The text of the library's last error ("" when none is recorded). Reading it
// clears the library's error state.
std::string LastErrorText();
// Prints the library's last error to standard error as "xolt: <text>", its
// Windows-1252 names in UTF-8, and clears it.
void ReportLibraryError();

// One entry of a listing, as xol_findnext delivered it.
struct Listed {
  std::string name;            // the bytes of FindEntry.Name up to the first zero byte
  bool name_has_zero = false;  // a non-zero byte follows a zero byte inside Name
  int32_t size = 0;
  int32_t attributes = 0;
  double time = 0;
  bool is_dir() const { return (attributes & 0x10) != 0; }
  bool from_volumes() const { return (attributes & 0x40) != 0; }
};

// What an open reports about a file, read with GetFileInfo and the packed head.
struct FileFacts {
  std::string src_name;  // volume file or disk file, as the library names it
  int32_t stored_size = 0;
  int32_t size = 0;  // unpacked size
  uint32_t method = 0;
  bool packed = false;
  std::string error;  // the library's text when the open failed
};

class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Enters the folder and runs xol_initall in a private working folder
  // (work_folder.h), so the start writes nothing into the game folder; the
  // game folder is the current directory again afterwards, where the
  // library finds the disk's files. On failure prints the library's error
  // text to standard error and returns false.
  bool Mount(const MountOptions& options);
  bool mounted() const { return mounted_; }
  int32_t cd_drives() const { return cd_drives_; }
  int32_t discs_found() const { return discs_found_; }

  // Lists one directory (a library path, "" for the root); the library's
  // result code (0 also for an empty listing) and the entries in order.
  // With the disk among the sources, a directory that only the disk holds is
  // listed from the disk, and a disk name that Windows-1252 can't hold is
  // left out and added to skipped().
  int32_t List(const std::string& directory, int32_t flags, std::vector<Listed>* out);
  // Host paths of the disk files that listings left out.
  const std::set<std::string>& skipped() const { return skipped_; }
  // Prints a note on standard error for each of them.
  void NoteSkipped() const;
  // Reads a whole file; the negative result of the failing call, or 0.
  int32_t ReadWhole(const std::string& path, int32_t mode, std::string* bytes);
  // Opens the file cheaply (as stored, with a small read buffer) to learn
  // where it comes from and its sizes; a negative code when it can't be opened.
  // With want_method it is opened once more the ordinary way, which unpacks
  // a packed file, to learn how the library serves it.
  int32_t Facts(const std::string& path, int32_t mode, FileFacts* facts, bool want_method = false);

 private:
  int32_t ListAsLibrary(const std::string& directory, int32_t flags, std::vector<Listed>* out);
  void DropUnnamable(const std::string& directory, std::vector<Listed>* out);

  std::set<std::string> skipped_;
  WorkFolder work_;  // outlives the mount: xol_exitall runs first
  bool mounted_ = false;
  int32_t cd_drives_ = 0;
  int32_t discs_found_ = 0;
};

// The 16-byte head of an LZU-packed file.
struct LzuHead {
  int32_t packed_size = 0;
  int32_t unpacked_size = 0;
};
std::optional<LzuHead> ParseLzuHead(std::string_view bytes);

std::string MethodText(uint32_t method, int32_t size, bool packed);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_SESSION_H_
