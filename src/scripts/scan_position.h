// The position of a script scanner in its source, kept here as tokens are matched and written
// into the innermost parse context only when something may read it: before a report, before
// a call out of the parser, at the end of the text. Writing the context on every token (its
// token text a string copy) cost more than matching the token.
//
// The updates are those of pc_token, pc_newline, pc_tab and pc_token_with_newlines, so the
// context holds exactly what it would hold had the scanner called them on every token.
// Token texts are kept as pointers into the scanner's buffer, which must outlive the
// position's last flush.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/parse_context.h"
#include "base/scan_text.h"

namespace tarvo {

class ScanPosition {
 public:
  ScanPosition() { reload(); }
  ScanPosition(const ScanPosition&) = delete;
  ScanPosition& operator=(const ScanPosition&) = delete;

  void token(const char* text, size_t length) {
    check_framed();
    delta_ = static_cast<int>(length);
    col_ += delta_;
    set_text(text, length);
  }

  void newline() {
    check_framed();
    ++line_;
    col_ = 1;
    delta_ = 0;
  }

  void tab() {
    check_framed();
    col_ = col_ - col_ % 8 + 8;
  }

  void token_with_newlines(const char* text, size_t length) {
    check_framed();
    set_text(text, length);
    for (size_t i = 0; i < length; ++i) {
      if (text[i] == '\n') {
        ++line_;
        col_ = 1;
        delta_ = 0;
      } else {
        ++col_;
        ++delta_;
      }
    }
  }

  // White space as the scanners match it on its own: each run of blanks, carriage returns
  // and form feeds is one token, and every line feed and tab moves the position by itself.
  void white_space(const char* text, size_t length) {
    size_t run = 0;
    for (size_t i = 0; i < length; ++i) {
      char c = text[i];
      if (c == '\n' || c == '\t') {
        if (run > 0) token(text + i - run, run);
        run = 0;
        if (c == '\n') {
          newline();
        } else {
          tab();
        }
      } else {
        ++run;
      }
    }
    if (run > 0) token(text + length - run, run);
  }

  // Moves over `text`, tokens and white space, as their updates would: line feeds and tabs
  // as above, every other byte one column. A token's update must follow (the last token's
  // text and length are not kept here).
  void move_over(const char* text, size_t length) {
    check_framed();
    int line = line_, col = col_;
    for (size_t i = 0; i < length; ++i) {
      const char c = text[i];
      if (c == '\n') {
        ++line;
        col = 1;
      } else if (c == '\t') {
        col = col - col % 8 + 8;
      } else {
        ++col;
      }
    }
    line_ = line;
    col_ = col;
  }

  // The same for text without line feeds and tabs.
  void move_columns(size_t length) {
    check_framed();
    col_ += static_cast<int>(length);
  }

  // Writes the position into the innermost context (nothing when there is none).
  void flush() {
    if (!framed_ || context_depth() == 0) return;
    ParseFrame& f = current_context();
    f.line = line_;
    f.col = col_;
    f.delta = delta_;
    if (text_ != nullptr) {
      f.token_text.assign(text_, length_);
      text_ = nullptr;
    }
  }

  // Takes the innermost context's position again, for a scanner that starts and after a
  // call out of the parser (which may have moved it).
  void reload() {
    framed_ = context_depth() > 0;
    if (framed_) {
      const ParseFrame& f = current_context();
      line_ = f.line;
      col_ = f.col;
      delta_ = f.delta;
    }
    text_ = nullptr;
  }

 private:
  // Without any context, the first update fails as pc_token would.
  void check_framed() {
    if (!framed_) {
      current_context();
      reload();
    }
  }
  void set_text(const char* text, size_t length) {
    text_ = text;
    length_ = length;
  }

  bool framed_ = false;
  int line_ = 1;
  int col_ = 0;
  int delta_ = 0;
  const char* text_ = nullptr;  // the last token's text, not yet written into the context
  size_t length_ = 0;
};

// What the actions of a script scanner reach through yyextra: the text it reads, its
// position, and the white space that the last token took into its match and that moves the
// position only when the next token is asked for (a report about that token must not count
// it). Call catch_up() at the start of every call of the scanner.
struct ScriptScan {
  explicit ScriptScan(std::string_view text) : input(text) {}
  ScanText input;
  ScanPosition position;
  const char* pending = nullptr;
  size_t pending_length = 0;

  void catch_up() {
    if (pending_length == 0) return;
    if (pending_length == 1) {  // the usual single blank or line feed, without the loop
      const char c = *pending;
      if (c == '\n') {
        position.newline();
      } else if (c == '\t') {
        position.tab();
      } else {
        position.token(pending, 1);
      }
    } else {
      position.white_space(pending, pending_length);
    }
    pending_length = 0;
  }

  // The length of a match without the white space at its end, which is kept back.
  size_t take_token(const char* text, size_t length) {
    size_t n = length;
    while (n > 0 && is_white(text[n - 1])) --n;
    return take_token_of(text, length, n);
  }

  // The same for a match whose first `n` characters are the token (the rest white space).
  size_t take_token_of(const char* text, size_t length, size_t n) {
    pending = text + n;
    pending_length = length - n;
    return n;
  }

 private:
  static bool is_white(char c) {
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f');
  }
};

}  // namespace tarvo
