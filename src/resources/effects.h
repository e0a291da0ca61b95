// Effect listing: the names of the effect opcodes, the effect records of items, spells and
// effect files, the --list-eff listing and the plain-text item description that
// DESCRIBE_ITEM stores.
//
// Every field is read through the bounds-checked byte helpers: the listing reads only the
// whole records that lie inside the bytes, and a description that needs a field outside them
// fails with an Error, so no file makes these readers touch memory they do not own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "resources/game.h"

namespace tarvo {

// The opcodes 0 to 319 have names.
constexpr int32_t kEffectNameCount = 320;

// The name of an opcode; throws Error for one without a name (negative or 320 and above).
const std::string& effect_name(int32_t opcode);

// An effect as the listing reads it.
struct EffectRecord {
  int32_t opcode = 0;
  int32_t target = 0;
  int32_t parameter1 = 0;
  int32_t parameter2 = 0;
  int32_t resistance = 0;
  int64_t position = 0;  // offset of the record in its file
};

// The effect blocks of an ITM or SPL image ("ITM V1  ", "ITM V2.0", "SPL V1  "): as many
// 48-byte records as fit between the effect-blocks offset and the end. Throws Error
// "not a valid SPL/ITM file (unknown signature [%s])" for any other signature.
std::vector<EffectRecord> read_item_effects(std::string_view bytes);

// The one record of an "EFF V2.0" file; throws Error "not a valid EFF v2.0 file (wrong sig)".
std::vector<EffectRecord> read_eff_file(std::string_view bytes);

// The listing of one resource (NAME.EXT, loaded through the game) onto `out`:
// "[%s] has effects:\n", then one line per effect. An ITM/SPL of another signature shows the
// header line only, after the problem lines on standard output; an EFF of another
// signature throws.
void list_effects(GameContext& game, const std::string& file, FILE* out);

// The item description of an item image (no signature test): magic, enchantment, price,
// the equipped effects and each ability with its effects.
std::string describe_item(std::string_view bytes);

}  // namespace tarvo
