// The translation conversion tools: --traify (literal texts of D, BAF and TP2 source moved
// into a TRA file), --forceify (literal texts turned into forced references to the entries
// that hold them), --make-tlk (a male string table built from TRA files), --traify-tlk (a
// range of the string table written as TRA) and --tcmp-from/--tcmp-to (translation numbers
// of one TRA file missing from another).
//
// The converters work on the source text by plain literal search and replace of the quoted
// forms of each collected literal, so the same quoted text elsewhere in the file (in a
// comment, say) is replaced too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/game.h"
#include "resources/strings.h"

namespace tarvo {

// Every occurrence of `from` in `text` (taken literally) replaced by `to`, scanning from the
// start and going on after each replacement. An empty `from` changes nothing.
void replace_all_literal(std::string& text, std::string_view from, std::string_view to);

// The quoted forms of a text, in the order they are replaced: between five tildes, tildes,
// percent signs and double quotes. (The five-tilde form comes first so that its inner
// tildes are not taken for a one-tilde form.)
std::vector<std::string> quoted_forms(std::string_view text);

// Every quoted form of `inner` in `text` replaced by replacement(form), in one pass from the
// start: the leftmost occurrence first, the five-tilde form before the others at the same
// place, and the replacement never searched again.
void replace_quoted_forms(std::string& text, std::string_view inner,
                          const std::function<std::string(const std::string&)>& replacement);

// Where --traify writes: the converted source and the TRA file.
struct TraifyPaths {
  std::string source;
  std::string tra;
};
// `dir`/`file` when a file name is given, else `dir`/X without its extension; then "." and
// X's upper-cased extension for the source, ".tra" for the TRA file. An absolute `file` is
// used as it is; an absolute X is kept as it is in the default folder "." and put into any
// other `dir` by its last component.
TraifyPaths traify_paths(const std::string& path, const std::string& dir, const std::string& file);

struct TraifyOptions {
  int64_t start = 0;       // the first @N (--traify#)
  std::string dir = ".";   // the OutputTarget's dir and file
  std::string file;
  // The converted source may replace the input file itself (the output folder was named).
  bool may_replace_input = false;
};

// --traify X: parses X (BAF, D or TP2 by its extension) with the string collector on and
// the parse game unset, then writes the converted source and the TRA file (numbers from
// options.start) through the write-with-backup operation. Refuses to replace X itself unless
// options.may_replace_input. Failures print "ERROR: problem tra-ifying file [%s]: %s\n" and
// pass on.
void traify(GameContext& game, TextState& texts, const std::string& path,
            const TraifyOptions& options);

// --forceify X: parses X (D or TP2) with the string collector on and writes to `out` the
// source with every quoted form of each literal that the string table holds as entry N
// prefixed by "!N ". Failures print "ERROR: problem force-ifying file [%s]: %s\n" and pass on.
void forceify(GameContext& game, TextState& texts, const std::string& path, FILE* out);

// --make-tlk: the TRA files (in this order) made into a new male table of max N + 1 entries,
// which replaces the game's male table (marked changed). Every entry must be a literal and
// its number a possible string-table index.
void make_tlk(GameContext& game, TextState& texts, const std::vector<std::string>& paths);

// --traify-tlk: male entries `min` (default 0) to `max` (default the last) as TRA lines
// numbered from `start`; only those whose male text holds a match of one of `patterns`
// (case ignored) when any are given. Throws Error when the range is not empty and reaches
// outside the male table.
void traify_tlk(const GameContext& game, std::optional<int64_t> min, std::optional<int64_t> max,
                const std::vector<std::string>& patterns, int64_t start, FILE* out);

// --tcmp-from F --tcmp-to T: the numbers defined in F and not in T; with F a folder, every
// regular file F/e against T/e. A pair that cannot be compared is reported and skipped.
void compare_translations(TextState& texts, const std::string& from, const std::string& to,
                          FILE* out);

}  // namespace tarvo
