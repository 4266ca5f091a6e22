// Path lookups in the loaded table. One binary search per component, each
// probe a fixed 64-byte comparison; nothing is allocated per directory.
#include <algorithm>
#include <cstring>
#include <new>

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

std::string TrimmedName(const DirEntry& e) {
  size_t begin = 0, end = kNameSize;
  while (begin < end && static_cast<unsigned char>(e.Name[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(e.Name[end - 1]) <= 0x20) --end;
  return std::string(e.Name + begin, end - begin);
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

int32_t XOLTCORE::WalkDirectories(std::string_view path, std::string_view* rest) const {
  int32_t dir = 0;
  char key[kNameSize];
  for (size_t slash; (slash = path.find('\\')) != std::string_view::npos;) {
    const std::string component(path.substr(0, slash));
    path = path.substr(slash + 1, 255);
    if (component.size() > kNameSize) return -1;
    MakeNameKey(component, key);
    if (static_cast<size_t>(dir) >= entry_count_) return -1;
    const int32_t found = SearchGroup(dir, EntryAt(dir).Counts >> 16, key);
    if (found < 0) return -1;
    dir = static_cast<int32_t>(EntryAt(found).Offset);
  }
  *rest = path;
  return dir;
}

int32_t XOLTCORE::LookupDirectory(std::string_view path) {
  if (!TableLoaded()) return -1;
  const std::string upper = platform_.UpperAnsi(std::string(path));
  std::string_view rest;
  return WalkDirectories(upper, &rest);
}

int32_t XOLTCORE::LookupFile(T_XOLTInfo& result, std::string_view path) {
  result = T_XOLTInfo{};
  if (!TableLoaded()) return kLookupNoFile;
  // Our choice: the empty path names no file. (Answering from the disc table
  // would read as "found" to every caller when no disc is present.)
  if (path.empty()) return kLookupNoFile;
  std::string upper(path.substr(0, path.find('\0')));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string_view name;
  const int32_t dir = WalkDirectories(upper, &name);
  if (dir < 0) return kLookupNoDirectory;
  if (name.size() > kNameSize || static_cast<size_t>(dir) >= entry_count_) {
    return kLookupNoFile;
  }
  char key[kNameSize];
  MakeNameKey(std::string(name), key);
  const uint32_t counts = EntryAt(dir).Counts;
  const int32_t found = SearchGroup(dir + static_cast<int32_t>(counts >> 16), counts & 0xFFFF, key);
  if (found < 0) return kLookupNoFile;
  const DirEntry& entry = EntryAt(found);
  result.Size = static_cast<int32_t>(entry.Size);
  result.Offset = static_cast<int32_t>(entry.Offset);
  result.VolumeIndex = static_cast<int32_t>(entry.Flags & kFlagVolumeMask);
  if (result.VolumeIndex >= FdCount()) {
    // A damaged map can name a volume it does not record: nothing to open.
    result = T_XOLTInfo{};
    return kLookupNoFile;
  }
  FD_Desc& volume = fd_table_[static_cast<size_t>(result.VolumeIndex)];
  const int32_t media = ApplyMediaRules(volume);
  result.VolumePath = volume.Path;
  return media;
}

int32_t XOLTCORE::ApplyMediaRules(FD_Desc& volume) {
  const uint32_t flags = static_cast<uint32_t>(volume.MediaFlags) & 0xFFFF;
  if (flags & 0x80) return kLookupFound;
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
  dir_table_.reset();
  entry_count_ = 0;
  if (!table.empty()) {
    dir_table_.reset(new (std::nothrow) DirEntry[table.size()]);
    if (dir_table_) {
      std::copy(table.begin(), table.end(), dir_table_.get());
      entry_count_ = table.size();
    }
  }
  fd_table_ = std::move(volumes);
}

}  // namespace xolt
