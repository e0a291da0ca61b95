// The action runner on a small built game: what each action writes, backs up, prints and
// logs, and how failures pass the action guard.
#include "installer/actions.h"


#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/arch.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/vars.h"
#include "lang/tra.h"
#include "lang/tp2_parse.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

using test::BuilderResource;
using test::BuilderTlkEntry;
using test::res;

// Stands in for the run that owns the actions: it records what the runner hands over, and its
// flags choose the answers to the runner's questions. By default nothing is installed,
// uninstalling works and the run is interactive.
class FakeHost : public ActionHost {
 public:
  std::vector<std::string> queued;
  std::vector<std::string> tras;
  std::vector<std::pair<std::string, int>> uninstalled;
  bool installed = false;
  bool uninstall_works = true;
  bool is_interactive = true;
  TextState* text = nullptr;

  bool is_installed(const std::string&, int32_t) override { return installed; }
  bool uninstall_component(const std::string& tp2, int32_t n) override {
    uninstalled.push_back({tp2, n});
    return uninstall_works;
  }
  bool interactive() override { return is_interactive; }
  // The file is loaded as well as recorded, so actions with USING find their texts. `text` must be
  // set first, which SetUp() does.
  void load_tra(const std::string& path) override {
    tras.push_back(path);
    load_translation_file(path, *text);
  }
  void queue_tp2(const std::string& path) override { queued.push_back(path); }
  void add_exit_command(const std::string& command) override { exit_commands.push_back(command); }
  void report_failure() override { failed = true; }
  std::vector<std::string> exit_commands;
  bool failed = false;
};

using test::exists;

// Each test gets a newly built game in its own folder, which is also the working directory. run()
// executes actions there; results are read from its return value, error_, the log, the files and
// the game object.
class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_files_state();
    reset_output();
    reset_parse_contexts();
    // Every test uses the same relative names in a different folder, so lookups remembered from an
    // earlier test would be wrong here.
    arch::reset_path_cache();
    clear_inlined_files();
    builder_.add_biff("data\\items.bif", {res("SW1H01", "ITM", "sword one"),
                                          res("SW1H02", "ITM", "sword two"),
                                          res("RING01", "ITM", "ring")});
    // A name that climbs out of the destination folder, for the COPY_EXISTING_REGEXP test.
    builder_.add_key_resource("../EVIL", "ITM", 0, 0);
    // Entries 1 and 2 have the same text on purpose, so that STRING_SET by text has more than one
    // string to change.
    std::vector<BuilderTlkEntry> tlk(4);
    tlk[0].text = "zero";
    tlk[1].text = "same";
    tlk[2].text = "same";
    tlk[3].text = "three";
    builder_.set_tlk(tlk);
    dir_ = builder_.build();
    // Must precede build_game(), since the game folder is given as "." and the log and the backups
    // are relative names too.
    cd_ = std::make_unique<test::ChdirGuard>(dir_);
    GameSettings settings;
    settings.game_dirs = {"."};
    game_.emplace(build_game(settings));
    set_parse_game(text_, &*game_);
    // No compilers are attached to this environment, so COMPILE fails here. The test of continuing
    // after errors relies on that.
    env_ = std::make_unique<TpEnv>(*game_, text_, vars_, rng_);
    host_.text = &text_;
    open_log("test.log", {"tarvo"});
    set_backup_component("bk", 0);
  }
  void TearDown() override {
    // Closed before the guard is dropped, because both were opened by names relative to the test
    // folder.
    close_log();
    close_backup();
    cd_.reset();
    reset_files_state();
    reset_output();
    clear_inlined_files();
  }

  // Parses `actions` as one component and runs them; returns the console output.
  std::string run(const std::string& actions, bool continue_on_error = false) {
    // Error_ is not cleared here and keeps the last failure for the rest of the test. Checks that
    // it is empty therefore have to come before the first run that is meant to fail.
    test::write_file_bytes(dir_ + "/t.tp2", "BACKUP ~bk~ AUTHOR ~x~ BEGIN ~c~\n" + actions);
    // Outside the try block, so that a syntax error in the test's own actions is not mistaken for
    // a failed action.
    tree_ = parse_tp2("t.tp2", text_);
    ConsoleCapture capture;
    ActionRunner runner(*env_, host_, tree_, continue_on_error);
    try {
      runner.run_actions(tree_.components.at(0).actions);
    } catch (const std::exception& e) {
      error_ = e.what();
    }
    return capture.text();
  }

  std::string file(const std::string& rel) { return test::read_file_bytes(dir_ + "/" + rel); }
  std::string logged() { return file("test.log"); }

  test::GameBuilder builder_;
  std::string dir_;
  std::unique_ptr<test::ChdirGuard> cd_;
  std::optional<GameContext> game_;
  TextState text_;
  VarStore vars_;
  Random rng_{42};
  std::unique_ptr<TpEnv> env_;
  FakeHost host_;
  Tp2File tree_;
  std::string error_;
};

