// Merging the catalogues of all listed volumes into one directory table.
//
// The merge keeps, per directory, one ordered map of subdirectories and one
// of files, keyed by the trimmed name in unsigned byte order (a prefix
// first). Entries are merged in reading order, so the result is the one that
// inserting into sorted lists gives, at a cost of n log n per directory
// instead of n squared. The table is laid out afterwards: the root's group at
// 0, then each subdirectory's group followed by all groups below it, in the
// order of the subdirectories.
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "catalogue/xoltcore.h"
#include "platform/platform.h"
#include "util/file_tool.h"

namespace xolt {
namespace {

// Our choice: directories nested deeper than this are left out. A lookup
// path loses everything past 255 characters at each component, so no path
// can reach below about 128 levels, and the bound keeps the recursion short.
constexpr int kMaxDepth = 128;
// Our choice: one group is read up to this many entries; a group longer than
// that has no last entry we could use, and is kept up to there.
constexpr uint32_t kMaxGroupEntries = 65536;
// Our choice: one build reads at most this many catalogue entries in all. A
// sound set of 64 volumes of 65536 entries reads each entry once; only
// catalogues whose groups overlap or share entries need more, and this bound
// keeps such a volume from making the build endless.
constexpr uint64_t kMaxEntriesRead = uint64_t{128} * 65536;

struct SourceRef {
  uint8_t volume;
  uint16_t index;
  bool operator<(const SourceRef& o) const {
    return volume != o.volume ? volume < o.volume : index < o.index;
  }
};

// std::string orders by char_traits<char>, which compares as unsigned char,
// and a prefix sorts first: the order the table needs.
struct BuildNode;
using NodeMap = std::map<std::string, BuildNode>;

struct BuildNode {
  uint8_t Flags = 0;  // bits 0..5 volume, bit 6 last, bit 7 directory
  uint32_t Size = 0;
  uint32_t Offset = 0;
  std::vector<SourceRef> Sources;  // directories: in the order they were added
  std::set<SourceRef> seen;        // the same group twice adds nothing new
  NodeMap dirs;
  NodeMap files;
};

// A group already read on the way down: a child index into it leads back.
struct ReadRange {
  uint8_t volume;
  uint32_t first;
  uint32_t last;
};

uint8_t FlagsOf(size_t volume, uint32_t type) {
  return static_cast<uint8_t>((volume & kFlagVolumeMask) |
                              ((type & kCatalogTypeDirectory) ? kFlagDirectory : 0) |
                              ((type & kCatalogTypeLast) ? kFlagLast : 0));
}

class Builder {
 public:
  Builder(Platform& platform, const std::vector<VLE_Node>& volumes)
      : platform_(platform), volumes_(volumes), files_(volumes.size()), failed_(volumes.size()) {}
  // A catalogue read failed, or a volume could not be opened again.
  bool ReadFailed() const { return read_failed_; }

  void MergeLevel(BuildNode& dir, std::vector<ReadRange>& on_the_way, int depth) {
    const size_t ranges_before = on_the_way.size();
    for (const SourceRef& source : dir.Sources) {
      // Our choice: a child index that leads back into a group read on the
      // way down (an ancestor's, or the directory's own entry) would make
      // the walk endless, so that source is not read.
      bool loops = false;
      for (size_t i = 0; i < ranges_before; ++i) {
        const ReadRange& r = on_the_way[i];
        if (r.volume == source.volume && source.index >= r.first && source.index <= r.last) {
          loops = true;
          break;
        }
      }
      if (loops) continue;
      File* file = Open(source.volume);
      if (file == nullptr) continue;
      if (entries_read_ >= kMaxEntriesRead) break;
      const uint64_t room = kMaxEntriesRead - entries_read_;
      group_.clear();
      // Our choice: a group cut short by the end of the file or by our bound
      // is kept with the entries read before it. So is one whose read failed,
      // but then the build writes no map (read_fault_).
      const GroupRead read =
          ReadGroup(*file, Header(source.volume), source.index,
                    static_cast<uint32_t>(room < kMaxGroupEntries ? room : kMaxGroupEntries),
                    &block_, &group_);
      if (read == GroupRead::kReadFailed) read_failed_ = true;
      entries_read_ += group_.size();
      if (!group_.empty()) {
        on_the_way.push_back(
            {source.volume, source.index, source.index + static_cast<uint32_t>(group_.size()) - 1});
      }
      for (const CatalogEntry& entry : group_) Insert(dir, source.volume, entry);
    }
    dir.Sources.clear();
    dir.Sources.shrink_to_fit();
    dir.seen.clear();
    if (depth < kMaxDepth) {
      for (auto& [name, child] : dir.dirs) MergeLevel(child, on_the_way, depth + 1);
    }
    on_the_way.resize(ranges_before);
  }

  void Insert(BuildNode& dir, uint8_t volume, const CatalogEntry& entry) {
    const bool is_dir = (entry.Type & kCatalogTypeDirectory) != 0;
    NodeMap& list = is_dir ? dir.dirs : dir.files;
    auto it = list.find(entry.Name);
    if (it == list.end()) {
      if (nodes_ >= kMaxEntries) return;
      ++nodes_;
      BuildNode& node = list[entry.Name];
      node.Flags = FlagsOf(volume, entry.Type);
      node.Size = entry.Size;
      if (is_dir) {
        AddSource(node, {volume, static_cast<uint16_t>(entry.Offset)});
      } else {
        node.Offset = entry.Offset;
      }
      return;
    }
    BuildNode& node = it->second;
    if (is_dir) {
      AddSource(node, {volume, static_cast<uint16_t>(entry.Offset)});
    } else if (volumes_[node.Flags & kFlagVolumeMask].Timestamp < volumes_[volume].Timestamp) {
      node.Flags = FlagsOf(volume, entry.Type);
      node.Size = entry.Size;
      node.Offset = entry.Offset;
    }
  }

