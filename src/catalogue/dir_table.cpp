// Path lookups in the loaded table. One probe of the name index per component
// (a binary search, each probe a fixed 64-byte comparison, where the table
// has no index); nothing is allocated per directory or per file lookup.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include "catalogue/path_reader.h"
#include "catalogue/xoltcore.h"
#include "platform/platform.h"

namespace xolt {

void MakeNameKey(const std::string& text, char (&key)[kNameSize]) {
  std::memset(key, ' ', kNameSize);
  std::memcpy(key, text.data(), text.size() < kNameSize ? text.size() : kNameSize);
}

int CompareNames(const char* a, const char* b) {
  const int c = std::memcmp(a, b, kNameSize);  // memcmp compares as unsigned char
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string_view TrimName(const char* name, NamePadding padding) {
  // Most of a name is its blank padding, which NameLength skips a word at a
  // time.
  size_t end = NameLength(name);
  const bool controls = padding == NamePadding::kBlanksAndControls;
  const auto is_padding = [controls](char c) {
    return controls ? static_cast<unsigned char>(c) <= 0x20 : c == ' ';
  };
  if (controls) {
    while (end > 0 && is_padding(name[end - 1])) --end;
  }
  size_t begin = 0;
  if (padding != NamePadding::kTrailingBlanks) {
    while (begin < end && is_padding(name[begin])) ++begin;
  }
  return std::string_view(name + begin, end - begin);
}

std::string TrimmedName(const DirEntry& e) {
  return std::string(TrimName(e.Name, NamePadding::kBlanksAndControls));
}

int32_t XOLTCORE::SearchGroup(int32_t first, uint32_t count, const char* key) const {
  // A damaged table may announce a group that runs past its end; only the
  // entries that exist are searched.
  const size_t size = entry_count_;
  if (first < 0 || static_cast<size_t>(first) >= size) return -1;
  if (count > size - static_cast<size_t>(first)) count = static_cast<uint32_t>(size - first);
  uint32_t low = 1, high = count;
  while (low <= high && high != 0) {
    const uint32_t mid = low + (high - low) / 2;
    const int32_t at = first + static_cast<int32_t>(mid) - 1;
    const int c = CompareNames(key, dir_table_[static_cast<size_t>(at)].Name);
    if (c == 0) return at;
    if (c < 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return -1;
}

// The steps of a file lookup are forced inline into it (as are the key
// reader and the index probe): apart, the calls between them cost about as
// much as the lookup itself. GCC, Clang and mingw-w64 all know the attribute.
[[gnu::always_inline]] inline int32_t XOLTCORE::FindInRun(int32_t first, uint32_t count,
                                                          const NameKey& key, bool directories,
                                                          uint32_t* link) const {
  if (name_index_.Ready()) {
    return name_index_.Find(dir_table_.get(), static_cast<uint32_t>(first), count, key, link);
  }
  const int32_t found = SearchGroup(first, count, key.Bytes());
  if (found >= 0) {
    const DirEntry& e = EntryAt(found);
    *link = directories ? e.Offset : e.Flags & kFlagVolumeMask;
  }
  return found;
}

[[gnu::always_inline]] inline int32_t XOLTCORE::WalkDirectories(PathReader& reader, NameKey* name,
                                                                bool* name_fits) const {
  int32_t dir = 0;
  uint32_t link = 0;
  bool fits = true;
  while (reader.Next(name, &fits)) {
    if (!fits || static_cast<size_t>(dir) >= entry_count_) return -1;
    if (FindInRun(dir, EntryAt(dir).Counts >> 16, *name, true, &link) < 0) return -1;
    dir = static_cast<int32_t>(link);
  }
  *name_fits = fits;
  return dir;
}

int32_t XOLTCORE::LookupDirectory(std::string_view path) {
  if (!TableLoaded()) return -1;
  const std::string upper = platform_.UpperAnsi(std::string(path));
  PathReader reader(upper, false);
  NameKey name;
  bool fits = true;
  return WalkDirectories(reader, &name, &fits);
}

int32_t XOLTCORE::FindFile(std::string_view path, int32_t* entry, int32_t* volume) const {
  *entry = *volume = -1;
  if (!TableLoaded()) return kLookupNoFile;
  // Our choice: the empty path names no file. (Answering from the disc table
  // would read as "found" to every caller when no disc is present.)
  if (path.empty()) return kLookupNoFile;
  // A present file in one probe; anything else the walk tells apart.
  if (path_index_.Ready()) {
    uint32_t link = 0;
    const int32_t found = path_index_.Find(path, &link);
    if (found >= 0 && static_cast<int32_t>(link) < FdCount()) {
      *entry = found;
      *volume = static_cast<int32_t>(link);
      return kLookupFound;
    }
  }
  // Only a to z are upper-cased, byte by byte, so each component is
  // upper-cased as its key is made: the same bytes as upper-casing first.
  PathReader reader(path, true);
  NameKey name;
  bool fits = true;
  const int32_t dir = WalkDirectories(reader, &name, &fits);
  if (dir < 0) return kLookupNoDirectory;
  if (!fits || static_cast<size_t>(dir) >= entry_count_) return kLookupNoFile;
  const uint32_t counts = EntryAt(dir).Counts;
  uint32_t link = 0;
  const int32_t found =
      FindInRun(dir + static_cast<int32_t>(counts >> 16), counts & 0xFFFF, name, false, &link);
  // A damaged map can name a volume it does not record: nothing to open.
  if (found < 0 || static_cast<int32_t>(link) >= FdCount()) return kLookupNoFile;
  *entry = found;
  *volume = static_cast<int32_t>(link);
  return kLookupFound;
}

int32_t XOLTCORE::LocateFile(std::string_view path, int32_t* volume_index) {
  int32_t entry = -1;
  const int32_t code = FindFile(path, &entry, volume_index);
  if (code != kLookupFound) return code;
  // A volume on the hard disk has no rules to apply: no call.
  FD_Desc& fd = fd_table_[static_cast<size_t>(*volume_index)];
  if (OnFixedDisk(fd.MediaFlags)) return kLookupFound;
  return ApplyMediaRules(fd);
}

int32_t XOLTCORE::LookupFile(T_XOLTInfo& result, std::string_view path) {
  result = T_XOLTInfo{};
  int32_t entry = -1, volume = -1;
  const int32_t code = FindFile(path, &entry, &volume);
  if (code != kLookupFound) return code;
  const DirEntry& e = EntryAt(entry);
  result.Size = static_cast<int32_t>(e.Size);
  result.Offset = static_cast<int32_t>(e.Offset);
  result.VolumeIndex = volume;
  FD_Desc& fd = fd_table_[static_cast<size_t>(volume)];
  const int32_t media = ApplyMediaRules(fd);
  result.VolumePath = fd.Path;  // with the drive letter the rules gave it
  return media;
}

int32_t XOLTCORE::ApplyMediaRules(FD_Desc& volume) {
  if (OnFixedDisk(volume.MediaFlags)) return kLookupFound;
  const uint32_t flags = static_cast<uint32_t>(volume.MediaFlags) & 0xFFFF;
  const uint8_t mask = media_.DiscMask;
  if ((flags & mask) == 0) return kLookupDiscAbsent;
  char letter = 0;
  if (flags & 1) {
    letter = (mask & 1) ? media_.DiscDrive[1] : media_.DiscDrive[2];
  } else if (mask & 2) {
    letter = media_.DiscDrive[2];
  }
  // Our choice for discs 3 to 8: the path is used as it stands, since the
  // rules name a drive only for discs 1 and 2.
  if (letter != 0 && letter != ' ' && !volume.Path.empty()) volume.Path[0] = letter;
  return kLookupFound;
}

void XOLTCORE::InstallTable(std::vector<DirEntry> table, std::vector<FD_Desc> volumes) {
  ++table_generation_;
  name_index_.Clear();
  path_index_.Clear();
  dir_table_.reset();
  dir_capacity_ = entry_count_ = 0;
  if (!table.empty()) {
    dir_table_.reset(new (std::nothrow) DirEntry[table.size()]);
    if (dir_table_) {
      std::copy(table.begin(), table.end(), dir_table_.get());
      dir_capacity_ = entry_count_ = table.size();
    }
  }
  fd_table_ = std::move(volumes);
  // As LoadMap records them, from the files there now.
  for (FD_Desc& volume : fd_table_) {
    if (!volume.Identity) volume.Identity = platform_.IdentityOf(volume.Path);
  }
  // LoadMap indexes only tables that passed TableIsSound; a test may install
  // anything, and an unsound one keeps the binary search (and its bounds).
  name_index_.Clear();
  if (entry_count_ != 0 && entry_count_ <= kMaxEntries &&
      TableIsSound(dir_table_.get(), static_cast<uint32_t>(entry_count_), kFlagVolumeMask + 1)) {
    name_index_.Build(dir_table_.get(), static_cast<uint32_t>(entry_count_));
    if (name_index_.Ready()) {
      path_index_.Build(dir_table_.get(), static_cast<uint32_t>(entry_count_));
    }
  }
}

}  // namespace xolt
