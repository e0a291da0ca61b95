// BAF source compiled against a game's IDS files (trigger and action signatures, symbols):
// an Error, or a script that the BAF printer writes as source which compiles to the same
// script again.
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/parse_context.h"
#include "fuzz_game.h"
#include "fuzz_support.h"
#include "resources/strings.h"
#include "scripts/baf.h"
#include "scripts/baf_print.h"

using namespace tarvo;


extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_output();
  fuzz::shared_game();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_between_inputs();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  GameContext& game = fuzz::shared_game().game();
  // The first byte picks the script style, so that the IWD2 and PST object forms are reached.
  const ScriptStyle styles[] = {ScriptStyle::BG, ScriptStyle::IWD2, ScriptStyle::PST};
  game.script_style = styles[size == 0 ? 0 : static_cast<unsigned char>(in[0]) % 3];
  if (!in.empty()) in.remove_prefix(1);

  TextState texts;
  set_parse_game(texts, &game);
  push_context("fuzz.baf");
  Script script;
  bool ok = true;
  try {
    script = compile_baf_text(game, texts, in);
  } catch (const Error&) {
    ok = false;
  }
  FUZZ_CHECK(context_depth() == 1);
  pop_context();
  if (!ok) return 0;

  std::string source;
  try {
    source = baf_text(game, script);
  } catch (const Error&) {
    return 0;  // a value the IDS files cannot name is refused as a whole
  }
  push_context("again.baf");
  Script again;
  try {
    again = compile_baf_text(game, texts, source);
  } catch (const Error& e) {
    std::fprintf(stderr, "printed source does not compile: %s\n%s\n", e.what(), source.c_str());
    FUZZ_CHECK(false);
  }
  pop_context();
  FUZZ_CHECK(again == script);
  return 0;
}
