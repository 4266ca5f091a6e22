// Directory listings: one directory of the merged directory, of the disk, or
// both merged, collected whole by FindOpen and handed out by FindNext; a
// listing of the merged directory alone is read from the table by FindNext.
#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/name_words.h"
#include "catalogue/xoltcore.h"
#include "fileio/file_io.h"
#include "interface/xolt_fsm.h"
#include "platform/platform.h"

namespace xolt {
namespace {

constexpr int32_t kTreeDirAttributes = 0x50;
constexpr int32_t kTreeFileAttributes = 0x40;

FindEntry MakeEntry(std::string_view name, int32_t size, int32_t attributes, double time) {
  FindEntry entry;
  std::memset(entry.Name, 0, sizeof entry.Name);
  std::memcpy(entry.Name, name.data(), std::min(name.size(), sizeof entry.Name));
  entry.Size = size;
  entry.Attributes = attributes;
  entry.Time = time;
  return entry;
}

// Writes the record of one entry of the merged directory, straight into
// *out (the host's memory, for a listing that walks the table). Its name
// without the padding around it: a name that begins and ends with a visible
// byte, as nearly every one does, is copied a word at a time, its length
// found by NameLength from the padding's end without a loop over the bytes.
void WriteTreeEntry(const XOLTCORE& catalogue, const DirEntry& e, FindEntry* out) {
  FindEntry& entry = *out;
  const size_t length = NameLength(e.Name);
  if (length != 0 && static_cast<unsigned char>(e.Name[0]) > ' ' &&
      static_cast<unsigned char>(e.Name[length - 1]) > ' ') {
    static_assert(sizeof entry.Name == kNameSize && kNameSize % 8 == 0);
    for (size_t at = 0; at < kNameSize; at += 8) {
      uint64_t w;
      std::memcpy(&w, e.Name + at, 8);
      w &= at < length ? name_words::LowBytes(length - at) : 0;
      std::memcpy(entry.Name + at, &w, 8);
    }
  } else {
    const std::string_view name = TrimName(e.Name, NamePadding::kBlanksAndControls);
    std::memset(entry.Name, 0, sizeof entry.Name);
    std::memcpy(entry.Name, name.data(), name.size());
  }
  if (IsDirectory(e)) {
    // Our choice: a directory of the merged directory has no volume of its
    // own, so its Time is 0, a defined value that no packed date uses.
    entry.Size = 0;
    entry.Attributes = kTreeDirAttributes;
    entry.Time = 0.0;
  } else {
    const int32_t volume = static_cast<int32_t>(e.Flags & kFlagVolumeMask);
    // A damaged map can name a volume it does not record; such a file gets
    // Time 0 rather than a read past FdTable.
    const int32_t stamp = volume < catalogue.FdCount() ? catalogue.Volume(volume).Timestamp : 0;
    entry.Size = static_cast<int32_t>(e.Size);
    entry.Attributes = kTreeFileAttributes;
    entry.Time = static_cast<double>(stamp);
  }
}

FindEntry TreeEntry(const XOLTCORE& catalogue, const DirEntry& e) {
  FindEntry entry;
  WriteTreeEntry(catalogue, e, &entry);
  return entry;
}

// The first entry of the group from index from on (from inside the group)
// that is a file (or a directory), or -1 when the group ends before one.
int32_t NextOfKind(const XOLTCORE& catalogue, int32_t from, bool files) {
  for (int32_t i = from; i < catalogue.EntryCount(); ++i) {
    const DirEntry& e = catalogue.EntryAt(i);
    if (IsDirectory(e) != files) return i;
    if (IsLastOfGroup(e)) return -1;
  }
  return -1;
}

// Names of the listing compared by unsigned bytes, a name that is a prefix of
// another first. The zero padding of Name gives exactly that order.
int CompareEntryNames(const FindEntry& a, const FindEntry& b) {
  return std::memcmp(a.Name, b.Name, sizeof a.Name);
}

// A list is released by swapping its storage away. The records are values,
// so the ones already moved on to Results are never released twice.
void FreeList(std::vector<FindEntry>& list) { std::vector<FindEntry>().swap(list); }

// One side of a listing: its directories, then its files.
struct SideList {
  std::vector<FindEntry> entries;
  size_t dir_count = 0;
  std::span<FindEntry> Dirs() { return std::span(entries).first(dir_count); }
  std::span<FindEntry> Files() { return std::span(entries).subspan(dir_count); }
};

// The merged directory's side: TreeDirs and TreeFiles of one group of
// DirTable, each in table order (byte order in a sound table). Two passes
// over the contiguous group put the directories first even in a damaged
// group that mixes the kinds.
SideList ReadTreeGroup(const XOLTCORE& catalogue, int32_t first) {
  SideList side;
  const int32_t entry_count = catalogue.EntryCount();
  if (first < 0 || first >= entry_count) return side;
  int32_t end = first;  // one past the group's last entry, or the table's end
  while (end < entry_count && !IsLastOfGroup(catalogue.EntryAt(end))) ++end;
  if (end < entry_count) ++end;
  side.entries.reserve(static_cast<size_t>(end - first));
  for (int pass = 0; pass < 2; ++pass) {
    const bool want_dirs = pass == 0;
    for (int32_t i = first; i < end; ++i) {
      const DirEntry& e = catalogue.EntryAt(i);
      if (IsDirectory(e) == want_dirs) side.entries.push_back(TreeEntry(catalogue, e));
    }
    if (want_dirs) side.dir_count = side.entries.size();
  }
  return side;
}

// The disk's side: DiskDirs and DiskFiles, each sorted with the platform's
// case-insensitive order, a repeated name keeping only its last record.
SideList ReadDiskDirectory(Platform& platform, std::string_view path) {
  SideList side;
  // Our choice: the root of the merged directory (the empty path) lists the
  // process's current directory, as every other disk access of the library
  // resolves its relative paths there; "\*" would list the root of the drive.
  // A path that already ends in a backslash gets no second one.
  std::string pattern(path);
  if (!pattern.empty() && pattern.back() != '\\') pattern += '\\';
  pattern += '*';
  const std::vector<FoundEntry> found = platform.FindFiles(pattern, /*all_kinds=*/false);

  struct Kept {
    const FoundEntry* found;
    size_t at;  // the name's start in the upper-cased text
    bool is_dir;
  };
  std::vector<Kept> kept;
  kept.reserve(found.size());
  // All names are upper-cased in one call: they go into one text, each ended
  // by a zero byte, which the upper-casing of a single-byte code page leaves
  // in place.
  std::string names;
  for (const FoundEntry& f : found) {
    const bool is_dir = (f.attributes & kAttrDirectory) != 0;
    // ".", ".." and every other directory whose name begins with a dot are
    // left out; a file whose name begins with a dot is listed.
    if (f.name.empty() || (is_dir && f.name.front() == '.')) continue;
    // Our choice: a name longer than the 64 bytes of Name is left out. Cut,
    // it would name another file, which the host could then fail to open or,
    // worse, open in its place.
    if (f.name.size() > sizeof(FindEntry::Name)) continue;
    kept.push_back({&f, names.size(), is_dir});
    names += f.name;
    names += '\0';
  }
  const size_t names_size = names.size();
  std::string upper = platform.UpperAnsi(std::move(names));
  if (upper.size() != names_size) {
    // An upper-casing that changed the length can't be split at the recorded
    // places; fall back to one name at a time, each kept at its own length.
    upper.assign(names_size, '\0');
    for (const Kept& k : kept) {
      const std::string one = platform.UpperAnsi(k.found->name);
      std::memcpy(upper.data() + k.at, one.data(), std::min(one.size(), k.found->name.size()));
    }
  }
  auto name_of = [&upper](const Kept& k) {
    return std::string_view(upper.data() + k.at, k.found->name.size());
  };

  // Directories first, each kind in the platform's order. A stable sort keeps
  // the platform's order among equal names, so keeping the last of each run
  // is "a repeated name replaces the earlier record".
  // A folder that the file system already keeps in this order costs one
  // pass instead of a sort.
  const auto before = [&](const Kept& a, const Kept& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return platform.CompareNoCase(name_of(a), name_of(b)) < 0;
  };
  if (!std::is_sorted(kept.begin(), kept.end(), before)) {
    std::stable_sort(kept.begin(), kept.end(), before);
  }
  side.entries.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    const Kept& k = kept[i];
    if (i + 1 < kept.size() && kept[i + 1].is_dir == k.is_dir &&
        platform.CompareNoCase(name_of(k), name_of(kept[i + 1])) == 0) {
      continue;
    }
    const FoundEntry& f = *k.found;
    const int32_t size = k.is_dir ? 0 : static_cast<int32_t>(f.size & 0xFFFFFFFFu);
    side.entries.push_back(MakeEntry(name_of(k), size, static_cast<int32_t>(f.attributes),
                                     static_cast<double>(static_cast<int32_t>(f.write_time))));
    if (k.is_dir) side.dir_count = side.entries.size();
  }
  return side;
}

// Merges a disk list into a list from the merged directory and appends the
// outcome to out. The walk is the one of an insertion into the tree list at a
// position that only moves forward: what lies before the position is final
// (already in out), the disk names inserted at the position but not yet
// passed wait on a stack (the last inserted is the one at the position), and
// the rest of the tree list follows. So the pass stays linear even where the
// disk's case-insensitive order and byte order disagree.
void MergeInto(std::vector<FindEntry>& out, std::span<FindEntry> tree,
               std::span<const FindEntry> disk, bool disk_wins) {
  std::vector<FindEntry> waiting;
  size_t k = 0;  // the next entry of tree not yet passed
  for (const FindEntry& d : disk) {
    for (;;) {
      FindEntry* at = !waiting.empty() ? &waiting.back() : k < tree.size() ? &tree[k] : nullptr;
      const int c = at ? CompareEntryNames(d, *at) : -1;
      if (c < 0) {
        waiting.push_back(d);  // inserted at the position, which stays on it
        break;
      }
      if (c == 0) {
        // Our choice without FIND_DISKWINS: the merged directory's record
        // stays. xol_fopen with both sources opens the volume's copy whenever
        // the volumes hold the name, so the listing describes the file that
        // the host then gets; FIND_DISKWINS is the way to ask for the disk's.
        if (disk_wins) *at = d;
        break;
      }
      // The disk name sorts after the entry at the position: pass that entry.
      if (!waiting.empty()) {
        out.push_back(waiting.back());
        waiting.pop_back();
      } else {
        out.push_back(tree[k++]);
      }
    }
  }
  out.insert(out.end(), waiting.rbegin(), waiting.rend());
  out.insert(out.end(), tree.begin() + static_cast<ptrdiff_t>(k), tree.end());
}

}  // namespace

