// BCS to BAF: arbitrary compiled-script bytes read and printed as BAF against the IDS tables
// of a small game, in the style the first byte picks and with comments on or off. Printing
// succeeds or fails with an error, never a crash; what it prints is whole (IF ... END
// blocks) and the failed print leaves nothing behind.
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/parse_context.h"
#include "fuzz_game.h"
#include "fuzz_support.h"
#include "scripts/baf_print.h"
#include "scripts/bcs.h"

using namespace tarvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_output();
  fuzz::shared_game();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::reset_between_inputs();
  const uint8_t bits = data[0];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  Script script;
  try {
    script = parse_bcs(in, "fuzz.bcs");
  } catch (const Error&) {
    return 0;  // the reader's own target covers the refusals
  }
  GameContext& game = fuzz::shared_game().game();
  const ScriptStyle styles[] = {ScriptStyle::BG, ScriptStyle::IWD2, ScriptStyle::PST};
  game.script_style = styles[bits % 3];
  BafPrintOptions options;
  options.comments = (bits & 4) != 0;
  if ((bits & 8) != 0) options.strref_printer = [](int32_t n) { return "#" + std::to_string(n); };
  std::string sink = "kept";
  try {
    print_baf(game, sink, script, options);
    FUZZ_CHECK(sink.rfind("kept", 0) == 0);
    size_t ifs = 0, ends = 0;
    for (size_t at = 4; (at = sink.find("IF\n", at)) != std::string::npos; at += 3) ++ifs;
    for (size_t at = 4; (at = sink.find("END\n", at)) != std::string::npos; at += 4) ++ends;
    FUZZ_CHECK(ifs >= script.blocks.size() && ends >= script.blocks.size());
  } catch (const Error&) {
    FUZZ_CHECK(sink == "kept");
  }
  game.script_style = ScriptStyle::BG;
  FUZZ_CHECK(context_depth() == 0);
  return 0;
}
