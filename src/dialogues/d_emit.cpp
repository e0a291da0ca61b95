// The DLG-to-D decompiler.
#include "dialogues/d_emit.h"

#include "base/arch.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/timings.h"
#include "lang/dlexer.h"
#include "scripts/baf.h"
#include "scripts/baf_print.h"

namespace tarvo {

// Parses the action text into actions and prints them again, so that each string reference the
// printer meets is written by `strings` instead of as a plain number. Text that does not parse
// throws, and action_text then falls back to the text as it stands.
std::string reprint_dlg_action(GameContext& game, TextState& texts, const StrRefPrinter& strings,
                               const std::string& action) {
  std::vector<Action> actions;
  {
    // The context covers parsing only: it ends with the block, before printing starts.
    ContextScope scope("printing DLG");
    actions = parse_baf_actions(game, texts, action);
  }
  BafPrintOptions options;
  options.strref_printer = strings;
  std::string out;
  out.reserve(action.size());
  print_baf(game, out, actions, options);
  return out;
}

namespace {

using Pair = std::pair<std::string, int32_t>;

// One emit_d call: the settings in force and the per-call state.
struct Emitter {
  Decompiler& d;
  // Its name decides between GOTO and EXTERN for every target, even while a state of another
  // dialogue is being printed.
  const Dialog& top;  // the dialogue emit_d was called for
  const Tlk& male;
  const Tlk* female;
  std::string& out;
  // Null writes strings into the D text itself. Otherwise strings become @N references and their
  // texts are appended here.
  std::string* tra;
  // When set, only the state with this index is written, and emit_d leaves out the BEGIN line.
  std::optional<int32_t> only_state;
  const ActionPrinter& action_printer;
  bool comments;  // may be switched off while an action's strings print
  // Set by emit_d when some state's weight is lower than one before it. WEIGHT is written only
  // then, as otherwise the order of the states already agrees with the weights.
  bool nontrivial = false;
  std::deque<Pair> queue;  // transitive: most recently pushed first
  std::set<Pair> emitted;  // since the queue was last empty
  // The dialogues reached through EXTERN, each read once per call (nullopt: not there).
  std::map<std::string, std::optional<Dialog>> others;

  // Variables are substituted first, so line breaks are also placed after parentheses that a
  // substitution brought in. With no variable table the text is only broken into lines.
  std::string d_form(const std::string& text) const {
    std::string s = d.vars ? d.vars->substitute_vars(text) : text;
    return break_after_parens(s, "\n");
  }

  // Writes a string reference in the form the settings ask for. For number 12 with text T and no
  // tra, that is T or #12, with the other of the two in a comment when comments are on. With a tra
  // it is @N. Only numbered references are accepted; literals and translation references throw.
  std::string string_of(const TextRef& ref) {
    if (ref.is_literal()) throw Error("emit_d:ts: lse");
    if (ref.is_by_translation()) throw Error("emit_d:ts: ts");
    const StrRef n = ref.number();
    // Only the number is written: the text is not needed (and may be one no delimiter can
    // quote).
    if (tra == nullptr && !comments && !d.settings.text) return strprintf("#%d", n);
    std::string m, f;
    try {
      m = display(male, n, true);
      f = female ? display(*female, n, true) : std::string();
    } catch (const std::exception& e) {
      // Written by number instead, which compiles back to the same dialogue.
      log_and_print("WARNING: string #%d is written as #%d: %s\n", n, n, e.what());
      return strprintf("#%d", n);
    }
    // The female text is added only when it exists and differs from the male one, so a string
    // without variants is written once.
    const bool both = !f.empty() && f != m;
    if (tra == nullptr) {
      const std::string t = both ? m + " " + f : m;
      if (comments) {
        return d.settings.text ? strprintf("%s /* #%d */", t.c_str(), n)
                               : strprintf("#%d /* %s */", n, t.c_str());
      }
      return d.settings.text ? t : strprintf("#%d", n);
    }
    int32_t number;
    auto it = d.tra.numbers.find(n);
    if (it != d.tra.numbers.end()) {
      number = it->second;
    } else {
      number = ++d.tra.counter;
      d.tra.numbers.emplace(n, number);
      std::string line = strprintf("@%-3d = ", number);
      if (d.settings.transref) line += strprintf("#%d /* ", n);
      line += both ? m + " " + f : m;
      if (d.settings.transref) line += " */";
      line += "\n";
      *tra += line;
    }
    return comments ? strprintf("@%d /* %s #%d */", number, m.c_str(), n)
                    : strprintf("@%d", number);
  }

