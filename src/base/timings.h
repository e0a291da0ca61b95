// Phase timings: processor seconds charged to named phases, nested phases charged only to
// themselves; printed into the log at the end of a run.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace tarvo {

void timing_push();
void timing_pop(const std::string& phase);

// Runs f() and charges its own time to `phase`, whether it returns or throws.
template <class F>
auto timed(const std::string& phase, F&& f) -> decltype(f()) {
  timing_push();
  struct Pop {
    const std::string& phase;
    ~Pop() { timing_pop(phase); }
  } pop{phase};
  return f();
}

// `title`, then "%-30s %7.3f\n" per phase by increasing time, then TOTAL.
void print_timings(FILE* stream, const char* title);
double phase_seconds(const std::string& phase);  // 0 for an unknown phase
void reset_timings();

}  // namespace tarvo
