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

}  // namespace
}  // namespace xolt
