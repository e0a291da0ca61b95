// The D compiler: the phases of a compilation, the application of every D action, label
// resolution and the writing of the dialogues touched.
#include "base/text.h"
#include "dialogues/d_compile.h"
#include "dialogues/dlg.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/regex.h"
#include "base/timings.h"
#include "lang/dlexer.h"
#include "resources/key.h"

namespace tarvo {

namespace {

// A dialogue of the game as the compiler sees it: a missing one is an empty dialogue, after
// the game context's not-found lines (with the action's name), so that a misspelt name in an
// APPEND or EXTEND is seen.
Dialog load_dialog(GameContext& game, DContext& ctx, const std::string& name,
                   const std::string& context) {
  // Only a missing resource becomes an empty dialogue; any other failure, such as one from
  // read_dlg, passes on to the caller.
  LoadedResource r;
  try {
    r = load_resource(game, context, true, name, "DLG");
  } catch (const NotFound&) {
    Dialog d;
    d.name = name;
    return d;
  }
  return read_dlg(name, r.bytes, ctx.links);
}

// Returns the dialogue under its upper-cased name, reading it on first use. Whatever enters
// ctx.loaded here is later resolved and written out by write_loaded_dialogs, even if no action
// changes it, so dialogues that are merely read from must not come through here.
Dialog& ensure_loaded(GameContext& game, DContext& ctx, const std::string& raw_name,
                      const std::string& context) {
  const std::string name = upper_ascii(raw_name);
  auto it = ctx.loaded.find(name);
  if (it != ctx.loaded.end()) return it->second;
  Dialog d = load_dialog(game, ctx, name, context);
  d.name = name;
  return ctx.loaded.emplace(name, std::move(d)).first->second;
}

// For actions whose dialogue an earlier phase must already have loaded. It throws instead of
// loading, so an action type that load_named leaves out fails here.
Dialog& loaded_dialog(DContext& ctx, const std::string& raw_name) {
  auto it = ctx.loaded.find(upper_ascii(raw_name));
  if (it == ctx.loaded.end()) throw Error("dialogue " + raw_name + " is not loaded");
  return it->second;
}

// ---- COPY_TRANS --------------------------------------------------------------------------

struct CopyTransExpander {
  GameContext& game;
  DContext& ctx;
  std::map<std::string, Dialog> fresh;  // dialogues read for copying only (not compiled)

  // Prefers the dialogue being compiled, so a copy sees the states that BEGIN and APPEND_EARLY
  // added; those of APPEND are not there yet in this phase. Other dialogues are read once and kept
  // in fresh, outside ctx.loaded, so that they are not written out.
  const Dialog& source(const std::string& raw_name) {
    const std::string name = upper_ascii(raw_name);
    auto it = ctx.loaded.find(name);
    if (it != ctx.loaded.end()) return it->second;
    auto f = fresh.find(name);
    if (f == fresh.end()) f = fresh.emplace(name, load_dialog(game, ctx, name, "COPY_TRANS")).first;
    return f->second;
  }

  // `in` with every CopyTrans transition replaced by the transitions it names. Copied
  // transitions that are COPY_TRANS themselves are expanded too (a cycle fails).
  std::vector<Transition> expand(const std::vector<Transition>& in, int depth = 0) {
    std::vector<Transition> out;
    out.reserve(in.size());
    for (const Transition& t : in) {
      if (t.next.kind != TransitionTarget::Kind::CopyTrans) {
        out.push_back(t);
        continue;
      }
      try {
        // The outermost call has depth 0, so 65 nested levels are allowed and a COPY_TRANS met at
        // depth 65 fails. This is what ends a cycle, such as a state that copies itself.
        if (depth > 64) throw Error("COPY_TRANS refers to itself");
        const Dialog& d = source(t.next.dialog);
        // For a dialogue held only in fresh, resolve_label finds nothing in ctx.loaded and accepts
        // the label only if it is a number.
        const int32_t n = resolve_label(ctx, upper_ascii(t.next.dialog), t.next.label);
        if (n < 0 || static_cast<size_t>(n) >= d.states.size()) {
          log_and_print("ERROR: COPY_TRANS %s state #%d out of range 0-%d, SKIPPED\n",
                        t.next.dialog.c_str(), n, static_cast<int>(d.states.size()));
          throw Error("COPY_TRANS out of range");
        }
        std::vector<Transition> copies = d.states[static_cast<size_t>(n)].transitions;
        // The expanded copies take the place of the COPY_TRANS entry, in order. With [a,
        // COPY_TRANS, b] and a source state holding [x, y], the result is [a, x, y, b].
        for (Transition& c : expand(copies, depth + 1)) out.push_back(std::move(c));
      } catch (const std::exception&) {
        // The exception passes through each level of the recursion; testing the depth logs the
        // message once.
        if (depth == 0) log_and_print("ERROR: Cannot process COPY_TRANS\n");
        throw;
      }
    }
    return out;
  }

