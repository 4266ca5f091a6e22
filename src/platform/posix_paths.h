// Windows paths on Linux, by the conventions that Wine follows: drive Z: is
// the Unix root, C: a per-user folder, optical mounts are CD drives from D:
// up; a path is expanded against the current directory and its components
// are found on the disk without regard to case where the exact name is
// missing; and a Unix folder is named in its Windows form.
#ifndef XOLT_PLATFORM_POSIX_PATHS_H_
#define XOLT_PLATFORM_POSIX_PATHS_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xolt::posix {

char UpperDriveLetter(char c);
// Characters that no Windows name may hold; a path with one of them in a
// component is refused as CreateFile refuses it.
bool IsInvalidNameChar(char c);
std::string JoinUnix(const std::string& directory, std::string_view name);

// Where a Windows path leads on the disk.
struct Located {
  int32_t error = 0;             // set when the path can't lead anywhere
  std::string unix_path;         // the entry, or where it would be created
  bool found = false;            // the entry exists
  bool is_root = false;          // the path names a drive's root
  bool wants_directory = false;  // the path ended in a separator
  bool accepted = false;         // the exact spelling was taken (Locate with accept)
};

class WindowsPaths {
 public:
  struct CdDrive {
    char letter;
    std::string mount_point;  // as the mount table names it
    std::string real_root;    // with links resolved, for placing the current directory
  };
  // The current directory both ways: as the kernel has it and as Windows shows it.
  struct Current {
    std::string unix_path;     // empty when the kernel can't tell it
    std::string windows_path;  // "Z:\" then
  };

  // The CD drives are the optical mounts of the mount table, given letters
  // once; user_root is the folder behind C: (empty: the per-user default).
  WindowsPaths(const std::string& mount_table, std::string user_root);

  Current CurrentPaths();
  // The Windows form of an absolute Unix path: on the deepest drive root that
  // holds it, names as Windows-1252.
  std::string WindowsFormOf(const std::string& unix_path);
  const CdDrive* CdDriveOf(char letter) const;
  bool HasUserRoot() const { return !user_root_.empty(); }

  // Expands the path, maps its drive and resolves its components one by one,
  // without regard to case where the exact name is missing.
  Located Locate(std::string_view path);
  // As Locate, but first offers accept the Unix path that the exact spelling
  // of every component leads to (for a path from a drive's root found
  // without the current directory, and remembered): when accept takes it,
  // the answer is that path, found and accepted, and no walk is made. When
  // every component exists as spelt the walk would take exactly these names.
  Located Locate(std::string_view path, const std::function<bool(const std::string&)>& accept);

 private:
  // An expanded path split where the disk takes over: the Unix folder that
  // its root (or the current directory) names, and the components behind.
  struct Resolved {
    int32_t error = 0;  // set when the path can't lead anywhere
    std::string full;   // the expanded Windows path
    std::string start;  // the Unix folder the components are found in
    size_t rest_at = 0;
    bool is_root = false;
    std::string_view Rest() const { return std::string_view(full).substr(rest_at); }
  };

  std::optional<std::string> UnixRootOf(char letter, bool create);
  Resolved Resolve(std::string_view path);
  // The Unix path that the exact spelling of every component leads to;
  // nullopt where only the component walk can answer.
  static std::optional<std::string> ExactUnixPath(const Resolved& resolved);
  Located LocateComponents(const std::string& start, std::string_view rest, bool is_root);
  // The Unix path of a path from a drive's root, spelt exactly as given,
  // found without the current directory; nullopt for any other path. The
  // answer stays valid until the next call.
  const std::optional<std::string>& DirectUnixPath(std::string_view path);

  std::string user_root_;  // empty when no per-user folder can be named
  bool user_root_made_ = false;
  std::string user_real_root_;  // user_root_ with links resolved, once it exists
  std::vector<CdDrive> cd_drives_;
  // DirectUnixPath's answers by path, at most kMostDirectPaths of them.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  static constexpr size_t kMostDirectPaths = 256;
  std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>>
      direct_paths_;
};

}  // namespace xolt::posix

#endif  // XOLT_PLATFORM_POSIX_PATHS_H_
