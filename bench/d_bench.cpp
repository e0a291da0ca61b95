// The D compiler and the decompiler on generated dialogues: N states (each with a trigger,
// three transitions, an action and texts) spread over 50 dialogues, with GOTO and EXTERN
// targets between them. Compiling covers parsing (every trigger and action verified through
// the script compiler), the phases and writing; decompiling prints every dialogue again. The
// figures to watch: time per state stays flat from 1,000 to 10,000 states (linear growth),
// and "IDS parsed" stays at 2 for the whole run (verification does not re-read IDS files).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/parse_context.h"
#include "dialogues/d.h"
#include "dialogues/d_compile.h"
#include "dialogues/d_emit.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"

namespace {

constexpr int kDialogues = 50;

std::string source(int states) {
  std::string s;
  const int per = states / kDialogues;
  for (int d = 0; d < kDialogues; ++d) {
    const std::string name = "BD" + std::to_string(d);
    const std::string next = "BD" + std::to_string((d + 1) % kDialogues);
    s += "BEGIN ~" + name + "~\n";
    for (int i = 0; i < per; ++i) {
      const std::string n = std::to_string(i);
      s += "IF ~Global(\"v" + n + "\",\"GLOBAL\"," + n + ")~ THEN BEGIN s" + n + "\n  SAY ~Text " +
           name + " " + n + "~\n";
      s += "  IF ~See(Player1)~ THEN REPLY ~Reply " + n + "~ DO ~SetGlobal(\"v" + n +
           "\",\"GLOBAL\",1)~ GOTO s" + std::to_string((i + 1) % per) + "\n";
      s += "  + ~~ + ~Other " + n + "~ EXTERN ~" + next + "~ s" + n + "\n";
      s += "  IF ~~ THEN EXIT\nEND\n";
    }
  }
  return s;
}

struct Fixture {
  tarvo::test::GameBuilder builder;
  std::unique_ptr<tarvo::GameContext> game;
  std::string dir;
  FILE* null_console = nullptr;

  Fixture() {
    null_console = std::fopen("/dev/null", "w");
    tarvo::set_console(null_console);
    builder
        .add_override("TRIGGER.IDS",
                      "IDS V1.0\n0x400F Global(S:Name*,S:Area*,I:Value*)\n0x401C See(O:Object*)\n")
        .add_override("ACTION.IDS", "IDS V1.0\n30 SetGlobal(S:Name*,S:Area*,I:Value*)\n")
        .add_override("OBJECT.IDS", "IDS V1.0\n21 Player1\n")
        .set_tlk({{"", ""}});
    dir = builder.build();
    tarvo::GameSettings settings;
    settings.game_dirs = {dir};
    game = std::make_unique<tarvo::GameContext>(tarvo::build_game(settings));
  }
  ~Fixture() {
    tarvo::reset_output();
    if (null_console) std::fclose(null_console);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CompileD(benchmark::State& state) {
  Fixture& f = fixture();
  const int states = static_cast<int>(state.range(0));
  const std::string path = f.dir + "/bench.d";
  tarvo::test::write_file_bytes(path, source(states));
  for (auto _ : state) {
    tarvo::TextState texts;
    tarvo::set_parse_game(texts, f.game.get());
    tarvo::DContext ctx;
    auto written = tarvo::compile_d_files(*f.game, texts, ctx, {path}, f.dir + "/override");
    benchmark::DoNotOptimize(written);
  }
  state.SetItemsProcessed(state.iterations() * states);
}

void BM_DecompileDlg(benchmark::State& state) {
  Fixture& f = fixture();
  const int states = static_cast<int>(state.range(0));
  const std::string path = f.dir + "/bench.d";
  tarvo::test::write_file_bytes(path, source(states));
  {
    tarvo::TextState texts;
    tarvo::set_parse_game(texts, f.game.get());
    tarvo::DContext ctx;
    tarvo::compile_d_files(*f.game, texts, ctx, {path}, f.dir + "/override");
  }
  tarvo::test::TempDir out;
  for (auto _ : state) {
    tarvo::TextState texts;
    tarvo::Decompiler d(*f.game, texts);
    for (int i = 0; i < kDialogues; ++i) {
      tarvo::decompile_dlg(d, "BD" + std::to_string(i), out.path(), "", nullptr);
    }
  }
  state.SetItemsProcessed(state.iterations() * states);
}

}  // namespace

BENCHMARK(BM_CompileD)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompileDlg)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
