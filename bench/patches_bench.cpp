// Patch runner costs against plain baselines measured in the same run:
//   - N fixed-width writes (WRITE_LONG / WRITE_SHORT / WRITE_BYTE / WRITE_ASCII #8) on a 1 MB
//     buffer, against the same stores done directly with the byte-field helpers. The cost per
//     write must not depend on the buffer size (writes are in place, never a copy);
//   - P REPLACE_TEXTUALLY passes over a 1 MB text, against the same regex replacement called
//     directly. The cost must grow linearly with P.
// Read the ratios (patch runner / baseline) and the fitted complexity, not absolute times.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/regex.h"
#include "base/vars.h"
#include "installer/patches.h"
#include "resources/game.h"
#include "resources/strings.h"

namespace tarvo {
namespace {

constexpr size_t kBufferSize = 1 << 20;

Tp2Value num(int64_t n) { return Tp2Value{tp2::VString{Tp2String{std::to_string(n), 0}}}; }

template <class T>
Tp2Patch patch(T node) {
  Tp2Patch p;
  p.v = std::move(node);
  return p;
}

struct World {
  GameContext game;
  TextState text;
  VarStore vars;
  Random rng{1};
  TpEnv env{game, text, vars, rng};
};

// Offsets spread over the whole buffer, so the writes touch all of it.
int64_t offset_of(int64_t i, int64_t count) {
  return (i * static_cast<int64_t>(kBufferSize - 16) / count) & ~int64_t{3};
}

std::vector<Tp2Patch> fixed_writes(int64_t count) {
  std::vector<Tp2Patch> patches;
  patches.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    int64_t off = offset_of(i, count);
    switch (i % 4) {
      case 0: patches.push_back(patch(tp2::Write{tp2::WriteKind::Long, num(off), num(i)})); break;
      case 1: patches.push_back(patch(tp2::Write{tp2::WriteKind::Short, num(off), num(i)})); break;
      case 2:
        patches.push_back(patch(tp2::Write{tp2::WriteKind::Byte, num(off), num(i & 255)}));
        break;
      default: patches.push_back(patch(tp2::WriteAscii{false, num(off), "SW1H01", 8, std::nullopt})); break;
    }
  }
  return patches;
}

void BM_FixedWrites(benchmark::State& state) {
  World w;
  const int64_t count = state.range(0);
  std::vector<Tp2Patch> patches = fixed_writes(count);
  std::string buffer(kBufferSize, '\0');
  const char* data = buffer.data();
  for (auto _ : state) {
    apply_patches(w.env, "bench.itm", buffer, patches);
    benchmark::DoNotOptimize(buffer.data());
  }
  if (buffer.data() != data || buffer.size() != kBufferSize)
    state.SkipWithError("buffer was copied");
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
}
BENCHMARK(BM_FixedWrites)->RangeMultiplier(10)->Range(100, 10000)->Complexity(benchmark::oN);

void BM_FixedWritesBaseline(benchmark::State& state) {
  const int64_t count = state.range(0);
  std::string buffer(kBufferSize, '\0');
  for (auto _ : state) {
    for (int64_t i = 0; i < count; ++i) {
      int64_t off = offset_of(i, count);
      switch (i % 4) {
        case 0: write_i32(buffer, off, i); break;
        case 1: write_u16(buffer, off, i); break;
        case 2: write_u8(buffer, off, i & 255); break;
        default: buffer.replace(static_cast<size_t>(off), 8, fixed_field("SW1H01", 8)); break;
      }
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
}
BENCHMARK(BM_FixedWritesBaseline)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Complexity(benchmark::oN);

// 1 MB of 1 KB lines, each holding one "foo".
std::string text_buffer() {
  std::string line = "foo " + std::string(1019, 'x') + "\n";
  std::string out;
  while (out.size() < kBufferSize) out += line;
  return out;
}

// Passes that swap foo and bar, so that every pass really replaces.
std::vector<Tp2Patch> replace_passes(int64_t passes) {
  std::vector<Tp2Patch> patches;
  for (int64_t i = 0; i < passes; ++i) {
    patches.push_back(i % 2 == 0 ? patch(tp2::ReplaceTextually{"foo", "bar", false})
                                 : patch(tp2::ReplaceTextually{"bar", "foo", false}));
  }
  return patches;
}

void BM_ReplaceTextually(benchmark::State& state) {
  World w;
  const int64_t passes = state.range(0);
  std::vector<Tp2Patch> patches = replace_passes(passes);
  std::string buffer = text_buffer();
  for (auto _ : state) {
    apply_patches(w.env, "bench.txt", buffer, patches);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * passes * static_cast<int64_t>(buffer.size()));
  state.SetComplexityN(passes);
}
BENCHMARK(BM_ReplaceTextually)
    ->RangeMultiplier(10)
    ->Range(10, 1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ReplaceTextuallyBaseline(benchmark::State& state) {
  const int64_t passes = state.range(0);
  Regex foo = Regex::get("foo", RegexFlags::ignore_case);
  Regex bar = Regex::get("bar", RegexFlags::ignore_case);
  std::string buffer = text_buffer();
  for (auto _ : state) {
    for (int64_t i = 0; i < passes; ++i) {
      buffer = i % 2 == 0 ? foo.replace_all(buffer, "bar") : bar.replace_all(buffer, "foo");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * passes * static_cast<int64_t>(buffer.size()));
  state.SetComplexityN(passes);
}
BENCHMARK(BM_ReplaceTextuallyBaseline)
    ->RangeMultiplier(10)
    ->Range(10, 1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace tarvo
