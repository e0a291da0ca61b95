#include "base/timings.h"

#include <time.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace tarvo {
namespace {

double read_clock(clockid_t id) {
  struct timespec ts;
  if (clock_gettime(id, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Processor seconds used so far. Linux answers the process CPU clock only through a system
// call (about a microsecond here), and every literal string resolved is timed twice, so a
// mod adding thousands of strings spent a quarter of its run reading the clock. The CPU
// clock is therefore read at most once per kRefresh of wall time; in between, the wall time
// passed since that reading is added to it, since the program runs on one thread and a wait
// shorter than kRefresh is rare. The answer never goes backwards, and it is never ahead of
// the true processor time by more than kRefresh: the phase table keeps its sub-millisecond
// accuracy.
struct CpuClock {
  static constexpr double kRefresh = 100e-6;
  double anchor_wall = -1.0;
  double anchor_cpu = 0.0;
  double last = 0.0;

  double read() {
    const double wall = read_clock(CLOCK_MONOTONIC);
    double now;
    if (anchor_wall < 0 || wall - anchor_wall >= kRefresh || wall < anchor_wall) {
      anchor_wall = wall;
      anchor_cpu = read_clock(CLOCK_PROCESS_CPUTIME_ID);
      now = anchor_cpu;
    } else {
      now = anchor_cpu + (wall - anchor_wall);
    }
    last = std::max(last, now);
    return last;
  }
};

struct OpenPhase {
  double start;
  double nested;
};

// Process-wide, like the log: every phase of the run charges here. reset_timings() clears.
struct TimingState {
  std::vector<OpenPhase> stack{{0.0, 0.0}};  // bottom sentinel
  std::unordered_map<std::string, double> table = std::unordered_map<std::string, double>(127);
  CpuClock clock;
};

TimingState& state() {
  static TimingState s;
  return s;
}

double cpu_seconds() { return state().clock.read(); }

}  // namespace

void timing_push() { state().stack.push_back({cpu_seconds(), 0.0}); }

void timing_pop(const std::string& phase) {
  TimingState& s = state();
  if (s.stack.size() <= 1) return;  // unbalanced pop: nothing open to charge
  double now = cpu_seconds();
  OpenPhase top = s.stack.back();
  s.stack.pop_back();
  double own = now - (top.start + top.nested);
  if (own < 0) own = 0;
  s.stack.back().nested += top.nested + own;
  s.table[phase] += own;
}

void print_timings(FILE* stream, const char* title) {
  if (!stream) return;
  std::vector<std::pair<std::string, double>> rows(state().table.begin(), state().table.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  fputs(title, stream);
  double total = 0;
  for (const auto& [name, secs] : rows) {
    fprintf(stream, "%-30s %7.3f\n", name.c_str(), secs);
    total += secs;
  }
  fprintf(stream, "%-30s %7.3f\n", "TOTAL", total);
  fflush(stream);
}

double phase_seconds(const std::string& phase) {
  auto it = state().table.find(phase);
  return it == state().table.end() ? 0.0 : it->second;
}

void reset_timings() { state() = TimingState(); }

}  // namespace tarvo
