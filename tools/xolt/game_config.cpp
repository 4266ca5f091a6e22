/*
 * Turns the lines of XOLT.CFG into an ordered volume list and judges whether the saved map
 * XOLT.DMP still agrees with it. ReadGameConfig picks the configuration text, VolumeLines cleans
 * it and cuts out the section, and a Builder resolves each line to host files, reads their headers
 * and appends the volumes it accepts. CheckMap then takes that finished GameConfig and compares it
 * with the map's bytes, stopping at the first check that fails. Both look in the current
 * directory, so it must not change between the two calls. The catalogue functions stand apart and
 * share one cache of parsed volumes.
 */
#include "game_config.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "authoring/volume_writer.h"
#include "src/catalogue/volume_fingerprint.h"
#include "tool_util.h"

namespace xolt::cli {
namespace {

// The directory tells at most 64 volumes apart (6 bits); the library leaves
// the surplus out, and so does this list.
constexpr size_t kMaxVolumes = 64;

// nullopt means that the file could not be opened; an empty file gives an empty string.
std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The comment goes first, so blanks in front of a semicolon become trailing ones and are trimmed.
// "data\a.xol,\t 64 ; music" becomes "DATA\A.XOL, 64". A line of blanks or a bare comment comes
// back empty.
std::string CleanLine(std::string line) {
  const size_t semicolon = line.find(';');
  if (semicolon != std::string::npos) line.resize(semicolon);
  std::string squeezed;
  for (char ch : line) {
    if (ch == '\t') ch = ' ';
    if (ch == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
    squeezed += ch;
  }
  squeezed = UpperAnsi(squeezed);
  const size_t first = squeezed.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const size_t last = squeezed.find_last_not_of(' ');
  return squeezed.substr(first, last - first + 1);
}

// Lines of the file: CR LF, a lone CR and a lone LF each end a line; 0x1A
// ends the file.
std::vector<std::string> CleanLines(const std::string& bytes) {
  // A last line without a line end still counts, which is what pending records. Empty results are
  // dropped at the end, so callers may read line[0] without a test.
  std::vector<std::string> lines;
  std::string line;
  bool pending = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    if (ch == 0x1A) break;
    if (ch == '\r' || ch == '\n') {
      // The LF of a CR LF pair is skipped here, or it would end a second, empty line.
      if (ch == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lines.push_back(CleanLine(line));
      line.clear();
      pending = false;
      continue;
    }
    line += ch;
    pending = true;
  }
  if (pending) lines.push_back(CleanLine(line));
  std::vector<std::string> kept;
  for (std::string& l : lines) {
    if (!l.empty()) kept.push_back(std::move(l));
  }
  return kept;
}

// The value of the media field: decimal, or hexadecimal after "$" or "0X", with an optional sign
// in front. Only capital hex digits are accepted because CleanLine has already raised the case.
// "$80" and "0X80" both give 128. Text with any other character gives 0, which leaves the fixed
// storage bit (128) clear.
int32_t ParseMediaNumber(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  bool negative = false;
  size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int base = 10;
  if (at < text.size() && text[at] == '$') {
    base = 16;
    ++at;
  } else if (at + 1 < text.size() && text[at] == '0' && text[at + 1] == 'X') {
    base = 16;
    at += 2;
  }
  if (at == text.size()) return 0;
  uint32_t value = 0;
  for (; at < text.size(); ++at) {
    const char ch = text[at];
    int digit = -1;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    if (base == 16 && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    if (digit < 0 || digit >= base) return 0;
    // Unsigned arithmetic lets a long number wrap without undefined behaviour. The low 16 bits are
    // what remains in the end, so "-1" yields 65535 and "65664" yields 128.
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value & 0xFFFF);
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
  return buffer;
}

// The library's full path of a host path: drive Z: and backslashes.
std::string LibraryFullPath(const std::string& host_absolute) {
  // "/games/A.XOL" becomes "Z:\games\A.XOL". CheckMap compares these strings with the paths stored
  // in the map, so their form must not drift.
  std::string out = "Z:" + host_absolute;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// Fills the config it refers to, one line at a time. The order of the Line calls decides the
// volume indices. The current directory is taken once, when the Builder is made, and serves as the
// base for relative paths.
struct Builder {
  GameConfig& config;
  std::string cwd = CurrentDirectory();

  // Appends one volume if it passes the tests. Their order matters for the notes: a repeated path
  // is dropped silently even when the list is full, and a path past the limit is noted even when
  // its file is missing.
  void Add(const std::string& library_path, const std::optional<std::string>& host_path,
           int32_t media) {
    for (const ConfiguredVolume& v : config.volumes) {
      if (v.library_path == library_path) return;  // the first occurrence wins
    }
    if (config.volumes.size() >= kMaxVolumes) {
      config.notes.push_back(Cp1252ToUtf8(library_path) +
                             ": past the 64th volume: left out, as the library does");
      return;
    }
    if (!host_path) return;  // no such file: left out, as the library does
    std::ifstream in(*host_path, std::ios::binary);
    char head[300] = {};
    in.read(head, sizeof head);
    const auto got = static_cast<size_t>(in.gcount());
    // A file too short to hold the whole header fails here before its fields are loaded. One that
    // can't be opened reads 0 bytes and gets the same note.
    if (got < xolt::kHeaderOffset + xolt::kHeaderSize ||
        std::memcmp(head + xolt::kSignatureOffset, xolt::kVolumeSignature, 16) != 0) {
      config.notes.push_back(Cp1252ToUtf8(library_path) + " is not a volume: left out");
      config.not_volumes.push_back(*host_path);
      return;
    }
    auto load = [&](size_t at) {
      uint32_t v = 0;
      // Little-endian, built from the highest byte down: the bytes 01 02 00 00 give 513. The cast
      // to unsigned char keeps bytes from 0x80 up from being sign-extended.
      for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(head[at + i]);
      return static_cast<int32_t>(v);
    };
    ConfiguredVolume v;
    v.library_path = library_path;
    v.host_path = *host_path;
    v.media_flags = media;
    v.file_count = load(xolt::kHeaderOffset + 4);
    v.timestamp = load(xolt::kHeaderOffset + 8);
    config.volumes.push_back(std::move(v));
  }

  // Handles one cleaned line: splits off the media number, settles the drive, makes the path
  // absolute, then adds either the named file or the matches of a wildcard.
  void Line(const std::string& line) {
    int32_t media = 128;
    std::string path = line;
    // Exactly one comma separates path and media number. With none, or with two or more, the whole
    // line is the path and media stays 128.
    if (std::count(line.begin(), line.end(), ',') == 1) {
      const size_t comma = line.find(',');
      path = line.substr(0, comma);
      media = ParseMediaNumber(line.substr(comma + 1));
    }
    if (path.rfind("$:\\", 0) == 0) {
      // Our choice: the tool finds no product disc of its own, so it drops
      // these lines as the library does while no disc is present.
      config.notes.push_back(Cp1252ToUtf8(line) + ": on the product's disc, not looked at");
      return;
    }
    if (path.size() >= 2 && path[1] == ':') {
      const char drive = path[0];
      if (drive != 'Z') {
        config.notes.push_back(Cp1252ToUtf8(line) + ": drive " + std::string(1, drive) +
                               ": is not looked at by the tool");
        return;
      }
      // Z: stands for the host's root, so the letter is just cut off. "Z:\GAME\A.XOL" goes on as
      // an absolute path, while "Z:A.XOL" is taken relative to the current directory.
      path = path.substr(2);
    }
    std::string host_like = path;
    for (char& c : host_like) {
      if (c == '\\') c = '/';
    }
    // With the current directory /g, "DATA\..\B.XOL" joins to "/g/B.XOL". Folding before the
    // duplicate test in Add lets two spellings of one path meet as the same volume.
    const bool absolute = !host_like.empty() && host_like[0] == '/';
    // Full paths fold "." and ".." as the library's do.
    const std::string joined =
        std::filesystem::path(absolute ? host_like : cwd + "/" + host_like).lexically_normal();
    if (path.find_first_of("*?") != std::string::npos) {
      const size_t slash = joined.rfind('/');
      const std::string dir_part = joined.substr(0, slash);
      const std::string pattern = joined.substr(slash + 1);
      if (dir_part.find_first_of("*?") != std::string::npos) return;  // matches nothing
      const std::optional<std::string> dir = ResolveNoCase("/", dir_part);
      if (!dir) return;
      std::vector<std::string> names;
      if (DIR* d = opendir(dir->c_str())) {
        while (dirent* e = readdir(d)) {
          const std::string name = e->d_name;
          if (name == "." || name == "..") continue;
          struct stat st;
          // stat follows symbolic links, so a link to a file is taken and a link to a directory is
          // skipped. An entry that can't be examined is skipped too.
          if (stat((*dir + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
          // The pattern comes from the configuration's code page, so the host name is converted
          // before the match. A name that doesn't convert is matched by its raw bytes.
          if (WildcardMatch(pattern, Utf8ToCp1252(name).value_or(name))) names.push_back(name);
        }
        closedir(d);
      }
      // In the order this host's directory search gives the library: by
      // name without regard to case, then by bytes.
      std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string ua = UpperAscii(a), ub = UpperAscii(b);
        return ua != ub ? ua < ub : a < b;
      });
      for (const std::string& name : names) {
        const std::string host = *dir + "/" + name;
        // The library path keeps the directory as the line spelled it, while the file name has the
        // case found on disk. The host path uses the directory as it was resolved.
        Add(LibraryFullPath(dir_part + "/") + Utf8ToCp1252(name).value_or(name), host, media);
      }
      return;
    }
    std::optional<std::string> host = ResolveNoCase("/", joined);
    struct stat st;
    // A directory of that name counts as no file.
    if (host && (stat(host->c_str(), &st) != 0 || S_ISDIR(st.st_mode))) host.reset();
    if (!host) config.notes.push_back(Cp1252ToUtf8(line) + ": no such file");
    // Called even without a host file, so that the limit on the number of volumes is still noted;
    // Add itself then leaves the missing file out.
    Add(LibraryFullPath(joined), host, media);
  }
};

}  // namespace

// A running 16-bit sum whose two halves are then mixed: the low result byte is their sum, the high
// one their exclusive or. For "AB" the accumulator goes 0, 0x82, 0x102, and the halves 1 and 2
// give 0x0303. The result lies between 0 and 65535, and no bytes give 0.
int32_t ConfigChecksum(const std::string& bytes) {
  uint16_t acc = 0;
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    acc = static_cast<uint16_t>((acc ^ b) + b);
  }
  const uint32_t hi = acc >> 8;
  const uint32_t lo = acc & 0xFF;
  return static_cast<int32_t>(((lo ^ hi) << 8) + ((lo + hi) & 0xFF));
}

// Lines ahead of [XOLT] are skipped, other section heads included, but an [END] there stops the
// search and yields an empty list. Inside the section any line that starts with "[" ends it, even
// a second [XOLT].
std::vector<std::string> VolumeLines(const std::string& config_bytes) {
  std::vector<std::string> out;
  bool in_section = false;
  for (std::string& line : CleanLines(config_bytes)) {
    if (!in_section) {
      if (line == "[END]") break;
      if (line == "[XOLT]") in_section = true;
      continue;
    }
    if (line[0] == '[') break;
    out.push_back(std::move(line));
  }
  return out;
}

// stat runs before the read so that a directory or a device of this name counts as missing.
std::optional<std::string> ReadConfigBytes() {
  const std::optional<std::string> host = ResolveNoCase(".", "XOLT.CFG");
  if (!host) return std::nullopt;
  struct stat st;
  if (stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ReadFileBytes(*host);
}

// The default text goes through the same parser as a real file, so the wildcard is expanded in the
// usual way. config_exists stays false then, and CheckMap relies on it.
GameConfig ReadGameConfig() {
  GameConfig config;
  std::string text;
  if (std::optional<std::string> bytes = ReadConfigBytes()) {
    config.config_exists = true;
    text = std::move(*bytes);
  } else {
    text = kDefaultConfig;
    config.notes.push_back("no XOLT.CFG: the library writes its default, which lists *.XOL");
  }
  Builder builder{config};
  for (const std::string& line : VolumeLines(text)) builder.Line(line);
  return config;
}

// The checks run from the header to the records, and each length test comes before the loads that
// depend on it, since load has no bounds check. The first failure sets the reason and returns;
// valid is set on the last lines alone. Offsets used in the header: 8 build time, 12 configuration
// date, 16 its checksum, 20 entry count, 24 volume count, 28 length of the names.
MapStatus CheckMap(const GameConfig& config) {
  MapStatus status;
  const std::optional<std::string> map_path = ResolveNoCase(".", "XOLT.DMP");
  std::optional<std::string> bytes;
  if (map_path) bytes = ReadFileBytes(*map_path);
  if (!bytes) {
    status.reason = "there is no XOLT.DMP: the next start builds one";
    return status;
  }
  status.exists = true;
  if (!config.config_exists) {
    status.reason = "there is no XOLT.CFG: the next start writes the default and builds";
    return status;
  }
  const std::string& m = *bytes;
  auto load = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(m[at + i]);
    return static_cast<int32_t>(v);
  };
  if (m.size() < 8 || m.compare(0, 8, "XOLTMAP2") != 0) {
    status.reason = "the signature is not XOLTMAP2";
    return status;
  }
  if (m.size() < 32) {
    status.reason = "the map is cut short in its header";
    return status;
  }
  const std::optional<uint32_t> file_time = DosTimeOfFile(*map_path);
  const auto map_time = static_cast<uint32_t>(load(8));
  if (!file_time || *file_time != map_time) {
    status.reason = "the map file was touched after it was written (its date " +
                    FormatDosTime(file_time.value_or(0)) + " is not the build time " +
                    FormatDosTime(map_time) + ")";
    return status;
  }
  const std::string config_path = ResolveNoCase(".", "XOLT.CFG").value_or("XOLT.CFG");
  // A date that can't be read becomes -1, so it agrees with a map that recorded -1.
  const auto config_age = static_cast<int32_t>(DosTimeOfFile(config_path).value_or(0xFFFFFFFFu));
  if (load(12) != config_age) {
    status.reason = "XOLT.CFG has another date than when the map was built";
    return status;
  }
  if (load(16) != ConfigChecksum(ReadFileBytes(config_path).value_or(""))) {
    status.reason = "XOLT.CFG has other contents than when the map was built";
    return status;
  }
  const int32_t volume_count = load(24);
  // Passing this test also proves that the count is not negative, and the casts and the loop below
  // build on that.
  if (volume_count != static_cast<int32_t>(config.volumes.size())) {
    status.reason = "the map records " + std::to_string(volume_count) +
                    " volumes, the configuration now yields " +
                    std::to_string(config.volumes.size());
    return status;
  }
  const int32_t names_end = load(28);
  // The volume records, 20 bytes apiece, begin at offset 32: two volumes end at 72. The sums are
  // made in 64 bits so that a damaged count can't wrap past the size test.
  const uint64_t records_end = 32 + uint64_t{20} * static_cast<uint32_t>(volume_count);
  if (names_end < 0 || records_end > m.size() || 32 + uint64_t(uint32_t(names_end)) > m.size()) {
    status.reason = "the map is shorter than its counts announce";
    return status;
  }
  for (int32_t i = 0; i < volume_count; ++i) {
    const size_t record = 32 + 20 * static_cast<size_t>(i);
    const int32_t name_offset = load(record);
    // A name has no length of its own: it ends where the next record's name begins, or at
    // names_end for the last one. Offsets count from byte 32 and must rise strictly. Testing next
    // against the file size covers name_offset too, as it is smaller.
    const int32_t next = i + 1 < volume_count ? load(record + 20) : names_end;
    if (name_offset < 0 || next <= name_offset || 32 + uint64_t(uint32_t(next)) > m.size()) {
      status.reason = "the map's volume names are damaged";
      return status;
    }
    std::string path =
        m.substr(32 + static_cast<size_t>(name_offset), static_cast<size_t>(next - name_offset));
    // The stored name may carry a terminator and padding; the comparison needs the text before the
    // first NUL.
    path = path.substr(0, path.find('\0'));
    const int32_t timestamp = load(record + 8);
    const auto listed =
        std::find_if(config.volumes.begin(), config.volumes.end(),
                     [&](const ConfiguredVolume& v) { return v.library_path == path; });
    if (listed == config.volumes.end()) {
      status.reason = "volume " + Cp1252ToUtf8(path) + " is no longer listed under that path";
      return status;
    }
    if (listed->timestamp != timestamp) {
      status.reason = "volume " + Cp1252ToUtf8(path) + " has Timestamp " +
                      std::to_string(listed->timestamp) + ", the map recorded " +
                      std::to_string(timestamp);
      return status;
    }
    // The library's fingerprint of the volume: its length and last-write
    // time in 100-ns ticks since 1970, as its platform tells them. A map
    // that holds 0 there was written without one.
    const auto fingerprint = static_cast<uint32_t>(load(record + 12));
    struct stat info {};
    // A file that can't be examined skips this check instead of failing it. The time is put
    // together from seconds and nanoseconds: 1.5 seconds is 15,000,000 ticks.
    if (fingerprint != 0 && stat(listed->host_path.c_str(), &info) == 0 &&
        VolumeFingerprint(info.st_size, int64_t{info.st_mtim.tv_sec} * 10000000 +
                                            info.st_mtim.tv_nsec / 100) != fingerprint) {
      status.reason = "volume " + Cp1252ToUtf8(path) +
                      " was written again since the map was built (its length or date changed)";
      return status;
    }
  }
  // The low 16 bits hold the count of entries, which take 84 bytes each behind the names. With
  // names_end 40 and 2 entries the map needs 32 + 40 + 168 = 240 bytes.
  const uint64_t entry_count = static_cast<uint32_t>(load(20)) & 0xFFFF;
  if (32 + uint64_t(uint32_t(names_end)) + entry_count * 84 > m.size()) {
    status.reason = "the map is shorter than its counts announce";
    return status;
  }
  status.valid = true;
  status.reason = "all checks pass: the next start reuses it";
  return status;
}

// A volume that fails to read is cached as nullptr, so it isn't read again and callers must test
// the result. The trees are held by unique_ptr and not removed, so a returned pointer stays good
// as the map grows. The map has no lock: two threads must not call this at once.
const authoring::VolumeTree* CatalogueOfFile(const std::string& host_path) {
  static std::map<std::string, std::unique_ptr<authoring::VolumeTree>> cache;
  auto found = cache.find(host_path);
  if (found != cache.end()) return found->second.get();
  auto tree = std::make_unique<authoring::VolumeTree>();
  std::string error;
  if (!authoring::ReadVolumeFile(host_path, tree.get(), &error)) tree.reset();
  return (cache[host_path] = std::move(tree)).get();
}

namespace {

// Walks depth first and keeps the order of the entries. A directory adds just its name and a
// backslash to the prefix, so an empty one leaves no trace in the list.
void AddFilePaths(const std::vector<authoring::VolumeEntry>& group, const std::string& prefix,
                  std::vector<std::string>* out) {
  for (const authoring::VolumeEntry& e : group) {
    if (e.is_dir) {
      AddFilePaths(e.children, prefix + e.name + "\\", out);
    } else {
      out->push_back(prefix + e.name);
    }
  }
}

}  // namespace

std::vector<std::string> FilePaths(const authoring::VolumeTree& tree) {
  std::vector<std::string> out;
  AddFilePaths(tree.root, "", &out);
  return out;
}

// Shares its cache with CatalogueOfFile, so two configured volumes with one host path get the same
// tree.
const authoring::VolumeTree* CatalogueOf(const ConfiguredVolume& volume) {
  return CatalogueOfFile(volume.host_path);
}

}  // namespace xolt::cli