  static void AddSource(BuildNode& node, SourceRef source) {
    if (node.seen.insert(source).second) node.Sources.push_back(source);
  }

  // Our choice: a directory that ends up with no children (its groups were
  // unreadable, looped or lay beyond our bounds) is left out. A table group
  // can't be empty, and an Offset pointing at the next group placed would
  // give it another directory's children.
  static void Prune(BuildNode& dir) {
    for (auto it = dir.dirs.begin(); it != dir.dirs.end();) {
      Prune(it->second);
      if (it->second.dirs.empty() && it->second.files.empty()) {
        it = dir.dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  static void Place(BuildNode& dir, std::vector<DirEntry>& table) {
    const size_t first = table.size();
    std::vector<BuildNode*> subdirs;
    for (NodeMap* list : {&dir.dirs, &dir.files}) {
      for (auto& [name, node] : *list) {
        DirEntry e;
        std::memset(e.Name, ' ', kNameSize);
        std::memcpy(e.Name, name.data(), name.size() < kNameSize ? name.size() : kNameSize);
        e.Size = node.Size;
        e.Offset = node.Offset;
        const bool is_dir = list == &dir.dirs;
        // A directory keeps no volume; a file's type bits are only its own.
        e.Flags = is_dir ? kFlagDirectory : (node.Flags & kFlagVolumeMask);
        e.Type = is_dir ? kTypeDirectory : 0;
        e.Counts = 0;
        table.push_back(e);
        if (is_dir) subdirs.push_back(&node);
      }
    }
    if (table.size() == first) return;
    table.back().Flags |= kFlagLast;
    table.back().Type |= kTypeLast;
    table[first].Counts = static_cast<uint32_t>(dir.dirs.size() << 16 | dir.files.size());
    for (size_t i = 0; i < subdirs.size(); ++i) {
      table[first + i].Offset = static_cast<uint32_t>(table.size());
      Place(*subdirs[i], table);
      *subdirs[i] = BuildNode{};  // released as soon as its group is out
    }
  }

 private:
  File* Open(uint8_t volume) {
    // Each volume is opened once for the whole build and read group by group.
    if (failed_[volume]) return nullptr;
    if (!files_[volume]) {
      int32_t os_error = 0;
      files_[volume] = platform_.OpenRead(volumes_[volume].Path, &os_error);
      if (!files_[volume]) {
        // It opened for its header a moment ago: the disk failed us.
        failed_[volume] = read_failed_ = true;
        return nullptr;
      }
    }
    return files_[volume].get();
  }
  VolumeHeader Header(uint8_t volume) const {
    VolumeHeader h;
    h.CatalogOffset = volumes_[volume].CatalogOffset;
    h.EntrySize = volumes_[volume].EntrySize;
    return h;
  }

  Platform& platform_;
  const std::vector<VLE_Node>& volumes_;
  std::vector<std::unique_ptr<File>> files_;
  std::vector<bool> failed_;
  std::vector<CatalogEntry> group_;
  std::vector<uint8_t> block_;  // ReadGroup's raw entries, kept for the next group
  bool read_failed_ = false;
  uint64_t entries_read_ = 0;
  uint32_t nodes_ = 0;
};

}  // namespace

void XOLTCORE::PrepareDirectory() {
  map_write_failed_ = false;
  read_fault_ = false;
  map_kept_ = false;
  // Our choice: a process started from a CD drive always builds into
  // "C:\XOLT.DMP", also when the configuration or the map is missing under
  // the normal name, since the disc can't take a map file. A map validated
  // there would be declared stale at once anyway.
  const bool from_cd = media_.CdDrives.find(media_.StartDrive) != std::string::npos;
  if (from_cd) {
    map_file_name_ = "C:\\XOLT.DMP";
    BuildDirectory();
  } else if (FileTool::FileThere(platform_, config_file_name_) &&
             FileTool::FileThere(platform_, map_file_name_)) {
    map_kept_ = ValidateMap();
  } else {
    BuildDirectory();
  }
}

void XOLTCORE::BuildDirectory() {
  volume_list_.clear();
  volume_count_ = 0;
  LoadVolumeList();

  std::vector<DirEntry> table;
  std::vector<int32_t> file_counts(volume_list_.size(), 0);
  {
    BuildNode root;
    for (size_t v = volume_list_.size(); v-- > 0;) {
      root.Sources.push_back({static_cast<uint8_t>(v), 0});
    }
    Builder builder(platform_, volume_list_);
    std::vector<ReadRange> on_the_way;
    builder.MergeLevel(root, on_the_way, 0);
    if (builder.ReadFailed()) read_fault_ = true;
    Builder::Prune(root);
    table.reserve(kMaxEntries);
    Builder::Place(root, table);
  }
  for (const DirEntry& e : table) {
    if (!IsDirectory(e)) ++file_counts[e.Flags & kFlagVolumeMask];
  }
  map_write_failed_ = read_fault_ || !WriteMap(table, file_counts);
  volume_list_.clear();
}

}  // namespace xolt
