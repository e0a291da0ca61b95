// The shared lexer of D, TRA and TP2 text: any bytes give tokens ending in EOF or a
// ParseError, and the numbers it hands out stay in the source range.
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/parse_context.h"
#include "lang/dlexer.h"
#include "fuzz_support.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  fuzz::reset_between_inputs();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  push_context("fuzz.tp2");
  try {
    std::vector<DToken> tokens = dlex_tokens(in);
    FUZZ_CHECK(!tokens.empty() && tokens.back().kind == "EOF");
    for (const DToken& t : tokens) {
      if (t.kind == "STRING_REF" || t.kind == "TRANS_REF" || t.kind == "FORCED_STRING_REF")
        FUZZ_CHECK(t.number >= kMinSourceInt && t.number <= kMaxSourceInt);
    }
  } catch (const Error&) {
  }
  FUZZ_CHECK(context_depth() == 1);
  pop_context();
  // Bare words as numbers: the same rules whatever the bytes.
  if (std::optional<int32_t> v = word_to_int(in)) (void)v;
  return 0;
}
