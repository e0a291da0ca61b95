/*
 * Tests the effect names, the reading of effect records from item, spell and effect files, and the
 * text that describes an item. Images are built from TestItem, TestAbility and TestEffect values,
 * then cut or patched at fixed offsets for the damage cases. describe_item is checked against
 * whole expected texts, so spacing and line order count too.
 */
#include "resources/effects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "support/items.h"

namespace tarvo {
namespace {

using test::TestAbility;
using test::TestEffect;
using test::TestItem;

// Gives the text of the Error that f throws, or empty text if it returns normally. It takes a
// plain function pointer, which the lambdas in the tests convert to because they capture nothing.
std::string error_of(void (*f)(std::string_view), std::string_view bytes) {
  try {
    f(bytes);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(EffectNames, CoverOpcodesZeroTo319Only) {
  EXPECT_EQ(effect_name(0), "Bonus to AC");
  EXPECT_EQ(effect_name(12), "Damage");
  EXPECT_EQ(effect_name(101), "Immunity to effect");
  EXPECT_EQ(effect_name(139), "Display string");
  EXPECT_EQ(effect_name(209), "Power word: Kill");
  // Opcodes without a name of their own show their number in hexadecimal: 318 is 13E. The table
  // ends at 319, and numbers outside it throw.
  EXPECT_EQ(effect_name(318), "Unknown (13E)");
  EXPECT_EQ(effect_name(319), "Unknown (13F)");
  EXPECT_THROW(effect_name(320), Error);
  EXPECT_THROW(effect_name(-1), Error);
}

TEST(ItemEffects, RecordsFillTheFileFromTheEffectOffset) {
  TestItem item;
  item.equipped = {{.opcode = 139, .target = 1, .parameter1 = 7, .parameter2 = -2}, {.opcode = 12}};
  // The item header is 114 bytes and an effect block 48. The 47 extra bytes are one short of a
  // third block, so just two records may come back, at 114 and 114 + 48 = 162.
  std::string bytes = test::item_image(item) + std::string(47, 'x');  // a partial block
  ASSERT_EQ(bytes.size(), 114u + 96u + 47u);
  std::vector<EffectRecord> r = read_item_effects(bytes);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].opcode, 139);
  EXPECT_EQ(r[0].target, 1);
  EXPECT_EQ(r[0].parameter1, 7);
  EXPECT_EQ(r[0].parameter2, -2);
  EXPECT_EQ(r[0].position, 114);
  EXPECT_EQ(r[1].opcode, 12);
  EXPECT_EQ(r[1].position, 162);

  // The SPL and ITM V2.0 signatures read alike; an offset outside the file gives nothing.
  item.signature = "SPL V1  ";
  EXPECT_EQ(read_item_effects(test::item_image(item)).size(), 2u);
  item.signature = "ITM V2.0";
  bytes = test::item_image(item);
  // This is the top byte of the four-byte little-endian effect offset that starts at 106. 0x7f
  // puts the offset near 2.1 billion, far past the file, and 0x80 below makes it negative.
  bytes[109] = '\x7f';
  EXPECT_TRUE(read_item_effects(bytes).empty());
  bytes[109] = '\x80';  // negative
  EXPECT_TRUE(read_item_effects(bytes).empty());
}

TEST(ItemEffects, OtherFilesFail) {
  auto items = [](std::string_view b) { read_item_effects(b); };
  auto effs = [](std::string_view b) { read_eff_file(b); };
  // The message quotes at most the 8 signature bytes, and fewer if the file is shorter, as with
  // the three bytes of the next case.
  EXPECT_EQ(error_of(items, "CRE V1.0 and more"),
            "not a valid SPL/ITM file (unknown signature [CRE V1.0])");
  EXPECT_EQ(error_of(items, "ITM"), "not a valid SPL/ITM file (unknown signature [ITM])");
  EXPECT_NE(error_of(items, "ITM V1  " + std::string(50, '\0')), "");  // header cut short
  // There are plenty of bytes here, so it is the V1.0 signature alone that makes the file
  // unacceptable.
  EXPECT_EQ(error_of(effs, "EFF V1.0" + std::string(300, '\0')),
            "not a valid EFF v2.0 file (wrong sig)");
}

TEST(EffFile, HoldsOneRecord) {
  std::vector<EffectRecord> r = read_eff_file(test::eff_image(101, 2, 5, 12));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].opcode, 101);
  EXPECT_EQ(r[0].target, 2);
  EXPECT_EQ(r[0].parameter1, 5);
  EXPECT_EQ(r[0].parameter2, 12);
  // The position is 0 because the file holds a single record, unlike in an item, where it is the
  // block's offset.
  EXPECT_EQ(r[0].position, 0);
}

