// The installation engine in process: component numbering, the string undo records, the
// questions and their answers, requirement flags, uninstall failures and end of input.
#include "installer/engine.h"


#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "lang/tra.h"
#include "lang/tp2_parse.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

using test::exists;
using test::count;

// Parses TP2 source held in memory. The pushed context gives the parser a file name to work under,
// and the TextState lives just for this call, so nothing stored in it reaches the caller.
Tp2File parse_text(const std::string& text) {
  TextState state;
  push_context("test.tp2");
  Tp2File f = parse_tp2_text(text, state);
  pop_context();
  return f;
}

TEST(ComponentNumbers, DesignatedRestartsTheCount) {
  Tp2File f = parse_text(
      "BACKUP ~b~ AUTHOR ~x~ BEGIN ~a~ BEGIN ~b~ DESIGNATED 10 BEGIN ~c~ BEGIN ~d~ DESIGNATED 3");
  // The tree came from a string, so its file name is set by hand; the not-found message checked
  // below opens with this name.
  f.file = "test.tp2";
  std::vector<int32_t> numbers;
  for (const auto& [n, c] : numbered_components(f)) numbers.push_back(n);
  // An undesignated component takes the previous number plus one: ~a~ starts at 0, ~b~ is
  // designated 10, ~c~ follows as 11. A designation may also go down, as ~d~ does with 3, so the
  // numbers need not ascend.
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 10, 11, 3}));
  // Lookup goes by number, not by position. Number 11 is the component at index 2, while 2 is a
  // valid index but nobody's number and gives null.
  EXPECT_EQ(find_component(f, 11), &f.components[2]);
  EXPECT_EQ(find_component(f, 2), nullptr);
  ConsoleCapture capture;
  // The same miss through get_component throws, and with true as the last argument it also prints
  // the message.
  EXPECT_THROW(get_component(f, 2, true), NotFound);
  EXPECT_EQ(capture.text(), "test.tp2's 2th component not found.");
}

TEST(UnsetstrRecord, RoundTripsAndRejectsDamage) {
  std::deque<StringChange> changes(2);
  changes[0].index = 7;
  // The length 8 counts the embedded NUL (4 + 1 + 3). Without it the string would end at "with",
  // and the test would not show that a NUL inside a text survives.
  changes[0].old_male.text = std::string("with\0nul", 8);
  changes[0].old_male.sound = "SND";
  changes[0].old_female.text = "female";
  // The second change keeps its strings empty, so the record also has to carry empty texts through
  // the round trip.
  changes[1].index = 0;
  const std::string bytes = encode_unsetstr(changes);
  const std::deque<StringChange> back = decode_unsetstr("r", bytes);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].index, 7);
  EXPECT_EQ(back[0].old_male, changes[0].old_male);
  EXPECT_EQ(back[0].old_female, changes[0].old_female);
  EXPECT_EQ(back[1].old_male, changes[1].old_male);
  // The cuts give an empty record, one that stops early and one lacking just its last byte. The
  // decoder has to notice each instead of returning fewer changes.
  for (size_t cut : {size_t{0}, size_t{5}, bytes.size() - 1}) {
    EXPECT_THROW(decode_unsetstr("r", bytes.substr(0, cut)), Error) << cut;
  }
  // Trailing bytes are an error too: a record must be used up exactly.
  EXPECT_THROW(decode_unsetstr("r", bytes + "x"), Error);
}

// Connects the engine to the test. Parsing and translation loading go to the real functions, while
// queued TP2 files, exit commands and the failure report are merely recorded and nothing is
// carried out.
class Callbacks : public InstallerCallbacks {
 public:
  explicit Callbacks(TextState& t) : text(t) {}
  // A reference, because run() hands the same TextState to the Installer; translations loaded
  // through the callback must land where the engine looks for them.
  TextState& text;
  std::vector<std::string> queued;
  std::vector<std::string> exit_commands;
  bool failed = false;
  // The namespace qualifier is needed: inside the class, the plain name finds this member and
  // hides the free function.
  Tp2File parse_tp2(const std::string& path) override { return tarvo::parse_tp2(path, text); }
  void load_tra(const std::string& path) override { load_translation_file(path, text); }
  void queue_tp2(const std::string& path) override { queued.push_back(path); }
  void add_exit_command(const std::string& command) override { exit_commands.push_back(command); }
  void report_failure() override { failed = true; }
};

