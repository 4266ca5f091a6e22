// Windows paths on Linux, by the conventions that Wine follows: drive Z: is
// the Unix root, C: a per-user folder, optical mounts are CD drives from D:
// up; a path is expanded against the current directory and its components
// are found on the disk without regard to case; and a Unix folder is named
// in its Windows form.
#ifndef XOLT_PLATFORM_POSIX_PATHS_H_
#define XOLT_PLATFORM_POSIX_PATHS_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xolt::iso9660 {
class Image;
}

namespace xolt::posix {

class ImageDisc;

char UpperDriveLetter(char c);
// The path with every link resolved (realpath); nullopt when it leads nowhere.
std::optional<std::string> RealPath(const std::string& path);
// Characters that no Windows name may hold; a path with one of them in a
// component is refused as CreateFile refuses it.
bool IsInvalidNameChar(char c);
std::string JoinUnix(const std::string& directory, std::string_view name);

// Which of the entries of a folder whose names differ only in case (as a
// Linux disk allows and Windows never shows) stands for the name: the exact
// spelling asked for, and otherwise the first in this order, byte-wise by
// the Windows-1252 names and then by the Unix names. Folders that differ
// only in case are one folder to the walk and the search, taken in the same
// order. Whether (a_windows, a_unix) comes before (b_windows, b_unix).
bool SpellingBefore(std::string_view a_windows, std::string_view a_unix, std::string_view b_windows,
                    std::string_view b_unix);

// Where a Windows path leads on the disk.
struct Located {
  int32_t error = 0;             // set when the path can't lead anywhere
  std::string unix_path;         // the entry, or where it would be created
  bool found = false;            // the entry exists
  bool is_root = false;          // the path names a drive's root
  bool wants_directory = false;  // the path ended in a separator
  bool accepted = false;         // the exact spelling was taken (Locate with accept)
  // Set when the path lies on a drive whose disc is an image file: then
  // unix_path is the image file, and the entry is image_entry of this tree
  // (when found).
  std::shared_ptr<const iso9660::Image> image;
  uint32_t image_entry = 0;
};

// Every folder that a Windows path to a folder leads to, for a listing.
struct LocatedFolders {
  std::vector<std::string> unix_paths;  // in the order of SpellingBefore; empty: none
  bool is_root = false;                 // the path names a drive's root
};

class WindowsPaths {
 public:
  struct CdDrive {
    char letter;
    std::string mount_point;           // as the mount table names it, or the declared folder
    std::string real_root;             // with links resolved, for placing the current directory
    bool declared = false;             // one of the user's declared drives, not a mount
    std::shared_ptr<ImageDisc> image;  // set for a declared image: no Unix folder behind it
  };
  // The current directory both ways: as the kernel has it and as Windows shows it.
  struct Current {
    std::string unix_path;     // empty when the kernel can't tell it
    std::string windows_path;  // "Z:\" then
  };

  // The CD drives are the declared drives of drives_folder, on their own
  // letters, and the optical mounts of the mount table on the free letters
  // from D: up, given once; user_root is the folder behind C: (empty: the
  // per-user default).
  WindowsPaths(const std::string& mount_table, std::string user_root,
               const std::string& drives_folder);

  Current CurrentPaths();
  // The Windows form of an absolute Unix path: on the deepest drive root that
  // holds it, names as Windows-1252.
  std::string WindowsFormOf(const std::string& unix_path);
  const CdDrive* CdDriveOf(char letter) const;
  bool HasUserRoot() const { return !user_root_.empty(); }

  // Expands the path, maps its drive and resolves its components one by one,
  // without regard to case (see SpellingBefore for which entry a name is).
  // A path that leads to nothing gives the entry where it would be created:
  // in the first folder that its folder components lead to, as spelt.
  Located Locate(std::string_view path);
  // As Locate, but first offers accept the Unix path that the exact spelling
  // of every component leads to (for a path from a drive's root found
  // without the current directory, and remembered): when accept takes it,
  // the answer is that path, found and accepted, and no walk is made. When
  // every component exists as spelt the walk would take exactly these names.
  Located Locate(std::string_view path, const std::function<bool(const std::string&)>& accept);
  // As Locate for a folder, with every folder that differs from the first
  // only in case behind it; none when the name is a file or missing.
  LocatedFolders LocateFolders(std::string_view path);

 private:
  // An expanded path split where the disk takes over: the Unix folder that
  // its root (or the current directory) names, and the components behind.
  struct Resolved {
    int32_t error = 0;                     // set when the path can't lead anywhere
    std::string full;                      // the expanded Windows path
    std::string start;                     // the Unix folder the components are found in
    const CdDrive* image_drive = nullptr;  // or the image drive whose tree they are found in
    size_t rest_at = 0;
    bool is_root = false;
    std::string_view Rest() const { return std::string_view(full).substr(rest_at); }
  };

  std::optional<std::string> UnixRootOf(char letter, bool create);
  Resolved Resolve(std::string_view path);
  // The Unix path that the exact spelling of every component leads to;
  // nullopt where only the component walk can answer.
  static std::optional<std::string> ExactUnixPath(const Resolved& resolved);
  // The walk behind Locate (folders null) and LocateFolders (every folder
  // that the last component leads to is added to *folders).
  Located LocateComponents(const std::string& start, std::string_view rest, bool is_root,
                           std::vector<std::string>* folders = nullptr);
  Located LocateInImage(const CdDrive& drive, std::string_view rest, bool is_root);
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