int32_t xolt_fsm::FindOpen(std::string_view path, int32_t flags) {
  try {
    return CollectListing(path, flags);
  } catch (const std::bad_alloc&) {
    // The listing is built aside and only moved into its slot at the end, so
    // a failure leaves every slot as it was.
    // Our choice: error 16, "Out of Memory-Resources in xol_findopen". It is
    // the message table's one text for want of memory; "Can't find free
    // search handle" or "Invalid Path" would send the host looking for a
    // leaked handle or a wrong path that it does not have.
    return files_.Errors().ReportError(kErrOutOfMemory, {"xol_findopen"});
  }
}

int32_t xolt_fsm::CollectListing(std::string_view path, int32_t flags) {
  int32_t handle = 1;
  while (handle <= kFindSlots && find_table_[handle].Active) ++handle;
  if (handle > kFindSlots) return files_.Errors().ReportError(kErrNoSearchHandle);

  if (flags & FIND_DISKWINS) flags |= FIND_VOLUMES | FIND_DISK;
  const bool volumes = (flags & FIND_VOLUMES) != 0;
  const bool disk = (flags & FIND_DISK) != 0;

  // The directory is looked up before the disk is read: when it is missing
  // the listing fails whatever the disk holds, so the disk search is saved.
  int32_t group = -1;
  if (volumes) {
    group = catalogue_.LookupDirectory(path);
    if (group < 0) return files_.Errors().ReportError(kErrInvalidPath, {path});
  }

  if (volumes && !disk) {
    T_FindStruc& slot = find_table_[handle];
    slot.WalkFirst = group;
    slot.WalkFiles = false;
    slot.WalkAt = NextOfKind(catalogue_, group, false);
    if (slot.WalkAt < 0) {
      slot.WalkFiles = true;
      slot.WalkAt = NextOfKind(catalogue_, group, true);
    }
    if (slot.WalkAt < 0) {
      slot = T_FindStruc{};
      return 0;
    }
    slot.WalkTable = catalogue_.TableGeneration();
    slot.Active = true;
    return handle;
  }

  SideList tree, on_disk;
  if (disk) on_disk = ReadDiskDirectory(platform_, path);
  if (volumes) tree = ReadTreeGroup(catalogue_, group);

  std::vector<FindEntry> results;
  if (volumes && disk) {
    results.reserve(tree.entries.size() + on_disk.entries.size());
    const bool disk_wins = (flags & FIND_DISKWINS) != 0;
    MergeInto(results, tree.Dirs(), on_disk.Dirs(), disk_wins);
    MergeInto(results, tree.Files(), on_disk.Files(), disk_wins);
  } else if (disk) {
    results = std::move(on_disk.entries);
  }
  FreeList(tree.entries);
  FreeList(on_disk.entries);

  if (results.empty()) return 0;  // the slot stays free
  T_FindStruc& slot = find_table_[handle];
  slot.Results = std::move(results);
  slot.NextIndex = 0;
  slot.Active = true;
  return handle;
}

