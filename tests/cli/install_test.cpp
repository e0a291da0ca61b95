// Whole-program installs: TP2 files run by the built tarvo against a generated game, with
// scripted answers on standard input. The checks are on the console, Tarvo.log, the backup
// folders and the game's files, above all that uninstalling gives back the game byte for
// byte.
#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// Leaves out the mod folders, which hold the backups, and the log, so the comparison covers the
// game alone. A test that puts its mod in another folder has to add that name here.
Snapshot snapshot(const std::string& dir) {
  return snapshot_tree(dir, {"moda", "modb", "Tarvo.log", "mod"});
}

// Gives each test a fresh game with three items in an archive and one in override. Tests write TP2
// files with mod(), run tarvo() with the answers as input, and judge the outcome by the log
// entries, the files and snapshot().
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every item is one repeated letter, so a byte changed by WRITE_BYTE stands out against its
    // neighbours.
    builder_.add_biff("data\\items.bif",
                      {res("SW1H01", "ITM", std::string(16, 'a')),
                       res("SW1H02", "ITM", std::string(16, 'b')),
                       res("RING01", "ITM", std::string(16, 'c'))});
    builder_.set_tlk(texts({"zero", "one", "two", "three"}));
    // Already in override before any mod runs. Undoing a change here means restoring the old
    // bytes, while a file made from an archived item has to be deleted.
    builder_.add_override("keep.itm", "KEEP");
    dir_ = builder_.build();
  }

  void mod(const std::string& rel, const std::string& text) {
    write_file_bytes(dir_ + "/" + rel, text);
  }

  // With the default empty input the first question meets end of input, so runs without answers
  // need an option such as --yes or must ask nothing.
  Result tarvo(std::vector<std::string> args, const std::string& input = "") {
    return run_in(dir_, std::move(args), input);
  }

  std::string file(const std::string& rel) { return read_file_bytes(dir_ + "/" + rel); }

  GameBuilder builder_;
  std::string dir_;
};

// Mod A writes SW1H01 and a new file; mod B rewrites the same resource and a new file of
// its own; A's second component patches SW1H01 once more and sets a string.
const char* kModA =
    "BACKUP ~moda/backup~\nAUTHOR ~a@example.com~\n"
    "BEGIN ~A first~\n"
    "  COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 65\n"
    "  COPY ~moda/new.itm~ ~override/newa.itm~\n"
    "  STRING_SET 1 ~one by A~\n"
    "BEGIN ~A second~\n"
    "  COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 2 67\n"
    "  COPY_EXISTING ~sw1h02.itm~ ~override~ WRITE_BYTE 0 67\n"
    "  STRING_SET 2 ~two by A~\n";
// Overlaps with mod A on purpose: the same item at another offset and the same string 1. It also
// changes a file that was in override from the start.
const char* kModB =
    "BACKUP ~modb/backup~\nAUTHOR ~b@example.com~\n"
    "BEGIN ~B only~\n"
    "  COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 1 66\n"
    "  COPY_EXISTING ~keep.itm~ ~override~ WRITE_BYTE 0 66\n"
    "  STRING_SET 1 ~one by B~\n";

