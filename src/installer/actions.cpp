/*
 * Executes the parsed actions of a TP2 file. ActionRunner times each action, picks its code by the
 * variant's type through Visitor, and turns an exception into either a warning or an ActionStopped
 * that ends the installation. The copying actions fill a CopyPlan and leave the work to Copier,
 * which expands the pairs, then loads, tests, patches and writes file by file. Actions communicate
 * through the shared TpEnv: variables, translations and random state left by one are seen by the
 * next, so their order matters.
 */
#include "installer/actions.h"

#include <algorithm>
#include <utility>

#include "base/arch.h"
#include "base/files.h"
#include "base/output.h"
#include "base/regex.h"
#include "base/timings.h"
#include "base/vars.h"
#include "resources/game.h"
#include "resources/key.h"
#include "resources/strings.h"
#include "installer/game_data.h"
#include "installer/install_log.h"
#include "installer/mod_actions.h"
#include "installer/patches.h"
#include "installer/script_actions.h"
#include "installer/values.h"

namespace tarvo {

const char* action_phase(const Tp2Action& action);

namespace {

std::string display_text(TpEnv& env, const TextRef& ref) {
  return text_of_text_ref(env.game, env.text, ref);
}

// "a/b/c.itm" -> "a/b" ("." without a folder part), the way the copy variables name it.
std::string dir_part(const std::string& path) { return arch::directory_part(path); }

// "a/b/c.itm" -> "c".
std::string res_part(const std::string& path) {
  return split_extension(arch::last_component(path)).first;
}

// Restores the translation stack on every way out of a USING block.
struct TranslationsPushed {
  TextState& text;
  // Translations loaded after this point go onto the pushed copy, so they disappear at the pop and
  // the outer set comes back unchanged.
  explicit TranslationsPushed(TextState& t) : text(t) { push_translations_copy(text); }
  ~TranslationsPushed() { pop_translations(text); }
};

// The choices in which the copying actions differ. The patches and conditions are borrowed from
// the action, so they must be set before Copier runs and must outlive it.
struct CopyPlan {
  // Sources are resource names looked up in the game, not paths on disk.
  bool from_game = false;
  // The first half of a pair is a regular expression over resource names, and the second half is
  // the folder that receives the matches.
  bool by_pattern = false;
  // Alone, it expands the source through arch::glob; together with by_pattern, it adds the files
  // of the override folder to the candidate names.
  bool glob = false;
  bool backup = true;
  // Holds back the writes until the last source has been read, for copies whose targets are also
  // sources.
  bool deferred = false;
  std::vector<tp2::CopyPair> pairs;
  const std::vector<Tp2Patch>* patches = nullptr;
  const std::vector<Tp2CopyCondition>* conditions = nullptr;
};

struct DeferredWrite {
  std::string source;
  std::string target;
  std::string bytes;
};

// Carries out one CopyPlan. It keeps only references to the environment and the plan, so both must
// live until run() returns.
class Copier {
 public:
  Copier(TpEnv& env, const CopyPlan& plan) : env_(env), plan_(plan) {}

  void run() {
    std::vector<tp2::CopyPair> pairs = expand();
    // The number counts pairs, so a source folder counts as one however many files it holds, and
    // files that a condition later skips are included.
    log_and_print("Copying%s %d file%s ...\n", plan_.patches->empty() ? "" : " and patching",
                  static_cast<int>(pairs.size()), pairs.size() == 1 ? "" : "s");
    for (const tp2::CopyPair& pair : pairs) {
      std::string source = pair.from;
      std::string dest = pair.to;
      // Plain pairs are substituted only when their turn comes, so they see variables set by the
      // copies before them; expand() has already evaluated the arguments of the other forms.
      if (!plan_.by_pattern && !plan_.glob) {
        source = env_.vars.substitute_vars(source);
        dest = env_.vars.substitute_vars(dest);
      }
      // A source folder is copied one level deep: its files go to the same names under dest, and
      // its subfolders are skipped.
      if (!plan_.from_game && is_directory(source)) {
        for (const std::string& entry : list_directory(source)) {
          if (!is_plain_name(entry)) continue;
          const std::string inner = source + "/" + entry;
          if (is_directory(inner)) continue;
          copy_one(inner, dest + "/" + entry);
        }
      } else {
        copy_one(source, dest);
      }
    }
    // Reached only when the loop ended without an exception, so a failing load or patch leaves
    // none of the deferred files written.
    for (const DeferredWrite& w : deferred_) write(w.source, w.target, w.bytes);
  }

