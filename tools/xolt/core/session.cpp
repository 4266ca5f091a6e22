#include "core/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <system_error>

#include "core/memory_writes_platform.h"
#include "core/tool_util.h"
#include "interface/library.h"
#include "platform/disc_drives_platform.h"

namespace xolt {
// In the exports compiled into the tool (src/interface/xolt32g.cpp).
void LendLibraryToExports(Library* library);
}  // namespace xolt

namespace xolt::cli {
namespace {

// The current folder the tool was started in, before it entered the game
// folder: what paths on its command line count from.
std::filesystem::path& LaunchFolder() {
  static std::filesystem::path folder;
  return folder;
}

// "PATH" or "PATH=LABEL", PATH counted from where the tool was started.
// Our choice: a text that names an existing file or folder as a whole is a
// path, '=' and all; otherwise the text after its last '=' is the label, in
// the library's Windows-1252.
AddedDisc DiscOf(const std::string& source) {
  const auto from_launch = [](const std::string& text) {
    const std::filesystem::path path = std::filesystem::u8path(text);
    if (path.is_absolute() || LaunchFolder().empty()) return text;
    return (LaunchFolder() / path).string();
  };
  AddedDisc disc{from_launch(source), std::nullopt};
  const size_t cut = source.rfind('=');
  std::error_code ignored;
  if (cut != std::string::npos && !std::filesystem::exists(disc.path, ignored)) {
    disc.path = from_launch(source.substr(0, cut));
    disc.label = FromTerminal(std::string_view(source).substr(cut + 1));
  }
  return disc;
}

Session* g_current = nullptr;  // the session whose library the exports reach

}  // namespace

bool EnterFolder(const std::string& folder) {
  // Entered once per run: a relative folder would not be found a second time.
  static bool entered = false;
  if (entered) return true;
  entered = true;
  std::error_code error;
  LaunchFolder() = std::filesystem::current_path(error);
  std::filesystem::current_path(std::filesystem::u8path(folder), error);
  if (error) {
    std::fprintf(stderr, "xolt: can't enter the game folder %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return false;
  }
  return true;
}

std::string LastErrorText() {
  // The library writes its whole text without a size; its messages hold one
  // or two paths of at most a few hundred bytes, so this leaves ample room.
  std::vector<char> buffer(16384, 0);
  if (g_current == nullptr) return {};
  xol_getlasterror(buffer.data());
  return std::string(buffer.data());
}

LibraryError TakeLibraryError() { return ParseLibraryError(LastErrorText()); }

void ReportLibraryError(std::string_view subject) {
  const LibraryError error = TakeLibraryError();
  PrintError(subject, UserWords(error), error.text);
}

Session* Session::Current() { return g_current; }

std::unique_ptr<File> Session::OpenAsTheLibrary(const std::string& library_path) {
  if (!platform_) return nullptr;
  int32_t ignored = 0;
  return platform_->OpenRead(library_path, &ignored);
}

const XOLTCORE& Session::catalogue() const { return library_->Catalogue(); }

Session::Session() = default;

Session::~Session() {
  if (g_current != this) return;
  if (mounted_) xol_exitall();
  LendLibraryToExports(nullptr);
  g_current = nullptr;
}

bool Session::Mount(const MountOptions& options, std::string_view action) {
  if (!EnterFolder(options.folder)) return false;
  if (Start(options)) return true;
  // The folder is named when it was named on the command line.
  if (!action.empty()) {
    ReportLibraryError(std::string(action) + " " + options.folder);
  } else {
    ReportLibraryError(options.folder == "." ? "" : options.folder);
  }
  return false;
}

bool Session::Start(const MountOptions& options) {
  if (!EnterFolder(options.folder)) return false;
  if (g_current != nullptr) return false;
  std::unique_ptr<Platform> host = MakeHostPlatform();
  if (!options.disc_sources.empty()) {
    std::vector<AddedDisc> discs;
    for (const std::string& source : options.disc_sources) discs.push_back(DiscOf(source));
    std::string why;
    host = WithDiscs(std::move(host), discs, &why);
    if (!host) {
      std::fprintf(stderr, "xolt: --disc %s\n", Shown(why).c_str());
      return false;
    }
  }
  platform_ = std::make_unique<MemoryWritesPlatform>(std::move(host));
  library_ = std::make_unique<Library>(*platform_);
  LendLibraryToExports(library_.get());
  g_current = this;
  const bool map_existed =
      platform_->Attributes(library_->Catalogue().MapFileName()) != kNoAttributes;
  const int32_t rc = xol_initall(options.discs, options.label.c_str(), &cd_drives_, &discs_found_);
  ReadView(map_existed);
  mounted_ = rc >= 0;
  return mounted_;
}

void Session::ReadView(bool map_existed) {
  XOLTCORE& catalogue = library_->Catalogue();
  view_ = {};
  // What the start wrote in place of a missing configuration is no file of
  // the game folder's.
  view_.config_exists = !platform_->Written(catalogue.ConfigFileName());
  for (int32_t i = 0; i < catalogue.FdCount(); ++i) {
    const FD_Desc& fd = catalogue.Volume(i);
    ConfiguredVolume volume;
    volume.library_path = fd.Path;
    volume.host_path = HostPathOf(fd.Path).value_or("");
    volume.media_flags = fd.MediaFlags;
    volume.timestamp = fd.Timestamp;
    volume.file_count = fd.FileCount;
    view_.volumes.push_back(std::move(volume));
  }
  for (const std::string& path : catalogue.NotVolumes()) {
    view_.not_volumes.push_back(HostPathOf(path).value_or(Cp1252ToUtf8(path)));
  }
  for (const std::string& path : catalogue.MatchedNotVolumes()) {
    view_.matched_not_volumes.push_back(HostPathOf(path).value_or(Cp1252ToUtf8(path)));
  }
  for (const std::string& path : catalogue.OverLimit()) {
    view_.over_limit.push_back(HostPathOf(path).value_or(Cp1252ToUtf8(path)));
  }
  view_.map.exists = map_existed;
  view_.map.valid = catalogue.MapKept();
  view_.map.reason = view_.map.valid ? "all checks pass: the next start reuses it"
                                     : Cp1252ToUtf8(catalogue.MapRebuildReason());
  if (view_.map.reason.empty()) {
    view_.map.reason = map_existed ? "a start writes it anew" : "there is no XOLT.DMP";
  }
  const ConfigStampValue stamp = catalogue.ConfigStamp();
  view_.config_age = stamp.ConfigAge;
  view_.config_checksum = stamp.ConfigChecksum;
}

int32_t Session::Open(const std::string& path, int32_t mode) {
  return xol_fopen(path.c_str(), mode);
}
int32_t Session::Read(int32_t handle, void* buffer, int32_t count) {
  return xol_fread(handle, buffer, count);
}
int32_t Session::Seek(int32_t handle, int32_t position) { return xol_fseek(handle, position); }
int32_t Session::Close(int32_t handle) { return xol_fclose(handle); }
int32_t Session::FileExists(const std::string& path, int32_t mask) {
  return xol_fexists(path.c_str(), mask);
}
int32_t Session::DirExists(const std::string& path, int32_t mask) {
  return xol_fdirexists(path.c_str(), mask);
}
int32_t Session::ChangeDir(const std::string& path) { return xol_changedir(path.c_str()); }
int32_t Session::SetOption(int32_t id, int32_t value) { return xol_setOption(id, value); }
int32_t Session::AllowOpenFiles(int32_t count) { return xol_setOption(OPTION_MAXFILES, count); }

bool Session::Opens(const std::string& path, bool is_dir, int32_t mask) {
  return is_dir ? xol_fdirexists(path.c_str(), mask) != 0 : xol_fexists(path.c_str(), mask) != 0;
}

int32_t Session::OpenStored(const std::string& path, int32_t mode, std::string* error) {
  // WholeFileLimit at 4 KiB: the open reads at most one 4 KiB window
  // instead of the whole file. (The limit stays at the window's size: a
  // file between the limit and 4 KiB would otherwise need a window longer
  // than itself.)
  const int32_t old_limit = xol_setOption(OPTION_WHOLEFILELIMIT, 4096);
  const int32_t handle = xol_fopen(path.c_str(), mode | FOPEN_RAW);
  // Taken before the option call below, which clears the error state.
  if (handle < 0 && error != nullptr) *error = LastErrorText();
  if (old_limit > 0) xol_setOption(OPTION_WHOLEFILELIMIT, old_limit);
  return handle;
}

int64_t Session::ReadStoredAt(const std::string& path, int32_t mode, int64_t offset, char* out,
                              size_t count) {
  const int32_t handle = OpenStored(path, mode);
  if (handle < 0) return -1;
  int32_t got = -1;
  if (offset <= INT32_MAX && xol_fseek(handle, static_cast<int32_t>(offset)) >= 0) {
    got = xol_fread(handle, out, static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
  }
  xol_fclose(handle);
  return got < 0 ? -1 : got;
}

std::string Session::SourceName(int32_t handle) {
  FileInfoRecord info;
  std::memset(&info, 0, sizeof info);
  if (GetFileInfo(handle, &info) < 0) return {};
  return std::string(info.SrcName, strnlen(info.SrcName, sizeof info.SrcName));
}

int32_t Session::SearchFile(const std::string& name, std::vector<std::string>* found) {
  found->clear();
  // The library writes every match without a size: room for a path of 256
  // bytes for every entry of the table.
  const size_t room = static_cast<size_t>(library_->Catalogue().EntryCount()) * 256 + 1;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[room]);
  if (!buffer) return -1;
  buffer[0] = 0;
  const int32_t count = xol_searchfile(name.c_str(), buffer.get());
  if (count <= 0) return count;
  const std::string all(buffer.get());
  for (size_t start = 0; start <= all.size();) {
    const size_t bar = all.find('|', start);
    found->push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return count;
}

int32_t Session::List(const std::string& directory, int32_t flags, std::vector<Listed>* out) {
  const int32_t rc = ListAsLibrary(directory, flags, out);
  if ((flags & (FIND_DISK | FIND_DISKWINS)) == 0) return rc;
  if (rc == -3 && xol_fdirexists(("\\" + directory).c_str(), EXISTS_DISK) != 0) {
    // Our choice: the library refuses to list both sources of a directory
    // that only the disk holds (its files open all the same), so such a
    // directory is listed from the disk alone.
    LastErrorText();
    const int32_t disk = ListAsLibrary(directory, FIND_DISK, out);
    if (disk < 0) return disk;
  } else if (rc < 0) {
    return rc;
  }
  DropUnnamable(directory, out);
  return 0;
}

void Session::DropUnnamable(const std::string& directory, std::vector<Listed>* out) {
#if defined(_WIN32)
  // The system names every file in the code page itself.
  (void)directory;
  (void)out;
#else
  const std::optional<std::string> host = ResolveNoCase(".", Cp1252ToUtf8(directory));
  if (!host) return;
  std::error_code error;
  std::filesystem::directory_iterator it(*host, error);
  if (error) return;
  std::set<std::string> unnamable;  // as the library names them
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (Utf8ToCp1252(name)) continue;
    unnamable.insert(UpperAnsi(Utf8ToCp1252Lossy(name)));
    std::string shown = *host + "/" + name;
    if (shown.rfind("./", 0) == 0) shown.erase(0, 2);
    skipped_.insert(std::move(shown));
  }
  // Our choice: the library names such a file with '?' for each character
  // it lacks and can't open it by that name, so it is left out of the
  // listing, and the commands name it in a note.
  std::erase_if(*out,
                [&](const Listed& e) { return !e.from_volumes() && unnamable.count(e.name); });
#endif
}

void Session::NoteSkipped() const {
  for (const std::string& path : skipped_) {
    std::fprintf(stderr,
                 "xolt: note: skipped %s: its name has characters Windows-1252 can't hold\n",
                 path.c_str());
  }
}

int32_t Session::ListAsLibrary(const std::string& directory, int32_t flags,
                               std::vector<Listed>* out) {
  out->clear();
  // Rooted, so the listing never depends on the library's current directory.
  const std::string path = "\\" + directory;
  const int32_t handle = xol_findopen(path.c_str(), flags);
  if (handle <= 0) return handle;
  for (;;) {
    FindEntry entry;
    std::memset(&entry, 0, sizeof entry);
    const int32_t rc = xol_findnext(handle, &entry);
    if (rc < 0) {
      xol_findclose(handle);
      return rc;
    }
    Listed item;
    const size_t length = strnlen(entry.Name, sizeof entry.Name);
    item.name.assign(entry.Name, length);
    for (size_t i = length; i < sizeof entry.Name; ++i) {
      if (entry.Name[i] != 0) item.name_has_zero = true;
    }
    item.size = entry.Size;
    item.attributes = entry.Attributes;
    item.time = entry.Time;
    out->push_back(std::move(item));
    if (rc == 0) return 0;  // the last entry; the library closed the handle
  }
}

int32_t Session::ReadWhole(const std::string& path, int32_t mode, std::string* bytes) {
  bytes->clear();
  const int32_t handle = xol_fopen(path.c_str(), mode);
  if (handle < 0) return handle;
  const int32_t size = xol_ffilesize(handle);
  if (size > 0) {
    // Sizes come from the volume: reserve only what memory allows.
    try {
      bytes->reserve(static_cast<size_t>(size));
    } catch (...) {
    }
  }
  constexpr int32_t kChunk = 1 << 16;
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunk]);
  if (!chunk) {
    xol_fclose(handle);
    return -1;
  }
  for (;;) {
    const int32_t got = xol_fread(handle, chunk.get(), kChunk);
    if (got < 0) {
      xol_fclose(handle);
      return got;
    }
    if (got == 0) break;
    bytes->append(chunk.get(), static_cast<size_t>(got));
  }
  xol_fclose(handle);
  return 0;
}

