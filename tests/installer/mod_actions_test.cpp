// The actions, patches and values of today's mods on a small built game: the call rules of
// functions and macros, arrays and their loops, and the further patches and value forms.
#include "installer/mod_actions.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/arch.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/vars.h"
#include "installer/actions.h"
#include "installer/game_id.h"
#include "installer/mod_state.h"
#include "lang/tp2_parse.h"
#include "lang/tra.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

using test::res;

// Answers the runner's questions with fixed values, so no test depends on a real installation.
// Loading translations is the one call that does work, and it needs text to be set first, which
// SetUp does.
class NoHost : public ActionHost {
 public:
  TextState* text = nullptr;
  bool is_installed(const std::string&, int32_t) override { return false; }
  bool uninstall_component(const std::string&, int32_t) override { return false; }
  bool interactive() override { return false; }
  void load_tra(const std::string& path) override { load_translation_file(path, *text); }
  void queue_tp2(const std::string&) override {}
  void add_exit_command(const std::string&) override {}
  void report_failure() override {}
};

class ModActionsTest : public ::testing::Test {
 protected:
  // Files, output, parse contexts and paths are kept in process-wide state, so it is reset before
  // anything is built. The order afterwards matters: the game directory must exist before the
  // guard enters it, and build_game must run inside it because its only game directory is the
  // relative path ".".
  void SetUp() override {
    reset_files_state();
    reset_output();
    reset_parse_contexts();
    arch::reset_path_cache();
    clear_inlined_files();
    builder_.add_biff("data\\items.bif", {res("SW1H01", "ITM", "ABCDEFGH"),
                                          res("TABLE", "2DA", kTable)});
    builder_.set_tlk(test::texts({"zero"}));
    dir_ = builder_.build();
    cd_ = std::make_unique<test::ChdirGuard>(dir_);
    GameSettings settings;
    settings.game_dirs = {"."};
    game_.emplace(build_game(settings));
    // The environment is built from the game object, so this has to follow the emplace above.
    env_ = std::make_unique<TpEnv>(*game_, text_, vars_, rng_);
    env_->mod = &mod_;
    host_.text = &text_;
    set_backup_component("bk", 0);
  }
  // The backup is closed while the working directory is still the game's, since its path bk is
  // relative. Only then does the guard leave the directory.
  void TearDown() override {
    close_backup();
    cd_.reset();
    reset_files_state();
    reset_output();
    clear_inlined_files();
  }

  // Runs `actions` as one component; returns what they printed (and keeps the error).
  std::string run(const std::string& actions) {
    // The header makes the fragment a complete TP2 file with one component, so callers pass bare
    // actions. Each call overwrites t.tp2, but variables, functions and game changes carry over to
    // the next call in the same test.
    test::write_file_bytes(dir_ + "/t.tp2", "BACKUP ~bk~ AUTHOR ~x~ BEGIN ~c~\n" + actions);
    trees_.push_back(std::make_unique<Tp2File>(parse_tp2("t.tp2", text_)));
    ConsoleCapture capture;
    ActionRunner runner(*env_, host_, *trees_.back(), false);
    // Cleared on each run, so error_ describes the latest call alone. Output printed before a
    // failure is still returned.
    error_.clear();
    try {
      runner.run_actions(trees_.back()->components.at(0).actions);
    } catch (const std::exception& e) {
      error_ = e.what();
    }
    return capture.text();
  }
  // Renders integers and strings alike as text, so a test comparing with "22" does not show which
  // of the two types was stored.
  std::string var(const std::string& name) {
    const VarValue* v = vars_.get_var("%" + name + "%");
    if (v == nullptr) return "<unset>";
    if (const auto* n = std::get_if<int32_t>(v)) return std::to_string(*n);
    return std::get<std::string>(*v);
  }
  std::string file(const std::string& rel) { return test::read_file_bytes(dir_ + "/" + rel); }

