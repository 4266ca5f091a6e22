// mount: the merged directory as a read-only FUSE file system. The library
// answers what exists and where its bytes lie, one call at a time under one
// lock, as a host would call it; the bytes themselves are read by many
// threads at once, straight from the volume files, and packed files are
// decoded piece by piece through the library's own decoder.
#include "commands.h"
#include "tool_util.h"

#ifdef XOLT_HAVE_FUSE
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "decoded_cache.h"
#include "game_config.h"
#include "mount_source.h"
#include "packed_stream.h"
#include "seek_point_store.h"

namespace xolt::cli {
namespace {

// Our choice: decoded pieces are kept up to 64 MiB by default (sixty-four
// pieces between restart points), and a bound below 1 MiB, which could hold
// no such piece, is refused.
constexpr size_t kDefaultCacheBytes = 64 << 20;
constexpr size_t kLeastCacheBytes = 1 << 20;
// As many as FUSE's own loop keeps idle at most.
constexpr int kServingThreads = 10;

struct Attr {
  bool is_dir = false;
  int64_t size = 0;
  struct timespec time {};
};

// How a file is read: where its stored bytes come from and, when it is
// packed, its stream. Each file is described at its first open or read and
// the description kept for the mount's life (what it shows never changes).
struct OpenFile {
  std::string shown;  // the path in the mount, for messages
  std::string src;    // the volume or disk file that holds it, for messages
  int64_t size = 0;
  std::shared_ptr<DataSource> source;  // keeps `read` and `stream` valid
  DataSource::Spot spot;
  StoredReader read;
  std::shared_ptr<PackedStream> stream;
};

struct MountState {
  Session* session = nullptr;
  int32_t find_flags = FIND_VOLUMES;
  int32_t open_mode = FOPEN_VOLUMES;
  int32_t exists_mask = EXISTS_VOLUME;
  bool background = false;
  bool zero_message_open = false;
  struct timespec dir_time {};
  uint64_t volume_bytes = 0;
  uint64_t volume_files = 0;
  std::unique_ptr<DecodedCache> cache;
  std::unique_ptr<SeekPointStore> store;

