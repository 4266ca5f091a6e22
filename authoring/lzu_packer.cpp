#include "authoring/lzu_packer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "fileio/lzu.h"

namespace xolt::authoring {
namespace {

constexpr int kWindow = static_cast<int>(kLzuWindow);
constexpr int kMinMatch = static_cast<int>(kLzuShortestMatch);
constexpr int kMaxShort = static_cast<int>(kLzuLongestShortMatch);
constexpr int kMaxLong = static_cast<int>(kLzuLongestMatch);
constexpr int kMinRaw = static_cast<int>(kLzuShortestRun);
constexpr int kMaxRaw = static_cast<int>(kLzuLongestRun);
constexpr int kHashBits = 15;
constexpr int kChainDepth = 16;
// A match this long is good enough; walking on for a longer one rarely pays.
constexpr int kNiceLength = 96;

// How eagerly the packer trades literals for matches. Inside a stretch that
// goes out as a raw run, a match must save the cost of breaking the run:
// for the decoder, the match and the second run each cost a token's turn and
// a raw run is the dearest item, while the run's own bytes copy at memcpy
// speed.
struct Policy {
  int min_match_in_gap;  // while the pending literals would go out one by one
  int min_match_in_run;  // while they would go out as a raw run
  int min_raw;           // pending literals from which a raw run is cheaper
};
// One literal costs 9 bits, a raw run 2 bytes and one bit plus its bytes, so
// from 17 literals on the run is cheaper. Three-byte matches between literals
// save less than a byte each and cost the decoder a token apiece, so a gap
// takes matches from four bytes on. Inside a run a match of fewer than 10
// bytes saves at most 5 once the run's second token is paid, and breaking
// runs is what slowed the decoding of executables most: measured on a mixed
// corpus, 10 costs 3 % in size and gains about 10 % in decoding speed, where
// a longer match in gaps bought less speed for more size.
//
// These limits are what keeps every stream unpackable in place: a gap of up
// to 15 literals and the match behind it never take more bytes than they
// stand for (16 literals and a match of 10 neither), a long match always
// saves, so only raw runs grow the data, by about two bytes per 4,111. The
// packed bytes not yet read thus exceed the bytes not yet written by more
// than 65,536 only for some 128 MiB of noise or more. Raising a limit only
// turns matches into literals that a raw run or a gap already covers, so the
// argument holds for any larger limits.
constexpr Policy kNormal{4, 10, 17};

// How many of the first cap bytes of a and b agree, eight at a time.
int MatchLength(const uint8_t* a, const uint8_t* b, int cap) {
  int length = 0;
  while (length + 8 <= cap) {
    uint64_t x, y;
    std::memcpy(&x, a + length, 8);
    std::memcpy(&y, b + length, 8);
    if (x != y) {
      // Little-endian hosts put the first differing byte in the low bits;
      // elsewhere fall back to the byte loop below.
      if constexpr (std::endian::native == std::endian::little) {
        return length + std::countr_zero(x ^ y) / 8;
      }
      break;
    }
    length += 8;
  }
  while (length < cap && a[length] == b[length]) ++length;
  return length;
}

// Writes items into a buffer sized for the worst case up front, so no item
// pays for a capacity check: an item never takes more bytes than it stands
// for plus two (a raw run of at least 16), and a control byte comes every
// eight items.
class StreamWriter {
 public:
  explicit StreamWriter(size_t input_size) : out_(input_size + input_size / 4 + 64, '\0') {
    base_ = reinterpret_cast<uint8_t*>(out_.data());
    at_ = base_;
  }

  void Literal(uint8_t byte) {
    Item(true);
    *at_++ = byte;
  }
  void Literals(const uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i) Literal(p[i]);
  }
  void Raw(const uint8_t* p, int count) {
    Word(static_cast<uint32_t>((count - kMinRaw) << 4 | 1));
    std::memcpy(at_, p, static_cast<size_t>(count));
    at_ += count;
  }
  void Match(int length, int distance) {
    const uint32_t d = static_cast<uint32_t>(distance - 1) << 4;
    if (length <= kMaxShort) {
      Word(d | static_cast<uint32_t>(length - 1));
    } else {
      Word(d);
      *at_++ = static_cast<uint8_t>(length - 16);
    }
  }
  void End() { Word(0); }
  // Items the current block still takes; 0 when the next item opens a block.
  int SlotsLeft() const { return 8 - bits_; }
  std::string Take() {
    out_.resize(static_cast<size_t>(at_ - base_));
    return std::move(out_);
  }