  // Two rows have three cells, the column heading line has two and the last line has one. The
  // counting and layout checks rely on these uneven lines.
  static constexpr const char* kTable =
      "2DA V1.0\r\n*\r\n   A B\r\nROW_1 1 22\r\nR2 333 4\r\nshort\r\n";

  test::GameBuilder builder_;
  std::string dir_;
  std::unique_ptr<test::ChdirGuard> cd_;
  std::optional<GameContext> game_;
  TextState text_;
  VarStore vars_;
  Random rng_{7};
  ModState mod_;
  std::unique_ptr<TpEnv> env_;
  NoHost host_;
  std::vector<std::unique_ptr<Tp2File>> trees_;  // functions may outlive a run's tree
  std::string error_;
};

TEST_F(ModActionsTest, FunctionCallsSeeTheCallerAndLeaveOnlyTheirReturns) {
  run("OUTER_SET outside = 7\n"
      "OUTER_SPRINT name ~caller~\n"
      "DEFINE_ACTION_FUNCTION f INT_VAR a = 1 b = 2 STR_VAR s = ~dflt~ RET sum text BEGIN\n"
      "  OUTER_SET sum = a + b + outside\n"
      "  OUTER_TEXT_SPRINT text ~%s%-%name%~\n"
      "  OUTER_SET name = 0\n"
      "  OUTER_SET scratch = 1\n"
      "END\n"
      "LAF f INT_VAR b = outside * 2 STR_VAR s = ~%name%!~ RET sum total = sum text END\n");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(var("sum"), "22");    // a defaults to 1, b is 14, outside is read: 1 + 14 + 7
  EXPECT_EQ(var("total"), "22");  // RET total = sum
  // The argument s is expanded from the caller's name, giving caller!, and text is built before
  // the body sets name to 0, so both halves show the caller's value.
  EXPECT_EQ(var("text"), "caller!-caller");
  EXPECT_EQ(var("name"), "caller");     // restored
  EXPECT_EQ(var("scratch"), "<unset>");  // the function's own variables are gone
  EXPECT_EQ(var("a"), "<unset>");

  // A missing default is 0 / empty; a RET_ARRAY comes back with its keys in order.
  run("DEFINE_ACTION_FUNCTION g INT_VAR n STR_VAR t RET_ARRAY out BEGIN\n"
      "  ACTION_DEFINE_ARRAY out BEGIN ~%n%~ ~[%t%]~ END\n"
      "  OUTER_SET $out(~z~) = 1\n"
      "END\n"
      "LAF g RET_ARRAY got = out END\n"
      "ACTION_PHP_EACH got AS k => v BEGIN OUTER_TEXT_SPRINT seen ~%seen%%k%=%v%;~ END\n");
  EXPECT_EQ(error_, "");
  // The leading %seen% is the reference from the first pass: the variable was not set yet, so it
  // stayed as plain text. The entries that follow are n's default 0, t's empty default in
  // brackets, and the key z added after the array was defined.
  EXPECT_EQ(var("seen"), "%seen%0=0;1=[];z=1;");
}

TEST_F(ModActionsTest, PatchFunctionsWorkOnTheBufferAndMacrosOnTheCallersVariables) {
  // The function gets no copy of the bytes: what it writes at its offset lands in the file being
  // copied, while its variables stay private apart from the returned one.
  run("DEFINE_PATCH_FUNCTION upper INT_VAR at = 0 RET was BEGIN\n"
      "  READ_BYTE at was\n"
      "  WRITE_BYTE at (was + 32)\n"
      "END\n"
      "DEFINE_PATCH_MACRO bump BEGIN\n"
      "  LOCAL_SET tmp = 100\n"
      "  SET count = count + tmp\n"
      "END\n"
      "OUTER_SET count = 1 OUTER_SET tmp = 5\n"
      "COPY_EXISTING ~sw1h01.itm~ ~override~\n"
      "  LPF upper INT_VAR at = 1 RET was END\n"
      "  LPM bump\n"
      "  WRITE_BYTE 2 BYTE_AT 3\n");
  EXPECT_EQ(error_, "");
  // Byte 1 is B, 66, and 66 + 32 is 98, which is b. The last patch then copies the D at offset 3
  // over the C at offset 2.
  EXPECT_EQ(file("override/sw1h01.itm"), "AbDDEFGH");
  EXPECT_EQ(var("was"), "66");
  EXPECT_EQ(var("count"), "101");  // the macro changed the caller's variable
  EXPECT_EQ(var("tmp"), "5");      // and its local was put back
}

