#include "bench/greedy_packer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "authoring/lzu_packer.h"
#include "fileio/lzu.h"

namespace xolt::bench {
namespace {

constexpr size_t kWindow = kLzuWindow;
constexpr size_t kMinMatch = kLzuShortestMatch;
constexpr size_t kMaxShort = kLzuLongestShortMatch;
constexpr size_t kMaxLong = kLzuLongestMatch;
constexpr size_t kMinRaw = kLzuShortestRun;
constexpr size_t kMaxRaw = kLzuLongestRun;
constexpr int kHashBits = 14;

// Items go into a buffer sized for the worst case: a literal takes 9/8 of a
// byte, a raw run two bytes and a bit more than it holds.
class StreamWriter {
 public:
  explicit StreamWriter(size_t input_size) { out_.reserve(input_size + input_size / 8 + 64); }

  void Literal(uint8_t byte) {
    Item(true);
    out_.push_back(static_cast<char>(byte));
  }
  void Raw(const uint8_t* p, size_t count) {
    Word(static_cast<uint32_t>((count - kMinRaw) << 4 | 1));
    out_.append(reinterpret_cast<const char*>(p), count);
  }
  void Match(size_t length, size_t distance) {
    const auto d = static_cast<uint32_t>(distance - 1) << 4;
    if (length <= kMaxShort) {
      Word(d | static_cast<uint32_t>(length - 1));
    } else {
      Word(d);
      out_.push_back(static_cast<char>(length - 16));
    }
  }
  void End() { Word(0); }
  std::string Take() { return std::move(out_); }

 private:
  void Item(bool literal) {
    if (bits_ == 8) {
      control_ = out_.size();
      out_.push_back('\0');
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

uint32_t HashAt(const uint8_t* p) {
  const uint32_t three = p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return (three * 2654435761u) >> (32 - kHashBits);
}

size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t cap) {
  size_t length = 0;
  while (length < cap && a[length] == b[length]) ++length;
  return length;
}

// What literals cost in eighths of a byte: one bit and a byte each while
// they are few, raw runs once they are many.
size_t GapCost8(size_t count) {
  if (count < kMinRaw) return 9 * count;
  return 8 * count + 17 * ((count + kMaxRaw - 1) / kMaxRaw);
}

// With `thrifty`, a match is refused where it and the literals in front of
// it would take more bytes than they stand for, which keeps every stretch of
// the stream but the raw runs from growing the data.
std::string PackStream(const uint8_t* data, size_t size, bool thrifty) {
  StreamWriter writer(size);
  std::vector<int64_t> head(size_t{1} << kHashBits, -1);
  const auto flush = [&](size_t from, size_t to) {
    size_t count = to - from;
    const uint8_t* p = data + from;
    while (count >= kMinRaw) {
      size_t chunk = std::min(count, kMaxRaw);
      // A tail too short for a run of its own shares the last two runs.
      if (count > kMaxRaw && count - kMaxRaw < kMinRaw) chunk = count - kMinRaw;
      writer.Raw(p, chunk);
      p += chunk;
      count -= chunk;
    }
    for (size_t i = 0; i < count; ++i) writer.Literal(p[i]);
  };
  size_t pos = 0;
  size_t pending = 0;  // the first byte not yet written
  while (pos < size) {
    size_t length = 0;
    size_t distance = 0;
    if (size - pos >= kMinMatch) {
      const uint32_t h = HashAt(data + pos);
      const int64_t candidate = head[h];
      head[h] = static_cast<int64_t>(pos);
      if (candidate >= 0 && pos - static_cast<size_t>(candidate) <= kWindow) {
        distance = pos - static_cast<size_t>(candidate);
        // A long match can't come from one byte back (its token would be
        // the end marker).
        const size_t cap = std::min(distance == 1 ? kMaxShort : kMaxLong, size - pos);
        length = MatchLength(data + candidate, data + pos, cap);
      }
    }
    if (length >= kMinMatch && thrifty) {
      const size_t gap = pos - pending;
      if (GapCost8(gap) + (length <= kMaxShort ? 17 : 25) > 8 * (gap + length)) length = 0;
    }
    if (length < kMinMatch) {
      ++pos;
      continue;
    }
    flush(pending, pos);
    writer.Match(length, distance);
    for (size_t i = pos + 1; i < pos + length && size - i >= kMinMatch; ++i) {
      head[HashAt(data + i)] = static_cast<int64_t>(i);
    }
    pos += length;
    pending = pos;
  }
  flush(pending, size);
  writer.End();
  return writer.Take();
}

}  // namespace

std::string PackLzuGreedy(std::string_view data) {
  if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  std::string stream = PackStream(bytes, data.size(), false);
  // Short gaps between short matches grow the data by up to a byte in 18; a
  // long enough stretch of them behind a compressible start would let the
  // output overtake the packed bytes in place. Such data is packed again
  // with no stretch that grows it, where only raw runs cost a little.
  if (authoring::InPlaceExcess(stream) > authoring::kLzuInPlaceSlack) {
    stream = PackStream(bytes, data.size(), true);
  }
  if (stream.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
  return authoring::LzuHead(static_cast<uint32_t>(stream.size()),
                            static_cast<uint32_t>(data.size())) +
         stream;
}

}  // namespace xolt::bench
