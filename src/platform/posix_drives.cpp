#include "platform/posix_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/disc_image.h"
#include "platform/os_errors.h"
#include "platform/posix_closers.h"
#include "platform/posix_names.h"
#include "platform/posix_paths.h"

namespace xolt::posix {
namespace {

int64_t Ticks(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 10000000 + static_cast<int64_t>(t.tv_nsec) / 100;
}

ImageDisc::Stamp StampOf(const struct stat& info) {
  ImageDisc::Stamp stamp;
  stamp.device = static_cast<uint64_t>(info.st_dev);
  stamp.inode = static_cast<uint64_t>(info.st_ino);
  stamp.size = static_cast<int64_t>(info.st_size);
  stamp.write_time = Ticks(info.st_mtim);
  stamp.change_time = Ticks(info.st_ctim);
  return stamp;
}

// The image file open for reading, or -1. As every open of ours, it doesn't
// wait on a FIFO and takes nothing but a regular file.
int OpenImage(const std::string& path, struct stat* info) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string DataHome() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return data_home;
  const char* home = std::getenv("HOME");
  std::string home_dir = home != nullptr ? home : "";
  if (home_dir.empty() || home_dir[0] != '/') {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir) {
      home_dir = found->pw_dir;
    }
  }
  if (home_dir.empty() || home_dir[0] != '/') return "";
  return home_dir + "/.local/share";
}

std::string DefaultDrivesFolder() {
  const char* chosen = std::getenv("XOLT32G_DRIVES");
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  const std::string data_home = DataHome();
  return data_home.empty() ? "" : data_home + "/xolt32g/drives";
}

std::vector<DeclaredDrive> ReadDeclaredDrives(const std::string& folder) {
  std::vector<DeclaredDrive> drives;
  if (folder.empty()) return drives;
  const posix::OpenDir dir(opendir(folder.c_str()));
  if (dir == nullptr) return drives;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() != 2 || name[1] != ':') continue;
    const char letter =
        static_cast<char>(name[0] >= 'a' && name[0] <= 'z' ? name[0] - 0x20 : name[0]);
    // C: is the user's folder and Z: the Unix root on every machine; only
    // the letters between them can be discs.
    if (letter < 'D' || letter > 'Y') continue;
    const std::optional<std::string> target = RealPath(folder + "/" + std::string(name));
    struct stat info {};
    if (!target || stat(target->c_str(), &info) != 0) continue;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) continue;
    drives.push_back(DeclaredDrive{letter, *target, S_ISDIR(info.st_mode)});
  }
  std::sort(drives.begin(), drives.end(),
            [](const DeclaredDrive& a, const DeclaredDrive& b) { return a.letter < b.letter; });
  // "d:" and "D:" in one folder: the first by the order above is the drive.
  drives.erase(std::unique(drives.begin(), drives.end(),
                           [](const DeclaredDrive& a, const DeclaredDrive& b) {
                             return a.letter == b.letter;
                           }),
               drives.end());
  return drives;
}

std::optional<std::string> FolderLabel(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  const std::string path = folder + "/" + disc::kLabelFile;
  const int fd = OpenImage(path, &info);
  if (fd < 0) return std::string();
  char text[disc::kLabelFileRead];
  ssize_t n;
  do {
    n = pread(fd, text, sizeof text, 0);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return std::string();
  return disc::LabelOfLabelFile(std::string_view(text, static_cast<size_t>(n)));
}

iso9660::ReadAt ReaderOf(int fd) {
  return [fd](void* buffer, size_t count, uint64_t offset) -> size_t {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
      const ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  };
}

std::shared_ptr<const iso9660::Image> ImageDisc::Tree() {
  struct stat info {};
  if (stat(image_path_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    stamp_.reset();
    tree_.reset();
    return nullptr;
  }
  const Stamp now = StampOf(info);
  if (stamp_ && *stamp_ == now) return tree_;
  stamp_.reset();
  tree_.reset();
  const int fd = OpenImage(image_path_, &info);
  if (fd < 0) return nullptr;
  std::optional<iso9660::Image> image;
  {
    const posix::FdCloser closer(fd);
    image = iso9660::Image::Read(ReaderOf(fd), static_cast<uint64_t>(info.st_size));
  }
  // The tree belongs to the file as it was when opened; one changed while
  // it was read is read again at the next question.
  stamp_ = StampOf(info);
  if (image) tree_ = std::make_shared<const iso9660::Image>(std::move(*image));
  return tree_;
}

std::optional<ImageDisc::Stamp> ImageDisc::TreeStamp() { return stamp_; }

std::optional<std::string> ImageDisc::Label() {
  struct stat info {};
  const int fd = OpenImage(image_path_, &info);
  if (fd < 0) return std::nullopt;
  const posix::FdCloser closer(fd);
  return iso9660::ReadLabel(ReaderOf(fd));
}

}  // namespace xolt::posix