// Elements are ordinary variables named after the array and the key, such as list_0, which is how
// the checks at the end can look for them after clearing.
TEST_F(ModActionsTest, ArraysLoopsAndClearing) {
  const std::string out = run(
      "ACTION_DEFINE_ARRAY list BEGIN x ~%undefined%~ z END\n"
      "OUTER_SET $list(~3~) = 9\n"
      "OUTER_SPRINT $list(~1~) ~y~\n"
      "ACTION_PHP_EACH list AS i => v BEGIN OUTER_TEXT_SPRINT all ~%all%%i%%v%~ END\n"
      "ACTION_DEFINE_ASSOCIATIVE_ARRAY grid BEGIN 1, 2 => a 3, 4 => ~%as-written%~ END\n"
      "ACTION_PHP_EACH grid AS k => v BEGIN PRINT ~%k_0%/%k_1%=%v%~ END\n"
      "ACTION_FOR_EACH f IN ~%v%1~ two BEGIN OUTER_TEXT_SPRINT fs ~%fs%+%f%~ END\n"
      "OUTER_SET sum = 0 OUTER_FOR (n = 0; n < 3; ++n) BEGIN OUTER_SET sum += n END\n"
      "OUTER_WHILE n > 0 BEGIN OUTER_SET n -= 1 END\n"
      "ACTION_CLEAR_ARRAY list\n");
  EXPECT_EQ(error_, "");
  // Assigning to the existing key 1 replaces its value in place, so y appears between x and z.
  EXPECT_EQ(var("all"), "%all%0x1y2z39");  // keys in order; a new key goes to the end
  EXPECT_NE(out.find("\n1/2=a\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n3/4=%as-written%\n"), std::string::npos);
  // The loop variable v keeps its last value after the grid loop, %as-written%, and the first item
  // of the next loop is built from it. The text inside that value is not expanded again.
  EXPECT_EQ(var("fs"), "%fs%+%as-written%1+two");
  EXPECT_EQ(var("sum"), "3");
  // The OUTER_FOR loop leaves n at 3, the first value that fails its condition, and the
  // OUTER_WHILE loop counts it down from there.
  EXPECT_EQ(var("n"), "0");
  EXPECT_EQ(var("list_0"), "<unset>");
  EXPECT_EQ(var("list_3"), "<unset>");
}

