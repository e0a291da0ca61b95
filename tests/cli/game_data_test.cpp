// The game-data actions and 2DA patches run by the built tarvo on a generated game whose
// tables sit in an archive: a kit, a song, a projectile, a column and cells installed, the
// tables compared with texts worked out here, and the game given back byte for byte by the
// uninstall. Also --list-eff and ITM/SPL/EFF inputs on generated items, spells and effects.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/items.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// Line end of the game's tables. The expected texts are compared byte for byte, so a row written
// with a bare LF would fail.
const std::string kNl = "\r\n";

// Every table a kit touches, with one kit (BERSERKER, row 1) in it.
struct Tables {
  // The highest row is 1, so the new kit must get row 2, the number that later shows up in the
  // console text and in K_F_H.2DA.
  std::string kitlist = "2DA V1.0\r\n*\r\n  ROWNAME LOWER MIXED HELP FILE UNUSABLE CLASS\r\n"
                        "1  BERSERKER 100 101 102 CLABFI01 0x4000 2\r\n";
  // The new column takes its heading and values from ~NEWKIT 3 4~ in kKit: 3 goes to LARGE_SWORD
  // and 4 to SMALL_SWORD.
  std::string weapprof = "2DA V1.0\r\n0\r\n ID NAME_REF BERSERKER\r\nLARGE_SWORD 89 1\r\n"
                         "SMALL_SWORD 90 2\r\n";
  // Gets the column ~9 $~ under the kit's name: 9 lands in NAME_REF, and the $ leaves the PROFS
  // cell blank.
  std::string stweap = "2DA V1.0\r\n****\r\n     FIGHTER BERSERKER\r\nNAME_REF 1 2\r\nPROFS 3 4\r\n";
  // The last identifier is 0x4001, so the new kit is expected at 0x4002.
  std::string kit_ids = "IDS V1.0\r\n0x4001 BERSERKER\r\n";
  std::string row_table = "2DA V1.0\r\n0\r\n   VALUE\r\nBERSERKER 1\r\n";  // the kit-line tables
  std::string extra = "2DA V1.0\r\n0\r\nA\r\n1  1\r\n";                     // K_F_H.2DA
  // Rows end at 57, which makes 58 the number of the added song.
  std::string songlist = "2DA V1.0\r\n0\r\n  RESREF FILE\r\n56 SONG56 s56.mus\r\n"
                         "57 SONG57 s57.mus\r\n";
  // Numbers need not be contiguous: the new projectile follows the highest one, 200, and becomes
  // 201.
  std::string projectl = "IDS V1.0\r\n1 NONE\r\n200 OLD\r\n";
};

// The names serve twice, to put the tables into the archive and to check them afterwards. In kKit
// the last word of each such line is the table's own name, so a line that went into the wrong
// table would be noticed.
const char* kLineTables[] = {"CLASWEAP", "ABCLASRQ", "ABCLSMOD", "ABDCDSRQ",
                             "ABDCSCRQ", "ALIGNMNT", "DUALCLAS"};

// Shared by two components of the first test, so that the second meets a kit that is already
// there. The three SAY strings become 4, 5 and 6, because the game's string table holds 0 to 3.
const char* kKit =
    "ADD_KIT ~NEWKIT~ ~NEWKIT 3 CLASWEAP~ ~NEWKIT 3 4~ ~NEWKIT 3 ABCLASRQ~ ~NEWKIT 3 ABCLSMOD~\n"
    "  ~NEWKIT 3 ABDCDSRQ~ ~NEWKIT 3 ABDCSCRQ~ ~NEWKIT 3 ALIGNMNT~ ~NEWKIT 3 DUALCLAS~\n"
    "  ~mymod/clabfi99.2da~ ~K_F_H~ ~0x4000 2~ ~Nk0~ ~9 $~\n"
    "  SAY ~new kit~ SAY ~New Kit~ SAY ~A new kit.~\n";

