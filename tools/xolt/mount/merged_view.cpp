#include "mount/merged_view.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "tool_util.h"

namespace xolt::cli {
namespace {

// Why a listed name can't be shown as it is; nullptr when it can.
const char* Unshowable(const Listed& e) {
  if (e.name.empty() || e.name_has_zero) return "a name with a zero byte in it";
  if (e.name == "." || e.name == "..") return "a name a file system keeps for itself";
  if (e.name.find('/') != std::string::npos) return "a name with '/' in it";
  // The library would take it for two names, and find another file.
  if (e.name.find('\\') != std::string::npos) return "a name with '\\' in it";
  return nullptr;
}

// A library path as the mount shows it, '/' between names.
std::string Shown(const std::string& lib) {
  std::string shown = Cp1252ToUtf8(lib);
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
}

}  // namespace

std::optional<std::string> MergedView::LibraryPathOf(std::string_view shown_path) {
  if (shown_path.find('\\') != std::string_view::npos) return std::nullopt;
  if (!Utf8ToCp1252(shown_path)) return std::nullopt;
  return ToLibraryPath(shown_path);
}

std::unique_ptr<MergedView> MergedView::Build(Session* session, int32_t find_flags,
                                              int32_t exists_mask, struct timespec folder_time,
                                              const Describe& describe,
                                              std::vector<std::string>* left_out,
                                              size_t most_entries) {
  std::unique_ptr<MergedView> view(new MergedView());
  std::vector<Node>& nodes = view->nodes_;
  nodes.push_back(Node{"", "", true, 0, {}, ViewAttr{0, folder_time, false}});
  std::unordered_map<std::string, uint32_t> seen;  // lib path -> node
  seen.emplace("", 0);
  // Named as shown: the folder's path, then the name as listed.
  auto leave_out = [&](const std::string& shown_prefix, const std::string& name, const char* why) {
    left_out->push_back(shown_prefix + Cp1252ToUtf8(name) + ": " + why + "; left out");
  };
  bool full = false;
  std::deque<uint32_t> folders = {0};
  std::vector<Listed> entries;
  while (!folders.empty() && !full) {
    const uint32_t dir = folders.front();
    folders.pop_front();
    const std::string prefix = nodes[dir].lib.empty() ? "" : nodes[dir].lib + "\\";
    const std::string shown_prefix = nodes[dir].lib.empty() ? "" : Shown(nodes[dir].lib) + "/";
    if (session->List(prefix, find_flags, &entries) < 0) {
      LastErrorText();  // clears the state the listing left
      if (dir != 0)
        left_out->push_back(Shown(nodes[dir].lib) + ": a folder the library can't list");
      continue;
    }
    // Folders first: where a folder and a file share a name, the folder
    // is the one shown (Our choice: all it holds stays in reach), and the
    // file is named among those left out.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const Listed& e) { return e.is_dir(); });
    for (const Listed& e : entries) {
      if (const char* why = Unshowable(e)) {
        leave_out(shown_prefix, e.name, why);
        continue;
      }
      // Windows-1252 bytes, as many as the library's path of it holds.
      const size_t length = prefix.size() + e.name.size();
      const size_t longest = e.is_dir() ? kLongestFolderPath : kLongestFilePath;
      if (length > longest) {
        // Our choice: left out with one line, not refused: the rest of the
        // volume is sound, and the library can't reach these either.
        left_out->push_back(shown_prefix + Cp1252ToUtf8(e.name) + ": a path of " +
                            std::to_string(length) + " characters, longer than the " +
                            std::to_string(longest) + " the library's lookups take" +
                            (e.is_dir() ? " (with all it holds)" : "") + "; left out");
        continue;
      }
      // Keyed exactly as the mount's lookups key the name it shows.
      std::optional<std::string> lib = LibraryPathOf("/" + shown_prefix + Cp1252ToUtf8(e.name));
      if (!lib || lib->empty()) {
        leave_out(shown_prefix, e.name, "a name Windows-1252 can't hold");
        continue;
      }
      if (auto it = seen.find(*lib); it != seen.end()) {
        // A listing that names an entry twice (the same folder from two
        // sources) is one entry; a file behind a folder of its name is lost.
        if (!e.is_dir() && nodes[it->second].is_dir) {
          leave_out(shown_prefix, e.name, "a file of the same name as a folder beside it");
        } else if (nodes[it->second].name != Cp1252ToUtf8(e.name)) {
          leave_out(shown_prefix, e.name, "a second name for an entry already shown");
        }
        continue;
      }
      // Every name shown must open: the library upper-cases what it looks
      // up, so a volume's lower-case name, say, lists but never opens.
      const bool opens = session->Opens(*lib, e.is_dir(), exists_mask);
      ViewAttr attr{e.size < 0 ? 0 : e.size, folder_time, false};
      if (!opens || (!e.is_dir() && describe && !describe(*lib, &attr))) {
        LastErrorText();
        leave_out(shown_prefix, e.name, "listed, but the library can't open it by this name");
        continue;
      }
      if (nodes.size() >= most_entries) {
        left_out->push_back("more than " + std::to_string(most_entries) +
                            " entries: the rest, from " + shown_prefix + Cp1252ToUtf8(e.name) +
                            " on, left out");
        full = true;
        break;
      }
      const auto index = static_cast<uint32_t>(nodes.size());
      nodes.push_back(Node{*lib, Cp1252ToUtf8(e.name), e.is_dir(), dir, {}, attr});
      nodes[dir].children.push_back(index);
      seen.emplace(*lib, index);
      if (e.is_dir()) folders.push_back(index);
    }
  }
  // Views into the names once the nodes no longer move.
  view->by_lib_.reserve(nodes.size());
  for (uint32_t i = 0; i < nodes.size(); ++i) view->by_lib_.emplace(nodes[i].lib, i);
  return view;
}

const MergedView::Node* MergedView::Find(std::string_view lib) const {
  auto it = by_lib_.find(lib);
  return it == by_lib_.end() ? nullptr : &nodes_[it->second];
}

}  // namespace xolt::cli
