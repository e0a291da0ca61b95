// The BAF compiler and the BCS-to-BAF printer on large scripts (1000 and 2000 blocks, every
// argument kind, IDS lookups on every call) against the baseline of reading the compiled form
// of the same script as BCS text, which lexes and parses about three times as many bytes
// without any lookup. The figures to watch are the ratios "compile BAF / read BCS" and
// "print BAF / read BCS" of one run, and that doubling the script doubles the time. Symbol
// lookups go through the per-game IDS cache: each table is parsed once, then every lookup is
// a hash probe (baseline: the same probes in a plain hash map).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/output.h"
#include "base/parse_context.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "scripts/baf.h"
#include "scripts/baf_print.h"
#include "scripts/bcs.h"
#include "scripts/ids.h"
#include "support/game_builder.h"

namespace {

// Each block is the same text except for its number, which goes into the variable name, the
// compared value and the door name: block 7 tests Global("v7","GLOBAL",7) and later sets "v7" in
// "AR0100". The symbols and calls used here have to be declared in the IDS tables that Fixture
// builds, so a new call needs a new line there too. OR(2) takes in the two triggers after it,
// Allegiance and True; adding a third alternative means raising the count.
std::string big_script(int blocks) {
  std::string s;
  for (int i = 0; i < blocks; ++i) {
    std::string n = std::to_string(i);
    s += "IF\n  Global(\"v" + n + "\",\"GLOBAL\"," + n +
         ")\n  !See([ENEMY.HUMANOID.DOG])\n"
         "  OR(2)\n    Allegiance(LastSeenBy(NearestEnemyOf(Player1)),ENEMY)\n    True()\n"
         "THEN\n  RESPONSE #100\n    SetGlobal(\"v" +
         n +
         "\",\"AR0100\",2)\n"
         "    ActionOverride(\"bob\",Attack(NearestEnemyOf()))\n"
         "    CreateCreature(\"OGRE\",[100.200],3)\n    DisplayString(Myself,~Hello~)\n"
         "    TriggerActivation(\"Door" +
         n + "\",TRUE)\nEND\n\n";
  }
  return s;
}

// One game and the prepared scripts, shared by the benchmarks that need a game. Members are
// destroyed in reverse order, so texts, which is given a pointer to the game, goes before game,
// and game goes before the builder that made its directory.
struct Fixture {
  tarvo::test::GameBuilder builder;
  std::unique_ptr<tarvo::GameContext> game;
  tarvo::TextState texts;
  std::string baf[2];  // 1000 and 2000 blocks
  std::string bcs[2];
  tarvo::Script script[2];
  FILE* null_console = nullptr;

