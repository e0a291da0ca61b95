#include "driver/main.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/arch.h"
#include "base/output.h"
#include "driver/run.h"

namespace tarvo::driver {

namespace {

// The program file that is running, for running it again.
std::string own_executable(const Run& run) {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n > 0 && static_cast<size_t>(n) < buf.size()) return buf.substr(0, static_cast<size_t>(n));
  return run.program;
}

bool is_setup_name(const std::string& program) {
  std::string name = arch::last_component(program);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.find("setup") != std::string::npos;
}

// No arguments at all: ask for them and run the program again with them.
int interactive_arguments(const Run& run) {
  print_usage();
  fflush(nullptr);
  log_and_print("\nEnter arguments: ");
  std::string line;
  for (int c = getchar(); c != EOF && c != '\n'; c = getchar()) line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return 4;
  return arch::run_shell_command(shell_quote(own_executable(run)) + " " + line);
}

// Ends the run before the game is loaded: nothing but the log and the report file to close.
int early_exit(Run& run, int code) {
  close_output_target(run.out);
  close_log();
  return code;
}

}  // namespace

int run_main(int argc, char** argv) {
  Run run(std::vector<std::string>(argv, argv + argc));
  log_and_print("[%s] Tarvo version %s\n", run.program.c_str(), kVersion);
  if (getenv("tarvoautoupdate") != nullptr) {
    fprintf(stderr, "ERROR: updating another copy of Tarvo is not supported in this build\n");
    return 2;
  }
  run.registry_dirs = arch::game_dir_candidates();
  std::optional<std::string> fatal;
  try {
    if (auto code = parse_command_line(run)) return early_exit(run, *code);
    if (auto message = refusal(run.settings)) {
      fputs(message->c_str(), stderr);
      return early_exit(run, 2);
    }
    if (is_setup_name(run.program)) {
      fprintf(stderr, "ERROR: setup-program mode is not supported in this build\n");
      return early_exit(run, 2);
    }
    if (run.argv.size() == 1) return early_exit(run, interactive_arguments(run));
    run_steps(run);
  } catch (const std::exception& e) {
    fatal = e.what();
  } catch (...) {
    fatal = "unknown error";
  }
  return end_of_run(run, fatal);
}

}  // namespace tarvo::driver
