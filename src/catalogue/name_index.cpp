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

// Mixes the run and the name's words up to its last non-blank byte, two at a
// step with independent products (the rest of the last step is blanks on
// both sides, so it hashes alike).
uint64_t NameHash(uint32_t run, const NameKey& key) {
  uint64_t h = (uint64_t{run} + 1) * 0x9E3779B97F4A7C15ull;
  for (size_t at = 0; at * 8 < key.length; at += 2) {
    const uint64_t a = key.words[at] * 0xBF58476D1CE4E5B9ull;
    const uint64_t b = key.words[at + 1] * 0x94D049BB133111EBull;
    h = (h ^ a ^ (b >> 29 | b << 35)) * 0xD6E8FEB86659FD93ull;
  }
  h ^= h >> 29;  // the high bits down, so the slot's low bits see every byte
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 32);
}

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
  while (size < uint64_t{count} * 3) size *= 2;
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
    uint64_t at = NameHash(first, key) & mask_;
    while (slots_[at].entry != kEmpty) at = (at + 1) & mask_;
    Slot& slot = slots_[at];
    slot.head = key.words[0];
    slot.tail = Tail(key);
    slot.entry = static_cast<uint16_t>(i);
    slot.link = static_cast<uint16_t>(IsDirectory(e) ? e.Offset : e.Flags & kFlagVolumeMask);
  }
  return true;
}

int32_t NameIndex::Find(const DirEntry* table, uint32_t first, uint32_t count, const NameKey& key,
                        uint32_t* link) const {
  if (count == 0) return -1;
  const uint32_t tail = Tail(key);
  for (uint64_t at = NameHash(first, key) & mask_;; at = (at + 1) & mask_) {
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
