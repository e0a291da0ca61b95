/*
 * Fills a GameBuilder with override tables, one spell and the string tables, all of which refer to
 * each other by row number, file name or string index. One flag decides whether the second kit
 * appears, and the tables that carry its rows or columns switch together, so a test can compare a
 * game that has the kit with one that lacks it. Changing a number in one table means changing the
 * places that refer to it.
 */
#include "support/kit_game.h"

#include <vector>

namespace tarvo::test {

namespace {

// Lines joined with CR LF, the line ends of the games' own tables.
std::string crlf(std::initializer_list<const char*> lines) {
  // The last line gets its CR LF too.
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\r\n";
  return out;
}

std::string spell_image(int32_t name) {
  std::string b(114, '\0');
  b.replace(0, 8, "SPL V1  ");
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<char>((name >> (8 * i)) & 0xFF);
  // 114 fits in one byte, and the zero fill supplies the higher bytes of the offset.
  b[106] = 114;  // effect blocks start at the end: none
  return b;
}

}  // namespace

// Kept as a function of its own so that a test can compare against the same text that goes into
// CLABFI03.2DA.
std::string wizslayer_abilities() {
  return crlf({"2DA V1.0", "****", "          1           2", "ABILITY1  AP_SPCL123  ****",
               "ABILITY2  ****        GA_SPWI901"});
}

void add_kit_game(GameBuilder& b, const KitGameOptions& o) {
  const bool w = o.with_wizslayer;
  // LOWER, MIXED and HELP are indexes into the string table set below: WIZSLAYER's 4, 5 and 6 are
  // "wizard slayer", "Wizard Slayer" and "Hunts mages.". The ABILITIES cell names a 2DA file that
  // is also added below.
  b.add_override("KITLIST.2DA",
                 w ? crlf({"2DA V1.0", "*",
                           "       ROWNAME   LOWER MIXED HELP ABILITIES PROFICIENCY UNUSABLE CLASS",
                           "1      BERSERKER 1     2     3    CLABFI02  45          0x00004000 2",
                           "2      WIZSLAYER 4     5     6    CLABFI03  46          0x00008000 2"})
                   : crlf({"2DA V1.0", "*",
                           "       ROWNAME   LOWER MIXED HELP ABILITIES PROFICIENCY UNUSABLE CLASS",
                           "1      BERSERKER 1     2     3    CLABFI02  45          0x00004000 2"}));
  b.add_override("CLASWEAP.2DA", w ? crlf({"2DA V1.0", "0", "          LARGE_SWORD SMALL_SWORD",
                                           "BERSERKER 1 1", "WIZSLAYER 1 0"})
                                   : crlf({"2DA V1.0", "0", "          LARGE_SWORD SMALL_SWORD",
                                           "BERSERKER 1 1"}));
  // Here a kit is a column, not a row, so leaving WIZSLAYER out removes the last cell of every
  // line, header included.
  b.add_override("WEAPPROF.2DA",
                 w ? crlf({"2DA V1.0", "0", "             ID FIGHTER BERSERKER WIZSLAYER",
                           "BASTARDSWORD 89 2       2         1", "LONGSWORD    90 2       2         0"})
                   : crlf({"2DA V1.0", "0", "             ID FIGHTER BERSERKER",
                           "BASTARDSWORD 89 2       2", "LONGSWORD    90 2       2"}));
  // These six tables share one shape. Ending each kit row with the table's own name makes the rows
  // differ, so a row taken from the wrong table shows up.
  const char* names[] = {"ABCLASRQ", "ABCLSMOD", "ABDCDSRQ", "ABDCSCRQ", "ALIGNMNT", "DUALCLAS"};
  for (const char* table : names) {
    const std::string header = std::string("          ") + "A B C";
    const std::string berserker = std::string("BERSERKER 1 2 ") + table;
    const std::string wizslayer = std::string("WIZSLAYER 3 4 ") + table;
    b.add_override(std::string(table) + ".2DA",
                   w ? crlf({"2DA V1.0", "0", header.c_str(), berserker.c_str(), wizslayer.c_str()})
                     : crlf({"2DA V1.0", "0", header.c_str(), berserker.c_str()}));
  }
  // The row of humans names K_F_H in two cells; K_M_H has a line for BERSERKER only.
  b.add_override("KITTABLE.2DA", crlf({"2DA V1.0", "*",
                                       "      FIGHTER RANGER PALADIN CLERIC MAGE THIEF BARD",
                                       "HUMAN K_F_H   K_R_H  K_F_H   K_C_H  K_M_H 0   *"}));
  // The KITS cells are row numbers of KITLIST.2DA, so the line with 2 exists only when WIZSLAYER
  // does.
  b.add_override("K_F_H.2DA", w ? crlf({"2DA V1.0", "0", "   KITS", "0  0", "1  1", "2  2"})
                                : crlf({"2DA V1.0", "0", "   KITS", "0  0", "1  1"}));
  b.add_override("K_M_H.2DA", crlf({"2DA V1.0", "0", "   KITS", "0  0", "1  1"}));
  b.add_override("LUABBR.2DA", w ? crlf({"2DA V1.0", "Fi0", "BERSERKER Fi0", "WIZSLAYER Wz0"})
                                 : crlf({"2DA V1.0", "Fi0", "BERSERKER Fi0"}));
  b.add_override("25STWEAP.2DA", w ? crlf({"2DA V1.0", "*", "   BERSERKER WIZSLAYER", "A  1 2", "B  3 4"})
                                   : crlf({"2DA V1.0", "*", "   BERSERKER", "A  1", "B  3"}));
  b.add_override("KIT.IDS", w ? crlf({"IDS V1.0", "0x4001 BERSERKER", "0x4002 WIZSLAYER"})
                              : crlf({"IDS V1.0", "0x4001 BERSERKER"}));
  // An abilities table that grants nothing and that no KITLIST.2DA row names.
  b.add_override("CLABFI01.2DA", crlf({"2DA V1.0", "****", "     1", "ABILITY1 ****"}));
  b.add_override("CLABFI02.2DA", crlf({"2DA V1.0", "****", "     1", "ABILITY1 AP_SPCL123"}));
  if (w) b.add_override("CLABFI03.2DA", wizslayer_abilities());
  // Name 7 is "Slayer's bane" in the string table. Both kits' abilities tables grant this spell,
  // so it is present in either variant.
  b.add_override("SPCL123.SPL", spell_image(7));
  // The position in this list is the string index, so new texts belong at the end. WIZSLAYER's
  // texts stay even when its rows are left out.
  std::vector<BuilderTlkEntry> male = texts({"<NO TEXT>", "berserker", "Berserker", "Rages.",
                                             "wizard slayer", "Wizard Slayer", "Hunts mages.",
                                             "Slayer's bane"});
  b.set_tlk(male);
  if (o.female) {
    // Entry 5 is WIZSLAYER's MIXED name. The other entries stay equal in both string tables.
    male[5].text = "Wizard Slayeress";
    b.set_ftlk(male);
  }
}

}  // namespace tarvo::test
