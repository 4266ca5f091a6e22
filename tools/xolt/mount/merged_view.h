// The merged directory as the mount shows it: every folder and file the
// library lists and can open, walked once before the mount starts and never
// changed afterwards, so lookups need no lock. Entries the library lists but
// could not serve under the name shown (paths too long for its lookups,
// names it can't open, a second entry of one name) are left out, each with
// one line saying why, so what is shown is finite and every name opens.
#ifndef XOLT_TOOLS_XOLT_MOUNT_MERGED_VIEW_H_
#define XOLT_TOOLS_XOLT_MOUNT_MERGED_VIEW_H_

#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "session.h"

namespace xolt::cli {

// Longest library paths that the library's lookups take whole: a file's path
// as an open gives it, and a folder's, whose listing adds a leading and a
// trailing backslash.
inline constexpr size_t kLongestFilePath = 255;
inline constexpr size_t kLongestFolderPath = 253;
// Our choice: a view holds at most this many entries; the rest are left out
// with one line. The library's own table holds fewer than 65,536 entries
// from the volumes; the bound is for disk folders whose links lead back into
// themselves, which would otherwise multiply until the path length stops them.
inline constexpr size_t kMostEntries = 1 << 18;

struct ViewAttr {
  int64_t size = 0;
  struct timespec time {};
  bool damaged_head = false;  // a packed head whose sizes can't be right
};

class MergedView {
 public:
  struct Node {
    std::string lib;   // the library's path: "" for the root, "DATA\\A.TXT"
    std::string name;  // the shown name (UTF-8); "" for the root
    bool is_dir = false;
    uint32_t parent = 0;
    std::vector<uint32_t> children;  // folders: indices of what it shows
    ViewAttr attr;
  };

  // The attributes of a file at a library path; false when it can't be opened.
  using Describe = std::function<bool(const std::string& lib, ViewAttr* attr)>;

  // Walks the directory through the session's listings with these FIND_*
  // flags and EXISTS_* mask. Folders take folder_time; each file the
  // attributes describe gives (nullptr: the size the listing gives). Every
  // entry left out adds one line to left_out.
  static std::unique_ptr<MergedView> Build(Session* session, int32_t find_flags,
                                           int32_t exists_mask, struct timespec folder_time,
                                           const Describe& describe,
                                           std::vector<std::string>* left_out,
                                           size_t most_entries = kMostEntries);

  // "/data/a.wav" -> "DATA\\A.WAV", in Windows-1252 and upper case as the
  // library compares names; nullopt for a name Windows-1252 can't hold.
  static std::optional<std::string> LibraryPathOf(std::string_view shown_path);

  // The node at a library path ("" for the root); nullptr when none.
  const Node* Find(std::string_view lib) const;
  const Node& at(uint32_t index) const { return nodes_[index]; }
  uint32_t IndexOf(const Node& node) const { return static_cast<uint32_t>(&node - nodes_.data()); }
  size_t size() const { return nodes_.size(); }

 private:
  MergedView() = default;
  std::vector<Node> nodes_;                                // [0] is the root
  std::unordered_map<std::string_view, uint32_t> by_lib_;  // views into nodes_[i].lib
};

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_MOUNT_MERGED_VIEW_H_