// Pads a word to 20 characters, the cell width expected in 25STWEAP.2DA. "2DA" gets 17 spaces and
// an empty cell 20; a word of 20 or more characters still gets one space, so cells cannot run
// together.
std::string pad20(const std::string& w) { return w + std::string(w.size() < 20 ? 20 - w.size() : 1, ' '); }

// Holds a game whose tables exist in the archive alone, so a table found in override was put there
// by an install. Tests write their mod with mod(), run tarvo in dir_, read results with file() and
// compare game() before and after.
class CliGameData : public ::testing::Test {
 protected:
  // The builder collects everything first; dir_ is empty until build() returns the finished
  // folder, so a change to t_ after this point would alter the expected texts but not the game.
  void SetUp() override {
    std::vector<BuilderResource> archived = {
        res("KITLIST", "2DA", t_.kitlist),   res("WEAPPROF", "2DA", t_.weapprof),
        res("25STWEAP", "2DA", t_.stweap),   res("KIT", "IDS", t_.kit_ids),
        res("K_F_H", "2DA", t_.extra),       res("SONGLIST", "2DA", t_.songlist),
        res("PROJECTL", "IDS", t_.projectl)};
    // These tables share one text, so the check after the install can loop over the same names.
    for (const char* name : kLineTables) archived.push_back(res(name, "2DA", t_.row_table));
    builder_.add_biff("data\\rules.bif", archived);
    builder_.set_tlk(texts({"zero", "one", "two", "three"}));
    builder_.add_file("music/s56.mus", "old music");
    dir_ = builder_.build();
  }

  void mod(const std::string& rel, const std::string& text) { write_file_bytes(dir_ + "/" + rel, text); }
  std::string file(const std::string& rel) { return read_file_bytes(dir_ + "/" + rel); }
  // Leaves out the mod's own folder, where the backups go, and the log. Whatever else differs
  // counts as a change to the game.
  Snapshot game() { return snapshot_tree(dir_, {"mymod", "Tarvo.log"}); }

  Tables t_;
  GameBuilder builder_;
  std::string dir_;
};

