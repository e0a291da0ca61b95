// Cost of parsing TP2 source into its tree. The figure to watch is `ns_per_byte` across sizes
// (1 and 5 MB): it should stay flat as the file grows (linear work); `ScanBaseline` reads the
// same bytes with a plain loop in the same run, for the ratio.
//
//   ScanBaseline/MB:  counting '~' bytes of the generated TP2 text
//   ParseTp2/MB:      parse_tp2_text of the text (lexer, grammar; each component keeps the
//                     text of its actions)
//   ParseTp2AndReadActions/MB: the same, then every component's actions read into the tree,
//                     as an install of every component does
#include <benchmark/benchmark.h>

#include <string>

#include "base/parse_context.h"
#include "lang/tp2_parse.h"
#include "resources/strings.h"

namespace {

// A TP2 file of about `mb` megabytes, shaped like large real mods: many components, each
// copying resources with patches, nested conditions and expressions, and a few texts.
std::string tp2_text(int mb) {
  const size_t target = static_cast<size_t>(mb) * 1024 * 1024;
  std::string s = "BACKUP ~bench/backup~ AUTHOR ~bench~\n"
                  "ALWAYS ACTION_IF NOT FILE_EXISTS ~x~ THEN BEGIN PRINT @1 END END\n"
                  "LANGUAGE ~English~ ~english~ ~bench/english/setup.tra~\n";
  s.reserve(target + 1024);
  for (int i = 0; s.size() < target; ++i) {
    const std::string n = std::to_string(i);
    s += "// component " + n + "\n";
    s += "BEGIN @" + n + " DESIGNATED " + n + " REQUIRE_PREDICATE x < " + n + " @2\n";
    s += "COPY_EXISTING ~item" + n + ".itm~ ~override~\n"
         "  READ_LONG 0x64 off READ_SHORT 0x68 cnt\n"
         "  SAY 0x08 ~Sword number " + n + "~ [SND" + n + "]\n"
         "  SET i = 0\n"
         "  WHILE i < cnt BEGIN\n"
         "    PATCH_IF (off + i * 0x30) BAND 0xff != 3 AND i ** 2 > 1 THEN BEGIN\n"
         "      WRITE_SHORT off + i * 0x30 + 0x04 (RANDOM (1 6) ? 2 : 0)\n"
         "    END ELSE x |= 4\n"
         "    i += 1\n"
         "  END\n"
         "  BUT_ONLY_IF_IT_CHANGES\n"
         "COMPILE ~bench/d/file" + n + ".d~ USING ~bench/english/file" + n + ".tra~\n"
         "STRING_SET " + n + " @" + n + "\n";
  }
  return s;
}

const std::string& text_of_size(int mb) {
  static std::string cache[6];
  if (cache[mb].empty()) cache[mb] = tp2_text(mb);
  return cache[mb];
}

void set_counters(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(bytes) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ScanBaseline(benchmark::State& state) {
  const std::string& text = text_of_size(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t n = 0;
    for (char c : text) n += c == '~';
    benchmark::DoNotOptimize(n);
  }
  set_counters(state, text.size());
}
BENCHMARK(BM_ScanBaseline)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// Parses the text of `state.range(0)` MB once per iteration; with `read_actions`, every
// component's actions are then read into the tree.
void parse_tp2_loop(benchmark::State& state, bool read_actions) {
  const std::string& text = text_of_size(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tarvo::TextState texts;
    tarvo::reset_parse_contexts();
    tarvo::push_context("bench.tp2");
    tarvo::Tp2File file = tarvo::parse_tp2_text(text, texts);
    size_t n = file.components.size();
    if (read_actions) {
      for (const tarvo::Tp2Component& c : file.components) n += c.actions.size();
    }
    benchmark::DoNotOptimize(n);
    tarvo::pop_context();
  }
  set_counters(state, text.size());
}

void BM_ParseTp2(benchmark::State& state) { parse_tp2_loop(state, false); }
BENCHMARK(BM_ParseTp2)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_ParseTp2AndReadActions(benchmark::State& state) { parse_tp2_loop(state, true); }
BENCHMARK(BM_ParseTp2AndReadActions)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
