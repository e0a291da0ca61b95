/*
 * Draws pseudo-random numbers from one 64-bit state, which every draw advances, so equal seeds and
 * equal calls give equal results.
 */
#include "installer/tp_env.h"

#include <time.h>
#include <unistd.h>

namespace tarvo {

Random Random::from_entropy() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The process id fills the upper half, so two runs at the same clock reading still differ.
  uint64_t seed = static_cast<uint64_t>(ts.tv_sec) * 1000000007ULL ^
                  static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
  return Random(seed);
}

uint64_t Random::next_u64() {
  // splitmix64
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

int32_t Random::uniform(int32_t lo, int32_t hi) {
  if (lo >= hi) return lo;
  uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;  // 2 .. 2^32
  // Largest multiple of span below 2^64: values at or above it are drawn again.
  uint64_t limit = UINT64_MAX - (UINT64_MAX % span + 1) % span;
  uint64_t x;
  do {
    x = next_u64();
  } while (x > limit);
  // Added in 64 bits, because the remainder can reach 4294967295.
  return static_cast<int32_t>(static_cast<int64_t>(lo) + static_cast<int64_t>(x % span));
}

}  // namespace tarvo