  // Without a tra the action keeps its string numbers and is only laid out by d_form. With one it
  // has to be parsed and reprinted, since that is how the numbers inside it become @N references.
  std::string action_text(const std::string& action) {
    if (tra == nullptr) return d_form(action);
    const bool saved = comments;
    // string_of reads this flag. The action ends up between tildes, where a comment would become
    // part of the quoted text, so it must be off while the strings print. The guard below puts it
    // back on every way out, exceptions included.
    comments = false;
    struct Restore {
      bool& flag;
      bool value;
      ~Restore() { flag = value; }
    } restore{comments, saved};
    StrRefPrinter strings = [this](int32_t n) { return string_of(TextRef::by_index(n)); };
    try {
      return action_printer(strings, action);
    } catch (const std::exception& e) {
      // An action the game's IDS files do not describe cannot be reprinted; keeping it as it
      // stands keeps the transition (and the dialogue compiles back the same).
      log_only("WARNING: cannot reprint action ~%s~: %s\n", action.c_str(), e.what());
      return d_form(action);
    }
  }

  // D source reads bare numbers (FLAGS, GOTO and EXTERN states) from 0 up, and #N numbers
  // in the signed 31-bit range: a value outside cannot be compiled back.
  void check_writable(const Dialog& dlg, int32_t state, const char* what, int64_t value,
                      bool bare) {
    // Bare numbers start at 0, while those written with # may go down to kMinSourceInt. A value
    // outside the range only causes a warning: the caller still writes it.
    if (value <= kMaxSourceInt && value >= (bare ? 0 : kMinSourceInt)) return;
    log_and_print("WARNING: [%s.DLG] state %d: %s %lld cannot be written in D source; the D "
                  "text will not compile back to the same dialogue\n",
                  dlg.name.c_str(), static_cast<int>(state), what, static_cast<long long>(value));
  }

  // Builds one complete transition line. Numbers for the tra are handed out as string_of is
  // called, so the order of the steps here (reply, action, journal) is also the order in which new
  // strings are numbered.
  std::string transition_line(const Dialog& dlg, int32_t state, const Transition& t) {
    if (t.flags != 0) check_writable(dlg, state, "FLAGS", t.flags, true);
    if (t.next.kind == TransitionTarget::Kind::Absolute) {
      check_writable(dlg, state, "target state", t.next.state, true);
    }
    const std::string trigger = t.trigger ? d_form(*t.trigger) : std::string();
    const std::string reply = t.reply ? " REPLY " + string_of(*t.reply) : std::string();
    const std::string action = t.action ? " DO ~" + action_text(*t.action) + "~" : std::string();
    std::string journal;
    if (t.journal) {
      const char* kw = t.journal->kind == JournalKind::Journal         ? " JOURNAL "
                       : t.journal->kind == JournalKind::SolvedJournal ? " SOLVED_JOURNAL "
                                                                       : " UNSOLVED_JOURNAL ";
      journal = kw + string_of(t.journal->text);
    }
    const std::string flags = t.flags != 0 ? strprintf(" FLAGS %d", t.flags) : std::string();
    std::string target;
    // Filled only for a target outside the top dialogue when transitive is on. It is queued after
    // the switch, once every part that can throw has been built.
    std::optional<Pair> push;
    switch (t.next.kind) {
      case TransitionTarget::Kind::Exit:
        target = " EXIT";
        break;
      case TransitionTarget::Kind::Absolute:
        if (t.next.dialog == top.name) {
          target = strprintf(" GOTO %d", t.next.state);
        } else {
          target = strprintf(" EXTERN ~%s~ %d", t.next.dialog.c_str(), t.next.state);
          if (d.settings.transitive) push = Pair(t.next.dialog, t.next.state);
        }
        break;
      case TransitionTarget::Kind::Symbolic:
        // Only resolved targets can be written. The throw is caught in emit_state, which drops
        // this one transition and keeps the rest of the state.
        throw Error("emit_d : symbolic next");
      case TransitionTarget::Kind::CopyTrans:
        throw Error("emit_d : unresolved COPY_TRANS");
    }
    (void)dlg;
    // A state already printed or already waiting is not queued again. New entries go to the front,
    // so if a state links to A and then B, B is printed first, and what B links to comes before A.
    if (push && !emitted.count(*push) &&
        std::find(queue.begin(), queue.end(), *push) == queue.end()) {
      queue.push_front(*push);
    }
    return "  IF ~" + trigger + "~ THEN" + reply + action + journal + flags + target + "\n";
  }

