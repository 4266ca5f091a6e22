// The map file XOLT.DMP: the built table and its volumes, kept from one start
// to the next while the configuration and the volumes are unchanged.
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "catalogue/name_index.h"
#include "catalogue/volume_fingerprint.h"
#include "catalogue/xoltcore.h"
#include "platform/platform.h"
#include "util/dos_time.h"
#include "util/file_tool.h"
#include "util/little_endian.h"
#include "util/read_fully.h"

namespace xolt {
namespace {

constexpr char kMapSignature[] = "XOLTMAP2";
constexpr size_t kMapHeaderSize = 32;
constexpr size_t kMapVolumeRecordSize = 20;
// The volume table has room for 128 volumes, as many as a configuration can
// list; a map that records more is damaged.
constexpr uint32_t kMaxMapVolumes = 128;

// What the first 32 bytes announce, checked against the file's length: the
// volume records, the names area and the entries must fill the file exactly.
struct MapLayout {
  uint32_t map_timestamp = 0;
  int32_t config_age = 0;
  int32_t config_checksum = 0;
  uint32_t entry_count = 0;
  uint32_t volume_count = 0;
  uint32_t names_end = 0;
};

// Our choice for damaged maps: an EntryCount above 65535 or below 0, a
// VolumeCount above 128 or below 0, a NamesEnd that doesn't hold the volume
// records, and a file whose length differs from what its counts announce
// all make the map unusable (rebuilt by validation, never loaded).
bool DecodeMapHeader(const uint8_t* raw, int64_t file_size, MapLayout* out) {
  if (std::memcmp(raw, kMapSignature, 8) != 0) return false;
  out->map_timestamp = LoadLE32(raw + 8);
  out->config_age = LoadLE32Signed(raw + 12);
  out->config_checksum = LoadLE32Signed(raw + 16);
  out->entry_count = LoadLE32(raw + 20);
  out->volume_count = LoadLE32(raw + 24);
  out->names_end = LoadLE32(raw + 28);
  if (out->entry_count > kMaxEntries || out->volume_count > kMaxMapVolumes) return false;
  if (out->names_end < uint64_t{out->volume_count} * kMapVolumeRecordSize) return false;
  const uint64_t expected =
      kMapHeaderSize + uint64_t{out->names_end} + uint64_t{out->entry_count} * kDirEntrySize;
  return file_size >= 0 && static_cast<uint64_t>(file_size) == expected;
}

// Reads the volume records and their paths from the bytes after the header
// (names_end bytes). Our choice: paths are read whole whatever their length,
// since the names area bounds each one; a path runs to its first zero byte.
bool DecodeVolumes(const uint8_t* area, const MapLayout& layout, std::vector<FD_Desc>* out) {
  const uint32_t count = layout.volume_count;
  out->assign(count, FD_Desc{});
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = area + size_t{i} * kMapVolumeRecordSize;
    FD_Desc& d = (*out)[i];
    d.NameOffset = LoadLE32Signed(record);
    d.FileCount = LoadLE32Signed(record + 4);
    d.Timestamp = LoadLE32Signed(record + 8);
    d.Reserved = LoadLE32Signed(record + 12);
    d.MediaFlags = LoadLE32Signed(record + 16);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t begin = static_cast<uint32_t>((*out)[i].NameOffset);
    const uint32_t end =
        i + 1 < count ? static_cast<uint32_t>((*out)[i + 1].NameOffset) : layout.names_end;
    // Each path lies after the records, inside the area, and holds at least
    // its zero byte.
    if (begin < count * kMapVolumeRecordSize || begin >= end || end > layout.names_end) {
      return false;
    }
    const char* text = reinterpret_cast<const char*>(area + begin);
    const void* zero = std::memchr(text, 0, end - begin);
    (*out)[i].Path.assign(text, zero ? static_cast<const char*>(zero) - text : end - begin);
  }
  return true;
}

DirEntry DecodeDirEntry(const uint8_t* raw) {
  DirEntry e;
  std::memcpy(e.Name, raw, kNameSize);
  e.Size = LoadLE32(raw + 64);
  e.Offset = LoadLE32(raw + 68);
  e.Flags = LoadLE32(raw + 72);
  e.Type = LoadLE32(raw + 76);
  e.Counts = LoadLE32(raw + 80);
  return e;
}

// A name without its blank padding. Compared as views (by unsigned bytes, a
// prefix first), such names give the order in which the build places a run.
std::string_view TrimmedView(const DirEntry& e) { return {e.Name, NameLength(e.Name)}; }

}  // namespace

