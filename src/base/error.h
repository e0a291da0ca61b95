// Failures travel as exceptions that carry their message text.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvo {

// Every failure of the program.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A missing resource, IDS symbol, variable, file...; callers often catch it to fall back.
struct NotFound : Error {
  using Error::Error;
};

// The parse-error signal raised after a positioned lexer or parser report.
struct ParseError : Error {
  using Error::Error;
};

}  // namespace tarvo
