// Descriptors and folder searches closed on every way out of a function,
// an allocation that throws for want of memory included: the platform holds
// on to nothing it opened when it throws.
#ifndef XOLT_PLATFORM_POSIX_CLOSERS_H_
#define XOLT_PLATFORM_POSIX_CLOSERS_H_

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace xolt::posix {

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};
// An open folder search, closed when it goes.
using OpenDir = std::unique_ptr<DIR, CloseDir>;

// An open descriptor, closed when it goes unless handed on with Release.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace xolt::posix

#endif  // XOLT_PLATFORM_POSIX_CLOSERS_H_
