// The D compiler: applies parsed D actions to dialogues (new ones and the game's own),
// resolves labels and texts, and writes every dialogue it touched.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lang/d_actions.h"
#include "dialogues/dlg.h"
#include "resources/game.h"
#include "resources/strings.h"

namespace tarvo {

// One action with the D file it came from.
struct PendingDAction {
  std::string file;
  DAction action;
};

// The run's D state: the label counter shared with the parser, the dialogues of the
// compilation in hand, and where a failure happened.
struct DContext {
  ChainLabels labels;
  // Upper-cased name -> dialogue: everything created or loaded by the compilation. Emptied
  // by the caller after each compilation (clear()).
  std::map<std::string, Dialog> loaded;
  std::string phase;
  std::string file;
  // When set, every DLG the compiler reads records its links here.
  DlgLinks* links = nullptr;

  void clear() {
    loaded.clear();
    phase.clear();
    file.clear();
  }
};

// Runs the six phases over `pending` (rewritten in place by the COPY_TRANS phase). A failure
// prints "ERROR: %s [%s]: %s\n" (phase, D file, error) and is passed on; the caller then
// clears `ctx` and writes nothing.
void process_d_actions(GameContext& game, TextState& texts, DContext& ctx,
                       std::vector<PendingDAction>& pending);

// The state number that `label` names in `dialog` (see d_compile.cpp for the rules and
// their messages). Throws Error("cannot resolve label").
int32_t resolve_label(const DContext& ctx, const std::string& dialog, const std::string& label);

// Writes every loaded dialogue to `dir`/NAME.dlg (timed as "saving files") through the
// write-with-backup operation and returns the paths written. A failure prints
// "ERROR: problem saving [%s]: %s\n", clears the map and is passed on.
std::vector<std::string> write_loaded_dialogs(DContext& ctx, const std::string& dir);

}  // namespace tarvo