TEST_F(ModActionsTest, FurtherPatches) {
  // The second COPY_EXISTING depends on rows, saved and lit from the first one, so the order of
  // the two actions matters.
  const std::string out = run(
      "COPY_EXISTING ~table.2da~ ~override~\n"
      "  COUNT_2DA_ROWS 3 rows COUNT_2DA_COLS cols\n"
      "  COUNT_REGEXP_INSTANCES ~r~ rs\n"
      "  COUNT_REGEXP_INSTANCES CASE_SENSITIVE ~R~ big\n"
      "  COUNT_REGEXP_INSTANCES EXACT_MATCH ~.~ dots\n"
      "  INNER_PATCH_SAVE saved ~abc~ BEGIN REPLACE_TEXTUALLY EXACT_MATCH ~b.~ ~x~ WRITE_ASCII 0 ~Z~ END\n"
      "  INNER_PATCH_SAVE lit ~a.c~ BEGIN REPLACE_TEXTUALLY EXACT_MATCH ~A.~ ~!~ END\n"
      "  PRETTY_PRINT_2DA\n"
      "COPY_EXISTING ~sw1h01.itm~ ~override~\n"
      "  WRITE_ASCII 0 ~xy~ (4)\n"
      "  WRITE_ASCIIE 4 ~%rows%~\n"
      "  PATCH_IF STRING_LENGTH ~%saved%~ = 3 && ~%lit%~ STRING_EQUAL ~!c~ BEGIN\n"
      "    WRITE_BYTE 7 BYTE_AT 0 + LONG_AT 0 - SLONG_AT 0\n"
      "  END\n");
  EXPECT_EQ(error_, "") << out;
  EXPECT_EQ(var("rows"), "2");  // the two rows with three cells
  EXPECT_EQ(var("cols"), "3");
  EXPECT_EQ(var("rs"), "3");   // R, r, r: without regard to case
  EXPECT_EQ(var("big"), "2");
  // With EXACT_MATCH the dot is a plain character, and the table has just one, in V1.0. As a
  // pattern it would match nearly everything.
  EXPECT_EQ(var("dots"), "1");
  EXPECT_EQ(var("saved"), "Zbc");  // b. is no match: the pattern is literal
  // EXACT_MATCH turns off pattern syntax but not case folding: A. still finds a. in a.c and leaves
  // !c.
  EXPECT_EQ(var("lit"), "!c");
  // Cells are padded to the widest one in their column and the last cell of a line gets no
  // padding. The first two lines keep their form.
  EXPECT_EQ(file("override/table.2da"),
            "2DA V1.0\r\n*\r\n      A   B\r\nROW_1 1   22\r\nR2    333 4\r\nshort\r\n");
  // The literal is split because \0 followed directly by 2 would be read as one octal escape, and
  // the length is given because of the embedded zeros. LONG_AT and SLONG_AT read the same positive
  // number and cancel out, so byte 7 receives the x from offset 0.
  EXPECT_EQ(file("override/sw1h01.itm"), std::string("xy\0\0" "2FGx", 8));
}

TEST_F(ModActionsTest, ValueForms) {
  // The results are weighted 1, 2, 4 and 8, so a single number shows which tests held.
  run("OUTER_SET n = 5 OUTER_SPRINT s ~12~ OUTER_SPRINT w ~word~\n"
      "OUTER_SET r = VARIABLE_IS_SET n + 2 * VARIABLE_IS_SET nothere\n"
      "OUTER_SET i = IS_AN_INT n + 2 * IS_AN_INT s + 4 * IS_AN_INT w\n"
      "OUTER_SET e = (~abc~ STRING_EQUAL ~abc~) + 2 * (~abc~ STR_EQ ~ABC~)"
      " + 4 * (~abc~ STRING_EQUAL_CASE ~ABC~) + 8 * (~abc~ STRING_COMPARE ~abc~)\n");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(var("r"), "1");
  // 1 + 2: an integer variable and a string of digits both count as integers, while word does not.
  EXPECT_EQ(var("i"), "3");
  // 1 + 4: STRING_EQUAL and STR_EQ respect case, STRING_EQUAL_CASE ignores it, and STRING_COMPARE
  // yields 0 for equal strings.
  EXPECT_EQ(var("e"), "5");

  // BYTE_AT past the end is the read-bounds error of the READ_ patches.
  const std::string out = run("COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 BYTE_AT 8\n");
  EXPECT_NE(out.find("ERROR: illegal 1-byte read from offset 8 of 8-byte file override/sw1h01.itm"),
            std::string::npos)
      << out;
  EXPECT_NE(error_.find("read out of bounds"), std::string::npos);
}

