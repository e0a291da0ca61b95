// The BCS-to-BAF printer: a Script, or bare lists of actions or triggers, written as BAF
// source with the names of the game's IDS files, optionally with comments naming the
// creatures, items, spells and strings that the script refers to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "resources/game.h"
#include "scripts/script.h"

namespace tarvo {

struct BafPrintOptions {
  // Resource and string comments ("  // ..."): on for the driver unless --nocom.
  bool comments = false;
  // When set, formats an integer argument whose parameter is named STRREF or STRINGREF.
  std::function<std::string(int32_t)> strref_printer;
};

// Appends the BAF text to `sink`. A script prints as IF/THEN/END blocks; a list of actions
// or triggers prints one unindented line per element. On failure nothing is appended:
// NotFound after "Cannot resolve trigger 0x%lx\n" / "Cannot resolve action 0x%lx\n", or
// Error "cannot find an argument of the right type".
void print_baf(GameContext& game, std::string& sink, const Script& script,
               const BafPrintOptions& options = {});
void print_baf(GameContext& game, std::string& sink, const std::vector<Action>& actions,
               const BafPrintOptions& options = {});
void print_baf(GameContext& game, std::string& sink, const std::vector<Trigger>& triggers,
               const BafPrintOptions& options = {});

// The same as new strings.
std::string baf_text(GameContext& game, const Script& script, const BafPrintOptions& options = {});
std::string baf_text(GameContext& game, const std::vector<Action>& actions,
                     const BafPrintOptions& options = {});
std::string baf_text(GameContext& game, const std::vector<Trigger>& triggers,
                     const BafPrintOptions& options = {});


// `dir`/NAME.baf for the BCS file `bcs_path` (NAME: its base name without directory and
// extension); "NAME.baf" when `dir` is empty.
std::string baf_output_path(const std::string& bcs_path, const std::string& dir);

// A BCS input of the driver: reads `bcs_path` (phase "parsing .bcs files"), prints it and
// writes baf_output_path(bcs_path, dir) through the write-with-backup operation. Returns the
// path written. Failures pass on (the driver reports them as
// "ERROR: problem printing script [%s]: %s\n"); nothing is written after a failed print.
std::string decompile_bcs_file(GameContext& game, const std::string& bcs_path,
                               const std::string& dir, const BafPrintOptions& options);

}  // namespace tarvo