 private:
  TpEnv& env_;
  const CopyPlan& plan_;
  std::vector<DeferredWrite> deferred_;

  std::vector<tp2::CopyPair> expand() {
    std::vector<tp2::CopyPair> out;
    if (plan_.by_pattern) {
      std::vector<std::string> candidates = resource_names(env_.game.key);
      if (plan_.glob) {
        for (const std::string& entry : list_directory("override")) {
          // Upper-casing makes two spellings of a name equal, so the unique step below can merge
          // them.
          if (!is_directory("override/" + entry)) candidates.push_back(upper_ascii(entry));
        }
      }
      for (const tp2::CopyPair& written : plan_.pairs) {
        const tp2::CopyPair pair{string_arg(env_, written.from), string_arg(env_, written.to)};
        Regex re = Regex::get(pair.from, RegexFlags::ignore_case);
        std::vector<std::string> matches;
        for (const std::string& name : candidates) {
          // The name becomes the last part of the target path, so one with a separator is refused.
          // The pattern has to match at the start of the name but need not reach its end: "sw1h"
          // takes in "SW1H01.ITM".
          if (is_plain_name(name) && re.matches_prefix(name)) matches.push_back(name);
        }
        // Sorting gives a fixed copy order and puts equal names side by side, which unique needs;
        // a resource found both in the key and in override is then copied once.
        std::sort(matches.begin(), matches.end());
        matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
        if (matches.empty()) {
          // A pattern without matches stays as a pair, so copy_one tries the pattern text itself
          // as a resource name and the pair does not vanish silently.
          out.push_back(pair);
        } else {
          for (const std::string& m : matches) out.push_back({m, pair.to + "/" + m});
        }
      }
    } else if (plan_.glob) {
      for (const tp2::CopyPair& written : plan_.pairs) {
        const tp2::CopyPair pair{string_arg(env_, written.from), string_arg(env_, written.to)};
        log_only("Calling Arch.glob: %s\n", pair.from.c_str());
        arch::glob(pair.from, [&](const std::string& match) {
          log_only("Callback from Arch.glob: %s\n", match.c_str());
          // Each match keeps the same target; copy_one adds the file name when that target is an
          // existing folder.
          out.push_back({match, pair.to});
        });
        log_only("Arch.glob returned.\n");
      }
    } else {
      out = plan_.pairs;
    }
    return out;
  }

  // For the source "mod/itm/a.itm", the directory is "mod/itm", the file "a.itm" and the res "a".
  // The DEST_ values come from dest as written, before copy_one adds a file name to a folder.
  void set_copy_vars(const std::string& source, const std::string& dest) {
    VarStore& v = env_.vars;
    v.set_var_string("SOURCE_DIRECTORY", dir_part(source));
    v.set_var_string("SOURCE_FILESPEC", source);
    v.set_var_string("SOURCE_FILE", arch::last_component(source));
    v.set_var_string("SOURCE_RES", res_part(source));
    v.set_var_string("DEST_DIRECTORY", dir_part(dest));
    v.set_var_string("DEST_FILESPEC", dest);
    v.set_var_string("DEST_FILE", arch::last_component(dest));
    v.set_var_string("DEST_RES", res_part(dest));
  }

  std::string load(const std::string& source) {
    if (plan_.from_game) {
      auto [base, ext] = split_extension(source);
      return load_resource(env_.game, "COPY", true, base, ext).bytes;
    }
    return load_file(source);
  }

