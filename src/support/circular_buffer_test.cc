/*
 * Checks TCircularBuffer's newest-first read-back, its wrap-around, its -1 and -2 sentinels and
 * its averaging, including counts at and past the ring's bounds and samples near the int32 limit.
 * ExpectNoSample requires Average to throw EDivByZero with its fixed text.
 */
#include "support/circular_buffer.h"

#include <gtest/gtest.h>

#include "support/errors.h"

namespace pollwick {
namespace {

TCircularBuffer RingOf(int32_t capacity, std::initializer_list<int32_t> samples) {
  TCircularBuffer ring(capacity);
  for (int32_t sample : samples) ring.Add(sample);
  return ring;
}

// Fails if Average returns a value at all; only the EDivByZero throw counts as a pass.
void ExpectNoSample(const TCircularBuffer& ring, int32_t count) {
  try {
    ring.Average(count);
    FAIL() << "Average(" << count << ") gave a value";
  } catch (const EDivByZero& error) {
    EXPECT_STREQ(error.what(), "Division by zero");
  }
}

TEST(CircularBufferTest, NewRingIsEmptyAndBounded) {
  TCircularBuffer ring(4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(ring.GetBack(i), -1) << i;
  EXPECT_EQ(ring.GetBack(4), -2);
  EXPECT_EQ(ring.GetBack(-1), -2);
  ExpectNoSample(ring, 1);
}

TEST(CircularBufferTest, ReadsBackNewestFirstAndAverages) {
  const TCircularBuffer ring = RingOf(17280, {10, 20, 30});
  EXPECT_EQ(ring.GetBack(0), 30);
  EXPECT_EQ(ring.GetBack(1), 20);
  EXPECT_EQ(ring.GetBack(2), 10);
  EXPECT_EQ(ring.GetBack(3), -1);
  EXPECT_EQ(ring.Average(1), 30);
  EXPECT_EQ(ring.Average(2), 25);
  // Of the 12 positions, nine were never written and hold -1, which is skipped, so the mean is (10
  // + 20 + 30) / 3 = 20.
  EXPECT_EQ(ring.Average(12), 20);
}

TEST(CircularBufferTest, WrapsOverTheOldestSamples) {
  const TCircularBuffer ring = RingOf(4, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(ring.GetBack(0), 6);
  EXPECT_EQ(ring.GetBack(1), 5);
  EXPECT_EQ(ring.GetBack(2), 4);
  EXPECT_EQ(ring.GetBack(3), 3);
  EXPECT_EQ(ring.GetBack(4), -2);
  EXPECT_EQ(ring.Average(100), 4);  // (6 + 5 + 4 + 3) / 4
}

TEST(CircularBufferTest, ExactlyFullRingWrapsOnTheNextAdd) {
  TCircularBuffer ring = RingOf(4, {1, 2, 3, 4});
  EXPECT_EQ(ring.GetBack(0), 4);
  EXPECT_EQ(ring.GetBack(3), 1);
  EXPECT_EQ(ring.GetBack(4), -2);  // never the newest sample a second time
  ring.Add(5);
  EXPECT_EQ(ring.GetBack(0), 5);
  EXPECT_EQ(ring.GetBack(3), 2);
}

TEST(CircularBufferTest, ZeroIsASampleAndTheMeanIsTruncated) {
  const TCircularBuffer zeros = RingOf(8, {3, 0, 0});
  // Average(2) covers only the two zeros, giving 0. Average(3) adds the 3 for 3 / 3 = 1, and {1,
  // 2} gives 3 / 2, truncated to 1.
  EXPECT_EQ(zeros.Average(2), 0);
  EXPECT_EQ(zeros.Average(3), 1);
  EXPECT_EQ(RingOf(8, {1, 2}).Average(2), 1);
}

TEST(CircularBufferTest, NegativeValuesAreNotSamples) {
  const TCircularBuffer ring = RingOf(8, {40, -7, -1, 20});
  // Both -7 and -1 are skipped, so the mean is (40 + 20) / 2 = 30.
  EXPECT_EQ(ring.Average(4), 30);
  ExpectNoSample(RingOf(8, {-5, -9}), 8);
}

TEST(CircularBufferTest, CountsOfZeroOrLessSelectNothing) {
  const TCircularBuffer ring = RingOf(8, {50, 60});
  ExpectNoSample(ring, 0);
  ExpectNoSample(ring, -12);
  // INT32_MIN clamps to zero positions, the same as a count of 0.
  ExpectNoSample(ring, INT32_MIN);
}

TEST(CircularBufferTest, CountsBeyondTheRingReadEachSampleOnce) {
  TCircularBuffer ring(17280);
  // 20000 adds into 17280 slots wrap once. 1440 * 12 is exactly 17280, so larger counts clamp to
  // the whole ring and give the same mean.
  for (int32_t i = 0; i < 20000; ++i) ring.Add(i % 101);
  const int32_t whole_day = ring.Average(1440 * 12);
  EXPECT_EQ(ring.Average(2000 * 12), whole_day);
  EXPECT_EQ(ring.Average(INT32_MAX), whole_day);
}

TEST(CircularBufferTest, LargeSamplesDoNotOverflowTheSum) {
  const TCircularBuffer ring = RingOf(4, {INT32_MAX, INT32_MAX, INT32_MAX});
  // Three INT32_MAX values exceed 32 bits when summed, but the 64-bit tally holds them. The fourth
  // slot is -1 and is skipped.
  EXPECT_EQ(ring.Average(4), INT32_MAX);
}

}  // namespace
}  // namespace pollwick
