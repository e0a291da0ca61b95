/*
 * Runs tarvo-graph from its arguments to the written graph. graph_main parses the options, finds
 * dot if SVG is wanted, builds the game, loads the named dialogues and then those they link to,
 * and hands both lists to dialogs_dot; run_dot can turn that text into SVG. The result is complete
 * before any of it is written, so a failure in loading or drawing leaves the output untouched and
 * ends as one message with exit code 1.
 */
#include "tools/graph_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/text.h"
#include "dialogues/dlg.h"
#include "resources/game.h"
#include "tools/dlg_graph.h"

// POSIX leaves this declaration to the program; run_dot copies the variables for the child
// process.
extern char** environ;

namespace tarvo {

namespace {

constexpr const char* kUsage =
    "usage: tarvo-graph [options] DLG...\n"
    "\n"
    "Draws dialogues as a Graphviz graph: one node per state, one edge per transition\n"
    "(dashed when it has a trigger), the states of other dialogues it leads to, and END\n"
    "nodes where it ends. Each DLG is a file, or the name of a dialogue of the game.\n"
    "\n"
    "  --game X     the game directory (default: the current directory)\n"
    "  --nogame     load no game: DLG files only; texts show as #N unless --tlkin\n"
    "  --search X   look in X for dialogues before the override folder (cumulative)\n"
    "  --tlkin X    use X as DIALOG.TLK\n"
    "  --words N    words of text in a label (default 8)\n"
    "  --out X      write to file X instead of standard output\n"
    "  --svg        write SVG made by Graphviz's dot instead of DOT\n"
    "  --help       this text\n";

struct GraphSettings {
  GameSettings game;
  bool nogame = false;
  bool svg = false;
  std::optional<std::string> out;
  GraphOptions graph;
  std::vector<std::string> inputs;
};

int usage_error(const std::string& program, const std::string& message) {
  fprintf(stderr, "%s: %s\n%s", program.c_str(), message.c_str(), kUsage);
  return 2;
}

// Fills `s`; returns an exit code when the run ends here.
std::optional<int> parse(const std::vector<std::string>& args, GraphSettings& s) {
  // args must hold at least the program name; graph_main adds one to an empty list before calling.
  const std::string& program = args[0];
  std::vector<std::string> games;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-') {
      s.inputs.push_back(a);
      continue;
    }
    if (a == "--help" || a == "-help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--nogame") {
      s.nogame = true;
      continue;
    }
    if (a == "--svg") {
      s.svg = true;
      continue;
    }
    if (a != "--game" && a != "--search" && a != "--tlkin" && a != "--out" && a != "--words") {
      return usage_error(program, "unknown option `" + a + "'.");
    }
    if (i + 1 >= args.size()) return usage_error(program, "option `" + a + "' needs an argument.");
    // The next argument is the value whatever it looks like, even if it starts with a dash.
    const std::string& v = args[++i];
    if (a == "--game") {
      // Each --game goes to the front, so the last one given leads: "--game A --game B" yields B,
      // A and then the candidates appended after the loop.
      games.insert(games.begin(), v);
    } else if (a == "--search") {
      s.game.search_dirs.push_back(v);
    } else if (a == "--tlkin") {
      s.game.tlk_path = v;
    } else if (a == "--out") {
      s.out = v;
    } else {
      char* end = nullptr;
      const long n = strtol(v.c_str(), &end, 10);
      // *end catches trailing text as in "8x". A number too large for a long comes back as the
      // nearest limit and fails the range test. The minimum of 1 matters to label_body, which puts
      // its dots on the last word kept.
      if (v.empty() || *end != '\0' || n < 1 || n > 1000) {
        return usage_error(program, "option `--words' expects a number from 1 to 1000.");
      }
      s.graph.words = static_cast<size_t>(n);
    }
  }
  if (s.inputs.empty()) return usage_error(program, "no dialogue named.");
  s.game.game_dirs = games;
  for (const std::string& d : arch::game_dir_candidates()) s.game.game_dirs.push_back(d);
  return std::nullopt;
}

