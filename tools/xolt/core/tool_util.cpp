/*
 * Converts text, paths, sizes and packed times between the forms the library uses and those a user
 * or a JSON reader sees, and draws a progress line on standard error. Library text is Windows-1252
 * with '\\' between components, while output is UTF-8, so typed paths are converted, upper-cased
 * and folded on the way in, and names are converted and escaped on the way out. Finding a host
 * file goes through the platform's own path lookup, which is kept in function statics behind a
 * lock on POSIX hosts.
 */
#include "core/tool_util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/platform.h"
#include "platform/posix_names.h"
#if !defined(_WIN32)
#include "platform/posix_drives.h"
#include "platform/posix_paths.h"
#endif
#include "src/util/little_endian.h"
#include "util/dos_time.h"

namespace xolt::cli {

// Reads four bytes without a bounds check: the caller must ensure that at + 4 does not pass
// bytes.size(). Store32 has the same precondition and never grows the string.
uint32_t Load32(const std::string& bytes, size_t at) {
  return LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

void Store32(std::string& bytes, size_t at, uint32_t value) {
  StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

// Changes only the 26 ASCII letters, so bytes above 0x7F keep their value; UpperAnsi is the one
// that goes by the code page.
std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

std::string UpperAnsi(std::string text) { return posix::UpperAnsiText(std::move(text)); }

std::string Cp1252ToUtf8(std::string_view text) { return posix::Cp1252ToUtf8(text); }

namespace {

// Takes an unsigned char so that a high byte prints as two hex digits: 0x81 becomes the four
// characters \x81.
void AppendEscaped(std::string& out, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  out += escaped;
}

// Windows-1252 leaves these five bytes without a character.
bool HasNoCharacter(unsigned char byte) {
  return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

// Converts runs of ordinary bytes in one go and breaks a run only at a byte that needs an escape.
// The bytes 41 07 42 give A, then \x07, then B.
std::string ShownWith(std::string_view text, bool escape_backslash) {
  std::string out;
  size_t plain = 0;  // start of the run of bytes not yet converted
  const auto flush = [&](size_t end) {
    out += Cp1252ToUtf8(text.substr(plain, end - plain));
    // The byte at end is the one being escaped, so the next run starts after it.
    plain = end + 1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || HasNoCharacter(byte)) {
      flush(i);
      AppendEscaped(out, byte);
    } else if (escape_backslash && byte == '\\') {
      flush(i);
      out += "\\\\";
    }
  }
  // Adds the run after the last escape; when the last byte was itself escaped, plain equals
  // text.size() and nothing is added.
  out += Cp1252ToUtf8(text.substr(std::min(plain, text.size())));
  return out;
}

}  // namespace

std::string Shown(std::string_view text) { return ShownWith(text, false); }

std::string ShownName(std::string_view name) { return ShownWith(name, true); }

// The input is UTF-8 already, so bytes from 0x80 up are parts of longer characters and pass
// unchanged; only ASCII control bytes are escaped.
std::string ShownText(std::string_view utf8) {
  std::string out;
  for (char ch : utf8) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) {
      AppendEscaped(out, byte);
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view text) {
  std::string out = posix::Utf8ToCp1252(text);
  // The platform writes '?' for what the code page lacks; only a text that
  // comes back as it was has a form in the code page.
  if (posix::Cp1252ToUtf8(out) != text) return std::nullopt;
  return out;
}

std::string Utf8ToCp1252Lossy(std::string_view text) { return posix::Utf8ToCp1252(text); }

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  return posix::MatchesMask(name, pattern);
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != text.npos; }

// Text that doesn't survive the round trip through the code page is used byte for byte as given,
// so this never fails.
std::string FromTerminal(std::string_view text) {
  return Utf8ToCp1252(text).value_or(std::string(text));
}

// Our choice: every subcommand but stat takes '/' for '\' and ignores a
// leading separator, since that is how paths are typed on this host; stat
// takes the path as a game passes it, so that it can show what a game meets.
std::vector<std::string> SplitComponents(std::string_view path) {
  // Empty components are dropped, so a leading, doubled or trailing separator leaves no trace:
  // "\\A//B/" gives A and B.
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Folds a typed path into the library's form: "docs/../lib/" becomes "LIB\\", and "../" becomes
// "", the root.
std::string ToLibraryPath(std::string_view user_path) {
  // Our choice: "." and ".." fold as a shell folds them, ".." at the root
  // staying there, so that ./DOCS, DOCS//SUB and DOCS/../LIB name what they
  // name on a disk; the library itself would look for a directory "..".
  const std::string ansi = UpperAnsi(FromTerminal(user_path));
  std::vector<std::string> parts = SplitComponents(ansi);
  // Remembers that the path was written as a directory, which "DOCS/" and "DOCS/." both do. It has
  // to be worked out before the loop below moves the strings out of parts.
  const bool trailing = (!ansi.empty() && (ansi.back() == '\\' || ansi.back() == '/')) ||
                        (!parts.empty() && (parts.back() == "." || parts.back() == ".."));
  std::vector<std::string> kept;
  for (std::string& part : parts) {
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (part != ".") {
      kept.push_back(std::move(part));
    }
  }
  std::string out;
  for (const std::string& part : kept) out += (out.empty() ? "" : "\\") + part;
  // The root stays an empty string, never a lone backslash.
  if (trailing && !out.empty()) out += '\\';
  return out;
}

std::string UserPath(std::string_view library_path, char separator, bool raw) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = library_path.find('\\', start);
    // For the last component end is npos, and substr cuts the oversized count to what is left.
    const std::string_view name = library_path.substr(start, end - start);
    if (raw) {
      out += Cp1252ToUtf8(name);
    } else {
      // A name never holds '\\' here, which parts the path; a '/' in it
      // would read as a separator.
      size_t from = 0;
      // Escapes a separator found inside a name, so that with '/' the single name "A/B" comes out
      // as "A\\x2FB" and can't be taken for two components.
      for (size_t slash; (slash = name.find(separator, from)) != std::string_view::npos;
           from = slash + 1) {
        out += ShownName(name.substr(from, slash - from));
        AppendEscaped(out, static_cast<unsigned char>(separator));
      }
      out += ShownName(name.substr(from));
    }
    if (end == std::string_view::npos) return out;
    out += separator;
    start = end + 1;
  }
}

// Trailing backslashes are ignored: "A\\B\\" gives "B", and the root gives "".
std::string LeafOf(std::string_view library_path) {
  while (!library_path.empty() && library_path.back() == '\\') library_path.remove_suffix(1);
  const size_t bs = library_path.rfind('\\');
  return std::string(bs == std::string_view::npos ? library_path : library_path.substr(bs + 1));
}

// The result keeps its closing backslash, so a leaf can be appended directly: "A\\B\\" gives
// "A\\", while "A" gives "".
std::string ParentOf(std::string_view library_path) {
  while (!library_path.empty() && library_path.back() == '\\') library_path.remove_suffix(1);
  const size_t bs = library_path.rfind('\\');
  return bs == std::string_view::npos ? std::string() : std::string(library_path.substr(0, bs + 1));
}

namespace {

// An absolute path inside the current directory as a path from it.
[[maybe_unused]] std::string RelativeToHere(std::string path) {
  std::error_code error;
  const std::string here = std::filesystem::current_path(error).string();
  // Without a known current directory the absolute path is still usable, so it is returned as it
  // came.
  if (error) return path;
  if (path == here) return ".";
  // The character after the prefix must be '/', or with /game as the current directory /game2/X
  // would count as inside it.
  if (path.size() > here.size() && path.rfind(here, 0) == 0 && path[here.size()] == '/') {
    path.erase(0, here.size() + 1);
  }
  return path;
}

}  // namespace

std::optional<std::string> ResolveNoCase(const std::string& base, std::string_view relative) {
  std::string path = base.empty() || base == "." ? std::string() : base;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += relative;
  if (path.empty()) return std::string(".");
#if defined(_WIN32)
  // The system finds names without regard to case itself; the path is the
  // library's, in the code page, and the answer a host path: UTF-8, the
  // narrow form of std::filesystem.
  static const std::unique_ptr<Platform> host = MakeHostPlatform();
  if (host->Attributes(path) == kNoAttributes) return std::nullopt;
  return posix::Cp1252ToUtf8(path);
#else
  // Where the library's platform finds the same path.
  static std::mutex lock;
  // One lookup object serves calls from all threads, so Locate runs under the lock.
  static posix::WindowsPaths paths("/proc/self/mounts", "", posix::DefaultDrivesFolder());
  // An absolute host path goes in under drive Z:, while a relative one is passed as it is.
  const std::string windows = path.empty() || path[0] != '/' ? path : "Z:" + path;
  const std::lock_guard<std::mutex> hold(lock);
  const posix::Located located = paths.Locate(windows);
  if (!located.found) return std::nullopt;
  return path[0] == '/' ? located.unix_path : RelativeToHere(located.unix_path);
#endif
}

std::optional<std::string> HostPathOf(std::string_view library_path) {
#if defined(_WIN32)
  return ResolveNoCase(".", library_path);
#else
  static std::mutex lock;
  static posix::WindowsPaths paths("/proc/self/mounts", "", posix::DefaultDrivesFolder());
  const std::lock_guard<std::mutex> hold(lock);
  const posix::Located located = paths.Locate(library_path);
  if (!located.found) return std::nullopt;
  // A path the library took relative stays relative, as it was given.
  if (library_path.size() < 2 || library_path[1] != ':') return RelativeToHere(located.unix_path);
  return located.unix_path;
#endif
}

// Resolves links and dots; the path must exist, and any failure gives an empty string.
std::string Canonical(const std::string& host_path) {
  std::error_code error;
  const std::filesystem::path canonical =
      std::filesystem::canonical(std::filesystem::u8path(host_path), error);
  if (error) return {};
  return canonical.string();
}

uint32_t DosTimeNow() { return PackDosTime(MakeHostPlatform()->LocalTime()); }

// Fields from the top bit: 7 for years since 1980, 4 month, 5 day, 5 hour, 6 minute, 5 for seconds
// halved. 0x00210000 gives 1980-01-01 00:00. Nothing is validated, so 0 prints as 1980-00-00
// 00:00.
std::string FormatDosTime(uint32_t packed) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980 + (packed >> 25),
                packed >> 21 & 0x0F, packed >> 16 & 0x1F, packed >> 11 & 0x1F, packed >> 5 & 0x3F);
  return text;
}