int32_t Session::Facts(const std::string& path, int32_t mode, FileFacts* facts, bool want_method) {
  *facts = {};
  // As stored: all the head needs is the open's first window.
  const int32_t handle = OpenStored(path, mode & ~FOPEN_NOBUFFER, &facts->error);
  if (handle < 0) return handle;
  FileInfoRecord info;
  std::memset(&info, 0, sizeof info);
  GetFileInfo(handle, &info);
  facts->src_name = std::string(info.SrcName, strnlen(info.SrcName, sizeof info.SrcName));
  facts->stored_size = info.StoredSize;
  facts->size = info.Size;
  char head[16] = {};
  const int32_t got = xol_fread(handle, head, 16);
  xol_fclose(handle);
  if (got == 16) {
    if (auto lzu = ParseLzuHead(std::string_view(head, 16))) {
      facts->packed = true;
      facts->size = lzu->unpacked_size;
    }
  }
  if (!want_method) return 0;
  // How the library serves it when opened the ordinary way.
  const int32_t plain = xol_fopen(path.c_str(), mode & ~FOPEN_RAW);
  if (plain >= 0) {
    std::memset(&info, 0, sizeof info);
    GetFileInfo(plain, &info);
    facts->method = info.Method;
    xol_fclose(plain);
  }
  return 0;
}

