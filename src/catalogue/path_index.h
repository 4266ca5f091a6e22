// A second index for file lookups: the whole path, upper-cased, to the file.
// A present file costs one pass over the path's words and one probe, and the
// slot holds the path itself, so nothing else is read to be sure of it. The
// call is short enough that the next call's probe can start while this
// one's slot is still on its way from memory.
#ifndef XOLT_CATALOGUE_PATH_INDEX_H_
#define XOLT_CATALOGUE_PATH_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "catalogue/dir_table.h"
#include "catalogue/name_words.h"

namespace xolt {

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
  // than kMaxPath, with a zero byte, or with a component that ends in a
  // blank). *link becomes the file's volume index. a to z count as upper
  // case, as in the walk.
  int32_t Find(std::string_view path, uint32_t* link) const;

  // The hash of a path given as its words (little-endian, the last one
  // zero-padded) and its length. Find computes it as it reads the path.
  [[gnu::always_inline]] static uint64_t Mix(uint64_t h, uint64_t word) {
    return ((h << 31 | h >> 33) ^ word) * 0x9E3779B97F4A7C15ull;
  }
  [[gnu::always_inline]] static uint64_t Final(uint64_t h, size_t length) {
    h = (h ^ length) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  }
  static constexpr uint64_t kSeed = 0x2545F4914F6CDD1Dull;

 private:
  // A path's first kInline bytes, zero-padded, and what a hit needs: one
  // half of a cache line. The rest of a longer path is in tails_.
  static constexpr size_t kInlineWords = 3;
  static constexpr size_t kInline = 8 * kInlineWords;
  struct Slot {
    uint64_t text[kInlineWords];
    // The entry | the volume << 16 | the path's length << 24 | where in
    // tails_ the rest of a longer path starts << 32. 0 in a free slot: no
    // indexed path is empty.
    uint64_t meta;
  };
  static_assert(sizeof(Slot) == 32);
  // A path's pair of slots: the first it is looked for in, one cache line.
  struct alignas(64) Pair {
    Slot slot[2];
  };
  // The n bytes (1 to 7) at p as a word, reading only those bytes.
  static uint64_t LoadShort(const char* p, size_t n) {
    if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      return a | uint64_t{b} << (8 * (n - 4));
    }
    if (n >= 2) {
      uint16_t a, b;
      std::memcpy(&a, p, 2);
      std::memcpy(&b, p + n - 2, 2);
      return a | uint64_t{b} << (8 * (n - 2));
    }
    return static_cast<uint8_t>(p[0]);
  }

  // Clear keeps both blocks (pair_capacity_ pairs, tail_capacity_ words) for
  // the next Build.
  std::unique_ptr<Pair[]> pairs_;
  std::unique_ptr<uint64_t[]> tails_;  // the words of longer paths from kInline on
  uint64_t pair_capacity_ = 0;
  uint64_t tail_capacity_ = 0;
  uint64_t mask_ = 0;  // pair count - 1; 0 while there is no index
};

[[gnu::always_inline]] inline int32_t PathIndex::Find(std::string_view path, uint32_t* link) const {
  const size_t n = path.size();
  if (n - 1 >= kMaxPath) return -1;  // empty or too long
  // The path upper-cased as words, zero-padded to at least kInlineWords.
  // A zero byte in it needs no test: no indexed path holds one, so such a
  // path matches no slot and goes to the walk, which ends it there.
  uint64_t words[kMaxPath / 8 + 1 + kInlineWords];
  const size_t whole = n / 8, rest = n % 8;
  uint64_t h = kSeed;
  for (size_t i = 0; i < whole; ++i) {
    uint64_t w;
    std::memcpy(&w, path.data() + 8 * i, 8);
    w = name_words::UpperAscii(w);
    words[i] = w;
    h = Mix(h, w);
  }
  size_t used = whole;
  if (rest != 0) {
    uint64_t w;
    if (whole != 0) {
      std::memcpy(&w, path.data() + n - 8, 8);
      w >>= 8 * (8 - rest);
    } else {
      w = LoadShort(path.data(), rest);
    }
    w = name_words::UpperAscii(w);  // the zero padding stays zero
    words[used++] = w;
    h = Mix(h, w);
  }
  for (size_t i = 0; i < kInlineWords; ++i) words[used + i] = 0;
  const uint64_t key = Final(h, n);

  // Both slots of a pair are compared without a branch between them: most
  // paths are in their first pair, so the one branch that follows is taken
  // the same way nearly every time, and the next call's probe can be under
  // way while this one's slots are still coming in.
  auto differs = [&](const Slot& slot) {
    uint64_t d = ((slot.meta >> 24) & 0xFF) ^ n;
    for (size_t i = 0; i < kInlineWords; ++i) d |= slot.text[i] ^ words[i];
    return d;
  };
  for (uint64_t pair = key & mask_;; pair = (pair + 1) & mask_) {
    const Slot* two = pairs_[pair].slot;
    const uint64_t first = differs(two[0]), second = differs(two[1]);
    if (n <= kInline) {
      // Which of the two it is, is a coin toss: chosen without a branch.
      if ((first == 0) | (second == 0)) {
        const Slot& slot = two[first != 0];
        *link = (slot.meta >> 16) & 0xFF;
        return static_cast<int32_t>(slot.meta & 0xFFFF);
      }
    } else if (first == 0 || second == 0) {
      // Paths longer than the slots hold: both slots may match so far.
      auto rest_same = [&](const Slot& slot) {
        const uint64_t* tail = &tails_[slot.meta >> 32];
        uint64_t d = 0;
        for (size_t i = kInlineWords; i < used; ++i) d |= tail[i - kInlineWords] ^ words[i];
        return d == 0;
      };
      const Slot* hit = first == 0 && rest_same(two[0])    ? &two[0]
                        : second == 0 && rest_same(two[1]) ? &two[1]
                                                           : nullptr;
      if (hit != nullptr) {
        *link = (hit->meta >> 16) & 0xFF;
        return static_cast<int32_t>(hit->meta & 0xFFFF);
      }
    }
    // Slots are filled in order from a path's first pair on, and none is
    // ever emptied: a free one means the path is in no later pair.
    if (two[1].meta == 0) return -1;
  }
}

}  // namespace xolt

#endif  // XOLT_CATALOGUE_PATH_INDEX_H_
