// The run order and the end of a run.
#include "driver/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/timings.h"
#include "driver/resource_commands.h"
#include "driver/script_compilers.h"
#include "resources/biff.h"
#include "resources/effects.h"
#include "resources/key.h"
#include "resources/tlk.h"
#include "dialogues/d.h"
#include "dialogues/d_emit.h"
#include "dialogues/translation_tools.h"
#include "lang/tra.h"
#include "installer/engine.h"
#include "lang/tp2_parse.h"
#include "scripts/baf.h"
#include "scripts/baf_print.h"
#include "tools/automate.h"
#include "tools/kits.h"

namespace tarvo::driver {

Run::Run(std::vector<std::string> args) : argv(std::move(args)) {
  program = argv.empty() ? "tarvo" : argv[0];
  if (argv.empty()) argv.push_back(program);
}

Run::~Run() { close_output_target(out); }

FILE* Run::channel() const { return out.channel == stdout ? console() : out.channel; }

GameContext& Run::current_game() {
  if (!game) throw Error("no game loaded");
  return *game;
}

// ---- refusals ---------------------------------------------------------------------------

const std::vector<std::string>& unsupported_options() {
  static const std::vector<std::string> options = {
  };
  return options;
}

const std::vector<InputKind>& unsupported_inputs() {
  static const std::vector<InputKind> kinds = {};
  return kinds;
}

std::optional<std::string> refusal(const Settings& s) {
  const auto& options = unsupported_options();
  for (const std::string& o : s.options_given) {
    if (std::find(options.begin(), options.end(), o) != options.end()) {
      return strprintf("ERROR: option `%s' is not supported in this build\n", o.c_str());
    }
  }
  const auto& kinds = unsupported_inputs();
  for (const auto& [kind, arg] : s.inputs_given) {
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) {
      return strprintf("ERROR: %s input [%s] is not supported in this build\n",
                       input_kind_name(kind), arg.c_str());
    }
  }
  return std::nullopt;
}

// ---- the steps --------------------------------------------------------------------------

Decompiler make_decompiler(Run& run) {
  const Settings& s = run.settings;
  Decompiler d(run.current_game(), run.text);
  d.settings = decompile_settings(s);
  d.creator = run.program;
  d.version = kVersion;
  return d;
}

