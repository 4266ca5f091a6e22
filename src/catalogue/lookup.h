// Path lookups in the loaded table. Every caller asks through Lookup::Find:
// the opens, the existence tests, the listings, the current directory and the
// name search. The walk binary-searches each run of the path's directories
// and answers everything; a whole-path index of the files and directories
// answers a present file in one probe, and a missing one in two or three:
// a directory whose files (or subdirectories) are all in the index is marked
// so, and a name missing from the index there is missing from the table;
// once every directory's files are in, an existence test's miss needs no
// more than its one probe. The
// index is filled one directory at a time, by the first walk that reaches
// it, so a start builds nothing and a lookup never waits for directories it
// does not use.
#ifndef XOLT_CATALOGUE_LOOKUP_H_
#define XOLT_CATALOGUE_LOOKUP_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "catalogue/dir_table.h"
#include "catalogue/name_words.h"

namespace xolt {

enum class LookupKind {
  // A file: the path ends at its first zero byte and a to z count as upper
  // case; the text after the last backslash is the file's name.
  kFile,
  // A directory, given upper-cased: only the components that end in a
  // backslash count.
  kDirectory,
  // kFile for a caller that asks only whether the file is there: a miss
  // may answer kLookupNoFile where the path's directory is missing too.
  kFilePresence,
};

struct LookupAnswer {
  // kLookupFound, kLookupNoFile or kLookupNoDirectory.
  int32_t code = kLookupNoFile;
  // A file's entry, or the first entry of a directory's group.
  int32_t entry = -1;
  // A file's volume index (one the table records); -1 otherwise.
  int32_t volume = -1;
};

// The whole path of a file, upper-cased, to its entry and volume. A slot
// holds the path's first bytes itself, so a present file costs one cache
// line and no table entry, and a probe depends on nothing but the path: the
// next call's probe can be under way while this one's slot comes in.
class PathIndex {
 public:
  // Empties the index for a table of count entries, keeping the storage of
  // the last one where it is large enough. False when memory is short.
  bool Reset(uint32_t count);
  // Adds the files of one run, every one of them under prefix (a directory's
  // stored path and its backslash, or empty for the root). Names the walk
  // can't reach as one component, and paths longer than kMaxPath, are left
  // to the walk. False when memory is short (the files added stay).
  bool AddFiles(const DirEntry* table, uint32_t first, uint32_t count, std::string_view prefix);
  // Adds the directories of one run as their paths with a backslash behind,
  // each leading to its child group. The same exclusions and failure.
  bool AddDirs(const DirEntry* table, uint32_t first, uint32_t count, std::string_view prefix);

  // The longest path that Find takes: the lookups cut the rest after each
  // backslash to 255 characters, which a path of this length never reaches.
  static constexpr size_t kMaxPath = 255;

  // The file entry that a file lookup of path finds, or -1 when this index
  // can't tell (not added, or a path it leaves to the walk). *link becomes
  // the file's volume index. a to z count as upper case, as in the walk.
  int32_t Find(std::string_view path, uint32_t* link) const;

 private:
  // A path's first kInline bytes, zero-padded, and what a hit needs: one
  // half of a cache line. The rest of a longer path is in tails_.
  static constexpr size_t kInlineWords = 3;
  static constexpr size_t kInline = 8 * kInlineWords;
  struct Slot {
    uint64_t text[kInlineWords];
    // The entry | the volume << 16 | the path's length << 24 | where in
    // tails_ the rest of a longer path starts << 32 | the index's generation
    // << 56. A slot of another generation is free: a Reset only moves on to
    // the next generation, and clears the slots when the count wraps. A
    // directory's slot holds its child group as the entry and kDirBit in
    // the volume's byte, which no volume index reaches; each kind of probe
    // compares that bit, so a file never passes for a directory.
    uint64_t meta;
  };
  static_assert(sizeof(Slot) == 32);
  // A path's pair of slots: the first it is looked for in, one cache line.
  struct alignas(64) Pair {
    Slot slot[2];
  };
  static constexpr int kTailShift = 32;
  static constexpr uint64_t kTailMask = 0x7FFFFF;
  static_assert(uint64_t{0xFFFF} * (kMaxPath / 8 + 1 - kInlineWords) <= kTailMask,
                "room for the tails of as many of the longest paths as slots can name");
  // In the second slot of a pair: an insert found the pair full and went on
  // to the next one. Slots are filled in order from a path's first pair on,
  // and none is emptied while its generation lasts, so a path is in no pair
  // after the first one without the mark.
  static constexpr int kPassedShift = 55;
  static constexpr uint64_t kPassedBit = uint64_t{1} << kPassedShift;
  static constexpr int kGenerationShift = 56;
  static_assert(kPassedShift + 1 == kGenerationShift && kTailShift + 23 == kPassedShift);
  static constexpr uint64_t kDirBit = uint64_t{0x80} << 16;
  static_assert(kFlagVolumeMask < 0x80, "a volume index stays below the directory bit");
  bool Used(const Slot& slot) const { return slot.meta >> kGenerationShift == generation_; }
  // Find, inlined into the lookup that probes first.
  friend class Lookup;
  template <bool kDirectory>
  int32_t Probe(std::string_view path, uint32_t* link) const;
  bool MakeRoom(uint64_t words);
  // Puts one path of n bytes, as zero-padded words, in its slot with the low
  // bits of meta (the entry, and the volume or kDirBit). h_prefix is the
  // hash of its first hashed words. False when memory is short.
  bool Insert(const uint64_t* words, size_t n, uint64_t h_prefix, size_t hashed, uint64_t low);
  // Writes the path of each entry of a run, its prefix, its name and for a
  // directory a backslash (the path a file lookup gives for it), and hands
  // it to add(words, n, entry); stops at the first add that fails.
  template <typename Add>
  bool AddRun(const DirEntry* table, uint32_t first, uint32_t count, std::string_view prefix,
              bool directories, Add add);

