// The serving loop of a mount and its going into the background.
#ifndef XOLT_TOOLS_XOLT_MOUNT_SERVING_H_
#define XOLT_TOOLS_XOLT_MOUNT_SERVING_H_

#include <fuse.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace xolt::cli {

// The threads that serve requests, all started before the mount is said to
// be up: threads started on demand cost the first requests of a fresh
// mount the time to make them.
class Workers {
 public:
  void Start(fuse_session* session, int count);
  // Waits until a signal or an unmount ends the session, runs on_exit,
  // waits for the threads, and unmounts; false when one of them met an error.
  bool StopAfterExit(fuse* fs, const std::function<void()>& on_exit = {});

 private:
  void Serve();

  fuse_session* session_ = nullptr;
  std::vector<std::thread> threads_;
  std::unique_ptr<std::atomic<bool>[]> done_;  // by thread: it left its loop
  std::atomic<bool> failed_{false};
};

// Goes to the background as FUSE tools do: the command returns once the
// mount is up and its server is ready, which then runs on in a session of
// its own with standard input and output on /dev/null. ready runs in the
// server before the command returns (pages mapped there are the server's
// own, not shared with a parent about to exit). It stays in the game
// folder, where the library finds the disk's files.
bool Daemonise(const std::function<void()>& ready);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_MOUNT_SERVING_H_
