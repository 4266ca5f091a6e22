#include "fileio/lzu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "authoring/lzu_packer.h"
#include "fileio/file_fixture.h"

namespace xolt {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Whole unpacking into a buffer of exactly out_size bytes with guards on both
// sides that must stay untouched.
int64_t Unpack(const std::string& stream, size_t out_size, std::string* out) {
  constexpr size_t kGuard = 64;
  std::vector<uint8_t> in(stream.begin(), stream.end());
  std::vector<uint8_t> buffer(out_size + 2 * kGuard, 0xEE);
  const int64_t got = UnpackLzu(in.data(), in.size(), buffer.data() + kGuard, out_size);
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buffer[i], 0xEE);
    EXPECT_EQ(buffer[kGuard + out_size + i], 0xEE);
  }
  if (got > 0)
    out->assign(reinterpret_cast<char*>(buffer.data() + kGuard), static_cast<size_t>(got));
  return got;
}

const std::string kDigits = "0123456789abcdef";
// The worked example: literal, short match, literal, raw run, long match, end.
const std::string kExample = Bytes({0xA0, 0x41, 0x04, 0x00, 0x42, 0x01, 0x00}) + kDigits +
                             Bytes({0x10, 0x00, 0x02, 0x00, 0x00});
const std::string kExampleOut = std::string(6, 'A') + "B" + kDigits + [] {
  std::string s;
  for (int i = 0; i < 9; ++i) s += "ef";
  return s;
}();

TEST(UnpackLzuTest, DecodesEveryItemKind) {
  const struct {
    const char* name;
    std::string stream;
    std::string want;
  } cases[] = {
      {"worked example", kExample, kExampleOut},
      {"nothing", Bytes({0x00, 0x00, 0x00}), ""},
      {"eight literals", Bytes({0xFF}) + "abcdefgh" + Bytes({0x00, 0x00, 0x00}), "abcdefgh"},
      {"short match N=15", Bytes({0x80, 'x', 0x0F, 0x00, 0x00, 0x00}), std::string(17, 'x')},
      {"long match B=0", Bytes({0xC0, 'x', 'y', 0x10, 0x00, 0x00, 0x00, 0x00}),
       "xy" + std::string("xyxyxyxyxyxyxyxy")},
      {"raw run D=4095", Bytes({0x00, 0xF1, 0xFF}) + std::string(4111, 'r') + Bytes({0x00, 0x00}),
       std::string(4111, 'r')},
      {"raw run odd D", Bytes({0x00, 0x31, 0x00}) + std::string(19, 'o') + Bytes({0x00, 0x00}),
       std::string(19, 'o')},
      {"match from 4,096 back",
       Bytes({0x00, 0x01, 0xFF}) + kDigits + std::string(4080, 'q') + Bytes({0xF3, 0xFF}) +
           Bytes({0x00, 0x00}),
       kDigits + std::string(4080, 'q') + "0123"},
      {"end marker ignores the rest of the block", Bytes({0x7F, 0x00, 0x00, 'z'}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(Unpack(c.stream, c.want.size(), &out), static_cast<int64_t>(c.want.size()));
    EXPECT_TRUE(out == c.want);
    // The part decoder, without limits, decodes the same bytes.
    std::vector<uint8_t> window(c.want.size() + 64);
    size_t in_pos = 0, out_pos = 0;
    EXPECT_EQ(UnpackLzuPart(reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size(),
                            &in_pos, window.data(), window.size(), &out_pos, SIZE_MAX, SIZE_MAX),
              LzuStatus::kEnd);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(window.data()), out_pos) == c.want);
  }
}