  // The path hash, over the path's words (little-endian, the last one
  // zero-padded) and its length.
  static uint64_t Mix(uint64_t h, uint64_t word) {
    return ((h << 31 | h >> 33) ^ word) * 0x9E3779B97F4A7C15ull;
  }
  static uint64_t Final(uint64_t h, size_t length) {
    h = (h ^ length) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  }
  static constexpr uint64_t kSeed = 0x2545F4914F6CDD1Dull;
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

  struct FreeBlock {
    void operator()(char* block) const { std::free(block); }
  };
  std::unique_ptr<char, FreeBlock> pair_block_;  // pair_capacity_ pairs, aligned within
  Pair* pairs_ = nullptr;
  std::unique_ptr<uint64_t[]> tails_;  // the words of longer paths from kInline on
  uint64_t pair_capacity_ = 0;
  uint64_t tail_capacity_ = 0;
  uint64_t tails_used_ = 0;
  uint64_t mask_ = 0;        // pair count - 1
  uint64_t generation_ = 0;  // 0 while there is no index
};

class Lookup {
 public:
  // Answers from count entries at table, whose files name volumes below
  // volumes, until the next Attach or Detach. A sound table (TableIsSound)
  // is indexed as lookups reach its directories; any other is only walked,
  // with every bound checked. The storage of the last index is reused.
  // groups, the number of groups of a sound table (TableIsSound counts
  // them), tells when the files of every group are in the index; with 0 a
  // miss is never answered by that alone.
  void Attach(const DirEntry* table, uint32_t count, uint32_t volumes, bool sound, uint32_t groups);
  void Detach();

  // The one lookup. Nothing is allocated, but for a directory indexed on
  // the way.
  LookupAnswer Find(std::string_view path, LookupKind kind);

  // Whether this table is indexed, and whether the files of the group at
  // first are in the index yet.
  bool Indexing() const { return indexing_; }
  bool GroupIndexed(int32_t first) const;
  // Whether the files of every group are in the index.
  bool AllFilesIndexed() const { return all_files_indexed_; }
  const PathIndex& Index() const { return index_; }

 private:
  // Find, inlined into the catalogue's lookups, which are the product's
  // callers: a present file then costs no call beyond the one into them.
  friend class XOLTCORE;
  LookupAnswer Answer(std::string_view path, LookupKind kind);
  // Find's walk from the root, for what the index can't answer.
  LookupAnswer WalkTo(std::string_view path, bool file);
  // A file lookup that the index missed, answered by the index when the
  // directory the path names has its files marked complete (no file) or
  // when its parent has its subdirectories so and the directory is not
  // among them (no directory). False when only the walk can tell. Called
  // from Answer itself, not from the walk, whose frame a miss then never
  // sets up.
  bool AnswerMiss(std::string_view path, LookupAnswer* answer) const;
  // The binary search of count entries from first for a 64-byte key: the
  // entry or -1. A damaged table may announce a run past its end; only the
  // entries that exist are searched.
  int32_t SearchRun(int32_t first, uint32_t count, const char* key) const;
  // Puts the files (or the subdirectories) of the group at dir into the
  // index, the first time a walk looks for one there. chain holds the
  // directory entries that lead there.
  void IndexGroup(int32_t dir, const int32_t* chain, size_t depth, bool subdirectories);

