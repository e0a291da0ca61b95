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

std::shared_ptr<const Tp2File> Installer::parse_cached(const std::string& path) {
  const std::string key = upper_ascii(path);
  auto it = parsed_.find(key);
  if (it != parsed_.end()) return it->second;
  if (callbacks_ == nullptr) throw Error("cannot parse [" + path + "] at this time");
  auto tree = std::make_shared<const Tp2File>(callbacks_->parse_tp2(path));
  parsed_[key] = tree;
  return tree;
}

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

void Installer::run_tp2(const std::string& path, const Tp2File& tp2,
                        InstallerCallbacks& callbacks) {
  Session s;
  s.path = path;
  s.tp2 = &tp2;
  s.comps = numbered_components(tp2);

  InstallerCallbacks* previous_callbacks = callbacks_;
  Session* previous_session = session_;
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
      in.parsed_.clear();
    }
  } restore{*this, previous_callbacks, previous_session, saved_absent, saved_style};
  callbacks_ = &callbacks;
  env_.compilers = callbacks.compilers();
  session_ = &s;
  parsed_.clear();
  parsed_[upper_ascii(path)] = std::shared_ptr<const Tp2File>(&tp2, [](const Tp2File*) {});

  // 1. Game settings of this file.
  for (const Tp2HeaderFlag& f : tp2.flags) {
    if (const auto* a = std::get_if<tp2::AllowMissing>(&f.v)) {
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
          if (!line) throw QuitRun{};
          int32_t n = 0;
          std::string t = *line;
          while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
          while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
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
  reinstall_pass(s);
  save_install_log();
}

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

void Installer::install(Session& s, int32_t n, const Tp2Component& c) {
  const std::string name = name_of(c.name);
  if (log.is_installed(s.path, n)) {
    log_and_print("\n%s%s%s\n", prompt(-1013).c_str(), name.c_str(), prompt(-1014).c_str());
    try {
      if (!uninstall_component(s.path, n, s.interactive)) throw Error("uninstallation error");
      log_and_print("\n%s [%s]\n\n", prompt(-1015).c_str(), name.c_str());
    } catch (const StringsNotSaved&) {
      throw;  // nothing was removed: installing over it would lose its backups
    } catch (const std::exception& e) {
      log_and_print("WARNING: unable to uninstall: %s\n", e.what());
    }
  }
  const Tp2File& tp2 = *s.tp2;
  set_backup_component(tp2.backup, n);
  // Without its uninstall record a component could not be taken off again: nothing is
  // written then.
  if (!uninstall_record_open()) {
    throw Error(strprintf("cannot write the uninstall record [%s]",
                          uninstall_record_path(tp2.backup, n).c_str()));
  }
  const std::string unsetstr = backup_component_dir(tp2.backup, n) + "/UNSETSTR." +
                               std::to_string(n);
  log_and_print("\n%s [%s]\n", prompt(-1016).c_str(), name.c_str());
  mod.warned = false;
  try {
    Host host(*this, &s);
    ActionRunner runner(env_, host, tp2, options_.continue_on_error);
    for (const Tp2HeaderFlag& f : tp2.flags) {
      if (const auto* always = std::get_if<tp2::Always>(&f.v)) runner.run_actions(always->actions);
    }
    runner.run_actions(c.actions);
    log_and_print("\n\n");
    write_unsetstr(unsetstr);
  } catch (const std::exception& e) {
    report_failure();
    log_and_print("\n%s%s%s\n", prompt(-1017).c_str(), name.c_str(), prompt(-1018).c_str());
    write_unsetstr(unsetstr);
    close_backup();
    remove_files(tp2, s.path, n, false);
    log.print();
    throw;
  }
  // A component that printed a WARN says so instead of its success line.
  const std::string done = std::exchange(mod.warned, false) ? "INSTALLED WITH WARNINGS" : prompt(-1019);
  success_messages.insert(success_messages.begin(),
                          strprintf("\n%s [%s]\n", done.c_str(), name.c_str()));
  if (has_flag<tp2::NoLogRecord>(c)) {
    log_and_print("NOT adding a Tarvo.log record. You cannot uninstall this.\n");
  } else {
    LogEntry e;
    e.tp2_file = upper_ascii(s.path);
    e.language = s.language_number;
    e.component = n;
    e.note = name;
    e.status = LogStatus::Installed;
    log.entries.push_back(std::move(e));
  }
}

// ---------------------------------------------------------------- uninstalling

bool Installer::uninstall_component(const std::string& tp2, int32_t n, bool interactive) {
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
        make_permanent(e);
        break;
      }
    }
    return true;
  }
  check_strings_saved(tp2, n);
  for (size_t i = log.entries.size(); i-- > 0;) {
    const bool target = log.entries[i].component == n && same_tp2(log.entries[i].tp2_file, tp2);
    const LogStatus status = log.entries[i].status;
    if (target && status == LogStatus::Installed) {
      const std::string logged = log.entries[i].tp2_file;
      try {
        const std::string file = find_tp2({logged, tp2});
        std::shared_ptr<const Tp2File> f = parse_cached(file);
        remove_files(*f, file, n, interactive);
      } catch (const std::exception& e) {
        log_and_print(
            "ERROR: This Mod is too old (or too new) to uninstall that component for you.\n"
            "Upgrade to the newest versions of this mod and that one and try again.\n");
        return false;
      }
      log.entries[i].status = LogStatus::Permanently_Uninstalled;
      return true;
    }
    if (target && status == LogStatus::Permanently_Uninstalled) {
      log_and_print("Internal Error: mod component [%s] %d already uninstalled\n", tp2.c_str(),
                    static_cast<int>(n));
      continue;
    }
    if (status == LogStatus::Installed) {
      const std::string other = log.entries[i].tp2_file;
      const int32_t m = log.entries[i].component;
      log_or_print("We must temporarily uninstall [%s] component %d\n", other.c_str(),
                   static_cast<int>(m));
      try {
        const std::string file = find_tp2({other});
        std::shared_ptr<const Tp2File> f = parse_cached(file);
        remove_files(*f, file, m, false);
      } catch (const std::exception& e) {
        log_and_print(
            "ERROR: This Mod is too old (or too new) to uninstall that component for you.\n"
            "Upgrade to the newest versions of this mod and that one and try again.\n[%s]\n",
            e.what());
        return false;
      }
      log.entries[i].status = LogStatus::Temporarily_Uninstalled;
    }
  }
  return false;
}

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