std::optional<std::string> DosTimeIso(int64_t packed) {
  // Takes 64 bits so that zero, negative and oversized values can be turned down before narrowing.
  if (packed <= 0 || packed > UINT32_MAX) return std::nullopt;
  const auto value = static_cast<uint32_t>(packed);
  const uint32_t year = 1980 + (value >> 25), month = value >> 21 & 0x0F, day = value >> 16 & 0x1F;
  const uint32_t hour = value >> 11 & 0x1F, minute = value >> 5 & 0x3F, second = (value & 0x1F) * 2;
  static constexpr uint32_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays, as its four bits can hold 0 to 15. A seconds
  // field of 30 or 31 means 60 or 62 and is refused too.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  // The century rule matters here: seven bits of year reach 2107, and 2100 is not a leap year.
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", year, month, day, hour, minute,
                second);
  return text;
}

// Yields members without braces for the caller to place in an object; the _iso member is absent
// when the value is no real date. The key is written unescaped.
std::string JsonTime(const std::string& key, int64_t packed) {
  std::string out = "\"" + key + "\":" + std::to_string(packed);
  if (const std::optional<std::string> iso = DosTimeIso(packed)) {
    out += ",\"" + key + "_iso\":\"" + *iso + "\"";
  }
  return out;
}

std::string JsonString(std::string_view text) { return JsonText(Cp1252ToUtf8(text)); }