 private:
  void Item(bool literal) {
    if (bits_ == 8) {
      control_ = at_++;
      *control_ = 0;
      bits_ = 0;
    }
    if (literal) *control_ = static_cast<uint8_t>(*control_ | (0x80 >> bits_));
    ++bits_;
  }
  void Word(uint32_t w) {
    Item(false);
    at_[0] = static_cast<uint8_t>(w & 0xFF);
    at_[1] = static_cast<uint8_t>(w >> 8);
    at_ += 2;
  }

  std::string out_;
  uint8_t* base_;
  uint8_t* at_;
  uint8_t* control_ = nullptr;
  int bits_ = 8;
};

struct Found {
  int length = 0;
  int distance = 0;
};

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Packs one piece of a file that begins at a restart point: no match reaches
// before the piece. A piece that is not the file's last ends on a block
// boundary, so the next piece's first control byte follows it directly.
class Packer {
 public:
  Packer(const uint8_t* data, int size, bool last, const Policy& policy)
      : data_(data),
        size_(size),
        last_(last),
        // A match must end early enough to leave the literals that
        // FinishBlocks needs; the last piece has no such tail.
        match_end_(last ? size : std::max(0, size - kTailLiterals)),
        policy_(policy),
        hash_bits_(HashBitsFor(size)),
        head_(size_t{1} << hash_bits_, -1),
        prev_(kWindow, -1),
        writer_(static_cast<size_t>(size)) {}

  std::string Run() {
    int pos = 0;
    int pending = 0;  // first literal not yet written
    int misses = 0;   // positions since the last match, for skipping noise
    Found cur = FindAt(pos);
    while (pos < size_) {
      const int need = pos - pending + 1 >= policy_.min_raw ? policy_.min_match_in_run
                                                            : policy_.min_match_in_gap;
      if (cur.length < need) {
        // Long stretches without a match are noise or packed data: look at
        // fewer places there (the history keeps only the places looked at).
        const int step = std::min(1 + (++misses >> kSkipShift), kMaxSkip);
        Insert(pos);
        const int looked = pos;
        pos = std::min(pos + step, size_);
        cur = FindAt(pos);
        // Only the places skipped: back at `looked` the same too-short
        // match would be refused again, and again, until the step outgrew it.
        if (step > 1) CatchUp(std::max(pending, looked + 1), &pos, &cur);
        continue;
      }
      misses = 0;
      // Lazy step: a longer match one byte on is worth a literal.
      Insert(pos);
      if (cur.length < kLazyLimit) {
        // Only a match that wins is of interest, so the search skips any
        // candidate that can't be longer.
        const int wins = cur.length > kMaxShort ? cur.length + 1 : cur.length + 2;
        Found next = FindAt(pos + 1, wins);
        if (next.length >= wins) {
          ++pos;
          cur = next;
          continue;
        }
      }
      FlushLiterals(pending, pos);
      writer_.Match(cur.length, cur.distance);
      const int end = pos + cur.length;
      for (++pos; pos < end; ++pos) Insert(pos);
      pending = pos;
      cur = FindAt(pos);
    }
    if (last_) {
      FlushLiterals(pending, size_);
      writer_.End();
    } else {
      FinishBlocks(pending, size_);
    }
    return writer_.Take();
  }

 private:
  // Enough literals before the end of a piece to fill the open block with
  // some of them and take the rest as one raw run of at least 16.
  static constexpr int kTailLiterals = 32;
  // After 2^kSkipShift misses in a row, every second place is looked at, and
  // so on up to every kMaxSkip-th: a larger stride would jump over the start
  // of compressible data behind noise.
  static constexpr int kSkipShift = 6;
  static constexpr int kMaxSkip = 8;
  // A match this long is taken without looking one byte on: past it, a
  // longer one there rarely saves more than the look costs.
  static constexpr int kLazyLimit = 8;
  // A match from fewer than kNearDistance bytes back takes the decoder's
  // slow path, which builds the pattern in registers; it counts as
  // kNearPenalty bytes shorter against other candidates and the shortest
  // match looked for, so it is taken only where no farther match or the
  // literals come close.
  static constexpr int kNearDistance = 8;
  static constexpr int kNearPenalty = 2;

  static int HashBitsFor(int size) {
    // A small file needs no large table, and filling one costs more than
    // packing the file.
    int bits = 10;
    while (bits < kHashBits && (1 << bits) < size) ++bits;
    return bits;
  }

