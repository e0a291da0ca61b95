// Tarvo.log text through the log entry point: entries or a parse error, never a crash.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/parse_context.h"
#include "fuzz_support.h"
#include "lang/tp2_parse.h"

using namespace tarvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_between_inputs();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  push_context("Tarvo.log");
  try {
    std::vector<InstallLogLine> lines = parse_install_log_text(in);
    // Every entry took two #numbers of the input.
    size_t hashes = 0;
    for (char c : in) hashes += c == '#';
    FUZZ_CHECK(lines.size() * 2 <= hashes);
  } catch (const Error&) {
  }
  FUZZ_CHECK(context_depth() == 1);
  pop_context();
  return 0;
}
