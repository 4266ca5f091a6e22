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
#include "tool_util.h"

namespace xolt::cli {
namespace {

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

// The link inside the working folder that leads to the game folder; its
// name is upper case, so it survives the library's upper-casing of lines.
constexpr char kGameLink[] = "GAME";

// The private configuration: the game's volume lines, each anchored at the
// link; nullopt when a line would grow past what the library reads.
std::optional<std::string> AnchoredConfig(const std::vector<std::string>& lines) {
  std::string out = "[XOLT]\r\n";
  for (const std::string& line : lines) {
    const std::string anchored = AnchoredVolumeLine(line, std::string(kGameLink) + "\\");
    if (anchored.size() > kLongestLine) return std::nullopt;
    out += anchored + "\r\n";
  }
  return out + "[END]\r\n";
}

// The map's volume paths that begin with from, begun with to instead; the
// names area is rebuilt, the directory behind it is kept as it is. nullopt
// when the map's volume records don't hold together.
std::optional<std::string> RenamedVolumes(const std::string& map, const std::string& from,
                                          const std::string& to) {
  const uint32_t count = Load32(map, 24);
  const uint32_t names_end = Load32(map, 28);
  if (count > 128 || uint64_t{20} * count > names_end || 32 + uint64_t{names_end} > map.size()) {
    return std::nullopt;
  }
  std::string records = map.substr(32, 20 * size_t{count});
  std::string names;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t begin = Load32(map, 32 + 20 * size_t{i});
    const uint32_t end = i + 1 < count ? Load32(map, 32 + 20 * size_t{i + 1}) : names_end;
    if (begin < 20 * count || begin >= end || end > names_end) return std::nullopt;
    std::string path = map.substr(32 + size_t{begin}, end - begin);
    path.resize(std::min(path.size(), path.find('\0')));
    if (path.compare(0, from.size(), from) == 0) path = to + path.substr(from.size());
    Store32(records, 20 * size_t{i}, static_cast<uint32_t>(20 * count + names.size()));
    names += path;
    names += '\0';
  }
  std::string out = map.substr(0, 32) + records + names + map.substr(32 + size_t{names_end});
  Store32(out, 28, static_cast<uint32_t>(records.size() + names.size()));
  return out;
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

std::string AnchoredVolumeLine(const std::string& line, const std::string& game) {
  std::string path = line;
  std::string media;
  if (std::count(line.begin(), line.end(), ',') == 1) {
    const size_t comma = line.find(',');
    path = line.substr(0, comma);
    media = line.substr(comma);
  }
  // The product's disc, a network path, a full path and a path from the
  // drive's root name the same file from anywhere on the drive.
  if (path.empty() || path.rfind("$:\\", 0) == 0 || IsSeparator(path[0])) return line;
  if (path.size() >= 2 && path[1] == ':') {
    if (path.size() >= 3 && IsSeparator(path[2])) return line;
    // "X:name" continues from the current directory on its own drive only,
    // and the game folder is on Z:.
    const char drive = static_cast<char>(path[0] & ~0x20);
    return drive == 'Z' ? game + path.substr(2) + media : line;
  }
  return game + path + media;
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // a link inside is removed, not followed
}

std::string WorkFolder::GameSpelling(const std::string& library_path) const {
  if (via_.empty() || library_path.compare(0, via_.size(), via_) != 0) return library_path;
  return folder_ + library_path.substr(via_.size());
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

  // The lines reach the game folder through a link in the working folder,
  // relative to it: the library forms their full paths from its current
  // directory, spelt as the disk spells it, and upper-cases only what the
  // game's own lines say, as a game start does. A line anchored at the game
  // folder's full path would be upper-cased whole, and every open of a
  // volume would then walk each folder of the path to find its spelling (or
  // find a folder that differs only in case).
  const std::optional<std::string> game_config = ReadConfigBytes();
  const std::vector<std::string> lines = VolumeLines(game_config.value_or(kDefaultConfig));
  const std::string link = path_ + "/" + kGameLink;
  via_ = LibraryFolderPath(link);
  std::optional<std::string> config;
  if (symlink(game.c_str(), link.c_str()) == 0 && !via_.empty()) config = AnchoredConfig(lines);
  if (!config) {
    std::fprintf(stderr, "xolt: the game folder's path can't be named in a configuration\n");
    return false;
  }
  const std::string config_path = path_ + "/XOLT.CFG";
  if (!WriteBytes(config_path, *config)) {
    std::fprintf(stderr, "xolt: can't write %s: %s\n", config_path.c_str(),
                 ErrnoText(errno).c_str());
    return false;
  }
  // Our choice: when the game folder's path has a name Windows-1252 can't
  // hold, the game's map names the volumes by a path we can't form, so it is
  // not reused: the start builds the directory afresh.
  folder_ = LibraryFolderPath(game);
  if (folder_.empty() || !game_config) return true;  // a game start would build the map too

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
  // through the link here.
  map = RenamedVolumes(*map, folder_, via_);
  const std::string map_path = path_ + "/XOLT.DMP";
  if (!map || !WriteBytes(map_path, *map)) return true;  // the start builds one instead
  // Its date is part of what the library checks.
  const struct timespec times[2] = {map_stat.st_atim, map_stat.st_mtim};
  map_copied_ = utimensat(AT_FDCWD, map_path.c_str(), times, 0) == 0;
  return true;
}

}  // namespace xolt::cli