  uint32_t HashAt(int pos) const {
    return (Load32(data_ + pos) * 2654435761u) >> (32 - hash_bits_);
  }

  void Insert(int pos) {
    if (match_end_ - pos < 4 || pos == inserted_) return;
    Link(pos, HashAt(pos));
  }
  void Link(int pos, uint32_t h) {
    prev_[static_cast<size_t>(pos & (kWindow - 1))] = head_[h];
    head_[h] = pos;
  }

  // Matches shorter than four bytes are never taken (see Policy), so the
  // hash covers four bytes and a candidate must agree in all of them.
  // The longest match at pos of at least at_least bytes, or none.
  //
  // Every place searched is inserted into the history right away, which the
  // packer would do next anyway: the hash and the table are touched once.
  Found FindAt(int pos, int at_least = kMinMatch) {
    Found best;
    const int max_length = std::min(kMaxLong, match_end_ - pos);
    if (max_length < 4) return best;
    const uint32_t h = HashAt(pos);
    int candidate = head_[h];
    Link(pos, h);
    inserted_ = pos;
    if (max_length < at_least) return best;
    int to_beat = at_least - 1;  // the best length so far, less its penalty
    const uint8_t* here = data_ + pos;
    const uint32_t first = Load32(here);
    const int good_enough = std::min(max_length, kNiceLength);
    for (int depth = 0; depth < kChainDepth && candidate >= 0; ++depth) {
      const int distance = pos - candidate;
      if (distance > kWindow || distance <= 0) break;
      // A long match can't reach back one byte, so a run of one byte is
      // best taken from two back, where the same bytes repeat.
      const int cap = distance == 1 ? std::min(max_length, kMaxShort) : max_length;
      const int penalty = distance < kNearDistance ? kNearPenalty : 0;
      const int need = to_beat + penalty;
      const uint8_t* there = data_ + candidate;
      if (cap > need && there[need] == here[need] && Load32(there) == first) {
        const int length = MatchLength(there, here, cap);
        if (length > need) {
          best.length = length;
          best.distance = distance;
          to_beat = length - penalty;
          if (length >= good_enough) break;
        }
      }
      const int older = prev_[static_cast<size_t>(candidate & (kWindow - 1))];
      if (older >= candidate) break;
      candidate = older;
    }
    if (best.distance == 0 || best.length < kMinMatch) return {};
    return best;
  }

  // A match found after a skip may have begun at one of the places skipped:
  // take it from its real start, as far back as `floor`.
  void CatchUp(int floor, int* pos, Found* found) const {
    if (found->length == 0) return;
    const int cap = found->distance == 1 ? kMaxShort : kMaxLong;
    while (*pos > floor && *pos - found->distance > 0 && found->length < cap &&
           data_[*pos - 1] == data_[*pos - 1 - found->distance]) {
      --*pos;
      ++found->length;
    }
  }

  void FlushLiterals(int from, int to) {
    int count = to - from;
    const uint8_t* p = data_ + from;
    while (count >= policy_.min_raw) {
      int chunk = std::min(count, kMaxRaw);
      // Leave no tail too short for a run when two runs can share it.
      if (count > kMaxRaw && count - kMaxRaw < kMinRaw && count >= 2 * kMinRaw) {
        chunk = count - kMinRaw;
      }
      writer_.Raw(p, chunk);
      p += chunk;
      count -= chunk;
    }
    writer_.Literals(p, static_cast<size_t>(count));
  }

  // Writes the literals from..to (at least kTailLiterals of them) so that the
  // last item fills a block: as many single literals as the open block still
  // takes, less one, and a raw run behind them.
  void FinishBlocks(int from, int to) {
    int count = to - from;
    const uint8_t* p = data_ + from;
    while (count > kMaxRaw) {
      const int chunk = std::min(kMaxRaw, count - kTailLiterals);
      writer_.Raw(p, chunk);
      p += chunk;
      count -= chunk;
    }
    const int slots = writer_.SlotsLeft() == 0 ? 8 : writer_.SlotsLeft();
    writer_.Literals(p, static_cast<size_t>(slots - 1));
    p += slots - 1;
    count -= slots - 1;
    writer_.Raw(p, count);
  }

  const uint8_t* data_;
  int size_;
  bool last_;
  int match_end_;
  Policy policy_;
  int hash_bits_;
  std::vector<int> head_;
  std::vector<int> prev_;
  int inserted_ = -1;  // the place FindAt inserted last
  StreamWriter writer_;
};

void PutLE32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

}  // namespace