  // The conditions in order, each only while the earlier ones held.
  bool conditions_hold(const std::string& source, const std::string& dest,
                       const std::string& bytes) {
    // Conditions of other kinds fall through as held, because copy_one tests them itself:
    // CondIfExists before loading and CondButOnlyIfItChanges after patching.
    for (const Tp2CopyCondition& c : *plan_.conditions) {
      if (const auto* x = std::get_if<tp2::CondIf>(&c.v)) {
        const std::string pattern = string_arg(env_, x->pattern);
        if (!Regex::get(pattern, RegexFlags::ignore_case).found_in(bytes)) {
          log_only("Not copying [%s] to [%s] because it does NOT contain [%s]\n",
                   source.c_str(), dest.c_str(), pattern.c_str());
          return false;
        }
      } else if (const auto* x = std::get_if<tp2::CondUnless>(&c.v)) {
        const std::string pattern = string_arg(env_, x->pattern);
        if (Regex::get(pattern, RegexFlags::ignore_case).found_in(bytes)) {
          log_only("Not copying [%s] to [%s] because it DOES contain [%s]\n", source.c_str(),
                   dest.c_str(), pattern.c_str());
          return false;
        }
      } else if (const auto* x = std::get_if<tp2::CondIfSizeIs>(&c.v)) {
        // Compared in 64 bits; the narrowing to int below affects only the log line.
        if (static_cast<int64_t>(bytes.size()) != x->size) {
          log_only("Not copying [%s] to [%s] because size is %d, NOT %d\n", source.c_str(),
                   dest.c_str(), static_cast<int>(bytes.size()), static_cast<int>(x->size));
          return false;
        }
      } else if (const auto* x = std::get_if<tp2::CondIfEval>(&c.v)) {
        const int32_t value = eval_value(env_, x->value);
        if (value == 0) {
          log_only("Not copying [%s] to [%s] because condition evaluates to %ld\n",
                   source.c_str(), dest.c_str(), static_cast<long>(value));
          return false;
        }
      }
    }
    return true;
  }

  template <class Condition>
  bool has_condition() const {
    for (const Tp2CopyCondition& c : *plan_.conditions) {
      if (std::holds_alternative<Condition>(c.v)) return true;
    }
    return false;
  }

  bool source_exists(const std::string& source) {
    // An inlined file counts as an existing source although nothing is on disk.
    if (!plan_.from_game) return find_inlined_file(source) != nullptr || is_regular_file(source);
    return file_exists_in_game(env_, source);
  }

  // Takes one file from source to target. The order is fixed: existence test, variables, load,
  // read patches, conditions, patches, change test, write. An early return leaves the target
  // untouched.
  void copy_one(const std::string& source, const std::string& dest) {
    // Tested before load(), so an optional source that is missing is skipped and not treated as an
    // error. The copy variables then keep the values of the previous file.
    if (has_condition<tp2::CondIfExists>() && !source_exists(source)) {
      log_only("Not copying [%s] to [%s] because it does not exist\n", source.c_str(), dest.c_str());
      return;
    }
    set_copy_vars(source, dest);
    std::string bytes = load(source);
    // This is the size as loaded; patches that grow or shrink the buffer do not update it.
    env_.vars.set_var_int("SOURCE_SIZE", static_cast<int32_t>(bytes.size()));
    const bool but_only = has_condition<tp2::CondButOnlyIfItChanges>();
    std::string original;
    // The second copy of the bytes is made only when the change test will need it, and before any
    // patch code sees the buffer.
    if (but_only) original = bytes;
    std::string target = dest;
    // With the source "mod/a.itm" and an existing folder "override", the target is
    // "override/a.itm".
    if (is_directory(dest)) target = dest + "/" + arch::last_component(source);
    // The patches name the buffer after the file it becomes.
    read_patches(env_, target, bytes, *plan_.patches);
    // The conditions judge the contents before apply_patches, but after read_patches, so an
    // evaluated condition sees the state that read_patches left in the environment.
    if (!conditions_hold(source, dest, bytes)) return;
    try {
      apply_patches(env_, target, bytes, *plan_.patches);
    } catch (const std::exception& e) {
      log_and_print("ERROR: [%s] -> [%s] Patching Failed (COPY) (%s)\n", source.c_str(),
                    dest.c_str(), e.what());
      throw;
    }
    if (but_only) {
      // The comparison is with the loaded source, not with the file at the target: an unpatched
      // file is not written even when the target does not exist yet.
      const bool same = timed("BUT_ONLY", [&] { return bytes == original; });
      if (same) {
        log_only("Not copying [%s] to [%s] because it did not change\n", source.c_str(),
                 target.c_str());
        return;
      }
    }
    if (plan_.deferred) {
      deferred_.push_back({source, target, std::move(bytes)});
    } else {
      write(source, target, bytes);
    }
  }

