/*
 * Sends formatted text to the console, the log or both, through one process-wide state that holds
 * the two streams. The printing functions pick their streams from that state at each call and
 * flush after writing, so text does not wait in a stdio buffer. Opening or closing the log,
 * setting the console or making a capture changes where later output goes.
 */
#include "base/output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo {
namespace {

struct OutputState {
  FILE* console = nullptr;  // nullptr means stdout
  FILE* log = nullptr;
  std::string log_name;
  bool log_append = false;
};

OutputState& state() {
  static OutputState s;
  return s;
}

void write_to(FILE* f, const char* fmt, va_list ap) {
  vfprintf(f, fmt, ap);
  fflush(f);
}

}  // namespace

FILE* console() { return state().console ? state().console : stdout; }
void set_console(FILE* f) { state().console = f; }

std::string vstrprintf(const char* fmt, va_list ap) {
  // Measuring uses up a va_list, so the first pass runs on a copy and `ap` is kept for the second.
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // An empty result and a formatting error both give an empty string.
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  // The extra byte is for the terminator, which lands on the string's own final NUL.
  vsnprintf(out.data(), out.size() + 1, fmt, ap);
  return out;
}

std::string strprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrprintf(fmt, ap);
  va_end(ap);
  return s;
}

std::string quoted_literal(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that bytes from 128 up pass through unchanged instead of comparing as below 32.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 32 || c == 127) {
          // Three octal digits every time, so a digit that follows is not taken into the escape:
          // byte 7 then "1" gives \0071.
          out += strprintf("\\%03o", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void log_and_print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (state().log) {
    va_list copy;
    va_copy(copy, ap);
    write_to(state().log, fmt, copy);
    va_end(copy);
  }
  write_to(console(), fmt, ap);
  va_end(ap);
}

void log_and_print_text(std::string_view text) {
  for (FILE* f : {state().log, console()}) {
    if (f == nullptr) continue;
    fwrite(text.data(), 1, text.size(), f);
    fflush(f);
  }
}

void log_or_print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_to(state().log ? state().log : console(), fmt, ap);
  va_end(ap);
}

void log_only(const char* fmt, ...) {
  if (!state().log) return;
  va_list ap;
  va_start(ap, fmt);
  write_to(state().log, fmt, ap);
  va_end(ap);
}

void set_log_append(bool append) { state().log_append = append; }
bool log_is_open() { return state().log != nullptr; }
const std::string& log_name() { return state().log_name; }
FILE* log_stream() { return state().log; }

void open_log(const std::string& name, const std::vector<std::string>& argv) {
  // The old log goes before the new one is tried, so after a failure no log is open.
  close_log();
  FILE* f = nullptr;
  if (state().log_append) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0777);
    if (fd >= 0) f = fdopen(fd, "a");
  } else {
    f = fopen(name.c_str(), "w");
  }
  if (!f) {
    fprintf(console(), "WARNING: unable to open log file [%s]: %s", name.c_str(), strerror(errno));
    fflush(console());
    return;
  }
  state().log = f;
  state().log_name = name;
  log_only("Tarvo v %s Log\n\n", "184");
  for (const auto& word : argv) log_only(" %s", word.c_str());
  log_only("\n");
}

void close_log() {
  if (state().log) fclose(state().log);
  state().log = nullptr;
}

void reset_output() {
  // Must come first: the assignment below drops the log pointer, and the stream could no longer be
  // closed.
  close_log();
  state() = OutputState{};
}

ConsoleCapture::ConsoleCapture() : previous_(state().console) {
  stream_ = open_memstream(&buffer_, &size_);
  state().console = stream_;
}

// Nested captures must end in reverse order, each restoring the console it found. fclose precedes
// free because it may still flush into the buffer, which is the caller's to free.
ConsoleCapture::~ConsoleCapture() {
  state().console = previous_;
  fclose(stream_);
  free(buffer_);
}

std::string ConsoleCapture::text() {
  // open_memstream brings buffer_ and size_ up to date only on a flush or close.
  fflush(stream_);
  return std::string(buffer_ ? buffer_ : "", size_);
}

}  // namespace tarvo
