#include "platform/posix_names.h"

#include <cstdint>

namespace xolt::posix {
namespace {

// Unicode of the bytes 0x80..0x9F; 0 where the code page defines nothing.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The next code point of a UTF-8 text, or nullopt (one byte consumed) for a
// byte that does not start a valid, shortest-form sequence.
std::optional<char32_t> NextCodePoint(std::string_view text, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(*at);
  size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    ++*at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    ++*at;
    return std::nullopt;
  }
  if (text.size() - *at < length) {
    ++*at;
    return std::nullopt;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) {
      ++*at;
      return std::nullopt;
    }
    c = c << 6 | (byte(*at + i) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++*at;
    return std::nullopt;
  }
  *at += length;
  return c;
}

char FromCodePoint(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  if (c >= 0x80 && c <= 0x9F) {
    // Only the undefined bytes travel as C1 controls.
    return kHighControls[c - 0x80] == 0 ? static_cast<char>(c) : '?';
  }
  for (size_t i = 0; i < 32; ++i) {
    if (kHighControls[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Folds ".", ".." and repeated separators after the root, which ends at mark,
// and strips the trailing dots as Windows does: one dot from every component
// that a separator follows, all dots and blanks from the end of the path.
void CollapsePath(std::string& path, size_t mark) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  {
    std::string squeezed;
    squeezed.reserve(path.size());
    const size_t keep = mark > 1 ? mark : 1;
    squeezed.append(path, 0, keep < path.size() ? keep : path.size());
    for (size_t i = squeezed.size(); i < path.size(); ++i) {
      if (path[i] != '\\' || squeezed.empty() || squeezed.back() != '\\') squeezed += path[i];
    }
    path = std::move(squeezed);
  }
  if (mark > path.size()) mark = path.size();

  size_t p = mark;
  const auto at = [&](size_t i) { return i < path.size() ? path[i] : '\0'; };
  while (p < path.size()) {
    if (path[p] == '.') {
      if (at(p + 1) == '\\') {  // ".\"
        path.erase(p, 2);
        continue;
      }
      if (at(p + 1) == '\0') {  // a final "." takes the separator before it along
        if (p > mark) --p;
        path.resize(p);
        continue;
      }
      if (at(p + 1) == '.' && (at(p + 2) == '\\' || at(p + 2) == '\0')) {
        const bool final = at(p + 2) == '\0';
        const size_t next = final ? path.size() : p + 3;
        if (p > mark) {
          --p;
          while (p > mark && path[p - 1] != '\\') --p;
          if (final && p > mark) --p;
        }
        if (final) {
          path.resize(p);
        } else {
          path.erase(p, next - p);
        }
        continue;
      }
    }
    const size_t start = p;
    while (p < path.size() && path[p] != '\\') ++p;
    if (p < path.size()) {
      // Our choice: a component of three or more dots keeps them all, where
      // Windows drops one. Dropping it turns "...\" into "..\", which the
      // next expansion of the result would climb with, so the full path of
      // a name that leads nowhere would name its parent's folder instead.
      const bool only_dots = path.find_first_not_of('.', start) >= p;
      if (p > mark && path[p - 1] == '.' && !only_dots) {
        path.erase(p - 1, 1);
      } else {
        ++p;
      }
    }
  }
  while (p > mark && (path[p - 1] == ' ' || path[p - 1] == '.')) --p;
  path.resize(p);
}

// The end of "\\server\share\" (or of as much of it as there is).
size_t UncRootLength(std::string_view path) {
  size_t i = 2;
  for (int part = 0; part < 2; ++part) {
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    if (i < path.size()) ++i;
  }
  return i;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto byte = static_cast<uint8_t>(ch);
    if (byte < 0x80) {
      out += ch;
    } else if (byte < 0xA0) {
      const char32_t mapped = kHighControls[byte - 0x80];
      AppendUtf8(out, mapped != 0 ? mapped : byte);
    } else {
      AppendUtf8(out, byte);
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const std::optional<char32_t> c = NextCodePoint(text, &at);
    out += c ? FromCodePoint(*c) : '?';
  }
  return out;
}

char UpperAnsiByte(char c) {
  const auto byte = static_cast<uint8_t>(c);
  if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 0x20);
  if (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7) return static_cast<char>(byte - 0x20);
  switch (byte) {
    case 0x9A:
      return static_cast<char>(0x8A);
    case 0x9C:
      return static_cast<char>(0x8C);
    case 0x9E:
      return static_cast<char>(0x8E);
    case 0xFF:
      return static_cast<char>(0x9F);
    default:
      return c;
  }
}

std::string UpperAnsiText(std::string text) {
  for (char& c : text) c = UpperAnsiByte(c);
  return text;
}

int CompareNoCaseBytes(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<uint8_t>(UpperAnsiByte(a[i]));
    const auto y = static_cast<uint8_t>(UpperAnsiByte(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  size_t n = 0;
  size_t m = 0;
  // Where to go on after a mismatch: the mask just past the last star, and
  // the name one character later than the last try from that star.
  std::optional<size_t> star_mask;
  size_t retry_name = 0;
  while (n < name.size() && m < mask.size()) {
    if (mask[m] == '*') {
      while (m < mask.size() && mask[m] == '*') ++m;
      if (m == mask.size()) return true;
      star_mask = m;
      retry_name = n;
      continue;
    }
    if (mask[m] == '?' || UpperAnsiByte(mask[m]) == UpperAnsiByte(name[n])) {
      ++m;
      ++n;
      // The whole mask used up while the name goes on: let the last star
      // take one more character and try again.
      if (m == mask.size() && n < name.size() && star_mask) {
        m = *star_mask;
        n = ++retry_name;
      }
      continue;
    }
    if (!star_mask) return false;
    m = *star_mask;
    n = ++retry_name;
  }
  while (m < mask.size() && (mask[m] == '.' || mask[m] == '*')) ++m;
  return n == name.size() && m == mask.size();
}

size_t RootLength(std::string_view expanded) {
  if (expanded.size() >= 2 && IsSeparator(expanded[0]) && IsSeparator(expanded[1])) {
    return UncRootLength(expanded);
  }
  return expanded.size() < 3 ? expanded.size() : 3;
}

namespace {

// A path ends at its first zero byte, as it would in the C interface.
std::string_view UpToZero(std::string_view path) {
  if (const size_t zero = path.find('\0'); zero != std::string_view::npos) {
    path = path.substr(0, zero);
  }
  return path;
}
bool IsNetworkPath(std::string_view path) {
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}
bool IsFromDriveRoot(std::string_view path) {
  return path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]);
}

}  // namespace

bool NeedsCurrentDirectory(std::string_view path) {
  path = UpToZero(path);
  return !IsNetworkPath(path) && !IsFromDriveRoot(path);
}

std::optional<std::string> ExpandPath(std::string_view path, std::string_view current_directory) {
  path = UpToZero(path);
  if (path.empty()) return std::nullopt;
  const std::string current(current_directory);
  const auto below_current = [&](std::string_view rest) {
    std::string joined = current;
    if (joined.empty() || !IsSeparator(joined.back())) joined += '\\';
    joined.append(rest);
    return joined;
  };

  std::string full;
  size_t mark = 3;
  if (IsNetworkPath(path)) {
    full = path;
    mark = UncRootLength(full);
  } else if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    const char drive = UpperLetter(path[0]);
    if (IsFromDriveRoot(path)) {
      full = std::string(1, drive) + ":\\" + std::string(path.substr(3));
    } else if (!current.empty() && UpperLetter(current[0]) == drive) {
      // "X:rest" on the current drive continues from the current directory;
      // on any other drive from its root, since we keep no directory per drive.
      full = path.size() == 2 ? current : below_current(path.substr(2));
    } else {
      full = std::string(1, drive) + ":\\" + std::string(path.substr(2));
    }
  } else if (IsSeparator(path[0])) {
    full = current.substr(0, 2) + std::string(path);
  } else {
    full = below_current(path);
  }
  CollapsePath(full, mark);
  return full;
}

}  // namespace xolt::posix