  // The library's calls and everything below are made under this lock. It
  // may be taken again by its holder: describing a file the library serves
  // reads its head through the library.
  std::recursive_mutex library;
  std::unordered_map<std::string, Attr> attrs;
  std::vector<std::shared_ptr<DataSource>> volumes;  // each volume file opened once
  // Every configured volume is on fixed storage, opened, and its catalogue
  // sound: then a file that one volume alone holds comes from that volume.
  bool sole_holders_known = false;
  std::unordered_map<std::string, std::shared_ptr<DataSource>> volume_names;  // the library's names
  std::unordered_map<std::string, struct timespec> src_times;
  std::unordered_map<std::string, std::unique_ptr<OpenFile>> described;  // by library path
};

MountState* g_state = nullptr;  // FUSE's callbacks take no context of ours

// One line on standard error, and in the system log once the mount runs in
// the background, where standard error is gone.
void Report(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "xolt: %s\n", line);
  if (g_state != nullptr && g_state->background) syslog(LOG_ERR, "%s", line);
}

// "/data/a.wav" -> "DATA\A.WAV", in Windows-1252 and upper case as the
// library compares names; nullopt for a name Windows-1252 can't hold.
std::optional<std::string> LibraryPathOf(const char* fuse_path) {
  // A backslash would split the name in two for the library.
  if (std::strchr(fuse_path, '\\') != nullptr) return std::nullopt;
  if (!Utf8ToCp1252(fuse_path)) return std::nullopt;
  return ToLibraryPath(fuse_path);
}

// The library names a disk file by the path that was opened, a volume file
// by its full path.
bool FromDisk(const FileFacts& facts, const std::string& lib) { return facts.src_name == lib; }

struct timespec TimeOfSource(const std::string& src_name) {
  MountState& s = *g_state;
  if (auto it = s.src_times.find(src_name); it != s.src_times.end()) return it->second;
  struct timespec time = s.dir_time;
  struct stat st;
  if (std::optional<std::string> host = HostPathOf(src_name);
      host && stat(host->c_str(), &st) == 0) {
    time = st.st_mtim;
  }
  return s.src_times[src_name] = time;
}

// The volume and place of a file that exactly one volume holds, found
// without asking the library: its opens resolve the volume's path again
// each time. nullopt when several hold it (the library's rules decide then)
// or the mount can't see every volume.
struct Holder {
  std::shared_ptr<DataSource> source;
  DataSource::Spot spot;
};
std::optional<Holder> SoleHolder(const std::string& lib) {
  MountState& s = *g_state;
  if (!s.sole_holders_known) return std::nullopt;
  const std::shared_ptr<DataSource>* holder = nullptr;
  for (const std::shared_ptr<DataSource>& v : s.volumes) {
    if (!v->Holds(lib)) continue;
    if (holder != nullptr) return std::nullopt;
    holder = &v;
  }
  if (holder == nullptr) return std::nullopt;
  std::optional<DataSource::Spot> spot = (*holder)->Locate(lib);
  if (!spot) return std::nullopt;
  return Holder{*holder, *spot};
}

// The size a file shows: a packed file's unpacked size, from its head.
int64_t ShownSize(const Holder& h) {
  char head[16] = {};
  if (h.spot.size >= 16 && h.source->ReaderFor(h.spot)(head, 16, 0) == 16) {
    if (std::optional<LzuHead> lzu = ParseLzuHead(std::string_view(head, 16))) {
      return std::max(lzu->unpacked_size, 0);
    }
  }
  return h.spot.size;
}

bool AttrOf(const std::string& lib, Attr* attr) {
  MountState& s = *g_state;
  if (auto it = s.attrs.find(lib); it != s.attrs.end()) {
    *attr = it->second;
    return true;
  }
  const std::string rooted = "\\" + lib;
  if (xol_fdirexists(rooted.c_str(), s.exists_mask) != 0) {
    attr->is_dir = true;
    attr->time = s.dir_time;
  } else if (xol_fexists(rooted.c_str(), s.exists_mask) != 0) {
    attr->is_dir = false;
    if (std::optional<Holder> h = SoleHolder(lib)) {
      attr->size = ShownSize(*h);
      attr->time = h->source->status().st_mtim;
      s.attrs[lib] = *attr;
      return true;
    }
    FileFacts facts;
    if (s.session->Facts(lib, s.open_mode, &facts) < 0) return false;
    attr->size = facts.size < 0 ? 0 : facts.size;
    attr->time = TimeOfSource(facts.src_name);
  } else {
    return false;
  }
  s.attrs[lib] = *attr;
  return true;
}

int OnGetattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  st->st_uid = getuid();
  st->st_gid = getgid();
  std::optional<std::string> lib = LibraryPathOf(path);
  if (!lib) return -ENOENT;
  Attr attr;
  if (lib->empty()) {
    attr.is_dir = true;
    attr.time = g_state->dir_time;
  } else {
    std::lock_guard<std::recursive_mutex> lock(g_state->library);
    if (!AttrOf(*lib, &attr)) return -ENOENT;
  }
  st->st_mtim = st->st_ctim = st->st_atim = attr.time;
  if (attr.is_dir) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = attr.size;
    st->st_blocks = (attr.size + 511) / 512;
  }
  return 0;
}

