// The lookups: the path cut into keys, the walk with its binary searches, and
// the whole-path index that the walk fills.
#include "catalogue/lookup.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "catalogue/name_words.h"
#include "catalogue/xoltcore.h"
#include "platform/platform.h"

namespace xolt {
namespace {

using name_words::kBlanks;
using name_words::kHighs;
using name_words::kOnes;
using name_words::LowBytes;
using name_words::UpperAscii;

// A 64-byte key, made as the eight words it is compared in.
struct NameKey {
  uint64_t words[kNameSize / 8];
  const char* Bytes() const { return reinterpret_cast<const char*>(words); }
};

// Cuts a lookup's path into keys, eight bytes at a step: each component is
// the text before the next backslash, and the rest after each backslash is
// cut to 255 characters. For a file lookup the path also ends at its first
// zero byte, and a to z are made upper case.
class PathReader {
 public:
  PathReader(std::string_view path, bool file_lookup)
      : base_(path.data()),
        base_end_(path.data() + path.size()),
        at_(base_),
        end_(base_end_),
        file_lookup_(file_lookup) {}

  // Reads the next component into *key and tells in *fits whether it is at
  // most 64 bytes long (a longer one matches nothing; its key is then only
  // its first 64 bytes). True when a backslash ended it, false for the last
  // component, the text after the last backslash.
  bool Next(NameKey* key, bool* fits) {
    for (uint64_t& w : key->words) w = kBlanks;
    const char* const start = at_;
    size_t word = 0;
    bool slash = false;
    for (;;) {
      const size_t valid = static_cast<size_t>(end_ - at_);
      if (valid == 0) break;
      const size_t take = valid < 8 ? valid : 8;
      const uint64_t w = Load(at_);
      uint64_t hits = Matches(w, '\\') | (file_lookup_ ? Matches(w, '\0') : 0);
      if (take < 8) hits &= LowBytes(take);
      // The lowest flag of Matches is exact; flags above it may be false.
      const size_t used = hits ? static_cast<size_t>(std::countr_zero(hits)) / 8 : take;
      if (word < kNameSize / 8) {
        const uint64_t mask = LowBytes(used);
        key->words[word] = ((file_lookup_ ? UpperAscii(w) : w) & mask) | (kBlanks & ~mask);
      }
      ++word;
      at_ += used;
      if (hits) {
        if (*at_ == '\\') {
          slash = true;
        } else {
          end_ = at_;  // the zero byte ends the path
        }
        break;
      }
    }
    *fits = static_cast<size_t>(at_ - start) <= kNameSize;
    if (slash) {
      ++at_;
      if (end_ - at_ > 255) end_ = at_ + 255;
    }
    return slash;
  }

 private:
  // The top bit of each byte that equals c (exact for the lowest such byte).
  static uint64_t Matches(uint64_t w, char c) {
    const uint64_t x = w ^ (kOnes * static_cast<uint8_t>(c));
    return (x - kOnes) & ~x & kHighs;
  }
  // Eight bytes from p on, reading only the path's own bytes: near its end
  // the word is taken from the last eight and shifted down.
  uint64_t Load(const char* p) const {
    uint64_t w = 0;
    const size_t readable = static_cast<size_t>(base_end_ - p);
    if (readable >= 8) {
      std::memcpy(&w, p, sizeof w);
    } else if (base_end_ - base_ >= 8) {
      std::memcpy(&w, base_end_ - 8, sizeof w);
      w >>= 8 * (8 - readable);
    } else {
      for (size_t i = 0; i < readable; ++i) w |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
    }
    return w;
  }

