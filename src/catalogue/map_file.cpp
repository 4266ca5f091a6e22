// The map file XOLT.DMP: the built table and its volumes, kept from one start
// to the next while the configuration and the volumes are unchanged.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "catalogue/volume_fingerprint.h"
#include "catalogue/xoltcore.h"
#include "platform/platform.h"
#include "util/dos_time.h"
#include "util/file_tool.h"
#include "util/little_endian.h"
#include "util/read_fully.h"

namespace xolt {
namespace {

// The Reserved word of a volume of this identity; 0 when it has none. The
// change time stays out of it: a chmod, a new hard link or a restored backup
// moves it on files whose bytes are what the map describes, and every such
// touch would otherwise cost the next start a rebuild. Within one run the
// opens check it (the volume cache).
uint32_t FingerprintOf(const std::optional<FileIdentity>& identity) {
  return identity ? VolumeFingerprint(identity->size, identity->write_time) : 0;
}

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

// The map's entries are the table itself: DirEntry has the file's layout, so
// a load reads them straight into the table and a build writes them straight
// from it, with no copy to encode or decode.
static_assert(std::endian::native == std::endian::little,
              "the table is read and written as the map stores it, little-endian");
static_assert(std::is_trivially_copyable_v<DirEntry> && offsetof(DirEntry, Size) == 64 &&
              offsetof(DirEntry, Counts) == 80);

}  // namespace

// The table is a tree of groups from index 0 that covers every entry once:
// each group ends inside the table with its last-entry bit, its Counts match
// its directories then files, each directory's Offset starts a group not seen
// before, and each file names a recorded volume. Lookups, listings and the
// name search can then walk it without a bound check going wrong or a loop.
// Each run is also in the order the build gives it, with no name twice, and
// Flags holds no bit beyond its eight, as every map we write has them: a
// table otherwise sound but out of order would make lookups miss files.
bool TableIsSound(const DirEntry* table, uint32_t count, uint32_t volumes, uint32_t* groups) {
  // One pass over each group, the Counts of its first entry giving its
  // extent: every entry of it then has the kind and the last-entry bit its
  // place calls for, which is what ending at the first last-entry bit and
  // matching the Counts to what was passed amounts to. Flags holds no bit
  // beyond its eight. The groups' extents must then tile the table; a walk
  // that passes more entries than the table has (a directory that leads back
  // to a group walked before) stops there, so no table can make it endless.
  std::vector<std::pair<uint32_t, uint32_t>> extents;  // first, end
  std::vector<uint32_t> pending{0};
  uint64_t covered = 0;
  // Each entry's Flags above its volume, with Type's two bits in a word of
  // their own above them, must be what its place calls for: no other bit of
  // Flags set, and none of them standing in for one of Type's.
  static_assert(kTypeDirectory >> 30 == kFlagDirectory >> 6 && kTypeLast >> 30 == kFlagLast >> 6);
  const auto bits = [](const DirEntry& e) {
    return uint64_t{e.Flags & ~kFlagVolumeMask} | uint64_t{e.Type >> 30} << 32;
  };
  // What bits gives for an entry of these Flags with the Type that they call for.
  const auto kind = [](uint32_t flags) { return uint64_t{flags} | uint64_t{flags >> 6} << 32; };
  static_assert(kTypeLast < kTypeDirectory && kFlagVolumeMask + 1 == kFlagLast);
  const uint32_t plain_file = std::min(volumes, kFlagVolumeMask + 1);
  while (!pending.empty()) {
    const uint32_t first = pending.back();
    pending.pop_back();
    if (first >= count) return false;
    const uint32_t dirs = table[first].Counts >> 16, files = table[first].Counts & 0xFFFF;
    const uint32_t size = dirs + files;
    if (size == 0 || size > count - first) return false;
    covered += size;
    if (covered > count) return false;
    const uint32_t end = first + size;
    const uint32_t dir_end = first + dirs;
    // Every entry but the last, whose bits are checked below; each after
    // the first of its kind in order after the one before it.
    for (uint32_t i = first; i < dir_end; ++i) {
      const DirEntry& e = table[i];
      if (bits(e) != kind(kFlagDirectory) && i + 1 != end) return false;
      if (i != first && CompareRunNames(table[i - 1].Name, e.Name) >= 0) return false;
      pending.push_back(e.Offset);
    }
    if (files != 0) {
      // A file before the last entry has Flags below plain_file (a recorded
      // volume, no other bit) and neither of Type's bits. The files are most
      // of a table: each name's first word is loaded once. Where the earlier
      // name's first eight bytes hold no control byte and compare below the
      // later's in order, the first differing bytes are both blanks or
      // above and the earlier is the lower, which is CompareRunNames's
      // answer; RunNameBefore answers the rest.
      const uint32_t last_file = end - 1;
      uint64_t before = NameWord(table[dir_end].Name);
      uint64_t before_key = OrderKey(before);
      bool before_plain = NoControlBytes(before);
      for (uint32_t i = dir_end; i < last_file; ++i) {
        const DirEntry& e = table[i];
        if (e.Flags >= plain_file || e.Type >= kTypeLast) return false;
        const uint64_t word = NameWord(table[i + 1].Name);
        const uint64_t key = OrderKey(word);
        if (!(before_plain && before_key < key) &&
            !RunNameBefore(table[i].Name, before, table[i + 1].Name, word)) {
          return false;
        }
        before = word;
        before_key = key;
        before_plain = NoControlBytes(word);
      }
      if ((table[last_file].Flags & kFlagVolumeMask) >= volumes) return false;
    }
    const uint32_t last = (end - 1 < dir_end ? kFlagDirectory : 0) | kFlagLast;
    if (bits(table[end - 1]) != kind(last)) return false;
    extents.emplace_back(first, end);
  }
  if (covered != count) return false;
  // As many entries as the table has: the groups tile it exactly when each
  // begins where the one before it ends.
  std::sort(extents.begin(), extents.end());
  uint32_t next = 0;
  for (const auto& [first, end] : extents) {
    if (first != next) return false;
    next = end;
  }
  if (groups) *groups = static_cast<uint32_t>(extents.size());
  return true;
}

FileTool::WriteOutcome XOLTCORE::WriteMap(TableEntries& table,
                                          const std::vector<int32_t>& file_counts) {
  constexpr FileTool::WriteOutcome kFailed = FileTool::WriteOutcome::kFailed;
  const ConfigStampValue stamp = ConfigStamp();
  if (read_fault_) return kFailed;  // the stamp may not be the file's
  const uint32_t map_timestamp = PackDosTime(platform_.LocalTime());

  uint64_t names = 0;
  for (const VLE_Node& v : volume_list_) names += v.Path.size() + 1;
  const uint64_t names_end = kMapVolumeRecordSize * volume_list_.size() + names;
  const uint64_t head_size = kMapHeaderSize + names_end;
  if (names_end > 0x7FFFFFFF || table.size() > kMaxEntries) return kFailed;
  std::unique_ptr<uint8_t[]> head(new (std::nothrow) uint8_t[head_size]);
  if (!head) {
    short_of_memory_ = true;
    return kFailed;
  }
  uint8_t* at = head.get();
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
    StoreLE32(at + 12, FingerprintOf(identity));
    StoreLE32(at + 16, static_cast<uint32_t>(volume_list_[i].MediaFlags));
    name_offset += static_cast<uint32_t>(volume_list_[i].Path.size() + 1);
    at += kMapVolumeRecordSize;
  }
  for (const VLE_Node& v : volume_list_) {
    std::memcpy(at, v.Path.data(), v.Path.size());
    at[v.Path.size()] = 0;
    at += v.Path.size() + 1;
  }
  // Flags cut to the eight bits the map keeps, so the table kept for this
  // start is the map's.
  for (DirEntry& e : table) e.Flags &= 0xFF;

