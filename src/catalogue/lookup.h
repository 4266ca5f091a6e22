// Path lookups in the loaded table. Every caller asks through Lookup::Find:
// the opens, the existence tests, the listings, the current directory and the
// name search. The walk binary-searches each run of the path's directories
// and answers everything; a whole-path index of the files answers a present
// file in one probe. The index is filled one directory at a time, by the
// first walk that reaches it, so a start builds nothing and a lookup never
// waits for directories it does not use.
#ifndef XOLT_CATALOGUE_LOOKUP_H_
#define XOLT_CATALOGUE_LOOKUP_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "catalogue/dir_table.h"

namespace xolt {

enum class LookupKind {
  // A file: the path ends at its first zero byte and a to z count as upper
  // case; the text after the last backslash is the file's name.
  kFile,
  // A directory, given upper-cased: only the components that end in a
  // backslash count.
  kDirectory,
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
    // the next generation, and clears the slots when the count wraps.
    uint64_t meta;
  };
  static_assert(sizeof(Slot) == 32);
  // A path's pair of slots: the first it is looked for in, one cache line.
  struct alignas(64) Pair {
    Slot slot[2];
  };
  static constexpr int kTailShift = 32;
  static constexpr uint64_t kTailMask = 0xFFFFFF;  // room for 65535 paths of 255 bytes
  static constexpr int kGenerationShift = 56;
  bool Used(const Slot& slot) const { return slot.meta >> kGenerationShift == generation_; }
  // Find, inlined into the lookup that probes first.
  friend class Lookup;
  int32_t Probe(std::string_view path, uint32_t* link) const;
  bool MakeRoom(uint64_t words);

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
  void Attach(const DirEntry* table, uint32_t count, uint32_t volumes, bool sound);
  void Detach();

  // The one lookup. Nothing is allocated, but for a directory indexed on
  // the way.
  LookupAnswer Find(std::string_view path, LookupKind kind);

  // Whether this table is indexed, and whether the files of the group at
  // first are in the index yet.
  bool Indexing() const { return indexing_; }
  bool GroupIndexed(int32_t first) const;
  const PathIndex& Index() const { return index_; }

 private:
  // Find, inlined into the catalogue's lookups, which are the product's
  // callers: a present file then costs no call beyond the one into them.
  friend class XOLTCORE;
  LookupAnswer Answer(std::string_view path, LookupKind kind);
  // Find's walk from the root, for all but a present file in the index.
  LookupAnswer WalkTo(std::string_view path, bool file);
  // The binary search of count entries from first for a 64-byte key: the
  // entry or -1. A damaged table may announce a run past its end; only the
  // entries that exist are searched.
  int32_t SearchRun(int32_t first, uint32_t count, const char* key) const;
  // Puts the files of the group at dir into the index, the first time a
  // walk reaches it. chain holds the directory entries that lead there.
  void IndexGroup(int32_t dir, const int32_t* chain, size_t depth);

  const DirEntry* table_ = nullptr;
  uint32_t count_ = 0;
  uint32_t volumes_ = 0;
  bool indexing_ = false;
  // Per group, by its first entry: whether its files have been offered to
  // the index (kIndexed, or kWalkOnly for a run the binary search and a
  // hash can't answer alike). Its storage stays for the next table.
  enum : uint8_t { kNotYet = 0, kIndexed = 1, kWalkOnly = 2 };
  std::vector<uint8_t> group_state_;
  PathIndex index_;
};

}  // namespace xolt

#endif  // XOLT_CATALOGUE_LOOKUP_H_