TEST(UnpackLzuTest, StopsAtDamageInsideItsBuffers) {
  const struct {
    const char* name;
    std::string stream;
    size_t out_size;
  } cases[] = {
      {"distance before the start", Bytes({0x80, 'a', 0x14, 0x00, 0x00, 0x00}), 100},
      {"long match before the start", Bytes({0x00, 0x10, 0x00, 0x05}), 100},
      {"output beyond the destination", Bytes({0x80, 'a', 0x0F, 0x00, 0x00, 0x00}), 10},
      {"literals beyond the destination", Bytes({0xFF}) + "abcdefgh" + Bytes({0, 0, 0}), 7},
      {"raw run beyond the destination", Bytes({0x00, 0x01, 0x00}) + kDigits + Bytes({0, 0}), 15},
      {"raw run cut short", Bytes({0x00, 0x01, 0x00}) + "0123456789", 100},
      {"token cut short", Bytes({0x80, 'a', 0x14}), 100},
      {"long match cut short", Bytes({0x40, 'a', 'b', 0x10, 0x00}), 100},
      {"no end marker", Bytes({0xFF}) + "abcdefgh", 100},
      {"empty", "", 100},
      {"cut after a block", Bytes({0xFF}) + "abcdefgh" + Bytes({0x00, 0x00}).substr(0, 1), 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(Unpack(c.stream, c.out_size, &out), -1);
    std::vector<uint8_t> window(c.out_size);
    size_t in_pos = 0, out_pos = 0;
    EXPECT_EQ(UnpackLzuPart(reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size(),
                            &in_pos, window.data(), window.size(), &out_pos, SIZE_MAX, SIZE_MAX),
              LzuStatus::kDamaged);
    EXPECT_LE(in_pos, c.stream.size());
    EXPECT_LE(out_pos, c.out_size);
  }
}

// In place, output that would overwrite packed bytes not yet read is damage,
// not silent garbage.
TEST(UnpackLzuTest, RefusesToOvertakeThePackedBytesInPlace) {
  // One literal then long matches of 271 from two back: each item writes far
  // more than it reads.
  std::string stream = Bytes({0xC0, 'a', 'b'});
  for (int i = 0; i < 6; ++i) stream += Bytes({0x10, 0x00, 0xFF});
  stream += Bytes({0x00, 0x00, 0x00, 0x00});
  const size_t unpacked = 2 + 6 * 271;
  // Enough room: the output ends before the packed bytes start.
  std::vector<uint8_t> buffer(unpacked + stream.size());
  std::memcpy(buffer.data() + unpacked, stream.data(), stream.size());
  EXPECT_EQ(UnpackLzu(buffer.data() + unpacked, stream.size(), buffer.data(), unpacked),
            static_cast<int64_t>(unpacked));
  // Too little room: the packed bytes start where the output is still growing.
  std::memcpy(buffer.data() + 100, stream.data(), stream.size());
  EXPECT_EQ(UnpackLzu(buffer.data() + 100, stream.size(), buffer.data(), unpacked), -1);
}

// Limits are tested once per block only, so a block that starts below them
// may end well beyond them; the caller's slack must take it.
TEST(UnpackLzuPartTest, StopsBeforeControlBytesAndResumes) {
  std::string stream;
  for (int block = 0; block < 3; ++block) {
    stream += Bytes({0x00});
    for (int i = 0; i < 8; ++i) stream += Bytes({0xF1, 0xFF}) + test::Noise(4111, block * 8 + i);
  }
  stream += Bytes({0x00, 0x00, 0x00});
  std::string whole;
  ASSERT_EQ(Unpack(stream, 3 * 32888, &whole), 3 * 32888);

  const auto* in = reinterpret_cast<const uint8_t*>(stream.data());
  std::vector<uint8_t> out(3 * 32888);
  size_t in_pos = 0, out_pos = 0;
  EXPECT_EQ(
      UnpackLzuPart(in, stream.size(), &in_pos, out.data(), out.size(), &out_pos, SIZE_MAX, 1),
      LzuStatus::kLimit);
  EXPECT_EQ(out_pos, 32888u);  // one whole block, though the limit was 1
  EXPECT_EQ(in_pos, 32905u);
  EXPECT_EQ(
      UnpackLzuPart(in, stream.size(), &in_pos, out.data(), out.size(), &out_pos, 32906, SIZE_MAX),
      LzuStatus::kLimit);
  EXPECT_EQ(out_pos, 2u * 32888);
  EXPECT_EQ(UnpackLzuPart(in, stream.size(), &in_pos, out.data(), out.size(), &out_pos, SIZE_MAX,
                          SIZE_MAX),
            LzuStatus::kEnd);
  EXPECT_EQ(in_pos, stream.size() - 2);  // left on the end marker
  EXPECT_TRUE(std::memcmp(out.data(), whole.data(), whole.size()) == 0);
}

// Packed by the authoring kit, unpacked whole and by parts with limits at
// random offsets: the bytes agree with the source.
TEST(UnpackLzuPartTest, AgreesWithWholeUnpacking) {
  const std::string source = test::Mixed(400000, 3);
  const std::string packed = authoring::PackLzu(source);
  const std::string stream = packed.substr(kLzuHeadSize);
  std::string whole;
  ASSERT_EQ(Unpack(stream, source.size(), &whole), static_cast<int64_t>(source.size()));
  EXPECT_TRUE(whole == source);

  std::mt19937 rng(5);
  const auto* in = reinterpret_cast<const uint8_t*>(stream.data());
  std::vector<uint8_t> out(source.size() + 40000);
  size_t in_pos = 0, out_pos = 0;
  LzuStatus status = LzuStatus::kLimit;
  while (status == LzuStatus::kLimit) {
    status = UnpackLzuPart(in, stream.size(), &in_pos, out.data(), out.size(), &out_pos,
                           in_pos + rng() % 3000, out_pos + rng() % 3000);
  }
  EXPECT_EQ(status, LzuStatus::kEnd);
  ASSERT_EQ(out_pos, source.size());
  EXPECT_TRUE(std::memcmp(out.data(), source.data(), source.size()) == 0);
}

// The format item by item with every test, as a yardstick for the decoders'
// fast paths. in_at is where the input lies in the output's buffer when
// unpacking in place (SIZE_MAX: in a buffer of its own); limits as for
// UnpackLzuPart.
struct Reference {
  LzuStatus status;
  size_t in_pos;
  size_t out_pos;
};
Reference ReferenceDecode(const std::string& in, size_t in_pos, std::vector<uint8_t>& out,
                          size_t out_pos, size_t in_limit = SIZE_MAX, size_t out_limit = SIZE_MAX,
                          size_t in_at = SIZE_MAX) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
  for (;;) {
    if (out_pos >= out_limit || in_pos >= in_limit) return {LzuStatus::kLimit, in_pos, out_pos};
    if (in_pos >= in.size()) return {LzuStatus::kDamaged, in_pos, out_pos};
    const uint8_t control = byte(in_pos++);
    for (int bit = 7; bit >= 0;) {
      // A run of literals goes or fails as a whole.
      int literals = 0;
      while (bit - literals >= 0 && (control >> (bit - literals) & 1)) ++literals;
      if (literals > 0) {
        if (in.size() - in_pos < static_cast<size_t>(literals) ||
            out.size() - out_pos < static_cast<size_t>(literals)) {
          return {LzuStatus::kDamaged, in_pos, out_pos};
        }
        for (int i = 0; i < literals; ++i) out[out_pos++] = byte(in_pos++);
        bit -= literals;
        continue;
      }
      if (in.size() - in_pos < 2) return {LzuStatus::kDamaged, in_pos, out_pos};
      const uint32_t w = byte(in_pos) | uint32_t{byte(in_pos + 1)} << 8;
      if (w == 0) return {LzuStatus::kEnd, in_pos, out_pos};
      --bit;
      const uint32_t n = w & 15;
      if (n == 1) {
        const size_t count = (w >> 4) + 16;
        if (in.size() - in_pos - 2 < count || out.size() - out_pos < count) {
          return {LzuStatus::kDamaged, in_pos, out_pos};
        }
        for (size_t i = 0; i < count; ++i) out[out_pos + i] = byte(in_pos + 2 + i);
        in_pos += 2 + count;
        out_pos += count;
        continue;
      }
      if (n == 0 && in.size() - in_pos < 3) return {LzuStatus::kDamaged, in_pos, out_pos};
      const size_t length = n == 0 ? byte(in_pos + 2) + 16u : n + 1u;
      const size_t used = n == 0 ? 3 : 2;
      const size_t distance = (w >> 4) + 1;
      if (distance > out_pos || out.size() - out_pos < length ||
          (in_at != SIZE_MAX && out_pos + length > in_at + in_pos + used)) {
        return {LzuStatus::kDamaged, in_pos, out_pos};
      }
      for (size_t i = 0; i < length; ++i, ++out_pos) out[out_pos] = out[out_pos - distance];
      in_pos += used;
    }
  }
}