  // Ranges include both ends, so 3 to 5 selects 3, 4 and 5. An empty list selects every state.
  bool selected(int32_t i) const {
    if (d.settings.states.empty()) return true;
    for (const auto& [lo, hi] : d.settings.states) {
      if (i >= lo && i <= hi) return true;
    }
    return false;
  }

  // Writes one state if the filters let it through. The prefix is empty for the top dialogue's own
  // states and "NAME " for those reached by drain; with comments on, the latter are written inside
  // a comment.
  void emit_state(const Dialog& dlg, int32_t i, const std::string& prefix) {
    const DialogState& s = dlg.states[static_cast<size_t>(i)];
    if (only_state && i != *only_state) return;
    if (!selected(i)) return;
    // With toplevel set, states without a trigger are left out.
    if (d.settings.toplevel && s.trigger.empty()) return;
    const bool commented = !prefix.empty() && comments;
    // Built apart and added whole: a state that fails half-way is never half-written.
    std::string text;
    try {
      text += "\n";
      text += commented ? "/* IF " : "IF ";
      if (nontrivial && !s.trigger.empty() && s.weight) {
        const int32_t w = *s.weight;
        check_writable(dlg, i, "WEIGHT", w, false);
        text += strprintf("WEIGHT #%d ", w);
        // Collects the states further down that have a trigger and a lower weight. If state 2 has
        // weight 5 and state 7 has weight 1, state 2's comment lists 7.
        std::vector<size_t> later;
        for (size_t j = static_cast<size_t>(i) + 1; j < dlg.states.size(); ++j) {
          const DialogState& o = dlg.states[j];
          if (!o.trigger.empty() && o.weight && *o.weight < w) later.push_back(j);
        }
        if (!later.empty() && comments) {
          text += "/* Triggers after states #:";
          for (size_t j : later) text += strprintf(" %d", static_cast<int>(j));
          text += " even though they appear after this state */\n";
        }
      }
      text += "~" + d_form(s.trigger) + "~ THEN BEGIN " + prefix + std::to_string(i);
      // This is a line comment, so nothing may follow it on the same line; the line break before
      // SAY ends it. State 3, transition 1 shows as 3.1, with the dialogue name in front when the
      // link comes from another dialogue.
      if (d.settings.from && comments) {
        text += " // from:";
        std::set<std::tuple<std::string, int32_t, int32_t>> printed;
        for (const DlgLink& l : d.links.links_to(dlg.name, i)) {
          // A link recorded more than once is listed once.
          if (!printed.emplace(l.dialog, l.state, l.transition).second) continue;
          if (l.dialog == dlg.name) {
            text += strprintf(" %d.%d", l.state, l.transition);
          } else {
            text += strprintf(" %s:%d.%d", l.dialog.c_str(), l.state, l.transition);
          }
        }
      }
      text += "\n  SAY " + string_of(s.say) + "\n";
      for (size_t k = 0; k < s.transitions.size(); ++k) {
        // A transition that throws adds nothing to the text. It is reported and skipped, whereas a
        // failure outside this inner block, such as in SAY, drops the whole state.
        try {
          text += transition_line(dlg, i, s.transitions[k]);
        } catch (const std::exception& e) {
          fprintf(console(), "ERROR: problem emitting trans %d: %s\n", static_cast<int>(k),
                  e.what());
          fflush(console());
        }
      }
      text += commented ? "END */\n" : "END\n";
      out += text;
    } catch (const std::exception& e) {
      fprintf(console(), "ERROR: problem emitting state %d: %s\n", i, e.what());
      fflush(console());
    }
  }

