// The game folder's configuration as the library reads it: the volume list
// that XOLT.CFG yields (same section, comment, media and wildcard rules), the
// configuration's age and checksum, and the checks that decide whether the
// saved map XOLT.DMP is reused or rebuilt at the next start. The tool reads
// these itself because the library keeps its volume list to itself.
#ifndef XOLT_TOOLS_XOLT_GAME_CONFIG_H_
#define XOLT_TOOLS_XOLT_GAME_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "authoring/volume_reader.h"

namespace xolt::cli {

struct ConfiguredVolume {
  std::string library_path;  // the full path as the library forms it ("Z:\...")
  std::string host_path;     // the file on this host
  int32_t media_flags = 128;
  int32_t timestamp = 0;
  int32_t file_count = 0;  // the header's FileCount
  bool on_fixed_storage() const { return (media_flags & 128) != 0; }
};

struct GameConfig {
  bool config_exists = false;
  std::vector<ConfiguredVolume> volumes;  // in volume index order
  std::vector<std::string> notes;         // lines dropped, files not volumes
  std::vector<std::string> not_volumes;   // host paths of listed files that are no volume
};

// What the library writes when XOLT.CFG is missing.
inline constexpr char kDefaultConfig[] = "[XOLT]\r\n*.XOL\r\n[END]\r\n";

// The bytes of XOLT.CFG in the current directory; nullopt when there is no
// such plain file or it can't be read.
std::optional<std::string> ReadConfigBytes();
// The volume lines of the configuration's [XOLT] section, cleaned as the
// library cleans them (comment cut, blanks squeezed, upper case, trimmed).
std::vector<std::string> VolumeLines(const std::string& config_bytes);

// Reads XOLT.CFG in the current directory. A missing file yields what the
// library's default contents yield ("*.XOL"), without writing anything.
GameConfig ReadGameConfig();

// The library's checksum of the configuration file's bytes.
int32_t ConfigChecksum(const std::string& bytes);

// Whether the saved map is still valid; reason says which check fails.
struct MapStatus {
  bool exists = false;
  bool valid = false;
  std::string reason;
};
MapStatus CheckMap(const GameConfig& config);

// The volume's catalogue, read with the authoring kit's checking reader.
// Cached per path for the run.
const authoring::VolumeTree* CatalogueOf(const ConfiguredVolume& volume);
const authoring::VolumeTree* CatalogueOfFile(const std::string& host_path);
// The paths of a catalogue's files ("DATA\\A.WAV"), in catalogue order.
std::vector<std::string> FilePaths(const authoring::VolumeTree& tree);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_GAME_CONFIG_H_
