// mount: the merged directory as a read-only FUSE file system. Every byte is
// read through the library's exports. The library is single-threaded, so the
// FUSE loop runs single-threaded too.
#include "commands.h"
#include "tool_util.h"

#ifdef XOLT_HAVE_FUSE
#include <fuse.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace xolt::cli {
namespace {

// A packed file that the library streams can only be read forward (or from
// its start again). Files up to this size are decoded once into memory at the
// first read; larger ones keep a cache of decoded chunks, so a reader that
// jumps around restarts the decoder only when it jumps back past the cache.
constexpr int64_t kDecodeWholeLimit = 256 << 20;
constexpr int64_t kChunkSize = 256 << 10;
constexpr size_t kChunksKept = 32;

struct Attr {
  bool is_dir = false;
  int64_t size = 0;
};

class OpenFile {
 public:
  // stream: the library serves the file forward only. chunked: keep decoded
  // chunks even when the file would fit in memory whole.
  OpenFile(int32_t handle, int64_t size, bool stream, bool chunked)
      : handle_(handle), size_(size), stream_(stream || chunked), chunked_(chunked) {}
  ~OpenFile() { xol_fclose(handle_); }

  // Copies up to count bytes from offset; the count, or a negative errno.
  int Read(char* out, size_t count, int64_t offset) {
    if (offset >= size_) return 0;
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - offset));
    if (!stream_) return ReadDirect(out, count, offset);
    if (!chunked_ && size_ <= kDecodeWholeLimit) {
      if (!DecodeWhole()) return -EIO;
      std::memcpy(out, whole_.data() + offset, count);
      return static_cast<int>(count);
    }
    size_t done = 0;
    while (done < count) {
      const int64_t at = offset + static_cast<int64_t>(done);
      const std::string* chunk = Chunk(at / kChunkSize);
      if (chunk == nullptr) return -EIO;
      const auto in_chunk = static_cast<size_t>(at % kChunkSize);
      if (in_chunk >= chunk->size()) return -EIO;
      const size_t take = std::min(count - done, chunk->size() - in_chunk);
      std::memcpy(out + done, chunk->data() + in_chunk, take);
      done += take;
    }
    return static_cast<int>(done);
  }

 private:
  int ReadDirect(char* out, size_t count, int64_t offset) {
    if (xol_fseek(handle_, static_cast<int32_t>(offset)) < 0) return -EIO;
    const int32_t got = xol_fread(handle_, out, static_cast<int32_t>(count));
    return got < 0 ? -EIO : got;
  }

  bool DecodeWhole() {
    if (decoded_) return true;
    std::string bytes;
    try {
      bytes.resize(static_cast<size_t>(size_));
    } catch (...) {
      return false;
    }
    if (xol_fseek(handle_, 0) < 0) return false;
    int64_t at = 0;
    while (at < size_) {
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(size_ - at, 1 << 20));
      const int32_t got = xol_fread(handle_, bytes.data() + at, want);
      if (got <= 0) return false;
      at += got;
    }
    whole_ = std::move(bytes);
    decoded_ = true;
    return true;
  }

  const std::string* Chunk(int64_t index) {
    if (auto it = chunks_.find(index); it != chunks_.end()) {
      lru_.remove(index);
      lru_.push_front(index);
      return &it->second;
    }
    const int64_t start = index * kChunkSize;
    if (start < position_) {
      if (xol_fseek(handle_, 0) < 0) return nullptr;  // the stream's restart
      position_ = 0;
    }
    // Decode forward, keeping every chunk passed on the way.
    std::string buffer;
    while (position_ <= start) {
      const int64_t length = std::min<int64_t>(kChunkSize, size_ - position_);
      buffer.resize(static_cast<size_t>(length));
      int64_t filled = 0;
      while (filled < length) {
        const int32_t got =
            xol_fread(handle_, buffer.data() + filled, static_cast<int32_t>(length - filled));
        if (got <= 0) return nullptr;
        filled += got;
      }
      const int64_t this_index = position_ / kChunkSize;
      position_ += length;
      Keep(this_index, std::move(buffer));
      buffer.clear();
    }
    return &chunks_[index];
  }

  void Keep(int64_t index, std::string bytes) {
    chunks_[index] = std::move(bytes);
    lru_.remove(index);
    lru_.push_front(index);
    while (lru_.size() > kChunksKept) {
      chunks_.erase(lru_.back());
      lru_.pop_back();
    }
  }

  int32_t handle_;
  int64_t size_;
  bool stream_;
  bool chunked_;
  bool decoded_ = false;
  std::string whole_;
  int64_t position_ = 0;  // where the library's stream stands
  std::map<int64_t, std::string> chunks_;
  std::list<int64_t> lru_;
};

