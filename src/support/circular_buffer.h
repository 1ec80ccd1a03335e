// TCircularBuffer: the CPU load history ring.
//
// A fixed ring of 32-bit samples. -1 marks a slot never written, GetBack() answers -2 for a
// position outside the ring, and Average() skips every negative value. Not thread-safe: the
// agent adds and averages on its one event-loop thread.
#ifndef POLLWICK_SUPPORT_CIRCULAR_BUFFER_H_
#define POLLWICK_SUPPORT_CIRCULAR_BUFFER_H_

#include <cstdint>
#include <vector>

namespace pollwick {

class TCircularBuffer {
 public:
  static constexpr int32_t kEmpty = -1;
  static constexpr int32_t kOutside = -2;

  // REQUIRES: capacity > 0. Every slot starts empty.
  explicit TCircularBuffer(int32_t capacity);

  // Stores value as the newest sample, overwriting the oldest once the ring is full.
  void Add(int32_t value);

  // The (index + 1)-th newest sample, kEmpty for a slot never written, kOutside for an
  // index outside 0 .. capacity - 1.
  int32_t GetBack(int32_t index) const;

  // Truncated mean of the valid (non-negative) samples among the `count` newest positions,
  // at most the whole ring. Throws EDivByZero when there is none, also for count <= 0.
  int32_t Average(int32_t count) const;

  int32_t Capacity() const { return capacity_; }

 private:
  std::vector<int32_t> slots_;
  int32_t write_position_ = 0;  // next slot to write, before wrapping: 0 .. capacity
  int32_t capacity_;
};

}  // namespace pollwick

#endif  // POLLWICK_SUPPORT_CIRCULAR_BUFFER_H_