void Installer::make_permanent(LogEntry& e) {
  const VarValue* old = vars.get_var("%LANGUAGE%");
  const std::optional<VarValue> saved = old ? std::optional<VarValue>(*old) : std::nullopt;
  try {
    const std::string file = find_tp2({e.tp2_file});
    std::shared_ptr<const Tp2File> f = parse_cached(file);
    std::string dir;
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
    if (const auto* s = std::get_if<std::string>(&*saved)) {
      vars.set_var_string("LANGUAGE", *s);
    } else {
      vars.set_var_int("LANGUAGE", std::get<int32_t>(*saved));
    }
  }
  e.status = LogStatus::Permanently_Uninstalled;
}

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

void Installer::remove_files(const Tp2File& f, const std::string& path, int32_t n,
                             bool interactive) {
  timed("tp2 uninstall", [&] {
    const std::string dir = backup_component_dir(f.backup, n);
    try {
      undo_strings(dir + "/UNSETSTR." + std::to_string(n));
      const std::vector<BackupEntry> entries = read_uninstall_record(f.backup, n);
      log_and_print("Will uninstall %3d files for [%s] component %d.\n",
                    static_cast<int>(entries.size()), path.c_str(), static_cast<int>(n));
      for (size_t i = entries.size(); i-- > 0;) {
        const BackupEntry& e = entries[i];
        if (!e.backup.empty() && file_exists(e.backup)) {
          log_or_print("  Restoring backed-up [%s]\n", e.backup.c_str());
          // One file that cannot be put back must not keep the others from being restored;
          // its copy stays where it is.
          try {
            write_file_no_backup(e.path, read_file_bytes(e.backup));
          } catch (const std::exception& ex) {
            log_and_print("Error Uninstalling [%s] component %d:\n%s\n", path.c_str(),
                          static_cast<int>(n), ex.what());
            continue;
          }
          arch::remove_file(e.backup);
        } else {
          log_or_print("  Deleting [%s] (to restore original game condition)\n", e.path.c_str());
          // A file the component wrote may be gone already: nothing to delete then.
          if (!arch::remove_file(e.path) && errno != ENOENT) {
            log_or_print("Unable to Unlink [%s]: %s\n", e.path.c_str(), strerror(errno));
          }
        }
      }
      arch::remove_file(uninstall_record_path(f.backup, n));
      if (const Tp2Component* c = find_component(f, n)) run_uninstall_hooks(*c, interactive);
      log_and_print("Uninstalled    %3d files for [%s] component %d.\n",
                    static_cast<int>(entries.size()), path.c_str(), static_cast<int>(n));
    } catch (const std::exception& e) {
      log_and_print("Error Uninstalling [%s] component %d:\n%s\n", path.c_str(),
                    static_cast<int>(n), e.what());
    }
  });
}