bool xolt_fsm::AdvanceWalk(T_FindStruc& slot) const {
  int32_t next = -1;
  if (!IsLastOfGroup(catalogue_.EntryAt(slot.WalkAt))) {
    next = NextOfKind(catalogue_, slot.WalkAt + 1, slot.WalkFiles);
  }
  if (next < 0 && !slot.WalkFiles) {
    slot.WalkFiles = true;
    next = NextOfKind(catalogue_, slot.WalkFirst, true);
  }
  if (next < 0) return false;
  slot.WalkAt = next;
  return true;
}

void xolt_fsm::CopyWalkingFinds() {
  for (int32_t handle = 1; handle <= kFindSlots; ++handle) {
    T_FindStruc& slot = find_table_[handle];
    if (!slot.Active || slot.WalkFirst < 0) continue;
    if (slot.WalkTable != catalogue_.TableGeneration()) {
      CloseFind(handle);
      continue;
    }
    // Our choice: when memory is too short for the copy, the listing ends
    // here (its handle is free, so FindNext answers -8), rather than read a
    // table that is about to be freed.
    try {
      std::vector<FindEntry> rest;
      do {
        rest.push_back(TreeEntry(catalogue_, catalogue_.EntryAt(slot.WalkAt)));
      } while (AdvanceWalk(slot));
      slot.Results = std::move(rest);
      slot.NextIndex = 0;
      slot.WalkFirst = -1;
    } catch (const std::bad_alloc&) {
      CloseFind(handle);
    }
  }
}

