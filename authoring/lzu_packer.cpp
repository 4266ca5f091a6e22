#include "authoring/lzu_packer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace xolt::authoring {
namespace {

constexpr int kWindow = 4096;
constexpr int kMinMatch = 3;
constexpr int kMaxShort = 16;
constexpr int kMaxLong = 271;
constexpr int kMinRaw = 16;
constexpr int kMaxRaw = 4111;
constexpr int kHashBits = 15;
constexpr int kChainDepth = 16;
// A match this long is good enough; walking on for a longer one rarely pays.
constexpr int kNiceLength = 96;

// How eagerly the packer trades literals for matches. Inside a stretch that
// goes out as a raw run, a match must save the cost of breaking the run.
struct Policy {
  int min_match_in_gap;  // while the pending literals would go out one by one
  int min_match_in_run;  // while they would go out as a raw run
  int min_raw;           // pending literals from which a raw run is cheaper
};
// One literal costs 9 bits, a raw run 2 bytes and one bit plus its bytes, so
// from 17 literals on the run is cheaper. Three-byte matches between literals
// save less than a byte each and cost the decoder a token apiece, so a gap
// takes matches from four bytes on.
//
// These limits are what keeps every stream unpackable in place: a gap of up
// to 15 literals and the match behind it never take more bytes than they
// stand for (16 literals and a match of 5 neither), a long match always
// saves, so only raw runs grow the data, by about two bytes per 4,111. The
// packed bytes not yet read thus exceed the bytes not yet written by more
// than 65,536 only for some 128 MiB of noise or more.
constexpr Policy kNormal{4, 5, 17};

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

class StreamWriter {
 public:
  explicit StreamWriter(size_t reserve) { out_.reserve(reserve); }

  void Literals(const uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      Item(true);
      out_.push_back(static_cast<char>(p[i]));
    }
  }
  void Raw(const uint8_t* p, int count) {
    Word(static_cast<uint32_t>((count - kMinRaw) << 4 | 1));
    out_.append(reinterpret_cast<const char*>(p), static_cast<size_t>(count));
  }
  void Match(int length, int distance) {
    const uint32_t d = static_cast<uint32_t>(distance - 1) << 4;
    if (length <= kMaxShort) {
      Word(d | static_cast<uint32_t>(length - 1));
    } else {
      Word(d);
      out_.push_back(static_cast<char>(length - 16));
    }
  }
  void End() { Word(0); }
  std::string& Bytes() { return out_; }

 private:
  void Item(bool literal) {
    if (bits_ == 8) {
      control_ = out_.size();
      out_.push_back(0);
      bits_ = 0;
    }
    if (literal) out_[control_] = static_cast<char>(out_[control_] | (0x80 >> bits_));
    ++bits_;
  }
  void Word(uint32_t w) {
    Item(false);
    out_.push_back(static_cast<char>(w & 0xFF));
    out_.push_back(static_cast<char>(w >> 8));
  }

  std::string out_;
  size_t control_ = 0;
  int bits_ = 8;
};

struct Found {
  int length = 0;
  int distance = 0;
};

class Packer {
 public:
  Packer(const uint8_t* data, int size, const Policy& policy)
      : data_(data),
        size_(size),
        policy_(policy),
        head_(size_t{1} << kHashBits, -1),
        prev_(kWindow, -1),
        writer_(static_cast<size_t>(size) + static_cast<size_t>(size) / 64 + 64) {}

  std::string Run() {
    int pos = 0;
    int pending = 0;  // first literal not yet written
    Found cur = size_ - pos >= kMinMatch ? FindAt(pos) : Found{};
    while (pos < size_) {
      const int need = pos - pending + 1 >= policy_.min_raw ? policy_.min_match_in_run
                                                            : policy_.min_match_in_gap;
      if (cur.length < need) {
        Insert(pos);
        ++pos;
        cur = size_ - pos >= kMinMatch ? FindAt(pos) : Found{};
        continue;
      }
      // Lazy step: a longer match one byte on is worth a literal.
      Insert(pos);
      Found next = size_ - pos - 1 >= kMinMatch ? FindAt(pos + 1) : Found{};
      if (next.length > cur.length + 1 || (next.length > cur.length && cur.length > kMaxShort)) {
        ++pos;
        cur = next;
        continue;
      }
      FlushLiterals(pending, pos);
      writer_.Match(cur.length, cur.distance);
      const int end = pos + cur.length;
      for (++pos; pos < end; ++pos) Insert(pos);
      pending = pos;
      cur = size_ - pos >= kMinMatch ? FindAt(pos) : Found{};
    }
    FlushLiterals(pending, size_);
    writer_.End();
    return std::move(writer_.Bytes());
  }

 private:
  uint32_t HashAt(int pos) const {
    uint32_t v = data_[pos] | uint32_t{data_[pos + 1]} << 8 | uint32_t{data_[pos + 2]} << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  void Insert(int pos) {
    if (size_ - pos < kMinMatch) return;
    const uint32_t h = HashAt(pos);
    prev_[static_cast<size_t>(pos & (kWindow - 1))] = head_[h];
    head_[h] = pos;
  }

  Found FindAt(int pos) const {
    Found best;
    const int max_length = std::min(kMaxLong, size_ - pos);
    const uint8_t* here = data_ + pos;
    int candidate = head_[HashAt(pos)];
    for (int depth = 0; depth < kChainDepth && candidate >= 0; ++depth) {
      const int distance = pos - candidate;
      if (distance > kWindow || distance <= 0) break;
      // A long match can't reach back one byte, so a run of one byte is
      // best taken from two back, where the same bytes repeat.
      const int cap = distance == 1 ? std::min(max_length, kMaxShort) : max_length;
      const uint8_t* there = data_ + candidate;
      if (cap > best.length && there[best.length] == here[best.length]) {
        const int length = MatchLength(there, here, cap);
        if (length > best.length) {
          best.length = length;
          best.distance = distance;
          if (length >= std::min(max_length, kNiceLength)) break;
        }
      }
      const int older = prev_[static_cast<size_t>(candidate & (kWindow - 1))];
      if (older >= candidate) break;
      candidate = older;
    }
    if (best.length < kMinMatch) return {};
    return best;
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

  const uint8_t* data_;
  int size_;
  Policy policy_;
  std::vector<int> head_;
  std::vector<int> prev_;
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

std::string PackLzu(std::string_view data) {
  if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const int size = static_cast<int>(data.size());
  std::string stream = Packer(bytes, size, kNormal).Run();
  if (stream.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
  std::string out(kLzuHeadSize, '\0');
  std::memcpy(out.data(), "#LZU", 4);
  PutLE32(out, 4, static_cast<uint32_t>(stream.size()));
  PutLE32(out, 8, static_cast<uint32_t>(size));
  out += stream;
  return out;
}

}  // namespace xolt::authoring
