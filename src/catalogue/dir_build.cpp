// Merging the catalogues of all listed volumes into one directory table.
//
// The merge goes one directory at a time, depth first: it reads every group
// that the directory's volumes give it, sorts what it read by kind and by
// the trimmed name in unsigned byte order (a prefix first), folds each name's
// entries in reading order, and places the directory's group at the end of
// the table at once. Its subdirectories follow, each with everything below
// it, in the order of the group. So the table is built in place, in the
// layout the lookups need: the root's group at 0, then each subdirectory's
// group followed by all groups below it. Nothing per entry outlives its
// directory but the table entry itself.
#include <algorithm>
#include <cstring>
#include <memory>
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
// The Offset of a placed directory whose group is not placed yet.
constexpr uint32_t kUnplaced = 0xFFFFFFFFu;

struct SourceRef {
  uint8_t volume;
  uint16_t index;
  bool operator==(const SourceRef&) const = default;
};

// A group already read on the way down: a child index into it leads back.
struct ReadRange {
  uint8_t volume;
  uint32_t first;
  uint32_t last;
};

bool IsDir(const CatalogEntry& entry) { return (entry.Type & kCatalogTypeDirectory) != 0; }

// Whether two reads name the same entry: the same kind and the same name.
// Names are the same exactly when their padded 64 bytes are, the padding
// being blanks.
bool SameName(const CatalogEntry& a, const CatalogEntry& b) {
  return IsDir(a) == IsDir(b) && std::memcmp(a.Name, b.Name, kNameSize) == 0;
}

// A subdirectory of the directory being merged: the groups that make it
// up, in the order they were found.
struct MergedDir {
  std::vector<SourceRef> sources;
};

// Appends a table entry. name: the catalogue's 64 bytes, whose trailing
// blanks are the table's padding as they stand.
inline void AddTableEntry(TableEntries& table, const CatalogEntry& name, uint32_t size,
                          uint32_t offset, uint32_t flags, uint32_t type) {
  DirEntry e;  // every field set below
  static_assert(sizeof name.Name == kNameSize);
  std::memcpy(e.Name, name.Name, kNameSize);
  e.Size = size;
  e.Offset = offset;
  e.Flags = flags;
  e.Type = type;
  e.Counts = 0;
  table.push_back(e);
}

class Builder {
 public:
  Builder(Platform& platform, const std::vector<VLE_Node>& volumes, TableEntries& table)
      : platform_(platform),
        volumes_(volumes),
        table_(table),
        files_(volumes.size()),
        failed_(volumes.size()),
        sizes_(volumes.size(), -1) {}
  // A catalogue read failed, or a volume could not be opened again.
  bool ReadFailed() const { return read_failed_; }
  // A volume opened for its catalogue is another file than the one whose
  // header was checked: it was replaced meanwhile.
  bool VolumeReplaced() const { return volume_replaced_; }

