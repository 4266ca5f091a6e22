// The whole-path index of the files.
#include "catalogue/path_index.h"

#include <algorithm>
#include <new>
#include <utility>

#include "catalogue/name_index.h"
#include "catalogue/xoltcore.h"

namespace xolt {

namespace {

using name_words::kHighs;
using name_words::kOnes;
using name_words::LowBytes;

// Left to the walk, which gives them their own answers: a name with a
// backslash (two components to the walk) or a zero byte (where the walk
// ends a path).
[[gnu::always_inline]] inline bool Indexable(const DirEntry& e, size_t length) {
  uint64_t found = 0;
  for (size_t at = 0; at < length; at += 8) {
    uint64_t w;
    std::memcpy(&w, e.Name + at, 8);
    const uint64_t slashes = w ^ (kOnes * '\\');
    // Flags a zero byte of either (and perhaps a byte above one): enough
    // to tell whether there is one among the name's bytes.
    found |= (((w - kOnes) & ~w) | ((slashes - kOnes) & ~slashes)) & kHighs & LowBytes(length - at);
  }
  return found == 0;
}

}  // namespace

void PathIndex::Clear() { mask_ = 0; }

void PathIndex::Build(const DirEntry* table, uint32_t count) {
  Clear();
  if (count == 0 || count > kMaxEntries) return;
  // Each directory that paths can pass through: its entry, its parent's
  // number (the root is 0) and the length of its path with the backslash
  // after it. Numbered breadth first, so a parent always comes first.
  struct Dir {
    uint32_t entry;
    uint32_t parent;
    size_t prefix;
  };
  uint32_t directories = 0;
  for (uint32_t i = 0; i < count; ++i) directories += IsDirectory(table[i]) ? 1 : 0;
  std::unique_ptr<Dir[]> dirs(new (std::nothrow) Dir[directories + 1]);
  if (!dirs) return;  // the name index still answers
  dirs[0] = Dir{0, 0, 0};
  auto group = [&](uint32_t d) { return d == 0 ? 0 : table[dirs[d].entry].Offset; };
  // The name index accepted this table, so every group is reached once from
  // the root: each directory is numbered once. Only paths of at most
  // kMaxPath bytes are indexed.
  uint32_t numbered = 1;
  for (uint32_t d = 0; d < numbered; ++d) {
    const uint32_t first = group(d);
    const uint32_t subdirs = table[first].Counts >> 16;
    for (uint32_t i = first; i < first + subdirs; ++i) {
      const size_t length = NameLength(table[i].Name);
      const size_t path = dirs[d].prefix + length;
      if (!Indexable(table[i], length) || path >= kMaxPath) continue;
      if (numbered > directories) return;  // not a tree after all: no index
      dirs[numbered++] = Dir{i, d, path + 1};
    }
  }
  const uint64_t files = count - directories;
  if (files == 0) return;
  // At most three quarters full: probe sequences stay short, and the index
  // stays small beside the table that shares the cache with it.
  uint64_t size = 16;
  while (size * 3 < files * 4) size *= 2;
  // The blocks of the last index are reused (and given back by the end of
  // this build whatever happens) when they are large enough.
  std::unique_ptr<Pair[]> pairs;
  uint64_t pairs_size = 0;
  if (pair_capacity_ >= size / 2) {
    pairs = std::move(pairs_);
    pairs_size = pair_capacity_;
    std::fill_n(pairs.get(), size / 2, Pair{});
  } else {
    pairs.reset(new (std::nothrow) Pair[size / 2]());
    pairs_size = size / 2;
  }
  if (!pairs) return;
  // The rest of each longer path; grown as needed, since only the paths
  // tell how much.
  std::unique_ptr<uint64_t[]> tails = std::move(tails_);
  uint64_t tails_size = std::exchange(tail_capacity_, 0);
  const auto keep = [&] {
    pairs_ = std::move(pairs);
    pair_capacity_ = pairs_size;
    tails_ = std::move(tails);
    tail_capacity_ = tails_size;
  };
  auto make_room = [&](uint64_t need) {
    if (need <= tails_size) return true;
    const uint64_t grown = need > 2 * tails_size ? need + 64 : 2 * tails_size;
    std::unique_ptr<uint64_t[]> more(new (std::nothrow) uint64_t[grown]);
    if (!more) return false;
    if (tails_size != 0) std::memcpy(more.get(), tails.get(), tails_size * sizeof(uint64_t));
    tails = std::move(more);
    tails_size = grown;
    return true;
  };
  const uint64_t mask = size / 2 - 1;
  uint64_t tails_used = 0;
  for (uint32_t d = 0; d < numbered; ++d) {
    // The directory's path, written from its end up through its parents,
    // with room behind it for a whole name and the zero words after it.
    uint64_t words[(kMaxPath + kNameSize) / 8 + 2 + kInlineWords] = {};
    char* const text = reinterpret_cast<char*>(words);
    for (uint32_t up = d; up != 0; up = dirs[up].parent) {
      const Dir& dir = dirs[up];
      const size_t start = dirs[dir.parent].prefix;
      std::memcpy(text + start, table[dir.entry].Name, dir.prefix - 1 - start);
      text[dir.prefix - 1] = '\\';
    }
    const size_t prefix = dirs[d].prefix, base = prefix / 8, shift = 8 * (prefix % 8);
    const uint64_t partial = words[base];  // the prefix's bytes after its whole words
    // The hash of the prefix's whole words, which every file here shares.
    uint64_t h_prefix = kSeed;
    for (size_t w = 0; w < base; ++w) h_prefix = Mix(h_prefix, words[w]);
    // place(e, n) writes the words of e's path, n bytes long, from word base
    // on, and returns how many words the path has. The directory's prefix
    // ends part-way through word base (its bytes there are partial), so each
    // word of the name goes in shifted up by the prefix's bytes in that word,
    // and what it pushes out over the top starts the next word. The bytes
    // after the path are zero, up to kInlineWords words at least. The words
    // are built from the name's own words in registers: copying the name's
    // bytes into the text and reading them back as words would make each
    // read wait for the copy that feeds it.
    auto place = [&](const DirEntry& e, size_t n) {
      uint64_t name[kNameSize / 8];
      std::memcpy(name, e.Name, sizeof name);
      const size_t used = (n + 7) / 8;
      uint64_t carry = partial;
      for (size_t w = base, k = 0; w < used; ++w, ++k) {
        const uint64_t next = k < kNameSize / 8 ? name[k] : 0;
        words[w] = carry | (shift == 0 ? next : next << shift);
        carry = shift == 0 ? 0 : next >> (64 - shift);
      }
      words[used - 1] &= LowBytes(n - 8 * (used - 1));
      for (size_t w = used; w < kInlineWords; ++w) words[w] = 0;
      return used;
    };
    const uint32_t first = group(d);
    const uint32_t subdirs = table[first].Counts >> 16, here = table[first].Counts & 0xFFFF;
    for (uint32_t i = first + subdirs; i < first + subdirs + here; ++i) {
      const DirEntry& e = table[i];
      const size_t n = prefix + NameLength(e.Name);
      if (!Indexable(e, n - prefix) || n > kMaxPath || n == 0) continue;
      const size_t used = place(e, n);
      uint64_t h = h_prefix;
      for (size_t w = base; w < used; ++w) h = Mix(h, words[w]);
      uint64_t at = 2 * (Final(h, n) & mask);
      while (pairs[at / 2].slot[at % 2].meta != 0) at = (at + 1) & (size - 1);
      Slot& slot = pairs[at / 2].slot[at % 2];
      std::memcpy(slot.text, words, sizeof slot.text);
      slot.meta =
          i | uint64_t{e.Flags & kFlagVolumeMask} << 16 | uint64_t{n} << 24 | tails_used << 32;
      if (used > kInlineWords) {
        if (!make_room(tails_used + used - kInlineWords)) {
          keep();
          return;  // the name index still answers
        }
        for (size_t w = kInlineWords; w < used; ++w) tails[tails_used++] = words[w];
      }
    }
  }
  keep();
  mask_ = mask;
}

}  // namespace xolt