  // Writes one finished file. A failure to open is logged with both names before it is passed on,
  // since the exception alone need not name the source.
  void write(const std::string& source, const std::string& target, const std::string& bytes) {
    timed("saving files", [&] {
      std::unique_ptr<OutputFile> out;
      try {
        out = plan_.backup ? open_for_writing(target) : open_for_writing_no_backup(target);
      } catch (const std::exception& e) {
        log_and_print("ERROR: COPY ~%s~ ~%s~ FAILED: cannot open target: %s\n", source.c_str(),
                      target.c_str(), e.what());
        throw;
      }
      out->write(bytes);
      // Closed explicitly inside the timed block, so an error while finishing the file surfaces
      // before the "Copied" line is logged.
      out->close();
    });
    if (plan_.backup) {
      log_only("Copied [%s] to [%s]\n", source.c_str(), target.c_str());
    } else {
      log_only("Copied [%s] to [%s] (NO BACKUP MADE!)\n", source.c_str(), target.c_str());
    }
  }
};

}  // namespace

// Replaces each unbroken run of CR and LF characters by a single CR LF, which also removes blank
// lines: "a\n\n\r\nb" becomes "a\r\nb". Text without a line end is returned unchanged.
std::string normalise_line_ends(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\r' || s[i] == '\n') {
      while (i < s.size() && (s[i] == '\r' || s[i] == '\n')) ++i;
      out += "\r\n";
    } else {
      out += s[i++];
    }
  }
  return out;
}

