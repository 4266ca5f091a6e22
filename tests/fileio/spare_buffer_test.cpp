#include "fileio/spare_buffer.h"

#include <gtest/gtest.h>

namespace xolt {
namespace {

// What a close offers is kept only when it beats the spare and stays within
// kSpareLimit; what isn't kept stays with its owner, to be freed there.
TEST(SpareBufferTest, KeepsTheLargestOfferUpToTheLimit) {
  const struct {
    size_t offered;
    size_t kept_after;  // the spare's capacity afterwards
  } steps[] = {
      {1000, 1000},                // the first offer
      {500, 1000},                 // smaller: the spare stays
      {1000, 1000},                // no larger: the spare stays
      {kSpareLimit, kSpareLimit},  // up to the limit
      {kSpareLimit + 1, kSpareLimit},
  };
  SpareBuffer spare;
  EXPECT_FALSE(spare.Holds(1));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.offered);
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(step.offered));
    uint8_t* const bytes = buffer.data();
    spare.Offer(buffer);
    EXPECT_EQ(spare.capacity(), step.kept_after);
    // Taken, the buffer is the spare's; refused, it is still the owner's.
    const bool taken = spare.data() == bytes;
    EXPECT_EQ(buffer.data(), taken ? nullptr : bytes);
    EXPECT_EQ(buffer.capacity, taken ? 0 : step.offered);
  }
  EXPECT_TRUE(spare.Holds(kSpareLimit));
  EXPECT_FALSE(spare.Holds(kSpareLimit + 1));
  const ByteBuffer taken = spare.Take();
  EXPECT_EQ(taken.capacity, kSpareLimit);
  EXPECT_FALSE(spare.Holds(1));  // handed over: none is kept
  EXPECT_EQ(spare.data(), nullptr);
}

}  // namespace
}  // namespace xolt
