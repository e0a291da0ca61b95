// The TP2 action runner: copies files and game resources into the game with their patches
// applied, appends to text resources, makes folders, checks required and forbidden files,
// sets strings, prints, fails, branches, uninstalls other components and registers exit
// commands. Every file it writes goes through open_for_writing (backed up and listed in the
// component's uninstall record) unless the action says otherwise ("+").
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "lang/tp2_tree.h"
#include "installer/tp_env.h"

namespace tarvo {

// What the runner needs from the installation engine.
class ActionHost {
 public:
  virtual ~ActionHost() = default;
  virtual bool is_installed(const std::string& tp2, int32_t component) = 0;
  // Removes an installed component (non-interactive); false when that failed.
  virtual bool uninstall_component(const std::string& tp2, int32_t component) = 0;
  // Whether the TP2 run is deciding components with the user (AT_INTERACTIVE_EXIT).
  virtual bool interactive() = 0;
  // Loads a TRA file into the translation table in force.
  virtual void load_tra(const std::string& path) = 0;
  // Queues a TP2 file named by an AT_* command for processing after this one.
  virtual void queue_tp2(const std::string& path) = 0;
  // The chosen language's directory (it replaces "%s" in COMPILE's and EXTEND's TRA
  // names); null when no language was chosen.
  virtual const std::string* language_directory() { return nullptr; }
  // Queues a command for the very end of the run.
  virtual void add_exit_command(const std::string& command) = 0;
  // An action failed and stops the installation.
  virtual void report_failure() = 0;
};

// The error that has passed an action guard already: outer guards (ACTION_IF, INNER_ACTION)
// let it through without a second "Stopping installation" line.
struct ActionStopped : Error {
  using Error::Error;
};

class ActionRunner : public InnerActionRunner {
 public:
  // Registers itself as env.inner_action for its lifetime.
  ActionRunner(TpEnv& env, ActionHost& host, const Tp2File& tp2, bool continue_on_error);
  ~ActionRunner() override;
  ActionRunner(const ActionRunner&) = delete;
  ActionRunner& operator=(const ActionRunner&) = delete;

  // One action under its timing phase and the action guard: with continue_on_error a failure
  // prints "WARNING: Continuing despite [%s]\n" and returns; otherwise the return code
  // becomes 1, "Stopping installation because of error.\n" is printed and ActionStopped
  // is thrown with the error text.
  void run_action(const Tp2Action& action);
  void run_actions(const std::vector<Tp2Action>& actions) override;

 private:
  TpEnv& env_;
  ActionHost& host_;
  const Tp2File& tp2_;
  bool continue_on_error_;
  InnerActionRunner* previous_inner_;

  struct Visitor;
  void dispatch(const Tp2Action& action);
};

// The conditions of APPEND and APPEND_COL over the resource's bytes, in order, each tested
// only while the earlier ones held (log lines naming the append as `subject`, e.g.
// "[text...] to [file]" or "cols to [file]", and as `eval_subject` for IF_EVAL).
bool append_conditions_hold(TpEnv& env, const std::string& bytes,
                            const std::vector<Tp2CopyCondition>& conditions,
                            const std::string& subject, const std::string& eval_subject);

// The timing phase of an action ("COPY", "PATCH_IF", ...).
const char* action_phase(const Tp2Action& action);

// Whether a resource or folder-entry name is safe to append to a destination folder: game
// data decides these names, so one that would climb out of the folder is never used as a
// path.
bool is_plain_name(const std::string& name);

// Every run of CR and LF characters becomes one CR LF (what APPEND and APPEND_OUTER write).
std::string normalise_line_ends(const std::string& s);

// Runs a command of AT_EXIT / AT_UNINSTALL kind now: variables substituted; a ".TP2"
// command (any case) goes to queue_tp2, anything else through /bin/sh with a leading VIEW
// rewritten. Used for the uninstall hooks.
void run_at_command_now(TpEnv& env, ActionHost& host, const std::string& command);

}  // namespace tarvo
