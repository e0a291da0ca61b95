// Dialogues drawn as graphs: Graphviz DOT text with one node per state (its number and the
// first words of what is said), one edge per transition (its reply, or its trigger when it
// has no reply; dashed when it has a trigger), an end node per transition that ends the
// conversation, and the states of other dialogues that transitions lead to, each dialogue
// in a cluster of its own. Used by the tarvo-graph program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dialogues/dlg.h"
#include "resources/tlk.h"

namespace tarvo {

struct GraphOptions {
  size_t words = 8;        // words of a text shown in a label; more are cut to "..."
  size_t line_width = 28;  // a label's lines are broken after about this many characters
};

// The DOT text of `dialogs` (one cluster each, in order; a name seen twice is drawn once).
// Texts come from `strings` (a number outside it shows as "#N"). A state of another
// dialogue that a transition leads to shows its text when `context` holds that dialogue,
// else its number only.
std::string dialogs_dot(const std::vector<Dialog>& dialogs, const Tlk& strings,
                        const GraphOptions& options = {}, const std::vector<Dialog>& context = {});

// The names of the dialogues other than `dialogs` that their transitions lead to, sorted.
std::vector<std::string> linked_dialogs(const std::vector<Dialog>& dialogs);

// `bytes` as UTF-8: unchanged when they are valid UTF-8, else read as Windows-1252 (the
// games' usual code page), so that any byte becomes a character.
std::string text_as_utf8(std::string_view bytes);

// A DOT quoted string (with its double quotes) that shows `bytes` as they are: the text is
// made UTF-8 (text_as_utf8); `"` and `\` are escaped, `&` is written as "&amp;" (dot reads
// character entities in strings), and control bytes become the Unicode control pictures
// (U+2400 and on), since dot has no escape for them.
std::string dot_string(std::string_view bytes);

}  // namespace tarvo