  const char* base_;  // the readable bytes: the whole path
  const char* base_end_;
  const char* at_;  // the rest still to read, cut as the walk goes
  const char* end_;
  bool file_lookup_;
};

// The deepest walk whose directories can be indexed: an indexed path holds
// at most kMaxPath bytes, and every directory adds at least its backslash.
constexpr size_t kMaxChain = PathIndex::kMaxPath;

}  // namespace

bool PathIndex::Reset(uint32_t count) {
  tails_used_ = 0;
  // At most half full: a miss then nearly always ends in its first pair,
  // as a present path does. The largest table (65535 entries) needs the
  // same 131072 slots, 4 MiB, at any fill between a half and three quarters.
  uint64_t slots = 16;
  while (slots < uint64_t{count} * 2) slots *= 2;
  const uint64_t pairs = slots / 2;
  if (pair_capacity_ < pairs) {
    // Zeroed pages from the system: a new index costs nothing until lookups
    // fill it, and then only the pages they touch.
    pair_block_.reset(static_cast<char*>(std::calloc(pairs * sizeof(Pair) + alignof(Pair), 1)));
    pair_capacity_ = pair_block_ ? pairs : 0;
    generation_ = 0;
    if (!pair_block_) {
      mask_ = 0;
      return false;
    }
    const auto at = reinterpret_cast<uintptr_t>(pair_block_.get());
    pairs_ = reinterpret_cast<Pair*>((at + alignof(Pair) - 1) / alignof(Pair) * alignof(Pair));
  }
  if (++generation_ > 0xFF) {
    std::memset(static_cast<void*>(pairs_), 0, pair_capacity_ * sizeof(Pair));
    generation_ = 1;
  }
  mask_ = pairs - 1;
  return true;
}

bool PathIndex::MakeRoom(uint64_t words) {
  if (words <= tail_capacity_) return true;
  if (words > kTailMask) return false;
  const uint64_t grown = std::max(words + 64, 2 * tail_capacity_);
  std::unique_ptr<uint64_t[]> more(new (std::nothrow) uint64_t[grown]);
  if (!more) return false;
  if (tails_used_ != 0) std::memcpy(more.get(), tails_.get(), tails_used_ * sizeof(uint64_t));
  tails_ = std::move(more);
  tail_capacity_ = grown;
  return true;
}

bool PathIndex::Insert(const uint64_t* words, size_t n, uint64_t h_prefix, size_t hashed,
                       uint64_t low) {
  const size_t used = (n + 7) / 8;
  const uint64_t tail_words = used > kInlineWords ? used - kInlineWords : 0;
  if (tail_words != 0 && !MakeRoom(tails_used_ + tail_words)) return false;
  uint64_t h = h_prefix;
  for (size_t w = hashed; w < used; ++w) h = Mix(h, words[w]);
  const uint64_t slot_mask = 2 * mask_ + 1;
  uint64_t at = 2 * (Final(h, n) & mask_);
  while (Used(pairs_[at / 2].slot[at % 2])) {
    if (at % 2 == 1) pairs_[at / 2].slot[1].meta |= kPassedBit;
    at = (at + 1) & slot_mask;
  }
  Slot& slot = pairs_[at / 2].slot[at % 2];
  std::memcpy(slot.text, words, sizeof slot.text);
  slot.meta = low | uint64_t{n} << 24 | tails_used_ << kTailShift | generation_ << kGenerationShift;
  for (size_t w = kInlineWords; w < used; ++w) tails_[tails_used_++] = words[w];
  return true;
}

template <typename Add>
bool PathIndex::AddRun(const DirEntry* table, uint32_t first, uint32_t count,
                       std::string_view prefix, bool directories, Add add) {
  if (prefix.size() >= kMaxPath) return false;
  // The path of each entry is its prefix and its name, zero-padded to whole
  // words and to at least kInlineWords of them: up to 8 + kInline zero bytes
  // behind a path of at most kMaxPath bytes (longer ones are not written).
  uint64_t words[(kMaxPath + 8 + kInline + 7) / 8] = {};
  char* const text = reinterpret_cast<char*>(words);
  std::memcpy(text, prefix.data(), prefix.size());
  for (uint32_t i = first; i < first + count; ++i) {
    const DirEntry& e = table[i];
    const size_t length = NameLength(e.Name);
    const size_t n = prefix.size() + length + (directories ? 1 : 0);
    // Left to the walk, which gives them their own answers: an empty path,
    // one too long, and a name with a backslash (two components to the
    // walk) or a zero byte (where the walk ends a path).
    if (n == 0 || n > kMaxPath || std::memchr(e.Name, '\\', length) != nullptr ||
        std::memchr(e.Name, 0, length) != nullptr) {
      continue;
    }
    std::memcpy(text + prefix.size(), e.Name, length);
    if (directories) text[n - 1] = '\\';
    std::memset(text + n, 0, 8 + kInline);
    if (!add(words, n, e)) return false;
  }
  return true;
}

bool PathIndex::AddFiles(const DirEntry* table, uint32_t first, uint32_t count,
                         std::string_view prefix) {
  if (generation_ == 0) return false;
  // The prefix's whole words, which every file here shares, hashed once.
  const size_t base = prefix.size() / 8;
  uint64_t h_prefix = kSeed;
  for (size_t w = 0; w < base; ++w) {
    uint64_t word;
    std::memcpy(&word, prefix.data() + 8 * w, 8);
    h_prefix = Mix(h_prefix, word);
  }
  return AddRun(table, first, count, prefix, false,
                [&](const uint64_t* words, size_t n, const DirEntry& e) {
                  const uint64_t low =
                      static_cast<uint64_t>(&e - table) | uint64_t{e.Flags & kFlagVolumeMask} << 16;
                  return Insert(words, n, h_prefix, base, low);
                });
}

bool PathIndex::AddDirs(const DirEntry* table, uint32_t first, uint32_t count,
                        std::string_view prefix) {
  if (generation_ == 0) return false;
  return AddRun(table, first, count, prefix, true,
                [&](const uint64_t* words, size_t n, const DirEntry& e) {
                  return Insert(words, n, kSeed, 0, (e.Offset & 0xFFFF) | kDirBit);
                });
}

int32_t PathIndex::Find(std::string_view path, uint32_t* link) const {
  return Probe<false>(path, link);
}

void Lookup::Attach(const DirEntry* table, uint32_t count, uint32_t volumes, bool sound,
                    uint32_t groups) {
  table_ = table;
  count_ = table ? count : 0;
  volumes_ = volumes;
  // In a sound table each name is in one run once and each directory in
  // one group, so every file has one path, which the walk finds: what the
  // index answers is what the walk would.
  indexing_ = sound && count_ != 0 && count_ <= kMaxEntries && index_.Reset(count_);
  // Our choice: without the memory for the index's state the lookups walk
  // the table, which needs none; they answer the same, only slower.
  try {
    if (indexing_) group_state_.assign(count_, kNotYet);
  } catch (const std::bad_alloc&) {
    indexing_ = false;
  }
  group_count_ = indexing_ ? groups : 0;
  groups_with_files_ = 0;
  all_files_indexed_ = false;
}

void Lookup::FilesIndexed(uint8_t& state) {
  state = static_cast<uint8_t>((state & ~kWalkOnly) | kIndexed);
  all_files_indexed_ = ++groups_with_files_ == group_count_;
}

void Lookup::Detach() { Attach(nullptr, 0, 0, false, 0); }

bool Lookup::GroupIndexed(int32_t first) const {
  return indexing_ && first >= 0 && static_cast<uint32_t>(first) < count_ &&
         (group_state_[static_cast<size_t>(first)] & kIndexed) != 0;
}

int32_t Lookup::SearchRun(int32_t first, uint32_t count, const char* key) const {
  if (first < 0 || static_cast<uint32_t>(first) >= count_) return -1;
  if (count > count_ - static_cast<uint32_t>(first)) count = count_ - static_cast<uint32_t>(first);
  // The first eight bytes, as a big-endian word, decide nearly every step:
  // the whole 64 bytes are compared only where they agree.
  const auto head = [](const char* name) {
    uint64_t w;
    std::memcpy(&w, name, sizeof w);
    return __builtin_bswap64(w);
  };
  const uint64_t key_head = head(key);
  uint32_t low = 1, high = count;
  while (low <= high && high != 0) {
    const uint32_t mid = low + (high - low) / 2;
    const int32_t at = first + static_cast<int32_t>(mid) - 1;
    const uint64_t entry_head = head(table_[at].Name);
    const int c = key_head < entry_head   ? -1
                  : key_head > entry_head ? 1
                                          : CompareNames(key, table_[at].Name);
    if (c == 0) return at;
    if (c < 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return -1;
}

void Lookup::IndexGroup(int32_t dir, const int32_t* chain, size_t depth, bool subdirectories) {
  uint8_t& state = group_state_[static_cast<size_t>(dir)];
  const uint8_t done = subdirectories ? kDirsIndexed : kIndexed;
  const uint8_t walk_only = subdirectories ? kDirsWalkOnly : kWalkOnly;
  state |= walk_only;
  if (depth > kMaxChain) return;
  // The directory's path as the table spells it: the walk matched each of
  // its components to these entries, blanks behind a component aside.
  char prefix[PathIndex::kMaxPath + kNameSize + 1];
  size_t size = 0;
  for (size_t i = 0; i < depth; ++i) {
    const DirEntry& e = table_[chain[i]];
    const size_t length = NameLength(e.Name);
    if (size + length >= PathIndex::kMaxPath) return;
    std::memcpy(prefix + size, e.Name, length);
    prefix[size + length] = '\\';
    size += length + 1;
  }
  const uint32_t counts = table_[dir].Counts;
  const uint32_t dirs = counts >> 16, files = counts & 0xFFFF;
  const uint32_t first = static_cast<uint32_t>(dir) + (subdirectories ? 0 : dirs);
  const uint32_t run = subdirectories ? dirs : files;
  // A run out of byte order would have the binary search miss names a hash
  // finds; there only the walk answers.
  for (uint32_t i = first + 1; i < first + run; ++i) {
    if (std::memcmp(table_[i - 1].Name, table_[i].Name, kNameSize) >= 0) return;
  }
  const std::string_view path(prefix, size);
  // Marked complete only when every name went in: the mark lets a name the
  // index lacks be answered as missing.
  const bool added = subdirectories ? index_.AddDirs(table_, first, run, path)
                                    : index_.AddFiles(table_, first, run, path);
  if (added && subdirectories) state = static_cast<uint8_t>((state & ~walk_only) | done);
  if (added && !subdirectories) FilesIndexed(state);
  // A group without files has them all in the index once it is reached.
  if (subdirectories && files == 0 && (state & (kIndexed | kWalkOnly)) == 0) FilesIndexed(state);
}

bool Lookup::AnswerMiss(std::string_view path, LookupAnswer* answer) const {
  const size_t n = path.size();
  if (n - 1 >= PathIndex::kMaxPath) return false;  // empty, or past what the index takes
  // The last two backslashes; and where the walk could answer otherwise
  // than the index's exact paths: at a zero byte (the walk ends the path
  // there) and at a blank behind a component (the walk's keys are padded
  // with blanks, so "A \B" is A's B to it).
  const char* const p = path.data();
  constexpr size_t kNone = ~size_t{0};
  size_t last = kNone, before = kNone;
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i != 0 && p[i - 1] == ' ') return false;
      before = last;
      last = i;
    } else if (c == '\0') {
      return false;
    }
  }
  if (p[n - 1] == ' ') return false;
  uint32_t link = 0;
  int32_t group = 0;  // the root, for a path without a backslash
  if (last != kNone) {
    group = index_.Probe<true>(path.substr(0, last + 1), &link);
    if (group < 0) {
      // Not a directory the index holds: missing, when its parent's
      // subdirectories are all in the index.
      const int32_t parent =
          before == kNone ? 0 : index_.Probe<true>(path.substr(0, before + 1), &link);
      if (parent < 0 || static_cast<uint32_t>(parent) >= count_ ||
          (group_state_[static_cast<size_t>(parent)] & kDirsIndexed) == 0) {
        return false;
      }
      *answer = {kLookupNoDirectory, -1, -1};
      return true;
    }
  }
  if (static_cast<uint32_t>(group) >= count_ ||
      (group_state_[static_cast<size_t>(group)] & kIndexed) == 0) {
    return false;
  }
  *answer = {};  // the directory is there and its files are all in the index
  return true;
}

