#include "support/circular_buffer.h"

#include <algorithm>

#include "support/errors.h"

namespace pollwick {
namespace {

// Sum and number of the valid (non-negative) samples seen so far.
struct Tally {
  int64_t sum = 0;  // 64 bits: no overflow whatever Add() was given
  int64_t n = 0;

  void AddRun(const int32_t* slots, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
      const int32_t keep = ~(slots[i] >> 31);  // all ones for a valid sample, else zero
      sum += slots[i] & keep;
      n += keep & 1;
    }
  }
};

}  // namespace

TCircularBuffer::TCircularBuffer(int32_t capacity)
    : slots_(static_cast<size_t>(capacity), kEmpty), capacity_(capacity) {}

void TCircularBuffer::Add(int32_t value) {
  if (write_position_ >= capacity_) write_position_ = 0;
  slots_[static_cast<size_t>(write_position_)] = value;
  ++write_position_;
}

int32_t TCircularBuffer::GetBack(int32_t index) const {
  if (index < 0 || index >= capacity_) return kOutside;
  int32_t slot = write_position_ - 1 - index;
  if (slot < 0) slot += capacity_;
  return slots_[static_cast<size_t>(slot)];
}

int32_t TCircularBuffer::Average(int32_t count) const {
  // The `count` newest positions are the slots just below the write position, wrapping to the
  // end of the ring: at most two contiguous runs, summed without per-slot index arithmetic.
  const int32_t positions = std::clamp(count, 0, capacity_);
  const int32_t recent = std::min(positions, write_position_);
  Tally tally;
  tally.AddRun(slots_.data() + (write_position_ - recent), recent);
  tally.AddRun(slots_.data() + (capacity_ - (positions - recent)), positions - recent);
  if (tally.n == 0) throw EDivByZero();
  return static_cast<int32_t>(tally.sum / tally.n);
}

}  // namespace pollwick
