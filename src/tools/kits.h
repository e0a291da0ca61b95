// Kit extraction: the kits of a game's tables written back as ADD_KIT TP2 text, with the
// abilities tables and the spells they grant saved beside it, so that the text placed in a
// TP2 component re-creates the kits in another game.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "resources/game.h"

namespace tarvo {

// A kit whose text could not be made: its KITLIST line and the reason have been printed,
// and the program ends with exit status 1.
struct KitExtractionFailed : Error {
  using Error::Error;
};

// The ADD_KIT text of every kit whose KITLIST.2DA row number is above `first`, written to
// `out`; the abilities tables and the spells they grant are written into `dir`, and the TP2
// fragment of `dir` (automate, minimum 0) follows the kits. A missing table throws Error
// (after load_resource's messages); a kit that cannot be extracted prints
// "\nKit.extract: ~LINE~\n\tREASON\n\n" and throws KitExtractionFailed.
void extract_kits(GameContext& game, int64_t first, FILE* out, const std::string& dir);

// A 2DA text as the kit tables are read: lines at runs of CR and LF (empty ones dropped),
// each split into words at runs of blanks and tabs.
struct TableLine {
  std::string text;
  std::vector<std::string> words;
};
std::vector<TableLine> table_lines(std::string_view text);

// The first line at whose start `name` (a case-sensitive regular expression) matches, or
// the placeholder "!XXX YOU MUST FIX ME XXX!" after "Kit.extract: cannot find line starting
// with ~NAME~\n" on the console and log.
std::string find_line(const std::vector<TableLine>& table, const std::string& name);

// The kit's column: the first line holding a word equal to `name` fixes it (the index of the
// last such word, plus one for the missing row label) and gives nothing; every later line
// gives its word of that column. A later line without that column throws Error naming
// `table_name` and the line.
std::vector<std::string> find_column(const std::vector<TableLine>& table, const std::string& name,
                                     const std::string& table_name);

}  // namespace tarvo
