// The 2DA patches, LOOKUP_IDS_SYMBOL_OF_INT and DESCRIBE_ITEM on buffers, and the row and
// column helpers of the game-data actions on a generated game. (The actions themselves are
// run by the whole-program tests in tests/cli/game_data_test.cpp.)
#include "installer/game_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/vars.h"
#include "installer/patches.h"
#include "installer/twoda.h"
#include "lang/tp2_parse.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "scripts/ids.h"
#include "support/game_builder.h"
#include "support/items.h"

namespace tarvo {
namespace {

// The table of the row examples: a signature line of two words, a default line of one word,
// a column-name line of three names after blanks, and a row of four words.
const std::string kTable = "2DA V1.0\r\n0\r\n      A  B  C\r\nROW1 5 6 7\r\nROW2  8  9 10\r\n";

class GameDataPatches : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_output();
    ids_cache().reset();
    env.patch_handlers.push_back(&game_data_patches());
  }
  void TearDown() override {
    reset_output();
    ids_cache().reset();
  }

  std::vector<Tp2Patch> parse(const std::string& source) {
    push_context("game_data_test.tp2");
    struct Pop {
      ~Pop() { pop_context(); }
    } pop;
    Tp2File f = parse_tp2_text(
        "BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ COPY_EXISTING ~x.2da~ ~override~\n" + source, text);
    return std::get<tp2::Copy>(f.components.at(0).actions.at(0).v).patches;
  }

  // Applies the patches to `buf`; returns the error text or "". The console goes to `printed`.
  std::string run(std::string& buf, const std::string& source) {
    const std::vector<Tp2Patch> patches = parse(source);
    ConsoleCapture capture;
    std::string error;
    try {
      apply_patches(env, "x.2da", buf, patches);
    } catch (const Error& e) {
      error = e.what();
    }
    printed = capture.text();
    return error;
  }

  std::string str(const std::string& var) {
    const VarValue* v = vars.get_var("%" + var + "%");
    return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "<unset>";
  }

  GameContext& game_with(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files) builder_.add_override(name, bytes);
    builder_.set_tlk({{"", ""}});
    GameSettings settings;
    settings.game_dirs = {builder_.build()};
    ConsoleCapture quiet;
    game_holder_ = std::make_unique<GameContext>(build_game(settings));
    return *game_holder_;
  }

  GameContext game;
  TextState text;
  VarStore vars;
  Random rng{7};
  TpEnv env{game, text, vars, rng};
  std::string printed;
  test::GameBuilder builder_;
  std::unique_ptr<GameContext> game_holder_;
};

TEST_F(GameDataPatches, ReadEntryCountsQualifyingLinesOnly) {
  struct Case {
    const char* patch;
    std::string value;  // the variable afterwards, or the error after a '!'
  };
  const Case cases[] = {
      {"READ_2DA_ENTRY 0 1 3 v", "B"},  // the column names are row 0, their blanks ignored
      {"READ_2DA_ENTRY 0 1 4 v", "5"},
      {"READ_2DA_ENTRY 1 3 4 v", "10"},
      {"READ_2DA_ENTRY 0 0 1 v", "2DA"},
      {"READ_2DA_ENTRY 0 2 9 v", "<unset>"},  // row 0 and no line qualifies: nothing happens
      {"READ_2DA_ENTRY 5 0 3 v", "!Cannot Read 2DA Entry"},
      {"READ_2DA_ENTRY 2 0 4 v", "!Cannot Read 2DA Entry"},  // just past the last row
      {"READ_2DA_ENTRY 1 4 4 v", "!Cannot Read 2DA Entry"},  // beyond the line's words
      {"READ_2DA_ENTRY 1 (0 - 1) 4 v", "!Cannot Read 2DA Entry"},
  };
  for (const Case& c : cases) {
    vars = VarStore();
    std::string buf = kTable;
    const std::string error = run(buf, c.patch);
    if (c.value[0] == '!') {
      EXPECT_EQ("!" + error, c.value) << c.patch;
    } else {
      EXPECT_EQ(error, "") << c.patch;
      EXPECT_EQ(str("v"), c.value) << c.patch;
    }
    EXPECT_EQ(buf, kTable) << c.patch;
  }
  std::string buf = kTable;
  run(buf, "READ_2DA_ENTRY 5 0 3 v");
  EXPECT_EQ(printed, "ERROR: Cannot find 5 rows with at least 3 columns.");
}

