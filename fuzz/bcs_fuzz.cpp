// Compiled script text (BCS): an Error, or a script whose text in each style reads back to a
// script that writes the same text again.
#include <string>
#include <string_view>

#include "base/error.h"
#include "fuzz_support.h"
#include "scripts/bcs.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  fuzz::reset_between_inputs();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Script script;
  try {
    script = parse_bcs(in, "fuzz.bcs");
  } catch (const Error&) {
    FUZZ_CHECK(context_depth() == 0);
    return 0;
  }
  FUZZ_CHECK(context_depth() == 0);
  for (ScriptStyle style : {ScriptStyle::BG, ScriptStyle::IWD2, ScriptStyle::PST}) {
    std::string text = bcs_text(style, script);
    Script again = parse_bcs(text, "again.bcs");
    FUZZ_CHECK(bcs_text(style, again) == text);
  }
  return 0;
}