  Fixture() {
    null_console = std::fopen("/dev/null", "w");
    tarvo::set_console(null_console);
    builder
        .add_override("TRIGGER.IDS",
                      "IDS V1.0\n0x400F Global(S:Name*,S:Area*,I:Value*)\n0x4023 True()\n"
                      "0x4089 OR(I:OrCount*)\n0x400B Allegiance(O:Object*,I:Allegience*EA)\n"
                      "0x401C See(O:Object*)\n")
        .add_override("ACTION.IDS",
                      "IDS V1.0\n3 Attack(O:Target*)\n"
                      "7 CreateCreature(S:NewObject*,P:Location*,I:Face*)\n"
                      "30 SetGlobal(S:Name*,S:Area*,I:Value*)\n"
                      "151 DisplayString(O:Object*,I:StrRef*)\n"
                      "177 TriggerActivation(O:Object*,I:State*Boolean)\n")
        .add_override("OBJECT.IDS",
                      "IDS V1.0\n1 Myself\n12 NearestEnemyOf\n18 LastSeenBy\n21 Player1\n")
        .add_override("EA.IDS", "IDS V1.0\n2 PC\n255 ENEMY\n")
        .add_override("GENERAL.IDS", "IDS V1.0\n1 HUMANOID\n")
        .add_override("RACE.IDS", "IDS V1.0\n105 DOG\n")
        .add_override("BOOLEAN.IDS", "IDS V1.0\n0 FALSE\n1 TRUE\n")
        .set_tlk({{"", ""}, {"Hello", ""}});
    tarvo::GameSettings settings;
    settings.game_dirs = {builder.build()};
    game = std::make_unique<tarvo::GameContext>(tarvo::build_game(settings));
    tarvo::set_parse_game(texts, game.get());
    // The three arrays run in step: the compiled script comes from the BAF text at the same index,
    // and the BCS text from that compiled script. Compiling, printing and reading therefore work
    // on the same blocks, which is what makes their ratios meaningful.
    for (int i = 0; i < 2; ++i) {
      baf[i] = big_script(1000 * (i + 1));
      script[i] = tarvo::parse_baf(*game, texts, baf[i], "big.baf");
      bcs[i] = tarvo::bcs_text(*game, script[i]);
    }
  }
  ~Fixture() {
    // The console goes back to stdout before the null stream is closed, so that no later output
    // goes to a closed FILE.
    tarvo::set_console(stdout);
    std::fclose(null_console);
  }
};

// Built on the first call and then reused. The benchmarks call this ahead of their timed loop, so
// building the game and preparing both scripts is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CompileBaf(benchmark::State& state) {
  Fixture& f = fixture();
  // Turns the benchmark argument into an array index: 1000 gives 0 and 2000 gives 1. Another Arg
  // value, such as 3000, would give index 2, past the end of the two-element arrays, unless those
  // grow as well.
  const int i = static_cast<int>(state.range(0)) / 1000 - 1;
  for (auto _ : state) {
    tarvo::Script s = tarvo::parse_baf(*f.game, f.texts, f.baf[i], "big.baf");
    benchmark::DoNotOptimize(s);
  }
  // Counts BAF bytes, while the baseline counts BCS bytes, so for this pair compare the times and
  // not the bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.baf[i].size()));
}
BENCHMARK(BM_CompileBaf)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_PrintBaf(benchmark::State& state) {
  Fixture& f = fixture();
  const int i = static_cast<int>(state.range(0)) / 1000 - 1;
  for (auto _ : state) {
    std::string text = tarvo::baf_text(*f.game, f.script[i]);
    benchmark::DoNotOptimize(text);
  }
  // Counts the bytes of the BCS form, not of the BAF text produced, so the throughput has the same
  // base as BM_ReadBcsBaseline.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.bcs[i].size()));
}
BENCHMARK(BM_PrintBaf)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ReadBcsBaseline(benchmark::State& state) {
  Fixture& f = fixture();
  const int i = static_cast<int>(state.range(0)) / 1000 - 1;
  for (auto _ : state) {
    tarvo::Script s = tarvo::parse_bcs(f.bcs[i], "big.bcs");
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.bcs[i].size()));
}
BENCHMARK(BM_ReadBcsBaseline)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

const std::vector<std::string> kSymbols = {"Myself", "NearestEnemyOf", "LastSeenBy", "Player1"};

// Cycles through the four names 25000 times per iteration. With the numbers in the fixture's
// OBJECT.IDS the sum is 25000 * (1 + 12 + 18 + 21) = 1300000, the same as in the baseline.
void BM_SymbolLookups(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < 100000; ++i) {
      sum += tarvo::number_of_symbol(*f.game, "OBJECT", kSymbols[i % kSymbols.size()]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
}
BENCHMARK(BM_SymbolLookups)->Unit(benchmark::kMillisecond);

// Holds the same names and numbers as OBJECT.IDS in Fixture. A name added to kSymbols has to be
// added here too, because at() throws for a missing key.
void BM_SymbolLookupsBaseline(benchmark::State& state) {
  std::unordered_map<std::string, int32_t> table = {
      {"Myself", 1}, {"NearestEnemyOf", 12}, {"LastSeenBy", 18}, {"Player1", 21}};
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < 100000; ++i) sum += table.at(kSymbols[i % kSymbols.size()]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
}
BENCHMARK(BM_SymbolLookupsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
