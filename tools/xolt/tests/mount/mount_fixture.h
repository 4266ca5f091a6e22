// The fixture of the mount's end-to-end tests: a game folder, a mount point,
// and xolt mount run in the foreground with its own user cache folder.
#ifndef XOLT_TOOLS_XOLT_TESTS_MOUNT_MOUNT_FIXTURE_H_
#define XOLT_TOOLS_XOLT_TESTS_MOUNT_MOUNT_FIXTURE_H_

#include <cerrno>
#include <string>
#include <vector>

#include "tests/cli_fixture.h"

namespace xolt::cli_test {

// Reads count bytes at offset with pread; the bytes, and errno when it failed.
inline std::string ReadAt(const std::string& path, int64_t offset, size_t count,
                          int* error = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (error != nullptr) *error = 0;
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return {};
  }
  std::string out(count, '\0');
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, out.data() + done, count - done, offset + done);
    if (got < 0 && error != nullptr) *error = errno;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  out.resize(done);
  return out;
}

class MountFolder : public GameFolder {
 public:
  void SetUp() override {
    GameFolder::SetUp();
    std::string why;
    if (!FuseUsable(&why)) GTEST_SKIP() << "mount test skipped: " << why;
    char mnt[] = "/tmp/xolt-mnt-XXXXXX";
    ASSERT_NE(mkdtemp(mnt), nullptr);
    mnt_ = mnt;
    cache_ = At("user-cache");  // inside the game folder: only the mount point may not be
  }
  void TearDown() override {
    Unmount();
    if (!mnt_.empty()) rmdir(mnt_.c_str());
    GameFolder::TearDown();
  }

  bool Mounted() const { return IsMounted(mnt_); }

  // Runs `xolt mount -f MNT args...` in the game folder with its own user
  // cache folder and standard error in a file; true once the mount is up.
  bool MountForeground(const std::vector<std::string>& args = {}) {
    err_ = At("mount-stderr.txt");
    pid_ = StartMount(dir_, mnt_, args, err_, cache_);
    return WaitUntil(true);
  }

  bool WaitUntil(bool mounted) {
    for (int i = 0; i < 200; ++i) {
      if (Mounted() == mounted) return true;
      // A mount that gave up before it was up won't come up.
      if (mounted && pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // Unmounts with fusermount3; the foreground mount's exit status (0 when
  // it stopped cleanly), or -1 when none was running.
  int Unmount() {
    if (pid_ <= 0) {
      if (!mnt_.empty() && Mounted()) (void)system(("fusermount3 -u '" + mnt_ + "'").c_str());
      return -1;
    }
    const int status = StopMount(mnt_, pid_, false);
    pid_ = -1;
    return status;
  }

  std::string Mnt(const std::string& relative) const { return mnt_ + "/" + relative; }
  std::string Stderr() const { return ReadAll(err_); }

  std::string mnt_;
  std::string cache_;
  std::string err_;
  pid_t pid_ = -1;
};

}  // namespace xolt::cli_test

#endif  // XOLT_TOOLS_XOLT_TESTS_MOUNT_MOUNT_FIXTURE_H_