  // Prints the queued states until none are left. Printing one may queue more, and the emitted set
  // is what ends the loop when dialogues link back to each other.
  void drain() {
    while (!queue.empty()) {
      Pair p = queue.front();
      queue.pop_front();
      if (!emitted.insert(p).second) continue;
      // A dialogue or state that is not there is left out; the others still print.
      auto it = others.find(p.first);
      if (it == others.end()) {
        std::optional<Dialog> other;
        // A failed load leaves `other` empty, and that result is stored as well, so a missing
        // dialogue is tried once per call.
        try {
          d.game.quiet_next_failure = true;
          LoadedResource r = load_resource(d.game, top.name, true, p.first, "DLG");
          other = read_dlg(p.first, r.bytes, d.settings.from ? &d.links : nullptr);
        } catch (const std::exception&) {
        }
        it = others.emplace(p.first, std::move(other)).first;
      }
      if (!it->second) continue;
      const Dialog& other = *it->second;
      // The number comes from a link in another dialogue and may name no state, so both ends are
      // checked before it is used as an index.
      if (p.second < 0 || static_cast<size_t>(p.second) >= other.states.size()) continue;
      emit_state(other, p.second, p.first + " ");
    }
    // Forgetting the printed states lets a later top-level state that leads to the same place
    // print them again beneath itself.
    emitted.clear();
  }
};

}  // namespace

// Appends the D text of `dialog` to `buffer`, and new translation lines to `tra` when it is given.
// Nothing already in either is removed, so callers can build up one text over several calls.
void emit_d(Decompiler& d, const Dialog& dialog, const std::string& output_name, const Tlk& male,
            const Tlk* female, std::string& buffer, std::string* tra,
            std::optional<int32_t> only_state, const ActionPrinter& action_printer) {
  timed("emit D", [&] {
    // The values follow the order in which Emitter declares its fields; adding or moving a field
    // means changing this list too.
    Emitter e{d, dialog, male, female, buffer, tra, only_state, action_printer,
              d.settings.comments, false, {}, {}, {}};
    if (tra != nullptr && e.comments) *tra += "// " + dialog.name + " translation file\n";
    // Weights 0, 1, 1, 3 never fall and stay trivial; in 0, 2, 1 the last is below the highest so
    // far, 2, and sets the flag. Starting at 0 means a negative weight sets it too. States without
    // a weight are passed over.
    int32_t highest = 0;
    for (const DialogState& s : dialog.states) {
      if (!s.weight) continue;
      if (*s.weight < highest) {
        e.nontrivial = true;
      } else {
        highest = *s.weight;
      }
    }
    // A call for a single state writes no BEGIN, because its text goes inside a block the caller
    // has opened, as in emit_d_replace.
    if (!only_state) {
      if (dialog.flags == 0) {
        buffer += "BEGIN ~" + dialog.name + "~\n";
      } else if (e.comments) {
        buffer += strprintf("BEGIN ~%s~ %d // non-zero flags may indicate non-pausing dialogue\n",
                            dialog.name.c_str(), dialog.flags);
      } else {
        buffer += strprintf("BEGIN ~%s~ %d\n", dialog.name.c_str(), dialog.flags);
      }
      if (e.comments && e.nontrivial) {
        buffer +=
            "//////////////////////////////////////////////////\n"
            "// WARNING: this file contains non-trivial WEIGHTs\n"
            "//////////////////////////////////////////////////\n";
      }
    }
    // Draining after each state places the states it leads to right behind it.
    for (size_t i = 0; i < dialog.states.size(); ++i) {
      e.emit_state(dialog, static_cast<int32_t>(i), "");
      e.drain();
    }
    if (!only_state) {
      log_or_print("[%s] created from [%s.DLG]\n", output_name.c_str(), dialog.name.c_str());
    }
  });
}

// Uses the game's own string tables and reprints actions through reprint_dlg_action. The printer
// refers to `d`, which has to outlive the call only.
void emit_d(Decompiler& d, const Dialog& dialog, const std::string& output_name,
            std::string& buffer, std::string* tra, std::optional<int32_t> only_state) {
  ActionPrinter printer = [&d](const StrRefPrinter& strings, const std::string& action) {
    return reprint_dlg_action(d.game, d.texts, strings, action);
  };
  emit_d(d, dialog, output_name, d.game.dialog, d.game.female(), buffer, tra, only_state,
         printer);
}

// Compares states by index and writes those of `to` that differ or have no counterpart. If `from`
// is A, B and `to` is A, C, D, states 1 and 2 are written.
void emit_d_replace(Decompiler& d, const Dialog& from, const Dialog& to, std::string& buffer) {
  buffer += "REPLACE ~" + from.name + "~\n\n";
  for (size_t i = 0; i < to.states.size(); ++i) {
    if (i < from.states.size() && from.states[i] == to.states[i]) continue;
    emit_d(d, to, to.name, buffer, nullptr, static_cast<int32_t>(i));
  }
  buffer += "\nEND\n";
}

// An absolute out_file is used as it is and a relative one is placed under `dir`. Without one, the
// last part of the name is used: sub/FOO with directory out gives out/FOO.d.
std::string d_output_path(const std::string& name, const std::string& dir,
                          const std::string& out_file) {
  if (!out_file.empty()) return out_file[0] == '/' ? out_file : dir + "/" + out_file;
  std::string base = name;
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  return dir + "/" + base + ".d";
}

// Loads one dialogue, builds its D text in memory and writes it. A failure in either half is
// printed with its own message and then passed on, so the caller still has to handle it.
void decompile_dlg(Decompiler& d, const std::string& name, const std::string& dir,
                   const std::string& out_file, FILE* append_stream) {
  Dialog dialog;
  std::string source;
  try {
    LoadedResource r = load_resource(d.game, "DLG decompile command", true, name, "DLG");
    // As the file is spelt on disk: the request is upper-cased, which names no file here.
    source = arch::resolve_path(r.path);
    // A DLG named by its path is still the dialogue of its file name: its D source must
    // BEGIN that resource, not a path.
    dialog = read_dlg(arch::last_component(name), r.bytes, d.settings.from ? &d.links : nullptr);
  } catch (const std::exception& e) {
    log_and_print("ERROR: problem loading [%s]: %s\n", name.c_str(), e.what());
    throw;
  }
  const std::string d_path = d_output_path(name, dir, out_file);
  try {
    // The translation file sits beside the D file: out/FOO.d goes with out/FOO.tra. This holds
    // even when the D text itself goes to the append stream.
    std::string tra_path = split_extension(d_path).first + ".tra";
    std::string tra_text;
    if (d.settings.trans) {
      log_and_print("[%s] created as translation file\n", tra_path.c_str());
    }
    std::string text;
    text.reserve(32768);
    if (d.settings.header && d.settings.comments) {
      text += strprintf("// creator  : %s (version %s)\n", d.creator.c_str(), d.version.c_str());
      text += strprintf("// argument : %s.%s\n", name.c_str(), "DLG");
      text += strprintf("// game     : %s\n", d.game.game_dir.c_str());
      text += strprintf("// source   : %s\n", source.c_str());
      text += strprintf("// dialog   : %s\n", d.game.dialog_path.c_str());
      text += strprintf("// dialogF  : %s\n\n", d.game.dialogf_path.c_str());
    }
    // Both texts are complete before anything is written, so an exception while emitting leaves
    // the output files untouched.
    emit_d(d, dialog, d_path, text, d.settings.trans ? &tra_text : nullptr, std::nullopt);
    if (d.settings.trans) write_file(tra_path, tra_text);
    if (append_stream != nullptr) {
      // Flushing here makes a failed write show up now, while it can still be reported against
      // this dialogue.
      if (fwrite(text.data(), 1, text.size(), append_stream) != text.size() ||
          fflush(append_stream) != 0) {
        throw Error("cannot write the report file");
      }
    } else {
      write_file(d_path, text);
    }
  } catch (const std::exception& e) {
    log_and_print("ERROR: problem creating [%s] from [%s]: %s\n", d_path.c_str(), name.c_str(),
                  e.what());
    throw;
  }
}

}  // namespace tarvo
