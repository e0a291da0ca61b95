// DLG to D: arbitrary DLG bytes read and decompiled against a small game (string table and
// IDS files), in the plain and the coupled (D and TRA) forms and with the option bits that
// change the output taken from the first byte. The decompiler prints what it can and
// reports the rest; it never crashes and leaves no parse context behind.
#include <exception>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/parse_context.h"
#include "dialogues/d_emit.h"
#include "dialogues/dlg.h"
#include "fuzz_game.h"
#include "fuzz_support.h"
#include "resources/strings.h"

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
  GameContext& game = fuzz::shared_game().game();
  TextState text;
  set_parse_game(text, &game);
  Decompiler d(game, text);
  d.settings.comments = (bits & 1) == 0;
  d.settings.text = (bits & 2) != 0;
  d.settings.trans = (bits & 4) != 0;
  d.settings.transref = (bits & 8) != 0;
  d.settings.toplevel = (bits & 16) != 0;
  if ((bits & 32) != 0) d.settings.states = {{1, 3}};
  Dialog dialog;
  try {
    dialog = read_dlg("FUZZ", in, d.settings.from ? &d.links : nullptr);
  } catch (const std::exception&) {
    return 0;  // not a DLG: the reader's own target covers the refusals
  }
  std::string out, tra;
  try {
    emit_d(d, dialog, "FUZZ.D", out, d.settings.trans ? &tra : nullptr);
    FUZZ_CHECK(out.find("BEGIN ~FUZZ~") != std::string::npos || dialog.states.empty() ||
               !d.settings.header);
  } catch (const Error&) {
  }
  if ((bits & 64) != 0 && !dialog.states.empty()) {
    std::string one;
    try {
      emit_d(d, dialog, "FUZZ.D", one, nullptr, static_cast<int32_t>(dialog.states.size() - 1));
    } catch (const Error&) {
    }
  }
  FUZZ_CHECK(context_depth() == 0);
  return 0;
}