  // Merges the directory that sources make up and places its group, then
  // its subdirectories'. Returns the number of entries of its group, 0 when
  // it has none left (and then nothing of it is in the table).
  uint32_t MergeLevel(const std::vector<SourceRef>& sources, std::vector<ReadRange>& on_the_way,
                      int depth) {
    const size_t ranges_before = on_the_way.size();
    // The directory's reads, in reading order, and the volume of each: kept
    // only until Place has put them in the table, so every level reuses them.
    reads_.clear();
    read_volumes_.clear();
    for (const SourceRef& source : sources) {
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
      const size_t before = reads_.size();
      // Our choice: a group cut short by the end of the file or by our bound
      // is kept with the entries read before it. So is one whose read failed,
      // but then the build writes no map (read_fault_).
      const GroupRead read =
          ReadGroup(*file, sizes_[source.volume], Header(source.volume), source.index,
                    static_cast<uint32_t>(room < kMaxGroupEntries ? room : kMaxGroupEntries),
                    &block_, &reads_);
      if (read == GroupRead::kReadFailed) read_failed_ = true;
      const size_t got = reads_.size() - before;
      entries_read_ += got;
      if (got != 0) {
        on_the_way.push_back(
            {source.volume, source.index, source.index + static_cast<uint32_t>(got) - 1});
      }
      read_volumes_.resize(reads_.size(), source.volume);
    }
    std::vector<MergedDir> dirs;
    const size_t group = table_.size();
    const uint32_t files = Place(&dirs);
    // Our choice: a directory that ends up with no children (its groups were
    // unreadable, looped or lay beyond our bounds) is left out. A table group
    // can't be empty, and an Offset pointing at the next group placed would
    // give it another directory's children. Below kMaxDepth nothing is read,
    // so every subdirectory there ends up so.
    uint32_t dir_count = static_cast<uint32_t>(dirs.size());
    if (depth >= kMaxDepth) {
      table_.erase(table_.begin() + static_cast<ptrdiff_t>(group),
                   table_.begin() + static_cast<ptrdiff_t>(group + dir_count));
      dir_count = 0;
    } else {
      uint32_t kept = 0;
      for (const MergedDir& dir : dirs) {
        const size_t at = group + kept;
        table_[at].Offset = static_cast<uint32_t>(table_.size());
        if (MergeLevel(dir.sources, on_the_way, depth + 1) != 0) {
          ++kept;
        } else {
          Remove(at);
        }
      }
      dir_count = kept;
    }
    on_the_way.resize(ranges_before);
    const uint32_t total = dir_count + files;
    if (total == 0) return 0;
    table_[group].Counts = dir_count << 16 | files;
    DirEntry& last = table_[group + total - 1];
    last.Flags |= kFlagLast;
    last.Type |= kTypeLast;
    return total;
  }