  const DirEntry* table_ = nullptr;
  uint32_t count_ = 0;
  uint32_t volumes_ = 0;
  bool indexing_ = false;
  // Per group, by its first entry: whether its files have been offered to
  // the index (kIndexed: all that a lookup can reach are in, or kWalkOnly
  // for a run the binary search and a hash can't answer alike, or one the
  // index had no memory for), and the same for its subdirectories in the
  // next two bits. Its storage stays for the next table.
  enum : uint8_t {
    kNotYet = 0,
    kIndexed = 1,
    kWalkOnly = 2,
    kDirsIndexed = 4,
    kDirsWalkOnly = 8,
  };
  std::vector<uint8_t> group_state_;
  // The groups of the table, and those whose files are all in the index:
  // once every one is, a file that the index lacks is in no group.
  uint32_t group_count_ = 0;
  uint32_t groups_with_files_ = 0;
  bool all_files_indexed_ = false;
  void FilesIndexed(uint8_t& state);
  // Whether a file lookup surely reads path as it stands, so that a path
  // the index lacks is one the walk misses too: 1 to kMaxPath bytes and no
  // byte below '!'. That leaves out every zero byte (where the walk ends a
  // path) and every blank (the walk's keys are padded with blanks, so
  // "A \B" is A's B to it), with one test a word; a path with a blank or a
  // control byte goes to the exact answers of AnswerMiss and the walk.
  static bool ReadAsItStands(std::string_view path);
  PathIndex index_;
};

// Here, to be inlined where the lookup starts: apart, the call would cost
// about a quarter of a present file's lookup.
template <bool kDirectory>
[[gnu::always_inline]] inline int32_t PathIndex::Probe(std::string_view path,
                                                       uint32_t* link) const {
  const size_t n = path.size();
  if (generation_ == 0 || n - 1 >= kMaxPath) return -1;  // no index, empty or too long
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
  // the same way nearly every time.
  // The slot's kind, length and generation, where the meta word keeps them.
  constexpr uint64_t kLengthAndGeneration =
      kDirBit | uint64_t{0xFF} << 24 | uint64_t{0xFF} << kGenerationShift;
  const uint64_t want =
      (kDirectory ? kDirBit : 0) | uint64_t{n} << 24 | generation_ << kGenerationShift;
  auto differs = [&](const Slot& slot) {
    uint64_t d = (slot.meta & kLengthAndGeneration) ^ want;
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
        const uint64_t* tail = &tails_[(slot.meta >> kTailShift) & kTailMask];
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
    // A miss ends where no insert went past: mostly at the first pair.
    if (two[1].meta >> kPassedShift != (generation_ << 1 | 1)) return -1;
  }
}

// Here, to be inlined behind the probe that missed: a miss then costs
// about what a present path does.
[[gnu::always_inline]] inline bool Lookup::ReadAsItStands(std::string_view path) {
  using name_words::LowBytes;
  const size_t n = path.size();
  if (n - 1 >= PathIndex::kMaxPath) return false;
  const auto below = [](uint64_t w) { return name_words::BytesBelow(w, '!'); };
  if (n < 8) return below(PathIndex::LoadShort(path.data(), n) | ~LowBytes(n)) == 0;
  // The last eight bytes, then every whole word before them: overlapping
  // loads, so that no byte outside the path is read or needs a mask.
  uint64_t w;
  std::memcpy(&w, path.data() + n - 8, 8);
  uint64_t found = below(w);
  for (size_t at = 0; at + 8 < n; at += 8) {
    std::memcpy(&w, path.data() + at, 8);
    found |= below(w);
  }
  return found == 0;
}

// Here, to be inlined into the catalogue's lookups and through them into the
// existence test: a present file then costs no call beyond the export's.
[[gnu::always_inline]] inline LookupAnswer Lookup::Answer(std::string_view path, LookupKind kind) {
  if (count_ == 0) return {};
  const bool file = kind != LookupKind::kDirectory;
  // Our choice: the empty path names no file. (Answering from the disc table
  // would read as "found" to every caller when no disc is present.)
  if (file && path.empty()) return {};
  // A present file in one probe, a missing one in the index's probes where
  // it holds the directory's files; anything else the walk tells apart.
  if (file && indexing_) {
    uint32_t link = 0;
    const int32_t found = index_.Probe<false>(path, &link);
    if (found >= 0 && link < volumes_) return {kLookupFound, found, static_cast<int32_t>(link)};
    if (kind == LookupKind::kFilePresence && all_files_indexed_ && ReadAsItStands(path)) return {};
    LookupAnswer answer;
    if (AnswerMiss(path, &answer)) return answer;
  }
  return WalkTo(path, file);
}

}  // namespace xolt

#endif  // XOLT_CATALOGUE_LOOKUP_H_