namespace {

void step_backup_dir(Run& run) {
  if (run.settings.backup) set_backup_dir(*run.settings.backup);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(arch::resolve_path(a).c_str(), &sa) == 0 &&
         stat(arch::resolve_path(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// A table loaded with damaged entries holds empty texts in their places: saved over its own
// file, it would lose those texts for good. Such a run stops before it changes anything.
void refuse_damaged_table_save(const std::string& loaded, const std::vector<int64_t>& damaged,
                               const std::optional<std::string>& out, const char* option) {
  if (damaged.empty() || !out || !same_file(loaded, *out)) return;
  std::string list;
  for (size_t i = 0; i < damaged.size() && i < 10; ++i) {
    list += (i ? ", " : "") + std::to_string(damaged[i]);
  }
  if (damaged.size() > 10) list += ", ...";
  log_and_print("ERROR: [%s] has %d damaged entries (%s): their texts lie outside the file.\n"
                "Saving it over itself with %s would lose those texts; nothing was changed.\n"
                "Repair the table, or name another file for %s.\n",
                loaded.c_str(), static_cast<int>(damaged.size()), list.c_str(), option, option);
  throw Error(strprintf("[%s] has damaged entries and would be saved over itself", loaded.c_str()));
}

void step_load_game(Run& run) {
  const Settings& s = run.settings;
  GameSettings gs;
  gs.game_dirs = s.game_dirs;
  gs.game_dirs.insert(gs.game_dirs.end(), run.registry_dirs.begin(), run.registry_dirs.end());
  gs.search_dirs = s.search_dirs;
  gs.tlk_path = s.tlk_path;
  gs.ftlk_path = s.ftlk_path;
  gs.biff_name_offset = s.biff_name;
  run.game = s.nogame ? build_empty_game(gs) : build_game(gs);
  run.game->script_style = s.script_style;
  refuse_damaged_table_save(run.game->dialog_path, run.game->dialog_damaged, s.tlkout, "--tlkout");
  if (run.game->dialogf) {
    refuse_damaged_table_save(run.game->dialogf_path, run.game->dialogf_damaged, s.ftlkout,
                              "--ftlkout");
  }
  // New strings get numbers after the male table's last entry.
  set_parse_game(run.text, &*run.game);
}

void step_automate(Run& run) {
  const Settings& s = run.settings;
  if (!s.automate.empty()) automate(run.current_game(), s.automate, s.automate_min, run.channel());
}

void step_extract_kits(Run& run) {
  if (run.settings.extract_kits <= 0) return;
  try {
    extract_kits(run.current_game(), run.settings.extract_kits, run.channel(), run.out.dir);
  } catch (const KitExtractionFailed&) {
    throw EndRun{1};  // the kit's lines and the reason are printed
  }
}

void step_forceify(Run& run) {
  if (run.settings.forceify) {
    forceify(run.current_game(), run.text, *run.settings.forceify, run.channel());
  }
}

void step_make_tlk(Run& run) {
  if (run.settings.make_tlk.empty()) return;
  // The list holds the files in reverse command-line order.
  const std::vector<std::string> paths(run.settings.make_tlk.rbegin(), run.settings.make_tlk.rend());
  make_tlk(run.current_game(), run.text, paths);
}

void step_traify_tlk(Run& run) {
  Settings& s = run.settings;
  if (!s.traify_tlk) return;
  // The --strfind patterns choose the entries here; the string search later prints nothing.
  const std::vector<std::string> patterns = std::move(s.strfind);
  s.strfind.clear();
  traify_tlk(run.current_game(), s.min, s.max, patterns, s.traify_start, run.channel());
}

void step_tcmp(Run& run) {
  const Settings& s = run.settings;
  if (s.tcmp_from && s.tcmp_to) compare_translations(run.text, *s.tcmp_from, *s.tcmp_to, run.channel());
}

void step_traify(Run& run) {
  const Settings& s = run.settings;
  if (!s.traify) return;
  TraifyOptions options;
  options.start = s.traify_start;
  options.dir = run.out.dir;
  options.file = run.out.file;
  // Replacing the input itself needs an output named on the command line.
  options.may_replace_input =
      std::any_of(s.options_given.begin(), s.options_given.end(),
                  [](const std::string& o) { return o == "--out" || o == "--append"; });
  traify(run.current_game(), run.text, *s.traify, options);
}

void step_make_biff(Run& run) {
  if (!run.settings.make_biff) return;
  const std::string& folder = *run.settings.make_biff;
  // The archive is written to data/FOLDER.bif and recorded in the KEY; a folder that would
  // put it outside the game folder would make a KEY that no reader may follow.
  const std::optional<std::string> archive = normalised_archive_path("data/" + folder + ".bif");
  if (!archive || !archive->starts_with("data/")) {
    throw Error(strprintf("--make-biff folder [%s] must be a relative path without \"..\"",
                          folder.c_str()));
  }
  // The new KEY goes to disk; this run keeps the game's KEY as it was loaded.
  make_biff_from_folder(run.current_game().key, folder);
}

void step_remove_biff(Run& run) {
  if (!run.settings.remove_biff) return;
  remove_biff_command(run.current_game().key, *run.settings.remove_biff);
}

void step_strapp(Run& run) {
  run.text.pending.reserve(run.settings.strapp.size());
  // Nothing reads the texts after this step: each is taken over by the queue.
  append_strings(run.current_game(), run.text, std::move(run.settings.strapp));
}

// DLG inputs: every DLG of the list decompiled to D; a second pass when the "from"
// comments should list the links of every listed DLG (the first pass read them all).
void step_dlg_inputs(Run& run) {
  const Settings& s = run.settings;
  if (s.dlg_inputs.empty()) return;
  Decompiler d = make_decompiler(run);
  const int passes = (s.transitive || s.full_from) ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    d.tra.reset();
    for (const DlgInput& input : s.dlg_inputs) {
      try {
        FILE* stream = nullptr;
        if (!run.out.file.empty()) {
          stream = run.out.channel;
          // Without --append each DLG rewrites the named file.
          if (!run.out.append) {
            fflush(stream);
            if (ftruncate(fileno(stream), 0) != 0) {
              throw Error("cannot rewrite " + run.out.file + ": " + strerror(errno));
            }
            rewind(stream);
          }
        }
        decompile_dlg(d, input.name, run.out.dir, run.out.file, stream);
      } catch (const std::exception& e) {
        log_and_print("ERROR: problem handling [%s]: %s\n", input.name.c_str(), e.what());
        throw;
      }
    }
  }
}

// D inputs: every file of the list parsed, then all their actions applied together and the
// dialogues they touched written to the output folder.
void step_d_inputs(Run& run) {
  if (run.settings.d_inputs.empty()) return;
  compile_d_files(run.current_game(), run.text, run.d_compiler, run.settings.d_inputs,
                  run.out.dir);
}

void step_tra_inputs(Run& run) { load_translation_files(run.settings.tra_inputs, run.text); }

void step_testtrans(Run& run) {
  if (run.settings.testtrans) test_translations(run.current_game(), run.text, run.channel());
}

void step_trbify(Run& run) {
  if (run.settings.trbify) trbify(*run.settings.trbify, run.text);
}

void step_baf_inputs(Run& run) {
  for (const std::string& path : run.settings.baf_inputs) {
    try {
      compile_baf_file(run.current_game(), run.text, path, run.out.dir);
    } catch (const std::exception& e) {
      log_and_print("ERROR: problem loading [%s]: %s\n", path.c_str(), e.what());
      throw;
    }
  }
}

// EFF, ITM and SPL inputs and --list-eff: each resource's effects onto the report channel.
void step_eff_inputs(Run& run) {
  for (const std::string& file : run.settings.eff_inputs) {
    list_effects(run.current_game(), file, run.channel());
  }
}

void step_bcs_inputs(Run& run) {
  BafPrintOptions options;
  options.comments = run.settings.comments;
  for (const std::string& path : run.settings.bcs_inputs) {
    try {
      decompile_bcs_file(run.current_game(), path, run.out.dir, options);
    } catch (const std::exception& e) {
      log_and_print("ERROR: problem printing script [%s]: %s\n", path.c_str(), e.what());
      throw;
    }
  }
}

// The installer's view of the driver: parsing further TP2 files, loading TRA files into the
// table in force, the queue of TP2 files to process, the compilers, the commands for the end
// of the run and the run's return code.
class Tp2Callbacks : public InstallerCallbacks {
 public:
  Tp2Callbacks(Run& run, std::deque<std::string>& queue)
      : run_(run), queue_(queue), compilers_(run.text, run.d_compiler, run.settings) {}
  Tp2File parse_tp2(const std::string& path) override { return tarvo::parse_tp2(path, run_.text); }
  void load_tra(const std::string& path) override { load_translation_file(path, run_.text); }
  void queue_tp2(const std::string& path) override {
    log_or_print("Enqueuing [%s] for TP2 processing.\n", path.c_str());
    queue_.push_back(path);
  }
  ScriptCompilers* compilers() override { return &compilers_; }
  void add_exit_command(const std::string& command) override { driver::add_exit_command(run_, command); }
  void report_failure() override { run_.return_code = 1; }
  // The tables that --tlkout and --ftlkout name, saved between components. Without a backup:
  // the string undo records of the components keep what a table held before.
  void save_strings() override {
    const Settings& s = run_.settings;
    if (!s.tlkout && !s.ftlkout) return;
    GameContext& game = run_.current_game();
    commit_pending_strings(game, run_.text);
    if (s.tlkout && game.dialog_modified) {
      write_tlk_no_backup(*s.tlkout, game.dialog);
      game.dialog_modified = false;
    }
    if (s.ftlkout && game.dialogf && game.dialogf_modified) {
      write_tlk_no_backup(*s.ftlkout, *game.dialogf);
      game.dialogf_modified = false;
    }
  }

 private:
  Run& run_;
  std::deque<std::string>& queue_;
  DriverCompilers compilers_;
};

// TP2 inputs: the log is read once, then every queued TP2 file runs in turn (the installer
// may queue more). The success messages wait for the end of the run.
void step_tp2_inputs(Run& run) {
  const Settings& s = run.settings;
  if (s.tp2_inputs.empty()) return;
  run.pause = !(s.yes || s.uninstall || s.reinstall);
  // A TP2 file named on the command line that is not there is a mistake the player must
  // see; files queued by a mod while it runs are skipped quietly when absent.
  for (const std::string& path : s.tp2_inputs) {
    if (!file_exists(path)) {
      log_and_print("ERROR: TP2 file [%s] not found\n", path.c_str());
      throw Error(strprintf("TP2 file [%s] not found: %s", path.c_str(), strerror(ENOENT)));
    }
  }
  InstallerOptions options;
  options.yes = s.yes;
  options.uninstall = s.uninstall;
  options.reinstall = s.reinstall;
  options.ask_every = s.ask_every;
  options.continue_on_error = s.continue_on_error;
  options.debug_value = s.debug_value;
  options.saves_strings = s.tlkout && (!run.current_game().dialogf || s.ftlkout);
  Installer installer(run.current_game(), run.text, options);
  installer.vars.set_debug_assign(s.debug_assign);
  installer.load_log([](const std::string& path) { return parse_install_log(path); });
  std::deque<std::string> queue(s.tp2_inputs.begin(), s.tp2_inputs.end());
  Tp2Callbacks callbacks(run, queue);
  // Before any question: what a killed or failed earlier run left half done.
  installer.recover(callbacks);
  while (!queue.empty()) {
    const std::string path = queue.front();
    queue.pop_front();
    if (!file_exists(path)) continue;
    try {
      const Tp2File tp2 = parse_tp2(path, run.text);
      installer.run_tp2(path, tp2, callbacks);
    } catch (const std::exception& e) {
      log_and_print("ERROR: problem parsing TP file [%s]: %s\n", path.c_str(), e.what());
      for (const std::string& m : installer.success_messages) run.end_messages.push_back(m);
      throw;
    }
  }
  for (const std::string& m : installer.success_messages) run.end_messages.push_back(m);
}

void step_close_backup(Run&) { close_backup(); }

void step_commit_strings(Run& run) {
  GameContext& game = run.current_game();
  const Settings& s = run.settings;
  const size_t pending = pending_string_count(run);
  if (pending > 0) {
    if (!s.tlkout && !s.ftlkout) {
      log_or_print("You did not specify '--tlkout dialog.tlk', so %d strings were not saved.\n",
                   static_cast<int>(pending));
    } else {
      commit_pending_strings(game, run.text);
    }
  }
  if (!game.set_strings.empty()) {
    log_and_print(
        "WARNING: %d SET_STRINGs were executed but no uninstall information was created.\n",
        static_cast<int>(game.set_strings.size()));
  }
  for (const std::string& path : s.tlkmerge) tlk_merge(game, path);
}

void step_save_tlks(Run& run) {
  GameContext& game = run.current_game();
  const Settings& s = run.settings;
  if (s.tlkout && game.dialog_modified) write_tlk(*s.tlkout, game.dialog);
  if (s.ftlkout && game.dialogf && game.dialogf_modified) write_tlk(*s.ftlkout, *game.dialogf);
}

void step_end_messages(Run& run) {
  for (const std::string& m : run.end_messages) log_and_print("%s", m.c_str());
}

}  // namespace

const std::vector<Step>& run_order() {
  // The numbers are the places in the full run order; the work of the missing places is
  // refused (see unsupported_options) until its step is added here.
  static const std::vector<Step> steps = {
      {"backup directory", step_backup_dir},  // --backup
      {"load the game", step_load_game},      // 8
      {"--automate", step_automate},            // 9
      {"--forceify", step_forceify},            // 10
      {"--make-tlk", step_make_tlk},            // 11
      {"--traify-tlk", step_traify_tlk},        // 12
      {"--extract-kits", step_extract_kits},    // 13
      {"--cmp-from/--cmp-to", step_cmp},        // 14
      {"--dcmp-from/--dcmp-to", step_dcmp},     // 15
      {"--bcmp-from/--bcmp-to", step_bcmp},     // 16
      {"--bcmp-orig/--bcmp-patch", step_bcmp_apply},  // 17
      {"--tlkcmp-from/--tlkcmp-to", step_tlkcmp},     // 18
      {"--tcmp-from/--tcmp-to", step_tcmp},    // 19
      {"--string", step_string},                // 20
      {"--strfind", step_strfind},              // 21
      {"--list-biffs", step_list_biffs},        // 22
      {"--list-files", step_list_files},        // 23
      {"--biff", step_biff_contents},           // 24
      {"--biff-type", step_biff_search},        // 25
      {"--biff-get", step_biff_get},            // 26
      {"--make-biff", step_make_biff},          // 27
      {"--remove-biff", step_remove_biff},      // 28
      {"--strapp", step_strapp},                // 29
      {"DLG inputs", step_dlg_inputs},          // 30
      // 31: (the D compiler is handed the game by step 37)
      {"TRA inputs", step_tra_inputs},          // 32
      {"--testtrans", step_testtrans},          // 33
      {"--trbify", step_trbify},                // 34
      {"--traify", step_traify},                // 35
      {"BAF inputs", step_baf_inputs},          // 36
      {"D inputs", step_d_inputs},              // 37
      {"--tlkout check", check_tlkout_writable},  // 38
      {"TP2 inputs", step_tp2_inputs},          // 39
      {"effect listings", step_eff_inputs},    // 40
      {"BCS inputs", step_bcs_inputs},          // 41
      {"close the uninstall record", step_close_backup},  // 42
      {"commit new strings, --tlkmerge", step_commit_strings},  // 43
      {"--tlkout, --ftlkout", step_save_tlks},  // 44
      {"end-of-run messages", step_end_messages},  // 45
  };
  return steps;
}

const Step& find_step(std::string_view name) {
  for (const Step& step : run_order()) {
    if (name == step.name) return step;
  }
  throw Error("no step named " + std::string(name));
}

void run_steps(Run& run) {
  for (const Step& step : run_order()) step.run(run);
}

size_t pending_string_count(const Run& run) { return run.text.pending.size(); }

void check_tlkout_writable(Run& run) {
  if (!run.settings.tlkout) return;
  const std::string& path = *run.settings.tlkout;
  if (!file_exists(path)) return;
  const std::string disk = arch::resolve_path(path);
  try {
    if (access(disk.c_str(), R_OK | W_OK) != 0) {
      throw Error(strprintf("%s: %s", path.c_str(), strerror(errno)));
    }
    log_only("[%s] claims to be writeable.\n", path.c_str());
    struct stat st;
    if (stat(disk.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      throw Error(path + " is a not a regular file");
    }
    log_only("[%s] claims to be a regular file.\n", path.c_str());
  } catch (const Error&) {
    log_and_print(
        "\nERROR: The file [%s] cannot be written to.\nPerhaps it is in use by another process "
        "(close ShadowKeeper, all Infinity\nEngine games and editors, etc.). It may also be "
        "naturally read-only: use\nWindows Explorer and right-click on the file to pull up its "
        "properties.\nMake sure that the \"read-only\" box is NOT checked. Please fix this\n"
        "problem and try again.\n",
        path.c_str());
    run.pause = true;
    throw;
  }
}

// ---- end of run -------------------------------------------------------------------------

std::string shell_quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

void add_exit_command(Run& run, const std::string& command) {
  std::vector<std::string>& commands = run.exit_commands;
  if (std::find(commands.begin(), commands.end(), command) != commands.end()) return;
  commands.insert(commands.begin(), command);
}

int end_of_run(Run& run, const std::optional<std::string>& fatal) {
  if (fatal) log_and_print("\nFATAL ERROR: %s\n", fatal->c_str());
  if (FILE* log = log_stream()) {
    print_timings(log, "\n\t\tTarvo Timings\n");
    fflush(log);
  }
  if (run.pause) {
    fprintf(console(), "\nPress ENTER to exit.\n");
    fflush(console());
    for (int c = getchar(); c != EOF && c != '\n'; c = getchar()) {
    }
  }
  for (const std::string& command : run.exit_commands) {
    log_or_print("Executing: [%s]\n", command.c_str());
    arch::run_shell_command(arch::native_command_path(command));
  }
  const bool report_written = close_output_target(run.out);
  close_log();
  // The installer's return code stands; otherwise a run that failed must not end as a
  // success, so that a mod manager can tell the two apart.
  if (run.return_code != 0) return run.return_code;
  return fatal || !report_written ? 1 : 0;
}

}  // namespace tarvo::driver
