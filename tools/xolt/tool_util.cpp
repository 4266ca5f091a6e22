/*
 * Text, path, time and output helpers for a command line tool whose strings are mostly
 * Windows-1252 while the terminal and the JSON it writes are UTF-8. Typed paths come in through
 * FromTerminal, are folded by ToLibraryPath into upper-case, backslash-separated form, and go back
 * out through Shown or JsonString. ResolveNoCase, used by HostPathOf, walks the host's directories
 * to find an entry whose ASCII case may differ. The time functions share one packed layout, date
 * in the high 16 bits and time in the low 16. Progress holds the only state kept between calls,
 * and draws on stderr.
 */
#include "tool_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "src/util/little_endian.h"

namespace xolt::cli {
namespace {

// U+0080..U+009F of Windows-1252; 0 where the code page has no character.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// There is no four-byte form, so code must stay below 0x10000; the callers pass at most 0xFFFD.
// For example 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Folds only ASCII letters; bytes from 0x80 up must be identical, so accented letters that differ
// in case do not match here, unlike in UpperAnsi.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The caller must make sure that four bytes exist from at onwards; nothing is checked here. The
// same holds for Store32, which overwrites in place and does not grow the string.
uint32_t Load32(const std::string& bytes, size_t at) {
  return LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

void Store32(std::string& bytes, size_t at, uint32_t value) {
  StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// Upper-cases by Windows-1252 rules, one byte to one byte, so the length never changes. 0xF7 is
// excluded because it is the division sign, and subtracting 0x20 would turn it into the
// multiplication sign 0xD7. 0xDF, the sharp s, has no capital in the code page and stays.
std::string UpperAnsi(std::string text) {
  for (char& ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) {
      b = static_cast<unsigned char>(b - 0x20);
    } else if (b == 0x9A || b == 0x9C || b == 0x9E) {
      b = static_cast<unsigned char>(b - 0x10);
    } else if (b == 0xFF) {
      // The capital of 0xFF lies outside the regular 0x20 offset, down at 0x9F.
      b = 0x9F;
    }
    ch = static_cast<char>(b);
  }
  return text;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else if (b < 0xA0) {
      // Bytes the code page leaves undefined hold 0 in the table and come out as the replacement
      // character U+FFFD, so the conversion cannot fail.
      const uint16_t code = kCp1252High[b - 0x80];
      AppendUtf8(out, code != 0 ? code : 0xFFFD);
    } else {
      // From 0xA0 up, Windows-1252 agrees with Unicode, so the byte is its own code point.
      AppendUtf8(out, b);
    }
  }
  return out;
}

// Escaping runs after the conversion, which is sound because every byte of a multi-byte UTF-8
// character is 0x80 or higher and cannot be taken for a control character. A backslash in the text
// is not doubled, so the result is for reading and cannot be parsed back.
std::string Shown(std::string_view text) {
  std::string out;
  for (char ch : Cp1252ToUtf8(text)) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(ch));
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

// Windows-1252 of UTF-8 text; a character the code page lacks (or a byte
// that starts no character) becomes '?' and sets *lossy.
std::string ToCp1252(std::string_view text, bool* lossy) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const auto next = [&](size_t k) { return static_cast<unsigned char>(text[i + k]) & 0x3Fu; };
    // These defaults cover a stray byte or a sequence cut off by the end of the text: 0xFFFD is
    // not in the table, so it yields '?', and a length of 1 keeps the loop moving.
    uint32_t code = 0xFFFD;
    size_t length = 1;
    if (b < 0x80) {
      code = b;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < text.size()) {
      code = (b & 0x1Fu) << 6 | next(1);
      length = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < text.size()) {
      code = (b & 0x0Fu) << 12 | next(1) << 6 | next(2);
      length = 3;
    } else if ((b & 0xF8) == 0xF0 && i + 3 < text.size()) {
      length = 4;  // beyond the code page in any case
    }
    i += length;
    // Code points 0x80 to 0x9F must not pass straight through, because those byte values stand for
    // other characters in the code page; they go to the table search and end as '?'.
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
      out += static_cast<char>(code);
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 32; ++k) {
      if (kCp1252High[k] != 0 && kCp1252High[k] == code) mapped = static_cast<char>(0x80 + k);
    }
    // A genuine '?' in the input took the branch above, so reaching this with '?' always means a
    // character was lost.
    if (mapped == '?') *lossy = true;
    out += mapped;
  }
  return out;
}

}  // namespace

