// The in-memory model of a dialogue: what the D parser builds, the D compiler edits and the
// decompiler prints. Plain records; the DLG file format is dialogues/dlg.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resources/strings.h"

namespace tarvo {

// The kind of journal entry a transition adds (D: JOURNAL, SOLVED_JOURNAL, UNSOLVED_JOURNAL).
enum class JournalKind { Journal, SolvedJournal, UnsolvedJournal };

struct JournalEntry {
  JournalKind kind = JournalKind::Journal;
  TextRef text;
  bool operator==(const JournalEntry&) const = default;
};

// Where the conversation continues after a transition. Only the fields of the kind in hand
// are meaningful; the factories leave the others empty so that == compares sensibly.
struct TransitionTarget {
  enum class Kind {
    Exit,       // the conversation ends
    Absolute,   // (dialog, state): a loaded or fully resolved target
    Symbolic,   // (dialog, label): written in D source, before label resolution
    CopyTrans,  // (dialog, label): stands for all transitions of that state (COPY_TRANS)
  };
  Kind kind = Kind::Exit;
  std::string dialog;
  int32_t state = 0;
  std::string label;

  static TransitionTarget exit() { return {}; }
  static TransitionTarget absolute(std::string dialog, int32_t state) {
    return {Kind::Absolute, std::move(dialog), state, {}};
  }
  static TransitionTarget symbolic(std::string dialog, std::string label) {
    return {Kind::Symbolic, std::move(dialog), 0, std::move(label)};
  }
  static TransitionTarget copy_trans(std::string dialog, std::string label) {
    return {Kind::CopyTrans, std::move(dialog), 0, std::move(label)};
  }
  bool is_exit() const { return kind == Kind::Exit; }
  bool operator==(const TransitionTarget&) const = default;
};

struct Transition {
  // The bits not derived from the fields below. On load bits 1..16 and the journal-kind bit
  // are folded into the fields; on save they are recomputed from them and ORed with these.
  int32_t flags = 0;
  std::optional<TextRef> reply;
  std::optional<JournalEntry> journal;
  std::optional<std::string> trigger;
  std::optional<std::string> action;
  TransitionTarget next;

  bool operator==(const Transition&) const = default;
};

struct DialogState {
  TextRef say;
  std::vector<Transition> transitions;
  std::string trigger;  // empty: no state trigger
  // Position among the state triggers (the order in which the game tries them). Loaded as the
  // state-trigger index when the trigger is not empty.
  std::optional<int32_t> weight;
  std::string label;  // a loaded state is labelled with its number in decimal

  bool operator==(const DialogState&) const = default;
};

struct Dialog {
  std::string name;  // resource name, upper-cased, no extension
  std::vector<DialogState> states;
  int32_t flags = 0;  // the header's flag word, kept as it is

  bool operator==(const Dialog&) const = default;
};

}  // namespace tarvo
