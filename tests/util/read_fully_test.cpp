#include "util/read_fully.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace xolt {
namespace {

// A file of the given bytes that hands out at most `step` bytes per read,
// stops each read short of fail_at and fails every read that starts there
// or beyond.
class TrickleFile : public File {
 public:
  TrickleFile(std::string bytes, int32_t step, int64_t fail_at = -1)
      : bytes_(std::move(bytes)), step_(step), fail_at_(fail_at) {}
  int32_t Read(void* buffer, int32_t count) override {
    const int32_t got = ReadAt(buffer, count, position_);
    if (got > 0) position_ += got;
    return got;
  }
  int32_t ReadAt(void* buffer, int32_t count, int64_t position) override {
    if (fail_at_ >= 0 && position >= fail_at_) return -1;
    const int64_t size = static_cast<int64_t>(bytes_.size());
    if (position >= size) return 0;
    int64_t n = std::min<int64_t>({count, step_, size - position});
    if (fail_at_ >= 0) n = std::min(n, fail_at_ - position);
    std::memcpy(buffer, bytes_.data() + position, static_cast<size_t>(n));
    return static_cast<int32_t>(n);
  }
  bool Seek(int64_t position) override {
    position_ = position;
    return true;
  }
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::string bytes_;
  int32_t step_;
  int64_t fail_at_;
  int64_t position_ = 0;
};

// Short reads are followed up; the end of the file and a failed read stop
// the loop, told apart, at the reader's own position and at the file's.
TEST(ReadFullyTest, ReadsUntilDoneTheEndOrAFailure) {
  const struct {
    const char* name;
    int64_t start;
    int64_t count;
    int64_t fail_at;
    std::string want;
    bool failed;
  } cases[] = {
      {"short reads joined", 2, 7, -1, "cdefghi", false},
      {"the end of the file", 6, 9, -1, "ghij", false},
      {"at the end", 10, 3, -1, "", false},
      {"a read fails half-way", 1, 8, 5, "bcde", true},
      {"nothing asked", 3, 0, -1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrickleFile positional("abcdefghij", 2, c.fail_at);
    std::string out(static_cast<size_t>(c.count), '?');
    int64_t position = c.start;
    bool failed = !c.failed;
    const int64_t got = ReadFully(&positional, &position, out.data(), c.count, &failed);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(got)), c.want);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(position, c.start + got);

    TrickleFile onward("abcdefghij", 3, c.fail_at);
    ASSERT_TRUE(onward.Seek(c.start));
    std::string out2(static_cast<size_t>(c.count), '?');
    failed = !c.failed;
    const int64_t got2 = ReadOnward(onward, out2.data(), c.count, &failed);
    EXPECT_EQ(out2.substr(0, static_cast<size_t>(got2)), c.want);
    EXPECT_EQ(failed, c.failed);
    // Whether every byte asked for came.
    ASSERT_TRUE(onward.Seek(c.start));
    EXPECT_EQ(ReadExactly(onward, out2.data(), c.count),
              static_cast<int64_t>(c.want.size()) == c.count);
  }
}

TEST(ReadFullyTest, NullFileReadsNothingAndFails) {
  int64_t position = 4;
  bool failed = false;
  char out[4];
  EXPECT_EQ(ReadFully(nullptr, &position, out, 4, &failed), 0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(position, 4);
}

}  // namespace
}  // namespace xolt