// Builds a generated game for each test and works inside its folder. The game and the TextState
// last through all runs of one test, while the Installer and the Callbacks are made anew for each
// run, so a second run learns of earlier installs from the files and from the game object.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These states are global to the process, so whatever an earlier test left must go before the
    // new game is built.
    reset_files_state();
    reset_output();
    reset_parse_contexts();
    arch::reset_path_cache();
    // The item exists only inside the BIF. A file override/sw1h01.itm therefore appears only
    // through an install, and the tests use it as the sign of one.
    test::BuilderResource r;
    r.name = "SW1H01";
    r.ext = "ITM";
    r.bytes = "sword";
    builder_.add_biff("data\\items.bif", {r});
    // Three strings make 0 to 2 the valid indexes; the undo tests change string 1 and use 99 as
    // one out of range.
    std::vector<test::BuilderTlkEntry> tlk(3);
    tlk[0].text = "zero";
    tlk[1].text = "one";
    tlk[2].text = "two";
    builder_.set_tlk(tlk);
    dir_ = builder_.build();
    // Must come before build_game, because the game folder is given as "." and resolves against
    // the working directory.
    cd_ = std::make_unique<test::ChdirGuard>(dir_);
    GameSettings settings;
    settings.game_dirs = {"."};
    game_.emplace(build_game(settings));
    set_parse_game(text_, &*game_);
  }
  void TearDown() override {
    close_backup();
    cd_.reset();
    reset_files_state();
    reset_output();
  }

  // One TP2 run of `tp2` with the answers `input`; the console output.
  std::string run(const std::string& tp2, const std::string& input, InstallerOptions o = {}) {
    // Every run overwrites the same path, so a test can pass different text the second time to act
    // as a changed version of the mod.
    test::write_file_bytes(dir_ + "/mod/setup-m.tp2", tp2);
    // Files may have been written or removed since the last run, so path lookups remembered from
    // before must not be reused.
    arch::reset_path_cache();
    Installer in(*game_, text_, o);
    in.load_log([](const std::string& p) { return parse_install_log(p); });
    // fmemopen wants a writable buffer and does not copy it, so the answers are copied into a
    // local that outlives the stream.
    std::string answers = input;
    FILE* f = fmemopen(answers.data(), answers.size(), "r");
    // A memory stream of size zero may be refused, depending on the C library; /dev/null gives an
    // immediate end of input instead.
    if (answers.empty()) f = fopen("/dev/null", "r");
    in.input = f;
    Callbacks cb(text_);
    ConsoleCapture capture;
    in.recover(cb);
    const Tp2File tree = parse_tp2("mod/setup-m.tp2", text_);
    in.run_tp2("mod/setup-m.tp2", tree, cb);
    failed_ = failed_ || cb.failed;
    fclose(f);
    // The Installer ends with this call, so its log is copied for the checks. It shows the latest
    // run only, unlike failed_, which stays set once any run has failed.
    last_log_ = in.log;
    return capture.text();
  }

  std::string file(const std::string& rel) { return test::read_file_bytes(dir_ + "/" + rel); }

  test::GameBuilder builder_;
  std::string dir_;
  std::unique_ptr<test::ChdirGuard> cd_;
  std::optional<GameContext> game_;
  TextState text_;
  InstallLog last_log_;
  bool failed_ = false;  // some run reported a failure
};

// The backup folder named here is the root of the paths checked below: component 0 keeps its
// records in mod/backup/0, with the number again as the suffix.
const char* kHead = "BACKUP ~mod/backup~ AUTHOR ~me@example.com~\n";

TEST_F(EngineTest, StringSetsAreUndoneOnUninstall) {
  const std::string tp2 = std::string(kHead) + "BEGIN ~Strings~ STRING_SET 1 ~changed~\n";
  run(tp2, "y\n");
  EXPECT_EQ(game_->dialog[1].text, "changed");
  // The game object lives on into the next run, so changes left in this list would carry over to
  // it.
  EXPECT_TRUE(game_->set_strings.empty());
  EXPECT_TRUE(exists(dir_ + "/mod/backup/0/UNSETSTR.0"));
  std::string out = run(tp2, "u\n");
  EXPECT_EQ(game_->dialog[1].text, "one") << out;
  EXPECT_FALSE(exists(dir_ + "/mod/backup/0/UNSETSTR.0"));
  // The flag must be set although string 1 reads as it did at the start.
  EXPECT_TRUE(game_->dialog_modified);
}