int64_t InPlaceExcess(std::string_view stream) {
  constexpr int64_t kDamaged = std::numeric_limits<int64_t>::max();
  const auto* s = reinterpret_cast<const uint8_t*>(stream.data());
  const int64_t size = static_cast<int64_t>(stream.size());
  int64_t p = 0;
  int64_t u = 0;
  int64_t most = 0;  // largest u - p at the start and after any item
  for (;;) {
    if (p >= size) return kDamaged;
    const uint8_t control = s[p++];
    for (int bit = 7; bit >= 0; --bit) {
      if (control >> bit & 1) {
        if (p >= size) return kDamaged;
        ++p;
        ++u;
      } else {
        if (size - p < 2) return kDamaged;
        const uint32_t w = s[p] | uint32_t{s[p + 1]} << 8;
        p += 2;
        if (w == 0) return (p - u) + most;  // P - U + max(u - p)
        const uint32_t n = w & 15;
        const int64_t d = (w >> 4) + 1;
        int64_t length;
        if (n == 1) {
          length = (w >> 4) + 16;
          if (size - p < length) return kDamaged;
          p += length;
        } else {
          if (n == 0) {
            if (p >= size) return kDamaged;
            length = s[p++] + 16;
          } else {
            length = n + 1;
          }
          if (d > u) return kDamaged;
        }
        u += length;
      }
      most = std::max(most, u - p);
    }
  }
}

std::string LzuHead(uint32_t packed_size, uint32_t unpacked_size) {
  std::string out(kLzuHeadSize, '\0');
  std::memcpy(out.data(), "#LZU", 4);
  PutLE32(out, 4, packed_size);
  PutLE32(out, 8, unpacked_size);
  return out;
}

std::string PackLzuPiece(std::string_view piece, bool last) {
  if (piece.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
  if (!last && piece.size() < kMinRestartInterval) return {};
  return Packer(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<int>(piece.size()),
                last, kNormal)
      .Run();
}

bool LzuPieceDecodesTo(std::string_view stream, std::string_view piece, bool last) {
  const auto* s = reinterpret_cast<const uint8_t*>(stream.data());
  const auto* d = reinterpret_cast<const uint8_t*>(piece.data());
  const size_t size = stream.size();
  const size_t want = piece.size();
  size_t p = 0;
  size_t u = 0;
  for (;;) {
    if (!last && p == size) return u == want;  // a whole number of blocks, no end marker
    if (p >= size) return false;
    const uint8_t control = s[p++];
    for (int bit = 7; bit >= 0; --bit) {
      if (control >> bit & 1) {
        if (p >= size || u >= want || s[p] != d[u]) return false;
        ++p;
        ++u;
        continue;
      }
      if (size - p < 2) return false;
      const uint32_t w = s[p] | uint32_t{s[p + 1]} << 8;
      p += 2;
      if (w == 0) return last && p == size && u == want;
      const uint32_t n = w & 15;
      size_t length;
      if (n == 1) {
        length = (w >> 4) + 16;
        if (size - p < length || want - u < length || std::memcmp(s + p, d + u, length) != 0) {
          return false;
        }
        p += length;
      } else {
        if (n == 0) {
          if (p >= size) return false;
          length = s[p++] + size_t{16};
        } else {
          length = n + 1;
        }
        // The output so far equals the piece, so a match is right exactly
        // when each byte it covers equals the byte the distance back.
        const size_t distance = (w >> 4) + 1;
        if (distance > u || want - u < length ||
            std::memcmp(d + u, d + u - distance, length) != 0) {
          return false;
        }
      }
      u += length;
    }
  }
}

std::string PackLzu(std::string_view data) { return PackLzu(data, PackOptions{}, nullptr); }

std::string PackLzu(std::string_view data, const PackOptions& options,
                    std::vector<RestartPoint>* points) {
  if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
  const size_t every = options.restart_interval == 0
                           ? data.size() + 1
                           : std::max<size_t>(options.restart_interval, kMinRestartInterval);
  std::string stream;
  if (points) points->clear();
  size_t at = 0;
  do {
    const size_t n = std::min(every, data.size() - at);
    const bool last = at + n == data.size();
    if (points) {
      points->push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(stream.size())});
    }
    if (at == 0 && last) {
      stream = PackLzuPiece(data, true);
    } else {
      stream += PackLzuPiece(data.substr(at, n), last);
    }
    at += n;
  } while (at < data.size());
  if (stream.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
  return LzuHead(static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(data.size())) + stream;
}

}  // namespace xolt::authoring
