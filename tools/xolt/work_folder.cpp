#include "work_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "game_config.h"
#include "src/util/little_endian.h"
#include "tool_util.h"

namespace xolt::cli {
namespace {

uint32_t Load32(const std::string& bytes, size_t at) {
  return LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

void Store32(std::string& bytes, size_t at, uint32_t value) {
  StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

// The library cuts a configuration line after 255 characters.
constexpr size_t kLongestLine = 255;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

// The private configuration: the game's volume lines, each anchored at
// folder; nullopt when a line would grow past what the library reads.
std::optional<std::string> AnchoredConfig(const std::vector<std::string>& lines,
                                          const std::string& folder) {
  std::string out = "[XOLT]\r\n";
  for (const std::string& line : lines) {
    const std::string anchored = AnchoredVolumeLine(line, folder);
    if (anchored.size() > kLongestLine) return std::nullopt;
    out += anchored + "\r\n";
  }
  return out + "[END]\r\n";
}

}  // namespace

std::string LibraryFolderPath(const std::string& host_absolute) {
  std::string out = "Z:";
  for (const std::string& part : SplitComponents(host_absolute)) {
    const std::optional<std::string> ansi = Utf8ToCp1252(part);
    if (!ansi) return {};
    out += "\\" + *ansi;
  }
  return out + "\\";
}

std::string AnchoredVolumeLine(const std::string& line, const std::string& folder) {
  std::string path = line;
  std::string media;
  if (std::count(line.begin(), line.end(), ',') == 1) {
    const size_t comma = line.find(',');
    path = line.substr(0, comma);
    media = line.substr(comma);
  }
  // The product's disc, a network path and a full path name the same file
  // from anywhere.
  if (path.empty() || path.rfind("$:\\", 0) == 0) return line;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return line;
  if (IsSeparator(path[0])) return folder.substr(0, 2) + path + media;  // the folder's drive
  if (path.size() >= 2 && path[1] == ':') {
    if (path.size() >= 3 && IsSeparator(path[2])) return line;
    // "X:name" continues from the current directory on its own drive only.
    const char drive = static_cast<char>(path[0] & ~0x20);
    return drive == folder[0] ? folder + path.substr(2) + media : line;
  }
  return folder + path + media;
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // a link inside is removed, not followed
}

std::string WorkFolder::GameSpelling(const std::string& library_path) const {
  if (upper_folder_.empty() || library_path.compare(0, upper_folder_.size(), upper_folder_) != 0) {
    return library_path;
  }
  return folder_ + library_path.substr(upper_folder_.size());
}

bool WorkFolder::Prepare() {
  const std::string game = CurrentDirectory();
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/xolt-XXXXXX";
  if (game.empty() || mkdtemp(name.data()) == nullptr) {
    std::fprintf(stderr, "xolt: can't make a working folder in %s: %s\n",
                 tmp != nullptr ? tmp : "/tmp", ErrnoText(errno).c_str());
    return false;
  }
  path_ = name;

  const std::optional<std::string> game_config = ReadConfigBytes();
  const std::vector<std::string> lines = VolumeLines(game_config.value_or(kDefaultConfig));
  const std::string folder = LibraryFolderPath(game);
  std::optional<std::string> config;
  if (!folder.empty()) config = AnchoredConfig(lines, UpperAnsi(folder));
  const bool direct = config.has_value();
  if (direct) {
    folder_ = folder;
    upper_folder_ = UpperAnsi(folder);
  }
  if (!direct) {
    // Our choice: when the game folder's path has a name Windows-1252 can't
    // hold, or makes a line longer than the library reads, the lines reach
    // the folder through a link inside the working folder. The game's map
    // names the volumes by the other path, so it is not reused: the start
    // builds the directory afresh.
    const std::string link = path_ + "/GAME";
    const std::string via = LibraryFolderPath(link);
    if (symlink(game.c_str(), link.c_str()) == 0 && !via.empty()) {
      config = AnchoredConfig(lines, UpperAnsi(via));
    }
    if (!config) {
      std::fprintf(stderr, "xolt: the game folder's path can't be named in a configuration\n");
      return false;
    }
  }
  const std::string config_path = path_ + "/XOLT.CFG";
  if (!WriteBytes(config_path, *config)) {
    std::fprintf(stderr, "xolt: can't write %s: %s\n", config_path.c_str(),
                 ErrnoText(errno).c_str());
    return false;
  }
  if (!direct || !game_config) return true;  // a game start would build the map too

  // The game's map is reused by a game start only while it was built from
  // this configuration; the library checks the rest (its signature and date,
  // the volumes' paths and Timestamps) itself, on the copy.
  const std::optional<std::string> map_host = ResolveNoCase(".", "XOLT.DMP");
  const std::optional<std::string> config_host = ResolveNoCase(".", "XOLT.CFG");
  struct stat map_stat;
  if (!map_host || !config_host || stat(map_host->c_str(), &map_stat) != 0 ||
      !S_ISREG(map_stat.st_mode)) {
    return true;
  }
  std::optional<std::string> map = ReadBytes(*map_host);
  if (!map || map->size() < 32 || map->compare(0, 8, "XOLTMAP2") != 0) return true;
  const std::optional<uint32_t> game_age = DosTimeOfFile(*config_host);
  const std::optional<uint32_t> own_age = DosTimeOfFile(config_path);
  if (!game_age || !own_age || Load32(*map, 12) != *game_age ||
      static_cast<int32_t>(Load32(*map, 16)) != ConfigChecksum(*game_config)) {
    return true;
  }
  Store32(*map, 12, *own_age);
  Store32(*map, 16, static_cast<uint32_t>(ConfigChecksum(*config)));
  // Volume paths that a game start formed from the game folder are formed
  // from the private configuration's upper-cased lines here.
  const uint32_t count = Load32(*map, 24);
  const uint32_t names_end = Load32(*map, 28);
  if (count <= 128 && 32 + uint64_t{20} * count <= map->size() &&
      32 + uint64_t{names_end} <= map->size()) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t from = Load32(*map, 32 + 20 * size_t{i});
      const uint32_t to = i + 1 < count ? Load32(*map, 32 + 20 * size_t{i + 1}) : names_end;
      if (from > to || to > names_end || to - from < folder.size()) continue;
      if (map->compare(32 + size_t{from}, folder.size(), folder) != 0) continue;
      const std::string upper = UpperAnsi(folder);
      map->replace(32 + size_t{from}, upper.size(), upper);
    }
  }
  const std::string map_path = path_ + "/XOLT.DMP";
  if (!WriteBytes(map_path, *map)) return true;  // the start builds one instead
  // Its date is part of what the library checks.
  const struct timespec times[2] = {map_stat.st_atim, map_stat.st_mtim};
  map_copied_ = utimensat(AT_FDCWD, map_path.c_str(), times, 0) == 0;
  return true;
}

}  // namespace xolt::cli
