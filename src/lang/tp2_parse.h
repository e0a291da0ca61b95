// Reading TP2 files into their syntax tree (tp2_tree.h) and Tarvo.log into its entries,
// through the shared D/TRA/TP2 grammar.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/tp2_tree.h"

namespace tarvo {

struct TextState;

// TP2 source to its tree. Needs a pushed ParseContext (parse_file does that). @N stays
// ByTranslation and !N stays Forced whatever game is bound: the texts are applied when used.
// Literals still go to the string collector of `state` when it is on. Lexer and syntax
// errors are reported in the shared format and throw ParseError; there is no recovery.
Tp2File parse_tp2_text(std::string_view contents, TextState& state);
// parse_file(path, "parsing .tp2 files", ...): "ERROR: parsing [%s]: %s\n" on failure.
// The result's `file` is `path`.
Tp2File parse_tp2(const std::string& path, TextState& state);

// A file of TP2 actions (INCLUDE) or of TP2 patches (PATCH_INCLUDE), read like a TP2 file.
std::vector<Tp2Action> parse_tp2_actions_text(std::string_view contents, TextState& state);
std::vector<Tp2Patch> parse_tp2_patches_text(std::string_view contents, TextState& state);
std::vector<Tp2Action> parse_tp2_actions(const std::string& path, TextState& state);
std::vector<Tp2Patch> parse_tp2_patches(const std::string& path, TextState& state);

// Tarvo.log text: entries ~file~ #language #component [note]; // and /* */ comments
// (component names, "Recently Uninstalled" lines) are skipped. Needs a pushed ParseContext.
std::vector<InstallLogLine> parse_install_log_text(std::string_view contents);
// parse_file(path, "parsing log files", ...).
std::vector<InstallLogLine> parse_install_log(const std::string& path);

}  // namespace tarvo
