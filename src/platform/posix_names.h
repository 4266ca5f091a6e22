// The text rules by which the POSIX platform answers as Windows does: the
// ANSI code page (Windows-1252) and its upper-casing, directory-search
// wildcards, and the purely textual full-path expansion. None of these touch
// the disk.
#ifndef XOLT_PLATFORM_POSIX_NAMES_H_
#define XOLT_PLATFORM_POSIX_NAMES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace xolt::posix {

// A Windows-1252 name as UTF-8 for the disk. The five bytes that the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls of
// the same number, as Windows converts them.
std::string Cp1252ToUtf8(std::string_view text);
// A name from the disk as Windows-1252. A character the code page can't show,
// and every byte that is not valid UTF-8, becomes '?'.
std::string Utf8ToCp1252(std::string_view text);

// CharUpperBuffA of code page 1252: a-z and 0xE0..0xFE except 0xF7 move down
// by 0x20; 0x9A, 0x9C, 0x9E become 0x8A, 0x8C, 0x8E; 0xFF becomes 0x9F.
char UpperAnsiByte(char c);
std::string UpperAnsiText(std::string text);
// Compares upper-cased bytes as unsigned values: <0, 0, >0.
int CompareNoCaseBytes(std::string_view a, std::string_view b);

// Whether a name matches a search mask as the directory search does: "*"
// matches any run of characters, "?" exactly one, letters compare without
// case, and dots and stars left over at the end of the mask match nothing,
// so "*.*" matches every name, also one without a dot.
bool MatchesMask(std::string_view name, std::string_view mask);

// GetFullPathNameA without the length limit: the absolute, canonical form of
// a path against the current directory ("X:\..." with no trailing backslash
// except at a root), purely textual. "/" is read as "\", repeated separators
// count as one, "." components are dropped, ".." drops the previous component
// (and at the root itself), a component loses one trailing dot (one of dots
// only keeps them) and the last one all its trailing dots and blanks, a
// trailing separator stays. The drive letter is upper-cased. nullopt for an
// empty path.
std::optional<std::string> ExpandPath(std::string_view path, std::string_view current_directory);
// Whether ExpandPath reads the current directory for path: false for a path
// from a drive's root ("X:\...") or a network path, which expand alone, so a
// caller can spare itself the system call that asks for it.
bool NeedsCurrentDirectory(std::string_view path);

// Where the root of an expanded path ends: 3 for "X:\...", the end of the
// share for "\\server\share\...". The components follow it.
size_t RootLength(std::string_view expanded);

}  // namespace xolt::posix

#endif  // XOLT_PLATFORM_POSIX_NAMES_H_
