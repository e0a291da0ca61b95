// The input of a Flex scanner, prepared so that NUL bytes cost nothing.
//
// Flex treats every NUL byte as a possible end of its buffer and rescans the current token
// from its start at each one, which makes a long token full of NULs quadratic. So a scanner
// reads a copy that holds 0x01 in their place (no rule of our scanners names 0x01, so it
// behaves like NUL in every rule), and each token gets its NULs back as it is matched, before
// its action reads it: the scanner never reads a matched token's bytes again.
//
// Use: `%option extra-type="tarvo::ScanText*"`, `#define YY_USER_ACTION
// yyextra->restore(yytext, yyleng);`, then xxlex_init_extra(&text, ...) and
// xx_scan_buffer(text.buffer(), text.buffer_size(), ...).
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvo {

class ScanText {
 public:
  explicit ScanText(std::string_view input) {
    if (input.size() > static_cast<size_t>(INT_MAX) - 2) throw Error("input too large to tokenize");
    text_.reserve(input.size() + 2);
    text_.assign(input);
    for (size_t at = text_.find('\0'); at != std::string::npos; at = text_.find('\0', at + 1)) {
      nuls_.push_back(at);
      text_[at] = '\x01';
    }
    text_.append(2, '\0');  // Flex's end-of-buffer mark, twice
  }
  ScanText(const ScanText&) = delete;
  ScanText& operator=(const ScanText&) = delete;

  char* buffer() { return text_.data(); }
  size_t buffer_size() const { return text_.size(); }

  // Puts back the NULs of the token just matched.
  void restore(const char* token, int length) {
    const size_t start = static_cast<size_t>(token - text_.data());
    const size_t end = start + static_cast<size_t>(length);
    while (next_ < nuls_.size() && nuls_[next_] < end) {
      if (nuls_[next_] >= start) text_[nuls_[next_]] = '\0';
      ++next_;
    }
  }

 private:
  std::string text_;
  std::vector<size_t> nuls_;  // where the input had NULs, ascending
  size_t next_ = 0;           // the first of them not restored yet
};

}  // namespace tarvo