TEST_F(InstallTest, OverlappingModsUninstallInAnyOrderRestoreTheGameExactly) {
  mod("moda/setup-moda.tp2", kModA);
  mod("moda/new.itm", "NEWA");
  mod("modb/setup-modb.tp2", kModB);
  // Taken once the mods are written but before the first install.
  const Snapshot original = snapshot(dir_);
  // The components set strings, so each run has to write the string table back to the game's own
  // file.
  const std::vector<std::string> tlk = {"--tlkout", "dialog.tlk"};
  auto with = [&](std::vector<std::string> a) {
    a.insert(a.end(), tlk.begin(), tlk.end());
    return a;
  };

  // A #0, then B #0, then A #1 on top.
  Result r = tarvo(with({"moda/setup-moda.tp2"}), "y\nn\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = tarvo(with({"modb/setup-modb.tp2", "--yes"}));
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = tarvo(with({"moda/setup-moda.tp2"}), "n\ny\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // One byte from each component: 65 at offset 0 from A first, 66 at 1 from B, 67 at 2 from A
  // second. Any lost layer would show the original letter a.
  EXPECT_EQ(file("override/sw1h01.itm").substr(0, 3), "ABC");
  // Oldest first. The two numbers are the language and the component.
  EXPECT_EQ(log_entries(dir_),
            (std::vector<std::string>{"~MODA/SETUP-MODA.TP2~ #0 #0 // A first",
                                      "~MODB/SETUP-MODB.TP2~ #0 #0 // B only",
                                      "~MODA/SETUP-MODA.TP2~ #0 #1 // A second"}));

  // Uninstalling A #0 takes B and A #1 off first and puts them back at the newest end.
  r = tarvo(with({"moda/setup-moda.tp2"}), "u\nn\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("We must temporarily uninstall [MODA/SETUP-MODA.TP2] component 1"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("We must temporarily uninstall [MODB/SETUP-MODB.TP2] component 0"),
            std::string::npos);
  EXPECT_NE(r.out.find("\nRe-Installing [MODB/SETUP-MODB.TP2] component  0 \n"),
            std::string::npos);
  // Byte 0 is back to the archive's a, while the later two changes were made again on top of it.
  EXPECT_EQ(file("override/sw1h01.itm").substr(0, 3), "aBC");
  EXPECT_FALSE(exists(dir_ + "/override/newa.itm"));
  EXPECT_EQ(log_entries(dir_),
            (std::vector<std::string>{"~MODB/SETUP-MODB.TP2~ #0 #0 // B only",
                                      "~MODA/SETUP-MODA.TP2~ #0 #1 // A second"}));
  // The removed component remains in the log as a comment, which is not counted among the entries.
  EXPECT_NE(file("Tarvo.log").find(
                "// Recently Uninstalled: ~MODA/SETUP-MODA.TP2~ #0 #0 // A first\n"),
            std::string::npos);

  // Then everything.
  r = tarvo(with({"moda/setup-moda.tp2", "modb/setup-modb.tp2", "--uninstall"}));
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The log has to be empty as well, because the snapshot leaves it out.
  EXPECT_TRUE(log_entries(dir_).empty()) << file("Tarvo.log");
  EXPECT_EQ(snapshot(dir_), original);
}

TEST_F(InstallTest, FailingComponentRollsBackAndTheNextStillInstalls) {
  // The missing item comes last, so by then the component has changed an archived item, a file in
  // override and a string. The rollback must undo these three kinds of change.
  mod("mod/setup-x.tp2",
      "BACKUP ~mod/backup~ AUTHOR ~x@example.com~\n"
      "BEGIN ~Breaks~\n"
      "  COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 90\n"
      "  COPY_EXISTING ~keep.itm~ ~override~ WRITE_BYTE 0 90\n"
      "  STRING_SET 0 ~zero changed~\n"
      "  COPY_EXISTING ~missing.itm~ ~override~\n"
      "BEGIN ~Works~\n"
      "  COPY_EXISTING ~ring01.itm~ ~override~\n");
  const Snapshot original = snapshot(dir_);
  Result r = tarvo({"mod/setup-x.tp2", "--yes", "--tlkout", "dialog.tlk"});
  // One failed component makes the whole run return 1, even though the next one is installed.
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Stopping installation because of error.\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nERROR Installing [Breaks], rolling back to previous state\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Automatically Skipping [Breaks] because of error.\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\nSUCCESSFULLY INSTALLED [Works]\n"), std::string::npos);
  EXPECT_EQ(log_entries(dir_), (std::vector<std::string>{"~MOD/SETUP-X.TP2~ #0 #1 // Works"}));
  Snapshot now = snapshot(dir_);
  // Removes the one file that the working component may add. The return value proves that it was
  // there, and after this the rest must equal the original.
  EXPECT_EQ(now.erase("override/ring01.itm"), 1u);
  EXPECT_EQ(now, original);
}

TEST_F(InstallTest, AnsweringAtThePrompts) {
  mod("mod/setup-x.tp2",
      "BACKUP ~mod/backup~ AUTHOR ~x~\n"
      "BEGIN ~One~ COPY_EXISTING ~sw1h01.itm~ ~override~\n"
      "BEGIN ~Two~ COPY_EXISTING ~sw1h02.itm~ ~override~\n"
      "BEGIN ~Three~ COPY_EXISTING ~ring01.itm~ ~override~\n");
  // Lower-case answers; an unknown answer asks again; q skips the rest.
  Result r = tarvo({"mod/setup-x.tp2"}, "y\nwhat\nN\nq\n\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Asked twice, because the unknown word did not count as an answer.
  EXPECT_EQ(count(r.out, "\nInstall Component [Two]\n[Y]es or [N]o or [Q]uit? "), 2u) << r.out;
  EXPECT_NE(r.out.find("\nSkipping [Two]\n"), std::string::npos);
  EXPECT_EQ(log_entries(dir_), (std::vector<std::string>{"~MOD/SETUP-X.TP2~ #0 #0 // One"}));
  EXPECT_NE(r.out.find("Press ENTER to exit."), std::string::npos);

  // An installed component gets the other question; end of input is a quit, not a loop.
  r = tarvo({"mod/setup-x.tp2"}, "");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "]\n[R]e-Install, [N]o Change or [U]ninstall or [Q]uit? "), 1u);
  EXPECT_NE(r.out.find("End of input"), std::string::npos);
  // Running out of input must leave the installed component in place.
  EXPECT_EQ(log_entries(dir_).size(), 1u);

  // --uninstall leaves the components that are not installed alone.
  r = tarvo({"mod/setup-x.tp2", "--uninstall"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "Install Component ["), 0u);
  EXPECT_EQ(count(r.out, "uninstall: mod/setup-x.tp2"), 1u) << r.out;
  // The closing prompt belongs to runs that ask questions; here it would wait for an answer nobody
  // gives.
  EXPECT_EQ(r.out.find("Press ENTER"), std::string::npos);
  EXPECT_TRUE(log_entries(dir_).empty());
}

TEST_F(InstallTest, GroupQuestionsAppearWithMoreThanFourOptionalComponents) {
  // Builds a TP2 with n components and, if grouped, puts the last two into one group. They print
  // and change no files.
  auto tp2 = [](int n, bool grouped) {
    std::string s = "BACKUP ~mod/backup~ AUTHOR ~x~\n";
    for (int i = 0; i < n; ++i) {
      s += "BEGIN ~C" + std::to_string(i) + "~ ";
      if (grouped && i >= n - 2) s += "SUBCOMPONENT ~G~ ";
      s += "PRINT ~hello~\n";
    }
    return s;
  };
  // A group counts as one choice. Six components with two in a group make five choices and bring
  // up the question; five with a group make four and do not.
  struct Case {
    int components;
    bool grouped;
    bool asked;
  } cases[] = {{4, false, false}, {5, false, true}, {5, true, false}, {6, true, true}};
  for (const Case& c : cases) {
    mod("mod/setup-x.tp2", tp2(c.components, c.grouped));
    // S skips everything where the group question is asked. Elsewhere it is an unknown answer, and
    // end of input then quits, so nothing gets installed and the next case starts from the same
    // game.
    Result r = tarvo({"mod/setup-x.tp2"}, "S\n");
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string question = "What should be done with all components that are NOT YET";
    EXPECT_EQ(r.out.find(question) != std::string::npos, c.asked)
        << c.components << " " << c.grouped << "\n" << r.out;
    if (c.asked) {
      // The bool counts as 1 when subtracted, which turns the two grouped components into one: 6 -
      // 1 = 5.
      EXPECT_NE(r.out.find("\nThis mod has " + std::to_string(c.components - c.grouped) +
                           " distinct optional components.\n"),
                std::string::npos)
          << r.out;
      // Having skipped everything at once, the user must not be asked about single components.
      EXPECT_EQ(r.out.find("Install Component [C0]"), std::string::npos);
    }
  }
}

TEST_F(InstallTest, GroupMenuSwitchesTheInstalledMember) {
  mod("mod/setup-x.tp2",
      "BACKUP ~mod/backup~ AUTHOR ~x~\n"
      "BEGIN ~Red~ SUBCOMPONENT ~Colour~ COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 82\n"
      "BEGIN ~Blue~ SUBCOMPONENT ~Colour~ COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 66\n");
  // 7 is outside the menu and is asked again; 2 then picks Blue, which writes 66, the letter B.
  Result r = tarvo({"mod/setup-x.tp2"}, "7\n2\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("\nInstall Component [Colour]\n[N]o, [Q]uit or choose one:\n"
                       " 1] Red\n 2] Blue\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(file("override/sw1h01.itm")[0], 'B');
  // Picking Red has to take Blue off first, since one member of a group may be installed at a
  // time.
  r = tarvo({"mod/setup-x.tp2"}, "1\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(" 2] Blue (currently installed)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Uninstalling All Other Subcomponents of [Colour]\n"), std::string::npos);
  EXPECT_EQ(file("override/sw1h01.itm")[0], 'R');
  // A single entry shows that the switch replaced the old member and did not add to it.
  EXPECT_EQ(log_entries(dir_), (std::vector<std::string>{"~MOD/SETUP-X.TP2~ #0 #0 // Red"}));
}

TEST_F(InstallTest, RequireComponentDecidesTheReinstall) {
  // Both rounds use the same game folder, so the first has to leave nothing installed for the
  // second.
  for (bool needs_base : {false, true}) {
    std::string tp2 =
        "BACKUP ~mod/backup~ AUTHOR ~x~\n"
        "BEGIN ~Base~ COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 65\n"
        "BEGIN ~Top~ ";
    if (needs_base) tp2 += "REQUIRE_COMPONENT ~mod/setup-x.tp2~ 0 ~needs base~ ";
    tp2 += "COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 1 66\n";
    mod("mod/setup-x.tp2", tp2);
    Result r = tarvo({"mod/setup-x.tp2", "--yes"});
    ASSERT_EQ(r.code, 0) << r.out;
    // Uninstalls Base and leaves Top alone. Top lies above Base, so it is taken off for the
    // moment, and its requirement then decides whether it comes back.
    r = tarvo({"mod/setup-x.tp2"}, "u\nn\n");
    ASSERT_EQ(r.code, 0) << r.out;
    if (needs_base) {
      EXPECT_NE(r.out.find("\n[MOD/SETUP-X.TP2] component 1  fails component requirements, "
                           "*not* Re-Installing.\n"),
                std::string::npos)
          << r.out;
      EXPECT_TRUE(log_entries(dir_).empty());
      // The item came from the archive, so with both components gone no copy may be left in
      // override.
      EXPECT_FALSE(exists(dir_ + "/override/sw1h01.itm"));
    } else {
      EXPECT_EQ(log_entries(dir_), (std::vector<std::string>{"~MOD/SETUP-X.TP2~ #0 #1 // Top"}));
      // Byte 0 is the original letter again and byte 1 still carries the change made by Top.
      EXPECT_EQ(file("override/sw1h01.itm").substr(0, 2), "aB");
      r = tarvo({"mod/setup-x.tp2", "--uninstall"});
      ASSERT_EQ(r.code, 0) << r.out;
    }
    // The log keeps these comments for the latest run alone. With the requirement, Base and Top go
    // in one run, which gives 2. Without it, Top goes in a run of its own, and the comment for
    // Base from the run before is no longer there.
    EXPECT_EQ(count(file("Tarvo.log"), "// Recently Uninstalled: "), needs_base ? 2u : 1u);
  }
}

TEST_F(InstallTest, NoLogRecordAndFilesThatDidNotExist) {
  // Three ways of copying: without a log record, the normal way, and with COPY +, which makes no
  // backup.
  mod("mod/setup-x.tp2",
      "BACKUP ~mod/backup~ AUTHOR ~x~\n"
      "BEGIN ~Hidden~ NO_LOG_RECORD COPY ~mod/a.txt~ ~override/hidden.txt~\n"
      "BEGIN ~New~ COPY ~mod/a.txt~ ~override/new.txt~\n"
      "  COPY + ~mod/a.txt~ ~override/plus.txt~\n");
  mod("mod/a.txt", "text");
  Result r = tarvo({"mod/setup-x.tp2", "--yes"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("NOT adding a Tarvo.log record. You cannot uninstall this.\n"),
            std::string::npos);
  // The list of files to undo is written even without a log record. The component number names
  // both the folder and the file's ending.
  EXPECT_EQ(read_file_bytes(dir_ + "/mod/backup/0/UNINSTALL.0"), "override/hidden.txt\n");
  // plus.txt is absent from the list, so the uninstall does not know about it and leaves it
  // behind.
  EXPECT_EQ(read_file_bytes(dir_ + "/mod/backup/1/UNINSTALL.1"), "override/new.txt\n");
  r = tarvo({"mod/setup-x.tp2", "--uninstall"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("  Deleting [override/new.txt] (to restore original game condition)\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(exists(dir_ + "/override/new.txt"));
  // Without a log record the component does not count as installed, so --uninstall passes it over.
  EXPECT_TRUE(exists(dir_ + "/override/hidden.txt"));
  EXPECT_TRUE(exists(dir_ + "/override/plus.txt"));
}

TEST_F(InstallTest, LogNamesInOtherCaseOrPathMatchAndNamesStayOnOneLine) {
  // The component's name contains a line break, which would split its log entry in two if it were
  // written as it stands.
  mod("mod/setup-x.tp2",
      "BACKUP ~mod/backup~ AUTHOR ~x~\n"
      "BEGIN ~Two\nlines~ COPY_EXISTING ~sw1h01.itm~ ~override~\n");
  // The log names the file without its folder and in upper case, so matching has to ignore both
  // differences.
  mod("Tarvo.log", "~SETUP-X.TP2~ #0 #0 // old name\n");
  // The logged SETUP-X.TP2 is this mod: the component counts as installed.
  Result r = tarvo({"mod/setup-x.tp2"}, "n\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("lines]\n[R]e-Install, [N]o Change"), std::string::npos) << r.out;
  // The name is looked up through the logged path (found by its last component).
  mod("setup-x.tp2", file("mod/setup-x.tp2"));
  r = tarvo({"mod/setup-x.tp2"}, "n\n");
  // The entry keeps its logged path but takes its name from the TP2, with the line break turned
  // into a space, in place of the old name.
  EXPECT_EQ(log_entries(dir_), (std::vector<std::string>{"~SETUP-X.TP2~ #0 #0 // Two lines"}));
}

TEST_F(InstallTest, LanguageMenuAndReinstallUseTheLoggedLanguage) {
  mod("mod/setup-x.tp2",
      "BACKUP ~mod/backup~ AUTHOR ~x~\n"
      "LANGUAGE ~English~ ~english~ ~mod/english.tra~\n"
      "LANGUAGE ~Deutsch~ ~german~ ~mod/german.tra~\n"
      "BEGIN @1 COPY_EXISTING ~sw1h01.itm~ ~override~\n");
  mod("mod/english.tra", "@1 = ~Sword~\n");
  // The translation also replaces the text of the yes/no prompt, not just the component's name.
  mod("mod/german.tra", "@1 = ~Schwert~\n@-1008 = ~]\n[J]a oder [N]ein? ~\n");
  // 5 is outside the menu and x is not a number, so the menu comes up three times before 1 selects
  // Deutsch. The y then installs the component.
  Result r = tarvo({"mod/setup-x.tp2"}, "5\nx\n1\ny\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(count(r.out, "\nChoose your language:\n 0 [English]\n 1 [Deutsch]\n"), 3u) << r.out;
  EXPECT_NE(r.out.find("Using Language [Deutsch]\n"), std::string::npos);
  // The prompt is translated, but the answer y is still understood.
  EXPECT_NE(r.out.find("\nInstall Component [Schwert]\n[J]a oder [N]ein? "), std::string::npos);
  // The first number is now 1, the chosen language; the next run reads it from here.
  EXPECT_EQ(log_entries(dir_), (std::vector<std::string>{"~MOD/SETUP-X.TP2~ #1 #0 // Schwert"}));
  // No answers are given, so a language menu would run into end of input. The language has to come
  // from the log.
  r = tarvo({"mod/setup-x.tp2", "--reinstall"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("Choose your language"), std::string::npos);
  EXPECT_NE(r.out.find("\nRemoving old installation of [Schwert] first ...\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(log_entries(dir_), (std::vector<std::string>{"~MOD/SETUP-X.TP2~ #1 #0 // Schwert"}));
}

TEST_F(InstallTest, AtExitQueuesTp2FilesAndRunsCommandsOnce) {
  // The same command is queued twice, followed by a TP2 file, which has to be processed and not
  // handed to the shell.
  mod("mod/setup-x.tp2",
      "BACKUP ~mod/backup~ AUTHOR ~x~\n"
      "BEGIN ~First~ AT_EXIT ~echo done >> exit.txt~ AT_EXIT ~echo done >> exit.txt~\n"
      "  AT_EXIT ~mod/second.tp2~\n");
  mod("mod/second.tp2", "BACKUP ~mod/backup2~ AUTHOR ~x~ BEGIN ~Second~ PRINT ~in second~\n");
  Result r = tarvo({"mod/setup-x.tp2", "--yes"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Enqueuing [mod/second.tp2] for TP2 processing.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nin second\n"), std::string::npos);
  // One line shows that the repeated command ran once.
  EXPECT_EQ(file("exit.txt"), "done\n");
  // The success messages come at the end, newest first.
  const size_t second = r.out.rfind("\nSUCCESSFULLY INSTALLED [Second]\n");
  const size_t first = r.out.rfind("\nSUCCESSFULLY INSTALLED [First]\n");
  // Both must be found before they are compared: npos is the largest value, so a missing message
  // for First would let the comparison pass.
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(second, first);
}

TEST_F(InstallTest, MissingAndBrokenTp2FilesAreFatal) {
  // ACTION_IF has no condition, so parsing fails before any component can run.
  mod("mod/bad.tp2", "BACKUP ~mod/backup~ AUTHOR ~x~ BEGIN ~C~ ACTION_IF THEN\n");
  Result r = tarvo({"mod/bad.tp2", "--yes"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: problem parsing TP file [mod/bad.tp2]: "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nFATAL ERROR: "), std::string::npos);
}

}  // namespace
}  // namespace tarvo::test
