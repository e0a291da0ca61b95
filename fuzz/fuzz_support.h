// Helpers shared by the fuzz targets: silent output, an input file without touching the disk,
// splitting one input into several parts, and a check that stops on a broken invariant.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/output.h"
#include "base/parse_context.h"

namespace tarvo::fuzz {

// Messages of the readers go to /dev/null (printing them would slow the fuzzer down by an
// order of magnitude); TARVO_FUZZ_VERBOSE=1 keeps them on the console for a replay.
inline void quiet_output() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::getenv("TARVO_FUZZ_VERBOSE") != nullptr) return;
  if (FILE* null = std::fopen("/dev/null", "w")) set_console(null);
}

// Back to a clean state between inputs, whatever the previous input left behind.
inline void reset_between_inputs() { reset_parse_contexts(); }

// An anonymous in-memory file for the readers that open a path. One per process, rewritten
// for each input; its path stays the same.
class MemFile {
 public:
  MemFile() {
    fd_ = memfd_create("tarvo-fuzz", 0);
    if (fd_ < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemFile() { close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  const std::string& write(std::string_view bytes) {
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, bytes.data(), bytes.size(), 0) !=
                                      static_cast<ssize_t>(bytes.size())) {
      std::perror("memfd write");
      std::abort();
    }
    return path_;
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Cuts the input at the first occurrence of `sep`: the text before it, then the rest after it
// (the rest is empty when there is no separator).
inline std::pair<std::string_view, std::string_view> split_once(std::string_view in,
                                                                 std::string_view sep) {
  size_t at = in.find(sep);
  if (at == std::string_view::npos) return {in, {}};
  return {in.substr(0, at), in.substr(at + sep.size())};
}

// A broken invariant is a finding: say which, then abort so that libFuzzer keeps the input.
[[noreturn]] inline void invariant_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace tarvo::fuzz

#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::tarvo::fuzz::invariant_failed(#cond, __FILE__, __LINE__))