namespace {

bool command_is_tp2(const std::string& command) {
  return upper_ascii(split_extension(command).second) == "TP2";
}

// Nothing runs here: a TP2 name goes to the host's queue of TP2 files, and another command is
// handed over for the end of the run.
void at_exit_command(TpEnv& env, ActionHost& host, const std::string& raw) {
  const std::string command = env.vars.substitute_vars(raw);
  if (command_is_tp2(command)) {
    host.queue_tp2(command);
  } else {
    host.add_exit_command(arch::rewrite_view(command));
  }
}

// The uniformly shuffled names, no name left in its place when there are two or more.
std::vector<std::string> derange(Random& rng, const std::vector<std::string>& names) {
  // Sorting the indices by random keys gives the shuffle. Keys 9, 2, 5 give the order 1, 2, 0,
  // which is accepted; keys 1, 2, 3 give 0, 1, 2, which leaves names in place and is drawn again.
  // Positions are compared, not names, so a name listed twice may still receive its own twin.
  const size_t n = names.size();
  std::vector<size_t> order(n);
  for (int attempt = 0;; ++attempt) {
    std::vector<std::pair<uint64_t, size_t>> keyed;
    keyed.reserve(n);
    for (size_t i = 0; i < n; ++i) keyed.push_back({rng.next_u64(), i});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    bool fixed = false;
    for (size_t i = 0; i < n; ++i) {
      order[i] = keyed[i].second;
      if (order[i] == i) fixed = true;
    }
    // Fewer than two names cannot change places, so without this test a single name would be
    // redrawn until the fallback.
    if (n < 2 || !fixed) break;
    if (attempt > 100000) {  // practically unreachable: fall back to a rotation
      // For n of at least 2, (i + 1) % n never equals i, so the rotation meets the same promise:
      // three names get the order 1, 2, 0.
      for (size_t i = 0; i < n; ++i) order[i] = (i + 1) % n;
      break;
    }
  }
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(names[order[i]]);
  return out;
}

// The action's keyword, but for the kinds the timing table names by their family.
struct PhaseName {
  // Kept whole because tp2_keyword needs the action, not just the alternative being visited. The
  // overloads for a specific kind win over the template, which serves the remaining kinds.
  const Tp2Action& action;
  const char* operator()(const tp2::Copy&) const { return "COPY"; }
  const char* operator()(const tp2::InlinedFile&) const { return "<<<<<<<<"; }
  const char* operator()(const tp2::Extend&) const { return "EXTEND_*"; }
  const char* operator()(const tp2::AtCommand&) const { return "AT_*"; }
  const char* operator()(const tp2::Print&) const { return "PATCH_PRINT"; }
  const char* operator()(const tp2::ActionIf&) const { return "PATCH_IF"; }
  template <class Other>
  const char* operator()(const Other&) const { return tp2_keyword(action); }
};

}  // namespace

// Stops at the first condition that does not hold; an empty list holds. The two subjects differ
// only in how the log lines describe the append, with eval_subject used for evaluated conditions.
bool append_conditions_hold(TpEnv& env, const std::string& bytes,
                            const std::vector<Tp2CopyCondition>& conditions,
                            const std::string& subject, const std::string& eval_subject) {
  const char* s = subject.c_str();
  for (const Tp2CopyCondition& c : conditions) {
    if (const auto* x = std::get_if<tp2::CondIf>(&c.v)) {
      const std::string pattern = string_arg(env, x->pattern);
      if (!Regex::get(pattern, RegexFlags::ignore_case).found_in(bytes)) {
        log_only("Not appending %s because it does NOT contain [%s]\n", s, pattern.c_str());
        return false;
      }
      log_only("Appending %s because it DOES contain [%s]\n", s, pattern.c_str());
    } else if (const auto* x = std::get_if<tp2::CondUnless>(&c.v)) {
      const std::string pattern = string_arg(env, x->pattern);
      if (Regex::get(pattern, RegexFlags::ignore_case).found_in(bytes)) {
        log_only("Not appending %s because it DOES contains [%s]\n", s, pattern.c_str());
        return false;
      }
      log_only("Appending %s because it does NOT contain [%s]\n", s, pattern.c_str());
    } else if (const auto* x = std::get_if<tp2::CondIfSizeIs>(&c.v)) {
      // This condition fails without a log line, unlike the others tested here.
      if (static_cast<int64_t>(bytes.size()) != x->size) return false;
    } else if (const auto* x = std::get_if<tp2::CondIfEval>(&c.v)) {
      const long value = eval_value(env, x->value);
      if (value == 0) {
        log_only("Not appending %s because condition evaluates to %ld\n", eval_subject.c_str(),
                 value);
        return false;
      }
      log_only("Appending %s because condition evaluates to %ld\n", eval_subject.c_str(), value);
    }
  }
  return true;
}

const char* action_phase(const Tp2Action& action) { return std::visit(PhaseName{action}, action.v); }

// Both separators are refused on every platform, so a name that passes can be appended to a folder
// without leading out of it.
bool is_plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

// The immediate counterpart of at_exit_command: a shell command runs before this returns, but a
// TP2 file is still only queued.
void run_at_command_now(TpEnv& env, ActionHost& host, const std::string& raw) {
  const std::string command = env.vars.substitute_vars(raw);
  if (command_is_tp2(command)) {
    host.queue_tp2(command);
  } else {
    arch::run_shell_command(arch::native_command_path(arch::rewrite_view(command)));
  }
}