TEST_F(EngineTest, DamagedOrOutOfRangeUndoRecordsOnlyWarn) {
  const std::string tp2 = std::string(kHead) + "BEGIN ~Strings~ STRING_SET 1 ~changed~\n";
  run(tp2, "y\n");
  // This record is well formed and decodes, but its index lies outside the three strings. The
  // upper bound in the warning, 3, is the number of strings and not the last index.
  std::deque<StringChange> far(1);
  far[0].index = 99;
  test::write_file_bytes(dir_ + "/mod/backup/0/UNSETSTR.0", encode_unsetstr(far));
  open_log("t.log", {"tarvo"});
  run(tp2, "u\n");
  EXPECT_NE(file("t.log").find("WARNING: Cannot uninstall STRING_SET #99, out of range 0 -- 3\n"),
            std::string::npos);
  // The component still leaves the log: a bad string record costs a warning, not the uninstall.
  EXPECT_FALSE(last_log_.is_installed("mod/setup-m.tp2", 0));
  run(tp2, "y\n");
  // Here decoding itself fails, which gives a different warning naming the record file, with the
  // same outcome for the component.
  test::write_file_bytes(dir_ + "/mod/backup/0/UNSETSTR.0", "junk");
  const std::string out = run(tp2, "u\n");
  EXPECT_NE(out.find("WARNING: Unable to uninstall STRING_SET references from "
                     "[mod/backup/0/UNSETSTR.0]: "),
            std::string::npos)
      << out;
  EXPECT_FALSE(last_log_.is_installed("mod/setup-m.tp2", 0));
  close_log();
}

TEST_F(EngineTest, AnErrorAsksAgainUnlessYes) {
  const std::string tp2 = std::string(kHead) + "BEGIN ~Bad~ FAIL ~broken~\nBEGIN ~Good~\n";
  // The "y" starts the failing install, the first "n" answers the repeated question for Bad, and
  // the second declines Good. Hence Bad is asked about twice.
  std::string out = run(tp2, "y\nn\nn\n");
  EXPECT_EQ(count(out, "\nInstall Component [Bad]\n[Y]es or [N]o or [Q]uit? "), 2u) << out;
  EXPECT_NE(out.find("ERROR: broken\n"), std::string::npos);
  EXPECT_TRUE(failed_);
  InstallerOptions yes;
  yes.yes = true;
  // With the yes option there is nobody to ask again, so Bad is skipped and the run goes on to
  // install Good, component 1.
  out = run(tp2, "", yes);
  EXPECT_NE(out.find("Automatically Skipping [Bad] because of error.\n"), std::string::npos);
  EXPECT_TRUE(last_log_.is_installed("mod/setup-m.tp2", 1));
  EXPECT_FALSE(last_log_.is_installed("mod/setup-m.tp2", 0));
}

TEST_F(EngineTest, EndOfInputAtTheLanguageMenuEndsTheFileCleanly) {
  const std::string tp2 = std::string(kHead) +
                          "LANGUAGE ~One~ ~one~ LANGUAGE ~Two~ ~two~\n"
                          "BEGIN ~C~ COPY_EXISTING ~sw1h01.itm~ ~override~\n";
  const std::string out = run(tp2, "");
  EXPECT_NE(out.find("End of input"), std::string::npos);
  // The menu must appear once: asking again at end of input would never get an answer. The log is
  // still written.
  EXPECT_EQ(count(out, "Choose your language"), 1u);
  EXPECT_FALSE(exists(dir_ + "/override/sw1h01.itm"));
  EXPECT_TRUE(exists(dir_ + "/Tarvo.log"));
}

TEST_F(EngineTest, FlagsDecideWithoutAsking) {
  const std::string tp2 = std::string(kHead) +
                          "ALLOW_MISSING ~ghost.itm~\n"
                          "BEGIN ~Default~ INSTALL_BY_DEFAULT COPY_EXISTING ~ghost.itm~ "
                          "~override/ghost.itm~\n"
                          "BEGIN ~Never~ REQUIRE_PREDICATE (1 = 2) ~not today~\n"
                          "BEGIN ~Old~ DEPRECATED ~gone~\n"
                          "BEGIN ~Picky~ REQUIRE_FILE ~nowhere.txt~ ~needs nowhere~\n";
  // Input is empty, so each component has to be settled by its flags. Old is not installed, so its
  // deprecation removes nothing, and Default alone ends up in the log.
  const std::string out = run(tp2, "");
  EXPECT_EQ(count(out, "Install Component ["), 0u) << out;
  EXPECT_NE(out.find("\nSKIPPING: [Never]\n\tnot today\n"), std::string::npos);
  EXPECT_NE(out.find("\nSKIPPING: [Picky]\n\tneeds nowhere\n"), std::string::npos);
  // An allowed-missing resource copies as empty bytes; the list is restored afterwards.
  EXPECT_EQ(file("override/ghost.itm"), "");
  EXPECT_TRUE(game_->installer_absent.empty());
  EXPECT_TRUE(last_log_.is_installed("mod/setup-m.tp2", 0));
  EXPECT_EQ(last_log_.entries.size(), 1u);
}

