#ifdef XOLT_HAVE_FUSE
#include "mount/fuse_adapter.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "mount/change_watch.h"
#include "mount/mount_state.h"

namespace xolt::cli {
namespace {

MountState& State() { return *static_cast<MountState*>(fuse_get_context()->private_data); }

const MergedView::Node* NodeAt(const MountState& state, const char* path) {
  std::optional<std::string> lib = MergedView::LibraryPathOf(path);
  return lib ? state.view().Find(*lib) : nullptr;
}

int OnGetattr(const char* path, struct stat* st, fuse_file_info*) {
  const MountState& state = State();
  const MergedView::Node* node = NodeAt(state, path);
  if (node == nullptr) return -ENOENT;
  std::memset(st, 0, sizeof *st);
  st->st_ino = state.view().IndexOf(*node) + 1;
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_mtim = st->st_ctim = st->st_atim = node->attr.time;
  if (node->is_dir) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = node->attr.size;
    st->st_blocks = (node->attr.size + 511) / 512;
  }
  return 0;
}

int OnReaddir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*,
              fuse_readdir_flags) {
  const MountState& state = State();
  const MergedView::Node* node = NodeAt(state, path);
  if (node == nullptr) return -ENOENT;
  if (!node->is_dir) return -ENOTDIR;
  const auto none = static_cast<fuse_fill_dir_flags>(0);
  filler(buf, ".", nullptr, 0, none);
  filler(buf, "..", nullptr, 0, none);
  // With the inode and the type, a walker knows a folder from a file and
  // one entry from another without asking for each.
  struct stat st {};
  for (const uint32_t child : node->children) {
    const MergedView::Node& entry = state.view().at(child);
    st.st_ino = child + 1;
    st.st_mode = entry.is_dir ? S_IFDIR : S_IFREG;
    if (filler(buf, entry.name.c_str(), &st, 0, none) != 0) break;
  }
  return 0;
}

int OnOpen(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  MountState& state = State();
  const MergedView::Node* node = NodeAt(state, path);
  if (node == nullptr) return -ENOENT;
  OpenFile* file = nullptr;
  if (const int rc = state.FileOf(*node, &file); rc < 0) return rc;
  // Where the kernel can, opens cost no round trip at all from now on: it
  // takes ENOSYS as a lasting yes, keeps the file's cached pages, and reads
  // come by path alone.
  if (state.zero_message_open) return -ENOSYS;
  fi->fh = reinterpret_cast<uint64_t>(file);
  fi->keep_cache = 1;  // what the mount shows never changes while it runs
  fi->noflush = 1;     // nothing is written, so a close needs no round trip
  return 0;
}

int OnRead(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  MountState& state = State();
  OpenFile* file = reinterpret_cast<OpenFile*>(fi->fh);
  if (file == nullptr) {
    const MergedView::Node* node = NodeAt(state, path);
    if (node == nullptr) return -ENOENT;
    if (const int rc = state.FileOf(*node, &file); rc < 0) return rc;
  }
  if (offset < 0) return -EINVAL;
  // The kernel keeps what this read brings under the name it asked by.
  file->NoteKernelPath(path);
  if (offset >= file->size) return 0;
  size = static_cast<size_t>(std::min<int64_t>(
      static_cast<int64_t>(std::min<size_t>(size, INT_MAX)), file->size - offset));
  int64_t got = -1;
  // Decoded pieces kept from before a change are old bytes too, but from
  // the change on every read of the volume gives EIO, whatever is at hand.
  const bool changed = file->source && file->source->changed();
  if (file->damaged_head) {
    if (!file->reported.exchange(true)) {
      state.Report("damaged packed head in %s (stored in %s): reads give EIO", file->shown.c_str(),
                   file->src.c_str());
    }
    return -EIO;
  }
  if (changed) {
    got = -1;
  } else if (file->stream) {
    got = file->stream->Read(buf, size, offset);
    // A walk through the whole file just ended: its seek points are kept.
    if (file->source && file->stream->WalkedToTheEnd()) file->source->KeepPoints(file->spot.offset);
    if (got >= 0) return static_cast<int>(got);
  } else {
    got = file->read(buf, size, offset);
    if (got == static_cast<int64_t>(size)) return static_cast<int>(got);
  }
  // The kernel's pages of the volume's other files must go too; not from
  // here, where dropping a page this very read holds would wait on itself.
  if (file->source && file->source->changed() && state.watch != nullptr) state.watch->Wake();
  if (!file->reported.exchange(true)) {
    if (file->source && file->source->changed()) {
      state.Report("%s changed while mounted: reads of %s give EIO", file->src.c_str(),
                   file->shown.c_str());
    } else if (file->stream) {
      state.Report("damaged packed data in %s (stored in %s): reads give EIO", file->shown.c_str(),
                   file->src.c_str());
    } else {
      state.Report("%s (stored in %s) changed or is cut short: reads give EIO", file->shown.c_str(),
                   file->src.c_str());
    }
  }
  return -EIO;
}

int OnStatfs(const char*, struct statvfs* st) {
  const MountState& state = State();
  // Our choice: the mount's size is the volumes' size, all of it in use.
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 4096;
  st->f_blocks = (state.volume_bytes + 4095) / 4096;
  st->f_files = state.volume_files;
  st->f_namemax = 64;
  st->f_flag = ST_RDONLY;
  return 0;
}

void* OnInit(fuse_conn_info* connection, fuse_config* config) {
  MountState& state = State();
  state.zero_message_open = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  config->kernel_cache = 1;
  config->use_ino = 1;  // a node's inode is its place in the view
  // Nothing the mount shows changes while it runs (the view is fixed at the
  // start), so the kernel may keep its answers too.
  config->entry_timeout = config->attr_timeout = 3600;
  config->negative_timeout = 60;
  return &state;  // what the callbacks find as the private data from now on
}

}  // namespace

fuse_operations MountOperations() {
  fuse_operations ops{};
  ops.getattr = OnGetattr;
  ops.readdir = OnReaddir;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.statfs = OnStatfs;
  ops.init = OnInit;
  return ops;
}

}  // namespace xolt::cli
#endif  // XOLT_HAVE_FUSE