ActionRunner::ActionRunner(TpEnv& env, ActionHost& host, const Tp2File& tp2,
                           bool continue_on_error)
    : env_(env),
      host_(host),
      tp2_(tp2),
      continue_on_error_(continue_on_error),
      previous_inner_(env.inner_action) {
  // The environment points at the innermost runner, so nested work started through it reaches this
  // one. Runners must end in the reverse order of their creation, or the destructor would restore
  // the wrong one.
  env_.inner_action = this;
}

ActionRunner::~ActionRunner() { env_.inner_action = previous_inner_; }

void ActionRunner::run_actions(const std::vector<Tp2Action>& actions) {
  // An ActionStopped ends the loop and the remaining actions are not run; when errors are being
  // continued past, the loop simply moves to the next action.
  for (const Tp2Action& a : actions) run_action(a);
}

void ActionRunner::run_action(const Tp2Action& action) {
  try {
    timed(action_phase(action), [&] { dispatch(action); });
  } catch (const ActionStopped&) {
    // The failure was already reported where it occurred. An action failing inside an ActionIf
    // passes through here once per enclosing level, and without this handler each level would
    // report it again or turn the stop into a warning.
    throw;
  } catch (const std::exception& e) {
    if (continue_on_error_) {
      // Nothing is undone at this point: files written and variables set before the failure
      // remain, and later actions build on them.
      log_and_print("WARNING: Continuing despite [%s]\n", e.what());
      return;
    }
    host_.report_failure();
    log_and_print("Stopping installation because of error.\n");
    throw ActionStopped(e.what());
  }
}

// One operator per action kind; the kinds not built yet are refused by name.
struct ActionRunner::Visitor {
  ActionRunner& runner;
  const Tp2Action& action;
  TpEnv& env_;
  ActionHost& host_;

  // Nested actions go back through the runner, so each gets its own timing and error handling.
  void run_actions(const std::vector<Tp2Action>& actions) const { runner.run_actions(actions); }

  void operator()(const tp2::Copy& a) const {
      CopyPlan plan;
      // Only the Files kind reads paths from disk; ExistingRegexp sets this flag and the next one
      // together.
      plan.from_game = a.kind != tp2::CopyKind::Files;
      plan.by_pattern = a.kind == tp2::CopyKind::ExistingRegexp;
      plan.glob = a.glob;
      plan.backup = !a.plus;
      plan.pairs = a.pairs;
      plan.patches = &a.patches;
      plan.conditions = &a.conditions;
      Copier(env_, plan).run();
  }

  void operator()(const tp2::CopyRandom& a) const {
      CopyPlan plan;
      plan.from_game = true;
      // The targets are names from the same group as the sources. In a group of A.ITM and B.ITM
      // the two swap, and writing the first at once could make the second load read the new B.ITM.
      plan.deferred = true;
      plan.patches = &a.patches;
      plan.conditions = &a.conditions;
      // Each group is shuffled within itself, but the pairs gather in one plan, so no group is
      // written until the last one has been read.
      for (const std::vector<std::string>& group : a.groups) {
        log_and_print("Randomizing %d file(s) ...\n", static_cast<int>(group.size()));
        std::vector<std::string> shuffled = derange(env_.rng, group);
        // The copies land in the override folder, where the game reads them.
        for (size_t i = 0; i < group.size(); ++i) {
          plan.pairs.push_back({group[i], "override/" + shuffled[i]});
        }
      }
      Copier(env_, plan).run();
  }

  void operator()(const tp2::RandomSeed& a) const {
      // Going through int64_t first extends the sign, which gives a negative seed one fixed 64-bit
      // value: -1 becomes 0xFFFFFFFFFFFFFFFF.
      env_.rng.seed_with(
          static_cast<uint64_t>(static_cast<int64_t>(text_to_value(env_, string_arg(env_, a.seed)))));
  }

