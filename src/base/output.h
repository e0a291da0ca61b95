// Console and log output. Every line the program writes goes through these three functions:
//   log_and_print  console always, log if open   (errors)
//   log_or_print   log if open, else console     (progress)
//   log_only       log if open                   (details)
// Each flushes every stream it writes to. The sink is process-wide but resettable for tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

void log_and_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_or_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_only(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same as log_and_print("%s", text) for text that may hold NUL bytes: every byte is
// written.
void log_and_print_text(std::string_view text);

// printf into a std::string.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* fmt, va_list ap);

// The two non-C conversions of the documents' formats.
inline const char* bool_text(bool b) { return b ? "true" : "false"; }
// A string written as a quoted literal with C escapes ("a\"b\n").
std::string quoted_literal(std::string_view s);

// Log file. With `append` the file is opened for appending (created if absent), else
// created or truncated. Writes the header "Tarvo v 184 Log\n\n" and the command line.
// On failure prints the warning to the console and goes on without a log.
void open_log(const std::string& name, const std::vector<std::string>& argv);
void set_log_append(bool append);
bool log_is_open();
const std::string& log_name();
FILE* log_stream();  // nullptr when no log is open
void close_log();

// Where "the console" is: standard output unless a test redirects it.
FILE* console();
void set_console(FILE* f);

// Back to the initial state: console on stdout, no log, append off.
void reset_output();

// Captures what is printed to the console while alive (tests).
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string text();  // everything printed so far

 private:
  FILE* previous_;
  FILE* stream_;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tarvo
