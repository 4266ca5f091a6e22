#ifdef XOLT_HAVE_FUSE
#include "mount/serving.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "tool_util.h"

namespace xolt::cli {

namespace {

// Wakes a serving thread out of its read of the FUSE device; does nothing else.
constexpr int kWake = SIGUSR1;
void OnWake(int) {}

}  // namespace

void Workers::Start(fuse_session* session, int count) {
  session_ = session;
  // No SA_RESTART: the read the signal lands in returns EINTR.
  struct sigaction wake {};
  wake.sa_handler = OnWake;
  sigemptyset(&wake.sa_mask);
  sigaction(kWake, &wake, nullptr);
  // Signals go to the main thread, which stops the mount; the threads take
  // only the one that wakes them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  done_ = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads_.emplace_back([this, i] {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, kWake);
      pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
      Serve();
      done_[static_cast<size_t>(i)] = true;
    });
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool Workers::StopAfterExit(fuse* fs, const std::function<void()>& on_exit) {
  while (!fuse_session_exited(session_)) usleep(50000);
  if (on_exit) on_exit();
  // Every thread out of its read before the device is closed under it: a
  // wake that lands before a thread enters its read is missed, so each is
  // woken again until it is done.
  for (size_t i = 0; i < threads_.size(); ++i) {
    while (!done_[i]) {
      pthread_kill(threads_[i].native_handle(), kWake);
      usleep(1000);
    }
    threads_[i].join();
  }
  threads_.clear();
  fuse_unmount(fs);
  return !failed_;
}

void Workers::Serve() {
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

}  // namespace xolt::cli

#endif  // XOLT_HAVE_FUSE
