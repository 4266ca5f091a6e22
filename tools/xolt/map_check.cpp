/*
 * Compares the saved map XOLT.DMP with the catalogues of the configured volumes, in both
 * directions. The header and counts are checked against the map's size first, then the map's
 * volumes are matched to configured ones by path, and WalkTable flattens the directory table into
 * a list of files. Each file is looked up in the catalogue of its volume, and finally each
 * catalogue is searched for files that the map doesn't name. Differences are collected as text
 * instead of ending the comparison; only a map too short to read stops it early.
 */
#include "map_check.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "tool_util.h"

namespace xolt::cli {
namespace {

constexpr size_t kMapHeader = 32;
constexpr size_t kVolumeRecord = 20;
// An entry holds a name padded with spaces in its first 64 bytes, then 32-bit fields: the size at
// 64, at 68 the data offset or, for a directory, the index of its first child, the volume at 72
// and the type bits at 76.
constexpr size_t kDirEntrySize = 84;
constexpr uint32_t kDirectoryBit = 0x80000000u;
constexpr uint32_t kLastBit = 0x40000000u;

struct MapFile {
  std::string file;  // the path in the merged directory
  uint32_t volume = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// The files of the map's table, walked from the root's group. Every group is
// entered once and every read stays inside the table, so a damaged table
// ends the walk instead of looping.
bool WalkTable(const std::string& map, size_t table, uint32_t count, std::vector<MapFile>* out) {
  std::set<uint32_t> entered;
  // Groups still to visit: the index of the first entry and the path in front of its names.
  std::vector<std::pair<uint32_t, std::string>> pending = {{0, ""}};
  while (!pending.empty()) {
    auto [first, prefix] = pending.back();
    pending.pop_back();
    // Coming to a group twice, through a loop or through two directories that share it, counts as
    // damage.
    if (!entered.insert(first).second) return false;
    for (uint32_t i = first;; ++i) {
      // Stops a group that lacks its last-entry bit, and also a table of no entries at all.
      if (i >= count) return false;
      const size_t at = table + kDirEntrySize * size_t{i};
      std::string name = map.substr(at, 64);
      // For a name of spaces only, the search gives npos, which plus one is 0, so the whole name
      // is erased.
      name.erase(name.find_last_not_of(' ') + 1);
      const uint32_t type = Load32(map, at + 76);
      if (type & kDirectoryBit) {
        pending.emplace_back(Load32(map, at + 68), prefix + name + "\\");
      } else {
        out->push_back({prefix + name, Load32(map, at + 72) & 0x3F, Load32(map, at + 68),
                        Load32(map, at + 64)});
      }
      if (type & kLastBit) break;
    }
  }
  return true;
}

}  // namespace

std::vector<MapDisagreement> CompareMapWithVolumes(const GameConfig& config) {
  std::vector<MapDisagreement> out;
  const std::optional<std::string> host = ResolveNoCase(".", "XOLT.DMP");
  std::ifstream in(host.value_or("XOLT.DMP"), std::ios::binary);
  const std::string map((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The counts below are read from bytes 20 to 31, so a shorter map can't be examined. A file that
  // didn't open reads as empty and ends here too.
  if (map.size() < kMapHeader) return {{"", "", "the map can't be read"}};
  const uint32_t entry_count = Load32(map, 20) & 0xFFFF;
  const uint32_t volume_count = Load32(map, 24);
  const uint64_t table = kMapHeader + uint64_t{Load32(map, 28)};
  // The sums are made in 64 bits, so large counts can't wrap round and pass. With two volumes the
  // records end at 32 + 2 * 20 = 72.
  if (volume_count > 128 || kMapHeader + kVolumeRecord * uint64_t{volume_count} > map.size() ||
      table + kDirEntrySize * uint64_t{entry_count} > map.size()) {
    return {{"", "", "the map is shorter than its counts announce"}};
  }
  // The map's volume i is the configured volume of its recorded path.
  std::vector<const ConfiguredVolume*> volumes(volume_count, nullptr);
  for (uint32_t i = 0; i < volume_count; ++i) {
    const uint32_t from = Load32(map, kMapHeader + kVolumeRecord * i);
    // The slot stays null, and files that name this volume are reported below as unreadable.
    if (kMapHeader + uint64_t{from} >= map.size()) continue;
    // c_str() cuts the copy at the first zero byte, where the recorded path ends.
    const std::string path = map.substr(kMapHeader + from).c_str();
    for (const ConfiguredVolume& v : config.volumes) {
      if (v.library_path == path) volumes[i] = &v;
    }
  }
  std::vector<MapFile> files;
  // The files gathered before the damage are still compared.
  if (!WalkTable(map, static_cast<size_t>(table), entry_count, &files)) {
    out.push_back({"", "", "the map's table is damaged"});
  }
  std::set<std::string> known;
  for (const MapFile& f : files) {
    // Noted before any test, so a file that disagrees is not reported a second time by the loop
    // over the catalogues.
    known.insert(f.file);
    const ConfiguredVolume* v = f.volume < volume_count ? volumes[f.volume] : nullptr;
    const authoring::VolumeTree* tree = v != nullptr ? CatalogueOf(*v) : nullptr;
    if (tree == nullptr) {
      out.push_back(
          {v != nullptr ? v->host_path : "", f.file,
           "the map names volume #" + std::to_string(f.volume) + ", which can't be read"});
      continue;
    }
    const authoring::VolumeEntry* e = authoring::FindEntry(*tree, f.file);
    if (e == nullptr || e->is_dir) {
      out.push_back({v->host_path, f.file, "in the map, but the volume holds no such file"});
    } else if (e->offset != f.offset || e->size != f.size) {
      out.push_back({v->host_path, f.file,
                     "the map has " + std::to_string(f.size) + " bytes at " +
                         std::to_string(f.offset) + ", the volume " + std::to_string(e->size) +
                         " bytes at " + std::to_string(e->offset)});
    }
  }
  for (const ConfiguredVolume* v : volumes) {
    if (v == nullptr) continue;
    const authoring::VolumeTree* tree = CatalogueOf(*v);
    if (tree == nullptr) continue;
    for (const std::string& f : FilePaths(*tree)) {
      // known holds paths without their volume, so a file that the map takes from another volume
      // is not counted as lacking.
      if (!known.count(f)) out.push_back({v->host_path, f, "in the volume, but not in the map"});
    }
  }
  return out;
}

}  // namespace xolt::cli