  void expand_states(std::vector<DialogState>& states) {
    for (DialogState& s : states) {
      if (std::any_of(s.transitions.begin(), s.transitions.end(), [](const Transition& t) {
            return t.next.kind == TransitionTarget::Kind::CopyTrans;
          })) {
        // The new list is complete before it is assigned, so a failure in expand leaves the
        // state's transitions as they were.
        s.transitions = expand(s.transitions);
      }
    }
  }
};

// ---- applying actions ------------------------------------------------------------------------

struct Applier {
  GameContext& game;
  DContext& ctx;

  // The state `label` names in `d`, or nullptr after the out-of-range warning.
  DialogState* state_of(const char* action, Dialog& d, const std::string& label) {
    const int32_t n = resolve_label(ctx, d.name, label);
    if (n < 0 || static_cast<size_t>(n) >= d.states.size()) {
      log_or_print("WARNING: %s state #%d out of range 0-%d, SKIPPED\n", action, n,
                   static_cast<int>(d.states.size()));
      return nullptr;
    }
    return &d.states[static_cast<size_t>(n)];
  }

  // Inserts the same transitions into each state named, keeping their order. Without a position
  // they go before or after all existing ones. With one, the position counts from the front for
  // the top form and from the back for the bottom form: in a state with [a, b, c], position 1 puts
  // them between a and b for top, and between b and c for bottom. A label out of range is skipped
  // with a warning, and the other labels still apply.
  void extend(const char* action, bool top, const DExtend& a) {
    Dialog& d = loaded_dialog(ctx, a.dialog);
    for (const std::string& label : a.labels) {
      const int32_t n = resolve_label(ctx, d.name, label);
      if (n < 0 || static_cast<size_t>(n) >= d.states.size()) {
        log_or_print("WARNING: %s state #%d out of range 0-%d, SKIPPED\n", action, n,
                     static_cast<int>(d.states.size()));
        continue;
      }
      std::vector<Transition>& ts = d.states[static_cast<size_t>(n)].transitions;
      if (!a.position) {
        ts.insert(top ? ts.begin() : ts.end(), a.transitions.begin(), a.transitions.end());
        continue;
      }
      int32_t p = *a.position;
      if (p < 0) throw Error(strprintf("%s #position must be non-negative", action));
      const int32_t count = static_cast<int32_t>(ts.size());
      if (p >= count) {
        log_or_print("WARNING: %s #position %d out of range 0-%d\n", action, p, count);
        // Too large a position is cut to count - 1, so with three transitions position 5 becomes
        // 2. For a state with no transitions this gives -1, which the next check turns into an
        // error before any iterator is computed.
        p = count - 1;
      }
      if (p < 0) {
        throw Error(strprintf("%s #position: state %d has no transitions", action, n));
      }
      const auto at = top ? ts.begin() + p : ts.end() - p;
      ts.insert(at, a.transitions.begin(), a.transitions.end());
    }
  }

