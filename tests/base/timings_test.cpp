#include "base/timings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>

#include "base/error.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

void burn(double seconds) {
  struct timespec a, b;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  volatile unsigned x = 0;
  do {
    for (int i = 0; i < 10000; ++i) x = x + static_cast<unsigned>(i);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  } while ((b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9 < seconds);
}

TEST(Timings, NestedPhasesAreChargedOnlyToThemselves) {
  reset_timings();
  int r = timed("outer", [] {
    burn(0.02);
    timed("inner", [] { burn(0.06); });
    EXPECT_THROW(timed("inner", []() -> int { burn(0.02); throw Error("x"); }), Error);
    return 4;
  });
  EXPECT_EQ(r, 4);
  double outer = phase_seconds("outer"), inner = phase_seconds("inner");
  // the clock may run up to a tenth of a millisecond ahead at either end of a phase
  EXPECT_GE(inner, 0.0798);
  EXPECT_GE(outer, 0.0198);
  EXPECT_LT(outer, 0.06);  // the inner 0.08 s is not in it
  EXPECT_EQ(phase_seconds("never"), 0.0);

  std::string text = test::capture_stream([](FILE* f) { print_timings(f, "\n\t\tTarvo Timings\n"); });
  char expect[200];
  snprintf(expect, sizeof expect, "\n\t\tTarvo Timings\n%-30s %7.3f\n%-30s %7.3f\n%-30s %7.3f\n", "outer",
           outer, "inner", inner, "TOTAL", outer + inner);
  EXPECT_EQ(text, expect);
  reset_timings();
  EXPECT_EQ(phase_seconds("inner"), 0.0);
}

// Waiting is not processor time, and short phases in their thousands never make the clock
// run backwards.
TEST(Timings, WaitsAreNotChargedAndTheClockNeverGoesBack) {
  reset_timings();
  timed("wait", [] { usleep(30000); });
  EXPECT_LT(phase_seconds("wait"), 0.005);
  for (int i = 0; i < 20000; ++i) {
    timed("tiny", [i] {
      if (i % 1000 == 0) usleep(50);
    });
  }
  EXPECT_GE(phase_seconds("tiny"), 0.0);
  EXPECT_LT(phase_seconds("tiny"), 0.2);
  reset_timings();
}

}  // namespace
}  // namespace tarvo
