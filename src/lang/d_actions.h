// The parsed form of D source: one DAction per action of a D file. Plain records; the parser
// (d.h) builds them and the compiler (d_compile.h) applies them to dialogues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lang/dialog.h"
#include "resources/strings.h"

namespace tarvo {

// BEGIN: a complete new dialogue.
struct DCreate {
  Dialog dialog;
};

// APPEND / APPEND_EARLY: states added at the end of a dialogue.
struct DStates {
  std::string dialog;
  std::vector<DialogState> states;
};
struct DAppend : DStates {};
struct DAppendEarly : DStates {};
// REPLACE: states that take the place of the states their labels name.
struct DReplace : DStates {};

// EXTEND_BOTTOM / EXTEND_TOP: transitions added to existing states.
struct DExtend {
  std::string dialog;
  std::vector<std::string> labels;
  std::optional<int32_t> position;
  std::vector<Transition> transitions;
};
struct DExtendBottom : DExtend {};
struct DExtendTop : DExtend {};

struct DReplaceSay {
  std::string dialog;
  std::string label;
  TextRef text;
};

// ADD_TRANS_TRIGGER: `transitions` stay texts until the action is applied (empty: all).
struct DAddTransTrigger {
  std::string dialog;
  std::vector<std::string> labels;
  std::string trigger;
  std::vector<std::string> transitions;
};

struct DAddTransAction {
  std::string dialog;
  std::vector<std::string> labels;
  std::vector<int32_t> transitions;  // empty: all
  std::string action;
};

struct DStateTrigger {
  std::string dialog;
  std::vector<std::string> labels;
  std::string trigger;
};
struct DReplaceStateTrigger : DStateTrigger {};
struct DAddStateTrigger : DStateTrigger {};

struct DSetWeight {
  std::string dialog;
  std::string label;
  int32_t weight = 0;
};

// CHAIN2 inside a state list: texts spoken in turn, from (dialog, label) to (exit_dialog,
// exit_label).
struct DChain {
  std::string dialog;
  std::string label;
  std::vector<std::pair<std::string, TextRef>> lines;  // (speaker dialogue, text)
  std::string exit_dialog;
  std::string exit_label;
};

struct DReplaceActionText {
  std::vector<std::string> dialogs;  // names, or name patterns when `regexp`
  std::string old_text;
  std::string new_text;
  bool regexp = false;
};

struct DReplaceTriggerText {
  std::string dialog;  // a name, or a name pattern when `regexp`
  std::string old_text;
  std::string new_text;
  bool regexp = false;
};

// One line of a CHAIN / INTERJECT block.
struct ChainLine {
  std::string speaker;
  std::optional<std::string> trigger;
  std::optional<std::string> action;
  TextRef text;
  int32_t serial = 0;  // distinct for every line parsed in a run
};

// CHAIN, INTERJECT, INTERJECT_COPY_TRANS and INTERJECT_COPY_TRANS2.
struct DChain3 {
  std::optional<int32_t> entry_weight;
  std::optional<std::string> entry_trigger;
  std::string dialog;
  std::string label;
  std::vector<ChainLine> lines;
  std::vector<Transition> ending;
  std::optional<std::string> variable;  // the INTERJECT forms only
  bool copy_trans2 = false;              // INTERJECT_COPY_TRANS2
};

// The alternatives in the order of their names (d_action_name).
using DAction =
    std::variant<DCreate, DAppend, DAppendEarly, DExtendBottom, DExtendTop, DReplace,
                 DReplaceSay, DAddTransTrigger, DAddTransAction, DReplaceStateTrigger,
                 DAddStateTrigger, DSetWeight, DChain, DReplaceActionText, DReplaceTriggerText,
                 DChain3>;

// "CREATE", "APPEND", ..., "CHAIN3".
inline const char* d_action_name(const DAction& action) {
  static constexpr const char* kNames[] = {
      "CREATE",           "APPEND",           "APPEND_EARLY",          "EXTEND_BOTTOM",
      "EXTEND_TOP",       "REPLACE",          "REPLACE_SAY",           "ADD_TRANS_TRIGGER",
      "ADD_TRANS_ACTION", "REPLACE_STATE_TRIGGER", "ADD_STATE_TRIGGER", "SET_WEIGHT",
      "CHAIN",            "REPLACE_ACTION_TEXT", "REPLACE_TRIGGER_TEXT", "CHAIN3"};
  return kNames[action.index()];
}

// The run-wide counter behind the "!chain_%d" labels that the parser and the compiler make.
// It belongs to the run's D state (DState in d.h); incremented before use.
struct ChainLabels {
  int32_t last = 0;
  int32_t next_serial = 0;  // ChainLine serial numbers, from 0
  std::string fresh() { return "!chain_" + std::to_string(++last); }
};

// What the D rules of the parser keep while they read one file.
struct DParseState {
  ChainLabels* labels = nullptr;       // the run's counter
  std::optional<std::string> current;  // the current dialogue (upper-cased)
  std::vector<DAction> deferred;       // APPENDI and CHAIN2, newest first
};

}  // namespace tarvo