struct MountState {
  Session* session = nullptr;
  int32_t find_flags = FIND_VOLUMES;
  int32_t open_mode = FOPEN_VOLUMES;
  int32_t exists_mask = EXISTS_VOLUME;
  std::unordered_map<std::string, Attr> attrs;
  std::unordered_map<uint64_t, std::unique_ptr<OpenFile>> files;
  uint64_t next_fh = 1;
  bool force_chunks = false;
  time_t mounted_at = 0;
};

MountState* g_state = nullptr;  // FUSE's callbacks take no context of ours

// "/data/a.wav" -> "DATA\A.WAV", in Windows-1252.
std::optional<std::string> LibraryPathOf(const char* fuse_path) {
  // A backslash would split the name in two for the library.
  if (std::strchr(fuse_path, '\\') != nullptr) return std::nullopt;
  std::optional<std::string> ansi = Utf8ToCp1252(fuse_path);
  if (!ansi) return std::nullopt;
  return UpperAscii(ToLibraryPath(*ansi));
}

bool AttrOf(const std::string& lib, Attr* attr) {
  if (auto it = g_state->attrs.find(lib); it != g_state->attrs.end()) {
    *attr = it->second;
    return true;
  }
  const std::string rooted = "\\" + lib;
  if (xol_fdirexists(rooted.c_str(), g_state->exists_mask) != 0) {
    attr->is_dir = true;
  } else if (xol_fexists(rooted.c_str(), g_state->exists_mask) != 0) {
    FileFacts facts;
    if (g_state->session->Facts(lib, g_state->open_mode, &facts) < 0) return false;
    attr->is_dir = false;
    attr->size = facts.size;
  } else {
    return false;
  }
  g_state->attrs[lib] = *attr;
  return true;
}

int OnGetattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_mtime = st->st_ctime = st->st_atime = g_state->mounted_at;
  std::optional<std::string> lib = LibraryPathOf(path);
  if (!lib) return -ENOENT;
  Attr attr;
  if (lib->empty()) {
    attr.is_dir = true;
  } else if (!AttrOf(*lib, &attr)) {
    return -ENOENT;
  }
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
  if (g_state->session->List(dir, g_state->find_flags, &entries) < 0) {
    LastErrorText();  // clears the state the listing left
    return -ENOENT;
  }
  filler(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  filler(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const Listed& e : entries) {
    // A name a file system can't hold is left out of the listing.
    if (e.name.empty() || e.name == "." || e.name == ".." ||
        e.name.find('/') != std::string::npos || e.name_has_zero) {
      continue;
    }
    if (e.is_dir()) g_state->attrs[dir + e.name] = Attr{true, 0};
    filler(buf, Cp1252ToUtf8(e.name).c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int OnOpen(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  std::optional<std::string> lib = LibraryPathOf(path);
  if (!lib) return -ENOENT;
  const int32_t handle = xol_fopen(lib->c_str(), g_state->open_mode);
  if (handle < 0) {
    const std::string text = LastErrorText();
    return text.find("Err: -4:") != std::string::npos ? -EMFILE : -ENOENT;
  }
  FileInfoRecord info;
  std::memset(&info, 0, sizeof info);
  GetFileInfo(handle, &info);
  const int32_t size = xol_ffilesize(handle);
  auto file = std::unique_ptr<OpenFile>(new (std::nothrow) OpenFile(
      handle, size < 0 ? 0 : size, info.Method == METHOD_LZU_STREAM, g_state->force_chunks));
  if (!file) {
    xol_fclose(handle);
    return -ENOMEM;
  }
  fi->fh = g_state->next_fh++;
  fi->keep_cache = 1;  // the volumes never change under the mount
  g_state->files[fi->fh] = std::move(file);
  return 0;
}

int OnRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  auto it = g_state->files.find(fi->fh);
  if (it == g_state->files.end()) return -EBADF;
  if (size > INT_MAX) size = INT_MAX;
  return it->second->Read(buf, size, offset);
}

int OnRelease(const char*, fuse_file_info* fi) {
  g_state->files.erase(fi->fh);
  return 0;
}

int OnStatfs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_bsize = 4096;
  st->f_namemax = 64;
  return 0;
}

void* OnInit(fuse_conn_info*, fuse_config* config) {
  config->kernel_cache = 1;
  config->use_ino = 0;
  return nullptr;
}

}  // namespace