  // Replaces whole states but keeps the weights the dialogue already had; the weight given in the
  // D source serves only for the warnings. The first loop decides which warning fits.
  void replace(const DReplace& a) {
    Dialog& d = loaded_dialog(ctx, a.dialog);
    int nontrivial = 0;
    int position = 0;
    for (const DialogState& s : d.states) {
      if (s.trigger.empty()) continue;
      // Weights are trivial when each state with a trigger has its place among such states as its
      // weight. Weights 0, 1, 2 in state order count nothing, while 1, 0, 2 count two. States
      // without a trigger neither count nor take up a place.
      if (s.weight && *s.weight != position) ++nontrivial;
      ++position;
    }
    for (const DialogState& ns : a.states) {
      const int32_t n = resolve_label(ctx, d.name, ns.label);
      if (n < 0 || static_cast<size_t>(n) >= d.states.size()) {
        log_or_print("WARNING: REPLACE %d out of range 0-%d\n", n,
                     static_cast<int>(d.states.size()));
        continue;
      }
      DialogState& old = d.states[static_cast<size_t>(n)];
      const std::optional<int32_t> ow = old.weight;
      if (nontrivial > 0 && ow) {
        if (!ns.weight) {
          log_or_print(
              "WARNING: REPLACE specifies no WEIGHT for state %d and DLG uses non-trivial "
              "weights.  Using weight from DLG (%d). [%d]\n",
              n, *ow, nontrivial);
        } else if (*ns.weight != *ow) {
          log_or_print(
              "WARNING: REPLACE ignoring specified WEIGHT for state %d (%d).  Using weight from "
              "DLG (%d).  Use SET_WEIGHT if you want to change state weights. [%d]\n",
              n, *ns.weight, *ow, nontrivial);
        }
      } else if (nontrivial == 0 && ow && ns.weight) {
        log_or_print(
            "WARNING: REPLACE ignoring specified WEIGHT for state %d (%d).  DLG has trivial "
            "weights, using weight from DLG (%d).  Use SET_WEIGHT if you want to change state "
            "weights.\n",
            n, *ns.weight, *ow);
      }
      // The assignment overwrites everything, label included, so the old weight was saved
      // beforehand and is put back after it, even when there was none.
      old = ns;
      old.weight = ow;
    }
  }

  // The transitions of `s` that `numbers` choose (all when empty; others are ignored).
  static std::vector<Transition*> chosen(DialogState& s, const std::vector<int32_t>& numbers) {
    std::vector<Transition*> out;
    // The pointers lead into s.transitions, so they hold only until that vector changes size.
    if (numbers.empty()) {
      for (Transition& t : s.transitions) out.push_back(&t);
      return out;
    }
    // A number listed twice yields the same transition twice, so the caller's text is then added
    // twice.
    for (int32_t k : numbers) {
      if (k >= 0 && static_cast<size_t>(k) < s.transitions.size()) {
        out.push_back(&s.transitions[static_cast<size_t>(k)]);
      }
    }
    return out;
  }

  // Adds text in front on a line of its own: "A" added to "B" gives "A\r\nB". A field that was
  // absent becomes just the text, with no line break.
  static void prepend(std::optional<std::string>& field, const std::string& text) {
    field = field ? text + "\r\n" + *field : text;
  }

  // Makes one state per line, each with a single unconditional transition to the next line's
  // state, and from the last line to the exit. All labels are made before any state, because each
  // state names the label of its successor. The first state takes the chain's own label, so other
  // actions can refer to it; the rest get fresh ones. Each state is appended to its own speaker's
  // dialogue.
  void chain2(const DChain& a) {
    const size_t n = a.lines.size();
    std::vector<std::string> labels(n);
    for (size_t i = 0; i < n; ++i) labels[i] = i == 0 ? a.label : ctx.labels.fresh();
    for (size_t i = 0; i < n; ++i) {
      DialogState s;
      s.say = a.lines[i].second;
      s.label = labels[i];
      Transition t;
      t.next = i + 1 < n ? TransitionTarget::symbolic(upper_ascii(a.lines[i + 1].first), labels[i + 1])
                         : TransitionTarget::symbolic(upper_ascii(a.exit_dialog), a.exit_label);
      s.transitions.push_back(std::move(t));
      ensure_loaded(game, ctx, a.lines[i].first, "CHAIN").states.push_back(std::move(s));
    }
  }

