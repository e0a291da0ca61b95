// TRA source through the shared lexer and the TRA grammar, twice: with no game bound (as
// --trbify reads it), where parsed entries must survive the TRB form, and with a game bound
// (as a TRA input of a run), where @N resolves and !N overwrites string-table entries. A
// single text reference is also parsed alone.
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/parse_context.h"
#include "lang/tra.h"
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
  {
    TextState state;
    push_context("fuzz.tra");
    try {
      TraEntries entries = parse_tra_text(in, state);
      FUZZ_CHECK(decode_trb("fuzz.trb", encode_trb(entries)) == entries);
    } catch (const Error&) {
    }
    FUZZ_CHECK(context_depth() == 1);
    pop_context();
  }
  {
    GameContext& game = fuzz::shared_game().game();
    TextState state;
    set_parse_game(state, &game);
    push_context("fuzz.tra");
    try {
      TraEntries entries = parse_tra_text(in, state);
      // With a game bound no @N is left unresolved.
      for (const TraEntry& e : entries) FUZZ_CHECK(!e.text.is_by_translation());
    } catch (const Error&) {
    }
    FUZZ_CHECK(context_depth() == 1);
    pop_context();
    // Undo what !N changed, so that every input starts from the same game.
    FUZZ_CHECK(game.dialog.size() == fuzz::shared_game().original_dialog().size());
    game.dialog = fuzz::shared_game().original_dialog();
    game.dialog_index.build(game.dialog);
    game.set_strings.clear();
    game.dialog_modified = false;
  }
  {
    TextState state;
    push_context("fuzz text");
    try {
      (void)parse_text_ref_text(in, state, false);
    } catch (const Error&) {
    }
    pop_context();
  }
  return 0;
}