TEST_F(CliGameData, KitMusicProjectileAndCellsInstallAndUninstallExactly) {
  // The order of the components matters. The cells are patched after the song and projectile are
  // added, so PROJECTL.IDS then has four lines, one for each of the values $ A B C. READ_2DA_ENTRY
  // counts rows of at least three columns from 0, which skips the header lines and makes row 1 the
  // song 57.
  mod("mymod/setup-mymod.tp2",
      std::string("BACKUP ~mymod/backup~ AUTHOR ~a~\n"
                  "BEGIN ~Kit~\n") +
          kKit +
          "  PRINT ~kit row %NEWKIT%~\n"
          "BEGIN ~The same kit again~\n" +
          kKit +
          "BEGIN ~Song and projectile~\n"
          "  ADD_MUSIC ~mysong~ ~mymod/mysong.mus~\n"
          "  ADD_PROJECTILE ~mymod/arrows.pro~\n"
          "  PRINT ~song %mysong% projectile %arrows%~\n"
          "BEGIN ~Cells~\n"
          "  COPY_EXISTING ~songlist.2da~ ~override~\n"
          "    READ_2DA_ENTRY 1 1 3 old\n"
          "    SET_2DA_ENTRY 1 1 3 ~RENAMED~\n"
          "    PATCH_PRINT ~was %old%~\n"
          "  APPEND_COL ~projectl.ids~ ~$ A B C~\n");
  mod("mymod/clabfi99.2da", "2DA V1.0\r\nabilities\r\n");
  mod("mymod/mysong.mus", "new music");
  mod("mymod/arrows.pro", "PRO");
  // Taken before the first run, as the state the uninstall has to reproduce.
  const Snapshot original = game();

  Result r = run_in(dir_, {"mymod/setup-mymod.tp2", "--yes"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Adding NEWKIT Kit ...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nkit row 2\n"), std::string::npos) << r.out;
  // The repeated kit is skipped with a message and does not fail its component, which is why the
  // run returns 0 and four successes are counted below.
  EXPECT_NE(r.out.find("\n\nERROR: Kit [NEWKIT] already present! Skipping!\n\n"), std::string::npos);
  // The variable %arrows% holds one more than the number written to PROJECTL.IDS, 202 against 201,
  // while %mysong% equals its row.
  EXPECT_NE(r.out.find("\nsong 58 projectile 202\n"), std::string::npos) << r.out;
  // The old value was read before SET_2DA_ENTRY replaced it.
  EXPECT_NE(r.out.find("\nwas SONG57\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "SUCCESSFULLY INSTALLED"), 4u) << r.out;

  // The kit: one line in each table, its column and cells, its abilities file.
  EXPECT_EQ(file("override/KITLIST.2DA"), t_.kitlist + "2  NEWKIT 4 5 6 CLABFI99 2 0x4000 2" + kNl);
  // The two lines above the headings receive blank cells, which leaves a trailing space on each.
  EXPECT_EQ(file("override/WEAPPROF.2DA"),
            "2DA V1.0 \r\n0 \r\n ID NAME_REF BERSERKER NEWKIT\r\nLARGE_SWORD 89 1 3\r\n"
            "SMALL_SWORD 90 2 4\r\n");
  // Unlike the other tables, this one is rewritten in padded columns, blank cells included.
  EXPECT_EQ(file("override/25STWEAP.2DA"),
            pad20("2DA") + pad20("V1.0") + pad20("") + kNl + pad20("****") + pad20("") + kNl +
                pad20("FIGHTER") + pad20("BERSERKER") + pad20("NEWKIT") + kNl + pad20("NAME_REF") +
                pad20("1") + pad20("2") + pad20("9") + kNl + pad20("PROFS") + pad20("3") +
                pad20("4") + pad20("") + kNl);
  EXPECT_EQ(file("override/KIT.IDS"), t_.kit_ids + "0x4002 NEWKIT" + kNl);
  EXPECT_EQ(file("override/K_F_H.2DA"), t_.extra + "2  2" + kNl);
  EXPECT_EQ(file("override/LUABBR.2DA"), kNl + "NEWKIT     Nk0" + kNl);  // absent from the game
  for (const char* name : kLineTables) {
    EXPECT_EQ(file(std::string("override/") + name + ".2DA"),
              t_.row_table + "NEWKIT 3 " + name + kNl)
        << name;
  }
  // The mod's file has a lower-case name, and the installed copy must have an upper-case one.
  EXPECT_EQ(file("override/CLABFI99.2DA"), "2DA V1.0\r\nabilities\r\n");

  // The song and the projectile; the cells; the column.
  EXPECT_EQ(file("override/SONGLIST.2DA"),
            "2DA V1.0\r\n0\r\n  RESREF FILE\r\n56 SONG56 s56.mus\r\n57 RENAMED s57.mus\r\n"
            "58 mysong mysong.mus\r\n");
  EXPECT_EQ(file("music/mysong.mus"), "new music");
  EXPECT_EQ(file("override/arrows.pro"), "PRO");
  // The $ gives the signature line an empty cell, hence its trailing space.
  EXPECT_EQ(file("override/PROJECTL.IDS"),
            "IDS V1.0 \r\n1 NONE A\r\n200 OLD B\r\n201 arrows C\r\n");

  r = run_in(dir_, {"mymod/setup-mymod.tp2", "--uninstall"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(game(), original);
}

TEST_F(CliGameData, FailuresOfTheBuiltActionsRollTheComponentBack) {
  // KITLIST.2DA has four lines and gets two values, so the first component fails at once. The
  // second fails later, with a table already changed.
  mod("mymod/setup-mymod.tp2",
      "BACKUP ~mymod/backup~ AUTHOR ~a~\n"
      "BEGIN ~Bad column~\n"
      "  APPEND_COL ~kitlist.2da~ ~a b~\n"
      "BEGIN ~Missing song file~\n"
      "  ADD_MUSIC ~mysong~ ~mymod/missing.mus~\n");
  const Snapshot original = game();
  Result r = run_in(dir_, {"mymod/setup-mymod.tp2", "--yes"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Cannot append column-wise because there are 4 lines in kitlist.2da but "
                       "I was only given 2 things to append\n"),
            std::string::npos)
      << r.out;
  // The song's APPEND wrote SONGLIST.2DA before its COPY failed; the rollback takes it back.
  EXPECT_NE(r.out.find("Stopping installation because of error."), std::string::npos);
  // Nothing of either component may remain.
  EXPECT_EQ(game(), original);

  // With --continue the failing sub-action is a warning and the rest goes on.
  r = run_in(dir_, {"mymod/setup-mymod.tp2", "--yes", "--continue"});
  EXPECT_NE(r.out.find("WARNING: Continuing despite [cannot append column-wise to kitlist.2da]"),
            std::string::npos)
      << r.out;
  // With --continue the component is kept, so the appended row stays although the music file was
  // missing. The row's file name is the last part of the given path.
  EXPECT_EQ(file("override/SONGLIST.2DA"), t_.songlist + "58 mysong missing.mus" + kNl);
  r = run_in(dir_, {"mymod/setup-mymod.tp2", "--uninstall"});
  EXPECT_EQ(game(), original);
}

TEST_F(CliGameData, ListEffectsOfItemsSpellsAndEffectFiles) {
  TestItem sword;
  // Effects are listed with the equipped ones first, then those of the abilities. Opcode 139
  // prints string 1, and opcode 101 names the effect in parameter2, here 12, Damage.
  sword.equipped = {{.opcode = 0}, {.opcode = 139, .parameter1 = 1}};
  sword.abilities = {{.effects = {{.opcode = 101, .parameter2 = 12}, {.opcode = 7}}}};
  TestItem spell;
  spell.signature = "SPL V1  ";
  // 318 is 13E in hexadecimal, the form in which an opcode without a name is printed.
  spell.equipped = {{.opcode = 318}};
  // A creature signature behind an .ITM name: the content, not the extension, decides whether the
  // file is accepted.
  TestItem creature;
  creature.signature = "CRE V1.0";
  GameBuilder b;
  b.add_biff("data\\items.bif", {res("SW1H01", "ITM", item_image(sword))});
  b.set_tlk(texts({"zero", "one"}));
  b.add_override("SPWI101.SPL", item_image(spell));
  b.add_override("BAD.ITM", item_image(creature));
  b.add_file("fx.eff", eff_image(139, 0, 0, 0));
  // The count constructor keeps the 100 NUL bytes, which a plain literal would cut off.
  b.add_file("bad.eff", "EFF V1.0" + std::string(100, '\0'));
  const std::string dir = b.build();

  Result r = run_in(dir, {"--game", ".", "sw1h01.itm", "./fx.eff", "--list-eff", "spwi101.spl",
                          "--list-eff", "bad.itm"});
  // The unreadable bad.itm is reported in the output but does not change the exit code.
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // --list-eff values come first, the last one given first; then the inputs in order. (The
  // archive's opening line comes between the spell and the sword.)
  const std::string first =
      "[bad.itm] has effects:\n"
      "ERROR: Failure(\"not a valid SPL/ITM file (unknown signature [CRE V1.0])\")\n"
      "ERROR: Problem Listing Effects (perhaps not a BG2 resource?)\n"
      "[spwi101.spl] has effects:\n\tUnknown (13E)\n";
  const std::string then =
      "[sw1h01.itm] has effects:\n\tBonus to AC\n\tDisplay string ~one~ #1\n"
      "\tImmunity to effect (Damage)\n\tSet item color\n"
      "[./fx.eff] has effects:\n\tDisplay string ~zero~ #0\n";
  // The second search starts where the first text was found, so it checks the order as well as the
  // presence. If the first text is missing, both checks fail.
  const size_t at = r.out.find(first);
  EXPECT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(then, at), std::string::npos) << r.out;

  // For an EFF input the wrong signature is fatal, unlike the bad item above.
  r = run_in(dir, {"--game", ".", "bad.eff"});
  EXPECT_NE(r.out.find("[bad.eff] has effects:\n\nFATAL ERROR: not a valid EFF v2.0 file (wrong sig)\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace tarvo::test
