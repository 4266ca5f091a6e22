// The merged directory as one flat array: every directory's children are one
// contiguous group, subdirectories first, each run sorted by the unsigned
// bytes of the blank-padded 64-byte names.
#ifndef XOLT_CATALOGUE_DIR_TABLE_H_
#define XOLT_CATALOGUE_DIR_TABLE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/name_words.h"
#include "platform/platform.h"

namespace xolt {

inline constexpr size_t kNameSize = 64;
inline constexpr size_t kDirEntrySize = 84;

// Flags: bits 0..5 the supplying volume, bit 6 last of group, bit 7 directory.
inline constexpr uint32_t kFlagVolumeMask = 0x3F;
inline constexpr uint32_t kFlagLast = 0x40;
inline constexpr uint32_t kFlagDirectory = 0x80;
// Type repeats the two bits where the catalogue keeps them.
inline constexpr uint32_t kTypeDirectory = 0x80000000u;
inline constexpr uint32_t kTypeLast = 0x40000000u;

// The same fields in memory as in the map file (there little-endian).
struct DirEntry {
  char Name[kNameSize];  // blank-padded, not terminated
  uint32_t Size;
  uint32_t Offset;  // file: data offset in its volume; directory: index of its child group
  uint32_t Flags;
  uint32_t Type;
  uint32_t Counts;  // first entry of a group: subdirectories << 16 | files
};
static_assert(sizeof(DirEntry) == kDirEntrySize);

// Makes a table's new entries without zeroing them first: the map's bytes or
// the build fill every one before it is read.
template <typename T>
struct UnzeroedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnzeroedAllocator<U>;
  };
  UnzeroedAllocator() = default;
  template <typename U>
  UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
// The entries of a table, as the build makes them and the running library
// looks them up.
using TableEntries = std::vector<DirEntry, UnzeroedAllocator<DirEntry>>;

inline bool IsDirectory(const DirEntry& e) { return (e.Type & kTypeDirectory) != 0; }
inline bool IsLastOfGroup(const DirEntry& e) { return (e.Type & kTypeLast) != 0; }

// The media bit of a volume on the hard disk, what a configuration line
// without a media value gives: no disc rule applies to such a volume, and
// its path is used as it stands.
inline constexpr int32_t kMediaFixedDisk = 0x80;
inline bool OnFixedDisk(int32_t media_flags) { return (media_flags & kMediaFixedDisk) != 0; }

// One volume that entries point into.
struct FD_Desc {
  int32_t NameOffset = 0;
  int32_t FileCount = 0;
  int32_t Timestamp = 0;
  int32_t Reserved = 0;
  int32_t MediaFlags = kMediaFixedDisk;
  std::string Path;
  // The volume file as it was when the table was loaded (nullopt where the
  // platform tells no identity): opens check it is still the file there.
  std::optional<FileIdentity> Identity;
};

// The result of LookupFile, owned by the caller.
struct T_XOLTInfo {
  std::string VolumePath;
  int32_t VolumeIndex = -1;
  int32_t Size = 0;
  int32_t Offset = 0;
};

// Result codes of LookupFile.
inline constexpr int32_t kLookupFound = 0;
inline constexpr int32_t kLookupNoFile = 2;
inline constexpr int32_t kLookupNoDirectory = 3;
inline constexpr int32_t kLookupDiscAbsent = 199;

// A 64-byte key: the text's first 64 bytes padded with blanks. Texts longer
// than 64 bytes can't be keys; the caller tests the length first.
void MakeNameKey(const std::string& text, char (&key)[kNameSize]);
// The length of a 64-byte name without its trailing blanks: two names are
// equal exactly when these prefixes are.
size_t NameLength(const char* name);
// -1, 0, 1 by unsigned bytes from the first on.
int CompareNames(const char* a, const char* b);
// The order of names in a run of the table, as the build places them and a
// loaded table must keep them: by the bytes without the trailing blanks,
// unsigned, a prefix first; negative, 0 or positive. 0 exactly when the 64
// bytes are equal, since the padding is blanks. Where the first differing
// bytes are both blanks or above, the padded names order alike, so only a
// control byte there costs the names' lengths.
// Of two different words at the same place in two names: -1 or 1 as the
// names order where the first differing bytes are both blanks or above, 0
// where a control byte there leaves it to the names' lengths.
[[gnu::always_inline]] inline int OrderOfFirstDifference(uint64_t x, uint64_t y) {
  // Little-endian (name_words.h), so the lowest differing byte comes first.
  const int shift = std::countr_zero(x ^ y) & ~7;
  const auto byte_x = static_cast<uint8_t>(x >> shift), byte_y = static_cast<uint8_t>(y >> shift);
  if (byte_x < ' ' || byte_y < ' ') return 0;
  return byte_x < byte_y ? -1 : 1;
}
[[gnu::always_inline]] inline int CompareRunNames(const char* a, const char* b) {
  for (size_t at = 0; at < kNameSize; at += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    if (x == y) continue;
    if (const int order = OrderOfFirstDifference(x, y)) return order;
    return std::string_view(a, NameLength(a)).compare(std::string_view(b, NameLength(b)));
  }
  return 0;
}
// A name's first eight bytes, as CompareRunNames compares them first.
[[gnu::always_inline]] inline uint64_t NameWord(const char* name) {
  uint64_t word;
  std::memcpy(&word, name, 8);
  return word;
}
// Whether CompareRunNames(a, b) < 0, given the names' first words: where
// those differ in bytes that are both blanks or above, the first differing
// byte answers without a call.
[[gnu::always_inline]] inline bool RunNameBefore(const char* a, uint64_t a_word, const char* b,
                                                 uint64_t b_word) {
  if (a_word != b_word) {
    if (const int order = OrderOfFirstDifference(a_word, b_word)) return order < 0;
  }
  return CompareRunNames(a, b) < 0;
}
// Whether none of a word's eight bytes is below a blank.
[[gnu::always_inline]] inline bool NoControlBytes(uint64_t word) {
  return name_words::BytesBelow(word, ' ') == 0;
}
// The word with its first byte highest, so that words compare as their
// bytes do in order.
[[gnu::always_inline]] inline uint64_t OrderKey(uint64_t word) { return __builtin_bswap64(word); }
// Which bytes at the ends of a 64-byte name are padding. Readers differ on
// purpose, each as the name reaches its reader:
enum class NamePadding {
  // A volume's catalogue names: blanks at the end only. A leading blank or a
  // zero byte stays part of the name, so the table holds what the volume does.
  kTrailingBlanks,
  // The name search's result paths: blanks at either end and nothing else;
  // a control byte stays in the path, as in the table.
  kBlanks,
  // Listings: blanks and every byte below them at either end, so that a host
  // is never shown control bytes around a name.
  kBlanksAndControls,
};
// The name's first kNameSize bytes without their padding, a view into name.
std::string_view TrimName(const char* name, NamePadding padding);
// An entry's name as listings show it.
std::string TrimmedName(const DirEntry& e);
// Whether a table of count entries is a tree of groups from index 0 that
// covers every entry once and whose files name one of the volumes. *groups,
// when given, becomes the number of its groups (for a sound table).
bool TableIsSound(const DirEntry* table, uint32_t count, uint32_t volumes,
                  uint32_t* groups = nullptr);

}  // namespace xolt

#endif  // XOLT_CATALOGUE_DIR_TABLE_H_