  void operator()(const tp2::InlinedFile& a) const {
      const std::string name = env_.vars.substitute_vars(a.name);
      log_only("Defined Inlined File [%s] (length %d)\n", name.c_str(),
               static_cast<int>(a.contents.size()));
      // Later actions find the contents under the substituted name; the contents themselves are
      // stored without substitution.
      add_inlined_file(name, a.contents);
  }

  void operator()(const tp2::Mkdir& a) const {
      log_and_print("Creating %d director%s\n", static_cast<int>(a.dirs.size()),
                    a.dirs.size() == 1 ? "y" : "ies");
      // The names are evaluated together before the first folder is made.
      for (const std::string& d : string_args(env_, a.dirs)) arch::make_directory(d, 0777);
  }

  void operator()(const tp2::RequireFile& a) const {
      log_and_print("Checking for required files ...\n");
      const std::string file = string_arg(env_, a.file);
      if (file_exists(file)) {
        log_or_print("[%s] %d bytes\n", file.c_str(), static_cast<int>(file_size(file)));
      } else {
        log_and_print("[%s] not found\n", file.c_str());
        log_and_print("\n%s\n", display_text(env_, a.message).c_str());
        // The exception carries just the file name, as the explanation is already printed;
        // run_action then decides between stopping and continuing.
        throw Error(file);
      }
  }

  void operator()(const tp2::ForbidFile& a) const {
      log_and_print("Checking for forbidden files ...\n");
      const std::string file = string_arg(env_, a.file);
      if (file_exists(file)) {
        log_and_print("[%s] found: %d bytes\n", file.c_str(),
                      static_cast<int>(file_size(file)));
        log_and_print("\n%s\n", display_text(env_, a.message).c_str());
        throw Error(file);
      }
      log_or_print("[%s] not found (as desired)\n", file.c_str());
  }

  void operator()(const tp2::Append& a) const {
      log_and_print("Appending to files ...\n");
      const std::string text = env_.vars.substitute_vars(a.text);
      const std::string file = string_arg(env_, a.file);
      auto [base, ext] = split_extension(upper_ascii(file));
      std::string old = load_resource(env_.game, "APPEND", true, base, ext).bytes;
      const char* f = file.c_str();
      // The conditions look at the resource as it was before the append, so a CondUnless on part
      // of the new text can keep it from being added twice.
      if (!append_conditions_hold(env_, old, a.conditions,
                                  strprintf("[%.10s...] to [%s]", text.c_str(), f),
                                  strprintf("[%.10s] to [%s]", text.c_str(), f))) {
        return;
      }
      // The added CR LF merges with line ends already closing the old text, so the new text starts
      // on its own line without a gap: "x\n" gives "x\r\n", then the text. Blank lines in the old
      // part are lost, while the new text keeps its own line ends.
      const std::string bytes = normalise_line_ends(old + "\r\n") + text + "\r\n";
      // The result always goes to the override folder, wherever the old contents were read from.
      timed("saving files", [&] { write_file("override/" + file, bytes); });
      log_or_print("Appended text to [%s]\n", f);
  }

  void operator()(const tp2::StringSet& a) const {
      // Optional, so that without a translation file the current translations stay in use and
      // nothing is popped at the end.
      std::optional<TranslationsPushed> pushed;
      if (a.using_tra) {
        pushed.emplace(env_.text);
        host_.load_tra(env_.vars.substitute_vars(*a.using_tra));
      }
      for (const tp2::StringSetItem& item : a.items) {
        std::vector<StrRef> targets;
        int32_t n = 0;
        const std::string target = string_arg(env_, item.target);
        // A number names one string directly. Other text selects the strings that dialog_index
        // finds for it, possibly several; with no match nothing is set and no error is raised.
        if (string_to_int32(target, &n)) {
          targets.push_back(n);
        } else {
          targets = env_.game.dialog_index.all(env_.game.dialog, target);
        }
        for (StrRef s : targets) set_string(env_.game, env_.text, s, item.text, false);
      }
  }

