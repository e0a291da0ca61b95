// 2DA tables as text: their lines and words, the next free row number and the column count
// of a game table, and the cell edits of the 2DA patches (finding a row, replacing one cell
// in place, rewriting a whole table in the padded layout).
//
// Lines are the pieces between runs of CR and LF (blank lines are no lines); words are the
// pieces of a line between runs of blanks and tabs. A line "qualifies" when it has at least
// the required number of words; row r is the r-th qualifying line from the top (from 0),
// and column c is word c of that line (the row label is column 0).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resources/game.h"

namespace tarvo {

// The lines of a table, each split into its words (views into `text`).
using TwodaWords = std::vector<std::vector<std::string_view>>;
TwodaWords twoda_words(std::string_view text);

// One more than the number that starts the last line whose first character is a digit
// (FILE is NAME.EXT, loaded with the override folder allowed). Prints "ERROR: cannot find
// line numbers in %s\n" and throws Error when there is no such number.
int32_t next_2da_row_number(GameContext& game, const std::string& file);

// The number of words on the third line, minus one. Prints "ERROR: cannot find col numbers
// in %s\n" and throws Error when the table has fewer than three lines.
int32_t count_2da_columns(GameContext& game, const std::string& file);

// Where row `row` of the lines lies: its line index; nullopt when `row` is 0 and no line
// qualifies. Prints "ERROR: Cannot find %d rows with at least %d columns." and throws
// Error(`failure`) for any other row the table does not have.
std::optional<size_t> find_2da_row(const TwodaWords& lines, int32_t row, int32_t required,
                                   const char* failure);

// Word `column` of line `line`; prints the missing-column error and throws Error(`failure`)
// when the line has no such word.
std::string_view twoda_cell(const TwodaWords& lines, size_t line, int32_t column,
                            const char* failure);

// The bytes of `text` with one cell replaced and every other byte kept: skip `line` runs of
// CR/LF, then `column` runs of blanks/tabs; the cell is the next run of other bytes.
// nullopt when a search finds nothing (or leaves the line).
std::optional<std::string> replace_2da_cell_in_place(std::string_view text, size_t line,
                                                     int32_t column, std::string_view value);

// The whole table rewritten: every word (or its replacement, keyed by (line, column)) padded
// with blanks to at least `width` characters and followed by a tab, each line ended by LF.
std::string rewrite_2da(const TwodaWords& lines,
                        const std::map<std::pair<size_t, size_t>, std::string>& cells,
                        size_t width);

// The greatest length of the table's words.
size_t longest_2da_word(const TwodaWords& lines);

}  // namespace tarvo
