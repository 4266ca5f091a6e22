// The saved map's entries, as the library loaded them, against the volumes' catalogues. A start
// reuses a map while every volume keeps its path and Timestamp, so a volume rebuilt under the same
// Timestamp is served from the offsets of its old catalogue: wrong bytes, and no start notices.
// This check reads the map's table and looks every file up in the catalogue of the volume it names.
#ifndef XOLT_TOOLS_XOLT_CORE_MAP_CHECK_H_
#define XOLT_TOOLS_XOLT_CORE_MAP_CHECK_H_

#include <string>
#include <vector>

#include "core/game_config.h"

namespace xolt::cli {

struct MapDisagreement {
  std::string volume;  // the volume's host path
  std::string path;    // the file's path in the merged directory
  std::string what;    // the disagreement, in words
};

// For a map that CheckMap found valid: every file entry of the map whose
// volume holds no such file, or holds it at another offset or with another
// size, and every file of a volume's catalogue that the map lacks. Damage of
// the map's table itself shows as a disagreement too.
std::vector<MapDisagreement> CompareMapWithVolumes(const GameConfig& config);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_CORE_MAP_CHECK_H_