TEST_F(GameDataPatches, SetEntryReplacesOnlyTheCell) {
  struct Case {
    const char* patch;
    std::string table;
    std::string expected;
  };
  vars.set_var_string("foo", "bar");
  const Case cases[] = {
      {"SET_2DA_ENTRY 0 2 3 99", "X\r\nROW1    5     6\r\n", "X\r\nROW1    5     99\r\n"},
      {"SET_2DA_ENTRY 1 0 3 ~%foo%~", "H\nA B C\n\n\nD E F\nG", "H\nA B C\n\n\nbar E F\nG"},
      {"SET_2DA_ENTRY 0 1 2 2 + 3", "\r\n\r\nA\tB\r\n", "\r\n\r\nA\t5\r\n"},
      // A line break before the first line separates no lines: row 1 is A B, not X Y.
      {"SET_2DA_ENTRY 1 0 2 Z", "\r\nX Y\r\nA B\r\n", "\r\nX Y\r\nZ B\r\n"},
      // Leading blanks count as the first separator: column 2 is the word list's column 1.
      {"SET_2DA_ENTRY 0 2 3 x", "   A  B  C\r\n", "   A  x  C\r\n"},
  };
  for (const Case& c : cases) {
    std::string buf = c.table;
    EXPECT_EQ(run(buf, c.patch), "") << c.patch;
    EXPECT_EQ(buf, c.expected) << c.patch;
    EXPECT_EQ(printed, "") << c.patch;
  }
  // After a string value, a failing conversion still prints its message.
  std::string buf = "A B\n";
  EXPECT_EQ(run(buf, "SET_2DA_ENTRY 0 1 2 (unknown + 1)"), "cannot convert unknown or %unknown% to an integer");
  EXPECT_NE(printed.find("ERROR: cannot convert unknown"), std::string::npos) << printed;
  EXPECT_EQ(buf, "A B\n");
  EXPECT_NE(run(buf, "SET_2DA_ENTRY 3 1 2 x"), "");
  EXPECT_EQ(printed, "ERROR: Cannot find 3 rows with at least 2 columns.");
  EXPECT_EQ(run(buf, "SET_2DA_ENTRY 0 2 2 x"), "Cannot Set 2DA Entry");
  EXPECT_EQ(buf, "A B\n");
}

TEST_F(GameDataPatches, SetEntryWithoutACellRewritesTheTablePadded) {
  // Row 0 with no qualifying line changes no cell, and the in-place path has nothing to
  // replace: the whole table is rewritten, every word padded to the longest and a tab.
  std::string buf = "2DA V1.0\r\nlongword x\r\n";
  EXPECT_EQ(run(buf, "SET_2DA_ENTRY 0 0 5 ab"), "");
  EXPECT_EQ(printed, "WARNING: Fast SET_2DA_ENTRY failed, falling back on old method...\n");
  EXPECT_EQ(buf, "2DA     \tV1.0    \t\nlongword\tx       \t\n");
}

