/*
 * Turns the library's error text into a short reason and prints it to standard error.
 * ParseLibraryError takes out the library's code and, for a file not found, the system code;
 * UserWords picks the wording from these, with SystemWords for the system code, and PrintError
 * puts the line together. The verbose flag decides whether the library's own text follows.
 */
#include "core/messages.h"

#include <cstdio>
#include <cstdlib>

#include "core/tool_util.h"
#include "fileio/error_state.h"
#include "fileio/file_io.h"
#include "platform/os_errors.h"

namespace xolt::cli {
namespace {

bool g_verbose = false;  // set once by main, before any command runs

// The number that follows the first (or, with last, the last) marker in
// text; -1 when there is none.
int32_t NumberAfter(std::string_view text, std::string_view marker, bool last) {
  const size_t at = last ? text.rfind(marker) : text.find(marker);
  if (at == std::string_view::npos) return -1;
  // strtol needs a terminating zero, which a string_view does not promise, so the rest of the text
  // is copied first.
  const std::string digits(text.substr(at + marker.size()));
  char* end = nullptr;
  const long value = std::strtol(digits.c_str(), &end, 10);
  // When end has not moved, no number followed the marker.
  if (end == digits.c_str() || value < -2147483647L || value > 2147483647L) return -1;
  return static_cast<int32_t>(value);
}

std::string SystemWords(int32_t os_code) {
  switch (os_code) {
    case kOsFileNotFound:
    case kOsPathNotFound:
    case kNotFoundAnywhere:
      return "No such file or directory";
    case kOsAccessDenied:
    case kOsSharingViolation:
      return "Permission denied";
    case kOsTooManyOpenFiles:
      return "Too many open files";
    case kOsNotEnoughMemory:
      return "out of memory";
    case kOsInvalidData:
      return "damaged packed data";
    case kOsNotReady:
      return "the disc that holds it is in no drive";
    case kOsSeekFailed:
    case kOsReadFault:
    case kOsGenFailure:
      return "Input/output error";
    case kOsHandleEof:
      return "the volume ends before the file's data";
    case kOsInvalidName:
    case kOsInvalidParameter:
      return "not a valid name";
    case kOsNameTooLong:
      return "File name too long";
    case kOsFileTooLarge:
      return "File too large";
    case kOsFileChanged:
      return "its volume changed since the game folder was read";
    default:
      return "can't be opened (system code " + std::to_string(os_code) + ")";
  }
}

}  // namespace

LibraryError ParseLibraryError(std::string text) {
  LibraryError error;
  // The library's texts begin "Err: -<code>: " and an open's end in
  // " Code: <system code>", both fixed by its message table.
  if (text.rfind("Err: -", 0) == 0) {
    // The minus sign belongs to the marker, so "Err: -2: Can't find file: X Code: 255" gives code
    // 2 here and system code 255 below.
    const int32_t code = NumberAfter(text, "Err: -", false);
    // A number outside the range leaves code at 0, and UserWords then shows the text itself.
    if (code >= 1 && code <= kLastErrorCode) error.code = code;
    // The last marker is taken because a path stands before it and may contain the same
    // characters.
    if (error.code == kErrFileNotFound) error.os_code = NumberAfter(text, " Code: ", true);
  }
  error.text = std::move(text);
  return error;
}

std::string UserWords(const LibraryError& error) {
  switch (error.code) {
    case kErrCantStart:
      // One code covers several failures of a start, so the detail in parentheses picks the
      // reason.
      if (error.text.find("(No Files)") != std::string::npos) {
        return "no volume in XOLT.CFG could be read";
      }
      if (error.text.find("(Map corrupt)") != std::string::npos) {
        return "the merged directory can't be built: a volume's catalogue is damaged or can't be "
               "read (xolt verify names it)";
      }
      return "the game folder can't be read";
    case kErrFileNotFound:
      return SystemWords(error.os_code);
    case kErrInvalidPath:
      return "No such file or directory";
    case kErrNoFileHandle:
      return "Too many open files";
    case kErrNoSearchHandle:
      return "too many listings open";
    case kErrOutOfMemory:
      return "out of memory";
    case kErrSeekBackPacked:
    case kErrSeekPastEnd:
    case kErrSeekBeforeStart:
      return "Illegal seek";
    case 0:
      return error.text.empty() ? "failed" : Shown(error.text);
    default:
      // The rest are faults of a caller's handle or option, which the tool
      // never makes; their own text says the most.
      return Shown(error.text);
  }
}

void SetVerboseMessages(bool verbose) { g_verbose = verbose; }
bool VerboseMessages() { return g_verbose; }

void PrintError(std::string_view subject, std::string_view words, std::string_view library_text) {
  std::string line = "xolt: ";
  if (!subject.empty()) line += ShownText(subject) + ": ";
  // The words go in unescaped, so a caller must escape what it quotes in them, as UserWords does
  // with Shown.
  line += words;
  if (g_verbose && !library_text.empty()) line += " (" + Shown(library_text) + ")";
  // Printing through "%s" keeps a percent sign in a path from being read as a format.
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::string Counted(int64_t count, std::string_view noun, std::string_view plural) {
  std::string out = std::to_string(count) + " ";
  if (count == 1) return out + std::string(noun);
  // Counted(2, "entry", "entries") gives "2 entries"; with no plural given, 0 and "file" give "0
  // files".
  return out + (plural.empty() ? std::string(noun) + "s" : std::string(plural));
}

}  // namespace xolt::cli
