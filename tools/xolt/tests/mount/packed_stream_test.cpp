// The mount's reading of packed files without FUSE: random access through
// seek points of every origin, damaged streams, many readers of one stream,
// the cache's bound, and the seek points kept between mounts.
#include "mount/packed_stream.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "authoring/seek_index.h"
#include "mount/decoded_cache.h"
#include "mount/seek_point_store.h"
#include "tests/cli_fixture.h"

namespace {

using namespace xolt::cli;
using xolt::cli_test::Prose;
namespace fs = std::filesystem;

// A packed file held in memory, read the way the mount reads a volume.
struct Packed {
  // The first 16 bytes are the head. Offsets given to Reader() count from the start of the head,
  // while packed_size() and the packed offsets checked against it count the stream alone.
  std::string stored;  // head and stream
  std::vector<SeekPoint> restart_points;
  // Needs at least 16 stored bytes; with fewer, the unsigned subtraction wraps to a huge size.
  uint32_t packed_size() const { return static_cast<uint32_t>(stored.size() - 16); }
  // The lambda holds a pointer to this object, so the Packed must stay in place and outlive every
  // stream made from it.
  StoredReader Reader() const {
    return [this](char* out, size_t count, int64_t offset) -> int64_t {
      // An offset equal to the size is allowed and yields 0 bytes, as at the end of a file; only
      // one beyond it is an error. The test must come before the subtraction below, which would
      // wrap otherwise.
      if (offset < 0 || static_cast<size_t>(offset) > stored.size()) return -1;
      count = std::min(count, stored.size() - static_cast<size_t>(offset));
      std::memcpy(out, stored.data() + offset, count);
      return static_cast<int64_t>(count);
    };
  }
};

// Each point is stored with an empty history. The tests that want a stream without restart points
// leave the interval at 0.
Packed Pack(const std::string& data, uint32_t restart_interval = 0) {
  xolt::authoring::PackOptions options;
  options.restart_interval = restart_interval;
  std::vector<xolt::authoring::RestartPoint> points;
  Packed p;
  p.stored = xolt::authoring::PackLzu(data, options, &points);
  for (const auto& r : points) p.restart_points.push_back({r.unpacked_offset, r.packed_offset, {}});
  return p;
}

// Trims the result to what Read delivered. A failed read and a read at the end both give an empty
// string, so a test that must tell them apart passes got: -1 for the first, 0 for the second.
std::string ReadAt(PackedStream& stream, int64_t offset, size_t count, int64_t* got = nullptr) {
  std::string out(count, '\0');
  const int64_t n = stream.Read(out.data(), count, offset);
  if (got != nullptr) *got = n;
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

TEST(PackedStreamTest, ReadsAnywhereFromSeekPointsOfEveryOrigin) {
  const std::string data = Prose(5u << 20, 11);
  const Packed packed = Pack(data, 1u << 20);
  // At least five points are needed so that the loops altering points from index 1 on have
  // something to change.
  ASSERT_GT(packed.restart_points.size(), 4u);
  // Points an earlier mount kept: all of them, and those of a walk that
  // stopped half-way.
  DecodedCache scratch(64 << 20);
  PackedStream walker(packed.Reader(), packed.packed_size(), data.size(), &scratch);
  ASSERT_EQ(ReadAt(walker, 3 << 20, 10), data.substr(3 << 20, 10));
  // Taken between the two reads on purpose: the read at 3 MiB leaves the walk unfinished, and the
  // read of the last byte below drives it to the end.
  const std::optional<PackedStream::Made> half = walker.MadePoints();
  ASSERT_TRUE(half && !half->complete);
  ASSERT_EQ(ReadAt(walker, data.size() - 1, 1), data.substr(data.size() - 1));
  const std::optional<PackedStream::Made> whole = walker.MadePoints();
  ASSERT_TRUE(whole && whole->complete);
  EXPECT_GT(whole->points.size(), half->points.size());
  // Points off in the stream (decoding from them breaks a rule) or in the
  // output (decoding gives sound bytes, but for the wrong offsets).
  std::vector<SeekPoint> misplaced = packed.restart_points;
  // The first point stays as it is, because Adopt refuses a list that doesn't begin at the start.
  // A shift of 3 bytes keeps the order, so Adopt accepts the list and the error shows only while
  // decoding.
  for (size_t i = 1; i < misplaced.size(); ++i) misplaced[i].packed += 3;
  std::vector<SeekPoint> shifted = packed.restart_points;
  for (size_t i = 1; i < shifted.size(); ++i) shifted[i].unpacked += 1;

  const struct {
    const char* name;
    std::vector<SeekPoint> points;
    bool complete;
    bool made_after;  // the stream then has points of its own worth keeping
  } cases[] = {{"none: walks from the start", {}, false, true},
               {"the packer's restart points", packed.restart_points, true, false},
               {"restart points off in the stream", misplaced, true, true},
               {"restart points off in the output", shifted, true, true},
               {"kept points of a whole walk", whole->points, true, false},
               {"kept points of half a walk", half->points, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A cache of a few pieces: pieces are dropped and decoded again.
    DecodedCache cache(1 << 20);
    PackedStream stream(packed.Reader(), packed.packed_size(), data.size(), &cache);
    // Adopt refuses an empty list, so the case without points skips the call. Points are handed
    // over before the first read.
    if (!c.points.empty()) {
      ASSERT_TRUE(stream.Adopt(c.points, c.complete));
    }
    // The order jumps forwards and backwards. The third read crosses the 1 MiB mark, the fourth
    // asks for 4096 bytes where 7 are left, and the fifth wants 2 MiB, twice what the cache may
    // hold.
    const struct {
      int64_t at;
      size_t count;
    } reads[] = {{(4 << 20) + 12345, 4096},     {0, 100},
                 {(1 << 20) - 10, 300000},      {static_cast<int64_t>(data.size()) - 7, 4096},
                 {(2 << 20) + 262143, 2 << 20}, {1, 1}};
    for (const auto& r : reads) {
      SCOPED_TRACE(r.at);
      const size_t want = std::min(r.count, data.size() - static_cast<size_t>(r.at));
      EXPECT_EQ(ReadAt(stream, r.at, r.count), data.substr(static_cast<size_t>(r.at), want));
    }
    // Starts at a value Read isn't expected to return, so the check for 0 proves that it was set.
    int64_t got = -2;
    EXPECT_EQ(ReadAt(stream, data.size(), 10, &got), "");
    EXPECT_EQ(got, 0);
    EXPECT_LE(cache.held(), cache.capacity());
    // Complete points that hold up leave nothing new to keep. The two wrong lists are adopted as
    // complete too, yet must end with points of the stream's own, which shows that the reads
    // replaced them.
    EXPECT_EQ(stream.MadePoints().has_value(), c.made_after);
  }
}

TEST(PackedStreamTest, AdoptRefusesPointsThatCantBeRight) {
  const std::string data = Prose(5u << 20, 12);
  const Packed packed = Pack(data, 1u << 20);
  // Copies the valid list and applies one change, so each case is refused for that change alone.
  auto with = [&](auto change) {
    std::vector<SeekPoint> points = packed.restart_points;
    change(points);
    return points;
  };
  const struct {
    const char* name;
    std::vector<SeekPoint> points;
  } cases[] = {
      {"empty", {}},
      {"first not at the start", with([](auto& p) { p.erase(p.begin()); })},
      {"not ascending", with([](auto& p) { std::swap(p[1], p[2]); })},
      {"beyond the stream", with([&](auto& p) { p.back().packed = packed.packed_size() + 9; })},
      {"a span longer than a read may decode", {SeekPoint{}}},
      {"history longer than the output before it",
       with([](auto& p) { p[1].history = std::string(5000, 'x'); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedCache cache(8 << 20);
    PackedStream stream(packed.Reader(), packed.packed_size(), data.size(), &cache);
    EXPECT_FALSE(stream.Adopt(c.points, true));
    // A refusal must leave the stream usable: without points it still finds the right bytes at 2
    // MiB.
    EXPECT_EQ(ReadAt(stream, 2 << 20, 50), data.substr(2 << 20, 50));
  }
}

TEST(PackedStreamTest, DamageFailsTheReadsThatReachIt) {
  const std::string data = Prose(2u << 20, 13);
  const Packed whole = Pack(data);
  Packed zero_tail = whole;
  // Keeps the head and the first three quarters of the stream. Of a 1,000-byte stream, 750 bytes
  // stay and 250 become zero.
  std::fill(zero_tail.stored.begin() + 16 + (zero_tail.stored.size() - 16) * 3 / 4,
            zero_tail.stored.end(), '\0');
  Packed cut = whole;
  cut.stored.resize(cut.stored.size() * 3 / 4);  // the head still claims the whole stream
  Packed back;
  // The explicit length of 5 is needed because the bytes begin with a zero, which would end a
  // plain C string at once.
  back.stored = std::string(16, '\0') + std::string("\x00\xf2\xff\x00\x00", 5);
  const struct {
    const char* name;
    const Packed* packed;
    // Passed apart from the data, since cut.packed_size() would give the shortened length and hide
    // the loss.
    uint32_t packed_size;
    uint32_t unpacked_size;
    bool start_readable;
  } cases[] = {
      {"an end marker far too early", &zero_tail, zero_tail.packed_size(), 2u << 20, true},
      {"cut short", &cut, whole.packed_size(), 2u << 20, true},
      {"a match before the start", &back, 5, 64, false},
      {"more output than the head says", &zero_tail, zero_tail.packed_size(), 1u << 20, true},
      {"less output than the head says", &whole, whole.packed_size(), 3u << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedCache cache(8 << 20);
    PackedStream stream(c.packed->Reader(), c.packed_size, c.unpacked_size, &cache);
    int64_t got = 0;
    const std::string start = ReadAt(stream, 0, 1000, &got);
    if (c.start_readable) {
      EXPECT_EQ(start, data.substr(0, 1000));
    } else {
      EXPECT_EQ(got, -1);
    }
    // The last ten bytes of the claimed output can't be had without passing the damage or running
    // out of stream.
    ReadAt(stream, c.unpacked_size - 10, 10, &got);
    EXPECT_EQ(got, -1);
    // The order matters: the first call after the damage answers true and uses the answer up, so
    // the second must be false.
    EXPECT_TRUE(stream.FirstDamage());
    EXPECT_FALSE(stream.FirstDamage());
  }
}

TEST(PackedStreamTest, ManyThreadsReadOneStreamFromItsFirstRead) {
  const std::string data = Prose(6u << 20, 14);
  for (const bool restart_points : {false, true}) {
    SCOPED_TRACE(restart_points ? "restart points" : "walking");
    const Packed packed = Pack(data, restart_points ? 1u << 20 : 0);
    // A third of the data fits, so pieces are dropped while other threads still read.
    DecodedCache cache(2 << 20);
    PackedStream stream(packed.Reader(), packed.packed_size(), data.size(), &cache);
    if (restart_points) {
      ASSERT_TRUE(stream.Adopt(packed.restart_points, true));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (uint32_t t = 0; t < 8; ++t) {
      // t is copied because the loop variable changes while the threads run. What is captured by
      // reference outlives them, as they are joined in the same scope.
      readers.emplace_back([&, t] {
        // Seeding with the thread's number gives each its own reads, the same ones in every run.
        std::mt19937 rng(t);
        for (int i = 0; i < 40; ++i) {
          const size_t at = rng() % data.size();
          const size_t count = 1 + rng() % 200000;
          const size_t want = std::min(count, data.size() - at);
          if (ReadAt(stream, static_cast<int64_t>(at), count) != data.substr(at, want)) ++wrong;
        }
      });
    }
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

TEST(DecodedCacheTest, StaysInItsBoundAndMakesAPieceOnceForManyAskers) {
  auto piece = [](size_t size) {
    auto p = std::make_shared<DecodedPiece>();
    p->buffer = PieceBuffer::Take(size);
    p->length = size;
    return DecodedCache::Bytes(std::move(p));
  };
  DecodedCache cache(1 << 20);
  // 40 pieces of 100,000 bytes make 4,000,000, nearly four times the bound of 1,048,576, so Put
  // has to drop some.
  for (uint64_t i = 0; i < 40; ++i) cache.Put({1, i}, piece(100000));
  EXPECT_LE(cache.held(), cache.capacity());
  EXPECT_GT(cache.held(), 0u);
  // A piece larger than the bound is handed out, not kept.
  int made = 0;
  EXPECT_NE(cache.Get({2, 0},
                      [&] {
                        ++made;
                        return piece(2 << 20);
                      }),
            nullptr);
  EXPECT_NE(cache.Get({2, 0},
                      [&] {
                        ++made;
                        return piece(2 << 20);
                      }),
            nullptr);
  EXPECT_EQ(made, 2);
  EXPECT_LE(cache.held(), cache.capacity());
  // Askers of a piece being made wait for it; a failed making keeps nothing.
  std::atomic<int> makes{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 8; ++t) {
    askers.emplace_back([&] {
      cache.Get({3, 0}, [&] {
        ++makes;
        // Holds the making open long enough for the other askers to arrive during it. One that
        // comes later finds the piece kept, so the count is 1 either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return piece(1000);
      });
    });
  }
  for (std::thread& a : askers) a.join();
  EXPECT_EQ(makes.load(), 1);
  EXPECT_EQ(cache.Get({4, 0}, [] { return DecodedCache::Bytes(); }), nullptr);
  // Uses the key that just failed: had the null been kept, it would come back here and this maker
  // wouldn't run.
  EXPECT_NE(cache.Get({4, 0}, [&] { return piece(10); }), nullptr);
}

class SeekPointStoreTest : public xolt::cli_test::GameFolder {};

TEST_F(SeekPointStoreTest, KeepsPointsPerVolumeAndRefusesStaleOrDamagedOnes) {
  const SeekPointStore store(At("cache/xolt/seek-points"));
  const VolumeIdentity volume{1, 2, 3000, 4000000000};
  VolumePoints points;
  // One point without history and one with 4096 bytes of it, so both kinds go through the file and
  // back.
  points[100] = {5000, 900000, true, {SeekPoint{}, {262150, 1234, std::string(4096, 'h')}}};
  points[7000] = {300, 2000, false, {SeekPoint{}}};
  ASSERT_TRUE(store.Save(volume, points));
  const VolumePoints back = store.Load(volume);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.at(100).unpacked_size, 900000u);
  EXPECT_TRUE(back.at(100).complete);
  EXPECT_FALSE(back.at(7000).complete);
  ASSERT_EQ(back.at(100).points.size(), 2u);
  EXPECT_EQ(back.at(100).points[1].packed, 1234u);
  EXPECT_EQ(back.at(100).points[1].history, std::string(4096, 'h'));
  // The same device and inode, changed in size or last-write time: stale.
  for (const VolumeIdentity& changed :
       {VolumeIdentity{1, 2, 3001, 4000000000}, VolumeIdentity{1, 2, 3000, 4000000001}}) {
    EXPECT_TRUE(store.Load(changed).empty());
  }
  // Damage anywhere, or a file cut short: nothing.
  std::string path;
  // Takes the last entry listed, which is right only while the single Save above has left one file
  // in the folder.
  for (const auto& e : fs::directory_iterator(At("cache/xolt/seek-points"))) path = e.path();
  const std::string bytes = xolt::cli_test::ReadAll(path);
  // Flips one bit near the front, in the middle and in the last byte. Each round starts from the
  // intact bytes, so the damage never adds up.
  for (const size_t at : {size_t{3}, size_t{20}, bytes.size() / 2, bytes.size() - 1}) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    xolt::cli_test::WriteAll(path, damaged);
    EXPECT_TRUE(store.Load(volume).empty()) << at;
  }
  // Cut from the intact bytes, not from the file the loop left damaged, so the missing nine bytes
  // are the only reason to refuse it.
  xolt::cli_test::WriteAll(path, bytes.substr(0, bytes.size() - 9));
  EXPECT_TRUE(store.Load(volume).empty());
  // No folder: nothing kept, nothing found.
  const SeekPointStore none("");
  EXPECT_FALSE(none.Save(volume, points));
  EXPECT_TRUE(none.Load(volume).empty());
}

}  // namespace