TEST_F(EngineTest, DeprecatedInstalledComponentIsUninstalled) {
  run(std::string(kHead) + "BEGIN ~Old~ COPY_EXISTING ~sw1h01.itm~ ~override~\n", "y\n");
  ASSERT_TRUE(exists(dir_ + "/override/sw1h01.itm"));
  // The new text keeps number 0 for Old, which ties it to the installed entry. The removal needs
  // no answer.
  const std::string out =
      run(std::string(kHead) + "BEGIN ~Old~ DEPRECATED ~use another~\n", "");
  EXPECT_NE(out.find("\nNOTE: [Old] is deprecated. Uninstalling!\n\tuse another\n"),
            std::string::npos);
  EXPECT_FALSE(exists(dir_ + "/override/sw1h01.itm"));
  EXPECT_FALSE(last_log_.is_installed("mod/setup-m.tp2", 0));
}

TEST_F(EngineTest, UninstallingAModWhoseTp2IsGoneLeavesTheLogAlone) {
  // Our entry sits between two of the missing mod. Uninstalling it first requires taking off the
  // later one, component 1, and that cannot be done without its TP2; the entry before ours is not
  // involved.
  test::write_file_bytes(dir_ + "/Tarvo.log",
                         "~GONE/SETUP-GONE.TP2~ #0 #0\n~MOD/SETUP-M.TP2~ #0 #0\n"
                         "~GONE/SETUP-GONE.TP2~ #0 #1\n");
  const std::string out =
      run(std::string(kHead) + "BEGIN ~Mine~ COPY_EXISTING ~sw1h01.itm~ ~override~\n", "u\nq\n");
  EXPECT_NE(out.find("We must temporarily uninstall [GONE/SETUP-GONE.TP2] component 1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ERROR: This Mod is too old (or too new) to uninstall that component for "
                     "you.\nUpgrade to the newest versions of this mod and that one and try "
                     "again.\n[TP2 not found!]\n"),
            std::string::npos);
  EXPECT_NE(out.find("ERROR: uninstallation error\n"), std::string::npos);
  ASSERT_EQ(last_log_.entries.size(), 3u);
  for (const LogEntry& e : last_log_.entries) EXPECT_EQ(e.status, LogStatus::Installed);
  EXPECT_NE(file("Tarvo.log").find("~GONE/SETUP-GONE.TP2~ #0 #1 // ???\n"), std::string::npos);
}

TEST_F(EngineTest, NothingIsWrittenWithoutAnUninstallRecord) {
  // A plain file where the backup folder should be makes it impossible to create mod/notadir/0
  // beneath it.
  test::write_file_bytes(dir_ + "/mod/notadir", "file");
  InstallerOptions yes;
  yes.yes = true;
  const std::string out = run(
      "BACKUP ~mod/notadir~ AUTHOR ~x~ BEGIN ~C~ COPY_EXISTING ~sw1h01.itm~ ~override~\n", "",
      yes);
  EXPECT_NE(out.find("ERROR: cannot write the uninstall record [mod/notadir/0/UNINSTALL.0]\n"),
            std::string::npos)
      << out;
  // The record has to be writable before any game file changes; otherwise the copy would be there
  // with no means of undoing it.
  EXPECT_FALSE(exists(dir_ + "/override/sw1h01.itm"));
  EXPECT_TRUE(last_log_.entries.empty());
  EXPECT_TRUE(failed_);
}