  // The map is written under a temporary name and renamed over XOLT.DMP, so
  // a start that dies half-way leaves the old map or none, never a torn one.
  FileTool::StreamedWrite out(platform_, map_file_name_);
  out.Write(head.get(), static_cast<size_t>(head_size));
  if (!table.empty()) out.Write(table.data(), table.size() * kDirEntrySize);
  return out.Commit(map_timestamp);
}

void XOLTCORE::KeepBuiltTable(TableEntries table, const std::vector<int32_t>& file_counts) {
  std::vector<FD_Desc> volumes(volume_list_.size());
  int32_t name_offset = static_cast<int32_t>(kMapVolumeRecordSize * volume_list_.size());
  for (size_t i = 0; i < volume_list_.size(); ++i) {
    const VLE_Node& v = volume_list_[i];
    FD_Desc& d = volumes[i];
    d.NameOffset = name_offset;
    d.FileCount = file_counts[i];
    d.Timestamp = v.Timestamp;
    d.Reserved = static_cast<int32_t>(FingerprintOf(v.Identity));
    d.MediaFlags = v.MediaFlags;
    d.Path = v.Path;
    name_offset += static_cast<int32_t>(v.Path.size() + 1);
  }
  built_ = BuiltTable{std::move(table), std::move(volumes)};
}

