/*
 * Keeps one process-wide stack of parse positions and turns the innermost one into error messages.
 * Parsing enters through parse_file_impl, which obtains the bytes and hands them to parse_text;
 * that pushes a frame, runs the parser and, on an exception, reports before the frame goes away.
 * In between, the pc_ functions advance whichever frame is innermost, so a frame must be pushed
 * before they are called.
 */
#include "base/parse_context.h"

#include <vector>

#include "base/error.h"
#include "base/output.h"

namespace tarvo {
namespace {

// The process-wide stack of parse positions, innermost last. reset_parse_contexts() clears.
std::vector<ParseFrame>& frames() {
  static std::vector<ParseFrame> stack;
  return stack;
}

}  // namespace

void push_context(const std::string& file) {
  ParseFrame f;
  f.file = file;
  frames().push_back(std::move(f));
}

void push_subcontext(const std::string& file) {
  ParseFrame f;
  f.file = file;
  // The position is copied into f before the push, because push_back may reallocate the vector and
  // leave cur dangling. With col 10 and a last token of 4 bytes, the new frame starts at column 6,
  // where that token began.
  if (!frames().empty()) {
    const ParseFrame& cur = frames().back();
    f.line = cur.line;
    f.col = cur.col - cur.delta;
  }
  f.delta = 0;
  f.warn_only = true;
  frames().push_back(std::move(f));
}

void pop_context() {
  if (frames().empty()) {
    log_and_print("ERROR: no current parsing context to pop!\n");
    return;
  }
  frames().pop_back();
}

ContextScope::ContextScope(const std::string& file, Kind kind) : depth_(context_depth()) {
  if (kind == Subframe) {
    push_subcontext(file);
  } else {
    push_context(file);
  }
}

// Popping down to a recorded depth, not popping once, also copes with a parser that already popped
// this frame: the loop then does nothing.
ContextScope::~ContextScope() {
  while (context_depth() > depth_) frames().pop_back();
}

// The reference lasts only until the stack next changes, since a push can move the frames.
ParseFrame& current_context() {
  if (frames().empty()) {
    log_and_print("ERROR: no current parsing context\n");
    throw Error("no current parsing context");
  }
  return frames().back();
}

int context_depth() { return static_cast<int>(frames().size()); }

void reset_parse_contexts() { frames().clear(); }

void pc_newline() {
  ParseFrame& f = current_context();
  f.line += 1;
  f.col = 1;
  f.delta = 0;
}

void pc_tab() {
  ParseFrame& f = current_context();
  // Advances to the next multiple of 8 strictly beyond col: 5 becomes 8, and 8 becomes 16.
  f.col = f.col - f.col % 8 + 8;
}

void pc_token(std::string_view text) {
  ParseFrame& f = current_context();
  f.token_text.assign(text);
  f.delta = static_cast<int>(text.size());
  f.col += f.delta;
}

void pc_token_with_newlines(std::string_view text) {
  ParseFrame& f = current_context();
  f.token_text.assign(text);
  // Each newline restarts col and delta, so the reported range covers only the token's last line:
  // "ab\ncd" ends with col 3 and delta 2, shown as column 1-2.
  for (char c : text) {
    if (c == '\n') {
      f.line += 1;
      f.col = 1;
      f.delta = 0;
    } else {
      f.col += 1;
      f.delta += 1;
    }
  }
}

void report_parse_error(const char* kind, const std::string& msg) {
  // With no source being read there is no position to show: report at line 0 of no file.
  ParseFrame none;
  none.line = 0;
  const ParseFrame& f = frames().empty() ? none : frames().back();
  // Built as bytes: the offending text and the message may hold NUL bytes.
  log_and_print_text(strprintf("\n[%s] %s %s at line %d column %d-%d\nNear Text: ", f.file.c_str(),
                               kind, f.warn_only ? "WARNING" : "ERROR", f.line, f.col - f.delta,
                               f.col - 1) +
                     f.token_text + "\n\t" + msg + "\n");
}

void lex_error(const std::string& msg) {
  // A warn_only frame changes just the printed word; the throw follows regardless.
  report_parse_error("LEXER", msg);
  throw ParseError(msg);
}

void parse_error(const std::string& msg) {
  report_parse_error("PARSE", msg);
  throw ParseError(msg);
}

bool parse_int_literal(std::string_view text, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // A lone "0" stays decimal, and so does "007", which gives 7. "0x" by itself loses its prefix
  // here and is then refused for having no digits.
  if (i + 1 < text.size() && text[i] == '0') {
    char p = text[i + 1];
    if (p == 'x' || p == 'X') base = 16;
    if (p == 'o' || p == 'O') base = 8;
    if (p == 'b' || p == 'B') base = 2;
    if (base != 10) i += 2;
  }
  // Prefixed values may use all 64 bits (they are bit patterns); decimal ones up to 2^63.
  unsigned __int128 value = 0;
  // The 128-bit type leaves room for one more digit beyond the limit, so the check after each step
  // sees the true value, not a wrapped one.
  const unsigned __int128 limit = base == 10 ? (static_cast<unsigned __int128>(1) << 63)
                                             : (static_cast<unsigned __int128>(1) << 64) - 1;
  bool digits = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    // An underscore counts only after a first digit: "1_000" is 1000, while "_1" and "0x_1" are
    // refused.
    if (c == '_' && digits) continue;
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (value > limit) return false;
    digits = true;
  }
  if (!digits) return false;
  if (base == 10 && !negative && value == limit) return false;  // 2^63 only as -2^63
  uint64_t bits = static_cast<uint64_t>(value);
  // Negating in unsigned arithmetic avoids signed overflow: 2^63 maps to itself and becomes the
  // smallest int64_t.
  if (negative) bits = ~bits + 1;
  *out = static_cast<int64_t>(bits);
  return true;
}

void parse_text(const std::string& name, const std::string& phase, std::string_view contents,
                const std::function<void(std::string_view contents)>& parser) {
  // Declared outside the try so that the frame still exists in the handler, where the report needs
  // its position.
  ContextScope scope(name);
  try {
    timed(phase, [&] { parser(contents); });
  } catch (const std::exception& e) {
    std::string what = e.what();
    report_parse_error("", what);
    log_and_print("ERROR: parsing [%s]: %s\n", name.c_str(), what.c_str());
    throw;
  }
}

void parse_file_impl(const std::string& name, const std::string& phase,
                     const std::function<void(std::string_view contents)>& parser,
                     bool report_parsed) {
  // Owns the bytes that contents views, so it must outlive the parser call; results that keep
  // views into disk text would dangle after the return.
  std::string from_disk;
  std::string_view contents;
  if (const std::string* inl = find_inlined_file(name)) {
    contents = *inl;
  } else {
    from_disk = read_file_bytes(name);
    contents = from_disk;
  }
  // Common editors start a UTF-8 file with a byte-order mark; it is no part of the text.
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (contents.starts_with(kUtf8Bom)) contents.remove_prefix(kUtf8Bom.size());
  parse_text(name, phase, contents, parser);
  if (report_parsed) log_or_print("[%s] parsed\n", name.c_str());
}

}  // namespace tarvo