// The table is a tree of groups from index 0 that covers every entry once:
// each group ends inside the table with its last-entry bit, its Counts match
// its directories then files, each directory's Offset starts a group not seen
// before, and each file names a recorded volume. Lookups, listings and the
// name search can then walk it without a bound check going wrong or a loop.
// Each run is also in the order the build gives it, with no name twice, and
// Flags holds no bit beyond its eight, as every map we write has them: a
// table otherwise sound but out of order would make lookups miss files.
bool TableIsSound(const DirEntry* table, uint32_t count, uint32_t volumes) {
  std::vector<bool> seen(count, false);
  std::vector<uint32_t> pending{0};
  uint32_t covered = 0;
  while (!pending.empty()) {
    const uint32_t first = pending.back();
    pending.pop_back();
    uint32_t end = first;
    for (;;) {
      if (end >= count || seen[end]) return false;
      seen[end] = true;
      const DirEntry& e = table[end];
      if (e.Flags > 0xFF) return false;
      const bool flag_dir = (e.Flags & kFlagDirectory) != 0;
      const bool flag_last = (e.Flags & kFlagLast) != 0;
      if (flag_dir != IsDirectory(e) || flag_last != IsLastOfGroup(e)) return false;
      ++end;
      if (flag_last) break;
    }
    const uint32_t dirs = table[first].Counts >> 16, files = table[first].Counts & 0xFFFF;
    if (uint64_t{dirs} + files != end - first) return false;
    std::string_view before;
    for (uint32_t i = first; i < end; ++i) {
      const DirEntry& e = table[i];
      if (IsDirectory(e) != (i < first + dirs)) return false;
      const std::string_view name = TrimmedView(e);
      if (i != first && i != first + dirs && !(before < name)) return false;
      before = name;
      if (IsDirectory(e)) {
        if (e.Offset >= count) return false;
        pending.push_back(e.Offset);
      } else if ((e.Flags & kFlagVolumeMask) >= volumes) {
        return false;
      }
    }
    covered += end - first;
  }
  return covered == count;
}

bool XOLTCORE::WriteMap(const std::vector<DirEntry>& table,
                        const std::vector<int32_t>& file_counts) {
  const ConfigStampValue stamp = ConfigStamp();
  if (read_fault_) return false;  // the stamp may not be the file's
  const uint32_t map_timestamp = PackDosTime(platform_.LocalTime());

  uint64_t names = 0;
  for (const VLE_Node& v : volume_list_) names += v.Path.size() + 1;
  const uint64_t names_end = kMapVolumeRecordSize * volume_list_.size() + names;
  const uint64_t total = kMapHeaderSize + names_end + uint64_t{table.size()} * kDirEntrySize;
  if (names_end > 0x7FFFFFFF || table.size() > kMaxEntries) return false;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[total]);
  if (!bytes) return false;
  uint8_t* at = bytes.get();
  std::memcpy(at, kMapSignature, 8);
  StoreLE32(at + 8, map_timestamp);
  StoreLE32(at + 12, static_cast<uint32_t>(stamp.ConfigAge));
  StoreLE32(at + 16, static_cast<uint32_t>(stamp.ConfigChecksum));
  StoreLE32(at + 20, static_cast<uint32_t>(table.size()));
  StoreLE32(at + 24, static_cast<uint32_t>(volume_list_.size()));
  StoreLE32(at + 28, static_cast<uint32_t>(names_end));
  at += kMapHeaderSize;
  uint32_t name_offset = static_cast<uint32_t>(kMapVolumeRecordSize * volume_list_.size());
  for (size_t i = 0; i < volume_list_.size(); ++i) {
    StoreLE32(at, name_offset);
    StoreLE32(at + 4, static_cast<uint32_t>(file_counts[i]));
    StoreLE32(at + 8, static_cast<uint32_t>(volume_list_[i].Timestamp));
    const std::optional<FileIdentity>& identity = volume_list_[i].Identity;
    StoreLE32(at + 12, identity ? VolumeFingerprint(identity->size, identity->write_time) : 0);
    StoreLE32(at + 16, static_cast<uint32_t>(volume_list_[i].MediaFlags));
    name_offset += static_cast<uint32_t>(volume_list_[i].Path.size() + 1);
    at += kMapVolumeRecordSize;
  }
  for (const VLE_Node& v : volume_list_) {
    std::memcpy(at, v.Path.data(), v.Path.size());
    at[v.Path.size()] = 0;
    at += v.Path.size() + 1;
  }
  for (const DirEntry& e : table) {
    std::memcpy(at, e.Name, kNameSize);
    StoreLE32(at + 64, e.Size);
    StoreLE32(at + 68, e.Offset);
    StoreLE32(at + 72, e.Flags & 0xFF);
    StoreLE32(at + 76, e.Type);
    StoreLE32(at + 80, e.Counts);
    at += kDirEntrySize;
  }

  // The map is written under a temporary name and renamed over XOLT.DMP, so
  // a start that dies half-way leaves the old map or none, never a torn one.
  return FileTool::WriteWhole(platform_, map_file_name_, bytes.get(), static_cast<size_t>(total),
                              map_timestamp);
}

