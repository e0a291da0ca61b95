/*
 * Turns plain test structs into binary file images whose numbers are stored low byte first. Each
 * image starts as a zero-filled string and fields are patched in at fixed offsets, so bytes not
 * set here stay zero. An item's effect blocks form one list at the end, and the header and each
 * ability point to their share of it by count or starting index.
 */
#include "support/items.h"

namespace tarvo::test {
namespace {

// The string must already reach off + n. Example: 114 in four bytes is stored as 72 00 00 00
// (hex).
void put(std::string& b, size_t off, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string effect_block(const TestEffect& e) {
  std::string b(48, '\0');
  put(b, 0, static_cast<uint64_t>(e.opcode), 2);
  put(b, 2, static_cast<uint64_t>(e.target), 1);
  put(b, 4, static_cast<uint32_t>(e.parameter1), 4);
  put(b, 8, static_cast<uint32_t>(e.parameter2), 4);
  put(b, 12, static_cast<uint64_t>(e.timing), 1);
  put(b, 18, static_cast<uint64_t>(e.probability1), 1);
  put(b, 19, static_cast<uint64_t>(e.probability2), 1);
  // Swapping equal lengths keeps the block at 48 bytes. A name has room for 8, since the next
  // field starts at 28.
  b.replace(20, e.resource.size(), e.resource);
  put(b, 28, static_cast<uint32_t>(e.dice_thrown), 4);
  put(b, 32, static_cast<uint32_t>(e.dice_sides), 4);
  put(b, 36, static_cast<uint32_t>(e.save_type), 4);
  put(b, 40, static_cast<uint32_t>(e.save_bonus), 4);
  return b;
}

}  // namespace

std::string item_image(const TestItem& item) {
  const size_t abilities_at = 114;
  const size_t effects_at = abilities_at + 56 * item.abilities.size();
  std::string b(effects_at, '\0');
  // The signature needs 8 characters: a shorter one would shrink the string and shift the effects
  // away from effects_at.
  b.replace(0, 8, item.signature.substr(0, 8));
  put(b, 24, static_cast<uint32_t>(item.flags), 4);
  put(b, 52, static_cast<uint32_t>(item.price), 4);
  put(b, 96, static_cast<uint32_t>(item.enchantment), 4);
  put(b, 100, abilities_at, 4);
  put(b, 104, item.abilities.size(), 2);
  put(b, 106, effects_at, 4);
  put(b, 112, item.equipped.size(), 2);
  std::string effects;
  for (const TestEffect& e : item.equipped) effects += effect_block(e);
  // With 1 equipped effect and abilities holding 2 and 3, the abilities start at 1 and 3.
  size_t index = item.equipped.size();
  for (size_t j = 0; j < item.abilities.size(); ++j) {
    const TestAbility& a = item.abilities[j];
    const size_t h = abilities_at + 56 * j;
    put(b, h + 14, static_cast<uint64_t>(a.range), 2);
    put(b, h + 18, static_cast<uint64_t>(a.speed), 2);
    put(b, h + 20, static_cast<uint64_t>(a.to_hit), 2);
    put(b, h + 22, static_cast<uint64_t>(a.dice_sides), 2);
    put(b, h + 24, static_cast<uint64_t>(a.dice_thrown), 2);
    put(b, h + 26, static_cast<uint64_t>(a.damage_bonus), 2);
    put(b, h + 30, a.effects.size(), 2);
    put(b, h + 32, index, 2);
    put(b, h + 38, static_cast<uint64_t>(a.byte38), 1);
    for (const TestEffect& e : a.effects) effects += effect_block(e);
    index += a.effects.size();
  }
  return b + effects;
}

std::string eff_image(int32_t opcode, int32_t target, int32_t parameter1, int32_t parameter2) {
  std::string b(272, '\0');
  b.replace(0, 8, "EFF V2.0");
  b.replace(8, 8, "EFF V2.0");
  put(b, 16, static_cast<uint32_t>(opcode), 4);
  put(b, 20, static_cast<uint32_t>(target), 4);
  put(b, 28, static_cast<uint32_t>(parameter1), 4);
  put(b, 32, static_cast<uint32_t>(parameter2), 4);
  return b;
}

}  // namespace tarvo::test
