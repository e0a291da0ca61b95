// --extract-kits run by the built tarvo on a generated game with kit tables: the ADD_KIT
// text, the files written beside it, the failures that end the program with status 1, and
// the round trip through ADD_KIT into a game without the kit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/kit_game.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

const char* kWizslayerText =
    "ADD_KIT ~WIZSLAYER~\n"
    "~WIZSLAYER 1 0~\n"
    "~WIZSLAYER 1  0 ~\n"
    "~WIZSLAYER 3 4 ABCLASRQ~\n"
    "~WIZSLAYER 3 4 ABCLSMOD~\n"
    "~WIZSLAYER 3 4 ABDCDSRQ~\n"
    "~WIZSLAYER 3 4 ABDCSCRQ~\n"
    "~WIZSLAYER 3 4 ALIGNMNT~\n"
    "~WIZSLAYER 3 4 DUALCLAS~\n"
    "~./CLABFI03.2DA~\n"
    "~ K_F_H  K_F_H ~\n"
    "~0x00008000 2~\n"
    "~Wz0~\n"
    "~ 2  4 ~\n"
    "SAY ~wizard slayer~\n"
    "SAY ~Wizard Slayer~ ~Wizard Slayeress~\n"
    "SAY ~Hunts mages.~\n"
    "\n\n/**************************************************************************/\n\n";

const char* kSpellFragment =
    "\nCOPY ~./SPCL123.SPL~                ~override/SPCL123.SPL~        \n"
    "  SAY NAME1 ~Slayer's bane~ ~Slayer's bane~\n";

class KitExtraction : public ::testing::Test {
 protected:
  std::string game(const KitGameOptions& options = {}) {
    add_kit_game(builder_, options);
    dir_ = builder_.build();
    return dir_;
  }
  Result extract(const std::string& first = "1") {
    return run_in(dir_, {"--game", ".", "--extract-kits", first, "--out", "kits.tp2"});
  }
  std::string file(const std::string& rel) { return read_file_bytes(dir_ + "/" + rel); }

  GameBuilder builder_;
  std::string dir_;
};