  // Builds a chain whose lines may have conditions. A line's trigger does not go on its own state
  // but on the transitions leading into it, and its action goes on the transitions leading out.
  // When a variable is given, the chain is entered by a new transition added to the existing state
  // a.label, and that variable lets it run once; otherwise the first state itself bears a.label.
  void chain3(const DChain3& a) {
    const size_t n = a.lines.size();
    if (n == 0) throw Error("CHAIN3: no lines");
    std::vector<std::string> labels(n);
    for (size_t i = 0; i < n; ++i) labels[i] = ctx.labels.fresh();
    // With a variable, a.label names the existing state that the chain is hooked onto, so the
    // first line keeps its fresh label to avoid a duplicate.
    if (!a.variable) labels[0] = a.label;
    auto target_of = [&](size_t i) {
      return TransitionTarget::symbolic(upper_ascii(a.lines[i].speaker), labels[i]);
    };
    // A copy, since the action is const and the exits may lose their actions below.
    std::vector<Transition> exits = a.ending;
    std::optional<std::string> kept;
    if (a.copy_trans2) {
      if (exits.empty()) {
        throw Error(
            "ERROR: CHAIN3: 'keep first do with first speaker' requires that you have at least "
            "one exit transition");
      }
      // Just one action can be kept, the first exit's. Exits with a different action are reported,
      // with a missing action compared as empty text, and then all exits lose theirs. The kept
      // action is put on the entry transition at the end, so it runs on entering the chain and not
      // on leaving it.
      const std::string first = exits[0].action.value_or("");
      for (size_t k = 1; k < exits.size(); ++k) {
        const std::string other = exits[k].action.value_or("");
        if (other != first) {
          log_or_print(
              "WARNING: I_C_T2: the interjection point (%s %s) has multiple exit transitions "
              "that have different actions!\nFirst Action: %s\nOther Action: %s\n",
              a.dialog.c_str(), a.label.c_str(), first.c_str(), other.c_str());
        }
      }
      kept = exits[0].action;
      for (Transition& t : exits) t.action.reset();
    }
    // Must come before the loop, which creates the transitions that this check limits.
    check_chain_size(a);
    for (size_t i = 0; i < n; ++i) {
      const ChainLine& line = a.lines[i];
      DialogState s;
      s.say = line.text;
      s.label = labels[i];
      if (i + 1 < n) {
        std::vector<Transition> ts;
        for (size_t j = i + 1; j < n; ++j) {
          Transition t;
          t.trigger = a.lines[j].trigger;
          t.action = line.action;
          t.next = target_of(j);
          ts.push_back(std::move(t));
          if (!a.lines[j].trigger) break;
        }
        // Stored in reverse, so the nearest line comes last and the unconditional fallback, if
        // there is one, comes first.
        s.transitions.assign(ts.rbegin(), ts.rend());
      } else {
        for (const Transition& e : exits) {
          Transition t = e;
          // The last line has no successor to bear its action, so each exit takes it, after the
          // exit's own action when it has one.
          if (e.action && line.action) {
            t.action = *e.action + "\n" + *line.action;
          } else if (line.action) {
            t.action = line.action;
          }
          s.transitions.push_back(std::move(t));
        }
      }
      if (i == 0 && a.entry_trigger) {
        s.trigger = *a.entry_trigger;
        s.weight = a.entry_weight;
      }
      ensure_loaded(game, ctx, line.speaker, "CHAIN3").states.push_back(std::move(s));
    }
    if (a.variable) {
      const std::string& v = *a.variable;
      Transition t;
      t.trigger = strprintf("Global(\"%s\",\"GLOBAL\",0)", v.c_str());
      // The first line has no predecessor in the chain, so its trigger joins the condition on the
      // entry transition.
      if (a.lines[0].trigger) *t.trigger += " " + *a.lines[0].trigger;
      std::string action = strprintf("SetGlobal(\"%s\",\"GLOBAL\",1)", v.c_str());
      if (kept) action += "\n" + *kept;
      t.action = action;
      t.next = target_of(0);
      DExtendBottom e;
      e.dialog = a.dialog;
      e.labels = {a.label};
      e.transitions = {std::move(t)};
      // The label is resolved when this runs, and the entry transition is appended after those the
      // state already has.
      extend("EXTEND_BOTTOM", false, e);
    }
  }

  // Each line of a chain gets a transition to every later line up to the first one without
  // a trigger, so n conditional lines make about n*n/2 transitions. What no DLG file could
  // hold (the readers refuse files over kMaxFileSize) is refused before it is built.
  static void check_chain_size(const DChain3& a) {
    // Walks the same pairs of lines as the loops in chain3 without building anything. Four lines
    // that all have triggers give 3 + 2 + 1 = 6 transitions. The exits are not counted.
    const size_t n = a.lines.size();
    int64_t transitions = 0;
    int64_t bytes = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
      const int64_t action = a.lines[i].action ? static_cast<int64_t>(a.lines[i].action->size()) : 0;
      for (size_t j = i + 1; j < n; ++j) {
        const std::optional<std::string>& trigger = a.lines[j].trigger;
        ++transitions;
        bytes += kDlgTransitionSize + action + (trigger ? static_cast<int64_t>(trigger->size()) : 0);
        // Tested inside the inner loop, so that a huge chain is refused as soon as the sum passes
        // the limit and not after all pairs have been visited.
        if (bytes > kMaxFileSize) {
          throw Error(strprintf("CHAIN %s %s would make more than %lld transitions (over %lld "
                                "bytes): larger than a DLG file can be (%lld bytes)",
                                a.dialog.c_str(), a.label.c_str(),
                                static_cast<long long>(transitions), static_cast<long long>(bytes),
                                static_cast<long long>(kMaxFileSize)));
        }
        // Must stay in step with the break in chain3, or the count no longer matches what is
        // built.
        if (!trigger) break;
      }
    }
  }