const VLE_Node* XOLTCORE::ListedVolume(const std::string& path, size_t hint) const {
  // The list holds each path once, so a match at the hint is the only one;
  // the map lists the volumes in the configuration's order, so it nearly
  // always is there.
  if (hint < volume_list_.size() && volume_list_[hint].Path == path) return &volume_list_[hint];
  for (const VLE_Node& v : volume_list_) {
    if (v.Path == path) return &v;
  }
  return nullptr;
}

bool XOLTCORE::MapVolumeUnchanged(const std::vector<FD_Desc>& recorded, size_t i) const {
  if (const VLE_Node* listed = ListedVolume(recorded[i].Path, i)) {
    const VLE_Node& v = *listed;
    if (v.Timestamp != recorded[i].Timestamp) return false;
    // A volume packed again under its old Timestamp (a rebuild, a copy from
    // a backup) has other bytes at the recorded offsets, which its
    // fingerprint tells. Our choice: Reserved 0 (a map written without a
    // fingerprint) and a volume whose identity can't be told are judged by
    // the Timestamp alone.
    const uint32_t kept = static_cast<uint32_t>(recorded[i].Reserved);
    return kept == 0 || !v.Identity || FingerprintOf(v.Identity) == kept;
  }
  return false;
}

std::string XOLTCORE::VolumeChange(const FD_Desc& recorded, size_t i) const {
  if (const VLE_Node* listed = ListedVolume(recorded.Path, i)) {
    const VLE_Node& v = *listed;
    if (v.Timestamp != recorded.Timestamp) {
      return "volume " + v.Path + " has Timestamp " + std::to_string(v.Timestamp) +
             ", the map recorded " + std::to_string(recorded.Timestamp);
    }
    return "volume " + v.Path +
           " was written again since the map was built (its length or date changed)";
  }
  return "volume " + recorded.Path + " is no longer listed under that path";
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

bool XOLTCORE::TakeRecordedVolume(const std::string& path, const std::vector<FD_Desc>* recorded,
                                  VLE_Node* node) {
  if (!recorded) return false;
  // The record this volume had is the first of its path. The map lists the
  // volumes in the configuration's order, so it is nearly always at the
  // index the volume takes now, and there it is the first when no path is
  // recorded twice.
  const size_t hint = volume_list_.size();
  const FD_Desc* found = nullptr;
  if (recorded_paths_distinct_ && hint < recorded->size() && (*recorded)[hint].Path == path) {
    found = &(*recorded)[hint];
  } else {
    for (const FD_Desc& volume : *recorded) {
      if (volume.Path == path) {
        found = &volume;
        break;
      }
    }
  }
  if (found) {
    const FD_Desc& volume = *found;
    // A map written without fingerprints has nothing to compare with.
    if (volume.Reserved == 0) return false;
    // Our choice: a volume whose size and last-write time give the recorded
    // fingerprint is the recorded one, and its header is not read again: a
    // warm start then costs one look at each volume instead of an open, a
    // read and a close. Only another volume of the very same size given the
    // very same last-write time (a deliberate touch, or a rewrite within one
    // tick of a file system clock that coarse) passes unseen; reading the
    // header could have caught that only where its Timestamp differs. The
    // platform answers no identity for a FIFO, a device or a folder, and
    // such a name goes through the header check as before.
    std::optional<FileIdentity> identity = platform_.IdentityOf(path);
    if (!identity || FingerprintOf(identity) != static_cast<uint32_t>(volume.Reserved))
      return false;
    node->FileCount = volume.FileCount;
    node->Timestamp = volume.Timestamp;
    node->Identity = identity;
    return true;
  }
  return false;
}

bool XOLTCORE::ValidateMap(std::optional<int32_t> config_age, std::optional<uint32_t> map_time) {
  kept_map_.reset();
  bool valid = true;
  map_rebuild_reason_.clear();
  const auto because = [this](std::string reason) {
    if (map_rebuild_reason_.empty()) map_rebuild_reason_ = std::move(reason);
  };
  if (media_.CdDrives.find(media_.StartDrive) != std::string::npos) {
    map_file_name_ = "C:\\XOLT.DMP";
    valid = false;
    because("the program starts from a CD drive");
  }
  if (valid) {
    valid = false;
    const std::optional<uint32_t> file_time =
        map_time ? map_time : platform_.LastWriteTime(map_file_name_);
    int32_t os_error = 0;
    std::unique_ptr<File> file = platform_.OpenRead(map_file_name_, &os_error);
    uint8_t raw[kMapHeaderSize];
    MapLayout layout;
    std::vector<FD_Desc> recorded;
    if (!file) {
      because("there is no XOLT.DMP");
    } else if (!ReadExactly(*file, raw, kMapHeaderSize) ||
               !DecodeMapHeader(raw, file->Size(), &layout)) {
      because("its header is damaged or cut short");
    } else if (!file_time || layout.map_timestamp != *file_time) {
      because("the map file was touched after it was written");
    } else {
      std::optional<std::string> config_text;
      const ConfigStampValue now = ConfigStamp(config_age, &config_text);
      if (layout.config_age != now.ConfigAge) {
        because("XOLT.CFG has another date");
      } else if (layout.config_checksum != now.ConfigChecksum) {
        because("XOLT.CFG has other contents");
      } else {
        // The records come first, so that the volume list can take each
        // volume that is unchanged since as recorded.
        std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[layout.names_end + 1]);
        if (area && ReadExactly(*file, area.get(), layout.names_end) &&
            DecodeVolumes(area.get(), layout, &recorded)) {
          volume_list_.clear();
          volume_count_ = 0;
          LoadVolumeList(&recorded, config_text ? &*config_text : nullptr);
          // Our choice: a map that records one path for two volumes is
          // damaged, since the list holds each path once: the entries of
          // the second would be read from the first. It is built again.
          valid = recorded_paths_distinct_;
          if (!valid) because("its volume records name one path twice");
          if (valid && layout.volume_count != volume_list_.size()) {
            valid = false;
            because("the map records " + std::to_string(layout.volume_count) +
                    " volumes, the configuration now yields " +
                    std::to_string(volume_list_.size()));
          }
          for (size_t i = 0; i < recorded.size() && valid; ++i) {
            valid = MapVolumeUnchanged(recorded, i);
            if (!valid) because(VolumeChange(recorded[i], i));
          }
        } else {
          because("its volume records are damaged");
        }
      }
    }
    // A start without volumes fails before it loads, so only a map with
    // some stays open for the load.
    if (valid && volume_count_ > 0) {
      kept_map_ = KeptMap{std::move(file), layout.entry_count, std::move(recorded)};
    }
  }
  volume_list_.clear();
  if (!valid) BuildDirectory();
  return valid;
}

