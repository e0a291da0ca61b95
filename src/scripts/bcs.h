// BCS, the compiled script text the game engine reads: the reader (any object layout) and
// the writer (the layout of a script style).
#pragma once

#include <string>
#include <string_view>

#include "resources/game.h"
#include "scripts/script.h"

namespace tarvo {

// Parses BCS text under the innermost parse context (the caller has pushed one). Lexical
// and syntax errors are reported with their position and thrown as ParseError; a missing
// fourth action integer is reported and read as 0.
Script parse_bcs_text(std::string_view text);
// The same without the quick reading that parse_bcs_text tries first (for tests: both must
// give the same script, reports and errors).
Script parse_bcs_text_token_by_token(std::string_view text);

// The same in a parse context of its own named `file_name` (popped again, also on failure).
Script parse_bcs(std::string_view text, const std::string& file_name);

// Reads and parses the BCS file `path` through parse_file (phase "parsing .bcs files"; an
// inlined file of that name is used first). Failures are reported there and passed on.
Script load_bcs_file(const std::string& path);

// Appends the BCS text of `script` to `sink` in the style of `game` (timed as "marsmahl BCS").
void write_bcs(GameContext& game, std::string& sink, const Script& script);
void write_bcs(ScriptStyle style, std::string& sink, const Script& script);

// The BCS text of `script` as a new string.
std::string bcs_text(GameContext& game, const Script& script);
std::string bcs_text(ScriptStyle style, const Script& script);

}  // namespace tarvo