  // The regexp flag concerns the dialogue names only; old_text is a regular expression either way
  // and matches case-sensitively, and new_text is a replacement template in which \1 stands for
  // group 1.
  void replace_text(std::vector<std::string> names, bool regexp, const std::string& old_text,
                    const std::string& new_text, bool triggers, const char* context) {
    std::vector<std::string> targets;
    if (regexp) {
      std::vector<Regex> patterns;
      for (const std::string& n : names) patterns.push_back(Regex::get(n, RegexFlags::ignore_case));
      const ResType dlg = type_of_ext("DLG");
      // Patterns are tried against the names in the game's key, so a dialogue that exists only
      // through BEGIN is not found this way. A match at the start of the name is enough: "foo"
      // also selects FOOBAR. The break keeps an entry from being added once per matching pattern.
      for (const KeyResource& r : game.key.resources) {
        if (r.type != dlg) continue;
        for (const Regex& p : patterns) {
          if (p.matches_prefix(r.name)) {
            targets.push_back(upper_ascii(r.name));
            break;
          }
        }
      }
    } else {
      for (const std::string& n : names) targets.push_back(upper_ascii(n));
    }
    const Regex pattern = Regex::get(old_text);
    for (const std::string& name : targets) {
      // Dialogues chosen by pattern were not loaded by load_named, so this may read them now. They
      // join ctx.loaded and are written out even if nothing in them is replaced.
      Dialog& d = ensure_loaded(game, ctx, name, context);
      for (DialogState& s : d.states) {
        if (triggers) {
          s.trigger = pattern.replace_all(s.trigger, new_text);
          for (Transition& t : s.transitions) {
            if (t.trigger) t.trigger = pattern.replace_all(*t.trigger, new_text);
          }
        } else {
          for (Transition& t : s.transitions) {
            if (t.action) t.action = pattern.replace_all(*t.action, new_text);
          }
        }
      }
    }
  }

