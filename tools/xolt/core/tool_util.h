// Small helpers the subcommands share: text conversions between the library's
// ANSI names and the terminal's UTF-8, host paths for the library's
// Windows-style paths, DOS times, JSON text and the progress bar.
#ifndef XOLT_TOOLS_XOLT_CORE_TOOL_UTIL_H_
#define XOLT_TOOLS_XOLT_CORE_TOOL_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_file.h"

namespace xolt::cli {

// Exit statuses of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitProblem = 1;
inline constexpr int kExitUsage = 2;

// Little-endian 32-bit values inside the bytes of a file held whole (a map).
uint32_t Load32(const std::string& bytes, size_t at);
void Store32(std::string& bytes, size_t at, uint32_t value);

std::string UpperAscii(std::string text);
// Upper case by Windows-1252's rules, as the library's ANSI conversion gives
// it: accented letters too (é becomes É, š becomes Š, ÿ becomes Ÿ).
std::string UpperAnsi(std::string text);
// Names in volumes are Windows-1252 bytes; the terminal and the Linux file
// system want UTF-8. Bytes with no character (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// become U+FFFD.
std::string Cp1252ToUtf8(std::string_view text);
// The same, with control bytes (a zero byte in a stored name, say) and the
// bytes that have no character shown as \xNN, so what is printed is one
// line and names every byte: for messages and text output.
std::string Shown(std::string_view text);
// One name of a listing shown so: Shown, and a backslash inside the name as
// "\\", so that an escape in the output is never a byte of the name.
std::string ShownName(std::string_view name);
// Text that is UTF-8 already (typed, a host path) with its control bytes
// shown as \xNN.
std::string ShownText(std::string_view utf8);
// The reverse for names taken from the disk; nullopt when a character has no
// Windows-1252 byte.
std::optional<std::string> Utf8ToCp1252(std::string_view text);
// The same with '?' for each character the code page lacks, as the library's
// platform names such a disk file.
std::string Utf8ToCp1252Lossy(std::string_view text);

// Whether a name matches a pattern in which * stands for any run of
// characters and ? for any one, without regard to case by Windows-1252's
// rules (both in Windows-1252).
bool WildcardMatch(std::string_view pattern, std::string_view name);
bool HasWildcard(std::string_view text);

// Text typed on the terminal (UTF-8) in the library's Windows-1252; text
// that has no such form is passed on as typed.
std::string FromTerminal(std::string_view text);
// A path of the merged directory as the user wrote it, in the library's
// form: Windows-1252, upper case by its rules, '\' between the components,
// "." and ".." folded, no leading separator; a closing separator (also an
// implied one, as in "DOCS/.") stays.
std::string ToLibraryPath(std::string_view user_path);
// The non-empty components of a path with '\' or '/' between them.
std::vector<std::string> SplitComponents(std::string_view path);
// A library path ('\\' between names) as the tool prints it, with separator
// between the names: each name shown as ShownName does (a separator inside a
// name as \xNN too), or with raw only converted to UTF-8, for scripts that
// take the names back.
std::string UserPath(std::string_view library_path, char separator, bool raw);
// The last component and the parent ("" for the root) of a library path.
std::string LeafOf(std::string_view library_path);
std::string ParentOf(std::string_view library_path);

// Finds an existing file or folder whose components match the given ones
// without regard to ASCII case, as the library's platform does on this host.
// relative uses '\' or '/' between components and counts from base.
std::optional<std::string> ResolveNoCase(const std::string& base, std::string_view relative);
// The host path behind a full path the library reports ("Z:\WORK\A.XOL" is
// "/work/a.xol"); relative paths count from the current directory. nullopt
// when no such file exists.
std::optional<std::string> HostPathOf(std::string_view library_path);
// Canonical form of a host path for comparisons ("" when it does not exist).
std::string Canonical(const std::string& host_path);

std::string FormatDosTime(uint32_t packed);
// The ISO 8601 text of a DOS packed date and time, local time as the DOS
// form is ("2024-05-17T12:34:56"); nullopt when the value is no such date
// (a volume Timestamp need not be one).
std::optional<std::string> DosTimeIso(int64_t packed);
// A JSON member "key":value, and beside it "key_iso":"..." when the value
// reads as a DOS date and time.
std::string JsonTime(const std::string& key, int64_t packed);
uint32_t DosTimeNow();

// Quoted and escaped JSON: JsonString of library text (Windows-1252),
// JsonText of text that is UTF-8 already (host paths, messages).
std::string JsonString(std::string_view text);
std::string JsonText(std::string_view utf8);
std::string HumanSize(uint64_t bytes);

// A one-line progress bar on standard error, drawn only when standard error
// is a terminal, so logs and pipes stay clean.
class Progress {
 public:
  Progress(std::string label, uint64_t total);
  ~Progress();
  void Advance(uint64_t amount, std::string_view current);
  void Finish();

 private:
  void Draw(std::string_view current);
  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool enabled_;
  bool finished_ = false;
};

std::string ErrnoText(int error);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_CORE_TOOL_UTIL_H_
