#include "fileio/lzu_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "authoring/lzu_packer.h"
#include "fileio/file_fixture.h"

namespace xolt {
namespace {

struct Decoded {
  LzuStreamVerdict verdict;
  std::string out;
  size_t largest_read = 0;  // bounded memory: no read asks for the whole stream
};

// Decodes stream, failing every read that reaches fail_from.
Decoded Decode(const std::string& stream, uint64_t output_limit, uint64_t fail_from = UINT64_MAX) {
  Decoded d;
  d.verdict = DecodeLzuStream(
      [&](uint64_t offset, size_t count, uint8_t* out) {
        d.largest_read = std::max(d.largest_read, count);
        if (offset + count > fail_from || offset + count > stream.size()) return false;
        std::memcpy(out, stream.data() + offset, count);
        return true;
      },
      stream.size(), output_limit,
      [&](const uint8_t* bytes, size_t count) {
        d.out.append(reinterpret_cast<const char*>(bytes), count);
      });
  return d;
}

// A stream longer than every buffer, whose matches reach across the pieces
// it is decoded in, comes out whole and in order, read a piece at a time.
TEST(DecodeLzuStreamTest, DecodesALongStreamInPieces) {
  const std::string source = test::Mixed(700000, 9);
  const std::string stream = authoring::PackLzu(source).substr(kLzuHeadSize);
  const Decoded d = Decode(stream, source.size());
  EXPECT_EQ(d.verdict.status, LzuStatus::kEnd);
  EXPECT_FALSE(d.verdict.read_failed);
  EXPECT_TRUE(d.out == source);
  EXPECT_EQ(d.verdict.output_at, source.size());
  EXPECT_EQ(d.verdict.stream_at, stream.size() - 2);  // on the end marker
  EXPECT_LT(d.largest_read, size_t{200000});
}

TEST(DecodeLzuStreamTest, SaysWhereAStreamBreaks) {
  const std::string source = test::Mixed(300000, 4);
  const std::string stream = authoring::PackLzu(source).substr(kLzuHeadSize);
  const std::string back("\x00\x02\x00\x00\x00", 5);  // a match one byte back, at the start
  const struct {
    const char* name;
    std::string stream;
    uint64_t limit;
    uint64_t fail_from;
    LzuStatus status;
    bool read_failed;
  } cases[] = {
      {"cut short", stream.substr(0, stream.size() / 2), source.size(), UINT64_MAX,
       LzuStatus::kDamaged, false},
      {"output past the limit", stream, source.size() - 1, UINT64_MAX, LzuStatus::kDamaged, false},
      {"a match before the start", back, 100, UINT64_MAX, LzuStatus::kDamaged, false},
      {"a read that fails", stream, source.size(), stream.size() / 2, LzuStatus::kLimit, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.stream, c.limit, c.fail_from);
    EXPECT_EQ(d.verdict.status, c.status);
    EXPECT_EQ(d.verdict.read_failed, c.read_failed);
    EXPECT_LE(d.verdict.output_at, c.limit);
    EXPECT_LE(d.verdict.stream_at, c.stream.size());
    // What was handed on is the source's beginning, up to where it broke.
    EXPECT_EQ(d.out.size(), d.verdict.output_at);
    EXPECT_TRUE(source.compare(0, d.out.size(), d.out) == 0 || c.stream == back);
  }
  const Decoded at_start = Decode(back, 100);
  EXPECT_EQ(at_start.verdict.stream_at, 1u);  // before the token that broke
  EXPECT_EQ(at_start.verdict.output_at, 0u);
}

}  // namespace
}  // namespace xolt
