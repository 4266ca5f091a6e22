// The game folder's configuration as the library's start read it: the
// volumes it accepted (its own configuration, media and wildcard rules), the
// listed files it left out, and whether the saved map XOLT.DMP is reused,
// all taken from the library's catalogue (session.h), never read again here.
// And the volumes' catalogues, read with the authoring kit's checking reader.
#ifndef XOLT_TOOLS_XOLT_CORE_GAME_CONFIG_H_
#define XOLT_TOOLS_XOLT_CORE_GAME_CONFIG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "authoring/volume_reader.h"
#include "core/session.h"

namespace xolt::cli {

struct GameConfig {
  bool config_exists = false;
  std::vector<ConfiguredVolume> volumes;  // in volume index order
  std::vector<std::string> notes;         // files listed but left out, in words
  std::vector<std::string> not_volumes;   // host paths of listed files that are no volume
  MapStatus map;
};

// What a start in the current directory (the game folder) yields: the
// running session's view, or that of a start made for the question, which
// writes nothing.
GameConfig ReadGameConfig();

// The volume's catalogue, read with the authoring kit's checking reader.
// Cached per path for the run.
const authoring::VolumeTree* CatalogueOf(const ConfiguredVolume& volume);
const authoring::VolumeTree* CatalogueOfFile(const std::string& host_path);
// The paths of a catalogue's files ("DATA\\A.WAV"), in catalogue order.
std::vector<std::string> FilePaths(const authoring::VolumeTree& tree);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_CORE_GAME_CONFIG_H_
