// A second index for file lookups: the whole path, upper-cased, to the file,
// so that a present file costs one pass over the path's words and one probe,
// with no probe waiting for the one before it.
#ifndef XOLT_CATALOGUE_PATH_INDEX_H_
#define XOLT_CATALOGUE_PATH_INDEX_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "catalogue/dir_table.h"

namespace xolt {

// The hash of a path's bytes taken as little-endian words from its start,
// the last one padded with zero bytes. Built from the table a name at a time
// (Add), and over a lookup's path a word at a time (Step), to the same value.
class PathHash {
 public:
  [[gnu::always_inline]] void Step(uint64_t word) {
    h_ = ((h_ << 31 | h_ >> 33) ^ word) * 0x9E3779B97F4A7C15ull;
  }
  // Appends n bytes (at most 8) given as the low bytes of bytes.
  void Add(uint64_t bytes, size_t n) {
    if (n == 0) return;
    pending_ |= bytes << (8 * filled_);
    if (filled_ + n >= 8) {
      Step(pending_);
      pending_ = filled_ == 0 ? 0 : bytes >> (8 * (8 - filled_));
      filled_ = filled_ + n - 8;
      if (filled_ == 0) pending_ = 0;
    } else {
      filled_ += n;
    }
    length_ += n;
  }
  uint64_t Finish() const {
    PathHash copy = *this;
    if (copy.filled_ != 0) copy.Step(copy.pending_);
    return Final(copy.h_, length_);
  }
  [[gnu::always_inline]] static uint64_t Final(uint64_t h, size_t length) {
    h = (h ^ length) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  }
  static constexpr uint64_t kSeed = 0x2545F4914F6CDD1Dull;
  uint64_t Raw() const { return h_; }

 private:
  uint64_t h_ = kSeed;
  uint64_t pending_ = 0;  // the bytes after the last whole word
  size_t filled_ = 0;     // how many
  size_t length_ = 0;
};

class PathIndex {
 public:
  // Indexes the files of a table that the name index accepted (sound, every
  // run strictly ascending, at most kMaxEntries entries), so that each file
  // has one path. Stays empty when memory is short.
  void Build(const DirEntry* table, uint32_t count);
  void Clear();
  bool Ready() const { return mask_ != 0; }

  // The longest path that Find takes: the lookups cut the rest after each
  // backslash to 255 characters, which a path of this length never reaches.
  static constexpr size_t kMaxPath = 255;

  // The file entry that a file lookup of path finds, or -1 when this index
  // can't tell (no such file, or a path it leaves to the walk: one longer
  // than kMaxPath, or with a component that ends in a blank). *link becomes
  // the file's volume index. path is read up to its first zero byte, and a
  // to z count as upper case, as in the walk.
  int32_t Find(const DirEntry* table, std::string_view path, uint32_t* link) const;

 private:
  // A name of up to 10 bytes, the file's volume and its directory are all in
  // the slot, so that a hit reads no file entry; the directories above it
  // are checked through up_, whose entries for directories stay in cache.
  static constexpr size_t kHeadSize = 10;
  struct Slot {
    uint64_t head;    // the name's bytes 0 to 7, blank-padded
    uint32_t tail;    // its bytes 8 and 9, NameLength << 16, the volume << 23
    uint16_t entry;   // kEmpty when free
    uint16_t parent;  // the directory that holds it, kRoot at the root
  };
  static_assert(sizeof(Slot) == 16);
  static constexpr uint16_t kEmpty = 0xFFFF;  // above every index of kMaxEntries
  static constexpr uint16_t kRoot = 0xFFFF;
  static constexpr uint64_t kOnes = 0x0101010101010101ull;
  static constexpr uint64_t kHighs = 0x8080808080808080ull;
  static constexpr uint64_t kBlanks = 0x2020202020202020ull;

  static uint64_t LowBytes(size_t n) {
    return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
  }
  // The top bit of every byte of w that is zero: exact for each byte.
  static uint64_t ZeroBytes(uint64_t w) { return ~(((w & ~kHighs) + ~kHighs) | w) & kHighs; }
  static uint64_t UpperAscii(uint64_t w) {
    const uint64_t low7 = w & ~kHighs;
    const uint64_t above_z = low7 + kOnes * (0x7F - 'z');
    const uint64_t from_a = low7 + kOnes * (0x80 - 'a');
    return w ^ ((from_a & ~above_z & ~w & kHighs) >> 2);
  }
  // Whether the n bytes at text (the first eight of them in first) are the
  // name of an entry whose NameLength is length: the rest of it is blanks.
  static bool SameName(const char* name, uint32_t length, const char* text, uint64_t first,
                       size_t n) {
    if (length != n) return false;
    if (n <= 8) {
      uint64_t a = 0;
      std::memcpy(&a, name, 8);
      return ((a ^ first) & LowBytes(n)) == 0;
    }
    return std::memcmp(name, text, n) == 0;
  }