  // Carries out one action on the loaded dialogues. Actions run in source order and each sees the
  // effect of those before it, so a label added by an APPEND can be used by a later EXTEND_BOTTOM
  // but not by an earlier one.
  void apply(const DAction& action) {
    if (auto* a = std::get_if<DAppend>(&action)) {
      Dialog& d = loaded_dialog(ctx, a->dialog);
      d.states.insert(d.states.end(), a->states.begin(), a->states.end());
    } else if (auto* a = std::get_if<DExtendBottom>(&action)) {
      extend("EXTEND_BOTTOM", false, *a);
    } else if (auto* a = std::get_if<DExtendTop>(&action)) {
      extend("EXTEND_TOP", true, *a);
    } else if (auto* a = std::get_if<DReplace>(&action)) {
      replace(*a);
    } else if (auto* a = std::get_if<DReplaceSay>(&action)) {
      if (DialogState* s = state_of("REPLACE_SAY", loaded_dialog(ctx, a->dialog), a->label)) {
        s->say = a->text;
      }
    } else if (auto* a = std::get_if<DSetWeight>(&action)) {
      if (DialogState* s = state_of("SET_WEIGHT", loaded_dialog(ctx, a->dialog), a->label)) {
        s->weight = a->weight;
      }
    } else if (auto* a = std::get_if<DReplaceStateTrigger>(&action)) {
      Dialog& d = loaded_dialog(ctx, a->dialog);
      for (const std::string& label : a->labels) {
        if (DialogState* s = state_of("REPLACE_STATE_TRIGGER", d, label)) s->trigger = a->trigger;
      }
    } else if (auto* a = std::get_if<DAddStateTrigger>(&action)) {
      Dialog& d = loaded_dialog(ctx, a->dialog);
      for (const std::string& label : a->labels) {
        if (DialogState* s = state_of("ADD_STATE_TRIGGER", d, label)) {
          s->trigger = a->trigger + "\r\n" + s->trigger;
        }
      }
    } else if (auto* a = std::get_if<DAddTransTrigger>(&action)) {
      // All numbers are converted before any state is touched, so a bad word fails with no trigger
      // changed.
      std::vector<int32_t> numbers;
      for (const std::string& w : a->transitions) {
        std::optional<int32_t> n = word_to_int(w);
        if (!n) throw Error("Not An Integer");
        numbers.push_back(*n);
      }
      Dialog& d = loaded_dialog(ctx, a->dialog);
      for (const std::string& label : a->labels) {
        if (DialogState* s = state_of("ADD_TRANS_TRIGGER", d, label)) {
          for (Transition* t : chosen(*s, numbers)) prepend(t->trigger, a->trigger);
        }
      }
    } else if (auto* a = std::get_if<DAddTransAction>(&action)) {
      Dialog& d = loaded_dialog(ctx, a->dialog);
      for (const std::string& label : a->labels) {
        if (DialogState* s = state_of("ADD_TRANS_ACTION", d, label)) {
          for (Transition* t : chosen(*s, a->transitions)) prepend(t->action, a->action);
        }
      }
    } else if (auto* a = std::get_if<DChain>(&action)) {
      chain2(*a);
    } else if (auto* a = std::get_if<DReplaceActionText>(&action)) {
      replace_text(a->dialogs, a->regexp, a->old_text, a->new_text, false, "REPLACE_ACTION_TEXT");
    } else if (auto* a = std::get_if<DReplaceTriggerText>(&action)) {
      replace_text({a->dialog}, a->regexp, a->old_text, a->new_text, true,
                   "REPLACE_TRIGGER_TEXT");
    } else if (auto* a = std::get_if<DChain3>(&action)) {
      chain3(*a);
    }
    // CREATE and APPEND_EARLY were done in their own phases.
  }
};

// Every dialogue an action needs loaded before the COPY_TRANS phase.
void load_named(GameContext& game, DContext& ctx, const DAction& action) {
  // The name goes into the not-found lines, so that the user sees which kind of action named a
  // missing dialogue.
  const char* context = d_action_name(action);
  auto load = [&](const std::string& name) { ensure_loaded(game, ctx, name, context); };
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // Nothing to load: the CREATE phase has already put this dialogue into ctx.loaded.
        if constexpr (std::is_same_v<T, DCreate>) {
        } else if constexpr (std::is_same_v<T, DChain>) {
          load(a.dialog);
          // The exit is loaded too, so that a symbolic exit label can be looked up among its
          // states.
          load(a.exit_dialog);
          for (const auto& line : a.lines) load(line.first);
        } else if constexpr (std::is_same_v<T, DChain3>) {
          load(a.dialog);
          for (const ChainLine& line : a.lines) load(line.speaker);
        } else if constexpr (std::is_same_v<T, DReplaceActionText>) {
          // With regexp set the names are patterns, not dialogues; replace_text finds the matching
          // ones later.
          if (!a.regexp) {
            for (const std::string& n : a.dialogs) load(n);
          }
        } else if constexpr (std::is_same_v<T, DReplaceTriggerText>) {
          if (!a.regexp) load(a.dialog);
        } else {
          // Covers the remaining action types; a new one must have a dialog member or get a branch
          // of its own, or this does not compile.
          load(a.dialog);
        }
      },
      action);
}

// Expands the transitions that an action still carries, changing the pending action itself before
// it is applied. CREATE and APPEND_EARLY have no branch, because their states were already copied
// into the loaded dialogues and are expanded there.
void expand_copy_trans(CopyTransExpander& x, DAction& action) {
  std::visit(
      [&](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, DAppend> || std::is_same_v<T, DReplace>) {
          x.expand_states(a.states);
        } else if constexpr (std::is_same_v<T, DExtendBottom> || std::is_same_v<T, DExtendTop>) {
          a.transitions = x.expand(a.transitions);
        } else if constexpr (std::is_same_v<T, DChain3>) {
          a.ending = x.expand(a.ending);
        }
      },
      action);
}

// Label -> (state number, how many states have it) of every loaded dialogue, so that the
// targets of a large dialogue resolve without a scan per target.
using LabelIndex = std::map<std::string, std::unordered_map<std::string, std::pair<int32_t, int>>>;

// Must be built after the last action, since adding a state or changing a label would make the
// numbers stale.
LabelIndex index_labels(const DContext& ctx) {
  LabelIndex index;
  for (const auto& [name, d] : ctx.loaded) {
    auto& labels = index[name];
    labels.reserve(d.states.size());
    for (size_t i = 0; i < d.states.size(); ++i) {
      // A new label starts with count 0 and is then raised to 1. A repeated one keeps its first
      // number and only the count grows: a label on states 2 and 7 ends as (2, 2).
      auto [it, fresh] = labels.try_emplace(d.states[i].label, static_cast<int32_t>(i), 0);
      ++it->second.second;
    }
  }
  return index;
}

