// The installation engine: runs one parsed TP2 file against the loaded game. It chooses the
// language, decides for every component whether to install, re-install, uninstall or leave
// it (from the command line's answer mode and the user's answers), installs with every
// overwritten file backed up, rolls a failed component back, uninstalls components (taking
// newer ones off first and putting them back at the end), and keeps Tarvo.log.
//
// Prompts and progress go through log_and_print / log_or_print / log_only; answers are read
// one line at a time from `Installer::input` (standard input by default). An end of input at
// a prompt is taken as "Q": the rest of the TP2 file is left alone and the run goes on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/vars.h"
#include "resources/game.h"
#include "installer/components.h"
#include "base/error.h"
#include "installer/install_log.h"
#include "installer/script_actions.h"
#include "installer/mod_state.h"
#include "installer/unsetstr.h"
#include "lang/tp2_tree.h"
#include "installer/tp_env.h"

namespace tarvo {

struct GameContext;
struct TextState;

// What the installer needs from the program above it (the driver).
class InstallerCallbacks {
 public:
  virtual ~InstallerCallbacks() = default;
  // Parses a TP2 file (the log names other mods; uninstalling them needs their trees).
  virtual Tp2File parse_tp2(const std::string& path) = 0;
  // Loads a TRA file into the translation table in force.
  virtual void load_tra(const std::string& path) = 0;
  // Queues a TP2 file for processing after the current one.
  virtual void queue_tp2(const std::string& path) = 0;
  // The D and BAF compilers for COMPILE, EXTEND_* and the script patches; null when there
  // are none (those then fail as unsupported).
  virtual ScriptCompilers* compilers() { return nullptr; }
  // Queues a command for the very end of the run (AT_EXIT).
  virtual void add_exit_command(const std::string& command) = 0;
  // An installation step failed (a component, a stopped action, a re-install): the run
  // ends with a failure code.
  virtual void report_failure() = 0;
  // Puts the strings added and changed so far into the string-table files the run writes
  // (--tlkout, --ftlkout), so that they are on disk before Tarvo.log says a component is
  // installed or removed. Nothing when the run writes no tables. Throws Error when it fails.
  virtual void save_strings() {}
};

// The command-line settings the engine reads.
struct InstallerOptions {
  bool yes = false;
  bool uninstall = false;
  bool reinstall = false;
  bool ask_every = false;
  bool continue_on_error = false;  // --continue
  bool debug_value = false;
  // Whether the run saves the string tables it changes (--tlkout, and --ftlkout when there is
  // a female table). Without that, a component whose STRING_SET changes would have to be
  // undone is not uninstalled: its undo record would be used up while the old strings never
  // reach dialog.tlk.
  bool saves_strings = true;
};

// The refusal to uninstall such a component (see InstallerOptions::saves_strings).
struct StringsNotSaved : Error {
  using Error::Error;
};

enum class PlanChoice { Install, Uninstall, Skip, Ask };

// The program-run state of the installer: the log, the success messages, the variables and
// the random generator. The driver makes one for the whole TP2 queue.
class Installer : public ModQueries {
 public:
  Installer(GameContext& game, TextState& text, InstallerOptions options);
  ~Installer() override;
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  InstallLog log;
  // One per installed component, newest first; the driver prints them at the end.
  std::vector<std::string> success_messages;
  VarStore vars;
  Random rng;
  FILE* input = stdin;
  std::string log_path = "Tarvo.log";

  // load_install_log over log_path.
  void load_log(const InstallLogParser& parse);

  // One TP2 run: language, plan, questions, installs and uninstalls, re-install pass, log
  // saved. `path` is the TP2 file's path as the driver names it.
  void run_tp2(const std::string& path, const Tp2File& tp2, InstallerCallbacks& callbacks);

  bool is_installed(const std::string& tp2, int32_t n) const { return log.is_installed(tp2, n); }
  // Removes component n of that mod, first taking newer components off (they come back at
  // the end of the TP2 run). False when it could not.
  bool uninstall_component(const std::string& tp2, int32_t n, bool interactive);
  // Writes Tarvo.log with the component names in their logged languages.
  void save_install_log();