int32_t xolt_fsm::FindNext(int32_t handle, FindEntry* entry) {
  if (handle >= 1 && handle <= kFindSlots && find_table_[handle].Active) {
    T_FindStruc& slot = find_table_[handle];
    if (slot.WalkFirst >= 0) {
      // Our choice: a walking listing whose table was replaced without a
      // stop (only a test puts a table in place so) ends, writing nothing:
      // its entries are gone, and another table's would be no snapshot.
      if (slot.WalkTable != catalogue_.TableGeneration()) {
        CloseFind(handle);
        return 0;
      }
      // A null entry is written nothing but still uses up its entry.
      if (entry) WriteTreeEntry(catalogue_, catalogue_.EntryAt(slot.WalkAt), entry);
      if (!AdvanceWalk(slot)) {
        CloseFind(handle);
        return 0;
      }
      return 1;
    }
    // A null entry is written nothing but still uses up its entry, so a host
    // that loops until 0 always comes to the end.
    if (entry) *entry = slot.Results[static_cast<size_t>(slot.NextIndex)];
    ++slot.NextIndex;
    if (static_cast<size_t>(slot.NextIndex) >= slot.Results.size()) {
      CloseFind(handle);
      return 0;
    }
    return 1;
  }
  if (handle >= 1 && handle <= kFindSlots) {
    return files_.Errors().ReportError(kErrBadFindHandle, {handle});
  }
  return files_.Errors().ReportError(kErrNoActiveFind, {handle});
}

int32_t xolt_fsm::FindClose(int32_t handle) { return CloseFind(handle); }

int32_t xolt_fsm::CloseFind(int32_t handle) {
  if (handle == 0) return 0;
  if (handle < 1 || handle > kFindSlots) {
    return files_.Errors().ReportError(kErrNoActiveFind, {handle});
  }
  if (!find_table_[handle].Active) return files_.Errors().ReportError(kErrBadFindHandle, {handle});
  find_table_[handle] = T_FindStruc{};
  return 0;
}

void xolt_fsm::FreeAllFinds() {
  for (T_FindStruc& slot : find_table_) slot = T_FindStruc{};
}

}  // namespace xolt
