// A hash index over the loaded table: (run, name) to entry, so that a lookup
// costs one probe per path component instead of a binary search.
#ifndef XOLT_CATALOGUE_NAME_INDEX_H_
#define XOLT_CATALOGUE_NAME_INDEX_H_

#include <cstddef>
#include <cstdint>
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

  std::unique_ptr<Slot[]> slots_;
  uint64_t mask_ = 0;  // slot count - 1; 0 while there is no index
};

}  // namespace xolt

#endif  // XOLT_CATALOGUE_NAME_INDEX_H_
