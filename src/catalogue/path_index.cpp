// The whole-path index of the files.
#include "catalogue/path_index.h"

#include <new>

#include "catalogue/name_index.h"
#include "catalogue/xoltcore.h"

namespace xolt {

static_assert(std::endian::native == std::endian::little,
              "path words are built as little-endian words");

void PathIndex::Clear() {
  slots_.reset();
  up_.reset();
  mask_ = 0;
}

void PathIndex::Build(const DirEntry* table, uint32_t count) {
  Clear();
  if (count == 0 || count > kMaxEntries) return;
  // At most three quarters full. A sparser index probes less, but in the
  // benchmark its larger share of the cache cost more than that saved.
  uint64_t size = 16;
  while (size * 3 < uint64_t{count} * 4) size *= 2;
  std::unique_ptr<Slot[]> slots(new (std::nothrow) Slot[size]);
  std::unique_ptr<uint32_t[]> up(new (std::nothrow) uint32_t[count]);
  // Only while building: the directories whose groups are still to add,
  // and each one's path hash up to and with the backslash after it.
  uint32_t directories = 0;
  for (uint32_t i = 0; i < count; ++i) directories += IsDirectory(table[i]) ? 1 : 0;
  std::unique_ptr<uint32_t[]> queue(new (std::nothrow) uint32_t[directories + 1]);
  std::unique_ptr<PathHash[]> prefixes(new (std::nothrow) PathHash[directories + 1]);
  if (!slots || !up || !prefixes || !queue) return;  // the name index still answers
  for (uint64_t i = 0; i < size; ++i) slots[i].entry = kEmpty;
  const uint64_t mask = size - 1;
  // The name index accepted this table, so every group is reached once from
  // the root: each entry is added once, each directory queued once.
  uint32_t queued = 0;
  bool tree = true;
  auto add_group = [&](uint32_t first, uint16_t dir, const PathHash& prefix) {
    const uint32_t dirs = table[first].Counts >> 16, files = table[first].Counts & 0xFFFF;
    for (uint32_t i = first; i < first + dirs + files; ++i) {
      const DirEntry& e = table[i];
      const size_t length = NameLength(e.Name);
      up[i] = dir | static_cast<uint32_t>(length) << 16;
      PathHash hash = prefix;
      for (size_t at = 0; at < length; at += 8) {
        uint64_t w;
        std::memcpy(&w, e.Name + at, 8);
        const size_t n = length - at < 8 ? length - at : 8;
        hash.Add(w & LowBytes(n), n);
      }
      if (i < first + dirs) {
        if (queued == directories) {  // not a tree after all: no index
          tree = false;
          return;
        }
        hash.Add('\\', 1);
        prefixes[queued] = hash;
        queue[queued++] = i;
        continue;
      }
      uint64_t at = hash.Finish() & mask;
      while (slots[at].entry != kEmpty) at = (at + 1) & mask;
      Slot& slot = slots[at];
      uint64_t words[2];
      std::memcpy(words, e.Name, sizeof words);
      slot.head = words[0];
      slot.tail = static_cast<uint32_t>(words[1] & 0xFFFF) | static_cast<uint32_t>(length) << 16 |
                  (e.Flags & kFlagVolumeMask) << 23;
      slot.entry = static_cast<uint16_t>(i);
      slot.parent = dir;
    }
  };
  add_group(0, kRoot, PathHash());
  for (uint32_t q = 0; tree && q < queued; ++q) {
    const uint32_t d = queue[q];
    add_group(table[d].Offset, static_cast<uint16_t>(d), prefixes[q]);
  }
  if (!tree) return;
  slots_ = std::move(slots);
  up_ = std::move(up);
  mask_ = mask;
}

}  // namespace xolt
