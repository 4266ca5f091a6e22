#include "fileio/error_state.h"

#include <cstdio>

namespace xolt {
namespace {

// Indexed by the error code; the texts are the system's own, byte for byte.
constexpr std::string_view kErrorMessages[] = {
    "",
    "Can't start XOL-System (%s)",
    "Can't find file: %s Code: %d",
    "Invalid Path: (%s)",
    "Can't find free file handle for file %s",
    "Can't find free search handle",
    "Can't operate on closed files",
    "File Handle invalid: %d",
    "Find Handle invalid: %d",
    "Operation %8x not allowed for file %s (%s)",
    "Can't seek backwards in packed file %s (%s)",
    "Seek past end of file %s (%s)",
    "Seek before start of file %s (%s)",
    "No active find for handle %d",
    "Can't create LZU-packed file",
    "Can't resize Files. Open files detected",
    "Out of Memory-Resources in %s",
    "Option ID invalid in function \"%s\"",
};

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
        std::snprintf(number, sizeof number, "%8X", static_cast<unsigned>(next->number));
        out += number;
      }
      i += 2;
    } else {
      out += '%';
      continue;
    }
    if (have) ++next;
  }
  return out;
}

int32_t ErrorState::ReportError(int32_t code, std::initializer_list<ErrorArg> values) {
  if (code < 1 || code > 17) code = kErrCantStart;  // no caller does this; keep the range closed
  last_error_code_ = -code;
  last_error_text_ = "Err: " + std::to_string(last_error_code_) + ": " +
                     FormatMessage(kErrorMessages[code], values);
  return last_error_code_;
}

void ErrorState::ClearError() {
  last_error_code_ = 0;
  last_error_text_.clear();
}

std::string ErrorState::TakeLastError() {
  std::string text = std::move(last_error_text_);
  ClearError();
  return text;
}

}  // namespace xolt
