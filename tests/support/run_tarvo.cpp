/*
 * Runs a program as a child process and reads back what it left behind: exit code, output streams
 * and the entries of its log. The streams go through files in a temporary folder, so large output
 * cannot block the child on a full pipe. The environment is rebuilt for each run from the
 * inherited one and the caller's settings.
 */
#include "support/run_tarvo.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/game_builder.h"

extern char** environ;

namespace tarvo::test {

// Runs the built program in `cwd` with its standard streams on files.
Result run(const Invocation& inv) {
  TempDir io;
  const std::string in_path = io.file("stdin");
  const std::string out_path = io.file("stdout");
  const std::string err_path = io.file("stderr");
  // Written even when empty, so the child reads end of file instead of waiting on the test's own
  // input.
  write_file_bytes(in_path, inv.input);
  std::vector<std::string> env;
  // A variable that inv.env sets replaces the inherited one (the first of two would win).
  auto set_by_caller = [&](const char* e) {
    for (const std::string& mine : inv.env) {
      const size_t eq = mine.find('=');
      // The "=" is part of the comparison, so setting PATH does not drop PATHEXT.
      if (eq != std::string::npos && strncmp(e, mine.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    // TERM is dropped here so that a null inv.term leaves it unset unless inv.env sets it.
    if (strncmp(*e, "TERM=", 5) != 0 && strncmp(*e, "tarvo", 5) != 0 && !set_by_caller(*e)) {
      env.emplace_back(*e);
    }
  }
  if (inv.term != nullptr) env.push_back(std::string("TERM=") + inv.term);
  env.insert(env.end(), inv.env.begin(), inv.env.end());
  std::vector<char*> argv;
  std::string argv0 = inv.argv0;
  argv.push_back(argv0.data());
  std::vector<std::string> args = inv.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The pointers refer into env's strings, so env must be complete by now: growing it later could
  // move them.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The streams are opened before chdir, so their paths resolve in the parent's folder, while a
    // relative inv.program resolves in inv.cwd. _exit keeps the child from flushing stdio buffers
    // copied from the parent.
    if (in < 0 || out < 0 || err < 0 || chdir(inv.cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(inv.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  // Death by a signal is reported as a shell does: signal 11 gives 139.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file_bytes(out_path);
  r.err = read_file_bytes(err_path);
  return r;
}

Result run_in(const std::string& cwd, std::vector<std::string> args, std::string input) {
  Invocation inv;
  inv.cwd = cwd;
  inv.args = std::move(args);
  inv.input = std::move(input);
  return run(inv);
}


std::vector<std::string> log_entries(const std::string& dir) {
  std::vector<std::string> out;
  if (!exists(dir + "/Tarvo.log")) return out;
  const std::string text = read_file_bytes(dir + "/Tarvo.log");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!line.empty() && line.rfind("//", 0) != 0) out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::vector<std::string> logged_component_names(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& line : log_entries(dir)) {
    // The first separator decides, so a name that itself holds " // " is kept whole. Lines without
    // one are skipped.
    const size_t name = line.find(" // ");
    if (name != std::string::npos) out.push_back(line.substr(name + 4));
  }
  return out;
}

std::vector<std::string> with_fault_shim(std::vector<std::string> env) {
  env.push_back(std::string("LD_PRELOAD=") + TARVO_FAULT_SHIM);
  // AddressSanitizer wants its runtime first in the library list; the shim only forwards
  // calls, so it may come first.
  const char* asan = getenv("ASAN_OPTIONS");
  // run() drops an inherited variable that the caller sets, so the inherited options are carried
  // over here or they would be lost.
  env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  return env;
}

}  // namespace tarvo::test
