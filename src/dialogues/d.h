// The whole compilation of a list of D files into dialogues.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dialogues/d_compile.h"
#include "resources/game.h"
#include "resources/strings.h"

namespace tarvo {

// Parses every file of `paths` in order, then applies all their actions together and writes
// the dialogues touched to `dir`/NAME.dlg (timed as "process .D files"). On failure nothing
// is written and the failure passes on. `ctx` is cleared before it returns either way.
std::vector<std::string> compile_d_files(GameContext& game, TextState& texts, DContext& ctx,
                                         const std::vector<std::string>& paths,
                                         const std::string& dir);

// The second half of it: applies the actions of `pending` together and writes the dialogues
// touched to `dir`/NAME.dlg. `pending` and `ctx` are cleared before it returns either way.
std::vector<std::string> compile_pending_d(GameContext& game, TextState& texts, DContext& ctx,
                                           std::vector<PendingDAction>& pending,
                                           const std::string& dir);

}  // namespace tarvo
