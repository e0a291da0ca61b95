// Running the built tarvo as a user would: in a folder, with arguments, standard input and
// an environment, capturing its exit code and both output streams.
#pragma once

#include <string>
#include <vector>

namespace tarvo::test {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

struct Invocation {
  std::vector<std::string> args;
  std::string cwd;
  std::string input;               // standard input
  const char* term = "xterm";      // nullptr: TERM unset
  std::string argv0 = "tarvo";     // the invocation name the program sees
  std::vector<std::string> env;    // added to the environment ("NAME=value")
  std::string program = TARVO_BINARY;  // the executable to run
};

// Runs the program in `cwd` with its standard streams on files.
Result run(const Invocation& inv);
Result run_in(const std::string& cwd, std::vector<std::string> args, std::string input = "");

// The entry lines of dir/Tarvo.log (comment lines dropped); none when there is no log.
std::vector<std::string> log_entries(const std::string& dir);
// The component names of those lines (after " // "), in log order.
std::vector<std::string> logged_component_names(const std::string& dir);

// `env` plus what preloads the fault-injection library of tests/shim into the program (see
// there for its TARVO_FAULT_* variables; without them it only skips flushes to disk).
std::vector<std::string> with_fault_shim(std::vector<std::string> env = {});

}  // namespace tarvo::test