 private:
  // Folds the reads (reads_, read_volumes_) by kind and name and appends the
  // directory's group to the table: its subdirectories (whose Offsets are
  // set as their groups are placed) into *dirs as well, then its files.
  // Returns the file count.
  uint32_t Place(std::vector<MergedDir>* dirs) {
    const std::vector<CatalogEntry>& reads = reads_;
    // Directories first, each kind by name; a name's reads in reading order.
    // The places are sorted, not the reads with their names: a directory
    // that one volume gives is read in this order already, and then costs
    // one pass that finds it so; reads from several volumes are runs in
    // this order, merged pairwise.
    order_.resize(reads.size());
    for (uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    const auto before = [&reads](uint32_t x, uint32_t y) {
      const CatalogEntry& a = reads[x];
      const CatalogEntry& b = reads[y];
      if (IsDir(a) != IsDir(b)) return IsDir(a);
      const int c = CompareRunNames(a.Name, b.Name);
      return c != 0 ? c < 0 : x < y;
    };
    SortRuns(order_, before);
    // Where each name's reads begin in that order.
    names_.clear();
    for (uint32_t i = 0; i < order_.size(); ++i) {
      if (i == 0 || !SameName(reads[order_[i - 1]], reads[order_[i]])) names_.push_back(i);
    }
    // Our choice (the table's limit): names beyond kMaxEntries are left out
    // in reading order, so the first reading of each name decides.
    const uint32_t room = kMaxEntries - nodes_;
    uint32_t cut = UINT32_MAX;  // reads from this place in reading order on start no name
    if (names_.size() > room) {
      std::vector<uint32_t> firsts;
      firsts.reserve(names_.size());
      for (const uint32_t at : names_) firsts.push_back(order_[at]);
      std::nth_element(firsts.begin(), firsts.begin() + room, firsts.end());
      cut = firsts[room];
    }
    uint32_t files = 0;
    for (size_t n = 0; n < names_.size(); ++n) {
      const uint32_t i = names_[n];
      const uint32_t end =
          n + 1 < names_.size() ? names_[n + 1] : static_cast<uint32_t>(order_.size());
      const uint32_t first = order_[i];
      if (first >= cut) continue;
      ++nodes_;
      const CatalogEntry& entry = reads[first];
      if (IsDir(entry)) {
        MergedDir dir;
        for (uint32_t k = i; k < end; ++k) {
          const uint32_t at = order_[k];
          const SourceRef source{read_volumes_[at], static_cast<uint16_t>(reads[at].Offset)};
          // The same group twice adds nothing new.
          if (std::find(dir.sources.begin(), dir.sources.end(), source) == dir.sources.end()) {
            dir.sources.push_back(source);
          }
        }
        AddTableEntry(table_, entry, entry.Size, kUnplaced, kFlagDirectory, kTypeDirectory);
        dirs->push_back(std::move(dir));
      } else {
        // The newest volume's copy wins; of equal Timestamps, the first read.
        uint32_t winner = first;
        for (uint32_t k = i + 1; k < end; ++k) {
          const uint32_t at = order_[k];
          if (volumes_[read_volumes_[winner]].Timestamp < volumes_[read_volumes_[at]].Timestamp) {
            winner = at;
          }
        }
        AddTableEntry(table_, entry, reads[winner].Size, reads[winner].Offset,
                      read_volumes_[winner] & kFlagVolumeMask, 0);
        ++files;
      }
    }
    return files;
  }

  // Sorts places by before: the runs already in order are found and merged
  // pairwise, so k sorted runs cost about n log k comparisons.
  template <typename Before>
  void SortRuns(std::vector<uint32_t>& places, Before before) {
    runs_.clear();
    runs_.push_back(0);
    for (size_t i = 1; i < places.size(); ++i) {
      if (before(places[i], places[i - 1])) runs_.push_back(i);
    }
    runs_.push_back(places.size());
    while (runs_.size() > 2) {
      size_t kept = 0;
      for (size_t r = 0; r + 2 < runs_.size(); r += 2) {
        const auto at = [&](size_t k) { return places.begin() + static_cast<ptrdiff_t>(runs_[k]); };
        std::inplace_merge(at(r), at(r + 1), at(r + 2), before);
        runs_[kept++] = runs_[r];
      }
      if (runs_.size() % 2 == 0) runs_[kept++] = runs_[runs_.size() - 2];
      runs_[kept++] = runs_.back();
      runs_.resize(kept);
    }
  }

  // Takes the directory entry at out of the table, whose group turned out
  // empty: what follows moves down by one, and so do the Offsets into it.
  void Remove(size_t at) {
    table_.erase(table_.begin() + static_cast<ptrdiff_t>(at));
    for (DirEntry& e : table_) {
      if (IsDirectory(e) && e.Offset != kUnplaced && e.Offset > at) --e.Offset;
    }
  }

  File* Open(uint8_t volume) {
    // Each volume is opened once for the whole build and read group by group.
    if (failed_[volume]) return nullptr;
    if (!files_[volume]) {
      int32_t os_error = 0;
      files_[volume] = platform_.OpenRead(volumes_[volume].Path, &os_error);
      if (!files_[volume] && os_error == kOsTooManyOpenFiles) {
        // Keeping every volume open is only for speed: a process short of
        // descriptors reads on with this one alone.
        for (std::unique_ptr<File>& other : files_) other.reset();
        files_[volume] = platform_.OpenRead(volumes_[volume].Path, &os_error);
      }
      if (!files_[volume] && os_error == kOsSharingViolation) {
        // Windows refuses the open while another process replaces the file.
        failed_[volume] = volume_replaced_ = true;
        return nullptr;
      }
      if (!files_[volume]) {
        // It opened for its header a moment ago: the disk failed us.
        failed_[volume] = read_failed_ = true;
        return nullptr;
      }
      const std::optional<FileIdentity>& checked = volumes_[volume].Identity;
      if (checked && files_[volume]->Identity() != checked) {
        failed_[volume] = volume_replaced_ = true;
        files_[volume].reset();
        return nullptr;
      }
      // Our choice: the size is asked once per open, not for every group. A
      // volume cut short later on reads fewer bytes than this promised,
      // which makes the build a failed read: no map, as for any read fault.
      sizes_[volume] = files_[volume]->Size();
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
  TableEntries& table_;
  std::vector<std::unique_ptr<File>> files_;
  std::vector<bool> failed_;
  std::vector<int64_t> sizes_;  // of each volume opened, as Size() told at the open
  std::vector<CatalogEntry> reads_;
  std::vector<uint8_t> read_volumes_;
  std::vector<uint8_t> block_;   // ReadGroup's raw entries, kept for the next group
  std::vector<uint32_t> order_;  // Place's sorted places, kept for the next directory
  std::vector<uint32_t> names_;  // where each name's places begin in order_
  std::vector<size_t> runs_;     // where SortRuns's runs begin, and the end
  bool read_failed_ = false;
  bool volume_replaced_ = false;
  uint64_t entries_read_ = 0;
  uint32_t nodes_ = 0;
};

}  // namespace

void XOLTCORE::PrepareDirectory() {
  map_write_failed_ = false;
  read_fault_ = false;
  short_of_memory_ = false;
  map_kept_ = false;
  kept_map_.reset();
  built_.reset();
  // Our choice: a process started from a CD drive always builds into
  // "C:\XOLT.DMP", also when the configuration or the map is missing under
  // the normal name, since the disc can't take a map file. A map validated
  // there would be declared stale at once anyway.
  const bool from_cd = media_.CdDrives.find(media_.StartDrive) != std::string::npos;
  if (from_cd) {
    map_file_name_ = "C:\\XOLT.DMP";
    BuildDirectory();
  } else if (const int32_t config_age = ConfigAge(); config_age == -1) {
    BuildDirectory();
  } else if (const std::optional<uint32_t> map_time =
                 FileTool::FileThereWriteTime(platform_, map_file_name_)) {
    // An age is there exactly when the configuration is a file that has a
    // last-write time, which is what FileThere asks. Validation compares
    // both times with the map's without asking again.
    map_kept_ = ValidateMap(config_age, map_time);
  } else {
    BuildDirectory();
  }
}

void XOLTCORE::BuildDirectory() {
  kept_map_.reset();  // the new map is renamed over it
  built_.reset();
  // Our choice: a volume replaced between its header check and the reading
  // of its catalogue (an installer or another copy of the game at work in
  // the folder) makes the build start again from the configuration, up to
  // kBuildTries times; a volume that keeps changing past that makes the
  // start fail as a failed read does. A table merged from two versions of
  // one volume would point into neither.
  constexpr int kBuildTries = 3;
  // With no table loaded (after a stop) the build takes the table's storage,
  // whose pages are there already, and the load gives it back with the
  // entries in it.
  TableEntries table;
  if (!TableLoaded()) table.swap(dir_table_);
  std::vector<int32_t> file_counts;
  for (int attempt = 1;; ++attempt) {
    volume_list_.clear();
    volume_count_ = 0;
    LoadVolumeList();
    table.clear();
    file_counts.assign(volume_list_.size(), 0);
    std::vector<SourceRef> root;
    for (size_t v = volume_list_.size(); v-- > 0;) root.push_back({static_cast<uint8_t>(v), 0});
    table.reserve(kMaxEntries);  // pages are touched only as the table fills them
    Builder builder(platform_, volume_list_, table);
    std::vector<ReadRange> on_the_way;
    builder.MergeLevel(root, on_the_way, 0);
    if (builder.ReadFailed()) read_fault_ = true;
    if (!builder.VolumeReplaced() || read_fault_) break;
    if (attempt == kBuildTries) {
      read_fault_ = true;
      break;
    }
  }
  for (const DirEntry& e : table) {
    if (!IsDirectory(e)) ++file_counts[e.Flags & kFlagVolumeMask];
  }
  const FileTool::WriteOutcome written =
      read_fault_ ? FileTool::WriteOutcome::kFailed : WriteMap(table, file_counts);
  // Our choice: a map written whole that could not be renamed over the old
  // one (on Windows, while another process has that one open) is no failed
  // write: the start serves the table it built, which never reaches it
  // through the old map, and the next start judges the map it finds.
  map_write_failed_ = written == FileTool::WriteOutcome::kFailed;
  if (!map_write_failed_) {
    KeepBuiltTable(std::move(table), file_counts);
  } else if (!TableLoaded()) {
    dir_table_.swap(table);  // the storage stays for the next start
  }
  volume_list_.clear();
}

}  // namespace xolt