int RunMount(const MountCommandOptions& options) {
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
  // Room for many readers at once: each open file holds one library slot.
  xol_setOption(OPTION_MAXFILES, 1024);
  MountState state;
  state.session = &session;
  state.mounted_at = time(nullptr);
  if (options.disk_wins) {
    state.find_flags = FIND_DISKWINS;
  } else if (options.both) {
    state.find_flags = FIND_VOLUMES | FIND_DISK;
  }
  if (options.both || options.disk_wins) {
    state.open_mode = FOPEN_VOLUMES | FOPEN_DISK;
    state.exists_mask = EXISTS_VOLUME | EXISTS_DISK;
  }
  state.force_chunks = options.force_chunks;
  g_state = &state;

  fuse_operations ops{};
  ops.getattr = OnGetattr;
  ops.readdir = OnReaddir;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.release = OnRelease;
  ops.statfs = OnStatfs;
  ops.init = OnInit;

  std::string fuse_opts = "ro,fsname=xolt,subtype=xolt";
  for (const std::string& o : options.fuse_options) fuse_opts += "," + o;
  std::vector<std::string> args = {"xolt", "-o", fuse_opts};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(args.size()), argv.data());
  fuse* fs = fuse_new(&fargs, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&fargs);  // fuse_new copied what it keeps
  if (fs == nullptr) {
    std::fprintf(stderr, "xolt: can't set up the FUSE file system\n");
    g_state = nullptr;
    return kExitProblem;
  }
  if (fuse_mount(fs, mountpoint.c_str()) != 0) {
    std::fprintf(stderr, "xolt: can't mount at %s\n", mountpoint.c_str());
    fuse_destroy(fs);
    g_state = nullptr;
    return kExitProblem;
  }
  fuse_session* session_of_fs = fuse_get_session(fs);
  // FUSE installs its unmounting handlers only over the default action, and
  // a shell starts background jobs with SIGINT ignored.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  const bool handlers = fuse_set_signal_handlers(session_of_fs) == 0;
  std::fprintf(stderr, "xolt: serving %s at %s (Ctrl-C or fusermount3 -u to unmount)\n",
               options.mount.folder.c_str(), mountpoint.c_str());
  // One thread: the library's state is unguarded.
  const int rc = handlers ? fuse_loop(fs) : -1;
  if (handlers) fuse_remove_signal_handlers(session_of_fs);
  fuse_unmount(fs);
  fuse_destroy(fs);
  state.files.clear();
  g_state = nullptr;
  // The loop ends with the signal's number when a signal stopped it, and
  // with 0 after fusermount3 -u: both are the ordinary way to stop.
  const bool clean = rc == 0 || rc == SIGINT || rc == SIGTERM || rc == SIGHUP;
  return clean ? kExitOk : kExitProblem;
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
