// TRA translation files (@N = text), their TRB form, and the translation commands of a run:
// loading TRA/TRB inputs into the translation table in force, --testtrans and --trbify.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "resources/strings.h"

namespace tarvo {

// The entries of TRA source, in file order. Needs a pushed ParseContext (parse_file does
// that); @N and !N are handled as the session rules say: resolved against the parse game
// when one is bound, !N failing without one. Lexer and parse errors throw ParseError.
TraEntries parse_tra_text(std::string_view contents, TextState& state);
// parse_file(path, "parsing .tra files", parse_tra_text).
TraEntries parse_tra(const std::string& path, TextState& state);

// One TextRef written alone (the same syntax as the right side of a TRA entry). With
// `resolve_translations` false, @N stays ByTranslation even when a parse game is bound.
// Needs a pushed ParseContext.
TextRef parse_text_ref_text(std::string_view contents, TextState& state,
                            bool resolve_translations = true);

// TRB files: a compact, versioned image of a parsed entry list.
std::string encode_trb(const TraEntries& entries);
// Throws Error naming `path` when `bytes` are not a complete TRB image of this version.
TraEntries decode_trb(const std::string& path, std::string_view bytes);
TraEntries read_trb(const std::string& path);
// X with its extension replaced by "trb" (".trb" appended when X has none).
std::string trb_path_for(const std::string& tra_path);

// A TRA or TRB input: reads the entries (a ".TRB" extension, in any case, is read as TRB;
// anything else is parsed as TRA source), prints "[%s] has %d translation strings\n" and
// adds them to the table in force. Returns the number of entries.
size_t load_translation_file(const std::string& path, TextState& state);
// The TRA inputs of a run, in order; a path that does not exist is skipped silently.
void load_translation_files(const std::vector<std::string>& paths, TextState& state);

// --testtrans: resolves every entry of the table in force (ascending numbers) and writes
// "@%d is #%d\n" to `out` for each one that names an existing entry; new texts are queued.
void test_translations(GameContext& game, TextState& state, FILE* out);

// --trbify X: parses X, prints "[%s] has %d translation strings\n" and writes the TRB image
// to trb_path_for(X) (with backup). Returns the path written.
std::string trbify(const std::string& tra_path, TextState& state);

}  // namespace tarvo