TEST(DescribeItem, WritesHeaderAbilitiesAndEffectLines) {
  struct Case {
    const char* what;
    TestItem item;
    std::string expected;
  };
  const TestEffect damage{.opcode = 12, .target = 1, .parameter1 = 3, .timing = 1,
                          .dice_thrown = 2, .dice_sides = 6, .save_type = 1, .save_bonus = -2};
  // Of the five equipped effects three give lines: the one with probability 0 and opcode 7 leave
  // none. The percentage is the first probability less the second, so 60 and 10 print as 50%. An
  // immunity names the effect in parameter2, where 12 is Damage. An empty resource still leaves
  // its space, hence the two spaces before (permafter).
  const Case cases[] = {
      {"plain", {.price = 100}, "Non-Magical. Cost: 100.\n"},
      {"magical, enchanted", {.flags = 0x41, .price = 5, .enchantment = 2},
       "Magical. +2. Cost: 5.\n"},
      {"negative enchantment", {.enchantment = -1}, "Non-Magical. -1. Cost: 0.\n"},
      {"equipped effects",
       {.equipped = {{.opcode = 0, .parameter1 = 2, .parameter2 = 0, .resource = "ABC"},
                     {.opcode = 1, .parameter1 = 1, .timing = 9, .probability1 = 50},
                     {.opcode = 2, .probability1 = 0},
                     {.opcode = 7, .parameter1 = 9},
                     {.opcode = 101, .parameter2 = 12, .timing = 4, .probability1 = 60,
                      .probability2 = 10}}},
       "Non-Magical. Cost: 0.\nEquipped:\n"
       "  Bonus to AC 2 0 ABC\n"
       "  50%: Attacks per 2 round bonus 1 0  (permafter)\n"
       "  50%: Immunity to effect: Damage (delayperm)\n"},
      {"ability with damage",
       {.abilities = {{.range = 1, .speed = 4, .to_hit = 2, .dice_sides = 8, .dice_thrown = 1,
                       .damage_bonus = 3, .byte38 = 1, .effects = {damage, {.opcode = 12}}}}},
       "Non-Magical. Cost: 0.\n"
       "Ability:\n  Range: 1\n  Speed: 4\n  To Hit: 2\n  Damage: 1d8+3 true\n"
       "  Damage 2d6 +3 (save at -2) (self) (perm)\n"
       "  Damage\n"},
      {"two abilities, no effects",
       {.abilities = {{}, {.range = 30}}},
       "Non-Magical. Cost: 0.\n"
       "Ability:\n  Range: 0\n  Speed: 0\n  To Hit: 0\n  Damage: 0d0+0 false\n"
       "Ability:\n  Range: 30\n  Speed: 0\n  To Hit: 0\n  Damage: 0d0+0 false\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_item(test::item_image(c.item)), c.expected) << c.what;
}

TEST(DescribeItem, DamagedItemsFailInsteadOfReadingOutside) {
  TestItem item;
  item.abilities = {{.effects = {{.opcode = 1}}}};
  std::string bytes = test::item_image(item);
  // Half of the last 48-byte block is gone, while the ability still counts it.
  bytes.resize(bytes.size() - 24);  // the last effect block cut short
  EXPECT_THROW(describe_item(bytes), Error);
  EXPECT_THROW(describe_item("ITM V1  "), Error);
  // An effect without a name fails too.
  item.abilities = {{.effects = {{.opcode = 400}}}};
  EXPECT_THROW(describe_item(test::item_image(item)), Error);
  // Abilities that all name the same blocks over and over cannot grow the text without bound.
  item = TestItem{};
  item.abilities.assign(20, TestAbility{});
  // All 65535 blocks exist, so no bounds check on the file can stop this item.
  item.abilities[0].effects.assign(65535, TestEffect{});
  bytes = test::item_image(item);
  for (size_t j = 0; j < 20; ++j) {
    // Abilities are 56 bytes each and follow the 114-byte header. Bytes 30 and 31 hold the effect
    // count, set to 65535, and 32 and 33 the first block, set to 0. All 20 abilities then share
    // the same blocks, which would give 20 * 65535 = 1310700 effects to describe, so a limit on
    // the text has to end it.
    bytes[114 + 56 * j + 30] = '\xff';
    bytes[114 + 56 * j + 31] = '\xff';
    bytes[114 + 56 * j + 32] = bytes[114 + 56 * j + 33] = '\0';
  }
  EXPECT_NE(error_of([](std::string_view b) { describe_item(b); }, bytes).find("longer than"),
            std::string::npos);
}

}  // namespace
}  // namespace tarvo