std::optional<std::string> Utf8ToCp1252(std::string_view text) {
  bool lossy = false;
  std::string out = ToCp1252(text, &lossy);
  if (lossy) return std::nullopt;
  return out;
}

std::string Utf8ToCp1252Lossy(std::string_view text) {
  bool lossy = false;
  return ToCp1252(text, &lossy);
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  const auto same = [](char p, char n) {
    return p == '?' || UpperAnsi(std::string(1, p)) == UpperAnsi(std::string(1, n));
  };
  // After a mismatch only the latest star needs to take one more character,
  // so the walk stays within pattern length times name length steps.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  // With "*AB" against "AAB", the star first takes nothing, A matches, then B meets A; the walk
  // returns to just after the star with n at 1, and AB then matches the rest.
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && same(pattern[p], name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match nothing, so "A*" accepts "A"; any other leftover pattern character means
  // the name was too short.
  return p == pattern.size();
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != text.npos; }

// Text that does not convert without loss is kept byte for byte, on the assumption that it is
// already in the code page.
std::string FromTerminal(std::string_view text) {
  return Utf8ToCp1252(text).value_or(std::string(text));
}

// Our choice: every subcommand but stat takes '/' for '\' and ignores a
// leading separator, since that is how paths are typed on this host; stat
// takes the path as a game passes it, so that it can show what a game meets.
std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      // Empty parts are dropped, so leading, doubled and trailing separators leave no trace; a
      // caller that cares about a trailing one must look at the text itself.
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string ToLibraryPath(std::string_view user_path) {
  // Our choice: "." and ".." fold as a shell folds them, ".." at the root
  // staying there, so that ./DOCS, DOCS//SUB and DOCS/../LIB name what they
  // name on a disk; the library itself would look for a directory "..".
  const std::string ansi = UpperAnsi(FromTerminal(user_path));
  std::vector<std::string> parts = SplitComponents(ansi);
  // Must be worked out before the loop below, which moves the strings out of parts. A final "." or
  // ".." names a directory, so it counts as a trailing separator: "docs/sub/.." gives "DOCS\".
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
  // A path that folds away to the root stays empty rather than becoming a lone separator.
  if (trailing && !out.empty()) out += '\\';
  return out;
}

std::string LeafOf(std::string_view library_path) {
  while (!library_path.empty() && library_path.back() == '\\') library_path.remove_suffix(1);
  const size_t bs = library_path.rfind('\\');
  return std::string(bs == std::string_view::npos ? library_path : library_path.substr(bs + 1));
}

// Keeps the separator at the end, so ParentOf followed by LeafOf gives the path again without its
// trailing separators: "DOCS\SUB\" splits into "DOCS\" and "SUB". A path with no separator inside
// has an empty parent.
std::string ParentOf(std::string_view library_path) {
  while (!library_path.empty() && library_path.back() == '\\') library_path.remove_suffix(1);
  const size_t bs = library_path.rfind('\\');
  return bs == std::string_view::npos ? std::string() : std::string(library_path.substr(0, bs + 1));
}

// Every component must exist, or the result is nullopt; an empty relative path gives the base
// itself.
std::optional<std::string> ResolveNoCase(const std::string& base, std::string_view relative) {
  std::string current = base.empty() ? "." : base;
  for (const std::string& part : SplitComponents(relative)) {
    const std::string joint = current.back() == '/' ? "" : "/";
    std::string exact = current + joint + part;
    struct stat st;
    // An exact spelling wins over one that differs in case, and also spares the directory scan.
    // lstat accepts a symbolic link even when its target is gone.
    if (lstat(exact.c_str(), &st) == 0) {
      current = exact;
      continue;
    }
    DIR* dir = opendir(current.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* entry = readdir(dir)) {
      // If several entries differ only in case, the first that readdir returns is taken, and that
      // order is up to the file system.
      if (EqualNoCase(entry->d_name, part)) {
        found = current + joint + entry->d_name;
        break;
      }
    }
    closedir(dir);
    if (!found) return std::nullopt;
    current = *found;
  }
  return current;
}

std::optional<std::string> HostPathOf(std::string_view library_path) {
  if (library_path.size() >= 2 && library_path[1] == ':') {
    // Clearing bit 0x20 turns 'z' into 'Z', so the drive letter works in either case.
    const char drive = static_cast<char>(library_path[0] & ~0x20);
    // Z: is the Unix root on this host; other drives (the per-user C:, CD
    // drives) hold nothing the tool can reach by itself.
    if (drive != 'Z') return std::nullopt;
    return ResolveNoCase("/", library_path.substr(2));
  }
  // Without a drive the path is taken from the current directory, even if it starts with a
  // separator, because SplitComponents drops it.
  return ResolveNoCase(".", library_path);
}

// Returns an empty string when the path cannot be resolved, for instance because it does not
// exist.
std::string Canonical(const std::string& host_path) {
  char resolved[PATH_MAX];
  if (realpath(host_path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// Two kinds of failure stay apart: nullopt when there is no file time to read or the path is a
// directory, and 0 when the year is outside 1980 to 2099. The time is local.
std::optional<uint32_t> DosTimeOfFile(const std::string& host_path) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  struct tm local;
  if (localtime_r(&st.st_mtime, &local) == nullptr) return std::nullopt;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2099) return 0u;
  // Year takes bits 9 to 15, month 5 to 8, day 0 to 4; tm_mon counts from 0, hence the + 1.
  // 2000-03-15 gives 20 << 9 | 3 << 5 | 15 = 0x286F.
  const uint32_t date =
      static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  // Seconds have only five bits and are stored halved, so an odd second rounds down.
  const uint32_t time =
      static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return date << 16 | time;
}

uint32_t DosTimeNow() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2099) return 0;
  return static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday) << 16 |
         static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
}