// Streams of every item kind at random, valid unless damage is asked for:
// then, now and again, a distance before the start.
std::string RandomStream(std::mt19937& rng, size_t want, bool damage, size_t* produced) {
  std::string s;
  size_t out = 0;
  while (out < want) {
    const size_t control_at = s.size();
    uint8_t control = 0;
    s += '\0';
    for (int bit = 7; bit >= 0; --bit) {
      const uint32_t kind = rng() % 16;
      if (kind < 6 || out == 0) {
        control |= static_cast<uint8_t>(1 << bit);
        s += static_cast<char>("abcdefgh"[rng() % 8]);
        ++out;
        continue;
      }
      // Near distances often: they take the pattern copies.
      size_t distance = 1 + (rng() % 2 ? rng() % 20 : rng() % 4096);
      if (distance > out) distance = 1 + rng() % out;
      if (damage && rng() % 200 == 0) distance = std::min<size_t>(out + 1 + rng() % 8, 4096);
      if (distance > 4096 || distance > out + 8) distance = 1;
      uint32_t w;
      if (kind < 12) {
        const uint32_t length = 3 + rng() % 14;
        w = static_cast<uint32_t>(distance - 1) << 4 | (length - 1);
        s += static_cast<char>(w);
        s += static_cast<char>(w >> 8);
        out += length;
      } else if (kind < 15 && distance >= 2) {
        const uint32_t length = 16 + rng() % 256;
        w = static_cast<uint32_t>(distance - 1) << 4;
        s += static_cast<char>(w);
        s += static_cast<char>(w >> 8);
        s += static_cast<char>(length - 16);
        out += length;
      } else {
        const uint32_t count = rng() % 8 ? 16 + rng() % 100 : 16 + rng() % 4096;
        w = (count - 16) << 4 | 1;
        s += static_cast<char>(w);
        s += static_cast<char>(w >> 8);
        s += test::Noise(count, rng());
        out += count;
      }
    }
    s[control_at] = static_cast<char>(control);
  }
  s += std::string(3, '\0');  // a control byte of tokens, the first the end marker
  *produced = out;
  return s;
}

