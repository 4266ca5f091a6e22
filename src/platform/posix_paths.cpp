// Windows paths on Linux: drives, the expansion of a path and the walk that
// finds its components without regard to case.
#include "platform/posix_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "platform/disc_image.h"
#include "platform/iso9660_image.h"
#include "platform/os_errors.h"
#include "platform/posix_closers.h"
#include "platform/posix_drives.h"
#include "platform/posix_mounts.h"
#include "platform/posix_names.h"

namespace xolt::posix {
namespace {

// Whether a Unix path lies at or below a root, on a component boundary.
bool IsBelow(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

bool MakeDirectories(const std::string& path) {
  std::string partial;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    at = next + 1;
  }
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Our choice: one rule for every lookup, search and listing, whatever the
// file system's directory order: where the exact spelling is there it wins,
// and otherwise the byte-wise smallest Windows-1252 spelling (the Unix names'
// bytes decide between names that the code page shows alike). Upper-casing
// never raises a byte of the code page, so that is the upper-case spelling
// where it exists, the one that a listing shows and a host then asks for. A
// path through folders that differ only in case finds an entry in whichever
// of them holds it, in this same order; the first entry in the order also
// says whether the name is a file or a folder, and entries that are neither
// (FIFOs, devices, dangling links) don't count while a file or folder holds
// the name.
bool SpellingBefore(std::string_view a_windows, std::string_view a_unix, std::string_view b_windows,
                    std::string_view b_unix) {
  // string_view compares bytes as unsigned values.
  if (const int order = a_windows.compare(b_windows); order != 0) return order < 0;
  return a_unix < b_unix;
}

namespace {

// One entry that a component names in a folder.
struct Spelling {
  std::string windows;  // the name as Windows-1252
  std::string unix_path;
  bool is_folder = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// The entry's kind, following links; false for anything that is neither a
// file nor a folder, which is not there for the walk.
bool Describe(int directory_fd, const char* name, Spelling* spelling) {
  struct stat info {};
  if (fstatat(directory_fd, name, &info, 0) != 0) return false;
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;
  spelling->is_folder = S_ISDIR(info.st_mode);
  spelling->device = info.st_dev;
  spelling->inode = info.st_ino;
  return true;
}

// The entries of one folder that a wanted name (Windows-1252) matches without
// case, in the order of SpellingBefore. The exact spelling costs one call;
// the folder is read only when the walk asks for more than that.
class Spellings {
 public:
  Spellings(const std::string& folder, std::string_view wanted)
      : folder_(folder), wanted_(wanted), exact_unix_(Cp1252ToUtf8(wanted)) {
    Spelling exact;
    exact.windows = wanted_;
    exact.unix_path = JoinUnix(folder_, exact_unix_);
    struct stat info {};
    if (Describe(AT_FDCWD, exact.unix_path.c_str(), &exact)) {
      found_.push_back(std::move(exact));
    } else if (lstat(exact.unix_path.c_str(), &info) == 0) {
      held_by_ = std::move(exact);
    }
  }

  // The i-th spelling, or nullptr past the last.
  const Spelling* At(size_t i) {
    if (i >= found_.size() && !read_) ReadFolder();
    return i < found_.size() ? &found_[i] : nullptr;
  }
  // Once At has come to the end: the first entry of the name that is neither
  // a file nor a folder (a FIFO, a device, a dangling link), in the same
  // order; nullopt when there is none.
  const std::optional<Spelling>& HeldBy() const { return held_by_; }

 private:
  void ReadFolder() {
    read_ = true;
    const OpenDir dir(opendir(folder_.c_str()));
    if (dir == nullptr) return;
    const size_t others_at = found_.size();
    const size_t folder_length = JoinUnix(folder_, "").size();
    const auto before = [folder_length](const Spelling& x, const Spelling& y) {
      return SpellingBefore(x.windows, std::string_view(x.unix_path).substr(folder_length),
                            y.windows, std::string_view(y.unix_path).substr(folder_length));
    };
    const bool exact_held = held_by_.has_value();
    while (const dirent* entry = readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || name == exact_unix_) continue;
      std::string windows = Utf8ToCp1252(name);
      if (CompareNoCaseBytes(windows, wanted_) != 0) continue;
      Spelling other;
      other.windows = std::move(windows);
      other.unix_path = JoinUnix(folder_, name);
      if (Describe(dirfd(dir.get()), entry->d_name, &other)) {
        found_.push_back(std::move(other));
      } else if (!exact_held && (!held_by_ || before(other, *held_by_))) {
        held_by_ = std::move(other);
      }
    }
    std::sort(found_.begin() + static_cast<ptrdiff_t>(others_at), found_.end(), before);
  }

  std::string folder_;
  std::string_view wanted_;
  std::string exact_unix_;
  std::vector<Spelling> found_;  // the exact spelling (if there) first
  std::optional<Spelling> held_by_;
  bool read_ = false;
};

// The walk of a path's components from a start folder, depth first in the
// order of SpellingBefore, which is the order of a walk that took every
// folder of a level before going on: the first folder at a level that
// holds a spelling of the component decides what the name is. A folder
// is entered once per level, so links that lead back (a -> ., A -> .) can't
// make the walk endless or repeat it: its work is bounded by the folders
// that the path's spellings lead to. The walk keeps its own stack, as a
// path may be as deep as the disk's folders go, and a host's thread may
// have little stack.
struct CaseWalk {
  CaseWalk(const std::vector<std::string>& wanted, std::vector<std::string>* all_folders)
      : components(wanted),
        folders(all_folders),
        is_folder(wanted.size(), -1),
        first_folder(wanted.size()) {}

  void Run(const std::string& start) {
    struct Level {
      Spellings spellings;
      size_t next = 0;
    };
    std::vector<Level> levels;
    const auto enter = [&](const std::string& folder) {
      const size_t level = levels.size();
      if (first_folder[level].empty()) first_folder[level] = folder;
      deepest = std::max(deepest, level);
      levels.push_back(Level{Spellings(folder, components[level])});
    };
    enter(start);
    while (!levels.empty()) {
      const size_t level = levels.size() - 1;
      const bool last = level + 1 == components.size();
      Level& at = levels.back();
      const Spelling* spelling = at.spellings.At(at.next++);
      if (spelling == nullptr) {
        if (last && is_folder[level] < 0 && !held_by && at.spellings.HeldBy()) {
          held_by = at.spellings.HeldBy()->unix_path;
        }
        levels.pop_back();
        continue;
      }
      if (is_folder[level] < 0) {
        is_folder[level] = spelling->is_folder ? 1 : 0;
        if (last && folders == nullptr) {
          answer = *spelling;
          return;
        }
        if (!spelling->is_folder) {
          // A file holds the name first: no folder of that name is seen.
          if (!last) in_the_way = spelling->unix_path;
          return;
        }
      }
      if (!spelling->is_folder) continue;
      if (!entered.insert({level, spelling->device, spelling->inode}).second) continue;
      if (last) {
        folders->push_back(spelling->unix_path);
      } else {
        enter(std::string(spelling->unix_path));  // a copy: the push may move what it points at
      }
    }
  }

  const std::vector<std::string>& components;
  std::vector<std::string>* folders;  // LocateFolders: every folder of the last level
  std::vector<int> is_folder;         // per level: -1 not yet known, else what the name is
  std::set<std::tuple<size_t, dev_t, ino_t>> entered;
  std::vector<std::string> first_folder;  // per level: the first folder walked there
  size_t deepest = 0;
  std::optional<Spelling> answer;
  std::optional<std::string> in_the_way;  // a file where a folder was needed
  std::optional<std::string> held_by;     // the first non-file that holds the last name
};

}  // namespace

std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

char UpperDriveLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

bool IsInvalidNameChar(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
}

std::string JoinUnix(const std::string& directory, std::string_view name) {
  std::string joined = directory;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined.append(name);
  return joined;
}

WindowsPaths::WindowsPaths(const std::string& mount_table, std::string user_root,
                           const std::string& drives_folder)
    : user_root_(std::move(user_root)) {
  if (user_root_.empty()) {
    const std::string data_home = DataHome();
    if (!data_home.empty()) user_root_ = data_home + "/xolt32g/c";
  }
  while (user_root_.size() > 1 && user_root_.back() == '/') user_root_.pop_back();

  // Drive letters are given once, as the set of CD drives of a Windows
  // machine is fixed while a program runs. Our choice: the declared drives
  // keep the letters the user gave them, and the optical mounts take the
  // free letters from D: up in mount-table order, so a declared drive's
  // letter never moves when a disc is mounted or unmounted.
  for (const DeclaredDrive& declared : ReadDeclaredDrives(drives_folder)) {
    CdDrive drive{declared.letter, declared.target, declared.target, true, nullptr};
    if (!declared.is_folder) {
      drive.image = std::make_shared<ImageDisc>(declared.target);
      drive.mount_point.clear();
      drive.real_root.clear();
    }
    cd_drives_.push_back(std::move(drive));
  }
  char letter = 'D';
  for (const OpticalMount& mount : ReadOpticalMounts(mount_table)) {
    while (letter < 'Z' && CdDriveOf(letter) != nullptr) ++letter;
    if (letter >= 'Z') break;
    cd_drives_.push_back(CdDrive{letter, mount.mount_point,
                                 RealPath(mount.mount_point).value_or(mount.mount_point), false,
                                 nullptr});
    ++letter;
  }
  std::sort(cd_drives_.begin(), cd_drives_.end(),
            [](const CdDrive& a, const CdDrive& b) { return a.letter < b.letter; });
}

const WindowsPaths::CdDrive* WindowsPaths::CdDriveOf(char letter) const {
  letter = UpperDriveLetter(letter);
  for (const CdDrive& drive : cd_drives_) {
    if (drive.letter == letter) return &drive;
  }
  return nullptr;
}

std::optional<std::string> WindowsPaths::UnixRootOf(char letter, bool create) {
  letter = UpperDriveLetter(letter);
  if (letter == 'Z') return std::string("/");
  if (letter == 'C') {
    if (user_root_.empty()) return std::nullopt;
    // The folder is made the first time anything is looked up on C:.
    if (create && !user_root_made_) {
      if (!MakeDirectories(user_root_)) return std::nullopt;
      user_root_made_ = true;
    }
    return user_root_;
  }
  if (const CdDrive* drive = CdDriveOf(letter); drive && !drive->image) return drive->mount_point;
  return std::nullopt;
}

std::string WindowsPaths::WindowsFormOf(const std::string& unix_path) {
  // The deepest drive root that holds the path names it, as Wine does.
  char letter = 'Z';
  std::string root = "/";
  const auto consider = [&](char candidate, const std::string& candidate_root) {
    if (IsBelow(unix_path, candidate_root) && candidate_root.size() > root.size()) {
      letter = candidate;
      root = candidate_root;
    }
  };
  if (!user_root_.empty()) {
    // Until the folder exists it can't hold the current directory.
    if (user_real_root_.empty()) user_real_root_ = RealPath(user_root_).value_or("");
    if (!user_real_root_.empty()) consider('C', user_real_root_);
  }
  for (const CdDrive& drive : cd_drives_) {
    if (!drive.image) consider(drive.letter, drive.real_root);
  }

  std::string windows = std::string(1, letter) + ":";
  std::string_view rest = std::string_view(unix_path).substr(root == "/" ? 0 : root.size());
  while (!rest.empty()) {
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    if (rest.empty()) break;
    const size_t end = rest.find('/');
    windows += '\\';
    windows += Utf8ToCp1252(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (windows.size() == 2) windows += '\\';
  return windows;
}

WindowsPaths::Current WindowsPaths::CurrentPaths() {
  Current current;
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      current.unix_path = buffer.data();
      break;
    }
    if (errno != ERANGE || buffer.size() >= (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  if (current.unix_path.empty() || current.unix_path[0] != '/') {
    current.unix_path.clear();
    current.windows_path = "Z:\\";
  } else {
    current.windows_path = WindowsFormOf(current.unix_path);
  }
  return current;
}

WindowsPaths::Resolved WindowsPaths::Resolve(std::string_view path) {
  Resolved resolved;
  const Current current = CurrentPaths();
  const bool relative =
      !path.empty() && path[0] != '\\' && path[0] != '/' && !(path.size() >= 2 && path[1] == ':');
  if (relative && current.unix_path.empty()) {
    // Our choice: with a current directory that the kernel can no longer
    // name (it was removed), relative paths lead nowhere rather than to the root.
    resolved.error = kOsPathNotFound;
    return resolved;
  }
  std::optional<std::string> expanded = ExpandPath(path, current.windows_path);
  if (!expanded) {
    resolved.error = kOsPathNotFound;
    return resolved;
  }
  resolved.full = std::move(*expanded);
  const std::string& full = resolved.full;
  const size_t root_length = RootLength(full);
  if (full.size() < 3 || full[1] != ':') {  // a network path: no shares here
    resolved.error = kOsPathNotFound;
    return resolved;
  }

  // Below the current directory the kernel's own name of it is used, so a
  // current directory whose name the code page can't show still works.
  const std::string& cwd = current.windows_path;
  if (!current.unix_path.empty() && full.compare(0, cwd.size(), cwd) == 0 &&
      (full.size() == cwd.size() || full[cwd.size()] == '\\' || cwd.back() == '\\')) {
    resolved.start = current.unix_path;
    resolved.rest_at = cwd.size();
    resolved.is_root = full.size() == cwd.size() && cwd.size() == 3;
    return resolved;
  }
  if (const CdDrive* drive = CdDriveOf(full[0]); drive && drive->image) {
    resolved.image_drive = drive;
    resolved.rest_at = root_length;
    resolved.is_root = full.size() == root_length;
    return resolved;
  }
  std::optional<std::string> root = UnixRootOf(full[0], /*create=*/true);
  if (!root) {
    resolved.error = kOsPathNotFound;
    return resolved;
  }
  resolved.start = std::move(*root);
  resolved.rest_at = root_length;
  resolved.is_root = full.size() == root_length;
  return resolved;
}

Located WindowsPaths::Locate(std::string_view path) { return Locate(path, nullptr); }

LocatedFolders WindowsPaths::LocateFolders(std::string_view path) {
  LocatedFolders located;
  const Resolved resolved = Resolve(path);
  // A disc image has no Unix folders; its listings walk its own tree.
  if (resolved.error != 0 || resolved.image_drive) return located;
  located.is_root = resolved.is_root;
  LocateComponents(resolved.start, resolved.Rest(), resolved.is_root, &located.unix_paths);
  return located;
}

Located WindowsPaths::Locate(std::string_view path,
                             const std::function<bool(const std::string&)>& accept) {
  const auto taken = [&](const std::optional<std::string>& exact) {
    return exact && accept && accept(*exact);
  };
  const auto accepted = [](const std::string& unix_path) {
    Located located;
    located.unix_path = unix_path;
    located.found = located.accepted = true;
    return located;
  };
  // Volumes are named by their full paths as the disk spells them, so the
  // exact spelling answers with one call; only a miss pays for the walk.
  if (accept) {
    if (const std::optional<std::string>& exact = DirectUnixPath(path); taken(exact)) {
      return accepted(*exact);
    }
  }
  const Resolved resolved = Resolve(path);
  if (resolved.error != 0) {
    Located located;
    located.error = resolved.error;
    return located;
  }
  if (resolved.image_drive) {
    return LocateInImage(*resolved.image_drive, resolved.Rest(), resolved.is_root);
  }
  if (accept) {
    if (const std::optional<std::string> exact = ExactUnixPath(resolved); taken(exact)) {
      return accepted(*exact);
    }
  }
  return LocateComponents(resolved.start, resolved.Rest(), resolved.is_root);
}

std::optional<std::string> WindowsPaths::ExactUnixPath(const Resolved& resolved) {
  std::string_view rest = resolved.Rest();
  while (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
  // A root, a name with a separator behind it, or one that the walk would
  // refuse: only the walk answers those as before.
  if (rest.empty() || rest.back() == '\\') return std::nullopt;
  std::string unix_path = resolved.start;
  while (!rest.empty()) {
    const size_t end = rest.find('\\');
    const std::string_view component = rest.substr(0, end);
    if (component.empty() || component.find_first_not_of('.') == std::string_view::npos ||
        std::any_of(component.begin(), component.end(), IsInvalidNameChar)) {
      return std::nullopt;
    }
    if (unix_path.empty() || unix_path.back() != '/') unix_path += '/';
    unix_path += Cp1252ToUtf8(component);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return unix_path;
}

Located WindowsPaths::LocateComponents(const std::string& start, std::string_view rest,
                                       bool is_root, std::vector<std::string>* folders) {
  Located located;
  located.is_root = is_root;
  located.unix_path = start;
  while (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
  located.wants_directory = !rest.empty() && rest.back() == '\\';
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (rest.empty()) {
    struct stat info {};
    located.found = stat(start.c_str(), &info) == 0;
    if (!located.found) located.error = kOsPathNotFound;
    if (folders && located.found && S_ISDIR(info.st_mode)) folders->push_back(start);
    return located;
  }

  std::vector<std::string> components;
  while (!rest.empty()) {
    const size_t end = rest.find('\\');
    const std::string_view component = rest.substr(0, end);
    // Expansion leaves no "." or ".." behind, and keeps runs of more dots
    // whole; no Windows name is dots only, and none may climb out of the
    // drive's folder.
    if (component.find_first_not_of('.') == std::string_view::npos ||
        std::any_of(component.begin(), component.end(), IsInvalidNameChar)) {
      located.error = kOsInvalidName;
      return located;
    }
    components.emplace_back(component);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  CaseWalk walk(components, folders);
  walk.Run(start);
  if (walk.answer) {
    located.unix_path = std::move(walk.answer->unix_path);
    located.found = true;
    return located;
  }
  if (folders && !folders->empty()) {
    located.unix_path = folders->front();
    located.found = true;
    return located;
  }
  if (walk.in_the_way) {
    located.unix_path = std::move(*walk.in_the_way);
    located.error = kOsPathNotFound;
    return located;
  }
  // Nothing that is a file or a folder: what holds the name, or else the
  // entry as spelt in the first folder of the deepest level walked.
  if (walk.held_by) {
    // A FIFO, a device or a dangling link: found, so that the callers refuse
    // it as no file and nothing is made beside it.
    located.unix_path = std::move(*walk.held_by);
    located.found = true;
    return located;
  }
  const size_t level = walk.deepest;
  const bool last = level + 1 == components.size();
  located.unix_path = JoinUnix(walk.first_folder[level], Cp1252ToUtf8(components[level]));
  located.error = last ? kOsFileNotFound : kOsPathNotFound;
  return located;
}

Located WindowsPaths::LocateInImage(const CdDrive& drive, std::string_view rest, bool is_root) {
  Located located;
  located.is_root = is_root;
  located.unix_path = drive.image->ImagePath();
  located.image = drive.image->Tree();
  if (!located.image) {
    located.error = kOsNotReady;  // as a drive with no disc in it answers
    return located;
  }
  const disc::Found found = disc::Locate(*located.image, rest);
  located.error = found.error;
  located.found = found.found;
  located.wants_directory = found.wants_directory;
  located.image_entry = found.entry;
  return located;
}

const std::optional<std::string>& WindowsPaths::DirectUnixPath(std::string_view path) {
  static const std::optional<std::string> kNone;
  // A path from a drive's root needs no current directory to be expanded.
  // Below the current directory the walk would start from the kernel's name
  // of it, but an exact spelling that is there has no '?' in it, so the
  // current directory's Windows form was exact and both lead to the same file.
  if (path.size() < 3 || path[1] != ':' || (path[2] != '\\' && path[2] != '/') ||
      !std::isalpha(static_cast<unsigned char>(path[0]))) {
    return kNone;
  }
  // The answer hangs on nothing but the text and the drives, which are fixed
  // while we run, so the volumes' paths, asked of at every open, are spelt
  // out once.
  if (auto it = direct_paths_.find(path); it != direct_paths_.end()) return it->second;
  std::optional<std::string> expanded = ExpandPath(path, "");
  if (!expanded) return kNone;
  Resolved direct;
  direct.full = std::move(*expanded);
  // Drive C:'s folder may be missing only until it can be made.
  std::optional<std::string> root = UnixRootOf(direct.full[0], /*create=*/true);
  if (!root) return kNone;
  direct.start = std::move(*root);
  direct.rest_at = RootLength(direct.full);
  if (direct_paths_.size() >= kMostDirectPaths) direct_paths_.clear();
  return direct_paths_.emplace(std::string(path), ExactUnixPath(direct)).first->second;
}

}  // namespace xolt::posix