void XOLTCORE::LoadMap() {
  FreeDirectory();
  std::optional<KeptMap> kept = std::exchange(kept_map_, std::nullopt);
  std::optional<BuiltTable> built = std::exchange(built_, std::nullopt);
  if (map_write_failed_) return;
  if (built) {
    // Our choice: a table this start has just built and written to the map
    // is taken as it is, not read back from the file. Another process in
    // the same folder may have renamed its own map over ours meanwhile, one
    // built from other versions of the volumes than those we checked; the
    // table we built is the one that fits the volumes we recorded.
    // Its storage becomes the table's; the storage the table had goes with
    // the rest of the build.
    dir_table_.swap(built->table);
    const auto count = static_cast<uint32_t>(dir_table_.size());
    if (count == 0 || count > kMaxEntries) return;
    const auto volume_count = static_cast<uint32_t>(built->volumes.size());
    uint32_t groups = 0;
    if (!TableIsSound(dir_table_.data(), count, volume_count, &groups)) return;
    entry_count_ = count;
    fd_table_ = std::move(built->volumes);
    RecordVolumeIdentities();
    lookup_.Attach(dir_table_.data(), count, volume_count, true, groups);
    return;
  }
  std::unique_ptr<File> file;
  uint32_t entry_count = 0;
  std::vector<FD_Desc> volumes;
  if (kept) {
    // The header and the records were read and checked by the validation
    // that kept this open file; what follows them is read from it, so all
    // of the table comes from the one file that was validated.
    file = std::move(kept->file);
    entry_count = kept->entry_count;
    volumes = std::move(kept->volumes);
    if (entry_count == 0) return;
  } else {
    int32_t os_error = 0;
    file = platform_.OpenRead(map_file_name_, &os_error);
    if (!file) return;
    uint8_t raw[kMapHeaderSize];
    MapLayout layout;
    // LoadMap trusts nothing either: a map that passed validation may still
    // have been changed since, and a table that points outside itself would
    // send every lookup out of bounds.
    if (!ReadExactly(*file, raw, kMapHeaderSize) || !DecodeMapHeader(raw, file->Size(), &layout) ||
        layout.entry_count == 0) {
      return;
    }
    std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[layout.names_end + size_t{1}]);
    if (!area) short_of_memory_ = true;
    if (!area || !ReadExactly(*file, area.get(), layout.names_end) ||
        !DecodeVolumes(area.get(), layout, &volumes)) {
      return;
    }
    entry_count = layout.entry_count;
  }
  if (dir_table_.size() < entry_count) {
    try {
      dir_table_.resize(entry_count);
    } catch (const std::bad_alloc&) {
      short_of_memory_ = true;
      return;
    }
  }
  if (!ReadExactly(*file, dir_table_.data(), int64_t{entry_count} * int64_t{kDirEntrySize})) {
    return;
  }
  const auto volume_count = static_cast<uint32_t>(volumes.size());
  uint32_t groups = 0;
  if (!TableIsSound(dir_table_.data(), entry_count, volume_count, &groups)) return;
  entry_count_ = entry_count;
  fd_table_ = std::move(volumes);
  RecordVolumeIdentities();
  lookup_.Attach(dir_table_.data(), entry_count, volume_count, true, groups);
}

void XOLTCORE::FreeDirectory() {
  ++table_generation_;
  lookup_.Detach();
  entry_count_ = 0;  // the storage stays for the next table
}

void XOLTCORE::AbandonStart() noexcept {
  FreeDirectory();
  built_.reset();
  kept_map_.reset();
  map_kept_ = false;
  volume_list_.clear();
  volume_count_ = 0;
}

}  // namespace xolt