// Whole unpacking agrees with the yardstick where the fast path hands over:
// destinations that end exactly at the stream's end or a few bytes either
// side of it, and streams cut anywhere near their end.
TEST(UnpackLzuTest, AgreesWithTheItemByItemDecoderAtTheEnds) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    size_t produced = 0;
    const std::string stream = RandomStream(
        rng, round < 20 ? 100 + rng() % 3000 : 5000 + rng() % 20000, round % 3 == 2, &produced);
    for (const ptrdiff_t out_delta : {-300, -17, -1, 0, 1, 15, 16, 33, 2200}) {
      for (const size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{40}, size_t{400}}) {
        if (static_cast<ptrdiff_t>(produced) + out_delta < 0 || cut >= stream.size()) continue;
        SCOPED_TRACE(testing::Message() << "round " << round << ", destination " << out_delta
                                        << " from the end, stream cut by " << cut);
        const std::string in = stream.substr(0, stream.size() - cut);
        const size_t out_size = produced + out_delta;
        std::vector<uint8_t> want(out_size);
        const Reference ref = ReferenceDecode(in, 0, want, 0);
        std::string got;
        const int64_t n = Unpack(in, out_size, &got);
        ASSERT_EQ(n, ref.status == LzuStatus::kEnd ? static_cast<int64_t>(ref.out_pos) : -1);
        ASSERT_TRUE(n <= 0 || std::memcmp(got.data(), want.data(), got.size()) == 0);
        // The part decoder stops where the yardstick stops, damage included.
        std::vector<uint8_t> part(out_size);
        size_t in_pos = 0, out_pos = 0;
        ASSERT_EQ(UnpackLzuPart(reinterpret_cast<const uint8_t*>(in.data()), in.size(), &in_pos,
                                part.data(), part.size(), &out_pos, SIZE_MAX, SIZE_MAX),
                  ref.status);
        ASSERT_EQ(in_pos, ref.in_pos);
        ASSERT_EQ(out_pos, ref.out_pos);
        ASSERT_TRUE(std::memcmp(part.data(), want.data(), out_pos) == 0);
      }
    }
  }
}