  void operator()(const tp2::StringSetRange& a) const {
      TranslationsPushed pushed(env_.text);
      host_.load_tra(env_.vars.substitute_vars(a.using_tra));
      // Both ends are included, and a first above last does nothing. The 64-bit counter can step
      // past a last of 2147483647 without overflowing. The same number names the string and its
      // translation, so 100 to 102 sets string 100 from translation 100, and so on.
      for (int64_t i = a.first; i <= a.last; ++i) {
        const auto n = static_cast<int32_t>(i);
        set_string(env_.game, env_.text, n, TextRef::by_translation(n), false);
      }
  }

  void operator()(const tp2::Fail& a) const {
      const std::string text = display_text(env_, a.message);
      log_and_print("FAILURE:\n%s\n", text.c_str());
      // The message is thrown as well as printed, so it also appears as the reason if the
      // installation continues past the failure.
      throw Error(text);
  }

  void operator()(const tp2::Print& a) const {
      // Substitution comes after the translation lookup, so variables inside a translated message
      // are expanded too.
      const std::string text = env_.vars.substitute_vars(display_text(env_, a.message));
      log_and_print("\n%s\n", text.c_str());
  }

  void operator()(const tp2::ActionIf& a) const {
      if (eval_value(env_, a.cond) != 0) {
        run_actions(a.then_actions);
      } else {
        run_actions(a.else_actions);
      }
  }

  void operator()(const tp2::Uninstall& a) const {
      const std::string tp2_file = string_arg(env_, a.tp2_file);
      // A component that is not installed counts as success, because the wanted state already
      // holds; only a failed removal raises an error.
      if (host_.is_installed(tp2_file, a.component)) {
        if (!host_.uninstall_component(tp2_file, a.component)) {
          throw Error(strprintf("unable to uninstall %s component #%d", tp2_file.c_str(),
                                static_cast<int>(a.component)));
        }
      } else {
        log_or_print("%s component #%d not present, good.\n", tp2_file.c_str(),
                     static_cast<int>(a.component));
      }
  }

  void operator()(const tp2::AtCommand& a) const {
      // Other kinds of command have no effect when the action is reached, and an InteractiveExit
      // command counts only if the host is interactive.
      if (a.kind == tp2::AtKind::Exit ||
          (a.kind == tp2::AtKind::InteractiveExit && host_.interactive())) {
        at_exit_command(env_, host_, a.command);
      }
  }

  void operator()(const Tp2ActionExt& a) const { run_action_ext(env_, host_, runner, a); }

  void operator()(const tp2::AppendCol& a) const { append_col(env_, a); }
  void operator()(const tp2::SetCol& a) const { set_col(env_, a); }
  void operator()(const tp2::AddMusic& a) const { add_music(env_, runner, a); }
  void operator()(const tp2::AddProjectile& a) const { add_projectile(env_, runner, a); }
  void operator()(const tp2::AddKit& a) const { add_kit(env_, runner, a); }

  void operator()(const tp2::Compile&) const {
    // The whole action is passed on, not the visited alternative, because run_compile takes a
    // Tp2Action.
    run_compile({env_, host_, runner.tp2_}, action);
  }

  void operator()(const tp2::Extend&) const { run_extend({env_, host_, runner.tp2_}, action); }

  // The kinds not built yet.
  template <class Unbuilt>
  void operator()(const Unbuilt&) const {
    // A kind added to the variant without an operator of its own still builds and ends up here.
    // The refusal is handled like any other error, so it becomes a warning when errors are
    // continued past.
    throw Error(std::string(tp2_keyword(action)) + " is not supported in this build");
  }
};

void ActionRunner::dispatch(const Tp2Action& action) {
  std::visit(Visitor{*this, action, env_, host_}, action.v);
}
}  // namespace tarvo
