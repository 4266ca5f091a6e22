// Text helpers of the configuration reader. Every helper takes its text by
// value and returns a new one; none keeps state or reports errors. A blank is
// the byte 0x20 and nothing else.
#ifndef XOLT_UTIL_STRING32_H_
#define XOLT_UTIL_STRING32_H_

#include <cstdint>
#include <string>

namespace xolt {
class Platform;
}

namespace xolt::STRING32 {

// The n-th field (from 1) between separators; empty for n = 0 or past the end.
std::string ExtractField(std::string text, char separator, uint8_t n);
// 1 plus the number of separators; the empty text gives 1.
int32_t CountFields(std::string text, char separator);
// Drops leading blanks and keeps at most 255 characters of the rest.
std::string TrimLeading(std::string text);
// Drops trailing blanks; no length limit.
std::string TrimTrailing(std::string text);
// TrimTrailing, then TrimLeading (so at most 255 characters).
std::string TrimBlanks(std::string text);
// The platform's upper-casing of the ANSI code page.
std::string UpperText(Platform& platform, std::string text);
// A tab always becomes one blank; a blank is kept only when the output does
// not already end with one.
std::string SqueezeBlanks(std::string text);
// Decimal with optional sign, or hexadecimal after "$", "x" or "0x"; the whole
// text must be consumed. kParseIntFailed on any failure.
inline constexpr int32_t kParseIntFailed = INT32_MIN;
int32_t ParseInt(std::string text);

}  // namespace xolt::STRING32

#endif  // XOLT_UTIL_STRING32_H_