// The line must use the singular for one file, and mention patching only if the copy has patches.
TEST_F(ActionsTest, CopyLineCountsFilesAndPatching) {
  struct Case {
    const char* actions;
    const char* line;
  } cases[] = {
      {"COPY_EXISTING ~sw1h01.itm~ ~override~", "Copying 1 file ...\n"},
      {"COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 1", "Copying and patching 1 file ...\n"},
      {"COPY_EXISTING ~sw1h01.itm~ ~override~ ~sw1h02.itm~ ~override~ ~ring01.itm~ ~override~",
       "Copying 3 files ...\n"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(run(c.actions).find(c.line), std::string::npos) << c.actions;
    EXPECT_EQ(error_, "");
  }
}

TEST_F(ActionsTest, CopyExistingToAFolderOrAName) {
  // An existing folder as destination keeps the source's name; any other destination is taken as
  // the new file name.
  run("COPY_EXISTING ~sw1h01.itm~ ~override~ ~sw1h02.itm~ ~override/other.itm~");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(file("override/sw1h01.itm"), "sword one");
  EXPECT_EQ(file("override/other.itm"), "sword two");
  EXPECT_FALSE(exists(dir_ + "/override/sw1h02.itm"));
  EXPECT_NE(logged().find("Copied [sw1h01.itm] to [override/sw1h01.itm]\n"), std::string::npos);
  // Each output is recorded for uninstalling in the order it was written.
  EXPECT_EQ(file("bk/0/UNINSTALL.0"), "override/sw1h01.itm\noverride/other.itm\n");
  // The copy variables of the last file.
  EXPECT_EQ(vars_.substitute_vars("%SOURCE_RES%|%DEST_FILE%|%DEST_DIRECTORY%|%SOURCE_SIZE%"),
            "sw1h02|other.itm|override|9");
}

TEST_F(ActionsTest, CopyExistingRegexpMatchesSortedAndNeverLeavesTheFolder) {
  std::string out = run("COPY_EXISTING_REGEXP ~SW1H.*~ ~override~");
  EXPECT_EQ(error_, "");
  EXPECT_NE(out.find("Copying 2 files ...\n"), std::string::npos) << out;
  const std::string log = logged();
  const size_t one = log.find("Copied [SW1H01.ITM] to [override/SW1H01.ITM]");
  const size_t two = log.find("Copied [SW1H02.ITM] to [override/SW1H02.ITM]");
  ASSERT_NE(one, std::string::npos) << log;
  // The matches are copied in name order, so the log does not depend on how the index is stored.
  EXPECT_LT(one, two);
  // A KEY name that would climb out of the destination is never used as a path.
  run("COPY_EXISTING_REGEXP ~.*EVIL~ ~override~");
  // This is where override/../EVIL.ITM would have ended up.
  EXPECT_FALSE(exists(dir_ + "/EVIL.ITM"));
  // Nothing matches: the pattern itself is tried as a resource, and that fails.
  run("COPY_EXISTING_REGEXP ~NOPE.*~ ~override~");
  EXPECT_NE(error_.find("NOPE.*"), std::string::npos) << error_;
}

TEST_F(ActionsTest, CopyFolderTakesPlainFilesOnlyAndPlusMakesNoBackup) {
  test::write_file_bytes(dir_ + "/mod/src/a.txt", "A");
  test::write_file_bytes(dir_ + "/mod/src/b.txt", "B");
  // A file in a subfolder, which COPY of the parent folder must leave out along with the subfolder
  // itself.
  test::write_file_bytes(dir_ + "/mod/src/sub/c.txt", "C");
  run("COPY ~mod/src~ ~override~\nCOPY + ~mod/src/a.txt~ ~override/plus.txt~");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(file("override/a.txt"), "A");
  EXPECT_EQ(file("override/b.txt"), "B");
  EXPECT_FALSE(exists(dir_ + "/override/c.txt"));
  EXPECT_FALSE(exists(dir_ + "/override/sub"));
  EXPECT_EQ(file("override/plus.txt"), "A");
  // With "+" the file is copied like the others but not recorded, so an uninstall would not know
  // of it.
  EXPECT_EQ(file("bk/0/UNINSTALL.0").find("plus.txt"), std::string::npos);
  EXPECT_NE(logged().find("(NO BACKUP MADE!)\n"), std::string::npos);
}

// The source holds "sword one": 9 bytes starting with 's', which is 115. Text conditions ignore
// case, so ~ONE~ matches. Writing 115 to byte 0 changes nothing and the copy is skipped, while 83,
// a capital 'S', makes it differ and the copy is made.
TEST_F(ActionsTest, CopyConditions) {
  struct Case {
    const char* actions;
    bool written;
    const char* log_line;
  } cases[] = {
      {"COPY_EXISTING ~sw1h01.itm~ ~override~ IF ~ONE~", true, "Copied ["},
      {"COPY_EXISTING ~sw1h01.itm~ ~override~ IF ~zzz~", false,
       "Not copying [sw1h01.itm] to [override] because it does NOT contain [zzz]\n"},
      {"COPY_EXISTING ~sw1h01.itm~ ~override~ UNLESS ~sword~", false,
       "because it DOES contain [sword]\n"},
      {"COPY_EXISTING ~sw1h01.itm~ ~override~ IF_SIZE_IS 3", false,
       "because size is 9, NOT 3\n"},
      // The read pass runs before the conditions: 's' is 115.
      {"COPY_EXISTING ~sw1h01.itm~ ~override~ READ_BYTE 0 b IF_EVAL (b = 116)", false,
       "because condition evaluates to 0\n"},
      {"COPY_EXISTING ~sw1h01.itm~ ~override~ READ_BYTE 0 b IF_EVAL (b = 115)", true, "Copied ["},
      {"COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 115 BUT_ONLY_IF_IT_CHANGES", false,
       "because it did not change\n"},
      {"COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 83 BUT_ONLY_IF_IT_CHANGES", true,
       "Copied ["},
  };
  for (const Case& c : cases) {
    // An earlier case may have written the override file, which would then be found as the source
    // and hide whether this case wrote one. The path cache is reset because the file is removed
    // behind its back.
    test::remove_tree(dir_ + "/override/sw1h01.itm");
    arch::reset_path_cache();
    close_log();
    open_log("test.log", {"tarvo"});
    run(c.actions);
    EXPECT_EQ(error_, "") << c.actions;
    EXPECT_EQ(exists(dir_ + "/override/sw1h01.itm"), c.written) << c.actions;
    EXPECT_NE(logged().find(c.log_line), std::string::npos) << c.actions << "\n" << logged();
  }
}

TEST_F(ActionsTest, PatchFailureNamesTheCopyAndStopsOnce) {
  // Offset 100 lies far past the end of the 9-byte source, so the patch fails. Placing the copy
  // inside ACTION_IF makes the failure pass through two guarded actions, the inner and the outer
  // one.
  std::string out = run("ACTION_IF 1 THEN BEGIN COPY_EXISTING ~sw1h01.itm~ ~override~ "
                        "WRITE_LONG 100 1 END");
  EXPECT_NE(out.find("ERROR: [sw1h01.itm] -> [override] Patching Failed (COPY) ("),
            std::string::npos)
      << out;
  EXPECT_NE(error_, "");
  // Counts how often the message occurs: the outer action must not repeat what the inner one has
  // already printed.
  size_t stops = 0;
  for (size_t at = out.find("Stopping installation"); at != std::string::npos;
       at = out.find("Stopping installation", at + 1)) {
    ++stops;
  }
  EXPECT_EQ(stops, 1u);
  EXPECT_TRUE(host_.failed);
  // Patching is done before writing, so a failed patch leaves no file.
  EXPECT_FALSE(exists(dir_ + "/override/sw1h01.itm"));
}

TEST_F(ActionsTest, ContinueTurnsFailuresIntoWarnings) {
  // Two different failures, one asked for by FAIL and one from COMPILE, which this fixture does
  // not support. The PRINT at the end shows that the list is carried on to its end.
  std::string out = run("FAIL ~bad~\nCOMPILE ~x.d~\nPRINT ~after~", true);
  EXPECT_EQ(error_, "");
  EXPECT_NE(out.find("FAILURE:\nbad\n"), std::string::npos);
  EXPECT_NE(out.find("WARNING: Continuing despite [bad]\n"), std::string::npos);
  EXPECT_NE(out.find("WARNING: Continuing despite [COMPILE is not supported in this build]\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nafter\n"), std::string::npos);
  // A failure turned into a warning is not reported to the host.
  EXPECT_FALSE(host_.failed);
}

TEST_F(ActionsTest, CopyRandomDerangesGroups) {
  // No file may keep its own content if its group has others. A group of two then has one possible
  // outcome, the swap, so the result does not hang on the seed; a group of one stays as it is.
  run("RANDOM_SEED 7\nCOPY_RANDOM (~sw1h01.itm~ ~sw1h02.itm~) (~ring01.itm~)");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(file("override/sw1h01.itm"), "sword two");
  EXPECT_EQ(file("override/sw1h02.itm"), "sword one");
  EXPECT_EQ(file("override/ring01.itm"), "ring");
}

TEST_F(ActionsTest, AppendNormalisesLineEnds) {
  test::write_file_bytes(dir_ + "/override/list.2da", "A\r\n\r\nB\r\n");
  // The file was written directly and not by an action, so the cached lookups have to be dropped.
  arch::reset_path_cache();
  std::string out = run("APPEND ~list.2da~ ~C~\nAPPEND ~list.2da~ ~D~ UNLESS ~C~");
  EXPECT_EQ(error_, "");
  // The blank line is gone and the new line ends in CR LF like the others. D is missing because
  // the second action already sees the C added by the first.
  EXPECT_EQ(file("override/list.2da"), "A\r\nB\r\nC\r\n");
  EXPECT_NE(logged().find("Appended text to [list.2da]\n"), std::string::npos);
  EXPECT_NE(logged().find("Not appending [D...] to [list.2da] because it DOES contains [C]\n"),
            std::string::npos);
}

TEST_F(ActionsTest, AppendColAddsOneValuePerLine) {
  test::write_file_bytes(dir_ + "/override/list.2da", "A\r\n\r\nB\r\nC");
  // Marks the file as known to be absent, which leads to the "empty or does not exist" message and
  // no error.
  game_->installer_absent = {"GONE.2DA"};
  arch::reset_path_cache();
  // Runs of blanks separate the values, so the first text gives three: x, $ and y, one for each
  // line that is not blank. The last action has two values for three lines and fails, so it has to
  // stay last.
  std::string out = run("APPEND_COL ~list.2da~ ~x $  y~\n"
                        "APPEND_COL ~list.2da~ ~1 2 3~ IF ~nothere~\n"
                        "APPEND_COL ~gone.2da~ ~1~\n"
                        "APPEND_COL ~list.2da~ ~1 2~");
  // "$" is an empty value: that line gets the separating blank only; the blank line is gone.
  EXPECT_EQ(file("override/list.2da"), "A x\r\nB \r\nC y\r\n");
  EXPECT_NE(logged().find("Not appending cols to [list.2da] because it does NOT contain [nothere]\n"),
            std::string::npos);
  EXPECT_NE(logged().find("[gone.2da]: empty or does not exist\n"), std::string::npos);
  EXPECT_NE(out.find("Cannot append column-wise because there are 3 lines in list.2da but I was "
                     "only given 2 things to append\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(error_, "cannot append column-wise to list.2da");
}

TEST_F(ActionsTest, StringSetByNumberAndByTextRecordsChanges) {
  // A number changes one entry, while a text changes every entry that has it: ~same~ hits 1 and 2.
  // A text that is not found changes nothing and is no error.
  run("STRING_SET 3 ~new three~\nSTRING_SET ~nobody~ ~nothing~\nSTRING_SET ~same~ ~twice~");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(game_->dialog[3].text, "new three");
  EXPECT_EQ(game_->dialog[1].text, "twice");
  EXPECT_EQ(game_->dialog[2].text, "twice");
  EXPECT_EQ(game_->dialog[0].text, "zero");
  // One change by number, none for ~nobody~ and two for ~same~ make three records.
  ASSERT_EQ(game_->set_strings.size(), 3u);
  // The newest record is at the front, so the last one belongs to the first change and keeps the
  // text entry 3 had before it.
  EXPECT_EQ(game_->set_strings.back().old_male.text, "three");
}

TEST_F(ActionsTest, StringSetRangeUsesItsTranslations) {
  test::write_file_bytes(dir_ + "/r.tra", "@1 = ~first~ @2 = ~second~");
  // The file's texts are used for this action alone: @1 ends up in string 1 and @2 in string 2.
  run("STRING_SET_RANGE #1 #2 USING ~r.tra~");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(game_->dialog[1].text, "first");
  EXPECT_EQ(game_->dialog[2].text, "second");
  EXPECT_EQ(host_.tras, std::vector<std::string>{"r.tra"});
  // The table pushed for it is gone again.
  EXPECT_EQ(text_.translations.size(), 1u);
}

// The run keeps each command once (see the driver tests); the runner hands every one over.
TEST_F(ActionsTest, ExitCommandsGoToTheRunAndTp2FilesGoToTheQueue) {
  vars_.set_var_string("X", "hi");
  // Without an interactive run the AT_INTERACTIVE_EXIT command is left out. The AT_UNINSTALL
  // command is not handed over either, as nothing is being uninstalled.
  host_.is_interactive = false;
  run("AT_EXIT ~echo %X%~ AT_EXIT ~echo %X%~ AT_EXIT ~mod/other.TP2~ "
      "AT_INTERACTIVE_EXIT ~echo interactive~ AT_UNINSTALL ~echo later~");
  EXPECT_EQ(error_, "");
  // The variable is replaced when the action runs, so the host receives the finished command.
  EXPECT_EQ(host_.exit_commands, (std::vector<std::string>{"echo hi", "echo hi"}));
  // A name ending in .tp2, in whatever case, is queued for installation and not run as a command.
  EXPECT_EQ(host_.queued, std::vector<std::string>{"mod/other.TP2"});
}

TEST_F(ActionsTest, FileChecksMkdirAndUninstall) {
  std::string out = run("REQUIRE_FILE ~dialog.tlk~ ~needed~\nFORBID_FILE ~nothing.txt~ ~no~\n"
                        "MKDIR ~one~ ~two~\nUNINSTALL ~other.tp2~ 3");
  EXPECT_EQ(error_, "");
  EXPECT_NE(out.find("Creating 2 directories\n"), std::string::npos);
  EXPECT_TRUE(exists(dir_ + "/one"));
  // Uninstalling something that is not there counts as success, so scripts may do it without
  // checking first.
  EXPECT_NE(logged().find("other.tp2 component #3 not present, good.\n"), std::string::npos);
  // The component now counts as installed but cannot be removed, which is an error.
  host_.installed = true;
  host_.uninstall_works = false;
  run("UNINSTALL ~other.tp2~ 3");
  EXPECT_EQ(error_, "unable to uninstall other.tp2 component #3");
  out = run("REQUIRE_FILE ~missing.txt~ ~You need it.~");
  // The user's message is printed for the reader, while the error itself carries just the file
  // name.
  EXPECT_NE(out.find("[missing.txt] not found\n\nYou need it.\n"), std::string::npos) << out;
  EXPECT_EQ(error_, "missing.txt");
  out = run("FORBID_FILE ~dialog.tlk~ ~Must not be there.~");
  EXPECT_NE(out.find("[dialog.tlk] found: "), std::string::npos);
  EXPECT_EQ(error_, "dialog.tlk");
}

TEST_F(ActionsTest, InlinedFilesAreFoundByLaterCopies) {
  // The file lives in memory and is never written under its own name, so the COPY succeeds only if
  // it looks among the inlined files.
  run("<<<<<<<< .../inl/a.txt\nINLINE\n>>>>>>>>\nCOPY ~.../inl/a.txt~ ~override/inl.txt~");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(file("override/inl.txt"), "INLINE\n");
  // The length includes the line feed: six letters and one more byte make 7.
  EXPECT_NE(logged().find("Defined Inlined File [.../inl/a.txt] (length 7)\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
