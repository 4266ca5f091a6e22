// A hash index over the loaded table: (run, name) to entry, so that a lookup
// costs one probe per path component instead of a binary search.
#ifndef XOLT_CATALOGUE_NAME_INDEX_H_
#define XOLT_CATALOGUE_NAME_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "catalogue/dir_table.h"

namespace xolt {

// The length of a 64-byte name without its trailing blanks: two names are
// equal exactly when these prefixes are, so it is what the hash covers.
size_t NameLength(const char* name);

// A 64-byte name as the eight words it is made and hashed in, so that no
// lookup reads back as words what it wrote as bytes.
struct NameKey {
  uint64_t words[kNameSize / 8];
  size_t length;  // NameLength
  const char* Bytes() const { return reinterpret_cast<const char*>(words); }
};

// Mixes the run and the name's words up to its last non-blank byte, two at a
// step with independent products, so that a name of up to 16 bytes costs
// about one multiplication's latency (the rest of the last step is blanks on
// both sides, so it hashes alike). The folds bring the high bits, which
// every input bit reaches, down to the slot number.
[[gnu::always_inline]] inline uint64_t NameIndexHash(uint32_t run, const NameKey& key) {
  uint64_t h = (uint64_t{run} + 1) * 0x9E3779B97F4A7C15ull;
  for (size_t at = 0; at * 8 < key.length; at += 2) {
    if (at != 0) h = (h << 23 | h >> 41) * 5;
    h += key.words[at] * 0xBF58476D1CE4E5B9ull;
    h ^= key.words[at + 1] * 0x94D049BB133111EBull;
  }
  return h ^ (h >> 29) ^ (h >> 47);
}

class NameIndex {
 public:
  // Indexes a table that passed TableIsSound (at most kMaxEntries entries).
  // The index stays empty, and the lookups fall back to the binary search,
  // when a run holds two equal names or names out of order: there the binary
  // search's answer depends on where its probes land, which a hash can't
  // reproduce. One allocation, nothing per entry.
  void Build(const DirEntry* table, uint32_t count);
  void Clear();
  bool Ready() const { return mask_ != 0; }

  // The entry among the count entries from first whose name is the key, or
  // -1. *link is what the table's entry says, without reading it: a
  // directory's Offset, a file's volume index.
  int32_t Find(const DirEntry* table, uint32_t first, uint32_t count, const NameKey& key,
               uint32_t* link) const;

 private:
  // One slot, a quarter of a cache line. A name that fits in its first 11
  // bytes is checked in the slot alone, so most lookups touch no table entry;
  // a longer one is checked against the entry's remaining bytes.
  static constexpr size_t kHeadSize = 11;
  struct Slot {
    uint64_t head;   // the name's bytes 0 to 7, as a word
    uint32_t tail;   // its bytes 8 to 10 and, in the top byte, its NameLength
    uint16_t entry;  // kEmpty when free
    uint16_t link;   // a directory's Offset, a file's volume index
  };
  static_assert(sizeof(Slot) == 16);
  static constexpr uint16_t kEmpty = 0xFFFF;  // above every index of kMaxEntries
  static uint32_t Tail(const NameKey& key) {
    return static_cast<uint32_t>(key.words[1] & 0xFFFFFF) | static_cast<uint32_t>(key.length) << 24;
  }
  bool AddRun(const DirEntry* table, uint32_t first, uint32_t count);

  // Clear keeps the slots (capacity_ of them) for the next Build.
  std::unique_ptr<Slot[]> slots_;
  uint64_t capacity_ = 0;
  uint64_t mask_ = 0;  // slot count - 1; 0 while there is no index
};

[[gnu::always_inline]] inline int32_t NameIndex::Find(const DirEntry* table, uint32_t first,
                                                      uint32_t count, const NameKey& key,
                                                      uint32_t* link) const {
  if (count == 0) return -1;
  const uint32_t tail = Tail(key);
  for (uint64_t at = NameIndexHash(first, key) & mask_;; at = (at + 1) & mask_) {
    const Slot& slot = slots_[at];
    if (slot.entry == kEmpty) return -1;
    // The run's bounds make a hit exact: the same name in another run (or in
    // the other run of the same group) is another key. Equal lengths and
    // equal heads are equal names when the name fits in the head.
    if (slot.head == key.words[0] && slot.tail == tail && uint32_t{slot.entry} - first < count &&
        (key.length <= kHeadSize ||
         std::memcmp(table[slot.entry].Name + kHeadSize, key.Bytes() + kHeadSize,
                     kNameSize - kHeadSize) == 0)) {
      *link = slot.link;
      return slot.entry;
    }
  }
}

}  // namespace xolt

#endif  // XOLT_CATALOGUE_NAME_INDEX_H_
