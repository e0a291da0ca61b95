// Item, spell and effect-file images for tests: a 114-byte header, the ability headers
// right after it, then the effect blocks (the equipped ones first, then each ability's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::test {

struct TestEffect {
  int opcode = 0;
  int target = 0;
  int32_t parameter1 = 0;
  int32_t parameter2 = 0;
  int timing = 0;
  int probability1 = 100;
  int probability2 = 0;
  std::string resource = {};
  int32_t dice_thrown = 0;
  int32_t dice_sides = 0;
  int32_t save_type = 0;
  int32_t save_bonus = 0;
};

struct TestAbility {
  int range = 0;
  int speed = 0;
  int to_hit = 0;
  int dice_sides = 0;
  int dice_thrown = 0;
  int damage_bonus = 0;
  int byte38 = 0;
  std::vector<TestEffect> effects = {};
};

struct TestItem {
  std::string signature = "ITM V1  ";
  int32_t flags = 0;
  int32_t price = 0;
  int32_t enchantment = 0;
  std::vector<TestEffect> equipped = {};
  std::vector<TestAbility> abilities = {};
};

std::string item_image(const TestItem& item);
// An "EFF V2.0" file of one effect.
std::string eff_image(int32_t opcode, int32_t target, int32_t parameter1, int32_t parameter2);

}  // namespace tarvo::test
