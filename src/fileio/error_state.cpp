#include "fileio/error_state.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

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

// Formats into out through put(text), so that the one formatter serves a
// growing text and the room kept for a report without memory.
template <typename Put>
void FormatInto(Put&& put, std::string_view format, std::initializer_list<ErrorArg> values) {
  const ErrorArg* next = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      put(format.substr(i, 1));
      continue;
    }
    const std::string_view rest = format.substr(i);
    const bool have = next != values.end();
    char number[32];
    if (rest.starts_with("%s")) {
      if (have && next->is_number) {
        std::snprintf(number, sizeof number, "%d", static_cast<int>(next->number));
        put(number);
      } else if (have) {
        put(next->text);
      }
      i += 1;
    } else if (rest.starts_with("%d")) {
      if (have) {
        std::snprintf(number, sizeof number, "%d", static_cast<int>(next->number));
        put(number);
      }
      i += 1;
    } else if (rest.starts_with("%8x")) {
      if (have) {
        std::snprintf(number, sizeof number, "%8X", static_cast<unsigned>(next->number));
        put(number);
      }
      i += 2;
    } else {
      put("%");
      continue;
    }
    if (have) ++next;
  }
}

}  // namespace

std::string FormatMessage(std::string_view format, std::initializer_list<ErrorArg> values) {
  std::string out;
  FormatInto([&out](std::string_view text) { out += text; }, format, values);
  return out;
}

ErrorState::ErrorState() { last_error_text_.reserve(kErrorTextRoom); }

int32_t ErrorState::ReportError(int32_t code, std::initializer_list<ErrorArg> values) noexcept {
  if (code < 1 || code > kLastErrorCode)
    code = kErrCantStart;  // no caller does this; keep the range closed
  last_error_code_ = -code;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "Err: %d: ", static_cast<int>(last_error_code_));
  const std::string_view format = kErrorMessages[code - 1].format;
  last_error_text_.clear();  // keeps its room
  try {
    last_error_text_ += prefix;
    FormatInto([this](std::string_view text) { last_error_text_ += text; }, format, values);
  } catch (const std::bad_alloc&) {
    // Written again within the room the text already has, which a clear
    // keeps, so this pass can't allocate.
    last_error_text_.clear();
    const size_t room = last_error_text_.capacity();
    const auto put = [this, room](std::string_view text) {
      last_error_text_.append(text.substr(0, room - last_error_text_.size()));
    };
    put(prefix);
    FormatInto(put, format, values);
  }
  return last_error_code_;
}

void ErrorState::ClearError() noexcept {
  last_error_code_ = 0;
  last_error_text_.clear();
}

void ErrorState::MoveLastErrorTo(char* buffer) noexcept {
  if (buffer) {
    std::memcpy(buffer, last_error_text_.data(), last_error_text_.size());
    buffer[last_error_text_.size()] = '\0';
    buffer[last_error_text_.size() + 1] = '\0';
  }
  ClearError();
}

std::string ErrorState::TakeLastError() {
  std::string text = last_error_text_;  // a copy: the record keeps its room
  ClearError();
  return text;
}

}  // namespace xolt