LookupAnswer Lookup::Find(std::string_view path, LookupKind kind) { return Answer(path, kind); }

LookupAnswer Lookup::WalkTo(std::string_view path, bool file) {
  PathReader reader(path, file);
  NameKey name;
  bool fits = true;
  int32_t chain[kMaxChain];
  size_t depth = 0;
  int32_t dir = 0;
  while (reader.Next(&name, &fits)) {
    if (!fits || static_cast<uint32_t>(dir) >= count_) return {kLookupNoDirectory, -1, -1};
    if (file && indexing_ &&
        (group_state_[static_cast<size_t>(dir)] & (kDirsIndexed | kDirsWalkOnly)) == 0) {
      IndexGroup(dir, chain, depth, true);
    }
    const int32_t found = SearchRun(dir, table_[dir].Counts >> 16, name.Bytes());
    if (found < 0) return {kLookupNoDirectory, -1, -1};
    if (depth < kMaxChain) chain[depth] = found;
    ++depth;
    dir = static_cast<int32_t>(table_[found].Offset);
  }
  if (!file) return {kLookupFound, dir, -1};
  if (!fits || static_cast<uint32_t>(dir) >= count_) return {};
  if (indexing_ && (group_state_[static_cast<size_t>(dir)] & (kIndexed | kWalkOnly)) == 0) {
    IndexGroup(dir, chain, depth, false);
  }
  const uint32_t counts = table_[dir].Counts;
  const int32_t found =
      SearchRun(dir + static_cast<int32_t>(counts >> 16), counts & 0xFFFF, name.Bytes());
  if (found < 0) return {};
  // A damaged map can name a volume it does not record: nothing to open.
  const uint32_t volume = table_[found].Flags & kFlagVolumeMask;
  if (volume >= volumes_) return {};
  return {kLookupFound, found, static_cast<int32_t>(volume)};
}

// The catalogue's lookups: each asks Find, then applies the media rules to
// the volume of a file found.

int32_t XOLTCORE::LookupDirectory(std::string_view path) {
  if (!TableLoaded()) return -1;
  return lookup_.Answer(platform_.UpperAnsi(std::string(path)), LookupKind::kDirectory).entry;
}

int32_t XOLTCORE::LookupFile(T_XOLTInfo& result, std::string_view path) {
  result = T_XOLTInfo{};
  const LookupAnswer found = lookup_.Answer(path, LookupKind::kFile);
  if (found.code != kLookupFound) return found.code;
  const DirEntry& e = EntryAt(found.entry);
  result.Size = static_cast<int32_t>(e.Size);
  result.Offset = static_cast<int32_t>(e.Offset);
  result.VolumeIndex = found.volume;
  FD_Desc& fd = fd_table_[static_cast<size_t>(found.volume)];
  const int32_t media = ApplyMediaRules(fd);
  result.VolumePath = fd.Path;  // with the drive letter the rules gave it
  return media;
}

}  // namespace xolt
