// --tlkmerge: arbitrary TLK bytes merged into a small game's string table. The merge takes
// the file's entries for the numbers both tables have and never grows the table; the merged
// table saves and reads back to the same entries.
#include <string>
#include <string_view>

#include "base/error.h"
#include "fuzz_game.h"
#include "fuzz_support.h"
#include "resources/game.h"
#include "resources/tlk.h"

using namespace tarvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_output();
  fuzz::shared_game();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemFile file;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  fuzz::FuzzGame& shared = fuzz::shared_game();
  GameContext& game = shared.game();
  game.dialog = shared.original_dialog();
  game.dialog_index.build(game.dialog);
  game.dialog_modified = false;
  const std::string& path = file.write(in);
  try {
    tlk_merge(game, path);
  } catch (const Error&) {
    FUZZ_CHECK(game.dialog == shared.original_dialog());
    return 0;
  }
  FUZZ_CHECK(game.dialog.size() == shared.original_dialog().size());
  FUZZ_CHECK(game.dialog_modified);
  const std::string image = encode_tlk(game.dialog);
  const Tlk again = decode_tlk("merged.tlk", image);
  FUZZ_CHECK(again == game.dialog);
  return 0;
}
