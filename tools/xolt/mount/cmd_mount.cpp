// mount: the merged directory as a read-only FUSE file system. The merged
// view is walked through the library once, before the mount starts; the
// library then answers where a file's bytes lie at its first open, under one
// lock, as a host would call it; the bytes themselves are read by many
// threads at once, straight from the volume files, and packed files are
// decoded piece by piece through the library's own decoder.
#include "commands.h"

#ifdef XOLT_HAVE_FUSE
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "authoring/lzu_packer.h"
#include "mount/change_watch.h"
#include "mount/fuse_adapter.h"
#include "mount/mount_options.h"
#include "mount/mount_state.h"
#include "mount/serving.h"
#include "src/fileio/lzu_seek.h"
#include "tool_util.h"

namespace xolt::cli {
namespace {

// As many as FUSE's own loop keeps idle at most.
constexpr int kServingThreads = 10;

}  // namespace

int RunMount(const MountCommandOptions& options) {
  std::string refusal;
  const std::optional<FuseSettings> settings = ParseMountOptions(options, &refusal);
  if (!settings) {
    std::fprintf(stderr, "xolt: %s\n", refusal.c_str());
    return kExitUsage;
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
  if (!session.Mount(options.mount, "can't mount")) return kExitProblem;
  // Room for files served through library handles.
  session.AllowOpenFiles(1024);
  MountState state;
  state.session = &session;
  if (options.disk_wins) {
    state.find_flags = FIND_DISKWINS;
  } else if (options.both) {
    state.find_flags = FIND_VOLUMES | FIND_DISK;
  }
  if (options.both || options.disk_wins) {
    state.open_mode = FOPEN_VOLUMES | FOPEN_DISK;
    state.exists_mask = EXISTS_VOLUME | EXISTS_DISK;
  }
  std::vector<std::string> left_out;
  state.Start(settings->cache_bytes, &left_out);
  for (const std::string& line : left_out) std::fprintf(stderr, "xolt: %s\n", line.c_str());
  session.NoteSkipped();

  fuse_operations ops = MountOperations();
  std::vector<std::string> args = {"xolt", "-o", settings->fuse_opts};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(args.size()), argv.data());
  fuse* fs = fuse_new(&fargs, &ops, sizeof ops, &state);
  fuse_opt_free_args(&fargs);  // fuse_new copied what it keeps
  if (fs == nullptr) {
    std::fprintf(stderr, "xolt: can't set up the FUSE file system (options: %s)\n",
                 settings->fuse_opts.c_str());
    return kExitProblem;
  }
  if (fuse_mount(fs, mountpoint.c_str()) != 0) {
    std::fprintf(stderr, "xolt: can't mount at %s\n", mountpoint.c_str());
    fuse_destroy(fs);
    return kExitProblem;
  }
  // Buffers for the first pieces (a piece between restart points and its
  // packed bytes) are mapped, and the threads started, before the first
  // request can come.
  fuse_session* session_of_fs = fuse_get_session(fs);
  // The handlers come before the first request is served: a Ctrl-C that
  // lands once the mount shows must unmount it, not end the process with
  // the mount left behind. FUSE installs them only over the default action,
  // and a shell starts background jobs with SIGINT ignored.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  const bool handlers = fuse_set_signal_handlers(session_of_fs) == 0;
  Workers workers;
  ChangeWatch watch;
  // The kernel serves the pages it holds without asking, between opens too:
  // when a volume changes, the watch has it drop the pages of that volume's
  // files, and their reads then come here and give EIO.
  auto drop_changed = [&] {
    for (const std::string& path : state.PathsOfChangedVolumes()) {
      if (watch.stopping()) return;
      fuse_invalidate_path(fs, path.c_str());  // -ENOENT: the kernel holds nothing of it
    }
  };
  auto get_ready = [&] {
    constexpr size_t kPiece = authoring::kRestartInterval + kLzuHistory + kLzuSeekOutRoom + 1;
    PieceBuffer::Prefill(8, kPiece);
    // Before the threads that read it.
    if (watch.Start(state.VolumePaths(), drop_changed)) state.watch = &watch;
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
      watch.RequestStop();
      workers.StopAfterExit(fs);
      watch.Stop();
      if (handlers) fuse_remove_signal_handlers(session_of_fs);
      fuse_destroy(fs);
      return kExitProblem;
    }
    state.background = true;
    openlog("xolt", LOG_PID, LOG_DAEMON);
  }
  if (!handlers) fuse_session_exit(session_of_fs);
  // The watch stops sending first; one blocked in the kernel is let go
  // when the device closes, and only then waited for.
  const bool served = workers.StopAfterExit(fs, [&] { watch.RequestStop(); });
  watch.Stop();
  state.watch = nullptr;
  if (handlers) fuse_remove_signal_handlers(session_of_fs);
  fuse_destroy(fs);
  state.KeepPoints();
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