TEST_F(ModActionsTest, GameIsReadsTheTableAndWarnsOnceForGamesWithoutALine) {
  // This game has none of the signatures.
  EXPECT_EQ(identify_game(*env_), "");
  std::string out = run("OUTER_SET a = GAME_IS ~bg2 totsc~ OUTER_SET b = GAME_IS ~TOTSC~\n");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(var("a"), "0");
  // Equal first and last positions mean there is one warning, although totsc is asked about twice
  // and in different case. They would also be equal if nothing were found, so the next check is
  // needed too.
  EXPECT_EQ(out.find("WARNING: [totsc] cannot be recognised yet"), out.rfind("WARNING: ["));
  EXPECT_NE(out.find("WARNING: [totsc] cannot be recognised yet"), std::string::npos) << out;
  run("OUTER_SET c = ENGINE_IS ~bg9~\n");
  EXPECT_EQ(error_, "ENGINE_IS: no game is known as [bg9]");

  // The lines: tob is bg2 with 25STWEAP.2DA, and includes soa.
  const std::vector<GameLine>& lines = game_lines();
  // An unknown id gives an empty line rather than a crash, and the comparisons below then fail.
  auto line = [&](const std::string& id) {
    for (const GameLine& g : lines) {
      if (g.id == id) return g;
    }
    return GameLine{};
  };
  EXPECT_EQ(line("tob").present.size(), line("bg2").present.size() + 1);
  EXPECT_EQ(line("tob").includes, (std::vector<std::string>{"tob", "bg2", "soa"}));
  EXPECT_EQ(line("how").engine, "iwd");
}

TEST_F(ModActionsTest, IncludeDefinesForTheRestOfTheRunAndDeleteBacksUp) {
  test::write_file_bytes(dir_ + "/lib/a.tpa",
                         "DEFINE_ACTION_FUNCTION hello STR_VAR who = ~you~ BEGIN PRINT ~hi %who%~ END\n"
                         "OUTER_SET included = 1\n");
  test::write_file_bytes(dir_ + "/lib/p.tpp", "WRITE_BYTE 0 0x7a\n");
  test::write_file_bytes(dir_ + "/gone.txt", "old");
  run("OUTER_SPRINT dir ~lib~ INCLUDE ~%dir%/a.tpa~\n");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(var("included"), "1");
  // The function hello came from a file included by the previous run, so this call works only if
  // definitions outlive the run that made them.
  const std::string out = run(
      "LAF hello STR_VAR who = ~there~ END\n"
      "COPY_EXISTING ~sw1h01.itm~ ~override~ PATCH_INCLUDE ~lib/p.tpp~\n"
      "DELETE ~gone.txt~ ~never.txt~\n"
      "APPEND_OUTER ~override/new.txt~ ~line~\n");
  // The missing never.txt in the DELETE list is not an error.
  EXPECT_EQ(error_, "");
  EXPECT_NE(out.find("\nhi there\n"), std::string::npos) << out;
  EXPECT_EQ(file("override/sw1h01.itm")[0], 'z');
  EXPECT_FALSE(test::exists(dir_ + "/gone.txt"));
  EXPECT_EQ(file("bk/0/gone.txt"), "old");  // the backup that uninstall restores
  // APPEND_OUTER creates the file when it does not exist and ends the added text with CR LF.
  EXPECT_EQ(file("override/new.txt"), "line\r\n");

  run("INCLUDE ~lib/none.tpa~");
  EXPECT_EQ(error_, "INCLUDE: file [lib/none.tpa] not found");
  test::write_file_bytes(dir_ + "/lib/loop.tpa", "INCLUDE ~lib/loop.tpa~\n");
  run("INCLUDE ~lib/loop.tpa~");
  EXPECT_EQ(error_, "INCLUDE: [lib/loop.tpa] includes itself");
  // Two separate guards are tested: a file that includes itself is recognised by its path, while a
  // function that calls itself is stopped by a limit on depth.
  run("DEFINE_ACTION_FUNCTION rec BEGIN LAF rec END END LAF rec END");
  EXPECT_NE(error_.find("levels deep"), std::string::npos) << error_;
}

}  // namespace
}  // namespace tarvo
