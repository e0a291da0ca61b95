// D source files: parsing them into D actions, and the whole compilation of a list of D
// files into dialogues.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dialogues/d_actions.h"
#include "dialogues/d_compile.h"
#include "resources/game.h"
#include "resources/strings.h"

namespace tarvo {

// The actions of D source, followed by the deferred ones (APPENDI, CHAIN2; the last one in
// the file first). Needs a pushed ParseContext. Texts are checked through the script
// compiler against texts.parse_game when one is bound; @N is resolved against it at once.
// Fails with ParseError.
std::vector<DAction> parse_d_text(std::string_view contents, TextState& texts,
                                  ChainLabels& labels);
// parse_file(path, "parsing .d files", parse_d_text).
std::vector<DAction> parse_d(const std::string& path, TextState& texts, ChainLabels& labels);

// Parses every file of `paths` in order, then applies all their actions together and writes
// the dialogues touched to `dir`/NAME.dlg (timed as "process .D files"). On failure nothing
// is written and the failure passes on. `ctx` is cleared before it returns either way.
std::vector<std::string> compile_d_files(GameContext& game, TextState& texts, DContext& ctx,
                                         const std::vector<std::string>& paths,
                                         const std::string& dir);

}  // namespace tarvo
