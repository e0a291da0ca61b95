/*
 * Runs a TP2 file against the game: settles the language, plans every component, installs or
 * removes components, and keeps Tarvo.log in step with the files on disk. run_tp2 builds a
 * Session, sends it through the questions and the component pass, then puts back what had to come
 * off for a while and saves the log. Installing and removing both leave a marker file, listed in a
 * journal, while they work; recover reads that journal to finish or roll back what was cut short.
 * The log entries, pending string changes and marker list are shared by these paths, so the order
 * of writes matters: undo record, strings, log, marker.
 */
#include "installer/engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/arch.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/timings.h"
#include "lang/tra.h"
#include "installer/actions.h"
#include "installer/components.h"
#include "installer/engine_session.h"
#include "installer/game_data.h"
#include "installer/unsetstr.h"
#include "installer/values.h"
#include "resources/strings.h"
#include "resources/tlk.h"

namespace tarvo {

namespace {

// The name Tarvo.log gives a component: its own, then the mod's VERSION texts.
std::string logged_name(const Tp2File& f, std::string name) {
  // Several VERSION flags are all added in header order: "Foo" with "v1" and "beta" becomes "Foo:
  // v1: beta".
  for (const Tp2HeaderFlag& hf : f.flags) {
    if (const auto* v = std::get_if<tp2::Version>(&hf.v)) name += ": " + v->text;
  }
  return name;
}

}  // namespace

// ---------------------------------------------------------------- the installer

Installer::Installer(GameContext& game, TextState& text, InstallerOptions options)
    : rng(Random::from_entropy()),
      game_(game),
      text_(text),
      options_(options),
      env_(game, text, vars, rng) {
  env_.debug_value = options.debug_value;
  env_.patch_handlers.push_back(&game_data_patches());
  env_.patch_handlers.push_back(&script_patches_);
  env_.mod = &mod;
  mod.queries = this;
  // What a mod installs must be the game's own bytes.
  game_.refuse_damaged_resources = true;
}

Installer::~Installer() { game_.refuse_damaged_resources = false; }

void Installer::load_log(const InstallLogParser& parse) { load_install_log(log, parse, log_path); }

// Works outside a run too, by loading straight into text_; queue_tp2 and add_exit_command throw
// there instead, because only the callbacks can hold their queues.
void Installer::load_tra(const std::string& path) {
  if (callbacks_ != nullptr) {
    callbacks_->load_tra(path);
  } else {
    load_translation_file(path, text_);
  }
}

void Installer::queue_tp2(const std::string& path) {
  if (callbacks_ == nullptr) throw Error("cannot handle recursive\nTP2 invocation at this time");
  callbacks_->queue_tp2(path);
}

void Installer::add_exit_command(const std::string& command) {
  if (callbacks_ == nullptr) throw Error("cannot queue [" + command + "] at this time");
  callbacks_->add_exit_command(command);
}

// Outside a TP2 run there is no run to fail: nothing to report to.
void Installer::report_failure() {
  if (callbacks_ != nullptr) callbacks_->report_failure();
}

// The key is the upper-cased path, so spellings that differ only in case share one tree. A cached
// file needs no callbacks, a new one does. Callers get a shared_ptr, so a tree parsed here
// outlives a clearing of the cache while they hold it.
std::shared_ptr<const Tp2File> Installer::parse_cached(const std::string& path) {
  const std::string key = upper_ascii(path);
  auto it = parsed_.find(key);
  if (it != parsed_.end()) return it->second;
  if (callbacks_ == nullptr) throw Error("cannot parse [" + path + "] at this time");
  auto tree = std::make_shared<const Tp2File>(callbacks_->parse_tp2(path));
  parsed_[key] = tree;
  return tree;
}

// Tries every candidate as given before falling back to bare file names in the current directory:
// {"a/x.tp2", "b/y.tp2"} is looked up as a/x.tp2, b/y.tp2, x.tp2, y.tp2. Empty names and
// directories are passed over.
std::string Installer::find_tp2(const std::vector<std::string>& candidates) const {
  for (const std::string& c : candidates) {
    if (!c.empty() && file_exists(c) && !is_directory(c)) return c;
  }
  for (const std::string& c : candidates) {
    const std::string last = arch::last_component(c);
    if (!last.empty() && file_exists(last) && !is_directory(last)) return last;
  }
  throw Error("TP2 not found!");
}

// Saves the callbacks and session of an outer run and puts them back on every way out. Only
// QuitRun is caught here, and it ends the questions but not the closing passes; any other
// exception leaves at once, without the reinstall pass or the final log save.
void Installer::run_tp2(const std::string& path, const Tp2File& tp2,
                        InstallerCallbacks& callbacks) {
  Session s;
  s.path = path;
  s.tp2 = &tp2;
  s.comps = numbered_components(tp2);

  InstallerCallbacks* previous_callbacks = callbacks_;
  Session* previous_session = session_;
  // Must be declared before the Restore guard, which keeps a reference to it and reads it in its
  // destructor.
  const std::vector<std::string> saved_absent = game_.installer_absent;
  const ScriptStyle saved_style = game_.script_style;
  struct Restore {
    Installer& in;
    InstallerCallbacks* callbacks;
    Session* session;
    const std::vector<std::string>& absent;
    ScriptStyle style;
    ~Restore() {
      in.game_.installer_absent = absent;
      in.game_.script_style = style;
      in.callbacks_ = callbacks;
      in.env_.compilers = callbacks != nullptr ? callbacks->compilers() : nullptr;
      in.session_ = session;
      // The cache holds a pointer to the caller's tree that it does not own, so it is emptied
      // before that tree can go away.
      in.parsed_.clear();
    }
  } restore{*this, previous_callbacks, previous_session, saved_absent, saved_style};
  callbacks_ = &callbacks;
  env_.compilers = callbacks.compilers();
  session_ = &s;
  parsed_.clear();
  // The empty deleter keeps the cache from freeing a tree the caller owns. With this entry in
  // place, removing a component of the running file uses the same tree instead of parsing it
  // again.
  parsed_[upper_ascii(path)] = std::shared_ptr<const Tp2File>(&tp2, [](const Tp2File*) {});

  // 1. Game settings of this file.
  for (const Tp2HeaderFlag& f : tp2.flags) {
    if (const auto* a = std::get_if<tp2::AllowMissing>(&f.v)) {
      // reinstall_pass adds the names of other files to the same list; the Restore guard takes all
      // of them out together.
      game_.installer_absent.insert(game_.installer_absent.begin(), a->files.begin(),
                                    a->files.end());
    } else if (const auto* st = std::get_if<tp2::ScriptStyleFlag>(&f.v)) {
      game_.script_style = st->style;
    }
  }

  try {
    // 2. Language.
    const auto& langs = tp2.languages;
    if (langs.size() == 1) {
      s.language = &langs[0];
    } else if (langs.size() > 1) {
      std::optional<int32_t> used;
      // The logged language is used only when an option already answers the questions. A number
      // the file does not offer, such as 3 with two languages, still leads to the menu.
      if (options_.yes || options_.uninstall || options_.reinstall) {
        used = log.language_used(path);
      }
      if (used && *used >= 0 && static_cast<size_t>(*used) < langs.size()) {
        s.language_number = *used;
      } else {
        for (;;) {
          log_and_print("\nChoose your language:\n");
          for (size_t i = 0; i < langs.size(); ++i) {
            log_and_print("%2d [%s]\n", static_cast<int>(i), langs[i].name.c_str());
          }
          std::optional<std::string> line = read_answer();
          // Leaves both the loop and the planning: the handler below catches it, and the run goes
          // on with the closing passes.
          if (!line) throw QuitRun{};
          int32_t n = 0;
          std::string t = *line;
          while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
          while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
          // Text that is not a number and numbers outside 0 to size-1 show the menu again.
          if (string_to_int32(t, &n) && n >= 0 && static_cast<size_t>(n) < langs.size()) {
            s.language_number = n;
            break;
          }
        }
      }
      s.language = &langs[static_cast<size_t>(s.language_number)];
    }
    apply_language(s);
    if (!options_.yes && !options_.uninstall && !options_.reinstall) offer_readme(tp2);

    // 3. Plan and group questions.
    for (const auto& [n, c] : s.comps) {
      const bool inst = log.is_installed(path, n);
      // The options rank yes, then uninstall, then reinstall. A reinstall is planned as Install
      // for what the log lists, since install takes the old copy off first; components that are
      // not installed are skipped.
      PlanChoice p = PlanChoice::Ask;
      if (options_.yes) {
        p = PlanChoice::Install;
      } else if (options_.uninstall) {
        p = inst ? PlanChoice::Uninstall : PlanChoice::Skip;
      } else if (options_.reinstall) {
        p = inst ? PlanChoice::Install : PlanChoice::Skip;
      }
      s.plan[n] = p;
    }
    group_questions(s);

    // 4. The log as it stands.
    log.print();

    // 5-7, 12.1.
    if (s.name_search) {
      name_search(s);
    } else {
      component_pass(s);
    }
  } catch (const QuitRun&) {
    // End of input: nothing more is decided; what was done stays done.
  }

  // 12.2-12.4.
  s.interactive = false;
  // Runs after end of input too: components that are off for a while have to come back first,
  // because the saved log leaves out entries still marked Temporarily_Uninstalled.
  reinstall_pass(s);
  save_install_log();
}

// Only reports: rolling back is done by install before its exception gets here. The line asking
// for the log file to be sent appears only while such a file is open.
void Installer::error_handler(Session& s, const std::exception& e, const std::string& name,
                              bool skip_after_error) {
  report_failure();
  log_and_print("ERROR: %s\n", e.what());
  if (log_is_open()) {
    log_and_print("%s %s %s %s\n", prompt(-1004).c_str(), log_name().c_str(),
                  prompt(-1005).c_str(), s.tp2->author.c_str());
  }
  if (skip_after_error) {
    log_and_print("Automatically Skipping [%s] because of error.\n", name.c_str());
  }
  apply_language(s);
}

// Takes off an installed copy, opens the uninstall record, runs the actions, then commits in a
// fixed order: string undo record, string tables, log, marker. A failure from the first action up
// to the log save rolls the component back and is thrown on to the caller.
void Installer::install(Session& s, int32_t n, const Tp2Component& c) {
  const std::string name = name_of(c.name);
  if (log.is_installed(s.path, n)) {
    log_and_print("\n%s%s%s\n", prompt(-1013).c_str(), name.c_str(), prompt(-1014).c_str());
    try {
      // A plain false is turned into an exception so that both kinds of failed removal end in the
      // handler below.
      if (!uninstall_component(s.path, n, s.interactive)) throw Error("uninstallation error");
      log_and_print("\n%s [%s]\n\n", prompt(-1015).c_str(), name.c_str());
    } catch (const StringsNotSaved&) {
      throw;  // nothing was removed: installing over it would lose its backups
    } catch (const std::exception& e) {
      log_and_print("WARNING: unable to uninstall: %s\n", e.what());
      // Installing over a copy that is still there would take its changed files for the
      // originals: the originals would be lost.
      throw Error(strprintf("the installed copy of [%s] component %d could not be removed",
                            s.path.c_str(), static_cast<int>(n)));
    }
  }
  const Tp2File& tp2 = *s.tp2;
  // Has to come after the removal above: the old and new copies share one record path for this
  // number, and finish_removal deletes the file at that path.
  set_backup_component(tp2.backup, n);
  // Without its uninstall record a component could not be taken off again: nothing is
  // written then.
  if (!uninstall_record_open()) {
    throw Error(strprintf("cannot write the uninstall record [%s]",
                          uninstall_record_path(tp2.backup, n).c_str()));
  }
  const std::string unsetstr = backup_component_dir(tp2.backup, n) + "/UNSETSTR." +
                               std::to_string(n);
  arch::remove_file(unsetstr);  // one left by a copy that was never removed cleanly
  const bool logged = !has_flag<tp2::NoLogRecord>(c);
  // Tells the handler whether the last log entry is this component's and has to be taken off
  // again.
  bool listed = false;
  // Clears the path on every way out, so that a later save_strings does not write an undo record
  // for a component that is no longer being installed.
  struct Installing {
    std::string& unsetstr;
    ~Installing() { unsetstr.clear(); }
  } installing{installing_unsetstr_};
  // Reset here so that a warning from an earlier component does not change this one's closing
  // message.
  mod.warned = false;
  // The component's actions, those of the files it INCLUDEs and of the functions it calls
  // (wherever they were defined) use the string arguments as this TP2 file asks.
  struct AutoEval {
    TpEnv& env;
    bool saved;
    // std::exchange switches to this file's setting while handing the previous one to the guard,
    // which puts it back when install returns or throws.
    ~AutoEval() { env.auto_eval_strings = saved; }
  } auto_eval{env_, std::exchange(env_.auto_eval_strings, has_flag<tp2::AutoEvalStrings>(tp2))};
  try {
    // From here until it is cleared, a save_strings call made by a nested removal writes this
    // component's undo record before saving the tables.
    installing_unsetstr_ = unsetstr;
    // The marker is on disk before the first action runs, so an interruption at any action is
    // found by recover.
    begin_progress(tp2.backup, n, "install", s.path, s.language_number);
    log_and_print("\n%s [%s]\n", prompt(-1016).c_str(), name.c_str());
    Host host(*this, &s);
    ActionRunner runner(env_, host, tp2, options_.continue_on_error);
    // The ALWAYS actions run again for each component installed, before its own, and inside the
    // same try block, so their failure rolls the component back as well.
    for (const Tp2HeaderFlag& f : tp2.flags) {
      if (const auto* always = std::get_if<tp2::Always>(&f.v)) runner.run_actions(always->actions);
    }
    runner.run_actions(c.actions);
    log_and_print("\n\n");
    // The undo record goes to disk before the changed strings do.
    write_unsetstr(unsetstr);
    sync_uninstall_record();
    // The record has just been written; clearing the path keeps save_strings from writing it a
    // second time.
    installing_unsetstr_.clear();
    save_strings();
    // Emptied so that the next component's undo record holds only its own changes. If saving the
    // log fails after this, the rollback still finds the strings in the UNSETSTR file, which
    // restore_files reads.
    game_.set_strings.clear();
    if (logged) {
      LogEntry e;
      e.tp2_file = upper_ascii(s.path);
      e.language = s.language_number;
      e.component = n;
      e.note = name;
      e.status = LogStatus::Installed;
      // Stored under the same key save_log_text builds, so the save just below finds the name
      // without parsing the TP2 file again. It has to happen before the entry is moved into the
      // log.
      names_[install_log_line(e, "")] = logged_name(tp2, name);
      log.entries.push_back(std::move(e));
      // Set before the save: when writing the log fails, the entry is already in memory and the
      // handler must remove it.
      listed = true;
      save_log_now();
    }
  } catch (const std::exception& e) {
    report_failure();
    if (listed) log.entries.pop_back();
    installing_unsetstr_.clear();
    log_and_print("\n%s%s%s\n", prompt(-1017).c_str(), name.c_str(), prompt(-1018).c_str());
    // Undoes the changes still held in memory; an action may have failed before any undo record
    // was written.
    undo_changes(game_.set_strings);
    game_.set_strings.clear();
    close_backup();
    // finish_removal deletes the record and the copies, so it is reached only when every file is
    // back.
    if (restore_files(tp2.backup, s.path, n, &c, false)) {
      try {
        finish_removal(tp2.backup, n);
      } catch (const std::exception& ex) {
        log_and_print("ERROR: %s\n", ex.what());
      }
    } else {
      // The marker stays: the next run finishes the rollback.
      log_and_print("ERROR: [%s] component %d could not be rolled back; the next run tries again\n",
                    s.path.c_str(), static_cast<int>(n));
    }
    log.print();
    throw;
  }
  try {
    end_progress(tp2.backup, n);
  } catch (const std::exception& e) {
    // Installed and logged: a marker left behind is only cleared by the next run.
    log_and_print("WARNING: %s\n", e.what());
  }
  // A component that printed a WARN says so instead of its success line.
  const std::string done = std::exchange(mod.warned, false) ? "INSTALLED WITH WARNINGS" : prompt(-1019);
  // Put in front, so the list runs from the newest component to the oldest.
  success_messages.insert(success_messages.begin(),
                          strprintf("\n%s [%s]\n", done.c_str(), name.c_str()));
  if (!logged) log_and_print("NOT adding a Tarvo.log record. You cannot uninstall this.\n");
}

// ---------------------------------------------------------------- progress and recovery

namespace {

const char kProgressJournal[] = "Tarvo.inprogress";

// For component 3 the name ends in ".3". recover depends on this layout: it gets the backup root
// back by going up two levels from the marker.
std::string marker_path(const std::string& root, int32_t n) {
  return backup_component_dir(root, n) + "/" + kProgressMarkerName + "." + std::to_string(n);
}

// The four lines of a marker file, in this order. The phase is "install" or "remove"; a removal
// stores language 0, and recover does not use the language.
struct Marker {
  std::string phase;
  std::string tp2;
  int32_t language = 0;
  int32_t component = 0;
};

// Drops empty lines and whatever follows the last line feed: "a\n\nb\nc" gives a and b. A line cut
// off in the middle of a write is therefore not taken for a whole one.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // an unfinished last line
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Needs four complete lines and two valid numbers. A marker cut off after "12" without its line
// feed is refused, since the number might have been going to be 123.
std::optional<Marker> read_marker(const std::string& path) {
  const std::vector<std::string> lines = split_lines(read_file_bytes(path));
  if (lines.size() < 4) return std::nullopt;
  Marker m;
  m.phase = lines[0];
  m.tp2 = lines[1];
  if (!string_to_int32(lines[2], &m.language) || !string_to_int32(lines[3], &m.component)) {
    return std::nullopt;
  }
  return m;
}

}  // namespace

// The journal sits beside the log: "game/Tarvo.log" gives "game/Tarvo.inprogress", while a log
// path without a folder gives the bare name.
std::string Installer::progress_journal() const {
  const std::string dir = arch::parent_of(log_path);
  return dir.empty() || dir == "." || log_path.find_first_of("/\\") == std::string::npos
             ? std::string(kProgressJournal)
             : dir + "/" + kProgressJournal;
}

// Rewrites the whole list, one marker path per line in starting order. An empty list removes the
// file, which recover reads as nothing to do.
void Installer::write_progress_journal() {
  if (progress_.empty()) {
    arch::remove_file(progress_journal());
    return;
  }
  std::string text;
  for (const std::string& m : progress_) text += m + "\n";
  write_file_no_backup(progress_journal(), text);
}

// The journal is written before the marker. An interruption between the two leaves a listed marker
// that does not exist, which recover drops; the other order could leave a marker that the journal
// does not name. A component already listed keeps its one place and only has its marker rewritten.
void Installer::begin_progress(const std::string& root, int32_t n, const char* phase,
                               const std::string& tp2, int32_t language) {
  const std::string marker = marker_path(root, n);
  if (std::find(progress_.begin(), progress_.end(), marker) == progress_.end()) {
    progress_.push_back(marker);
    write_progress_journal();
  }
  write_file_no_backup(marker, strprintf("%s\n%s\n%d\n%d\n", phase, tp2.c_str(),
                                         static_cast<int>(language), static_cast<int>(n)));
}

// The last step of an install or removal. The marker goes before its journal line, so an
// interruption in between again leaves only a listed marker that does not exist. A marker that is
// already gone is no error.
void Installer::end_progress(const std::string& root, int32_t n) {
  const std::string marker = marker_path(root, n);
  if (!arch::remove_file(marker) && errno != ENOENT) {
    throw Error(strprintf("cannot delete [%s]: %s", marker.c_str(), strerror(errno)));
  }
  auto it = std::find(progress_.begin(), progress_.end(), marker);
  if (it != progress_.end()) {
    progress_.erase(it);
    write_progress_journal();
  }
}

void Installer::save_strings() {
  if (callbacks_ == nullptr) return;
  // A removal inside an installation (the UNINSTALL action) saves the tables with the
  // installing component's string changes so far: their undo record goes first.
  if (!installing_unsetstr_.empty()) write_unsetstr(installing_unsetstr_);
  callbacks_->save_strings();
}

// Needs the log loaded first, since a finished installation is recognised by its entry there.
// Throws when a component's files cannot be put back, and then leaves its marker, record and
// journal line for another try.
void Installer::recover(InstallerCallbacks& callbacks) {
  InstallerCallbacks* previous = callbacks_;
  struct Restore {
    Installer& in;
    InstallerCallbacks* previous;
    ~Restore() {
      in.callbacks_ = previous;
      in.parsed_.clear();
    }
  } restore{*this, previous};
  callbacks_ = &callbacks;
  remove_temp_files("");
  if (is_directory("override")) remove_temp_files("override");
  const std::string journal = progress_journal();
  if (!file_exists(journal)) return;
  progress_ = split_lines(read_file_bytes(journal));
  // The newest first: a removal started inside an installation is finished before the
  // installation is rolled back.
  while (!progress_.empty()) {
    const std::string marker = progress_.back();
    const std::string dir = arch::parent_of(marker);
    if (is_directory(dir)) remove_temp_files(dir);
    std::optional<Marker> m;
    if (is_regular_file(marker)) {
      try {
        m = read_marker(marker);
      } catch (const std::exception&) {
        m.reset();
      }
    }
    if (!m) {
      // Never written, or left unfinished before anything was changed.
      arch::remove_file(marker);
      progress_.pop_back();
      write_progress_journal();
      continue;
    }
    // The root is taken from the marker's own path rather than from the TP2 file, which may be
    // gone or no longer parse.
    const std::string root = arch::parent_of(dir);
    const int32_t n = m->component;
    const Tp2Component* c = nullptr;
    std::shared_ptr<const Tp2File> tree;
    // A TP2 file that cannot be read costs only the uninstall commands: c stays null, and the
    // files are still restored from the record.
    try {
      tree = parse_cached(find_tp2({m->tp2}));
      c = find_component(*tree, n);
    } catch (const std::exception& e) {
      log_and_print("WARNING: [%s]: %s\n", m->tp2.c_str(), e.what());
    }
    const bool install = m->phase == "install";
    // install writes the log entry just before it ends its progress, so an entry found here means
    // the files and strings were complete.
    if (install && log.is_installed(m->tp2, n)) {
      // It had finished: only the marker was left.
      end_progress(root, n);
      continue;
    }
    if (install) {
      log_and_print("WARNING: the installation of [%s] component %d was interrupted: rolling it "
                    "back\n",
                    m->tp2.c_str(), static_cast<int>(n));
    } else {
      log_and_print("WARNING: the removal of [%s] component %d was interrupted: finishing it\n",
                    m->tp2.c_str(), static_cast<int>(n));
    }
    if (file_exists(uninstall_record_path(root, n))) {
      // An interrupted write can leave a temporary file beside its target, so the folder of every
      // recorded path is cleared before the files are restored.
      for (const BackupEntry& e : read_uninstall_record(root, n)) {
        const std::string parent = arch::parent_of(e.path);
        if (is_directory(parent)) remove_temp_files(parent == "." ? std::string() : parent);
      }
      // Starts over from the whole record even if part of it was done before the interruption. The
      // copies stay until finish_removal, so doing it twice gives the same files.
      if (!restore_files(root, m->tp2, n, c, false)) {
        report_failure();
        throw Error(strprintf("[%s] component %d could not be restored; fix the problem above "
                              "and run again",
                              m->tp2.c_str(), static_cast<int>(n)));
      }
    }
    // The removal may have stopped before the log was saved. The entry is marked and saved before
    // finish_removal deletes the record, so that the log does not go on listing a component whose
    // copies are gone.
    if (!install) {
      bool changed = false;
      for (LogEntry& e : log.entries) {
        if (e.component == n && e.status != LogStatus::Permanently_Uninstalled &&
            same_tp2(e.tp2_file, m->tp2)) {
          e.status = LogStatus::Permanently_Uninstalled;
          changed = true;
        }
      }
      if (changed) save_log_now();
    }
    // Ends in end_progress, which takes the marker off progress_; the loop relies on that to move
    // on.
    finish_removal(root, n);
  }
}

// ---------------------------------------------------------------- uninstalling

bool Installer::uninstall_component(const std::string& tp2, int32_t n, bool interactive) {
  // Walks the log from newest to oldest, because later components may have changed the same files.
  // With A, B and C installed and A asked for, C and then B become Temporarily_Uninstalled and A
  // Permanently_Uninstalled; reinstall_pass later puts B and C back in log order. If a step fails,
  // those already off stay marked for that pass.
  log_or_print("uninstall: %s %d\n", tp2.c_str(), static_cast<int>(n));
  if (!log.is_installed(tp2, n)) {
    log_and_print("Internal Error: trying to uninstall non-installed mod component [%s] %d\n",
                  tp2.c_str(), static_cast<int>(n));
    return false;
  }
  if (log.is_temporarily_uninstalled(tp2, n)) {
    log_or_print("uninstall: %s %d already temporarily uninstalled\n", tp2.c_str(),
                 static_cast<int>(n));
    for (LogEntry& e : log.entries) {
      if (e.component == n && e.status == LogStatus::Temporarily_Uninstalled &&
          same_tp2(e.tp2_file, tp2)) {
        // Its files are already back, so only its interactive commands and the status are left to
        // deal with. The log on disk needs no new save, as it leaves out entries that are off for
        // a while.
        make_permanent(e);
        break;
      }
    }
    return true;
  }
  // Comes before the loop so that a refusal leaves every component, the later ones included, as it
  // was.
  check_strings_saved(tp2, n);
  for (size_t i = log.entries.size(); i-- > 0;) {
    const bool target = log.entries[i].component == n && same_tp2(log.entries[i].tp2_file, tp2);
    const LogStatus status = log.entries[i].status;
    if (target && status == LogStatus::Installed) {
      const std::string logged = log.entries[i].tp2_file;
      std::string file;
      std::shared_ptr<const Tp2File> f;
      try {
        // The path in the log is tried first, then the one the caller gave.
        file = find_tp2({logged, tp2});
        f = parse_cached(file);
      } catch (const std::exception& e) {
        log_and_print(
            "ERROR: This Mod is too old (or too new) to uninstall that component for you.\n"
            "Upgrade to the newest versions of this mod and that one and try again.\n");
        return false;
      }
      if (!remove_files(*f, file, n, interactive)) return false;
      // The status changes before the log is written, because finish_after_log saves the entries
      // as they stand. When that save fails it is set back, so that memory agrees with the log on
      // disk.
      log.entries[i].status = LogStatus::Permanently_Uninstalled;
      if (finish_after_log(*f, n)) return true;
      log.entries[i].status = LogStatus::Installed;
      return false;
    }
    if (target && status == LogStatus::Permanently_Uninstalled) {
      log_and_print("Internal Error: mod component [%s] %d already uninstalled\n", tp2.c_str(),
                    static_cast<int>(n));
      // An older entry for the same component may still be the installed one, so the search goes
      // on.
      continue;
    }
    if (status == LogStatus::Installed) {
      const std::string other = log.entries[i].tp2_file;
      const int32_t m = log.entries[i].component;
      log_or_print("We must temporarily uninstall [%s] component %d\n", other.c_str(),
                   static_cast<int>(m));
      std::string file;
      std::shared_ptr<const Tp2File> f;
      try {
        file = find_tp2({other});
        f = parse_cached(file);
        // Not interactive, as this component is meant to come back. Its InteractiveUninstall
        // commands wait for make_permanent, which runs if the user's run removes it after all.
        if (!remove_files(*f, file, m, false)) throw Error("its files could not be restored");
      } catch (const std::exception& e) {
        log_and_print(
            "ERROR: This Mod is too old (or too new) to uninstall that component for you.\n"
            "Upgrade to the newest versions of this mod and that one and try again.\n[%s]\n",
            e.what());
        return false;
      }
      // Saved to disk before the next component is touched, so an interruption later on does not
      // leave the log listing this one as installed.
      log.entries[i].status = LogStatus::Temporarily_Uninstalled;
      if (!finish_after_log(*f, m)) {
        log.entries[i].status = LogStatus::Installed;
        return false;
      }
    }
  }
  return false;
}

// Finds the newest installed entry, derives the path of its string undo record, and throws
// StringsNotSaved when that file has content and this run does not save the string tables.
// Otherwise the files would go back while dialog.tlk kept the changed strings, with the record
// that could undo them deleted.
void Installer::check_strings_saved(const std::string& tp2, int32_t n) {
  if (options_.saves_strings) return;
  std::string record;
  for (size_t i = log.entries.size(); i-- > 0;) {
    const LogEntry& e = log.entries[i];
    if (e.component != n || e.status != LogStatus::Installed || !same_tp2(e.tp2_file, tp2)) {
      continue;
    }
    try {
      const std::shared_ptr<const Tp2File> f = parse_cached(find_tp2({e.tp2_file, tp2}));
      record = backup_component_dir(f->backup, n) + "/UNSETSTR." + std::to_string(n);
    } catch (const std::exception&) {
      return;  // the removal reports that itself
    }
    break;
  }
  // write_unsetstr writes no file when no string was set, so an absent or empty record means there
  // is nothing to lose.
  if (record.empty() || file_size(record) <= 0) return;
  log_and_print(
      "ERROR: [%s] component %d changed existing strings (STRING_SET). Uninstalling it puts "
      "them back\ninto dialog.tlk, which this run does not save: run it again with "
      "--tlkout dialog.tlk\n(and --ftlkout dialogf.tlk when the game has one). The component "
      "stays installed.\n",
      tp2.c_str(), static_cast<int>(n));
  throw StringsNotSaved(strprintf("[%s] component %d can only be uninstalled by a run that "
                                  "saves dialog.tlk (--tlkout)",
                                  tp2.c_str(), static_cast<int>(n)));
}

// Finishes a removal whose files are already back: runs the InteractiveUninstall commands under
// the logged language, then changes the status. A TP2 file that cannot be read, or a failing
// command, gives a warning, and the status changes all the same.
void Installer::make_permanent(LogEntry& e) {
  const VarValue* old = vars.get_var("%LANGUAGE%");
  // Copied, because setting LANGUAGE below may overwrite the value the pointer refers to.
  const std::optional<VarValue> saved = old ? std::optional<VarValue>(*old) : std::nullopt;
  try {
    const std::string file = find_tp2({e.tp2_file});
    std::shared_ptr<const Tp2File> f = parse_cached(file);
    std::string dir;
    // A logged language number outside the file's list leaves the directory empty.
    if (e.language >= 0 && static_cast<size_t>(e.language) < f->languages.size()) {
      dir = f->languages[static_cast<size_t>(e.language)].directory;
    }
    vars.set_var_string("LANGUAGE", dir);
    log_only("Running AT_INTERACTIVE_EXITs in ~%s~ %d %d %s\n", upper_ascii(e.tp2_file).c_str(),
             static_cast<int>(e.language), static_cast<int>(e.component), note_text(e).c_str());
    if (const Tp2Component* c = find_component(*f, e.component)) {
      Host host(*this, nullptr);
      for (const Tp2Action& a : c->actions) {
        const auto* at = std::get_if<tp2::AtCommand>(&a.v);
        if (at != nullptr && at->kind == tp2::AtKind::InteractiveUninstall) {
          run_at_command_now(env_, host, at->command);
        }
      }
    }
  } catch (const std::exception& ex) {
    log_and_print("WARNING: %s\n", ex.what());
  }
  if (saved) {
    // The variable may have held text or a number; it is put back as the kind it was.
    if (const auto* s = std::get_if<std::string>(&*saved)) {
      vars.set_var_string("LANGUAGE", *s);
    } else {
      vars.set_var_int("LANGUAGE", std::get<int32_t>(*saved));
    }
  }
  e.status = LogStatus::Permanently_Uninstalled;
}

// Runs the commands in the order the component lists them. Only its own action list is searched,
// so a command nested inside another action is not found.
void Installer::run_uninstall_hooks(const Tp2Component& c, bool interactive) {
  Host host(*this, nullptr);
  for (const Tp2Action& a : c.actions) {
    const auto* at = std::get_if<tp2::AtCommand>(&a.v);
    if (at == nullptr) continue;
    if (at->kind == tp2::AtKind::Uninstall ||
        (interactive && at->kind == tp2::AtKind::InteractiveUninstall)) {
      run_at_command_now(env_, host, at->command);
    }
  }
}

// Writes the marker before touching a file, and gives up with nothing changed when that fails.
// After a successful restore the marker stays on purpose: the log still has to be saved, and
// finish_removal deletes the marker after that.
bool Installer::remove_files(const Tp2File& f, const std::string& path, int32_t n,
                             bool interactive) {
  try {
    begin_progress(f.backup, n, "remove", path, 0);
  } catch (const std::exception& e) {
    log_and_print("Error Uninstalling [%s] component %d:\n%s\n", path.c_str(),
                  static_cast<int>(n), e.what());
    return false;
  }
  const bool ok = restore_files(f.backup, path, n, find_component(f, n), interactive);
  if (!ok) {
    // The component stays installed as far as the log goes, with its record and copies: a
    // later uninstall puts back what this one could not.
    try {
      // Nothing is left for recover to finish here, since the component goes on counting as
      // installed.
      end_progress(f.backup, n);
    } catch (const std::exception& e) {
      log_and_print("ERROR: %s\n", e.what());
    }
  }
  return ok;
}

// The files are back by now; this saves the log and then clears the backup. It returns false only
// when the log could not be saved, and callers then set the entry's status back.
bool Installer::finish_after_log(const Tp2File& f, int32_t n) {
  try {
    save_log_now();
  } catch (const std::exception& e) {
    // The files are back but the log still lists the component: its marker stays, so that
    // the next run (or another uninstall) finishes the removal.
    log_and_print("ERROR: %s\n", e.what());
    report_failure();
    return false;
  }
  try {
    finish_removal(f.backup, n);
  } catch (const std::exception& e) {
    // Removed for good; only some copies are left behind (the next run clears them).
    log_and_print("WARNING: %s\n", e.what());
  }
  return true;
}

// Puts back strings, then files, then saves the string tables and runs the uninstall commands. It
// deletes neither the record nor the copies, so it can be repeated until finish_removal runs. The
// result is also true when there is no uninstall record; it is false when a file could not be put
// back or another error stopped the work.
bool Installer::restore_files(const std::string& root, const std::string& path, int32_t n,
                              const Tp2Component* c, bool interactive) {
  return timed("tp2 uninstall", [&]() -> bool {
    const std::string dir = backup_component_dir(root, n);
    const std::string record = uninstall_record_path(root, n);
    try {
      undo_strings(dir + "/UNSETSTR." + std::to_string(n));
      if (!file_exists(record)) {
        // Nothing was recorded, so nothing can be put back: the component counts as removed.
        throw NotFound(record + ": no uninstall record");
      }
      const std::vector<BackupEntry> entries = read_uninstall_record(root, n);
      log_and_print("Will uninstall %3d files for [%s] component %d.\n",
                    static_cast<int>(entries.size()), path.c_str(), static_cast<int>(n));
      std::vector<std::pair<std::string, std::string>> failed;
      // Goes backwards so that, when a path was recorded twice, the earliest entry with the oldest
      // bytes is written last.
      for (size_t i = entries.size(); i-- > 0;) {
        const BackupEntry& e = entries[i];
        // An empty backup name marks a file that did not exist before the component wrote it, so
        // it is deleted rather than restored.
        if (!e.backup.empty()) {
          log_or_print("  Restoring backed-up [%s]\n", e.backup.c_str());
          // One file that cannot be put back must not keep the others from being restored;
          // its copy stays where it is.
          try {
            write_file_no_backup(e.path, read_file_bytes(e.backup));
          } catch (const std::exception& ex) {
            failed.emplace_back(e.path, ex.what());
          }
        } else {
          log_or_print("  Deleting [%s] (to restore original game condition)\n", e.path.c_str());
          // A file the component wrote may be gone already: nothing to delete then.
          if (!arch::remove_file(e.path) && errno != ENOENT) {
            // Kept in a variable because the print call may change errno before it is tested
            // again.
            const int err = errno;
            log_or_print("Unable to Unlink [%s]: %s\n", e.path.c_str(), strerror(err));
            // ENOTDIR means that part of the path is now a plain file, so the recorded file cannot
            // exist and there is nothing to delete.
            if (err != ENOTDIR) failed.emplace_back(e.path, strerror(err));
          }
        }
      }
      // Leaves before the string tables are saved and before the uninstall commands run, since the
      // component is still installed.
      if (!failed.empty()) {
        std::string list;
        for (const auto& [file, why] : failed) {
          list += strprintf("  cannot restore [%s]: %s\n", file.c_str(), why.c_str());
        }
        log_and_print("Error Uninstalling [%s] component %d:\n%s"
                      "Its uninstall record and backup copies are kept; it stays installed.\n",
                      path.c_str(), static_cast<int>(n), list.c_str());
        report_failure();
        return false;
      }
      save_strings();
      // c is null when recover could not read the TP2 file; the commands are then left out.
      if (c != nullptr) run_uninstall_hooks(*c, interactive);
      log_and_print("Uninstalled    %3d files for [%s] component %d.\n",
                    static_cast<int>(entries.size()), path.c_str(), static_cast<int>(n));
    } catch (const NotFound& e) {
      log_and_print("Error Uninstalling [%s] component %d:\n%s\n", path.c_str(),
                    static_cast<int>(n), e.what());
    } catch (const std::exception& e) {
      log_and_print("Error Uninstalling [%s] component %d:\n%s\n", path.c_str(),
                    static_cast<int>(n), e.what());
      report_failure();
      return false;
    }
    return true;
  });
}

// The point of no return of a removal. The entries are read first, because the names of the copies
// stand only in the record that is deleted next. The marker goes last, so an interruption or a
// failed delete before that leaves it for recover.
void Installer::finish_removal(const std::string& root, int32_t n) {
  const std::string dir = backup_component_dir(root, n);
  const std::string record = uninstall_record_path(root, n);
  std::vector<BackupEntry> entries;
  if (file_exists(record)) entries = read_uninstall_record(root, n);
  // The record goes first: without it nothing is restored again, and the copies that are
  // left are only clutter.
  if (!arch::remove_file(record) && errno != ENOENT) {
    throw Error(strprintf("cannot delete [%s]: %s", record.c_str(), strerror(errno)));
  }
  // Failures to delete this file and the copies are ignored: without the record they have no
  // further effect.
  arch::remove_file(dir + "/UNSETSTR." + std::to_string(n));
  for (const BackupEntry& e : entries) {
    if (!e.backup.empty()) arch::remove_file(e.backup);
  }
  end_progress(root, n);
}

// Works from front to back, so for an index listed twice the later item decides the final text. An
// index outside the table is logged and skipped: with 100 strings, 0 to 99 are accepted.
void Installer::undo_changes(const std::deque<StringChange>& changes) {
  for (const StringChange& c : changes) {
    const auto size = static_cast<int64_t>(game_.dialog.size());
    if (c.index >= 0 && c.index < size) {
      log_only("Un-SET_STRING #%d from %s back to %s\n", static_cast<int>(c.index),
               display_short(game_.dialog[static_cast<size_t>(c.index)], 18).c_str(),
               display_short(c.old_male, 18).c_str());
      // Without a separate female table the male text is passed for both forms.
      replace_entry(game_, c.index, c.old_male, game_.dialogf ? c.old_female : c.old_male);
    } else {
      log_only("WARNING: Cannot uninstall STRING_SET #%d, out of range 0 -- %d\n",
               static_cast<int>(c.index), static_cast<int>(size));
    }
  }
}

// A record that cannot be read gives only a warning, so that the files are still restored.
void Installer::undo_strings(const std::string& record) {
  if (!file_exists(record)) {
    log_only("[%s] SET_STRING uninstall info not found\n", record.c_str());
    return;
  }
  // The record stays until the whole removal is done (finish_removal): undoing twice gives
  // the same strings.
  try {
    undo_changes(decode_unsetstr(record, read_file_bytes(record)));
  } catch (const std::exception& e) {
    log_and_print("WARNING: Unable to uninstall STRING_SET references from [%s]: %s\n",
                  record.c_str(), e.what());
  }
}

// Writes the full list of changes so far, so calling it again during one installation replaces the
// file with a longer one. A failure is thrown on, because the string tables must not be saved
// without a way to undo them.
void Installer::write_unsetstr(const std::string& record) {
  if (game_.set_strings.empty()) return;
  try {
    write_file_no_backup(record, encode_unsetstr(game_.set_strings));
  } catch (const std::exception& e) {
    log_and_print("ERROR: Unable to write STRING_SET uninstall info to [%s]: %s\n",
                  record.c_str(), e.what());
    throw;
  }
}

// ---------------------------------------------------------------- end of a run

void Installer::reinstall_pass(Session& s) {
  (void)s;
  // The count is fixed up front because installing appends entries to the log while the loop runs.
  // Only the first `original` entries are visited, and they keep their places until the list is
  // rebuilt at the end.
  const size_t original = log.entries.size();
  std::vector<char> drop(original, 0);
  std::vector<LogEntry> results;
  for (size_t i = 0; i < original; ++i) {
    if (log.entries[i].status != LogStatus::Temporarily_Uninstalled) continue;
    // A copy, since an append to the log may move its entries in memory.
    const LogEntry e = log.entries[i];
    const std::string note = note_text(e);
    log_and_print("\n%s%s%s %d %s\n", prompt(-1010).c_str(), e.tp2_file.c_str(),
                  prompt(-1011).c_str(), static_cast<int>(e.component), note.c_str());
    // Remembers whether the translation table was pushed, so that it is popped exactly once
    // however the attempt ends, and not at all when finding or parsing the TP2 file failed.
    bool pushed = false;
    try {
      const std::string file = find_tp2({e.tp2_file});
      std::shared_ptr<const Tp2File> f = parse_cached(file);
      for (const Tp2HeaderFlag& hf : f->flags) {
        if (const auto* a = std::get_if<tp2::AllowMissing>(&hf.v)) {
          // These names stay in force for the remaining entries too; the guard in run_tp2 removes
          // them.
          game_.installer_absent.insert(game_.installer_absent.begin(), a->files.begin(),
                                        a->files.end());
        }
      }
      push_translations(text_);
      pushed = true;
      register_prompts();
      Session sub;
      sub.path = e.tp2_file;
      sub.tp2 = f.get();
      sub.interactive = false;
      sub.comps = numbered_components(*f);
      // Everything is planned as Skip, so only the component answered for below is acted on.
      for (const auto& [m, mc] : sub.comps) sub.plan[m] = PlanChoice::Skip;
      // The component comes back in the language it was installed in; a number outside the file's
      // list loads no translations.
      if (e.language >= 0 && static_cast<size_t>(e.language) < f->languages.size()) {
        sub.language = &f->languages[static_cast<size_t>(e.language)];
        sub.language_number = e.language;
        log_and_print("%s [%s]\n", prompt(-1012).c_str(), sub.language->name.c_str());
        vars.set_var_string("LANGUAGE", sub.language->directory);
        for (const std::string& tra : sub.language->tra_files) load_tra(tra);
      }
      const Tp2Component& c = get_component(*f, e.component);
      // Checked again because a component it needs may have been removed for good in the meantime.
      bool requirements = true;
      for (const Tp2ComponentFlag& cf : c.flags) {
        if (const auto* r = std::get_if<tp2::RequireComponent>(&cf.v)) {
          if (!log.is_installed(r->tp2_file, required_number(r->tp2_file, r->component, r->label))) {
            requirements = false;
          }
        }
      }
      LogEntry result = e;
      if (!requirements) {
        log_and_print("\n[%s] component %d %s fails component requirements, *not* Re-Installing.\n",
                      e.tp2_file.c_str(), static_cast<int>(e.component), note.c_str());
        answer(sub, e.component, c, "U");
        result.status = LogStatus::Permanently_Uninstalled;
      } else {
        // No longer installed: the answer installs afresh without a removal first.
        log.entries[i].status = LogStatus::Permanently_Uninstalled;
        answer(sub, e.component, c, "R");
        result.status = LogStatus::Installed;
      }
      results.push_back(std::move(result));
      drop[i] = 1;
    } catch (const std::exception& ex) {
      log_and_print(
          "ERROR Re-Installing [%s] component %d %s\nTry to re-install it manually.\n%s\n",
          e.tp2_file.c_str(), static_cast<int>(e.component), note.c_str(), ex.what());
      report_failure();
      // The pass goes on with the next entry. This one keeps its place in the log, now marked as
      // removed.
      log.entries[i].status = LogStatus::Permanently_Uninstalled;
    }
    if (pushed) pop_translations(text_);
  }
  // Rebuilds the log: entries not dropped keep their order, and the handled ones follow. A
  // installed, B off for a while and C installed gives A, C, B, the order in which they were last
  // installed. Entries appended during the loop are not copied, as results already stands for
  // those components.
  std::vector<LogEntry> next;
  next.reserve(original + results.size());
  for (size_t i = 0; i < original; ++i) {
    if (!drop[i]) next.push_back(std::move(log.entries[i]));
  }
  for (LogEntry& r : results) next.push_back(std::move(r));
  log.entries = std::move(next);
}

std::string Installer::save_log_text(bool quiet) {
  std::string text = kInstallLogHeader;
  for (const LogEntry& e : log.entries) {
    LogEntry as_installed = e;
    as_installed.status = LogStatus::Installed;
    // The key is the line of the installed state without a name, so it stays the same when the
    // status changes and matches the one install stores.
    const std::string key = install_log_line(as_installed, "");
    std::string name = "???";
    auto cached = names_.find(key);
    if (quiet && cached != names_.end()) {
      name = cached->second;
    } else {
      bool pushed = false;
      try {
        const std::string file = find_tp2({e.tp2_file});
        std::shared_ptr<const Tp2File> f = parse_cached(file);
        // The other mod's texts go into a pushed table, so that they do not replace those of the
        // running file.
        push_translations(text_);
        pushed = true;
        if (e.language >= 0 && static_cast<size_t>(e.language) < f->languages.size()) {
          for (const std::string& tra :
               f->languages[static_cast<size_t>(e.language)].tra_files) {
            load_tra(tra);
          }
        }
        name = logged_name(*f, text_of_text_ref(game_, text_, get_component(*f, e.component).name));
      } catch (const std::exception&) {
        name = "???";
      }
      if (pushed) pop_translations(text_);
      // A failed lookup is cached as well, so quiet saves do not parse the same file again and
      // again.
      names_[key] = name;
    }
    if (e.status == LogStatus::Temporarily_Uninstalled) {
      // Between components a component taken off for a while is not installed: the log
      // lists it again once it is back.
      if (!quiet) {
        log_and_print("Internal Error: saving a log with temporarily uninstalled module %s",
                      install_log_line(as_installed, name).c_str());
      }
      continue;
    }
    text += install_log_line(e, name);
  }
  return text;
}

void Installer::save_log_now() { write_log(save_log_text(true)); }

// Skips the write only when the text is the one last written and the file still exists; a log
// deleted in the meantime is written again. saved_log_ changes only after a successful write, so a
// failed one is tried again at the next save.
void Installer::write_log(const std::string& text) {
  // Saved already between components: the disk holds these very bytes.
  if (text == saved_log_ && file_exists(log_path)) return;
  write_file_durable(log_path, text);
  saved_log_ = text;
}

// The closing save of a run, with every name looked up afresh. A failure is reported to the run
// and then thrown on.
void Installer::save_install_log() {
  log_or_print("Saving This Log:\n");
  log.print();
  try {
    write_log(save_log_text(false));
  } catch (const std::exception&) {
    report_failure();
    throw;
  }
}

}  // namespace tarvo
