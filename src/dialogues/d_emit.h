// The DLG-to-D decompiler: a Dialog printed as D source that compiles back to the same
// dialogue, optionally with its strings moved into a coupled TRA file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/vars.h"
#include "dialogues/dlg.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "resources/tlk.h"

namespace tarvo {

// The run settings that shape the output (command-line options in parentheses).
struct DecompileSettings {
  bool comments = true;     // string comments, remarks, banner, header, from comments (--nocom)
  bool from = true;         // from comments; also makes read_dlg record links (--nofrom)
  bool header = true;       // the header block of each D file (--noheader)
  bool text = false;        // inline strings as text with the number in a comment (--text)
  bool transref = false;    // TRA lines give the number with the text in a comment (--transref)
  bool trans = false;       // coupled D and TRA output (--trans)
  bool toplevel = false;    // only states with a trigger (--toplevel)
  bool transitive = false;  // states reached through EXTERN too (--transitive)
  // The state selector: inclusive ranges; when any is present only those states print.
  std::vector<std::pair<int64_t, int64_t>> states;
};

// The numbering of coupled output: shared by every DLG of one pass over the DLG list.
struct TraOutput {
  int32_t counter = 0;
  std::unordered_map<StrRef, int32_t> numbers;
  void reset() {
    counter = 0;
    numbers.clear();
  }
};

// The decompiler's run state, owned by the caller (the driver keeps one for all passes).
struct Decompiler {
  Decompiler(GameContext& g, TextState& t) : game(g), texts(t) {}
  GameContext& game;
  TextState& texts;  // for re-parsing action texts in coupled mode
  DecompileSettings settings;
  DlgLinks links;                   // the from-link table (filled while settings.from)
  const VarStore* vars = nullptr;   // %name% substitution in script texts; none when null
  TraOutput tra;
  std::string creator = "tarvo";    // the header's program path
  std::string version;              // and version text
};

// Prints an integer string-reference argument of an action.
using StrRefPrinter = std::function<std::string(int32_t)>;
// Reprints an action text as BAF with its string references through the printer.
using ActionPrinter = std::function<std::string(const StrRefPrinter&, const std::string&)>;

// The BAF re-printer: parses `action` as BAF actions (parse errors name "printing DLG") and
// prints them again, every STRREF argument through `strings`. Throws on a parse failure.
std::string reprint_dlg_action(GameContext& game, TextState& texts, const StrRefPrinter& strings,
                               const std::string& action);

// Appends the D text of `dialog` to `buffer` and the TRA lines to `tra` (coupled mode when
// `tra` is not null). With `only_state`, prints just that state (no BEGIN line, no
// "created" line). Timed as "emit D". Failing states and transitions are reported on the
// console and left out.
void emit_d(Decompiler& d, const Dialog& dialog, const std::string& output_name, const Tlk& male,
            const Tlk* female, std::string& buffer, std::string* tra,
            std::optional<int32_t> only_state, const ActionPrinter& action_printer);
// The same with the game's tables and the BAF re-printer.
void emit_d(Decompiler& d, const Dialog& dialog, const std::string& output_name,
            std::string& buffer, std::string* tra = nullptr,
            std::optional<int32_t> only_state = std::nullopt);

// The dialogue comparison: "REPLACE ~FROM~\n\n", every state of `to` that differs from the
// state of the same number in `from` (or that `from` lacks) as emit_d prints it alone, and
// "\nEND\n", appended to `buffer`. Uses the game's tables, no TRA output.
void emit_d_replace(Decompiler& d, const Dialog& from, const Dialog& to, std::string& buffer);

// Where decompile_dlg writes NAME: `dir`/NAME.d, or `dir`/`out_file` when a report file is
// named (`out_file` itself when it is absolute). The TRA file goes beside it.
std::string d_output_path(const std::string& name, const std::string& dir,
                          const std::string& out_file);

// One DLG input: loads NAME.DLG through the game, decompiles it into d_output_path(...)
// (or writes the text to `append_stream` instead when it is not null: the report file of
// --out/--append) and, in coupled mode, writes the TRA file. Failures are reported and passed
// on.
void decompile_dlg(Decompiler& d, const std::string& name, const std::string& dir,
                   const std::string& out_file, FILE* append_stream);

}  // namespace tarvo