int OnReaddir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*,
              fuse_readdir_flags) {
  std::optional<std::string> lib = LibraryPathOf(path);
  if (!lib) return -ENOENT;
  std::vector<Listed> entries;
  const std::string dir = lib->empty() ? "" : *lib + "\\";
  {
    std::lock_guard<std::recursive_mutex> lock(g_state->library);
    if (g_state->session->List(dir, g_state->find_flags, &entries) < 0) {
      LastErrorText();  // clears the state the listing left
      return -ENOENT;
    }
    for (const Listed& e : entries) {
      if (e.is_dir()) g_state->attrs[dir + e.name] = Attr{true, 0, g_state->dir_time};
    }
  }
  filler(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  filler(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const Listed& e : entries) {
    // A name a file system can't hold is left out of the listing.
    if (e.name.empty() || e.name == "." || e.name == ".." ||
        e.name.find('/') != std::string::npos || e.name_has_zero) {
      continue;
    }
    filler(buf, Cp1252ToUtf8(e.name).c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

// The stored bytes through the library, as stored (the way for a file whose
// place the mount can't tell, on a disc for instance). Each read opens its
// own handle, so no handle is held between reads.
int32_t OpenThroughLibrary(const std::string& lib, OpenFile* file) {
  auto open_raw = [lib] {
    const int32_t old_limit = xol_setOption(OPTION_WHOLEFILELIMIT, 4096);
    const int32_t handle = xol_fopen(lib.c_str(), g_state->open_mode | FOPEN_RAW);
    if (old_limit > 0) xol_setOption(OPTION_WHOLEFILELIMIT, old_limit);
    return handle;
  };
  const int32_t handle = open_raw();
  if (handle < 0) return handle;
  xol_fclose(handle);
  file->read = [open_raw](char* out, size_t count, int64_t offset) -> int64_t {
    std::lock_guard<std::recursive_mutex> lock(g_state->library);
    const int32_t h = open_raw();
    if (h < 0) return -1;
    int32_t got = -1;
    if (offset <= INT32_MAX && xol_fseek(h, static_cast<int32_t>(offset)) >= 0) {
      got = xol_fread(h, out, static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
    }
    xol_fclose(h);
    return got < 0 ? -1 : got;
  };
  return 0;
}

// A disk file's stored bytes, opened at each read: the mount may read
// thousands of them, and must not hold a descriptor for each.
StoredReader DiskReader(const std::string& host_path, int64_t size) {
  return [host_path, size](char* out, size_t count, int64_t offset) -> int64_t {
    if (offset < 0 || offset > size) return -1;
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size - offset));
    std::shared_ptr<DataSource> source = DataSource::Open(host_path, false, nullptr);
    return source ? source->ReadAt(out, count, offset) : -1;
  };
}

// The volume file the library names, opened once however it is named.
std::shared_ptr<DataSource> VolumeNamed(const std::string& src_name) {
  MountState& s = *g_state;
  std::optional<std::string> host = HostPathOf(src_name);
  struct stat st;
  if (!host || stat(host->c_str(), &st) != 0) return nullptr;
  for (const std::shared_ptr<DataSource>& v : s.volumes) {
    if (v->status().st_dev == st.st_dev && v->status().st_ino == st.st_ino) return v;
  }
  std::shared_ptr<DataSource> opened = DataSource::Open(*host, true, s.store.get());
  if (opened) s.volumes.push_back(opened);
  return opened;
}

// Finds where the file's stored bytes lie; a negative errno when it can't.
int Locate(const std::string& lib, OpenFile* file, int64_t* stored_size) {
  MountState& s = *g_state;
  if (std::optional<Holder> h = SoleHolder(lib)) {
    file->src = h->source->host_path();
    *stored_size = h->spot.size;
    file->source = h->source;
    file->spot = h->spot;
    file->read = h->source->ReaderFor(h->spot);
    return 0;
  }
  FileFacts facts;
  if (s.session->Facts(lib, s.open_mode, &facts) < 0) {
    return facts.error.find("Err: -4:") != std::string::npos ? -EMFILE : -ENOENT;
  }
  file->src = facts.src_name;
  *stored_size = facts.stored_size < 0 ? 0 : facts.stored_size;
  std::shared_ptr<DataSource> source;
  DataSource::Spot spot{0, static_cast<uint32_t>(*stored_size)};
  if (FromDisk(facts, lib)) {
    if (std::optional<std::string> host = HostPathOf(facts.src_name)) {
      file->read = DiskReader(*host, *stored_size);
      return 0;
    }
  } else {
    auto it = s.volume_names.find(facts.src_name);
    if (it == s.volume_names.end()) {
      it = s.volume_names.emplace(facts.src_name, VolumeNamed(facts.src_name)).first;
    }
    source = it->second;
    std::optional<DataSource::Spot> found;
    if (source) found = source->Locate(lib);
    if (!found || found->size != spot.size) {
      source.reset();
    } else {
      spot = *found;
    }
  }
  if (!source) {
    if (OpenThroughLibrary(lib, file) < 0) return -ENOENT;
    return 0;
  }
  file->source = source;
  file->spot = spot;
  file->read = source->ReaderFor(spot);
  return 0;
}

// Describes the file for reading; a negative errno when it can't be opened.
int Describe(const std::string& lib, const char* shown, OpenFile* file) {
  file->shown = shown;
  int64_t stored_size = 0;
  if (const int rc = Locate(lib, file, &stored_size); rc < 0) return rc;
  file->size = stored_size;
  char head[16] = {};
  if (stored_size < 16 || file->read(head, 16, 0) != 16) return 0;
  std::optional<LzuHead> lzu = ParseLzuHead(std::string_view(head, 16));
  if (!lzu) return 0;
  // Our choice: a head that can't be right still opens, and its reads give
  // EIO with the message, as any other damage found while decoding.
  const auto packed = static_cast<uint32_t>(std::max(lzu->packed_size, 0));
  const auto unpacked = static_cast<uint32_t>(std::max(lzu->unpacked_size, 0));
  file->size = unpacked;
  if (file->source) {
    file->stream = file->source->StreamAt(file->spot, packed, unpacked, g_state->cache.get());
  }
  if (!file->stream) {
    file->stream =
        std::make_shared<PackedStream>(file->read, packed, unpacked, g_state->cache.get());
  }
  return 0;
}

// The description of the file at the mount's path; a negative errno when
// it can't be opened. Called under the library's lock.
int Described(const char* path, OpenFile** file) {
  std::optional<std::string> lib = LibraryPathOf(path);
  if (!lib) return -ENOENT;
  if (auto it = g_state->described.find(*lib); it != g_state->described.end()) {
    *file = it->second.get();
    return 0;
  }
  auto described = std::unique_ptr<OpenFile>(new (std::nothrow) OpenFile());
  if (!described) return -ENOMEM;
  if (const int rc = Describe(*lib, path, described.get()); rc < 0) return rc;
  *file = described.get();
  g_state->described.emplace(*lib, std::move(described));
  return 0;
}

int OnOpen(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  OpenFile* file = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(g_state->library);
    if (const int rc = Described(path, &file); rc < 0) return rc;
  }
  // Where the kernel can, opens cost no round trip at all from now on: it
  // takes ENOSYS as a lasting yes, keeps the file's cached pages, and reads
  // come by path alone.
  if (g_state->zero_message_open) return -ENOSYS;
  fi->fh = reinterpret_cast<uint64_t>(file);
  fi->keep_cache = 1;  // the volumes never change under the mount
  fi->noflush = 1;     // nothing is written, so a close needs no round trip
  return 0;
}

int OnRead(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  OpenFile* file = reinterpret_cast<OpenFile*>(fi->fh);
  if (file == nullptr) {
    std::lock_guard<std::recursive_mutex> lock(g_state->library);
    if (const int rc = Described(path, &file); rc < 0) return rc;
  }
  if (offset < 0) return -EINVAL;
  if (offset >= file->size) return 0;
  size = static_cast<size_t>(std::min<int64_t>(
      static_cast<int64_t>(std::min<size_t>(size, INT_MAX)), file->size - offset));
  if (file->stream) {
    const int64_t got = file->stream->Read(buf, size, offset);
    // A walk through the whole file just ended: its seek points are kept.
    if (file->source && file->stream->WalkedToTheEnd()) file->source->KeepPoints(file->spot.offset);
    if (got >= 0) return static_cast<int>(got);
    if (file->stream->FirstDamage()) {
      Report("damaged packed data in %s (stored in %s): reads give EIO", file->shown.c_str(),
             file->src.c_str());
    }
    return -EIO;
  }
  const int64_t got = file->read(buf, size, offset);
  if (got == static_cast<int64_t>(size)) return static_cast<int>(got);
  Report("%s (stored in %s) is cut short: reads give EIO", file->shown.c_str(), file->src.c_str());
  return -EIO;
}

int OnStatfs(const char*, struct statvfs* st) {
  // Our choice: the mount's size is the volumes' size, all of it in use.
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 4096;
  st->f_blocks = (g_state->volume_bytes + 4095) / 4096;
  st->f_files = g_state->volume_files;
  st->f_namemax = 64;
  st->f_flag = ST_RDONLY;
  return 0;
}

void* OnInit(fuse_conn_info* connection, fuse_config* config) {
  g_state->zero_message_open = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  config->kernel_cache = 1;
  config->use_ino = 0;
  // Nothing the mount shows changes while it runs (the merged directory is
  // fixed at the start and its answers are kept), so the kernel may keep them too.
  config->entry_timeout = config->attr_timeout = 3600;
  config->negative_timeout = 60;
  return nullptr;
}

// "64M", "1G", "65536": bytes, with K, M or G (of 1024) and an optional "iB" or "B".
std::optional<size_t> ParseSize(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 12) return std::nullopt;
  uint64_t value = std::stoull(text.substr(0, digits));
  std::string unit = UpperAscii(text.substr(digits));
  if (unit.size() > 1 && (unit.ends_with("IB") || unit.ends_with("B"))) {
    unit.erase(unit.size() - (unit.ends_with("IB") ? 2 : 1));
  }
  const int shift = unit == "" ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
  if (shift < 0 || value > (uint64_t{1} << (40 - shift))) return std::nullopt;
  return static_cast<size_t>(value << shift);
}

// The threads that serve requests, all started before the mount is said to
// be up: threads started on demand cost the first requests of a fresh
// mount the time to make them.
class Workers {
 public:
  void Start(fuse_session* session, int count) {
    session_ = session;
    // Signals go to the main thread, which stops the mount.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Serve(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  // Waits until a signal or an unmount ends the session, unmounts, and
  // waits for the threads; false when one of them met an error.
  bool StopAfterExit(fuse* fs) {
    while (!fuse_session_exited(session_)) usleep(50000);
    fuse_unmount(fs);  // ends the reads the threads are waiting in
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    return !failed_;
  }

 private:
  void Serve() {
    fuse_buf buffer{};
    while (!fuse_session_exited(session_)) {
      const int got = fuse_session_receive_buf(session_, &buffer);
      if (got == -EINTR || got == -EAGAIN) continue;
      if (got <= 0) {  // 0: unmounted
        if (got < 0) failed_ = true;
        fuse_session_exit(session_);
        break;
      }
      fuse_session_process_buf(session_, &buffer);
    }
    std::free(buffer.mem);
  }

  fuse_session* session_ = nullptr;
  std::vector<std::thread> threads_;
  std::atomic<bool> failed_{false};
};

// Goes to the background as FUSE tools do: the command returns once the
// mount is up and its server is ready, which then runs on in a session of
// its own with standard input and output on /dev/null. ready runs in the
// server before the command returns (pages mapped there are the server's
// own, not shared with a parent about to exit). It stays in the game
// folder, where the library finds the disk's files.
bool Daemonise(const std::function<void()>& ready) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child > 0) {
    close(pipe_fds[1]);
    char status = 1;
    const bool told = read(pipe_fds[0], &status, 1) == 1;
    _exit(told && status == 0 ? kExitOk : kExitProblem);
  }
  close(pipe_fds[0]);
  if (setsid() < 0) return false;
  ready();
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (null_fd > 2) close(null_fd);
  }
  const char ok = 0;
  const bool told = write(pipe_fds[1], &ok, 1) == 1;
  close(pipe_fds[1]);
  return told;
}

}  // namespace

