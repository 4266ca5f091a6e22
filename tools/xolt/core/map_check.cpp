/*
 * Compares the directory table held by the current session with the catalogues of the configured
 * volumes, in both directions. WalkTable flattens the table into paths with volume, offset and
 * size; a first pass looks these paths up in the catalogues, and a second finds catalogue files
 * whose path the table did not give. A session must be mounted before the call, or the result is a
 * single record saying so.
 */
#include "core/map_check.h"

#include <set>
#include <utility>

#include "catalogue/xoltcore.h"
#include "core/tool_util.h"

namespace xolt::cli {
namespace {

struct MapFile {
  std::string file;  // the path in the merged directory
  uint32_t volume = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// The files of the library's table, walked from the root's group. Every
// group is entered once and every index stays inside the table, so a damaged
// table ends the walk instead of looping.
bool WalkTable(const XOLTCORE& catalogue, std::vector<MapFile>* out) {
  const auto count = static_cast<uint32_t>(catalogue.EntryCount());
  if (count == 0) return true;
  std::set<uint32_t> entered;
  // A pending item is the index of a group's first entry and the path prefix of its files; the
  // root's group starts at 0 with an empty prefix.
  std::vector<std::pair<uint32_t, std::string>> pending = {{0, ""}};
  while (!pending.empty()) {
    auto [first, prefix] = pending.back();
    pending.pop_back();
    if (!entered.insert(first).second) return false;
    for (uint32_t i = first;; ++i) {
      if (i >= count) return false;
      const DirEntry& e = catalogue.EntryAt(static_cast<int32_t>(i));
      std::string name(e.Name, kNameSize);
      // The name is cut after its last character that is not a space; for spaces alone, npos + 1
      // wraps to 0 and the whole name goes.
      name.erase(name.find_last_not_of(' ') + 1);
      if (IsDirectory(e)) {
        pending.emplace_back(e.Offset, prefix + name + "\\");
      } else {
        out->push_back({prefix + name, e.Flags & kFlagVolumeMask, e.Offset, e.Size});
      }
      if (IsLastOfGroup(e)) break;
    }
  }
  return true;
}

}  // namespace

std::vector<MapDisagreement> CompareMapWithVolumes(const GameConfig& config) {
  const Session* session = Session::Current();
  if (session == nullptr || !session->mounted()) return {{"", "", "the map can't be read"}};
  const XOLTCORE& catalogue = session->catalogue();
  std::vector<MapDisagreement> out;
  // The map's volume i is the configured volume of its recorded path.
  const auto volume_count = static_cast<uint32_t>(catalogue.FdCount());
  std::vector<const ConfiguredVolume*> volumes(volume_count, nullptr);
  for (uint32_t i = 0; i < volume_count; ++i) {
    for (const ConfiguredVolume& v : config.volumes) {
      if (v.library_path == catalogue.Volume(static_cast<int32_t>(i)).Path) volumes[i] = &v;
    }
  }
  std::vector<MapFile> files;
  // A walk that breaks off leaves the files met so far in the list, and they are still compared
  // below.
  if (!WalkTable(catalogue, &files)) out.push_back({"", "", "the map's table is damaged"});
  std::set<std::string> known;
  for (const MapFile& f : files) {
    known.insert(f.file);
    // The volume number comes from the entry's flags, so it is checked against the count before it
    // serves as an index.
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
      // Only paths are compared here: a file that several volumes hold is not reported when the
      // map takes it from one of them.
      if (!known.count(f)) out.push_back({v->host_path, f, "in the volume, but not in the map"});
    }
  }
  return out;
}

}  // namespace xolt::cli