void Installer::undo_strings(const std::string& record) {
  if (!file_exists(record)) {
    log_only("[%s] SET_STRING uninstall info not found\n", record.c_str());
    return;
  }
  try {
    const std::deque<StringChange> changes = decode_unsetstr(record, read_file_bytes(record));
    for (const StringChange& c : changes) {
      const auto size = static_cast<int64_t>(game_.dialog.size());
      if (c.index >= 0 && c.index < size) {
        log_only("Un-SET_STRING #%d from %s back to %s\n", static_cast<int>(c.index),
                 display_short(game_.dialog[static_cast<size_t>(c.index)], 18).c_str(),
                 display_short(c.old_male, 18).c_str());
        replace_entry(game_, c.index, c.old_male,
                      game_.dialogf ? c.old_female : c.old_male);
      } else {
        log_only("WARNING: Cannot uninstall STRING_SET #%d, out of range 0 -- %d\n",
                 static_cast<int>(c.index), static_cast<int>(size));
      }
    }
  } catch (const std::exception& e) {
    log_and_print("WARNING: Unable to uninstall STRING_SET references from [%s]: %s\n",
                  record.c_str(), e.what());
  }
  arch::remove_file(record);
}

void Installer::write_unsetstr(const std::string& record) {
  if (game_.set_strings.empty()) return;
  try {
    write_file_no_backup(record, encode_unsetstr(game_.set_strings));
    game_.set_strings.clear();
  } catch (const std::exception& e) {
    log_and_print("WARNING: Unable to write STRING_SET uninstall info to [%s]: %s\n",
                  record.c_str(), e.what());
  }
}

// ---------------------------------------------------------------- end of a run

void Installer::reinstall_pass(Session& s) {
  (void)s;
  const size_t original = log.entries.size();
  std::vector<char> drop(original, 0);
  std::vector<LogEntry> results;
  for (size_t i = 0; i < original; ++i) {
    if (log.entries[i].status != LogStatus::Temporarily_Uninstalled) continue;
    const LogEntry e = log.entries[i];
    const std::string note = note_text(e);
    log_and_print("\n%s%s%s %d %s\n", prompt(-1010).c_str(), e.tp2_file.c_str(),
                  prompt(-1011).c_str(), static_cast<int>(e.component), note.c_str());
    bool pushed = false;
    try {
      const std::string file = find_tp2({e.tp2_file});
      std::shared_ptr<const Tp2File> f = parse_cached(file);
      for (const Tp2HeaderFlag& hf : f->flags) {
        if (const auto* a = std::get_if<tp2::AllowMissing>(&hf.v)) {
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
      for (const auto& [m, mc] : sub.comps) sub.plan[m] = PlanChoice::Skip;
      if (e.language >= 0 && static_cast<size_t>(e.language) < f->languages.size()) {
        sub.language = &f->languages[static_cast<size_t>(e.language)];
        sub.language_number = e.language;
        log_and_print("%s [%s]\n", prompt(-1012).c_str(), sub.language->name.c_str());
        vars.set_var_string("LANGUAGE", sub.language->directory);
        for (const std::string& tra : sub.language->tra_files) load_tra(tra);
      }
      const Tp2Component& c = get_component(*f, e.component);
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
      log.entries[i].status = LogStatus::Permanently_Uninstalled;
    }
    if (pushed) pop_translations(text_);
  }
  std::vector<LogEntry> next;
  next.reserve(original + results.size());
  for (size_t i = 0; i < original; ++i) {
    if (!drop[i]) next.push_back(std::move(log.entries[i]));
  }
  for (LogEntry& r : results) next.push_back(std::move(r));
  log.entries = std::move(next);
}

void Installer::save_install_log() {
  std::unique_ptr<OutputFile> out = open_for_writing_no_backup(log_path);
  log_or_print("Saving This Log:\n");
  log.print();
  out->write(kInstallLogHeader);
  for (const LogEntry& e : log.entries) {
    std::string name = "???";
    bool pushed = false;
    try {
      const std::string file = find_tp2({e.tp2_file});
      std::shared_ptr<const Tp2File> f = parse_cached(file);
      push_translations(text_);
      pushed = true;
      if (e.language >= 0 && static_cast<size_t>(e.language) < f->languages.size()) {
        for (const std::string& tra : f->languages[static_cast<size_t>(e.language)].tra_files) {
          load_tra(tra);
        }
      }
      name = text_of_text_ref(game_, text_, get_component(*f, e.component).name);
      for (const Tp2HeaderFlag& hf : f->flags) {
        if (const auto* v = std::get_if<tp2::Version>(&hf.v)) name += ": " + v->text;
      }
    } catch (const std::exception&) {
      name = "???";
    }
    if (pushed) pop_translations(text_);
    if (e.status == LogStatus::Temporarily_Uninstalled) {
      LogEntry as_installed = e;
      as_installed.status = LogStatus::Installed;
      log_and_print("Internal Error: saving a log with temporarily uninstalled module %s",
                    install_log_line(as_installed, name).c_str());
      continue;
    }
    out->write(install_log_line(e, name));
  }
  out->close();
}

}  // namespace tarvo