// Every distance from 1 to 17 with lengths across the short and long forms,
// before and after the output holds a whole history: the pattern copies
// repeat the bytes exactly, and write nothing behind the destination.
TEST(UnpackLzuTest, RepeatsNearMatchesExactly) {
  for (const size_t lead : {size_t{20}, size_t{5000}}) {
    for (size_t distance = 1; distance <= 17; ++distance) {
      for (const uint32_t length : {3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 100u, 271u}) {
        SCOPED_TRACE(testing::Message()
                     << lead << " bytes first, distance " << distance << ", length " << length);
        if (length >= 16 && distance == 1) continue;  // a long match starts from 2 back
        // The lead goes out as raw runs of noise, each followed by seven
        // literals, so that the pattern's bytes differ; four matches follow.
        std::string stream;
        for (size_t left = lead; left > 0;) {
          const size_t take = left <= 4111 ? left : std::min<size_t>(4111, left - 16);
          const uint32_t w = static_cast<uint32_t>(take - 16) << 4 | 1;
          stream += Bytes({0x7F, static_cast<int>(w & 0xFF), static_cast<int>(w >> 8)});
          stream += test::Noise(take, static_cast<uint32_t>(left)) + "0123456";
          left -= take;
        }
        stream += Bytes({0x00});
        for (int i = 0; i < 4; ++i) {
          const uint32_t d = static_cast<uint32_t>(distance - 1) << 4;
          if (length <= 16) {
            const uint32_t w = d | (length - 1);
            stream += Bytes({static_cast<int>(w & 0xFF), static_cast<int>(w >> 8)});
          } else {
            stream += Bytes({static_cast<int>(d & 0xFF), static_cast<int>(d >> 8),
                             static_cast<int>(length - 16)});
          }
        }
        // Input to spare behind the end, so the last block may take the fast path.
        stream += Bytes({0x00, 0x00}) + std::string(64, 'z');
        std::vector<uint8_t> want(lead * 2 + 4 * 271 + 64);
        const Reference ref = ReferenceDecode(stream, 0, want, 0);
        ASSERT_EQ(ref.status, LzuStatus::kEnd);
        for (const size_t slack : {size_t{0}, size_t{3}, size_t{5000}}) {
          std::string got;
          ASSERT_EQ(Unpack(stream, ref.out_pos + slack, &got), static_cast<int64_t>(ref.out_pos));
          ASSERT_TRUE(std::memcmp(got.data(), want.data(), ref.out_pos) == 0);
        }
      }
    }
  }
}