  // The functions, macros and arrays of today's mods, for the whole program run.
  ModState mod;
  // ModQueries (engine_ext.cpp).
  bool component_installed(const std::string& tp2, int32_t component) override;
  int32_t id_of_label(const std::string& tp2, const std::string& label) override;
  // The first thing a run with TP2 inputs does: removes the temporary files that a killed
  // write left in the game folder and override, then brings back to a consistent state every
  // component whose installation (rolled back) or removal (finished) was interrupted, as the
  // progress markers say. Throws Error (return code 1) when a component cannot be restored.
  void recover(InstallerCallbacks& callbacks);

  struct Session;

 private:
  GameContext& game_;
  TextState& text_;
  InstallerOptions options_;
  TpEnv env_;
  ScriptPatches script_patches_;
  InstallerCallbacks* callbacks_ = nullptr;
  std::map<std::string, std::shared_ptr<const Tp2File>> parsed_;
  Session* session_ = nullptr;  // the TP2 run in progress
  std::vector<std::string> progress_;          // markers in force, oldest first
  std::map<std::string, std::string> names_;   // component names for save_log_now
  std::string save_log_text(bool quiet);
  void write_log(const std::string& text);
  std::string saved_log_;  // what this run last wrote to Tarvo.log
  std::string installing_unsetstr_;  // the undo record of the component being installed

  friend struct SessionAccess;
  class Host;

  std::shared_ptr<const Tp2File> parse_cached(const std::string& path);
  std::string find_tp2(const std::vector<std::string>& candidates) const;
  // Removing a component's files, in two steps so that it can be replayed after a crash:
  // restore_files puts back every listed file (and the strings) and keeps the record and the
  // copies; once the log no longer lists the component, finish_removal deletes them. False
  // when some file could not be put back (each one is named, with the reason).
  bool restore_files(const std::string& root, const std::string& path, int32_t n,
                     const Tp2Component* c, bool interactive);
  void finish_removal(const std::string& root, int32_t n);
  // After the log has dropped (or put aside) component n: saves it, then finish_removal.
  bool finish_after_log(const Tp2File& f, int32_t n);
  bool remove_files(const Tp2File& f, const std::string& path, int32_t n, bool interactive);
  void undo_strings(const std::string& record);
  void undo_changes(const std::deque<StringChange>& changes);
  void write_unsetstr(const std::string& record);
  // The progress marker of component n under `root` ("install" or "remove"), listed in the
  // game folder's progress journal so that the next run finds it.
  void begin_progress(const std::string& root, int32_t n, const char* phase,
                      const std::string& tp2, int32_t language);
  void end_progress(const std::string& root, int32_t n);
  std::string progress_journal() const;
  void write_progress_journal();
  // Tarvo.log as it stands, between components: no messages, names from the cache.
  void save_log_now();
  void save_strings();
  void make_permanent(LogEntry& e);
  // Throws StringsNotSaved when component n of `tp2` has string changes to undo and the run
  // does not save the string tables.
  void check_strings_saved(const std::string& tp2, int32_t n);
  void run_uninstall_hooks(const Tp2Component& c, bool interactive);
  void load_tra(const std::string& path);
  void queue_tp2(const std::string& path);
  void add_exit_command(const std::string& command);
  void report_failure();

  // Algorithms of a TP2 run.
  std::string prompt(int32_t n) const;
  std::string name_of(const TextRef& ref) const;
  void register_prompts();
  void apply_language(Session& s);
  std::optional<std::string> read_answer();
  void group_questions(Session& s);
  void component_pass(Session& s);
  void name_search(Session& s);
  void handle_component(Session& s, int32_t n, const Tp2Component& c);
  void component_question(Session& s, int32_t n, const Tp2Component& c);
  void group_question(Session& s, int32_t n, const Tp2Component& c);
  bool answer(Session& s, int32_t n, const Tp2Component& c, const std::string& letter);
  void answer_once(Session& s, int32_t n, const Tp2Component& c, const std::string& letter);
  void install(Session& s, int32_t n, const Tp2Component& c);
  void error_handler(Session& s, const std::exception& e, const std::string& name,
                     bool skip_after_error);
  void reinstall_pass(Session& s);
  bool group_has_installed(const Session& s, const TextRef& group) const;
  // engine_ext.cpp: the constructs of today's mods that the engine itself carries out.
  int32_t required_number(const std::string& tp2, int32_t n,
                          const std::optional<tp2::ComponentLabelRef>& label);
  void offer_readme(const Tp2File& tp2);
};

}  // namespace tarvo