void resolve_dialog(GameContext& game, TextState& texts, DContext& ctx, const LabelIndex& index,
                    Dialog& d) {
  try {
    auto fix = [&](TextRef& ref) {
      // References that are already numbers stay as they are; others are resolved and replaced by
      // their number.
      if (!ref.is_by_index()) ref = TextRef::by_index(resolve_text_ref(game, texts, ref));
    };
    for (DialogState& s : d.states) {
      fix(s.say);
      for (Transition& t : s.transitions) {
        if (t.reply) fix(*t.reply);
        if (t.journal) fix(t.journal->text);
      }
    }
  } catch (const std::exception&) {
    log_and_print("ERROR: cannot resolve strings in %s\n", d.name.c_str());
    throw;
  }
  for (DialogState& s : d.states) {
    for (Transition& t : s.transitions) {
      if (t.next.kind != TransitionTarget::Kind::Symbolic) continue;
      const std::string target = upper_ascii(t.next.dialog);
      auto labels = index.find(target);
      if (labels != index.end()) {
        auto hit = labels->second.find(t.next.label);
        // Only a label held by exactly one state takes the short way. A missing or repeated one
        // goes to resolve_label, which reports it or reads it as a number.
        if (hit != labels->second.end() && hit->second.second == 1) {
          t.next = TransitionTarget::absolute(target, hit->second.first);
          continue;
        }
      }
      // Everything else (and its messages) as resolve_label has it.
      t.next = TransitionTarget::absolute(target, resolve_label(ctx, target, t.next.label));
    }
  }
}

}  // namespace

// A label that one state bears wins over its reading as a number: if state 2 is labelled "5", then
// "5" gives 2. If no state bears it, a numeric label is returned as that number with a warning.
// The result is not checked against the number of states, so callers that index with it must do
// so.
int32_t resolve_label(const DContext& ctx, const std::string& raw_dialog,
                      const std::string& label) {
  const std::string dialog = upper_ascii(raw_dialog);
  auto it = ctx.loaded.find(dialog);
  if (it == ctx.loaded.end()) {
    // The states of a dialogue that is not loaded are unknown here, so only a number can name one
    // of them.
    if (std::optional<int32_t> n = word_to_int(label)) return *n;
    log_and_print("ERROR: Cannot resolve external symbolic label [%s] for DLG [%s]\n",
                  label.c_str(), dialog.c_str());
    throw Error("cannot resolve label");
  }
  const Dialog& d = it->second;
  int count = 0;
  int32_t found = 0;
  for (size_t i = 0; i < d.states.size(); ++i) {
    if (d.states[i].label == label) {
      if (count == 0) found = static_cast<int32_t>(i);
      ++count;
    }
  }
  if (count == 1) return found;
  // A repeated label is an error even if it is a number, because there is no telling which state
  // is meant.
  if (count > 1) {
    log_and_print("ERROR: internal label [%s] appears %d times in processed DLG [%s]\n",
                  label.c_str(), count, dialog.c_str());
    throw Error("cannot resolve label");
  }
  if (std::optional<int32_t> n = word_to_int(label)) {
    log_or_print("WARNING: internal label [%s] not found in processed DLG [%s]\n", label.c_str(),
                 dialog.c_str());
    return *n;
  }
  std::string known;
  for (const DialogState& s : d.states) known += " " + s.label;
  log_and_print("ERROR: Cannot resolve internal symbolic label [%s] for DLG [%s]\nKnown labels:%s\n",
                label.c_str(), dialog.c_str(), known.c_str());
  throw Error("cannot resolve label");
}

