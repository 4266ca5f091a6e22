// The process-wide record of the most recent failure. An operation that
// decides "this is an error" reports it once and returns the negated code;
// the host fetches the text with xol_getlasterror.
#ifndef XOLT_FILEIO_ERROR_STATE_H_
#define XOLT_FILEIO_ERROR_STATE_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace xolt {

enum ErrorCode : int32_t {
  kErrCantStart = 1,          // "Can't start XOL-System (%s)"
  kErrFileNotFound = 2,       // "Can't find file: %s Code: %d"
  kErrInvalidPath = 3,        // "Invalid Path: (%s)"
  kErrNoFileHandle = 4,       // "Can't find free file handle for file %s"
  kErrNoSearchHandle = 5,     // "Can't find free search handle"
  kErrClosedFile = 6,         // "Can't operate on closed files"
  kErrBadFileHandle = 7,      // "File Handle invalid: %d"
  kErrBadFindHandle = 8,      // "Find Handle invalid: %d"
  kErrNotAllowed = 9,         // "Operation %8x not allowed for file %s (%s)"
  kErrSeekBackPacked = 10,    // "Can't seek backwards in packed file %s (%s)"
  kErrSeekPastEnd = 11,       // "Seek past end of file %s (%s)"
  kErrSeekBeforeStart = 12,   // "Seek before start of file %s (%s)"
  kErrNoActiveFind = 13,      // "No active find for handle %d"
  kErrCantCreatePacked = 14,  // never reported: the library creates no files
  kErrCantResize = 15,        // "Can't resize Files. Open files detected"
  kErrOutOfMemory = 16,       // "Out of Memory-Resources in %s"
  kErrBadOptionId = 17,       // "Option ID invalid in function \"%s\""
};
inline constexpr int32_t kLastErrorCode = kErrBadOptionId;

// One value for a message placeholder: a text for "%s", a number for "%d"
// and "%8x".
struct ErrorArg {
  // Implicit by design, so that a call reads ReportError(kErrBadFileHandle, {handle}).
  ErrorArg(std::string_view value) : text(value) {}                                   // NOLINT
  ErrorArg(const std::string& value) : text(value) {}                                 // NOLINT
  ErrorArg(const char* value) : text(value ? value : "") {}                           // NOLINT
  ErrorArg(int32_t value) : number(value), is_number(true) {}                         // NOLINT
  ErrorArg(uint32_t value) : number(static_cast<int32_t>(value)), is_number(true) {}  // NOLINT
  std::string_view text;
  int32_t number = 0;
  bool is_number = false;
};

class ErrorState {
 public:
  // Takes the room that a report made without memory writes into.
  ErrorState();
  // Records error `code` (1..17) with its message and the values inserted,
  // replacing any earlier record. Returns the new LastErrorCode, -code.
  // Never throws: a text that can't get memory is cut to the room kept.
  int32_t ReportError(int32_t code, std::initializer_list<ErrorArg> values = {}) noexcept;
  void ClearError() noexcept;
  // The recorded text, after which the state is clear.
  std::string TakeLastError();
  // Writes the recorded text and two zero bytes to buffer (unless it is
  // null), then clears the state; allocates nothing.
  void MoveLastErrorTo(char* buffer) noexcept;

  int32_t LastErrorCode() const { return last_error_code_; }
  const std::string& LastErrorText() const { return last_error_text_; }

 private:
  int32_t last_error_code_ = 0;
  std::string last_error_text_;
};

// Formats one message: "%s" inserts a text, "%d" a signed decimal, "%8x" an
// unsigned upper-case hexadecimal right-aligned in 8 blanks-filled columns.
std::string FormatMessage(std::string_view format, std::initializer_list<ErrorArg> values);

// Our choice: 1,024 bytes are kept for the error text from load on, room for
// every message with a path a host normally passes, so that a failure for
// want of memory can still be told. Only a report that finds no memory for a
// longer text is cut to them.
inline constexpr size_t kErrorTextRoom = 1024;

}  // namespace xolt

#endif  // XOLT_FILEIO_ERROR_STATE_H_
