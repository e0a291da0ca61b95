// TP2 execution: a fuzzed component's patches run on a resource of a small game (an item
// laid out like a real one, a 2DA table, a compiled script), as COPY_EXISTING runs them:
// writes at computed offsets, REPLACE_TEXTUALLY and REPLACE_EVALUATE, 2DA reads, value
// expressions and %variable% substitution, under small loop bounds. The first byte picks the
// resource, its high bit runs the patches as under AUTO_EVAL_STRINGS; the rest is TP2 source
// after "COPY_EXISTING ~RES~ ~override~". Every COPY of the
// parsed component has its patches applied to the resource's bytes in memory (nothing is
// written and no other action runs, so the fuzzer cannot touch files outside its game).
// Patching ends in a buffer or an error, never a crash, and leaves no parse context behind.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/parse_context.h"
#include "base/vars.h"
#include "fuzz_game.h"
#include "fuzz_support.h"
#include "installer/patches.h"
#include "installer/tp_env.h"
#include "lang/tp2_parse.h"
#include "resources/strings.h"

using namespace tarvo;

namespace {

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// An item: header with the extended-header and effect offsets and counts, one extended
// header, two effects.
std::string item() {
  std::string b = "ITM V1  " + std::string(0x72 - 8, '\0');
  b.replace(0x0C, 4, le32(1));      // name strref
  b.replace(0x64, 4, le32(0x72));   // extended headers offset
  b[0x68] = 1;                      // one of them
  b.replace(0x6A, 4, le32(0x72 + 56));  // effects offset
  b[0x70] = 2;                      // two global effects
  b += std::string(56, '\x11');
  b += std::string(48 * 2, '\x22');
  return b;
}

const std::vector<std::pair<std::string, std::string>>& resources() {
  static const std::vector<std::pair<std::string, std::string>> r = {
      {"FUZZ.ITM", item()},
      {"FUZZ.2DA",
       "2DA V1.0\n0\n        MIN MAX NAME\nFIRST   1   10  ~a~\nSECOND  -5  0x20 b\nTHIRD   3\n"},
      {"FUZZ.BCS",
       "SC\nCR\nCO\nTR\n16419 0 0 0 0 \"\" \"\" OB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\nTR\nCO\nRS\nRE\n"
       "100AC\n3OB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\nOB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\nOB\n"
       "0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\n0 0 0 0 0 0 0 \"\" \"\" AC\nRE\nRS\nCR\nSC\n"},
  };
  return r;
}

fuzz::FuzzGame& game() {
  static fuzz::FuzzGame g(resources());
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_output();
  if (chdir(game().dir().c_str()) != 0) std::abort();  // relative names stay in the game
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::reset_between_inputs();
  const auto& [name, bytes] = resources()[data[0] % resources().size()];
  const std::string source = "BACKUP ~bk~ AUTHOR ~x~ BEGIN ~c~\nCOPY_EXISTING ~" + name +
                             "~ ~override~\n" +
                             std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::FuzzGame& g = game();
  GameContext& ctx = g.game();
  TextState text;
  set_parse_game(text, &ctx);
  Tp2File tp2;
  push_context("fuzz.tp2");
  try {
    tp2 = parse_tp2_text(source, text);
  } catch (const Error&) {
    pop_context();
    return 0;
  }
  pop_context();
  FUZZ_CHECK(context_depth() == 0);

  VarStore vars;
  Random rng(1);
  TpEnv env(ctx, text, vars, rng);
  env.max_loop_passes = 64;
  env.max_rematches = 64;
  env.auto_eval_strings = (data[0] & 0x80) != 0;
  for (const Tp2Component& c : tp2.components) {
    for (const Tp2Action& a : c.actions) {
      const auto* copy = std::get_if<tp2::Copy>(&a.v);
      if (copy == nullptr) continue;
      std::string buf = bytes;
      try {
        read_patches(env, name, buf, copy->patches);
        apply_patches(env, name, buf, copy->patches);
        FUZZ_CHECK(static_cast<int64_t>(buf.size()) <= kMaxFileSize);
      } catch (const Error&) {
      }
      FUZZ_CHECK(context_depth() == 0);
    }
  }
  // SAY and friends change the table in memory: back to the game's own for the next input.
  ctx.dialog = g.original_dialog();
  ctx.dialog_index.build(ctx.dialog);
  ctx.set_strings.clear();
  return 0;
}
