// Parsing the command line into the run settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "driver/run.h"

namespace tarvo::driver {

namespace {

// Words that go in front of their list (each before every word already there). Inserting each
// at the front as it comes makes a command line of many such options quadratic (10,000
// --strapp words cost a noticeable fraction of a second), so they are collected here in
// command-line order and put in front of their lists, last first, once parsing ends.
class FrontWords {
 public:
  // Lists are told apart by their address, so the Settings object that holds them must stay in
  // place until apply() has run. Until then the list itself does not show the new words.
  void add(std::vector<std::string>& list, std::string word) { text_[&list].push_back(std::move(word)); }
  void add(std::vector<int64_t>& list, int64_t value) { ints_[&list].push_back(value); }
  void add(std::vector<DlgInput>& list, DlgInput input) { dlgs_[&list].push_back(std::move(input)); }

  // A second call changes nothing, since each map is emptied once its words have been moved out.
  void apply() {
    put_in_front(text_);
    put_in_front(ints_);
    put_in_front(dlgs_);
  }

 private:
  template <class T>
  static void put_in_front(std::map<std::vector<T>*, std::vector<T>>& words) {
    // With x already in the list and a, then b, added, front is a b; reversed it is b a, and
    // appending the old contents gives b a x, just as inserting one at a time would.
    for (auto& [list, front] : words) {
      std::reverse(front.begin(), front.end());
      front.insert(front.end(), std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
      *list = std::move(front);
    }
    words.clear();
  }

  std::map<std::vector<std::string>*, std::vector<std::string>> text_;
  std::map<std::vector<int64_t>*, std::vector<int64_t>> ints_;
  std::map<std::vector<DlgInput>*, std::vector<DlgInput>> dlgs_;
};

// Case does not matter, and BG2 and IWD share the BG style. Any other word throws, which leaves
// parse_command_line before the collected front words reach their lists.
ScriptStyle script_style_of(const std::string& arg) {
  const std::string s = upper_ascii(arg);
  if (s == "BG" || s == "BG2" || s == "IWD") return ScriptStyle::BG;
  if (s == "IWD2") return ScriptStyle::IWD2;
  if (s == "PST") return ScriptStyle::PST;
  throw Error("unknown script-style");
}

// Options that touch more than one setting or act at once.
void apply_special(Run& run, FrontWords& fronts, const OptionSpec& o, const std::string& arg) {
  Settings& s = run.settings;
  const std::string_view name = o.name;
  if (name == "--game") {
    fronts.add(s.game_dirs, arg);
  } else if (name == "--script-style") {
    s.script_style = script_style_of(arg);
  } else if (name == "--out") {
    // Takes effect during parsing, so a file that cannot be opened stops it here with an
    // exception.
    set_output_target(run.out, arg, false);
  } else if (name == "--append") {
    set_output_target(run.out, arg, true);
  } else if (name == "--biff") {
    fronts.add(s.biffs, upper_ascii(arg));
  } else if (name == "--log") {
    open_log(arg, run.argv);
  } else if (name == "--autolog") {
    open_log("TSETUP.DEBUG", run.argv);
  } else if (name == "--logapp") {
    set_log_append(true);
  }
}

// The effect tells which member pointer of the spec is set; the others are null, so each case may
// follow only its own.
void apply_int(Run& run, FrontWords& fronts, const OptionSpec& o, int64_t value) {
  Settings& s = run.settings;
  switch (o.effect) {
    case Effect::SetInt: s.*o.integer = value; break;
    case Effect::SetOptInt: s.*o.opt_int = value; break;
    default:  // --string
      fronts.add(s.strings, value);
      break;
  }
}

// Appended words go straight into the list while front words wait in `fronts`, so a list that gets
// both ends up with the front words first.
void apply_text(Run& run, FrontWords& fronts, const OptionSpec& o, const std::string& arg) {
  Settings& s = run.settings;
  switch (o.effect) {
    case Effect::SetText: s.*o.text = arg; break;
    case Effect::PushBack: (s.*o.list).push_back(arg); break;
    case Effect::PushFront: fronts.add(s.*o.list, arg); break;
    default: apply_special(run, fronts, o, arg); break;
  }
}

void apply_switch(Run& run, FrontWords& fronts, const OptionSpec& o) {
  Settings& s = run.settings;
  switch (o.effect) {
    case Effect::SetFlag: s.*o.flag = true; break;
    case Effect::ClearFlag: s.*o.flag = false; break;
    default: apply_special(run, fronts, o, ""); break;
  }
}

int option_error(const std::string& line) {
  fputs(line.c_str(), stderr);
  print_usage();
  return 2;
}

// N or N-M (no extension): DLG states to emit.
bool state_selector(const std::string& arg, std::pair<int64_t, int64_t>& range) {
  // The search starts at 1 because a sign at position 0 belongs to the first number. For 10-20 the
  // dash is at 2 and the range becomes {10, 20}.
  const size_t dash = arg.find('-', 1);
  int64_t n = 0;
  int64_t m = 0;
  if (dash == std::string::npos) {
    if (!parse_int_arg(arg, n)) return false;
    range = {n, n};
    return true;
  }
  if (!parse_int_arg(std::string_view(arg).substr(0, dash), n)) return false;
  // A word such as 10- leaves an empty second half, which is no integer, so the whole word is
  // refused.
  if (!parse_int_arg(std::string_view(arg).substr(dash + 1), m)) return false;
  range = {n, m};
  return true;
}

// Files named on the command line go to the list of their extension.
bool classify_input(Settings& s, FrontWords& fronts, const std::string& arg) {
  const auto [base, ext_raw] = split_extension(arg);
  const std::string ext = upper_ascii(ext_raw);
  // Keeps the word as typed and its place among inputs of other kinds, which the separate lists
  // lose.
  auto given = [&](InputKind k) { s.inputs_given.emplace_back(k, arg); };
  if (ext == "BAF") {
    s.baf_inputs.push_back(arg);
    given(InputKind::Baf);
  } else if (ext == "BCS" || ext == "BS") {
    s.bcs_inputs.push_back(arg);
    given(InputKind::Bcs);
  } else if (ext == "D") {
    fronts.add(s.d_inputs, arg);
    given(InputKind::D);
  } else if (ext == "DLG") {
    fronts.add(s.dlg_inputs, DlgInput{upper_ascii(base), "DLG"});
    given(InputKind::Dlg);
  } else if (ext == "EFF" || ext == "ITM" || ext == "SPL") {
    s.eff_inputs.push_back(arg);
    given(InputKind::Eff);
  } else if (ext == "TLK") {
    // A single value, not a list: a later TLK file replaces an earlier one, though both stay in
    // inputs_given.
    s.tlk_path = arg;
    given(InputKind::Tlk);
  } else if (ext == "TP" || ext == "TP2") {
    s.tp2_inputs.push_back(arg);
    given(InputKind::Tp2);
  } else if (ext == "TRA" || ext == "TRB") {
    s.tra_inputs.push_back(arg);
    given(InputKind::Tra);
  } else if (ext.empty() && arg.find('.') == std::string::npos) {
    // State ranges are not recorded in inputs_given, because they name no file.
    std::pair<int64_t, int64_t> range;
    if (!state_selector(arg, range)) return false;
    s.dlg_states.push_back(range);
  } else {
    return false;
  }
  return true;
}

// An empty result means the run goes on; otherwise it is the status to end with: 0 after help, 2
// for a bad option, 4 for an unknown argument. Settings from the words before the stop stay
// applied.
std::optional<int> parse_words(Run& run, FrontWords& fronts) {
  const std::vector<std::string>& argv = run.argv;
  Settings& s = run.settings;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    // The empty test comes first so that word[0] is read only when there is a character. A word
    // like -5 is looked up as an option, never as a state number.
    if (word.empty() || word[0] != '-') {
      if (!classify_input(s, fronts, word)) {
        log_and_print("Unknown argument: [%s]\n\n", word.c_str());
        print_usage();
        return 4;
      }
      continue;
    }
    if (word == "-help" || word == "--help") {
      print_usage();
      return 0;
    }
    const OptionSpec* o = find_option(word);
    if (o == nullptr) {
      return option_error(
          strprintf("%s: unknown option `%s'.\n", run.program.c_str(), word.c_str()));
    }
    // Recorded before the argument is checked, so an option that then fails is listed too.
    s.options_given.push_back(word);
    if (o->arg == ArgKind::None) {
      apply_switch(run, fronts, *o);
      continue;
    }
    if (o->arg == ArgKind::Rest) {
      // Every remaining word is a resource pattern, even one that looks like an option.
      for (++i; i < argv.size(); ++i) fronts.add(s.biff_get, argv[i]);
      break;
    }
    if (i + 1 >= argv.size()) {
      return option_error(strprintf("%s: option `%s' needs an argument.\n",
                                         run.program.c_str(), word.c_str()));
    }
    // The next word is taken whatever it looks like, which lets a negative number such as -1 be an
    // argument. Advancing i keeps the loop from reading it again as a word.
    const std::string& arg = argv[++i];
    if (o->arg == ArgKind::Int) {
      int64_t value = 0;
      if (!parse_int_arg(arg, value)) {
        return option_error(strprintf("%s: wrong argument `%s'; option `%s' expects %s.\n",
                                           run.program.c_str(), arg.c_str(), word.c_str(),
                                           "an integer"));
      }
      apply_int(run, fronts, *o, value);
    } else {
      apply_text(run, fronts, *o, arg);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> parse_command_line(Run& run) {
  FrontWords fronts;
  std::optional<int> status = parse_words(run, fronts);
  // Runs even when parsing stopped early, so the settings hold the front words met up to that
  // point.
  fronts.apply();
  return status;
}

bool close_output_target(OutputTarget& t) {
  if (t.channel == nullptr || t.channel == stdout) return true;
  FILE* f = t.channel;
  // Reset before anything can fail: the error messages below find a usable channel, and a repeated
  // call returns at once.
  t.channel = stdout;
  if (!t.replacing.is_open()) {  // --append: the file itself
    // ferror also catches a write that failed earlier, even if this flush succeeds. errno is saved
    // next because fclose may change it.
    bool ok = fflush(f) == 0 && !ferror(f);
    int err = errno;
    // fclose stands first in the condition so that it runs even after a failed flush; the first
    // error is the one reported.
    if (fclose(f) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) log_and_print("ERROR: unable to write [%s]: %s\n", t.file.c_str(), strerror(err));
    return ok;
  }
  ReplacingFile out = std::move(t.replacing);
  if (!out.commit(new_file_mode())) {
    log_and_print("ERROR: unable to write [%s]: %s\n", t.file.c_str(), strerror(errno));
    return false;
  }
  return true;
}

void set_output_target(OutputTarget& t, const std::string& path, bool append) {
  t.append = append;
  // A directory redirects only the produced files; the report channel and its open file stay as
  // they are.
  if (is_directory(path)) {
    t.dir = path;
    return;
  }
  // Must come before t.file changes, since closing reports errors under the old name. With two
  // --out files, the first is renamed into place before the second is opened.
  close_output_target(t);
  t.file = path;
  FILE* f = nullptr;
  if (append) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0777);
    if (fd >= 0) {
      f = fdopen(fd, "a");
      // Once fdopen succeeds the stream owns the descriptor; on failure it has to be closed here.
      if (f == nullptr) ::close(fd);
    }
  } else {
    // Written beside the target and renamed over it when the run ends.
    ReplacingFile out;
    if (out.open(path)) f = out.stream();
    // The stream pointer taken above is used after this move, so moving a ReplacingFile must keep
    // its stream valid.
    if (f != nullptr) t.replacing = std::move(out);
  }
  // By now the old report is closed and the channel is stdout, so it does not dangle when this
  // throws.
  if (f == nullptr) {
    throw Error(strprintf("unable to open [%s] for writing: %s", path.c_str(), strerror(errno)));
  }
  t.channel = f;
}

}  // namespace tarvo::driver
