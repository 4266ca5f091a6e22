#include "fileio/read_ahead.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/memory_platform.h"

namespace xolt {
namespace {

constexpr int64_t kFile = 3 * ReadAhead::kSize;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

struct Request {
  int64_t at;
  int64_t count;
  bool served;  // Read took the request (from memory or after reading ahead)
  int reads;    // the file's reads counted after it
};

// Requests in order are served from one read ahead; out of order, too large
// or past the held bytes they are the caller's, and a failed or short read
// ahead leaves the request to the caller so that its own read meets the
// fault.
TEST(ReadAheadTest, ServesRequestsInOrderFromOneRead) {
  const struct {
    const char* name;
    std::vector<Request> requests;
    std::vector<int> failing_reads;
  } cases[] = {
      {"in order",
       {{0, 1000, false, 0},  // the first request only tells where reading goes on
        {1000, 2000, true, 1},
        {3000, 5000, true, 1},
        {8100, 100, true, 1}},  // a small gap behind the last request is still in order
       {}},
      {"out of order",
       {{0, 1000, false, 0}, {50000 + ReadAhead::kSize * 2, 10, false, 0}, {10, 10, false, 0}},
       {}},
      {"too large for reading ahead",
       {{0, 10, false, 0}, {10, ReadAhead::kSize / 2 + 1, false, 0}},
       {}},
      {"beyond the held bytes",
       {{0, 10, false, 0},
        {10, 60000, true, 1},
        {60010, 60000, true, 1},
        {120010, 60000, true, 2}},  // reaches past the held kSize bytes: read ahead again
       {}},
      {"a failing read ahead", {{0, 10, false, 0}, {10, 100, false, 1}}, {1}},
      // Reading ahead there takes a short read and one that finds the end.
      {"near the end", {{kFile - 1000, 900, false, 0}, {kFile - 100, 100, true, 2}}, {}},
      {"past the end", {{kFile - 1000, 950, false, 0}, {kFile - 50, 100, false, 2}}, {}},
  };
  const std::string bytes = Pattern(kFile);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryPlatform platform;
    platform.Put("V.XOL", bytes);
    int32_t error = 0;
    std::shared_ptr<File> file = platform.OpenRead("V.XOL", &error);
    ASSERT_TRUE(file);
    for (int n : c.failing_reads) platform.File("V.XOL").failing_reads.insert(n);
    ReadAhead ahead;
    for (const Request& r : c.requests) {
      SCOPED_TRACE(r.at);
      std::string out(static_cast<size_t>(r.count), '\0');
      int64_t position = r.at;
      EXPECT_EQ(ahead.Read(file, &position, out.data(), r.count), r.served);
      EXPECT_EQ(platform.File("V.XOL").reads, r.reads);
      if (r.served) {
        EXPECT_EQ(position, r.at + r.count);
        EXPECT_EQ(out, bytes.substr(static_cast<size_t>(r.at), static_cast<size_t>(r.count)));
      } else {
        EXPECT_EQ(position, r.at);
      }
    }
  }
}

// Bytes read ahead in one file are never served for another, even at the
// same offsets, and a forgotten file is followed anew.
TEST(ReadAheadTest, HoldsOneFileAtATime) {
  test::MemoryPlatform platform;
  platform.Put("A.XOL", Pattern(kFile));
  platform.Put("B.XOL", std::string(kFile, 'b'));
  int32_t error = 0;
  std::shared_ptr<File> a = platform.OpenRead("A.XOL", &error);
  std::shared_ptr<File> b = platform.OpenRead("B.XOL", &error);
  ReadAhead ahead;
  std::string out(100, '\0');
  int64_t position = 0;
  ASSERT_FALSE(ahead.Read(a, &position, out.data(), 100));
  position = 100;
  ASSERT_TRUE(ahead.Read(a, &position, out.data(), 100));
  position = 200;
  EXPECT_FALSE(ahead.Read(b, &position, out.data(), 100));  // another file: not in order
  position = 300;
  ASSERT_TRUE(ahead.Read(b, &position, out.data(), 100));
  EXPECT_EQ(out, std::string(100, 'b'));
  ahead.Forget();
  position = 400;
  EXPECT_FALSE(ahead.Read(b, &position, out.data(), 100));
  EXPECT_EQ(platform.File("A.XOL").reads, 1);
  EXPECT_EQ(platform.File("B.XOL").reads, 1);
}

}  // namespace
}  // namespace xolt