// In place the output may come within a few bytes of the unread input, but
// never past it: with the packed bytes at every offset around the tightest
// one that works, the result is the yardstick's, bytes and refusals alike.
TEST(UnpackLzuTest, InPlaceComesCloseToTheInputWithoutPassingIt) {
  std::mt19937 rng(23);
  for (int round = 0; round < 14; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    size_t produced = 0;
    std::string stream;
    if (round < 2) {
      // Blocks that each write 8 * 271 bytes for 25 read: the most a block
      // can bring the output nearer the input.
      stream = Bytes({0xFF}) + "abcdefgh";
      for (int block = 0; block < 10 + round * 10; ++block) {
        stream += Bytes({0x00});
        for (int i = 0; i < 8; ++i) stream += Bytes({0x10, 0x00, 0xFF});
      }
      // Then blocks that keep the distance, so the input left doesn't end
      // the fast path before the output comes closest.
      for (int block = 0; block < 8; ++block) stream += Bytes({0xFF}) + "stayaway";
      stream += Bytes({0x00, 0x00, 0x00});
      produced = 8 + (10 + round * 10) * 8 * 271 + 64;
    } else {
      stream = RandomStream(rng, 3000 + rng() % 30000, false, &produced);
    }
    std::vector<uint8_t> want(produced);
    ASSERT_EQ(ReferenceDecode(stream, 0, want, 0).status, LzuStatus::kEnd);
    // The tightest offset for the packed bytes, as the yardstick sees it.
    size_t lo = 0, hi = produced + stream.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      std::vector<uint8_t> scratch(mid + stream.size());
      const Reference ref = ReferenceDecode(stream, 0, scratch, 0, SIZE_MAX, SIZE_MAX, mid);
      if (ref.status == LzuStatus::kEnd) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    for (size_t at = lo > 40 ? lo - 40 : 0; at <= lo + 3000; at += at < lo + 40 ? 1 : 97) {
      std::vector<uint8_t> ref_out(at + stream.size());
      const Reference ref = ReferenceDecode(stream, 0, ref_out, 0, SIZE_MAX, SIZE_MAX, at);
      std::vector<uint8_t> buffer(at + stream.size() + 64, 0xEE);
      std::memcpy(buffer.data() + at, stream.data(), stream.size());
      const int64_t got =
          UnpackLzu(buffer.data() + at, stream.size(), buffer.data(), at + stream.size());
      ASSERT_EQ(got, ref.status == LzuStatus::kEnd ? static_cast<int64_t>(produced) : -1)
          << "packed bytes at " << at << ", tightest " << lo;
      if (got > 0) {
        ASSERT_TRUE(std::memcmp(buffer.data(), want.data(), produced) == 0);
      }
      for (size_t i = at + stream.size(); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE);
    }
  }
}

// The part decoder with limits at random, on streams that cross every switch
// of the fast path: each call ends where the yardstick's ends.
TEST(UnpackLzuPartTest, AgreesWithTheItemByItemDecoderAtEveryLimit) {
  std::mt19937 rng(31);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    size_t produced = 0;
    const std::string in = RandomStream(rng, 2000 + rng() % 40000, round % 2 == 1, &produced);
    const size_t out_size = produced + (round % 3 == 0 ? 0 : 40000);
    std::vector<uint8_t> out(out_size), want(out_size);
    size_t in_pos = 0, out_pos = 0;
    Reference ref{LzuStatus::kLimit, 0, 0};
    while (ref.status == LzuStatus::kLimit) {
      const size_t in_limit = in_pos + rng() % 5000, out_limit = out_pos + rng() % 5000;
      ref = ReferenceDecode(in, ref.in_pos, want, ref.out_pos, in_limit, out_limit);
      ASSERT_EQ(UnpackLzuPart(reinterpret_cast<const uint8_t*>(in.data()), in.size(), &in_pos,
                              out.data(), out.size(), &out_pos, in_limit, out_limit),
                ref.status);
      ASSERT_EQ(in_pos, ref.in_pos);
      ASSERT_EQ(out_pos, ref.out_pos);
    }
    EXPECT_TRUE(std::memcmp(out.data(), want.data(), out_pos) == 0);
  }
}

}  // namespace
}  // namespace xolt