  std::unique_ptr<Slot[]> slots_;
  // Each entry's directory (kRoot at the root) | its NameLength << 16.
  std::unique_ptr<uint32_t[]> up_;
  uint64_t mask_ = 0;  // slot count - 1; 0 while there is no index
};

[[gnu::always_inline]] inline int32_t PathIndex::Find(const DirEntry* table, std::string_view path,
                                                      uint32_t* link) const {
  const size_t size = path.size();
  if (size == 0 || size > kMaxPath) return -1;
  // The path upper-cased, cut at its first zero byte, as whole words, and
  // where its backslashes are; zero words behind the text, so that the 16
  // bytes from any position in it can be read as words.
  uint64_t words[kMaxPath / 8 + 4];
  uint8_t slashes[kMaxPath];  // their positions, in order
  size_t slash_count = 0;
  PathHash hash;
  size_t length = size;
  size_t at = 0;
  for (size_t i = 0; at < length; ++i, at += 8) {
    uint64_t w = 0;
    const size_t take = length - at < 8 ? length - at : 8;
    if (take == 8) {
      std::memcpy(&w, path.data() + at, 8);
    } else if (size >= 8) {
      std::memcpy(&w, path.data() + size - 8, 8);
      w >>= 8 * (8 - take);
    } else {
      for (size_t k = 0; k < take; ++k)
        w |= uint64_t{static_cast<uint8_t>(path[at + k])} << (8 * k);
    }
    uint64_t zeros = ZeroBytes(w) & (take == 8 ? ~uint64_t{0} : LowBytes(take) & kHighs);
    size_t used = take;
    if (zeros != 0) {
      used = static_cast<size_t>(std::countr_zero(zeros)) / 8;
      length = at + used;
    }
    w = UpperAscii(w) & LowBytes(used);
    words[i] = w;
    for (uint64_t bs = ZeroBytes(w ^ (kOnes * '\\')) & LowBytes(used); bs != 0; bs &= bs - 1) {
      slashes[slash_count++] =
          static_cast<uint8_t>(at + static_cast<size_t>(std::countr_zero(bs)) / 8);
    }
    if (used != 0) hash.Step(w);
  }
  if (length == 0) return -1;
  for (size_t i = (length + 7) / 8; i < (length + 7) / 8 + 3; ++i) words[i] = 0;
  const char* const text = reinterpret_cast<const char*>(words);
  // Eight bytes of the text from pos, from the words as they were stored (a
  // load across two stored words would wait for both stores to retire).
  auto word_at = [&](size_t pos) {
    const size_t i = pos / 8, shift = 8 * (pos % 8);
    return shift == 0 ? words[i] : words[i] >> shift | words[i + 1] << (64 - shift);
  };
  const uint64_t key = PathHash::Final(hash.Raw(), length);

  const ptrdiff_t leaf_slash = slash_count == 0 ? -1 : ptrdiff_t{slashes[slash_count - 1]};
  const size_t leaf = static_cast<size_t>(leaf_slash + 1);
  const size_t leaf_length = length - leaf;
  if (leaf_length > kNameSize) return -1;
  uint64_t head = word_at(leaf);
  const uint64_t head_mask = LowBytes(leaf_length);
  head = (head & head_mask) | (kBlanks & ~head_mask);
  uint64_t next = word_at(leaf + 8);
  const uint64_t next_mask = leaf_length > 8 ? LowBytes(leaf_length - 8) : 0;
  next = (next & next_mask) | (kBlanks & ~next_mask);
  const uint32_t tail = static_cast<uint32_t>(next & 0xFFFF) | static_cast<uint32_t>(leaf_length)
                                                                   << 16;

  for (uint64_t slot_at = key & mask_;; slot_at = (slot_at + 1) & mask_) {
    const Slot& slot = slots_[slot_at];
    if (slot.entry == kEmpty) return -1;
    if (slot.head != head || (slot.tail & 0x7FFFFF) != tail) continue;
    if (leaf_length > kHeadSize) {
      const char* name = table[slot.entry].Name;
      if (std::memcmp(name + kHeadSize, text + leaf + kHeadSize, leaf_length - kHeadSize) != 0) {
        continue;
      }
    }
    // The same name in another directory: its ancestors tell.
    uint32_t dir = slot.parent;
    size_t level = slash_count;  // the directory components still to check
    while (level > 0 && dir != kRoot) {
      const size_t end = slashes[level - 1];
      const size_t start = level >= 2 ? size_t{slashes[level - 2]} + 1 : 0;
      if (!SameName(table[dir].Name, up_[dir] >> 16, text + start, word_at(start), end - start)) {
        break;
      }
      dir = up_[dir] & 0xFFFF;
      --level;
    }
    if (level == 0 && dir == kRoot) {
      *link = slot.tail >> 23;
      return slot.entry;
    }
  }
}

}  // namespace xolt

#endif  // XOLT_CATALOGUE_PATH_INDEX_H_