int RunMount(const MountCommandOptions& options) {
  // Our options among FUSE's: cache_size bounds the decoded data kept.
  size_t cache_bytes = kDefaultCacheBytes;
  std::string fuse_opts = "ro,fsname=xolt,subtype=xolt";
  for (const std::string& group : options.fuse_options) {
    size_t from = 0;
    while (from <= group.size()) {
      size_t comma = group.find(',', from);
      if (comma == std::string::npos) comma = group.size();
      const std::string o = group.substr(from, comma - from);
      from = comma + 1;
      if (o.empty()) continue;
      if (o.rfind("cache_size=", 0) == 0) {
        std::optional<size_t> size = ParseSize(o.substr(11));
        if (!size || *size < kLeastCacheBytes) {
          std::fprintf(stderr, "xolt: cache_size wants a size of 1M or more, like 64M: %s\n",
                       o.c_str());
          return kExitUsage;
        }
        cache_bytes = *size;
        continue;
      }
      fuse_opts += "," + o;
    }
  }
  // Absolute before the library makes the game folder the current directory.
  const std::string mountpoint = Canonical(options.mountpoint);
  if (mountpoint.empty()) {
    std::fprintf(stderr, "xolt: no such folder: %s\n", options.mountpoint.c_str());
    return kExitProblem;
  }
  // The library looks at the game folder's disk files from inside the FUSE
  // loop; a mount below that folder would make it wait on itself.
  const std::string game = Canonical(options.mount.folder);
  if (!game.empty() && (mountpoint == game || mountpoint.rfind(game + "/", 0) == 0)) {
    std::fprintf(stderr, "xolt: the mount point %s lies inside the game folder %s\n",
                 mountpoint.c_str(), game.c_str());
    return kExitProblem;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    std::fprintf(stderr, "xolt: /dev/fuse can't be used here: %s\n", ErrnoText(errno).c_str());
    return kExitProblem;
  }
  Session session;
  if (!session.Mount(options.mount)) return kExitProblem;
  // Room for files served through library handles.
  xol_setOption(OPTION_MAXFILES, 1024);
  MountState state;
  state.session = &session;
  state.cache = std::make_unique<DecodedCache>(cache_bytes);
  state.store = std::make_unique<SeekPointStore>(SeekPointStore::DefaultFolder());
  clock_gettime(CLOCK_REALTIME, &state.dir_time);
  // The volumes are opened now, so the first read of a fresh mount finds
  // their catalogues and seek points ready. Directories take the newest
  // volume's time (our choice: it says when the merged directory last changed).
  bool any_volume = false;
  const GameConfig config = ReadGameConfig();
  state.sole_holders_known = true;
  for (const ConfiguredVolume& v : config.volumes) {
    struct stat st;
    if (stat(v.host_path.c_str(), &st) != 0) {
      state.sole_holders_known = false;
      continue;
    }
    state.volume_bytes += static_cast<uint64_t>(st.st_size);
    state.volume_files += static_cast<uint64_t>(std::max(v.file_count, 0));
    if (!any_volume || st.st_mtim.tv_sec > state.dir_time.tv_sec) state.dir_time = st.st_mtim;
    any_volume = true;
    // Known under the name the library gives it, so no open has to find its file.
    state.src_times[v.library_path] = st.st_mtim;
    std::shared_ptr<DataSource> source = DataSource::Open(v.host_path, true, state.store.get());
    if (!source || !source->catalogue_sound() || !v.on_fixed_storage()) {
      state.sole_holders_known = false;
    }
    if (source) {
      state.volume_names[v.library_path] = source;
      state.volumes.push_back(std::move(source));
    }
  }
  if (options.disk_wins) {
    state.find_flags = FIND_DISKWINS;
  } else if (options.both) {
    state.find_flags = FIND_VOLUMES | FIND_DISK;
  }
  if (options.both || options.disk_wins) {
    state.open_mode = FOPEN_VOLUMES | FOPEN_DISK;
    state.exists_mask = EXISTS_VOLUME | EXISTS_DISK;
  }
  g_state = &state;

  fuse_operations ops{};
  ops.getattr = OnGetattr;
  ops.readdir = OnReaddir;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.statfs = OnStatfs;
  ops.init = OnInit;

  std::vector<std::string> args = {"xolt", "-o", fuse_opts};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(args.size()), argv.data());
  fuse* fs = fuse_new(&fargs, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&fargs);  // fuse_new copied what it keeps
  if (fs == nullptr) {
    std::fprintf(stderr, "xolt: can't set up the FUSE file system (options: %s)\n",
                 fuse_opts.c_str());
    g_state = nullptr;
    return kExitProblem;
  }
  if (fuse_mount(fs, mountpoint.c_str()) != 0) {
    std::fprintf(stderr, "xolt: can't mount at %s\n", mountpoint.c_str());
    fuse_destroy(fs);
    g_state = nullptr;
    return kExitProblem;
  }
  // Buffers for the first pieces (a piece of restart points 1 MiB apart and
  // its packed bytes) are mapped, and the threads started, before the first
  // request can come.
  fuse_session* session_of_fs = fuse_get_session(fs);
  Workers workers;
  auto get_ready = [&] {
    PieceBuffer::Prefill(4, (1 << 20) + (64 << 10) + 4096);
    workers.Start(session_of_fs, kServingThreads);
  };
  if (options.foreground) {
    get_ready();
    std::fprintf(stderr, "xolt: serving %s at %s (Ctrl-C or fusermount3 -u to unmount)\n",
                 options.mount.folder.c_str(), mountpoint.c_str());
  } else {
    std::fprintf(stderr, "xolt: serving %s at %s in the background (fusermount3 -u %s unmounts)\n",
                 options.mount.folder.c_str(), mountpoint.c_str(), mountpoint.c_str());
    std::fflush(stderr);
    if (!Daemonise(get_ready)) {
      fuse_session_exit(session_of_fs);
      workers.StopAfterExit(fs);
      fuse_destroy(fs);
      g_state = nullptr;
      return kExitProblem;
    }
    state.background = true;
    openlog("xolt", LOG_PID, LOG_DAEMON);
  }
  // FUSE installs its unmounting handlers only over the default action, and
  // a shell starts background jobs with SIGINT ignored.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  const bool handlers = fuse_set_signal_handlers(session_of_fs) == 0;
  if (!handlers) fuse_session_exit(session_of_fs);
  const bool served = workers.StopAfterExit(fs);
  if (handlers) fuse_remove_signal_handlers(session_of_fs);
  fuse_destroy(fs);
  for (const std::shared_ptr<DataSource>& source : state.volumes) source->KeepPoints();
  g_state = nullptr;
  // A signal and fusermount3 -u are both the ordinary way to stop.
  return served && handlers ? kExitOk : kExitProblem;
}

}  // namespace xolt::cli

#else

#include <cstdio>

namespace xolt::cli {
int RunMount(const MountCommandOptions&) {
  std::fprintf(stderr, "xolt: this build has no FUSE support (install libfuse3-dev)\n");
  return kExitProblem;
}
}  // namespace xolt::cli

#endif
