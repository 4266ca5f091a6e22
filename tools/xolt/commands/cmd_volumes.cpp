// volumes: what XOLT.CFG yields, how each volume fares in the merge, and
// whether the saved map will be reused.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/game_config.h"
#include "core/map_check.h"
#include "core/tool_util.h"

namespace xolt::cli {
namespace {

struct Standing {
  int files = 0;
  int wins = 0;
  int shadowed = 0;
  int unreachable = 0;  // found by no lookup: disc absent, a name not in upper case
};

}  // namespace

int RunVolumes(const VolumesOptions& options) {
  Session session;
  const bool mounted = session.Mount(options.mount);
  // The start kept its writes in memory, so a stale map was rebuilt there
  // and the map on the disk is as it was; the start says why.
  const GameConfig config = ReadGameConfig();
  const MapStatus& map = config.map;
  // Only a map that the next start reuses can serve stale offsets.
  const std::vector<MapDisagreement> disagreements =
      map.valid ? CompareMapWithVolumes(config) : std::vector<MapDisagreement>();
  const bool sound = disagreements.empty();
  // Our choice: a file that a line of XOLT.CFG names and that is no volume
  // (a FIFO or a device among them) fails the command, as it fails verify:
  // a start leaves it out, and the game lacks its files.
  const bool all_listed = config.not_volumes.empty();

  std::map<std::string, std::string> served_by;  // library path -> canonical host path
  std::vector<Standing> standings(config.volumes.size());
  for (size_t i = 0; i < config.volumes.size(); ++i) {
    const authoring::VolumeTree* tree = CatalogueOf(config.volumes[i]);
    if (tree == nullptr) continue;
    const std::vector<std::string> files = FilePaths(*tree);
    // A volume is told by its host file, or by the library's path where it
    // has none (on a disc image).
    const std::string self = config.volumes[i].host_path.empty()
                                 ? "\n" + config.volumes[i].library_path
                                 : Canonical(config.volumes[i].host_path);
    for (const std::string& f : files) {
      ++standings[i].files;
      if (!mounted) continue;
      if (f.find('\0') != std::string::npos) {
        ++standings[i].unreachable;  // no path a game can pass names it
        continue;
      }
      auto it = served_by.find(f);
      if (it == served_by.end()) {
        FileFacts facts;
        std::string host;
        if (session.Facts("\\" + f, FOPEN_VOLUMES, &facts) >= 0) {
          const std::optional<std::string> on_host = HostPathOf(facts.src_name);
          host = on_host ? Canonical(*on_host) : "\n" + facts.src_name;
        }
        it = served_by.emplace(f, host).first;
      }
      if (it->second.empty()) {
        ++standings[i].unreachable;
      } else if (it->second == self) {
        ++standings[i].wins;
      } else {
        ++standings[i].shadowed;
      }
    }
  }

  if (options.json) {
    std::string out = "{\"volumes\":[";
    for (size_t i = 0; i < config.volumes.size(); ++i) {
      const ConfiguredVolume& v = config.volumes[i];
      const Standing& s = standings[i];
      out += std::string(i ? "," : "") + "{\"index\":" + std::to_string(i) +
             ",\"path\":" + JsonText(v.host_path) +
             ",\"library_path\":" + JsonString(v.library_path) + "," +
             JsonTime("timestamp", v.timestamp) + ",\"media\":" + std::to_string(v.media_flags) +
             ",\"files\":" + std::to_string(s.files) + ",\"wins\":" + std::to_string(s.wins) +
             ",\"shadowed\":" + std::to_string(s.shadowed) +
             ",\"unreachable\":" + std::to_string(s.unreachable) + "}";
    }
    out += "],\"map\":{\"exists\":" + std::string(map.exists ? "true" : "false") +
           ",\"valid\":" + (map.valid ? "true" : "false") + ",\"reason\":" + JsonText(map.reason) +
           ",\"disagreements\":[";
    for (size_t i = 0; i < disagreements.size(); ++i) {
      const MapDisagreement& d = disagreements[i];
      out += std::string(i ? "," : "") + "{\"volume\":" + JsonText(d.volume) +
             ",\"path\":" + JsonString(d.path) + ",\"what\":" + JsonString(d.what) + "}";
    }
    out += "]},\"notes\":[";
    for (size_t i = 0; i < config.notes.size(); ++i) {
      out += (i ? "," : "") + JsonText(config.notes[i]);
    }
    std::printf("%s]}\n", out.c_str());
    return mounted && sound && all_listed ? kExitOk : kExitProblem;
  }

  if (config.volumes.empty()) {
    std::printf("XOLT.CFG lists no volume.\n");
  } else {
    std::printf("%-3s %-11s %-6s %6s %6s %9s %12s  %s\n", "#", "TIMESTAMP", "MEDIA", "FILES",
                "WINS", "SHADOWED", "UNREACHABLE", "VOLUME");
    for (size_t i = 0; i < config.volumes.size(); ++i) {
      const ConfiguredVolume& v = config.volumes[i];
      const Standing& s = standings[i];
      std::printf("%-3zu %-11d %-6d %6d %6d %9d %12d  %s\n", i, v.timestamp, v.media_flags, s.files,
                  s.wins, s.shadowed, s.unreachable,
                  v.host_path.empty() ? Shown(v.library_path).c_str() : v.host_path.c_str());
    }
  }
  for (const std::string& note : config.notes) std::printf("note: %s\n", note.c_str());
  std::printf("map XOLT.DMP: %s: %s\n",
              map.valid    ? "valid"
              : map.exists ? "stale"
                           : "absent",
              map.reason.c_str());
  // A volume rebuilt under its old Timestamp floods this with every file it
  // holds; the first few name it well enough.
  constexpr size_t kShown = 10;
  for (size_t i = 0; i < disagreements.size() && i < kShown; ++i) {
    const MapDisagreement& d = disagreements[i];
    std::printf("map XOLT.DMP disagrees with %s: %s%s%s\n",
                d.volume.empty() ? "itself" : d.volume.c_str(), Shown(d.path).c_str(),
                d.path.empty() ? "" : ": ", d.what.c_str());
  }
  if (disagreements.size() > kShown) {
    std::printf(
        "map XOLT.DMP: %s more\n",
        Counted(static_cast<int64_t>(disagreements.size() - kShown), "disagreement").c_str());
  }
  if (!sound) {
    std::printf("map XOLT.DMP: a start reuses it and serves wrong bytes; delete it to rebuild\n");
  }
  return mounted && sound && all_listed ? kExitOk : kExitProblem;
}

}  // namespace xolt::cli
