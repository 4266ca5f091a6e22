// The name index. A run is one directory's subdirectories or its files; it is
// named by the index of its first entry, which no other non-empty run shares.
#include "catalogue/name_index.h"

#include <bit>
#include <cstring>
#include <new>

#include "catalogue/xoltcore.h"

namespace xolt {
namespace {

static_assert(std::endian::native == std::endian::little,
              "name keys are built as little-endian words");

}  // namespace

size_t NameLength(const char* name) {
  // Whole words of blanks first: most names are short.
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  size_t length = kNameSize;
  for (uint64_t word; length > 0; length -= 8) {
    std::memcpy(&word, name + length - 8, sizeof word);
    if (word != kBlanks) break;
  }
  while (length > 0 && name[length - 1] == ' ') --length;
  return length;
}

void NameIndex::Clear() {
  slots_.reset();
  mask_ = 0;
}

void NameIndex::Build(const DirEntry* table, uint32_t count) {
  Clear();
  if (count == 0 || count > kMaxEntries) return;
  // At most three quarters full, so a probe sequence stays short and always
  // ends at a free slot.
  uint64_t size = 16;
  while (size * 3 < uint64_t{count} * 4) size *= 2;
  std::unique_ptr<Slot[]> slots(new (std::nothrow) Slot[size]);
  if (!slots) return;  // the binary search still answers
  for (uint64_t i = 0; i < size; ++i) slots[i].entry = kEmpty;
  slots_ = std::move(slots);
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
  for (uint32_t i = first; i < first + count; ++i) {
    const DirEntry& e = table[i];
    if (i > first && std::memcmp(table[i - 1].Name, e.Name, kNameSize) >= 0) return false;
    NameKey key;
    std::memcpy(key.words, e.Name, kNameSize);
    key.length = NameLength(e.Name);
    uint64_t at = NameIndexHash(first, key) & mask_;
    while (slots_[at].entry != kEmpty) at = (at + 1) & mask_;
    Slot& slot = slots_[at];
    slot.head = key.words[0];
    slot.tail = Tail(key);
    slot.entry = static_cast<uint16_t>(i);
    slot.link = static_cast<uint16_t>(IsDirectory(e) ? e.Offset : e.Flags & kFlagVolumeMask);
  }
  return true;
}

}  // namespace xolt
