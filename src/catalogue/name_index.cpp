// The name index. A run is one directory's subdirectories or its files; it is
// named by the index of its first entry, which no other non-empty run shares.
#include "catalogue/name_index.h"

#include <bit>
#include <cstring>
#include <new>

#include "catalogue/name_words.h"
#include "catalogue/xoltcore.h"

namespace xolt {

size_t NameLength(const char* name) {
  // Which words are blanks, found by halving the range from the end: a start
  // from the map measures every name, and most names are short, so three
  // tests find where a name's words end where a loop would test all eight.
  using name_words::kBlanks;
  using name_words::kHighs;
  uint64_t w[kNameSize / 8];
  std::memcpy(w, name, sizeof w);
  for (uint64_t& word : w) word ^= kBlanks;                 // 0 where all blanks
  size_t words = (w[4] | w[5] | w[6] | w[7]) == 0 ? 4 : 8;  // before the blank ones
  if ((w[words - 2] | w[words - 1]) == 0) words -= 2;
  if (w[words - 1] == 0) words -= 1;
  if (words == 0) return 0;
  // In the last word that is not all blanks: its highest byte that is not one.
  const uint64_t x = w[words - 1];
  const uint64_t not_blank = (((x & ~kHighs) + ~kHighs) | x) & kHighs;  // exact per byte
  return 8 * (words - 1) + static_cast<size_t>(64 - std::countl_zero(not_blank)) / 8;
}

void NameIndex::Clear() { mask_ = 0; }

void NameIndex::Build(const DirEntry* table, uint32_t count) {
  Clear();
  if (count == 0 || count > kMaxEntries) return;
  // At most three quarters full, so a probe sequence stays short and always
  // ends at a free slot.
  uint64_t size = 16;
  while (size * 3 < uint64_t{count} * 4) size *= 2;
  if (capacity_ < size) {
    slots_.reset(new (std::nothrow) Slot[size]);
    capacity_ = slots_ ? size : 0;
    if (!slots_) return;  // the binary search still answers
  }
  for (uint64_t i = 0; i < size; ++i) slots_[i].entry = kEmpty;
  mask_ = size - 1;
  // A sound table's groups start at 0 and at each directory's Offset, each
  // once, so every entry is added once.
  auto add_group = [&](uint32_t first) {
    const uint32_t dirs = table[first].Counts >> 16, files = table[first].Counts & 0xFFFF;
    return AddRun(table, first, dirs) && AddRun(table, first + dirs, files);
  };
  bool sound = add_group(0);
  for (uint32_t i = 0; sound && i < count; ++i) {
    if (IsDirectory(table[i])) sound = add_group(table[i].Offset);
  }
  if (!sound) Clear();
}

bool NameIndex::AddRun(const DirEntry* table, uint32_t first, uint32_t count) {
  // A batch of names at a time: their hashes first, with their slots
  // fetched ahead, then the slots. The batch's slots then come from memory
  // together, where one name at a time would wait for each in turn.
  constexpr uint32_t kBatch = 16;
  uint64_t homes[kBatch];
  for (uint32_t start = first; start < first + count; start += kBatch) {
    const uint32_t end = start + kBatch < first + count ? start + kBatch : first + count;
    NameKey keys[kBatch];
    for (uint32_t i = start; i < end; ++i) {
      const DirEntry& e = table[i];
      if (i > first && std::memcmp(table[i - 1].Name, e.Name, kNameSize) >= 0) return false;
      NameKey& key = keys[i - start];
      std::memcpy(key.words, e.Name, kNameSize);
      key.length = NameLength(e.Name);
      homes[i - start] = NameIndexHash(first, key) & mask_;
      __builtin_prefetch(&slots_[homes[i - start]], 1);
    }
    for (uint32_t i = start; i < end; ++i) {
      const DirEntry& e = table[i];
      const NameKey& key = keys[i - start];
      uint64_t at = homes[i - start];
      while (slots_[at].entry != kEmpty) at = (at + 1) & mask_;
      Slot& slot = slots_[at];
      slot.head = key.words[0];
      slot.tail = Tail(key);
      slot.entry = static_cast<uint16_t>(i);
      slot.link = static_cast<uint16_t>(IsDirectory(e) ? e.Offset : e.Flags & kFlagVolumeMask);
    }
  }
  return true;
}

}  // namespace xolt
