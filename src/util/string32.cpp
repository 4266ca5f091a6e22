/*
 * Cuts, trims and converts short texts, each helper working on its own copy so the caller's string
 * stays untouched. The field helpers count every separator, so neighbouring separators enclose an
 * empty field. ParseInt settles the number base from the prefix first, then checks each character
 * as it accumulates the value.
 */
#include "util/string32.h"

#include "platform/platform.h"

namespace xolt::STRING32 {

std::string ExtractField(std::string text, char separator, uint8_t n) {
  if (n == 0) return {};
  size_t start = 0;
  for (uint8_t field = 1; field < n; ++field) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) return {};
    start = at + 1;
  }
  // For "a,b,c" and n = 2 the loop leaves start at 2 and end is 3, giving "b". The last field has
  // no separator behind it and runs to the end of the text.
  const size_t end = text.find(separator, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int32_t CountFields(std::string text, char separator) {
  int32_t count = 1;
  for (char c : text) count += c == separator;
  return count;
}

std::string TrimLeading(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, 255);
}

std::string TrimTrailing(std::string text) {
  const size_t last = text.find_last_not_of(' ');
  text.resize(last == std::string::npos ? 0 : last + 1);
  return text;
}

// Trailing blanks go first, so they never count towards the 255 characters TrimLeading keeps.
std::string TrimBlanks(std::string text) { return TrimLeading(TrimTrailing(std::move(text))); }

std::string UpperText(Platform& platform, std::string text) {
  return platform.UpperAnsi(std::move(text));
}

std::string SqueezeBlanks(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A tab is added without looking back, so blank then tab gives two blanks, while tab then
    // blank gives one.
    if (c == '\t') {
      out += ' ';
    } else if (c == ' ') {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t ParseInt(std::string text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return kParseIntFailed;
  size_t digits_at = i;
  bool hex = false;
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
    hex = true;
    digits_at = i + 1;
  } else if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    digits_at = i + 2;
  }
  if (hex) {
    const size_t count = text.size() - digits_at;
    // Eight digits fill the 32 bits exactly, so the shift below loses none. Leading zeros count
    // towards the eight.
    if (count == 0 || count > 8) return kParseIntFailed;
    uint32_t value = 0;
    for (size_t k = digits_at; k < text.size(); ++k) {
      const int d = HexDigit(text[k]);
      if (d < 0) return kParseIntFailed;
      value = value << 4 | static_cast<uint32_t>(d);
    }
    // The bits are taken as they are: "$FFFFFFFF" gives -1.
    return static_cast<int32_t>(value);
  }
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (i == text.size()) return kParseIntFailed;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return kParseIntFailed;
    value = value * 10 + (text[i] - '0');
    // Lets 2147483648 through, which is valid only behind a minus sign; the range check after the
    // loop rejects it otherwise. Stopping here also keeps a long run of digits from overflowing
    // value.
    if (value > int64_t{INT32_MAX} + 1) return kParseIntFailed;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return kParseIntFailed;
  return static_cast<int32_t>(value);
}

}  // namespace xolt::STRING32