std::string JsonText(std::string_view utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Compares the unsigned copy, since where char is signed a UTF-8 byte from 0x80 up would
        // be negative and be escaped as a control character.
        if (b < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string HumanSize(uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  return text;
}

// Draws only when standard error is a terminal, which keeps the control sequences out of
// redirected output.
Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), enabled_(IsTerminal(stderr)) {}

Progress::~Progress() { Finish(); }

void Progress::Advance(uint64_t amount, std::string_view current) {
  done_ += amount;
  Draw(current);
}

void Progress::Draw(std::string_view current) {
  if (!enabled_ || finished_) return;
  constexpr int kWidth = 30;
  // A total of 0 counts as 1 to avoid dividing by zero, and done is capped at the total so that
  // filled stays within kWidth. 5 of 20 fills 7 of 30 cells and shows 25%.
  const uint64_t total = total_ == 0 ? 1 : total_;
  const uint64_t done = done_ > total ? total : done_;
  const int filled = static_cast<int>(done * kWidth / total);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), ' ');
  std::string shown = Cp1252ToUtf8(current);
  // Keeps the end of a long path, at most 40 bytes with the dots.
  if (shown.size() > 40) shown = "..." + shown.substr(shown.size() - 37);
  // Returns to the start of the line and erases it first, so a shorter text leaves no remains of a
  // longer one.
  std::fprintf(stderr, "\r\033[K%s [%s] %3d%% %s", label_.c_str(), bar.c_str(),
               static_cast<int>(done * 100 / total), shown.c_str());
  std::fflush(stderr);
}

// Erases the bar and stops further drawing; the destructor calls it as well, so a second call does
// nothing.
void Progress::Finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace xolt::cli
