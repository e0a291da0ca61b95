// The BAF compiler: script source (IF triggers THEN responses END) compiled into the script
// model against the game's IDS files, and the checks of trigger and action texts that the
// D language runs on every text it stores.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "resources/game.h"
#include "resources/strings.h"
#include "scripts/script.h"

namespace tarvo {

namespace baf_grammar {
class BafCompiler;
}

// The BAF parser that compilations reuse: they come by the thousand (every trigger and action
// of a D file), and making a parser builds its whole stack, which costs more than compiling
// most of them. Owned by this layer: one for the process (reused_baf_parser()), made on first
// use and kept until the process ends or reset() drops it (never during a compilation). A
// compilation started while another is under way gets a parser of its own.
class ReusedBafParser {
 public:
  ReusedBafParser();
  ~ReusedBafParser();
  ReusedBafParser(const ReusedBafParser&) = delete;
  ReusedBafParser& operator=(const ReusedBafParser&) = delete;

  // Parses the tokens of `compiler`; false on a syntax error.
  bool parse(baf_grammar::BafCompiler& compiler);
  void reset();

 private:
  struct Slot;
  std::unique_ptr<Slot> slot_;
  bool busy_ = false;
};
ReusedBafParser& reused_baf_parser();

// Every entry point compiles against `game` (its IDS files and script style) and turns texts
// (~text~, @N) into string numbers through `texts`: resolved against texts.parse_game when
// one is bound, recorded first when the string collector is on.

// Compiles BAF source. Positions in reports refer to the innermost parse context, which the
// caller has pushed (parse_file does this for files). Fails with ParseError / Error.
Script compile_baf_text(GameContext& game, TextState& texts, std::string_view text);

// Compiles BAF source held in memory under the name `file_name` (timed as "parsing .baf
// files"): pushes a parse context of that name, and on failure prints the positioned report
// and "ERROR: parsing [%s]: %s\n" before passing the failure on (as parse_file does for files).
Script parse_baf(GameContext& game, TextState& texts, std::string_view text,
                 const std::string& file_name);

// The bare list forms used by the D language (trigger* and action*), compiled in the
// innermost parse context.
std::vector<Trigger> parse_baf_triggers(GameContext& game, TextState& texts, std::string_view text);
std::vector<Action> parse_baf_actions(GameContext& game, TextState& texts, std::string_view text);

// Compile `text` as a trigger (action) list and print it back without comments: the
// normalised text. On any failure "WARNING: cannot verify trigger ~%s~: %s\n" goes to the log
// only and `text` comes back unchanged. The text is compiled in a sub-context named
// "trigger list near line %d, column %d of %s" (line, col, file of the D source).
std::string verify_trigger(GameContext& game, TextState& texts, std::string_view text, int line,
                           int col, const std::string& file);
std::string verify_action(GameContext& game, TextState& texts, std::string_view text, int line,
                          int col, const std::string& file);
// The same, with the position of the innermost parse context.
std::string verify_trigger(GameContext& game, TextState& texts, std::string_view text);
std::string verify_action(GameContext& game, TextState& texts, std::string_view text);

// Reads and compiles the BAF file `path` (timed as "parsing .baf files", reported like every
// parsed file).
Script load_baf_file(GameContext& game, TextState& texts, const std::string& path);

// Compiles the BAF file `path` into `dir`/NAME.bcs, NAME being the file's base name without
// directory and extension, written through the write-with-backup operation. Returns the path
// written (NAME.bcs in the current folder when `dir` is empty). Failures pass on to the caller
// after parse_file's reports; nothing is written then. With `contents`, those are compiled
// under the name `path` instead of the file's bytes.
std::string compile_baf_file(GameContext& game, TextState& texts, const std::string& path,
                             const std::string& dir, const std::string* contents = nullptr);

// How many of a record's strings are stored joined with their six-character area
// (0, 1 or 2), by script style and trigger or action number.
int joined_string_count(ScriptStyle style, int32_t id);

}  // namespace tarvo