FolderReader::FolderReader() = default;

FolderReader::~FolderReader() {
  if (started_) library_->Fsm().ExitAll();
}

std::unique_ptr<FolderReader> FolderReader::Start(const MountOptions& options) {
  std::unique_ptr<FolderReader> reader(new (std::nothrow) FolderReader());
  if (!reader) return nullptr;
  reader->platform_ = std::make_unique<MemoryWritesPlatform>(MakeHostPlatform());
  reader->library_ = std::make_unique<Library>(*reader->platform_);
  int32_t drives = 0, discs = 0;
  if (reader->library_->Fsm().InitAll(options.discs, options.label, &drives, &discs) < 0) {
    return nullptr;
  }
  reader->started_ = true;
  return reader;
}

int32_t FolderReader::Open(const std::string& path, int32_t mode) {
  return library_->Files().OpenFileHandle(library_->Fsm().PrefixPath(path), MapOpenMode(mode));
}
int32_t FolderReader::Read(int32_t handle, void* buffer, int32_t count) {
  return library_->Files().ReadFileHandle(handle, buffer, count);
}
int32_t FolderReader::Close(int32_t handle) { return library_->Files().CloseFileHandle(handle); }
int32_t FolderReader::SetOption(int32_t id, int32_t value) {
  return library_->Fsm().SetOption(id, value);
}

std::string FolderReader::SourceName(int32_t handle) {
  FileInfoRecord info;
  std::memset(&info, 0, sizeof info);
  if (library_->Files().GetFileInfo(handle, &info) < 0) return {};
  return std::string(info.SrcName, strnlen(info.SrcName, sizeof info.SrcName));
}

LibraryError FolderReader::TakeError() {
  std::vector<char> buffer(16384, 0);
  library_->Fsm().GetLastError(buffer.data());
  return ParseLibraryError(std::string(buffer.data()));
}

std::optional<LzuHead> ParseLzuHead(std::string_view bytes) {
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "#LZU", 4) != 0) return std::nullopt;
  auto load = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<int32_t>(v);
  };
  return LzuHead{load(4), load(8)};
}

std::string MethodText(uint32_t method, int32_t size, bool packed) {
  if (method == METHOD_LZU_STREAM) return "LZU stream, decoded while read (forward only)";
  if (method == METHOD_WHOLE) return packed ? "unpacked whole into memory" : "held whole in memory";
  if (size < 16) return "held whole in memory (short file)";
  return "read through a 4 KiB window";
}

}  // namespace xolt::cli
