#include "lang/tp2_parse.h"

#include "base/parse_context.h"
#include "lang/dlexer.h"
#include "dparser.tab.hpp"
#include "resources/strings.h"

namespace tarvo {

namespace {

using dparse::Dparser;

void run(std::string_view contents, int start_token, TextState& state,
         dparse::DparseResult& result) {
  dparse::Dlexer lexer(contents);
  lexer.tp2_words = start_token != Dparser::token::TOK_START_LOG;
  dparse::Session session{lexer, &state, start_token, false};
  Dparser parser(session, result);
  // Every syntax error throws from Dparser::error; a non-zero result is the parser giving up
  // for another reason (its stack exhausted by absurd nesting).
  if (parser.parse() != 0) parse_error("parse error");
}

}  // namespace

Tp2File parse_tp2_text(std::string_view contents, TextState& state) {
  dparse::DparseResult result;
  run(contents, Dparser::token::TOK_START_TP2, state, result);
  return std::move(result.tp2);
}

Tp2File parse_tp2(const std::string& path, TextState& state) {
  Tp2File file = parse_file(path, "parsing .tp2 files",
                            [&](std::string_view contents) { return parse_tp2_text(contents, state); });
  file.file = path;
  return file;
}

std::vector<Tp2Action> parse_tp2_actions_text(std::string_view contents, TextState& state) {
  dparse::DparseResult result;
  run(contents, Dparser::token::TOK_START_TP2_ACTIONS, state, result);
  return std::move(result.tp2_actions);
}

std::vector<Tp2Patch> parse_tp2_patches_text(std::string_view contents, TextState& state) {
  dparse::DparseResult result;
  run(contents, Dparser::token::TOK_START_TP2_PATCHES, state, result);
  return std::move(result.tp2_patches);
}

std::vector<Tp2Action> parse_tp2_actions(const std::string& path, TextState& state) {
  return parse_file(path, "parsing .tp2 files",
                    [&](std::string_view contents) { return parse_tp2_actions_text(contents, state); });
}

std::vector<Tp2Patch> parse_tp2_patches(const std::string& path, TextState& state) {
  return parse_file(path, "parsing .tp2 files",
                    [&](std::string_view contents) { return parse_tp2_patches_text(contents, state); });
}

void Tp2ComponentActions::read() const {
  // Literals were handed to the string collector when the file was first read.
  TextState state;
  List actions;
  parse_text("component actions", "parsing .tp2 files", *source_, [&](std::string_view text) {
    actions = parse_tp2_actions_text(text, state);
  });
  list_ = std::move(actions);
  source_.reset();
}

std::vector<InstallLogLine> parse_install_log_text(std::string_view contents) {
  TextState state;  // the log holds no texts
  dparse::DparseResult result;
  run(contents, Dparser::token::TOK_START_LOG, state, result);
  return std::move(result.log.lines);
}

std::vector<InstallLogLine> parse_install_log(const std::string& path) {
  return parse_file(path, "parsing log files",
                    [&](std::string_view contents) { return parse_install_log_text(contents); });
}

}  // namespace tarvo