bool XOLTCORE::MapVolumeUnchanged(const std::vector<FD_Desc>& recorded, size_t i) const {
  for (const VLE_Node& v : volume_list_) {
    if (v.Path != recorded[i].Path) continue;
    if (v.Timestamp != recorded[i].Timestamp) return false;
    // A volume packed again under its old Timestamp (a rebuild, a copy from
    // a backup) has other bytes at the recorded offsets, which its
    // fingerprint tells. Our choice: Reserved 0 (a map written without a
    // fingerprint) and a volume whose identity can't be told are judged by
    // the Timestamp alone.
    const uint32_t kept = static_cast<uint32_t>(recorded[i].Reserved);
    return kept == 0 || !v.Identity ||
           VolumeFingerprint(v.Identity->size, v.Identity->write_time) == kept;
  }
  return false;
}

void XOLTCORE::RecordVolumeIdentities() {
  for (size_t i = 0; i < fd_table_.size(); ++i) {
    FD_Desc& volume = fd_table_[i];
    volume.Identity.reset();
    // The map lists the volumes in the configuration's order, so the one at
    // the same index is nearly always the one.
    if (i < listed_identities_.size() && listed_identities_[i].first == volume.Path) {
      volume.Identity = listed_identities_[i].second;
      continue;
    }
    for (const auto& [path, identity] : listed_identities_) {
      if (path == volume.Path) {
        volume.Identity = identity;
        break;
      }
    }
  }
}

bool XOLTCORE::ValidateMap() {
  bool valid = true;
  if (media_.CdDrives.find(media_.StartDrive) != std::string::npos) {
    map_file_name_ = "C:\\XOLT.DMP";
    valid = false;
  }
  if (valid) {
    valid = false;
    const std::optional<uint32_t> file_time = platform_.LastWriteTime(map_file_name_);
    int32_t os_error = 0;
    std::unique_ptr<File> file = platform_.OpenRead(map_file_name_, &os_error);
    uint8_t raw[kMapHeaderSize];
    MapLayout layout;
    if (file && ReadExactly(*file, raw, kMapHeaderSize) &&
        DecodeMapHeader(raw, file->Size(), &layout) && file_time &&
        layout.map_timestamp == *file_time) {
      const ConfigStampValue now = ConfigStamp();
      if (layout.config_age == now.ConfigAge && layout.config_checksum == now.ConfigChecksum) {
        volume_list_.clear();
        volume_count_ = 0;
        LoadVolumeList();
        if (layout.volume_count == volume_list_.size()) {
          std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[layout.names_end + 1]);
          std::vector<FD_Desc> recorded;
          if (area && ReadExactly(*file, area.get(), layout.names_end) &&
              DecodeVolumes(area.get(), layout, &recorded)) {
            valid = true;
            for (size_t i = 0; i < recorded.size() && valid; ++i) {
              valid = MapVolumeUnchanged(recorded, i);
            }
          }
        }
      }
    }
  }
  volume_list_.clear();
  if (!valid) BuildDirectory();
  return valid;
}

void XOLTCORE::LoadMap() {
  FreeDirectory();
  if (map_write_failed_) return;
  int32_t os_error = 0;
  std::unique_ptr<File> file = platform_.OpenRead(map_file_name_, &os_error);
  if (!file) return;
  uint8_t raw[kMapHeaderSize];
  MapLayout layout;
  // LoadMap trusts nothing either: a map that passed validation may still
  // have been changed since, and a table that points outside itself would
  // send every lookup out of bounds.
  if (!ReadExactly(*file, raw, kMapHeaderSize) || !DecodeMapHeader(raw, file->Size(), &layout)) {
    return;
  }
  if (layout.entry_count == 0) return;
  const size_t rest = size_t{layout.names_end} + size_t{layout.entry_count} * kDirEntrySize;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[rest]);
  if (!bytes || !ReadExactly(*file, bytes.get(), rest)) return;
  std::vector<FD_Desc> volumes;
  if (!DecodeVolumes(bytes.get(), layout, &volumes)) return;
  if (!dir_table_ || dir_capacity_ < layout.entry_count) {
    dir_table_.reset(new (std::nothrow) DirEntry[layout.entry_count]);
    dir_capacity_ = dir_table_ ? layout.entry_count : 0;
    if (!dir_table_) return;
  }
  const uint8_t* entries = bytes.get() + layout.names_end;
  for (uint32_t i = 0; i < layout.entry_count; ++i) {
    dir_table_[i] = DecodeDirEntry(entries + size_t{i} * kDirEntrySize);
  }
  if (!TableIsSound(dir_table_.get(), layout.entry_count, layout.volume_count)) return;
  entry_count_ = layout.entry_count;
  fd_table_ = std::move(volumes);
  RecordVolumeIdentities();
  name_index_.Build(dir_table_.get(), layout.entry_count);
  if (name_index_.Ready()) path_index_.Build(dir_table_.get(), layout.entry_count);
}

void XOLTCORE::FreeDirectory() {
  ++table_generation_;
  name_index_.Clear();
  path_index_.Clear();
  entry_count_ = 0;  // the storage stays for the next table
}

}  // namespace xolt
