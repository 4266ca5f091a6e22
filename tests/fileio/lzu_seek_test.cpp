/*
 * Packs generated data, then decodes chosen stretches of the stream on their own and compares the
 * bytes with the source. PackWithPoints supplies the data, the stream without its head and the
 * restart points; Span runs UnpackLzuSpan on one stretch and turns a refusal into nullopt. The
 * tests cover stretches that begin at restart points, a decode resumed at an arbitrary stop, and
 * stretches whose bounds, history or last flag don't match.
 */
#include "fileio/lzu_seek.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/lzu_packer.h"
#include "authoring/seek_index.h"
#include "fileio/file_fixture.h"

namespace xolt {
namespace {

// A file packed with restart points, and its stream behind the head.
struct Packed {
  std::string data;
  std::string stream;
  // Each point pairs an offset into data with one into stream; packed offsets count from behind
  // the head, so they index stream directly.
  std::vector<authoring::RestartPoint> points;
};
Packed PackWithPoints(size_t size, uint32_t interval) {
  Packed p;
  p.data = test::Mixed(size, 7);
  authoring::PackOptions options;
  options.restart_interval = interval;
  p.stream = authoring::PackLzu(p.data, options, &p.points).substr(kLzuHeadSize);
  return p;
}

// The pointer is good only while s lives unchanged, so callers pass named strings.
const uint8_t* At(const std::string& s, size_t offset) {
  return reinterpret_cast<const uint8_t*>(s.data()) + offset;
}

// Decodes the stretch from in[0] behind history; the bytes, or nullopt when
// it doesn't line up.
std::optional<std::string> Span(std::string_view in, const std::string& history, size_t span,
                                bool last) {
  // The history lies directly in front of the output, so a match reaching back past the first new
  // byte lands in it.
  std::vector<uint8_t> out(history.size() + span + 1 + kLzuSeekOutRoom);
  std::copy(history.begin(), history.end(), out.begin());
  // The copy holds this stretch alone, without the bytes that follow it in the full stream.
  const std::string packed(in);
  if (!UnpackLzuSpan(At(packed, 0), packed.size(), out.data(), out.size(), history.size(), span,
                     last)) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out.data()) + history.size(), span);
}

TEST(LzuSeekTest, EachStretchDecodesFromItsRestartPointWithNoHistory) {
  const Packed p = PackWithPoints(700000, 128 << 10);
  // With an interval of 131,072, the 700,000 bytes hold about 5.3 intervals, enough for more than
  // four points.
  ASSERT_GT(p.points.size(), 4u);
  for (size_t i = 0; i < p.points.size(); ++i) {
    SCOPED_TRACE(i);
    const bool last = i + 1 == p.points.size();
    const size_t u = p.points[i].unpacked_offset, pk = p.points[i].packed_offset;
    // A stretch ends where the next point begins; the last runs to the end of both data and
    // stream, end marker included.
    const size_t u_end = last ? p.data.size() : p.points[i + 1].unpacked_offset;
    const size_t p_end = last ? p.stream.size() : p.points[i + 1].packed_offset;
    EXPECT_EQ(Span(std::string_view(p.stream).substr(pk, p_end - pk), "", u_end - u, last),
              p.data.substr(u, u_end - u));
  }
}

TEST(LzuSeekTest, GoesOnFromAPointItStoppedAtGivenTheHistoryBeforeIt) {
  // No restart points: matches reach across every boundary, so going on
  // needs the history, and without it the first reach back is damage.
  const Packed p = PackWithPoints(300000, 0);
  // Decoding may stop beyond the 100,000 asked for, hence the extra room.
  std::vector<uint8_t> out(100000 + kLzuSeekOutRoom);
  const LzuSpan first = UnpackLzuFrom(At(p.stream, 0), p.stream.size(), p.stream.size(), out.data(),
                                      out.size(), 0, 100000);
  ASSERT_EQ(first.status, LzuStatus::kLimit);
  ASSERT_GE(first.produced, 100000u);
  ASSERT_EQ(std::string(reinterpret_cast<char*>(out.data()), first.produced),
            p.data.substr(0, first.produced));
  const std::string history = p.data.substr(first.produced - kLzuHistory, kLzuHistory);
  // in_used and produced describe the same stop, so the rest of the input pairs with the history
  // that ends at produced.
  const std::string_view rest = std::string_view(p.stream).substr(first.in_used);
  const size_t left = p.data.size() - first.produced;
  EXPECT_EQ(Span(rest, history, left, true), p.data.substr(first.produced));
  EXPECT_EQ(Span(rest, "", left, true), std::nullopt);
}

TEST(LzuSeekTest, StretchesThatDontLineUpAreRefused) {
  const Packed p = PackWithPoints(400000, 128 << 10);
  ASSERT_GE(p.points.size(), 3u);
  const size_t u1 = p.points[1].unpacked_offset, p1 = p.points[1].packed_offset;
  const size_t u2 = p.points[2].unpacked_offset, p2 = p.points[2].packed_offset;
  const std::string_view stream = p.stream;
  // Each case spoils one thing in a stretch that otherwise decodes, such as points 1 to 2 with u2
  // - u1 bytes, no history and last false.
  const struct {
    const char* name;
    std::string_view in;
    std::string history;
    size_t span;
    bool last;
  } cases[] = {
      {"a point one byte late", stream.substr(p1 + 1, p2 - p1 - 1), "", u2 - u1, false},
      {"a span a byte short", stream.substr(p1, p2 - p1), "", u2 - u1 - 1, false},
      {"a span a byte long", stream.substr(p1, p2 - p1), "", u2 - u1 + 1, false},
      {"input cut a byte short", stream.substr(p1, p2 - p1 - 1), "", u2 - u1, false},
      {"a middle stretch taken for the last", stream.substr(p1, p2 - p1), "", u2 - u1, true},
      {"the last stretch a byte short", stream.substr(p.points.back().packed_offset), "",
       p.data.size() - p.points.back().unpacked_offset - 1, true},
      {"a history longer than any match reaches", stream.substr(p1, p2 - p1),
       std::string(kLzuHistory + 1, 'x'), u2 - u1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Span(c.in, c.history, c.span, c.last), std::nullopt);
  }
}

}  // namespace
}  // namespace xolt
