// What the tool tells a user when something fails: the reason in a user's
// words ("No such file or directory", "damaged packed data"), and after it,
// for -v and in JSON, the library's own text, which names the code a host
// would see. Also the counts of a summary, with the plural right.
#ifndef XOLT_TOOLS_XOLT_CORE_MESSAGES_H_
#define XOLT_TOOLS_XOLT_CORE_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace xolt::cli {

// The library's last error as xol_getlasterror gives it, taken apart.
struct LibraryError {
  int32_t code = 0;      // 1..17, 0 when no error is recorded or the text is not the library's
  int32_t os_code = -1;  // the system code that an open failed with ("Code: %d"), else -1
  std::string text;      // the library's whole text, "Err: -2: Can't find file: X Code: 255"
};
LibraryError ParseLibraryError(std::string text);

// The reason in a user's words: the system's own wording where the library
// reports a system error ("Permission denied"), our words for the library's
// own faults ("damaged packed data").
std::string UserWords(const LibraryError& error);

// -v: messages carry the library's text after the user's words.
void SetVerboseMessages(bool verbose);
bool VerboseMessages();

// Prints "xolt: <subject>: <words>" to standard error, or "xolt: <words>"
// when the subject is empty, and with -v " (<library text>)" after it.
// Subject and text are shown with control characters escaped.
void PrintError(std::string_view subject, std::string_view words, std::string_view library_text);

// "1 file", "2 files": count and noun, the noun plural unless count is 1.
std::string Counted(int64_t count, std::string_view noun, std::string_view plural = {});

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_CORE_MESSAGES_H_
