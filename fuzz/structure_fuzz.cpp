// The creature, store, area and saved-game patches on a fuzzed file: the first byte picks
// the variants of the patches' arguments, the rest is the file. Every patch is applied to
// it (PATCH_GAM reads it as the starting game or as a saved game): each either fails with
// an error or yields a file that grew or shrank by exactly what it added or removed.
// The target works in its game folder: give libFuzzer absolute paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/vars.h"
#include "fuzz_game.h"
#include "fuzz_support.h"
#include "installer/patches.h"
#include "installer/tp_env.h"
#include "resources/strings.h"
#include "structure_files.h"

using namespace tarvo;

namespace {

std::vector<Tp2Patch> patches_for(uint8_t knob) {
  auto patch = [](auto v) {
    Tp2Patch p;
    p.v = std::move(v);
    return p;
  };
  static const char* const kSlots[] = {"WEAPON1 WEAPON2", "HELMET", "SHIELD INV16", "helmet"};
  tp2::AddCreItem item;
  item.item = "SW1H01";
  item.flags = (knob & 1) ? "IDENTIFIED" : "bogus";
  item.slot = kSlots[(knob >> 1) & 3];
  item.equip = (knob & 8) != 0;
  item.twohanded = (knob & 16) != 0;
  tp2::AddStoreItem store;
  store.plus = (knob & 32) != 0;
  store.item = (knob & 64) ? "potn01" : "RING99";
  store.flags = "STOLEN";
  store.stock = 3;
  if (knob & 128) store.supply = "UNLIMITED";
  tp2::AddMapNote note;
  note.colour = "RED";
  note.text = TextRef::by_index(1);
  return {patch(tp2::AddKnownSpell{"SPWI101", 1, (knob & 1) ? "wizard" : "MAGE"}),
          patch(tp2::RemoveKnownSpell{{"SPWI101", "SPPR101"}}),
          patch(std::move(item)),
          patch(std::move(store)),
          patch(std::move(note)),
          patch(tp2::PatchGam{"tvnpc", "AR0602", 1, 2})};
}

// How much each patch of patches_for changes the length of the buffer it is given.
bool length_ok(size_t i, size_t before, size_t after) {
  switch (i) {
    case 0:
      return after == before + 12;
    case 1:
      return after <= before && (before - after) % 12 == 0;
    case 2:
      return after == before + 20;
    case 3:
      return after == before + 28 || after == before;
    case 4:
      return after == before + 52;
    default:
      return after == before;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_output();
  // PATCH_GAM works in the game folder: save/, override/.
  if (chdir(fuzz::shared_game().game().game_dir.c_str()) != 0) std::abort();
  mkdir("save", 0755);
  mkdir("save/000000001-Fuzz", 0755);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_between_inputs();
  if (size == 0) return 0;
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  GameContext& game = fuzz::shared_game().game();
  TextState text;
  VarStore vars;
  Random rng(1);
  TpEnv env(game, text, vars, rng);
  // The file is the starting game or the saved game; the other one is a sound file.
  const bool fuzzed_start = (data[0] & 32) != 0;
  const std::string start = fuzzed_start ? file : fuzz::sample_gam(true);
  const std::string saved = fuzzed_start ? fuzz::sample_gam(false) : file;
  write_file_no_backup("override/BALDUR.GAM", start);
  write_file_no_backup("save/000000001-Fuzz/baldur.gam", saved);

  const std::vector<Tp2Patch> patches = patches_for(data[0]);
  for (size_t i = 0; i < patches.size(); ++i) {
    std::string buf = file;
    bool ok = true;
    try {
      apply_patch(env, "fuzz.file", buf, patches[i]);
    } catch (const Error& e) {
      log_and_print("[%zu] %s\n", i, e.what());  // seen with TARVO_FUZZ_VERBOSE=1
      ok = false;
    }
    if (!ok) continue;
    FUZZ_CHECK(length_ok(i, file.size(), buf.size()));
    if (i == 5) {
      // The starting game gained one entry, the saved game one entry and the creature data.
      FUZZ_CHECK(read_file_bytes("override/BALDUR.GAM").size() == start.size() + 352);
      FUZZ_CHECK(read_file_bytes("save/000000001-Fuzz/baldur.gam").size() ==
                 saved.size() + 352 + file.size());
    }
  }
  return 0;
}
