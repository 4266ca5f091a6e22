/*
 * Turns an error code and its values into one line of text and keeps only the latest. ReportError
 * picks the format at index code - 1, has FormatMessage fill it and overwrites the stored code and
 * text together. TakeLastError hands the text out and resets both, so a second call gives an empty
 * string.
 */
#include "fileio/error_state.h"

#include <cstdio>
#include <iterator>

namespace xolt {
namespace {

// Each message beside its code, in code order; the texts are the system's
// own, byte for byte.
struct ErrorMessage {
  ErrorCode code;
  std::string_view format;
};
constexpr ErrorMessage kErrorMessages[] = {
    {kErrCantStart, "Can't start XOL-System (%s)"},
    {kErrFileNotFound, "Can't find file: %s Code: %d"},
    {kErrInvalidPath, "Invalid Path: (%s)"},
    {kErrNoFileHandle, "Can't find free file handle for file %s"},
    {kErrNoSearchHandle, "Can't find free search handle"},
    {kErrClosedFile, "Can't operate on closed files"},
    {kErrBadFileHandle, "File Handle invalid: %d"},
    {kErrBadFindHandle, "Find Handle invalid: %d"},
    {kErrNotAllowed, "Operation %8x not allowed for file %s (%s)"},
    {kErrSeekBackPacked, "Can't seek backwards in packed file %s (%s)"},
    {kErrSeekPastEnd, "Seek past end of file %s (%s)"},
    {kErrSeekBeforeStart, "Seek before start of file %s (%s)"},
    {kErrNoActiveFind, "No active find for handle %d"},
    {kErrCantCreatePacked, "Can't create LZU-packed file"},
    {kErrCantResize, "Can't resize Files. Open files detected"},
    {kErrOutOfMemory, "Out of Memory-Resources in %s"},
    {kErrBadOptionId, "Option ID invalid in function \"%s\""},
};

// Runs at compile time, so a code added without its message, or out of order, stops the build
// instead of shifting the lookup by code - 1.
constexpr bool EveryCodeInItsPlace() {
  if (std::size(kErrorMessages) != kLastErrorCode) return false;
  for (size_t i = 0; i < std::size(kErrorMessages); ++i) {
    if (kErrorMessages[i].code != static_cast<int32_t>(i) + 1) return false;
  }
  return true;
}
static_assert(EveryCodeInItsPlace(),
              "one message for each error code 1 to kLastErrorCode, in order");

}  // namespace

std::string FormatMessage(std::string_view format, std::initializer_list<ErrorArg> values) {
  std::string out;
  const ErrorArg* next = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    const std::string_view rest = format.substr(i);
    // With too few values a placeholder is dropped from the output, and next is never read past
    // the end.
    const bool have = next != values.end();
    char number[32];
    if (rest.starts_with("%s")) {
      if (have) out += next->is_number ? std::to_string(next->number) : std::string(next->text);
      i += 1;
    } else if (rest.starts_with("%d")) {
      if (have) out += std::to_string(next->number);
      i += 1;
    } else if (rest.starts_with("%8x")) {
      if (have) {
        // Negative values print as their 32-bit pattern, so -1 gives FFFFFFFF; 255 gives six
        // blanks and FF.
        std::snprintf(number, sizeof number, "%8X", static_cast<unsigned>(next->number));
        out += number;
      }
      i += 2;
    } else {
      // An unknown sequence keeps its percent sign and uses up no value; the characters after it
      // are copied as plain text.
      out += '%';
      continue;
    }
    if (have) ++next;
  }
  return out;
}

int32_t ErrorState::ReportError(int32_t code, std::initializer_list<ErrorArg> values) {
  if (code < 1 || code > kLastErrorCode)
    code = kErrCantStart;  // no caller does this; keep the range closed
  last_error_code_ = -code;
  // Handle 12 with code 7 gives "Err: -7: File Handle invalid: 12".
  last_error_text_ = "Err: " + std::to_string(last_error_code_) + ": " +
                     FormatMessage(kErrorMessages[code - 1].format, values);
  return last_error_code_;
}

void ErrorState::ClearError() {
  last_error_code_ = 0;
  last_error_text_.clear();
}

std::string ErrorState::TakeLastError() {
  std::string text = std::move(last_error_text_);
  // A moved-from string has no guaranteed content, so the text must be cleared explicitly, along
  // with the code.
  ClearError();
  return text;
}

}  // namespace xolt