// Runs the phases over the whole list, one after the other, so that an action can rely on what
// every file contributes to the earlier phases. New dialogues come first, then early states, then
// loading, COPY_TRANS, the actions in order, and last the strings and targets. ctx.phase and
// ctx.file are kept up to date for the error line at the end.
void process_d_actions(GameContext& game, TextState& texts, DContext& ctx,
                       std::vector<PendingDAction>& pending) {
  try {
    ctx.phase = "preprocessing CREATE";
    for (PendingDAction& p : pending) {
      ctx.file = p.file;
      auto* a = std::get_if<DCreate>(&p.action);
      if (a == nullptr) continue;
      const std::string name = upper_ascii(a->dialog.name);
      // CREATE runs before anything is loaded from the game, so a name found here normally comes
      // from another BEGIN for the same dialogue.
      if (ctx.loaded.count(name)) {
        log_and_print("BEGIN %s when %s is already loaded/created\n", name.c_str(), name.c_str());
        log_and_print("(you should say BEGIN %s exactly once and before APPEND %s, etc.)\n",
                      name.c_str(), name.c_str());
        throw Error("invalid D file");
      }
      log_or_print("Adding %s to internal list of available DLGs\n", name.c_str());
      Dialog d = a->dialog;
      d.name = name;
      ctx.loaded.emplace(name, std::move(d));
    }
    ctx.phase = "preprocessing APPEND_EARLY";
    for (PendingDAction& p : pending) {
      ctx.file = p.file;
      auto* a = std::get_if<DAppendEarly>(&p.action);
      if (a == nullptr) continue;
      // Loads the game's dialogue when no BEGIN made it, and adds the states before COPY_TRANS, so
      // that they can be copied from.
      Dialog& d = ensure_loaded(game, ctx, a->dialog, "APPEND_EARLY");
      d.states.insert(d.states.end(), a->states.begin(), a->states.end());
    }
    // Loads everything the actions name before the next phase; COPY_TRANS can then resolve
    // symbolic labels in these dialogues, and loaded_dialog finds them when the actions are
    // applied.
    for (PendingDAction& p : pending) {
      ctx.file = p.file;
      load_named(game, ctx, p.action);
    }
    ctx.phase = "processing COPY_TRANS";
    {
      // One expander serves the whole phase, so a dialogue read just for copying is read once for
      // all files.
      CopyTransExpander x{game, ctx, {}};
      // The states that BEGIN and APPEND_EARLY put into the dialogues.
      for (PendingDAction& p : pending) {
        ctx.file = p.file;
        if (auto* a = std::get_if<DCreate>(&p.action)) {
          x.expand_states(loaded_dialog(ctx, a->dialog.name).states);
        } else if (auto* e = std::get_if<DAppendEarly>(&p.action)) {
          x.expand_states(loaded_dialog(ctx, e->dialog).states);
        }
      }
      for (PendingDAction& p : pending) {
        ctx.file = p.file;
        expand_copy_trans(x, p.action);
      }
    }
    ctx.phase = "processing .D actions";
    Applier applier{game, ctx};
    for (PendingDAction& p : pending) {
      ctx.file = p.file;
      applier.apply(p.action);
    }
    ctx.phase = "postprocessing";
    // Built once for all dialogues. resolve_dialog changes neither labels nor the order of states,
    // so the index stays right throughout the loop.
    const LabelIndex index = index_labels(ctx);
    for (auto& [name, d] : ctx.loaded) resolve_dialog(game, texts, ctx, index, d);
  } catch (const std::exception& e) {
    log_and_print("ERROR: %s [%s]: %s\n", ctx.phase.c_str(), ctx.file.c_str(), e.what());
    throw;
  }
}

// Writes each loaded dialogue to its own file and returns the paths. On success ctx.loaded is left
// filled for the caller to clear; on failure it is emptied here before the exception passes on.
std::vector<std::string> write_loaded_dialogs(DContext& ctx, const std::string& dir) {
  return timed("saving files", [&] {
    std::vector<std::string> written;
    // A dialogue name comes from D source: one that would put its file outside `dir` (or
    // nowhere) is refused before anything is written.
    for (const auto& [name, d] : ctx.loaded) {
      // The explicit length 4 keeps the NUL and the colon after it in the set; a plain C string
      // would end at the NUL.
      if (name.empty() || name == "." || name == ".." ||
          name.find_first_of(std::string_view("/\\\0:", 4)) != std::string::npos) {
        // The path is built before the clear, because name refers to an entry that the clear
        // destroys. An empty dir means the current directory.
        const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + name + ".dlg";
        ctx.loaded.clear();
        log_and_print("ERROR: problem saving [%s]: %s\n", path.c_str(),
                      "a dialogue name may not hold a path");
        throw Error("a dialogue name may not hold a path");
      }
    }
    for (auto& [name, d] : ctx.loaded) {
      const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + name + ".dlg";
      try {
        std::string image;
        write_dlg(d, image);
        write_file(path, image);
      } catch (const std::exception& e) {
        // Ends the life of name and d, so nothing after this may use them; the rethrow leaves the
        // loop before its iterator is used again.
        ctx.loaded.clear();
        log_and_print("ERROR: problem saving [%s]: %s\n", path.c_str(), e.what());
        throw;
      }
      written.push_back(path);
    }
    return written;
  });
}

}  // namespace tarvo
