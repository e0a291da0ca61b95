// Cost of the shared D/TRA/TP2 lexer, of the TRA grammar and of string resolution. The
// figures to watch are `ns_per_byte` (lexing and parsing, against a plain byte scan of the same
// text in the same run: `ratio`) and `ns_per_literal` across sizes: both should stay flat as the
// input grows (linear work).
//
//   ScanBaseline/MB:      counting '~' and '@' bytes of the generated TRA text
//   Tokenize/MB:          every token of the text (dlex_tokens)
//   ParseTra/MB:          parse_tra_text of the text, no game bound
//   ResolveLiterals/N:    N literals against an N-entry table, half of them present, half new
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/parse_context.h"
#include "lang/dlexer.h"
#include "lang/tra.h"
#include "resources/game.h"
#include "resources/strings.h"

namespace {

// A TRA text of about `mb` megabytes, shaped like real ones: comments, short and long lines,
// sounds, a few female variants and joins.
std::string tra_text(int mb) {
  const size_t target = static_cast<size_t>(mb) * 1024 * 1024;
  std::string s;
  s.reserve(target + 256);
  for (int i = 0; s.size() < target; ++i) {
    switch (i % 5) {
      case 0: s += "// line " + std::to_string(i) + "\n"; break;
      case 1: s += "@" + std::to_string(i) + " = ~Greetings, traveller. Number " + std::to_string(i) + " it is.~ [SND" + std::to_string(i % 1000) + "]\n"; break;
      case 2: s += "@" + std::to_string(i) + " = ~He said~ ~She said~\n"; break;
      case 3: s += "@" + std::to_string(i) + " = \"A ~quoted~ text\" ^ ~ and more.~\n"; break;
      default: s += "@" + std::to_string(i) + " = ~A longer line of dialogue that goes on for a while, as some do, before it ends.~\n"; break;
    }
  }
  return s;
}

const std::string& text_of_size(int mb) {
  static std::string cache[11];
  if (cache[mb].empty()) cache[mb] = tra_text(mb);
  return cache[mb];
}

void BM_ScanBaseline(benchmark::State& state) {
  const std::string& text = text_of_size(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t n = 0;
    for (char c : text) n += (c == '~') + (c == '@');
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(text.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanBaseline)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Tokenize(benchmark::State& state) {
  const std::string& text = text_of_size(static_cast<int>(state.range(0)));
  tarvo::reset_parse_contexts();
  tarvo::push_context("bench.tra");
  size_t tokens = 0;
  for (auto _ : state) tokens = tarvo::dlex_tokens(text).size();
  tarvo::reset_parse_contexts();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(text.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_Tokenize)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ParseTra(benchmark::State& state) {
  const std::string& text = text_of_size(static_cast<int>(state.range(0)));
  tarvo::reset_parse_contexts();
  tarvo::push_context("bench.tra");
  size_t entries = 0;
  for (auto _ : state) {
    tarvo::TextState strings;
    entries = tarvo::parse_tra_text(text, strings).size();
  }
  tarvo::reset_parse_contexts();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(text.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseTra)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ResolveLiterals(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  tarvo::GameContext game;
  game.dialog.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    tarvo::TlkEntry e;
    e.flags = 1;
    e.text = "Existing string number " + std::to_string(i);
    game.dialog.push_back(std::move(e));
  }
  game.dialog_index.build(game.dialog);
  std::vector<tarvo::TextRef> refs;
  refs.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    refs.push_back(tarvo::TextRef::literal(
        (i % 2 == 0 ? "Existing string number " : "A new string number ") + std::to_string(i)));
  }
  for (auto _ : state) {
    tarvo::TextState strings;
    for (const tarvo::TextRef& r : refs) {
      benchmark::DoNotOptimize(tarvo::resolve_text_ref(game, strings, r));
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ns_per_literal"] = benchmark::Counter(
      static_cast<double>(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResolveLiterals)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
