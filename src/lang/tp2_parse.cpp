#include "lang/tp2_parse.h"

#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "lang/dlexer.h"
#include "dparser.tab.hpp"
#include "resources/strings.h"

namespace tarvo {

namespace {

using dparse::Dparser;

void run(std::string_view contents, int start_token, TextState& state,
         dparse::DparseResult& result, std::shared_ptr<const std::string> source = nullptr) {
  dparse::Dlexer lexer(contents);
  lexer.tp2_words = start_token != Dparser::token::TOK_START_LOG;
  lexer.source = std::move(source);
  dparse::Session session{lexer, &state, start_token, false};
  Dparser parser(session, result);
  // Every syntax error throws from Dparser::error; a non-zero result is the parser giving up
  // for another reason (its stack exhausted by absurd nesting).
  if (parser.parse() != 0) parse_error("parse error");
}

// `contents` lies within `*source`, which the tree keeps.
Tp2File parse_tp2_source(std::string_view contents, std::shared_ptr<const std::string> source,
                         TextState& state) {
  dparse::DparseResult result;
  run(contents, Dparser::token::TOK_START_TP2, state, result, std::move(source));
  return std::move(result.tp2);
}

}  // namespace

Tp2File parse_tp2_text(std::string_view contents, TextState& state) {
  auto source = std::make_shared<const std::string>(contents);
  return parse_tp2_source(*source, source, state);
}

Tp2File parse_tp2(const std::string& path, TextState& state) {
  // Read here rather than through parse_file, so that the tree keeps these very bytes (its
  // components read their actions from them) instead of a second copy of the file.
  auto bytes = std::make_shared<std::string>();
  if (const std::string* inlined = find_inlined_file(path)) {
    *bytes = *inlined;
  } else {
    *bytes = read_file_bytes(path);
  }
  std::shared_ptr<const std::string> source = std::move(bytes);
  std::string_view contents = *source;
  // Common editors start a UTF-8 file with a byte-order mark; it is no part of the text.
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (contents.starts_with(kUtf8Bom)) contents.remove_prefix(kUtf8Bom.size());
  Tp2File file;
  parse_text(path, "parsing .tp2 files", contents,
             [&](std::string_view text) { file = parse_tp2_source(text, source, state); });
  log_or_print("[%s] parsed\n", path.c_str());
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
  const std::string_view text = std::string_view(*source_).substr(from_, size_);
  parse_text("component actions", "parsing .tp2 files", text, [&](std::string_view contents) {
    actions = parse_tp2_actions_text(contents, state);
  });
  list_ = std::make_unique<List>(std::move(actions));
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
