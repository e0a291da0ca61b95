// Parse positions and the error report every lexer and parser of the program shares.
// A stack of frames, innermost last; every lexer updates the innermost frame as it
// consumes tokens, and every syntax-error message reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/timings.h"

namespace tarvo {

struct ParseFrame {
  int line = 1;            // current line, first line is 1
  int col = 0;             // column just after the last token consumed
  int delta = 0;           // length of the last token consumed
  std::string file;        // source name shown in messages
  std::string token_text;  // text of the current token (what the lexer last matched)
  bool warn_only = false;  // errors here are reported as WARNING instead of ERROR
};

void push_context(const std::string& file);
// Continues at the current frame's line and at column col - delta, delta 0, warn_only set.
void push_subcontext(const std::string& file);
void pop_context();
// A frame pushed for as long as the scope lasts: on every way out (a return or an exception)
// it is popped together with any frame a parser left above it.
class ContextScope {
 public:
  enum Kind { Frame, Subframe };  // push_context, push_subcontext
  explicit ContextScope(const std::string& file, Kind kind = Frame);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  int depth_;  // the depth before the push
};

ParseFrame& current_context();  // throws Error("no current parsing context") when empty
int context_depth();
void reset_parse_contexts();  // tests

// Position updates, called by every lexer.
void pc_newline();
void pc_tab();
void pc_token(std::string_view text);                // col += length, delta = length
void pc_token_with_newlines(std::string_view text);  // walks the token byte by byte

// "\n[%s] %s %s at line %d column %d-%d\nNear Text: %s\n\t%s\n" through log_and_print.
void report_parse_error(const char* kind, const std::string& msg);
// Print the report (kind "LEXER" / "PARSE") and throw ParseError(msg).
[[noreturn]] void lex_error(const std::string& msg);
[[noreturn]] void parse_error(const std::string& msg);

// A decimal, 0x, 0o or 0b integer literal: false when `text` is not one whole literal. An
// optional sign comes first, "_" may separate digits; a value beyond 64 bits is not an
// integer.
bool parse_int_literal(std::string_view text, int64_t* out);

// Lex and parse a whole file (an inlined file first, else the disk): pushes a context for
// `name`, runs `parser` over the contents (without a leading UTF-8 byte-order mark) timed
// under `phase`, prints "[%s] parsed\n" on success (unless `report_parsed` is false: the
// caller prints its own line); on failure prints the generic report and
// "ERROR: parsing [%s]: %s\n" and rethrows.
void parse_file_impl(const std::string& name, const std::string& phase,
                     const std::function<void(std::string_view contents)>& parser,
                     bool report_parsed = true);
// The same for text already in memory, named `name` in messages; no "[%s] parsed" line.
void parse_text(const std::string& name, const std::string& phase, std::string_view contents,
                const std::function<void(std::string_view contents)>& parser);

template <class Parser>
auto parse_file(const std::string& name, const std::string& phase, Parser&& parser,
                bool report_parsed = true) {
  using Result = decltype(parser(std::string_view{}));
  Result result{};
  parse_file_impl(
      name, phase, [&](std::string_view contents) { result = parser(contents); }, report_parsed);
  return result;
}

}  // namespace tarvo