TEST_F(KitExtraction, WritesAddKitForKitsAboveTheNumberWithTheirFiles) {
  game();
  const Result r = extract();
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(file("kits.tp2"), std::string(kWizslayerText) + kSpellFragment);
  EXPECT_NE(r.out.find("Kit.extract: Processing WIZSLAYER\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Processing BERSERKER"), std::string::npos) << r.out;
  // The abilities table and the one spell that exists are saved; the other spell is named.
  EXPECT_EQ(file("CLABFI03.2DA"), wizslayer_abilities());
  EXPECT_EQ(file("SPCL123.SPL"), file("override/SPCL123.SPL"));
  EXPECT_FALSE(exists(dir_ + "/SPWI901.SPL"));
  EXPECT_NE(r.out.find("Resource [SPWI901.SPL] not found"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Not automating [./CLABFI03.2DA]\n"), std::string::npos) << r.out;
}

TEST_F(KitExtraction, WithoutFemaleTableEverySayHasOneText) {
  game({.with_wizslayer = true, .female = false});
  ASSERT_EQ(extract("0x1").code, 0);
  const std::string text = file("kits.tp2");
  EXPECT_NE(text.find("SAY ~wizard slayer~\nSAY ~Wizard Slayer~\nSAY ~Hunts mages.~\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("  SAY NAME1 ~Slayer's bane~ \n"), std::string::npos) << text;
}

TEST_F(KitExtraction, MissingLinesAndTablesFallBack) {
  game();
  // No CLASWEAP line and no abilities table for the kit.
  write_file_bytes(dir_ + "/override/CLASWEAP.2DA", "2DA V1.0\r\n0\r\n   A B\r\nBERSERKER 1 1\r\n");
  remove_tree(dir_ + "/override/CLABFI03.2DA");
  const Result r = extract();
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(file("kits.tp2").find("ADD_KIT ~WIZSLAYER~\n~!XXX YOU MUST FIX ME XXX!~\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Kit.extract: cannot find line starting with ~WIZSLAYER~\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Resource [CLABFI03.2DA] not found"), std::string::npos) << r.out;
  EXPECT_EQ(file("CLABFI03.2DA"), file("override/CLABFI01.2DA"));
}

TEST_F(KitExtraction, BadRowsEndTheProgramWithStatusOne) {
  struct Case {
    const char* table;
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"KITLIST.2DA",
       "2DA V1.0\r\n*\r\n2 WIZSLAYER four 5 6 CLABFI03 46 0x00008000 2\r\n",
       "\nKit.extract: ~2 WIZSLAYER four 5 6 CLABFI03 46 0x00008000 2~\n\tnot an integer: four\n\n"},
      // A row shorter than the kit's column.
      {"WEAPPROF.2DA", "2DA V1.0\r\n0\r\n   ID FIGHTER BERSERKER WIZSLAYER\r\nLONGSWORD 90 2 2\r\n",
       "\nKit.extract: ~2      WIZSLAYER 4     5     6    CLABFI03  46          0x00008000 2~\n"
       "\tWEAPPROF.2DA: line 4 has 4 entries, too few for the column of WIZSLAYER\n\n"},
      // The abilities table is written beside the text: its name must not lead elsewhere.
      {"KITLIST.2DA", "2DA V1.0\r\n*\r\n2 WIZSLAYER 4 5 6 ../../CLABFI03 46 0x00008000 2\r\n",
       "\tthe abilities table [../../CLABFI03] is not a plain file name\n\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    GameBuilder builder;
    add_kit_game(builder);
    const std::string dir = builder.build();
    write_file_bytes(dir + "/override/" + cases[i].table, cases[i].text);
    const Result r = run_in(dir, {"--game", ".", "--extract-kits", "1", "--out", "kits.tp2"});
    EXPECT_EQ(r.code, 1) << i << r.out << r.err;
    EXPECT_NE(r.out.find(cases[i].message), std::string::npos) << i << r.out;
    EXPECT_EQ(r.out.find("FATAL ERROR"), std::string::npos) << i << r.out;
  }
}

// The words of every line of a table.
std::vector<std::vector<std::string>> rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> row;
  std::string word;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\n';
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) row.push_back(word);
      word.clear();
      if ((c == '\r' || c == '\n') && !row.empty()) out.push_back(row), row.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// The row whose label is `label`, or nothing.
std::vector<std::string> row_of(const std::string& text, const std::string& label) {
  for (const auto& r : rows(text)) {
    if (r[0] == label) return r;
  }
  return {};
}

// The entries of the column headed `name`, for the rows after the header.
std::vector<std::string> column_of(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  size_t column = 0;
  for (const auto& r : rows(text)) {
    if (column > 0) {
      out.push_back(column < r.size() ? r[column] : "(none)");
      continue;
    }
    for (size_t i = 0; i < r.size(); ++i) {
      if (r[i] == name) column = i + 1;
    }
  }
  return out;
}

// The extracted text, placed in a TP2 component, re-creates the kit in a game that lacks it.
TEST(KitRoundTrip, ExtractedTextInstalledReCreatesTheKit) {
  GameBuilder source_builder, target_builder;
  add_kit_game(source_builder);
  add_kit_game(target_builder, {.with_wizslayer = false});
  const std::string source = source_builder.build();
  const std::string target = target_builder.build();
  // Extracted in the target folder, so that the files it names are where the TP2 runs.
  const Result x = run_in(target, {"--game", source, "--extract-kits", "1", "--out", "kits.txt"});
  ASSERT_EQ(x.code, 0) << x.out << x.err;
  make_dirs(target + "/kits/backup");
  write_file_bytes(target + "/kits/kits.tp2", "BACKUP ~kits/backup~\nAUTHOR ~test~\nBEGIN ~Kits~\n" +
                                                 read_file_bytes(target + "/kits.txt"));
  const Result r = run_in(target, {"--yes", "--tlkout", "dialog.tlk", "--ftlkout", "dialogf.tlk",
                                   "kits/kits.tp2"});
  if (r.out.find("ADD_KIT is not supported in this build") != std::string::npos) {
    GTEST_SKIP() << "ADD_KIT is not in this build yet; this test runs once it is";
  }
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  auto in = [](const std::string& game, const std::string& rel) {
    return read_file_bytes(game + "/override/" + rel);
  };
  for (const char* table : {"CLASWEAP.2DA", "ABCLASRQ.2DA", "ABCLSMOD.2DA", "ABDCDSRQ.2DA",
                            "ABDCSCRQ.2DA", "ALIGNMNT.2DA", "DUALCLAS.2DA", "LUABBR.2DA"}) {
    EXPECT_EQ(row_of(in(target, table), "WIZSLAYER"), row_of(in(source, table), "WIZSLAYER")) << table;
  }
  for (const char* table : {"WEAPPROF.2DA", "25STWEAP.2DA"}) {
    EXPECT_EQ(column_of(in(target, table), "WIZSLAYER"), column_of(in(source, table), "WIZSLAYER"))
        << table;
  }
  // The KITLIST row: number, name, the three strings (found again in the same string table),
  // the abilities table and the tail; the proficiency column number is the new game's.
  std::vector<std::string> added = row_of(in(target, "KITLIST.2DA"), "2");
  std::vector<std::string> original = row_of(in(source, "KITLIST.2DA"), "2");
  ASSERT_EQ(added.size(), 9u) << in(target, "KITLIST.2DA");
  added.erase(added.begin() + 6);
  original.erase(original.begin() + 6);
  EXPECT_EQ(added, original);
  EXPECT_EQ(row_of(in(target, "KIT.IDS"), "0x4002"), (std::vector<std::string>{"0x4002", "WIZSLAYER"}));
  EXPECT_EQ(row_of(in(target, "K_F_H.2DA"), "2"), (std::vector<std::string>{"2", "2"}));
  EXPECT_EQ(in(target, "CLABFI03.2DA"), in(source, "CLABFI03.2DA"));
  EXPECT_EQ(in(target, "SPCL123.SPL"), in(source, "SPCL123.SPL"));
}

}  // namespace
}  // namespace tarvo::test
