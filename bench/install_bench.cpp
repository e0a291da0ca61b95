// Installing and uninstalling a component that COPY_EXISTING_REGEXP-patches N resources of a
// generated game (N = 750, 1500, 3000), against a baseline that reads and writes the same
// bytes with plain I/O and deletes them again. The install side is the whole engine: pair
// expansion over the KEY, loading each resource from its archive, a WRITE_LONG, the
// write with its uninstall record, Tarvo.log; the uninstall side reads the record and deletes
// every file. Read the ratio to the baseline and the fitted complexity (it must be linear).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/arch.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "lang/tra.h"
#include "installer/engine.h"
#include "lang/tp2_parse.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

constexpr size_t kResourceSize = 2048;

std::string resource_name(int64_t i) {
  char buf[16];
  snprintf(buf, sizeof buf, "BN%05d", static_cast<int>(i));
  return buf;
}

struct Game {
  test::GameBuilder builder;
  std::string dir;
  explicit Game(int64_t n) {
    std::vector<test::BuilderResource> resources;
    for (int64_t i = 0; i < n; ++i) {
      test::BuilderResource r;
      r.name = resource_name(i);
      r.ext = "ITM";
      r.bytes = std::string(kResourceSize, static_cast<char>('a' + i % 26));
      resources.push_back(std::move(r));
    }
    builder.add_biff("data\\bench.bif", resources);
    test::BuilderTlkEntry e;
    e.text = "zero";
    builder.set_tlk({e});
    builder.add_file("mod/setup-bench.tp2",
                     "BACKUP ~mod/backup~ AUTHOR ~bench~\n"
                     "BEGIN ~Patch everything~\n"
                     "  COPY_EXISTING_REGEXP ~BN.*~ ~override~ WRITE_LONG 0 0x12345678\n");
    dir = builder.build();
  }
};

class Callbacks : public InstallerCallbacks {
 public:
  explicit Callbacks(TextState& t) : text(t) {}
  TextState& text;
  Tp2File parse_tp2(const std::string& path) override { return tarvo::parse_tp2(path, text); }
  void load_tra(const std::string& path) override { load_translation_file(path, text); }
  void queue_tp2(const std::string&) override {}
  void add_exit_command(const std::string&) override {}
  void report_failure() override {}
};

void run_once(GameContext& game, TextState& text, bool uninstall) {
  InstallerOptions o;
  o.yes = !uninstall;
  o.uninstall = uninstall;
  Installer in(game, text, o);
  in.load_log([](const std::string& p) { return parse_install_log(p); });
  Callbacks cb(text);
  const Tp2File tree = parse_tp2("mod/setup-bench.tp2", text);
  in.run_tp2("mod/setup-bench.tp2", tree, cb);
}

void BM_InstallUninstall(benchmark::State& state) {
  const int64_t n = state.range(0);
  Game g(n);
  test::ChdirGuard cd(g.dir);
  FILE* null = fopen("/dev/null", "w");
  set_console(null);
  GameSettings settings;
  settings.game_dirs = {"."};
  GameContext game = build_game(settings);
  TextState text;
  set_parse_game(text, &game);
  for (auto _ : state) {
    run_once(game, text, false);
    run_once(game, text, true);
  }
  if (file_exists("override/" + resource_name(0) + ".ITM")) state.SkipWithError("not uninstalled");
  reset_output();
  fclose(null);
  close_backup();
  reset_files_state();
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_InstallUninstall)->Arg(750)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The same bytes with plain I/O: the archive read once, every resource written to its own
// file (patched in place), then every file deleted.
void BM_PlainIoBaseline(benchmark::State& state) {
  const int64_t n = state.range(0);
  Game g(n);
  const std::string biff = g.dir + "/data/bench.bif";
  for (auto _ : state) {
    FILE* in = fopen(biff.c_str(), "rb");
    std::string archive;
    char buf[65536];
    for (size_t got; (got = fread(buf, 1, sizeof buf, in)) > 0;) archive.append(buf, got);
    fclose(in);
    for (int64_t i = 0; i < n; ++i) {
      const size_t at = archive.size() - static_cast<size_t>(n - i) * kResourceSize;
      std::string bytes = archive.substr(at, kResourceSize);
      bytes[0] = 0x78;
      const std::string path = g.dir + "/override/" + resource_name(i) + ".ITM";
      FILE* out = fopen(path.c_str(), "wb");
      fwrite(bytes.data(), 1, bytes.size(), out);
      fclose(out);
    }
    for (int64_t i = 0; i < n; ++i) {
      unlink((g.dir + "/override/" + resource_name(i) + ".ITM").c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_PlainIoBaseline)->Arg(750)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace tarvo
