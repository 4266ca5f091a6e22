#ifdef XOLT_HAVE_FUSE
#include "mount/change_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <new>
#include <system_error>

namespace xolt::cli {

bool ChangeWatch::Start(const std::vector<std::string>& paths, std::function<void()> check) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  // Without inotify the once-a-second check still holds.
  inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ >= 0) {
    for (const std::string& path : paths) {
      inotify_add_watch(inotify_fd_, path.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE);
    }
  }
  check_ = std::move(check);
  // The thread takes no signal: they belong to the main thread, which stops the mount.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return true;
}

void ChangeWatch::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

void ChangeWatch::RequestStop() {
  stopping_.store(true, std::memory_order_release);
  Wake();
}

void ChangeWatch::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  inotify_fd_ = wake_fd_ = -1;
}

void ChangeWatch::Run() {
  // Our choice: a second between checks when nothing wakes the thread; a
  // check is one fstat of each volume.
  constexpr int kQuietMs = 1000;
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
  const nfds_t count = inotify_fd_ >= 0 ? 2 : 1;
  alignas(inotify_event) char events[4096];
  while (!stopping()) {
    const int ready = poll(fds, count, kQuietMs);
    if (ready < 0 && errno != EINTR) break;
    if (stopping()) break;
    uint64_t woken;
    (void)!read(wake_fd_, &woken, sizeof woken);
    if (count == 2) {
      while (read(inotify_fd_, events, sizeof events) > 0) {
      }
    }
    try {
      check_();
    } catch (const std::bad_alloc&) {
      // Tried again at the next wake: nothing was marked as told.
    }
  }
}

}  // namespace xolt::cli
#endif  // XOLT_HAVE_FUSE