TEST_F(EngineTest, AFileThatCannotBeRestoredKeepsTheComponentUntilARetryPutsItBack) {
  // This file gets a folder of its own, so that removing the folder later blocks its restore while
  // override/y.txt can still be put back.
  test::write_file_bytes(dir_ + "/d/x.txt", "old x");
  test::write_file_bytes(dir_ + "/override/y.txt", "old y");
  test::write_file_bytes(dir_ + "/mod/new.txt", "new");
  const std::string tp2 = std::string(kHead) +
                          "BEGIN ~C~ COPY ~mod/new.txt~ ~override/y.txt~ "
                          "COPY ~mod/new.txt~ ~d/x.txt~\n";
  run(tp2, "y\n");
  ASSERT_EQ(file("d/x.txt"), "new");
  test::remove_tree(dir_ + "/d");
  const std::string out = run(tp2, "u\nn\n");
  EXPECT_NE(out.find("Error Uninstalling [MOD/SETUP-M.TP2] component 0:\n  cannot restore "
                     "[d/x.txt]: "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("SUCCESSFULLY REMOVED"), std::string::npos) << out;
  EXPECT_TRUE(failed_);
  // The other file is back; the record, the copies and the log entry are kept.
  EXPECT_EQ(file("override/y.txt"), "old y");
  EXPECT_EQ(file("mod/backup/0/x.txt"), "old x");
  EXPECT_EQ(file("mod/backup/0/y.txt"), "old y");
  EXPECT_TRUE(exists(dir_ + "/mod/backup/0/UNINSTALL.0"));
  EXPECT_TRUE(last_log_.is_installed("mod/setup-m.tp2", 0));
  // Once the folder is back, the removal replays and puts back both files.
  test::make_dirs(dir_ + "/d");
  // The replay restores y.txt a second time, which works because its backup copy was kept. Copies
  // and record go only after everything is back.
  const std::string again = run(tp2, "u\n");
  EXPECT_NE(again.find("SUCCESSFULLY REMOVED [C]"), std::string::npos) << again;
  EXPECT_EQ(file("d/x.txt"), "old x");
  EXPECT_EQ(file("override/y.txt"), "old y");
  EXPECT_FALSE(exists(dir_ + "/mod/backup/0/x.txt"));
  EXPECT_FALSE(exists(dir_ + "/mod/backup/0/UNINSTALL.0"));
  EXPECT_FALSE(last_log_.is_installed("mod/setup-m.tp2", 0));
}

TEST_F(EngineTest, AFailedReinstallEndsAsUninstalled) {
  // Top copies the item Base has already patched, so the bytes add up: 65 and 66 turn "sword" into
  // "ABord". The text ends without a line break so that the second run can append FAIL to Top.
  const std::string base = std::string(kHead) +
                           "BEGIN ~Base~ COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 65\n"
                           "BEGIN ~Top~ COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 1 66";
  InstallerOptions yes;
  yes.yes = true;
  run(base + "\n", "", yes);
  ASSERT_EQ(file("override/sw1h01.itm").substr(0, 2), "AB");
  // The mod changed since: its second component no longer installs.
  const std::string out = run(base + " FAIL ~now broken~\n", "u\nn\n");
  EXPECT_NE(out.find("ERROR Re-Installing [MOD/SETUP-M.TP2] component 1 \nTry to re-install it "
                     "manually.\nnow broken\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(failed_);
  EXPECT_FALSE(exists(dir_ + "/override/sw1h01.itm"));
  ASSERT_EQ(last_log_.entries.size(), 2u);
  for (const LogEntry& e : last_log_.entries) {
    EXPECT_EQ(e.status, LogStatus::Permanently_Uninstalled);
  }
  // Entry lines start with a tilde. The two entries remain in the log in memory but are not
  // written to the file.
  EXPECT_EQ(file("Tarvo.log").find("\n~"), std::string::npos) << file("Tarvo.log");
}

TEST_F(EngineTest, NameSearchAsksMatchingComponents) {
  std::string tp2 = kHead;
  for (const char* n : {"Red sword", "Blue sword", "Green shield", "Red shield", "Cape"}) {
    tp2 += std::string("BEGIN ~") + n + "~\n";
  }
  // "X" chooses the name search and "SHIELD" matches both shields regardless of case. After "y"
  // and "n" the search prompt returns, and the empty line ends it, so the prompt shows twice.
  const std::string out = run(tp2, "X\nSHIELD\ny\nn\n\n");
  EXPECT_EQ(count(out, "Install Component ["), 2u) << out;
  EXPECT_NE(out.find("\nInstall Component [Green shield]"), std::string::npos);
  EXPECT_NE(out.find("\nInstall Component [Red shield]"), std::string::npos);
  EXPECT_EQ(count(out, "\nEnter part of a module name: "), 2u);
  // A match keeps its number from the whole file: Green shield is component 2, although it comes
  // first among the matches.
  EXPECT_TRUE(last_log_.is_installed("mod/setup-m.tp2", 2));
  EXPECT_EQ(last_log_.entries.size(), 1u);
}

}  // namespace
}  // namespace tarvo