TEST_F(GameDataPatches, DeferredEntriesApplyTogetherInThePaddedLayout) {
  std::string buf = "SIG\r\nA B C\r\nR0 1 2\r\nR1 3 4\r\nR2 5 6\r\nR3 7 8\r\n";
  EXPECT_EQ(run(buf, "SET_2DA_ENTRY_LATER s 3 1 x SET_2DA_ENTRY_LATER s 3 1 x "
                     "SET_2DA_ENTRY_LATER s 1 2 ~lengthy~"),
            "");
  EXPECT_EQ(buf, "SIG\r\nA B C\r\nR0 1 2\r\nR1 3 4\r\nR2 5 6\r\nR3 7 8\r\n");
  EXPECT_EQ(vars.get_var_int("%s%"), 3);
  EXPECT_EQ(str("s2v"), "lengthy");
  EXPECT_EQ(run(buf, "SET_2DA_ENTRIES_NOW s 3"), "");
  // Rows count the qualifying lines (A B C is row 0, R2 row 3); the width is that of the longest word
  // of the table (at least 4), not of the new texts.
  EXPECT_EQ(buf,
            "SIG \t\n"
            "A   \tB   \tC   \t\n"
            "R0  \t1   \tlengthy\t\n"
            "R1  \t3   \t4   \t\n"
            "R2  \tx   \t6   \t\n"
            "R3  \t7   \t8   \t\n");
  EXPECT_EQ(vars.get_var_int("%s%"), 0);
  // The set is empty now: applying it again only rewrites.
  std::string again = "SIG\r\nA B C\r\n";
  EXPECT_EQ(run(again, "SET_2DA_ENTRIES_NOW s 3"), "");
  EXPECT_EQ(again, "SIG \t\nA   \tB   \tC   \t\n");
  // An unknown set leaves the bytes alone, silently.
  std::string untouched = "SIG\r\nA B C\r\n";
  EXPECT_EQ(run(untouched, "SET_2DA_ENTRIES_NOW never 1"), "");
  EXPECT_EQ(untouched, "SIG\r\nA B C\r\n");
  EXPECT_EQ(printed, "");
}

TEST_F(GameDataPatches, LookupIdsSymbolAndDescribeItem) {
  GameContext& g = game_with({{"EA.IDS", "IDS V1.0\n255 ENEMY\n2 PC\n"}});
  TpEnv genv{g, text, vars, rng};
  genv.patch_handlers.push_back(&game_data_patches());
  vars.set_var_string("ids", "ea");
  std::string buf = "unchanged";
  {
    ConsoleCapture quiet;
    apply_patches(genv, "x", buf,
                  parse("LOOKUP_IDS_SYMBOL_OF_INT a ~%ids%~ 255 LOOKUP_IDS_SYMBOL_OF_INT b ea 254"));
  }
  EXPECT_EQ(str("a"), "ENEMY");
  EXPECT_EQ(str("b"), "254");
  EXPECT_EQ(buf, "unchanged");

  std::string item = test::item_image({.price = 100});
  const std::string copy = item;
  EXPECT_EQ(run(item, "DESCRIBE_ITEM ~d~"), "");
  EXPECT_EQ(str("d"), "Non-Magical. Cost: 100.\n");
  EXPECT_EQ(item, copy);
}

TEST_F(GameDataPatches, RowNumberAndColumnCountOfGameTables) {
  GameContext& g = game_with({{"SONGLIST.2DA", "2DA V1.0\r\n*\r\n  A B\r\n56 x y\r\n57 z w\r\n\r\n"},
                              {"HEX.IDS", "IDS\n0x10 A\n0x1f B\n"},
                              {"BAD.2DA", "2DA V1.0\r\n0\r\n57a x\r\n"},
                              {"SHORT.2DA", "2DA V1.0\r\n0\r\n"},
                              {"WEAPPROF.2DA", "2DA V1.0\r\n0\r\n    ID A B\r\n"}});
  ConsoleCapture capture;
  EXPECT_EQ(next_2da_row_number(g, "SONGLIST.2DA"), 58);
  EXPECT_EQ(next_2da_row_number(g, "HEX.IDS"), 32);
  EXPECT_EQ(count_2da_columns(g, "WEAPPROF.2DA"), 2);
  EXPECT_THROW(next_2da_row_number(g, "BAD.2DA"), Error);
  EXPECT_THROW(count_2da_columns(g, "SHORT.2DA"), Error);
  EXPECT_THROW(next_2da_row_number(g, "MISSING.2DA"), NotFound);
  const std::string out = capture.text();
  EXPECT_NE(out.find("ERROR: cannot find line numbers in BAD.2DA\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: cannot find col numbers in SHORT.2DA\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace tarvo
