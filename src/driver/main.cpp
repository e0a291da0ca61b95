#include "driver/main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/arch.h"
#include "base/files.h"
#include "base/output.h"
#include "driver/run.h"
#include "driver/setup.h"

namespace tarvo::driver {

namespace {

// No arguments at all: ask for them and run the program again with them.
int interactive_arguments(const Run& run) {
  print_usage();
  fflush(nullptr);
  log_and_print("\nEnter arguments: ");
  std::string line;
  for (int c = getchar(); c != EOF && c != '\n'; c = getchar()) line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return 4;
  return arch::run_shell_command(shell_quote(arch::own_program_file(run.program)) + " " + line);
}

// Ends the run before the game is loaded: nothing but the log and the report file to close.
int early_exit(Run& run, int code) {
  const bool written = close_output_target(run.out);
  close_log();
  return code == 0 && !written ? 1 : code;
}

// Hands the game context (the KEY's entries, the string tables, the open archives) to the
// system at the end of a run: the process's exit takes it back at once, where destroying it
// would free it piece by piece. Builds with the address sanitizer still destroy it, so that
// a leak inside it shows.
#if defined(__SANITIZE_ADDRESS__)
#define TARVO_DESTROY_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVO_DESTROY_AT_EXIT 1
#endif
#endif
void leave_game_to_exit(Run& run) {
#ifndef TARVO_DESTROY_AT_EXIT
  // A later run in the same process (tests) frees the one kept before it.
  static GameContext* kept = nullptr;
  if (run.game) {
    delete kept;
    kept = new GameContext(std::move(*run.game));
  }
#endif
  run.game.reset();
}

}  // namespace

int run_main(int argc, char** argv) {
  Run run(std::vector<std::string>(argv, argv + argc));
  log_and_print("[%s] Tarvo version %s\n", run.program.c_str(), kVersion);
  if (auto code = on_behalf_update(run)) return *code;
  run.registry_dirs = arch::game_dir_candidates();
  std::optional<std::string> fatal;
  try {
    if (auto code = parse_command_line(run)) return early_exit(run, *code);
    if (auto message = refusal(run.settings)) {
      fputs(message->c_str(), stderr);
      return early_exit(run, 2);
    }
    if (run.settings.update_all) return early_exit(run, update_all(run));
    if (is_setup_name(run.program)) {
      if (auto code = setup_mode(run)) return early_exit(run, *code);
    } else if (run.argv.size() == 1) {
      return early_exit(run, interactive_arguments(run));
    }
    run_steps(run);
  } catch (const EndRun& end) {
    run.return_code = end.code;
  } catch (const std::exception& e) {
    fatal = e.what();
  } catch (...) {
    fatal = "unknown error";
  }
  const int code = end_of_run(run, fatal);
  leave_game_to_exit(run);
  return code;
}

}  // namespace tarvo::driver
