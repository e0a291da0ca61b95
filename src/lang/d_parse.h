// D source files parsed into D actions (d_actions.h) through the shared D/TRA/TP2 grammar.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/d_actions.h"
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

}  // namespace tarvo
