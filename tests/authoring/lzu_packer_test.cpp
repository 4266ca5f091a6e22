#include "authoring/lzu_packer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fileio/lzu.h"
#include "support/test_data.h"

namespace xolt::authoring {
namespace {

uint32_t LoadLE32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

using test::Noise;

// Text-like data: words from a small vocabulary, so matches of every length
// and distance turn up.
std::string Words(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the ", "volume ", "catalogue ", "of ",
                                       "a ",   "packed ", "stream\n",   "window ",
                                       "LZU ", "disc ",   "Z:\\GAME\\"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s += kWords[rng() % std::size(kWords)];
  s.resize(size);
  return s;
}

// Alternates stretches of noise, runs of one byte, short periodic patterns and
// text, the mix that the packer must handle with every item kind.
std::string Mixed(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    const size_t n = 1 + rng() % 9000;
    switch (rng() % 4) {
      case 0:
        s += Noise(n, rng());
        break;
      case 1:
        s += std::string(n, static_cast<char>(rng()));
        break;
      case 2: {
        const std::string unit = Noise(1 + rng() % 7, rng());
        while (n > 0 && s.size() % n != 0 && s.size() < size + unit.size()) s += unit;
        for (size_t i = 0; i < n; ++i) s += unit[i % unit.size()];
        break;
      }
      default:
        s += Words(n, rng());
        break;
    }
  }
  s.resize(size);
  return s;
}

// Noise with a copy of `match` bytes from 3,000 back behind every `gap`
// literals, up to 1 MiB: short matches far apart, with literal gaps between.
std::string GappedRepeats(int gap, int match, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string data = Noise(4096, 10);
  while (data.size() < (1u << 20)) {
    for (int i = 0; i < gap; ++i) data += static_cast<char>(rng());
    data += data.substr(data.size() - 3000, static_cast<size_t>(match));
  }
  return data;
}

struct ItemCounts {
  size_t literals = 0, literal_blocks = 0, raw = 0, shorts = 0, longs = 0;
};

ItemCounts CountItems(std::string_view stream) {
  ItemCounts k;
  const auto* s = reinterpret_cast<const uint8_t*>(stream.data());
  size_t p = 0;
  for (;;) {
    const uint8_t control = s[p++];
    if (control == 0xFF) ++k.literal_blocks;
    for (int bit = 7; bit >= 0; --bit) {
      if (control >> bit & 1) {
        ++k.literals;
        ++p;
        continue;
      }
      const uint32_t w = s[p] | uint32_t{s[p + 1]} << 8;
      p += 2;
      if (w == 0) return k;
      if ((w & 15) == 1) {
        ++k.raw;
        p += (w >> 4) + 16;
      } else if ((w & 15) == 0) {
        ++k.longs;
        ++p;
      } else {
        ++k.shorts;
      }
    }
  }
}

// Unpacks as the open does: the packed bytes at the end of one buffer of
// UnpackedSize + 65,536 bytes, the output from its start.
std::string UnpackInPlace(const std::string& packed) {
  const uint32_t packed_size = LoadLE32(packed, 4);
  const uint32_t unpacked_size = LoadLE32(packed, 8);
  const size_t need = size_t{unpacked_size} + 65536;
  if (packed_size > need) return "<packed part larger than the buffer>";
  std::vector<uint8_t> buffer(need);
  std::memcpy(buffer.data() + need - packed_size, packed.data() + kLzuHeadSize, packed_size);
  const int64_t got =
      UnpackLzu(buffer.data() + need - packed_size, packed_size, buffer.data(), unpacked_size);
  if (got < 0) return "<damaged>";
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
}

TEST(LzuPackerTest, WritesTheHeadAndRoundTripsInPlace) {
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"run of one byte", std::string(100000, 'a')},
      {"two-byte pattern",
       [] {
         std::string s;
         for (int i = 0; i < 50000; ++i) s += "ab";
         return s;
       }()},
      {"text", Words(300000, 1)},
      {"noise", Noise(200000, 2)},
      {"noise just over a raw run", Noise(4111 + 5, 3)},
      {"mixed", Mixed(1 << 20, 4)},
      {"long noise then repeats", Noise(600000, 5) + std::string(300000, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string packed = PackLzu(c.data);
    ASSERT_GE(packed.size(), kLzuHeadSize + 3);
    EXPECT_EQ(packed.substr(0, 4), "#LZU");
    EXPECT_EQ(LoadLE32(packed, 4), packed.size() - kLzuHeadSize);
    EXPECT_EQ(LoadLE32(packed, 8), c.data.size());
    EXPECT_EQ(LoadLE32(packed, 12), 0u);
    EXPECT_LE(InPlaceExcess(std::string_view(packed).substr(kLzuHeadSize)), kLzuInPlaceSlack);
    EXPECT_TRUE(UnpackInPlace(packed) == c.data);
  }
}

TEST(LzuPackerTest, UsesEveryItemKindAndStaysSmall) {
  // Mixed data holds few gaps of single literals, so some follow it.
  const std::string data = Mixed(1 << 20, 7) + GappedRepeats(12, 12, 7).substr(0, 1 << 16);
  const std::string packed = PackLzu(data);
  const ItemCounts k = CountItems(std::string_view(packed).substr(kLzuHeadSize));
  EXPECT_GT(k.literals, 0u);
  EXPECT_GT(k.literal_blocks, 0u);
  EXPECT_GT(k.raw, 0u);
  EXPECT_GT(k.shorts, 0u);
  EXPECT_GT(k.longs, 0u);
  // Noise grows by a raw run's two bytes per 4,111; repeats shrink to little.
  const std::string noise = Noise(1 << 20, 8);
  EXPECT_LE(PackLzu(noise).size(), noise.size() + noise.size() / 2000 + 64);
  // A run costs one long match of 271 bytes per three bytes.
  EXPECT_LT(PackLzu(std::string(1 << 20, 'q')).size(), (1u << 20) / 80);
}

// Literal gaps between short matches are where packed data could grow: one
// by one a literal costs nine bits. Whatever the gap, the packer's choices
// must keep the stream from growing beyond a few bytes, however long the
// data, so that it stays unpackable in place.
TEST(LzuPackerTest, LiteralGapsNeverGrowTheStream) {
  for (int gap : {3, 7, 15, 16, 17, 30}) {
    for (int match : {3, 4, 5, 6, 9, 10, 11}) {
      SCOPED_TRACE(std::to_string(gap) + " literals, then a match of " + std::to_string(match));
      const std::string data = GappedRepeats(gap, match, static_cast<uint32_t>(gap * 10 + match));
      const std::string packed = PackLzu(data);
      EXPECT_LE(InPlaceExcess(std::string_view(packed).substr(kLzuHeadSize)), 4096);
      EXPECT_TRUE(UnpackInPlace(packed) == data);
    }
  }
}

TEST(LzuPackerTest, InPlaceExcessRejectsDamagedStreams) {
  const struct {
    const char* name;
    std::string stream;
  } cases[] = {
      {"empty", ""},
      {"no end marker", std::string("\xFF"
                                    "abcdefgh",
                                    9)},
      {"match before the start", std::string("\x80"
                                             "a"
                                             "\x14\x00"
                                             "\x00\x00",
                                             6)},
      {"cut raw run", std::string("\x00"
                                  "\x01\x00"
                                  "abc",
                                  6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InPlaceExcess(c.stream), INT64_MAX);
  }
  EXPECT_EQ(InPlaceExcess(std::string("\x00\x00\x00", 3)), 3);
}

// Decoding from a restart point with an empty history, as a reader that
// seeks does: the stream from P on, into a buffer of its own.
std::string DecodeFrom(const std::string& packed, const RestartPoint& point, size_t unpacked) {
  const std::string_view stream =
      std::string_view(packed).substr(kLzuHeadSize + point.packed_offset);
  std::vector<uint8_t> out(unpacked - point.unpacked_offset + 1);
  const int64_t got = UnpackLzu(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                                out.data(), out.size());
  if (got < 0) return "<damaged>";
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(got));
}

TEST(LzuPackerTest, RestartPointsDecodeFromAnEmptyHistory) {
  const struct {
    const char* name;
    std::string data;
    uint32_t every;
    size_t points;
  } cases[] = {
      {"mixed, 1 MiB apart", Mixed(3 * kRestartInterval + 5000, 11), kRestartInterval, 4},
      {"exactly two intervals", Words(2 * kRestartInterval, 12), kRestartInterval, 2},
      {"a run, where every match would reach back", std::string(300000, 'r'), 70000, 5},
      {"noise longer than a raw run between points", Noise(20000, 13), 9000, 3},
      {"the shortest interval", Mixed(5000, 14), kMinRestartInterval, 79},
      {"a shorter interval is raised to the shortest", Words(640, 15), 1, 10},
      {"shorter than one interval", Words(1000, 16), kRestartInterval, 1},
      {"empty", "", kRestartInterval, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RestartPoint> points;
    const std::string packed = PackLzu(c.data, PackOptions{c.every}, &points);
    ASSERT_EQ(points.size(), c.points);
    EXPECT_EQ(points[0], (RestartPoint{0, 0}));
    const uint32_t every = std::max(c.every, kMinRestartInterval);
    for (size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE("point " + std::to_string(i));
      EXPECT_EQ(points[i].unpacked_offset, i * every);
      if (i > 0) {
        EXPECT_GT(points[i].packed_offset, points[i - 1].packed_offset);
      }
      EXPECT_TRUE(DecodeFrom(packed, points[i], c.data.size()) ==
                  c.data.substr(points[i].unpacked_offset));
    }
    // Still one plain stream that the library unpacks whole, in place.
    EXPECT_EQ(LoadLE32(packed, 4), packed.size() - kLzuHeadSize);
    EXPECT_LE(InPlaceExcess(std::string_view(packed).substr(kLzuHeadSize)), kLzuInPlaceSlack);
    EXPECT_TRUE(UnpackInPlace(packed) == c.data);
  }
  // Restart points cost under 1 % of the pack, even of data that packs to a
  // twelfth, where the matches they cut off weigh most.
  const std::string text = Mixed(8 * kRestartInterval, 17);
  EXPECT_LE(PackLzu(text, PackOptions{kRestartInterval}, nullptr).size(),
            PackLzu(text).size() * 101 / 100);
}

// A streaming packer packs a file piece by piece; the pieces behind one head
// must be the same file as PackLzu makes, and the piece check must catch any
// stream that would not give the piece back.
TEST(LzuPackerTest, PiecesMakeTheSameFileAndAreCheckedExactly) {
  const std::string data = Mixed(2 * kRestartInterval + 300, 18);
  std::string stream;
  std::vector<std::string> pieces;
  for (size_t at = 0; at < data.size(); at += kRestartInterval) {
    const std::string_view piece = std::string_view(data).substr(at, kRestartInterval);
    const bool last = at + kRestartInterval >= data.size();
    pieces.push_back(PackLzuPiece(piece, last));
    EXPECT_TRUE(LzuPieceDecodesTo(pieces.back(), piece, last));
    EXPECT_FALSE(LzuPieceDecodesTo(pieces.back(), piece, !last));
    stream += pieces.back();
  }
  const std::string whole =
      LzuHead(static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(data.size())) + stream;
  EXPECT_TRUE(whole == PackLzu(data, PackOptions{kRestartInterval}, nullptr));
  EXPECT_TRUE(UnpackInPlace(whole) == data);

  const std::string_view first = std::string_view(data).substr(0, kRestartInterval);
  // The last byte is one of the raw run that ends every piece but the last,
  // so a change there must be caught; a changed token may still copy the
  // same bytes, say from another distance inside a run of one byte.
  std::string flipped = pieces[0];
  flipped.back() = static_cast<char>(flipped.back() ^ 0x10);
  EXPECT_FALSE(LzuPieceDecodesTo(flipped, first, false));
  EXPECT_FALSE(LzuPieceDecodesTo(pieces[0].substr(0, pieces[0].size() - 1), first, false));
  EXPECT_FALSE(LzuPieceDecodesTo(pieces[0], first.substr(1), false));
  // A match reaching before the piece is refused, though the bytes it would
  // copy are right in the file.
  EXPECT_FALSE(LzuPieceDecodesTo(std::string("\x00\x12\x00\x00\x00", 5), "", true));
  EXPECT_TRUE(LzuPieceDecodesTo(std::string("\x00\x00\x00", 3), "", true));
  EXPECT_EQ(PackLzuPiece(Words(kMinRestartInterval - 1, 19), false), "");
}

}  // namespace
}  // namespace xolt::authoring