// Prints the fields unchecked, so 0 shows as 1980-00-00 00:00; DosTimeIso is the one that rejects
// impossible dates.
std::string FormatDosTime(uint32_t packed) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980 + (packed >> 25),
                packed >> 21 & 0x0F, packed >> 16 & 0x1F, packed >> 11 & 0x1F, packed >> 5 & 0x3F);
  return text;
}

// Takes 64 bits so that values outside the 32-bit range are refused rather than truncated. 0
// counts as no time. 0x286F0000 gives 2000-03-15T00:00:00.
std::optional<std::string> DosTimeIso(int64_t packed) {
  if (packed <= 0 || packed > UINT32_MAX) return std::nullopt;
  const auto value = static_cast<uint32_t>(packed);
  const uint32_t year = 1980 + (value >> 25), month = value >> 21 & 0x0F, day = value >> 16 & 0x1F;
  const uint32_t hour = value >> 11 & 0x1F, minute = value >> 5 & 0x3F, second = (value & 0x1F) * 2;
  static constexpr uint32_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first so that kDays is never indexed out of range. Stored seconds of 30
  // and 31 double to 60 and 62 and are refused. February allows 29 here; the leap year test
  // follows.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", year, month, day, hour, minute,
                second);
  return text;
}

// Yields a bare member list without braces. The raw number is always there, the _iso member only
// when it decodes to a real date. The key is not escaped, so it must need no escaping.
std::string JsonTime(const std::string& key, int64_t packed) {
  std::string out = "\"" + key + "\":" + std::to_string(packed);
  if (const std::optional<std::string> iso = DosTimeIso(packed)) {
    out += ",\"" + key + "_iso\":\"" + *iso + "\"";
  }
  return out;
}

// For Windows-1252 text; text that is already UTF-8 must go to JsonText directly, or it would be
// encoded twice.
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
  // Stops at GiB, so larger sizes just show a larger number; 1536 gives "1.5 KiB".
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

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), enabled_(isatty(STDERR_FILENO) != 0) {}

Progress::~Progress() { Finish(); }

// Counts even when nothing is drawn.
void Progress::Advance(uint64_t amount, std::string_view current) {
  done_ += amount;
  Draw(current);
}

void Progress::Draw(std::string_view current) {
  if (!enabled_ || finished_) return;
  constexpr int kWidth = 30;
  // A total of 0 would divide by zero below, and clamping done keeps the padding length from going
  // negative. With 50 of 200 done, 7 of the 30 cells fill and 25% is shown.
  const uint64_t total = total_ == 0 ? 1 : total_;
  const uint64_t done = done_ > total ? total : done_;
  const int filled = static_cast<int>(done * kWidth / total);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), ' ');
  std::string shown = Cp1252ToUtf8(current);
  if (shown.size() > 40) shown = "..." + shown.substr(shown.size() - 37);
  // Returns to column one and erases the line first, so a shorter text leaves no remains of a
  // longer one.
  std::fprintf(stderr, "\r\033[K%s [%s] %3d%% %s", label_.c_str(), bar.c_str(),
               static_cast<int>(done * 100 / total), shown.c_str());
  std::fflush(stderr);
}

// Wipes the bar so that later output starts on a clear line. It may be called early: finished_
// makes the destructor's call do nothing and stops any further drawing.
void Progress::Finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace xolt::cli
