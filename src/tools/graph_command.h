// The tarvo-graph program: dialogues of a game (by name, through the game's resource lookup)
// or DLG files, drawn as a Graphviz DOT graph, or as SVG through Graphviz's `dot`.
#pragma once

#include <string>
#include <vector>

namespace tarvo {

// Runs tarvo-graph with `args` (args[0] is the invocation name). Returns the exit code:
// 0 done, 1 a dialogue or the game could not be read or dot failed, 2 a usage error.
int graph_main(const std::vector<std::string>& args);

// The path of the executable `name` found on PATH, or empty.
std::string find_on_path(const std::string& name);

}  // namespace tarvo