// A file on disk, else a dialogue of the game by name (with or without ".DLG").
Dialog load_dialog(GameContext& game, const std::string& input) {
  // A file on disk wins over a game dialogue. Both branches upper-case the name, because
  // dialogs_dot and linked_dialogs compare names exactly.
  std::string name;
  std::string bytes;
  if (is_regular_file(input)) {
    name = upper_ascii(split_extension(arch::last_component(input)).first);
    bytes = load_file(input);
  } else {
    auto [base, ext] = split_extension(input);
    // Only a DLG extension is taken off; an input with any other extension is looked up whole.
    name = upper_ascii(upper_ascii(ext) == "DLG" ? base : input);
    bytes = load_resource(game, "dialogue graph", true, name, "DLG").bytes;
  }
  // Input shorter than eight bytes compares as different, so an empty or truncated file is refused
  // here, before read_dlg.
  if (bytes.compare(0, 8, "DLG V1.0") != 0) throw Error("[" + input + "] is not a DLG V1.0 file");
  return read_dlg(name, bytes);
}

// What `dot -Tsvg` makes of `dot_text`. Its messages go to standard error.
std::string run_dot(const std::string& dot, const std::string& dot_text) {
  const char* tmp = getenv("TMPDIR");
  std::string input_name = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvo-graph-XXXXXX";
  FileHandle input(mkstemp(input_name.data()));
  if (!input.is_open()) throw Error("cannot make a temporary file for dot: " + input_name);
  // The open descriptor keeps the file alive without its name, so no exit from this function
  // leaves it behind.
  unlink(input_name.c_str());
  int64_t written = 0;
  // dot takes over the descriptor with its file offset, which stands at the end after writing;
  // without the seek it would find nothing to read.
  if (!write_all(input.get(), dot_text, &written) || lseek(input.get(), 0, SEEK_SET) != 0) {
    throw Error("cannot write the temporary file for dot");
  }
  // Only dot's output is a pipe. With its input a pipe too, each process could end up waiting for
  // the other to empty one.
  int fds[2];
  if (pipe(fds) != 0) throw Error("cannot make a pipe for dot");
  FileHandle read_end(fds[0]);
  FileHandle write_end(fds[1]);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  const pid_t pid = arch::create_process(dot, {"dot", "-Tsvg"}, env, input.get(), write_end.get(), -1);
  // The parent's copy must be closed, or read below would never report the end of the output after
  // dot exits.
  write_end.reset();
  std::string svg;
  char buf[65536];
  for (ssize_t n; (n = read(read_end.get(), buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    svg.append(buf, static_cast<size_t>(n));
  }
  // The wait comes after the reading: an SVG larger than the pipe's buffer would block dot, which
  // then could not exit.
  const int status = arch::wait_process(pid);
  if (status != 0) throw Error(strprintf("dot failed (exit status %d)", status));
  return svg;
}

}  // namespace

std::string find_on_path(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  // The <= lets a trailing colon yield one last empty entry, and an empty entry means the current
  // directory: "/bin:" is searched as /bin and then as ".".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    struct stat st;
    // A directory can pass the X_OK test as well, so the file type is checked too.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

int graph_main(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back("tarvo-graph");
  const std::string program = args[0];
  GraphSettings s;
  if (auto code = parse(args, s)) return *code;
  // Progress lines of the readers go to standard error: standard output is the graph's.
  set_console(stderr);
  std::string dot;
  if (s.svg) {
    // Looked up before the game is loaded, so that a missing dot is reported at once.
    dot = find_on_path("dot");
    if (dot.empty()) {
      fprintf(stderr,
              "%s: --svg needs the program `dot' of Graphviz, which is not installed (on Debian: "
              "apt-get install graphviz). Without --svg the graph is written as DOT text.\n",
              program.c_str());
      return 1;
    }
  }
  try {
    GameContext game = s.nogame ? build_empty_game(s.game) : build_game(s.game);
    std::vector<Dialog> dialogs;
    for (const std::string& input : s.inputs) dialogs.push_back(load_dialog(game, input));
    // The dialogues they lead to, for the texts of the states they lead to; one the game
    // does not have is drawn by its numbers alone.
    std::vector<Dialog> context;
    for (const std::string& name : linked_dialogs(dialogs)) {
      game.quiet_next_failure = true;
      try {
        // An Error here costs only the texts of the linked states, whereas one from load_dialog
        // above ends the run.
        context.push_back(read_dlg(name, load_resource(game, "dialogue graph", true, name, "DLG").bytes));
      } catch (const Error&) {
      }
    }
    std::string text = dialogs_dot(dialogs, game.dialog, s.graph, context);
    if (s.svg) text = run_dot(dot, text);
    if (s.out) {
      write_file_no_backup(*s.out, text);
    } else {
      fwrite(text.data(), 1, text.size(), stdout);
      fflush(stdout);
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace tarvo
