// D source through the shared lexer and the D grammar with a game bound (every trigger and
// action text is checked through the script compiler), then the parsed actions through the
// D compiler's phases and the DLG writer, and the dialogues written decompiled again. Any
// input may fail with an error; none may crash, leave a parse context behind, or make a
// compiled dialogue that the writer refuses or the decompiler cannot print.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/parse_context.h"
#include "dialogues/d.h"
#include "lang/d_parse.h"
#include "dialogues/d_compile.h"
#include "dialogues/d_emit.h"
#include "fuzz_game.h"
#include "fuzz_support.h"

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
  TextState texts;
  set_parse_game(texts, &game);
  DContext ctx;
  std::vector<PendingDAction> pending;
  push_context("fuzz.d");
  try {
    for (DAction& a : parse_d_text(in, texts, ctx.labels)) pending.push_back({"fuzz.d", std::move(a)});
  } catch (const Error&) {
  }
  FUZZ_CHECK(context_depth() == 1);
  pop_context();
  bool compiled = false;
  try {
    process_d_actions(game, texts, ctx, pending);
    compiled = true;
  } catch (const Error&) {
  }
  if (compiled) {
    Decompiler d(game, texts);
    for (auto& [name, dialog] : ctx.loaded) {
      std::string image;
      try {
        write_dlg(dialog, image);
      } catch (const Error& e) {
        // A target dialogue whose name does not fit the file is the one refusal left.
        FUZZ_CHECK(std::string(e.what()).find("unresolved") == std::string::npos);
        FUZZ_CHECK(std::string(e.what()).find("symbolic") == std::string::npos);
        continue;
      }
      Dialog back = read_dlg(name, image);
      std::string text;
      emit_d(d, back, "fuzz.d", text);
      FUZZ_CHECK(text.rfind("BEGIN ~", 0) == 0);
    }
  }
  // Undo what !N changed, so that every input starts from the same game.
  game.dialog = fuzz::shared_game().original_dialog();
  game.dialog_index.build(game.dialog);
  game.set_strings.clear();
  game.dialog_modified = false;
  return 0;
}
