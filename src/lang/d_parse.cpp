#include "lang/d_parse.h"

#include "base/error.h"
#include "base/parse_context.h"
#include "lang/dlexer.h"
#include "dparser.tab.hpp"

namespace tarvo {

std::vector<DAction> parse_d_text(std::string_view contents, TextState& texts,
                                  ChainLabels& labels) {
  dparse::Dlexer lexer(contents);
  dparse::Session session{lexer, &texts, dparse::Dparser::token::TOK_START_D, true};
  dparse::DparseResult result;
  DParseState state;
  state.labels = &labels;
  result.d_state = &state;
  dparse::Dparser parser(session, result);
  // Syntax errors throw from Dparser::error; a non-zero result is the parser giving up for
  // another reason (its stack exhausted).
  if (parser.parse() != 0) parse_error("parse error");
  return std::move(result.d);
}

std::vector<DAction> parse_d(const std::string& path, TextState& texts, ChainLabels& labels) {
  return parse_file(path, "parsing .d files", [&](std::string_view contents) {
    return parse_d_text(contents, texts, labels);
  });
}

}  // namespace tarvo
