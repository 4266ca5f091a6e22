// The tool's window on the library, and the only one: a Library of its own
// on the host's platform, its writes kept in memory (memory_writes_platform.h),
// started in the game folder and asked through the exports compiled into the
// tool and through its catalogue, so what the tool shows is what a game host
// sees, and a folder is left as it was. Only this file names the exports and
// the options.
#ifndef XOLT_TOOLS_XOLT_CORE_SESSION_H_
#define XOLT_TOOLS_XOLT_CORE_SESSION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "platform/platform.h"
#include "xolt32g.h"

namespace xolt {
class Library;
class XOLTCORE;
}  // namespace xolt

namespace xolt::cli {

class MemoryWritesPlatform;

// Options every subcommand that mounts takes.
struct MountOptions {
  std::string folder = ".";  // -C: the game folder, made the current directory
  int32_t discs = 0;         // --discs: how many discs the product has
  std::string label;         // --label: the volume-label prefix of its discs
  // --disc PATH[=LABEL], each an image file or a folder that serves as a
  // CD drive for this run (its own label, or the one given).
  std::vector<std::string> disc_sources;
};

// Changes into the game folder; false (and a message printed) when it can't.
bool EnterFolder(const std::string& folder);

// The text of the library's last error ("" when none is recorded). Reading it
// clears the library's error state.
std::string LastErrorText();
// The library's last error taken apart (messages.h); reading it clears it.
LibraryError TakeLibraryError();
// Prints the library's last error about subject (UTF-8, as the user typed
// it; none when empty) in a user's words, and clears it.
void ReportLibraryError(std::string_view subject = {});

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

// One volume that the library's start accepted, in volume index order.
struct ConfiguredVolume {
  std::string library_path;  // the full path as the library forms it ("Z:\\...")
  std::string host_path;     // the file on this host ("" when it can't be reached)
  int32_t media_flags = 128;
  int32_t timestamp = 0;
  int32_t file_count = 0;  // the header's FileCount
  bool on_fixed_storage() const { return (media_flags & 128) != 0; }
};

// Whether the start reused the saved map XOLT.DMP; reason says why not.
struct MapStatus {
  bool exists = false;
  bool valid = false;
  std::string reason;
};

// The game folder as the library's start saw it.
struct StartView {
  bool config_exists = false;             // XOLT.CFG was there (else the default was read)
  std::vector<ConfiguredVolume> volumes;  // the volumes it serves from
  std::vector<std::string> not_volumes;   // host paths of files a line names that are no volume
  std::vector<std::string> matched_not_volumes;  // the same of files a wildcard matched
  std::vector<std::string> over_limit;           // host paths of volumes past the limit
  MapStatus map;
  int32_t config_age = -1;  // the configuration's stamp as the map records it
  int32_t config_checksum = 0;
};

class Session {
 public:
  Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Enters the folder and starts the library there, its writes kept in
  // memory. On failure prints why to standard error, in a user's words
  // (messages.h), after "<action> <folder>" when an action is named, else
  // after the folder when one was given, and returns false; view() tells
  // what the start saw either way.
  bool Mount(const MountOptions& options, std::string_view action = {});
  // The same without a message: false when the start failed.
  bool Start(const MountOptions& options);
  // The session that is mounting or mounted, if any: one at a time, since
  // the exports reach one library.
  static Session* Current();
  // A file as the library's platform opens it (a volume on a disc image has
  // no path of the host); nullptr when it can't be opened or no start is up.
  std::unique_ptr<xolt::File> OpenAsTheLibrary(const std::string& library_path);
  const StartView& view() const { return view_; }
  // The started library's catalogue, for the checks of its table.
  const XOLTCORE& catalogue() const;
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

  // The exports, one call each, with the library's result. Paths are the
  // library's (Windows-1252, '\\' between components).
  int32_t Open(const std::string& path, int32_t mode);
  int32_t Read(int32_t handle, void* buffer, int32_t count);
  int32_t Seek(int32_t handle, int32_t position);
  int32_t Close(int32_t handle);
  int32_t FileExists(const std::string& path, int32_t mask);
  int32_t DirExists(const std::string& path, int32_t mask);
  int32_t ChangeDir(const std::string& path);
  // The number of matches of a name search below the current directory, and
  // their paths.
  int32_t SearchFile(const std::string& name, std::vector<std::string>* found);
  int32_t SetOption(int32_t id, int32_t value);
  // Lets this many files be open at once through the library's handles; the
  // library's result.
  int32_t AllowOpenFiles(int32_t count);
  // Whether path opens as a folder (is_dir) or as a file with this EXISTS_*
  // mask.
  bool Opens(const std::string& path, bool is_dir, int32_t mask);
  // Opens the file to read its bytes as stored (packed files not unpacked),
  // the open reading at most one 4 KiB window instead of the whole file. The
  // handle, or a negative code, with the library's text in *error when one
  // is given.
  int32_t OpenStored(const std::string& path, int32_t mode, std::string* error = nullptr);
  // Reads up to count stored bytes at offset through a handle opened as
  // OpenStored does and closed again, so no handle is held between reads;
  // the number read (0 at the end), or -1.
  int64_t ReadStoredAt(const std::string& path, int32_t mode, int64_t offset, char* out,
                       size_t count);
  // The volume file or disk file that an open handle reads, as the library
  // names it ("" for a handle that is not open).
  std::string SourceName(int32_t handle);
  // The library's last error, as FolderReader::TakeError gives it.
  LibraryError TakeError() { return TakeLibraryError(); }

 private:
  int32_t ListAsLibrary(const std::string& directory, int32_t flags, std::vector<Listed>* out);
  void DropUnnamable(const std::string& directory, std::vector<Listed>* out);

  void ReadView(bool map_existed);

  std::set<std::string> skipped_;
  // The platform outlives the library built on it.
  std::unique_ptr<MemoryWritesPlatform> platform_;
  std::unique_ptr<Library> library_;
  StartView view_;
  bool mounted_ = false;
  int32_t cd_drives_ = 0;
  int32_t discs_found_ = 0;
};

// A reader of the same game folder for another thread: a Library of its own,
// started as a session's is (its writes in memory too) and asked directly,
// since the exports reach the session's alone. Not itself shared between
// threads: one for each.
class FolderReader {
 public:
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader();
  // Starts it in the current directory (the game folder, which a Session
  // entered); nullptr when the start fails.
  static std::unique_ptr<FolderReader> Start(const MountOptions& options);

  // As the exports of the same names do, with the same results.
  int32_t Open(const std::string& path, int32_t mode);
  int32_t Read(int32_t handle, void* buffer, int32_t count);
  int32_t Close(int32_t handle);
  int32_t SetOption(int32_t id, int32_t value);
  std::string SourceName(int32_t handle);
  // The last error as xol_getlasterror words it; reading it clears it.
  LibraryError TakeError();

 private:
  FolderReader();
  std::unique_ptr<MemoryWritesPlatform> platform_;
  std::unique_ptr<Library> library_;
  bool started_ = false;
};

// The 16-byte head of an LZU-packed file.
struct LzuHead {
  int32_t packed_size = 0;
  int32_t unpacked_size = 0;
};
std::optional<LzuHead> ParseLzuHead(std::string_view bytes);

std::string MethodText(uint32_t method, int32_t size, bool packed);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_CORE_SESSION_H_
