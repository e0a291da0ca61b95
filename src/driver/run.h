// One run of tarvo: the Run object that owns the run's state, the command-line parser that
// fills it, the run order (a list of named steps over the Run), and the end-of-run sequence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dialogues/d_compile.h"
#include "dialogues/d_emit.h"
#include "driver/options.h"
#include "resources/game.h"
#include "resources/strings.h"

namespace tarvo::driver {

// Everything one run owns. Created by run_main, passed to every step.
struct Run {
  explicit Run(std::vector<std::string> argv);
  ~Run();  // commits or closes the --out/--append file
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  std::vector<std::string> argv;  // argv[0] is the invocation name
  std::string program;            // the invocation name ("tarvo" when argv is empty)
  std::vector<std::string> registry_dirs;  // the platform's game-directory candidates
  Settings settings;
  OutputTarget out;
  std::optional<GameContext> game;  // set by the game-loading step
  TextState text;  // translations in force and the strings queued for the string tables
  DContext d_compiler;  // the D compiler's state: D inputs, then the installer's COMPILEs
  bool pause = false;               // wait for ENTER at the end
  // Messages queued for the very end of the run (printed to console and log).
  std::vector<std::string> end_messages;
  // Commands run at the very end of the run, in order (add_exit_command).
  std::vector<std::string> exit_commands;
  // The exit code of a run that ends normally: 1 once an installation step has failed.
  int return_code = 0;

  // Where reports go: the --out/--append stream, else the console.
  FILE* channel() const;
  GameContext& current_game();  // throws Error when no game was loaded yet
};

// Parses run.argv (after the program name) into run.settings. Returns the exit code when
// the run ends here: 0 after -help/--help, 2 after an option error (its line and the usage
// text on standard error), 4 for an unknown input argument. Options that act at once
// (--log, --autolog, --logapp, --out, --append) have acted when it returns. An error that
// belongs to the fatal path (an unknown --script-style, an unopenable --out file) is thrown
// as Error.
std::optional<int> parse_command_line(Run& run);

// --out / --append: a directory becomes `dir`; anything else becomes the report file.
// Throws Error when the file cannot be opened.
void set_output_target(OutputTarget& target, const std::string& path, bool append);
// Flushes and closes the report file (a --out file replaces its target now); false, after an
// ERROR line, when it could not be written.
bool close_output_target(OutputTarget& target);

// The options and input kinds whose work this build does not do yet: naming one makes the
// run stop with an error (exit 2) once the whole command line has been parsed. Lift a
// refusal by removing its entry once the step that does the work is in the run order.
const std::vector<std::string>& unsupported_options();
const std::vector<InputKind>& unsupported_inputs();
// The error line for the first refused option or input of the command line, if any.
std::optional<std::string> refusal(const Settings& settings);

// Thrown by a step that ends the program at once with exit status `code`, after its own
// messages: the end-of-run sequence runs without a fatal-error line.
struct EndRun {
  int code;
};

// One step of the run order.
struct Step {
  const char* name;
  void (*run)(Run& run);
};
// The run order after the command line has been parsed, in order.
const std::vector<Step>& run_order();
// The step of run_order() with that name; throws Error for an unknown name.
const Step& find_step(std::string_view name);
// Runs every step of run_order(); an error escaping a step ends the walk (and propagates).
void run_steps(Run& run);

// The DLG-to-D writer set up from the run settings (comments, from links, text form...).
Decompiler make_decompiler(Run& run);

// The number of strings queued during the run and not yet in the string tables.
size_t pending_string_count(const Run& run);

// The --tlkout check before any TP2 file is installed (see run.cpp).
void check_tlkout_writable(Run& run);

// Queues a command for the end of the run: a new one goes to the front, never twice.
void add_exit_command(Run& run, const std::string& command);

// The end-of-run sequence for a normal end (`fatal` empty) or a fatal one. Returns the
// run's exit code.
int end_of_run(Run& run, const std::optional<std::string>& fatal);

// A word quoted for /bin/sh.
std::string shell_quote(const std::string& word);

}  // namespace tarvo::driver
