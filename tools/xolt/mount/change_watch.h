// The thread that keeps the kernel's cache of a mount honest: the kernel
// serves pages it holds without asking the mount, so when a volume is
// rewritten in place under the mount, something must tell the kernel to
// drop them, or it would go on serving the old bytes while the mount's own
// reads of the same file give EIO.
#ifndef XOLT_TOOLS_XOLT_MOUNT_CHANGE_WATCH_H_
#define XOLT_TOOLS_XOLT_MOUNT_CHANGE_WATCH_H_

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace xolt::cli {

class ChangeWatch {
 public:
  ChangeWatch() = default;
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;
  ~ChangeWatch() { Stop(); }

  // Runs check on a thread of its own whenever one of the files is written
  // or its attributes change, whenever Wake is called, and once a second
  // besides (a write through a shared mapping tells no watcher). check must
  // not run inside a FUSE request: dropping a page the kernel is reading
  // waits for that read's answer. false when the thread can't be started;
  // the mount then serves on, its reads still checked one by one.
  bool Start(const std::vector<std::string>& paths, std::function<void()> check);
  // From any thread, a FUSE request included: check soon.
  void Wake();
  // Asks the thread to end, without waiting: a check blocked in the kernel
  // ends only once the FUSE device is closed.
  void RequestStop();
  // Asks the thread to end and waits for it; a check under way finishes.
  void Stop();
  // Stop was asked: a check should send nothing more to the kernel.
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }

 private:
  void Run();

  int inotify_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd
  std::function<void()> check_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_MOUNT_CHANGE_WATCH_H_
