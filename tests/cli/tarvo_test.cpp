// Whole-program runs of the built tarvo: the command line, its errors and exit codes, the
// log, the end of a run, and the listing and archive commands on small built games.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// Starts the built program with a chosen command line, current folder and standard input, then
// compares its exit code, its two output streams and the files it leaves behind. The earlier tests
// run in an empty TempDir, mostly with --nogame; the later ones take small_game(), adjust it where
// needed, call build() and run on the folder that returns. The expected usage text is read from a
// golden file next to this source, found through source_dir(). Tests share no mutable state, but
// runs inside one test often build on each other, a later one reading the KEY, log or report an
// earlier one wrote, so their order matters.
std::string source_dir() {
  std::string f = __FILE__;
  // Cuts the compile-time path at its last slash, so the source tree must still be where it was
  // compiled when the tests run. A path without a slash comes back whole, because rfind then gives
  // npos.
  return f.substr(0, f.rfind('/'));
}

// The golden text is read on the first call and kept for the whole test program, so editing the
// file during a run has no effect on later comparisons.
const std::string& usage() {
  static const std::string text = read_file_bytes(source_dir() + "/usage.golden");
  return text;
}

// Several tests compare standard output with this line exactly. The number is also spelled out in
// the log header strings of LogHasHeaderAndTimings, so a version change must touch both places.
const std::string kVersionLine = "[tarvo] Tarvo version 184\n";

// ---- usage text, help, paging --------------------------------------------------------------

TEST(CliUsage, HelpPrintsTheUsageTextToStandardErrorAndExitsZero) {
  TempDir dir;
  for (const char* help : {"-help", "--help"}) {
    // The unknown option after the help word would give exit code 2 if it were reached; code 0
    // shows that help ends the run as soon as it is parsed.
    Result r = run_in(dir.path(), {"--nogame", help, "--bogus"});
    EXPECT_EQ(r.code, 0) << help;
    EXPECT_EQ(r.err, usage()) << help;
    EXPECT_EQ(r.out, kVersionLine) << help;
  }
}

TEST(CliUsage, PagesUnlessTermIsExactlyXterm) {
  TempDir dir;
  const std::string pause = "\n\t\tPress Enter For More Options\n";
  // 80 entries: pauses before entries 11, 22, ..., 77.
  for (const char* term : {static_cast<const char*>(nullptr), "", "xterm-256color", "dumb"}) {
    Invocation inv;
    inv.cwd = dir.path();
    inv.args = {"--help"};
    inv.term = term;
    // Twenty newlines are more than the seven pauses can use, so this test does not depend on what
    // happens at end of input.
    inv.input = std::string(20, '\n');
    Result r = run(inv);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(count(r.err, pause), 7u) << (term ? term : "(unset)");
    // The pause comes right before the 11th entry.
    EXPECT_NE(r.err.find(pause + "  --noautoupdate "), std::string::npos);
    // With the pauses cut out, the rest must equal the golden text byte for byte, which proves
    // that paging adds nothing else and drops no entry. The loop ends because each pass shortens
    // the string.
    std::string without = r.err;
    for (size_t at; (at = without.find(pause)) != std::string::npos;) without.erase(at, pause.size());
    EXPECT_EQ(without, usage());
  }
  Invocation inv;
  inv.cwd = dir.path();
  inv.args = {"--help"};
  inv.term = "xterm";
  EXPECT_EQ(run(inv).err, usage());
}

TEST(CliUsage, PagingSurvivesEndOfInput) {
  TempDir dir;
  Invocation inv;
  inv.cwd = dir.path();
  inv.args = {"--help"};
  inv.term = nullptr;
  Result r = run(inv);  // empty standard input
  EXPECT_EQ(r.code, 0);
  // All seven pauses still appear, so a failed read lets the listing go on instead of ending it
  // early or waiting forever.
  EXPECT_EQ(count(r.err, "Press Enter For More Options"), 7u);
}

// ---- option errors, unknown arguments ------------------------------------------------------

TEST(CliCommandLine, OptionErrorsPrintTheirLineAndUsageAndExitTwo) {
  // The expected error line is kept apart from the usage text; the check joins them, so standard
  // error must hold the line first, then the usage, and nothing more.
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The cases also pin two finer rules: option names are case-sensitive (-Help is unknown although
  // -help works), and a bare 0x prefix without digits is not an integer.
  const std::vector<Case> cases = {
      {{"--bogus"}, "tarvo: unknown option `--bogus'.\n"},
      {{"--nogame", "-Help"}, "tarvo: unknown option `-Help'.\n"},
      {{"--game"}, "tarvo: option `--game' needs an argument.\n"},
      {{"--string", "abc"}, "tarvo: wrong argument `abc'; option `--string' expects an integer.\n"},
      {{"--min", "0x"}, "tarvo: wrong argument `0x'; option `--min' expects an integer.\n"},
      // Option errors come before refusals of work this build does not do.
      {{"--automate", "x", "--bogus"}, "tarvo: unknown option `--bogus'.\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.code, 2) << c.line;
    EXPECT_EQ(r.err, c.line + usage());
    EXPECT_EQ(r.out, kVersionLine);
  }
}

TEST(CliCommandLine, UnknownArgumentExitsFourBeforeLoadingAnyGame) {
  TempDir dir;  // no game here: loading one would fail loudly
  // The last two words look like number ranges but lack an end or have one part too many, so they
  // must not be taken for state selectors such as 5-9.
  for (const char* arg : {"foo.xyz", "abc", "5-", "1-2-3"}) {
    // Arguments are handled from left to right: the bad word stops the run with 4 before --bogus
    // could stop it with 2.
    Result r = run_in(dir.path(), {"--list-files", arg, "--bogus"});
    EXPECT_EQ(r.code, 4) << arg;
    EXPECT_EQ(r.out, kVersionLine + "Unknown argument: [" + arg + "]\n\n");
    EXPECT_EQ(r.err, usage());
  }
}

TEST(CliCommandLine, StateSelectorsAndTlkInputsAreAccepted) {
  TempDir dir;
  // The upper-case extension checks that the file type is recognised without regard to case.
  write_file_bytes(dir.file("my.TLK"), tlk_image(texts({"zero"})));
  Result r = run_in(dir.path(), {"5-9", "12", "0x10-0x12", "--nogame", "my.TLK"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("Unknown argument"), std::string::npos);
  EXPECT_NE(r.out.find("[my.TLK] 1 string entries\n"), std::string::npos) << r.out;
}

TEST(CliCommandLine, BiffGetRestTakesEveryRemainingWord) {
  TempDir dir;
  // "-x" and "--bogus" are patterns, not options: each is extracted (and, in an empty game,
  // not found), the last word first.
  Result r = run_in(dir.path(), {"--nogame", "--biff-get-rest", "A.ITM", "-x", "--bogus"});
  // A resource that cannot be found is reported but does not fail the run.
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const size_t bogus = r.out.find("[--bogus] --biff-get error: ");
  const size_t x = r.out.find("[-x] --biff-get error: ");
  const size_t a = r.out.find("[A.ITM] --biff-get error: ");
  // The chain also proves that all three lines exist: npos is the largest size_t, so a missing
  // first or second match could not be less than a real position after it.
  EXPECT_TRUE(bogus < x && x < a && a != std::string::npos) << r.out;
}

// ---- interactive arguments -----------------------------------------------------------------

TEST(CliInteractive, NoArgumentsAsksForThem) {
  TempDir dir;
  Result empty = run_in(dir.path(), {}, "\n");
  EXPECT_EQ(empty.code, 4);
  EXPECT_EQ(empty.err, usage());
  EXPECT_EQ(empty.out, kVersionLine + "\nEnter arguments: ");
  EXPECT_EQ(run_in(dir.path(), {}, "").code, 4);  // end of input

  // The answer runs the program again; its status is the exit code.
  Result rerun = run_in(dir.path(), {}, "--nogame --bogus\n");
  EXPECT_EQ(rerun.code, 2);
  // The outer run prints the usage before it asks. The inner run then adds its error and the usage
  // again, and names itself by the path it was started with instead of plain tarvo.
  EXPECT_EQ(rerun.err, usage() + std::string(TARVO_BINARY).append(": unknown option `--bogus'.\n") +
                           usage());
  Result ok = run_in(dir.path(), {}, "--nogame 'a b' --list-biffs\n");
  EXPECT_EQ(ok.code, 4);  // the shell passed "a b" as one word
  EXPECT_NE(ok.out.find("Unknown argument: [a b]"), std::string::npos) << ok.out;
}

// ---- the end of a run ----------------------------------------------------------------------

TEST(CliEndOfRun, FatalErrorExitsOne) {
  TempDir dir;
  Result style = run_in(dir.path(), {"--nogame", "--script-style", "bg3"});
  EXPECT_EQ(style.code, 1);
  EXPECT_EQ(style.out, kVersionLine + "\nFATAL ERROR: unknown script-style\n");

  Result nogame = run_in(dir.path(), {"--list-files", "--game", dir.path()});
  EXPECT_EQ(nogame.code, 1);
  EXPECT_NE(nogame.out.find("\nERROR: Unable to find CHITIN.KEY in:\n\t" + dir.path() + "\n"),
            std::string::npos)
      << nogame.out;
  EXPECT_NE(nogame.out.find("\nFATAL ERROR: Unable to find CHITIN.KEY: run me in an Infinity "
                            "Engine game directory\n"),
            std::string::npos);
}

TEST(CliEndOfRun, ScriptStylesAreAcceptedInAnyCase) {
  TempDir dir;
  for (const char* style : {"bg", "BG2", "iwd", "Iwd2", "pst"}) {
    Result r = run_in(dir.path(), {"--nogame", "--script-style", style});
    // A rejected style would add a FATAL ERROR line to standard output, as in the test above, so
    // exact equality is enough to show acceptance.
    EXPECT_EQ(r.out, kVersionLine) << style;
  }
}

TEST(CliEndOfRun, LogHasHeaderAndTimings) {
  TempDir dir;
  Result r = run_in(dir.path(), {"--nogame", "--log", "run.log", "--list-biffs"});
  EXPECT_EQ(r.code, 0);
  const std::string log = read_file_bytes(dir.file("run.log"));
  // rfind with position 0 can match only at the start, so a result of 0 means that the log begins
  // with this text. The header repeats the command line word for word.
  EXPECT_EQ(log.rfind("Tarvo v 184 Log\n\n tarvo --nogame --log run.log --list-biffs\n", 0), 0u)
      << log;
  EXPECT_NE(log.find("\n\t\tTarvo Timings\n"), std::string::npos);
  EXPECT_NE(log.find("\nTOTAL "), std::string::npos);

  // --logapp keeps what an earlier run wrote; a fatal error is logged too.
  run_in(dir.path(), {"--nogame", "--logapp", "--log", "run.log", "--script-style", "x"});
  const std::string both = read_file_bytes(dir.file("run.log"));
  // The whole first log must be a prefix of the file after the second run, so appending may not
  // rewrite any earlier byte, timings included.
  EXPECT_EQ(both.rfind(log, 0), 0u);
  EXPECT_EQ(count(both, "Tarvo v 184 Log"), 2u);
  EXPECT_NE(both.find("\nFATAL ERROR: unknown script-style\n"), std::string::npos);

  run_in(dir.path(), {"--nogame", "--autolog"});
  EXPECT_TRUE(exists(dir.file("TSETUP.DEBUG")));
}

TEST(CliEndOfRun, TlkoutThatIsNotARegularFileStopsTheRun) {
  TempDir dir;
  // A directory under the output's name makes the path exist without being something a string
  // table can be written to.
  make_dirs(dir.file("out.tlk"));
  // The newline answers the "Press ENTER to exit." prompt that ends this kind of failure.
  Result r = run_in(dir.path(), {"--nogame", "--tlkout", "out.tlk"}, "\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("\nERROR: The file [out.tlk] cannot be written to.\nPerhaps it is in use "
                       "by another process (close ShadowKeeper, all Infinity\nEngine games and "
                       "editors, etc.). It may also be naturally read-only: use\nWindows "
                       "Explorer and right-click on the file to pull up its properties.\nMake "
                       "sure that the \"read-only\" box is NOT checked. Please fix this\nproblem "
                       "and try again.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nFATAL ERROR: out.tlk is a not a regular file\n\nPress ENTER to exit.\n"),
            std::string::npos)
      << r.out;
}

// ---- listings and archive commands on a built game -----------------------------------------

GameBuilder small_game() {
  GameBuilder g;
  // The order of the archives and of their resources is the order the listing tests expect. The
  // mixed case of Area.bif lets them check that names are matched without regard to case but
  // printed as stored.
  g.add_biff("data\\items.bif", {res("SW1H01", "ITM", "sword"), res("POTN08", "ITM", "potion")})
      .add_biff("data\\Area.bif", {res("AR0100", "ARE", "area")}, true)
      .set_tlk(texts({"zero", "one", "two"}));
  return g;
}

TEST(CliGameCommands, ListingsGoToStandardOutputOrTheOutFile) {
  GameBuilder g = small_game();
  const std::string game = g.build();
  TempDir cwd;
  // The current folder is deliberately not the game folder, so the relative --out and --append
  // names below must land in cwd.
  Result biffs = run_in(cwd.path(), {"--game", game, "--list-biffs"});
  EXPECT_EQ(biffs.code, 0) << biffs.out;
  EXPECT_NE(biffs.out.find("[data\\items.bif]"), std::string::npos) << biffs.out;
  EXPECT_NE(biffs.out.find("[data\\Area.bif]"), std::string::npos);

  // Here --list-files comes before --game and still lists that game, so commands run after the
  // whole command line has been read.
  Result files = run_in(cwd.path(), {"--list-files", "--game", game});
  EXPECT_NE(files.out.find("SW1H01.ITM\nPOTN08.ITM\nAR0100.ARE\n"), std::string::npos)
      << files.out;

  // The name is given in lower case but must be printed in the KEY's spelling. The second --biff
  // matches nothing and must not disturb the first.
  Result biff = run_in(cwd.path(), {"--game", game, "--biff", "data\\area.bif", "--biff", "x"});
  EXPECT_NE(biff.out.find("[data\\Area.bif] contains   AR0100.ARE at index 0\n"),
            std::string::npos)
      << biff.out;
  EXPECT_EQ(biff.out.find("SW1H01"), std::string::npos);

  Result out = run_in(cwd.path(), {"--game", game, "--out", "list.txt", "--list-files"});
  EXPECT_EQ(out.out.find("SW1H01.ITM"), std::string::npos);
  EXPECT_EQ(read_file_bytes(cwd.file("list.txt")), "SW1H01.ITM\nPOTN08.ITM\nAR0100.ARE\n");
  // The report file is written whole: no temporary file is left beside it.
  EXPECT_EQ(count(files.out, ".tarvo-"), 0u);

  // Appending must keep the three lines of the previous run and continue straight after them, with
  // no header or blank line between.
  run_in(cwd.path(), {"--game", game, "--append", "list.txt", "--list-biffs"});
  const std::string appended = read_file_bytes(cwd.file("list.txt"));
  EXPECT_EQ(appended.rfind("SW1H01.ITM\nPOTN08.ITM\nAR0100.ARE\n[data\\items.bif]", 0), 0u)
      << appended;
}

TEST(CliGameCommands, OutNamingADirectoryLeavesReportsOnTheConsole) {
  GameBuilder g = small_game();
  const std::string game = g.build();
  TempDir cwd;
  // A directory is a legitimate value for --out, since compiled scripts are written into it; a
  // text report has no file name there and so stays on standard output.
  make_dirs(cwd.file("reports"));
  Result r = run_in(cwd.path(), {"--game", game, "--out", "reports", "--list-files"});
  EXPECT_NE(r.out.find("SW1H01.ITM\n"), std::string::npos);
}

TEST(CliGameCommands, MakeBiffAddsAnArchiveAndWritesTheKeyInTheCurrentFolder) {
  GameBuilder g = small_game();
  const std::string game = g.build();
  make_dirs(game + "/newstuff");
  // The lower-case extension must be listed as NEWITEM.ITM. The second file has the same name as a
  // resource of items.bif, to test replacement.
  write_file_bytes(game + "/newstuff/NEWITEM.itm", "new item");
  write_file_bytes(game + "/newstuff/SW1H01.ITM", "better sword");
  // The run starts inside the game folder because the new KEY goes to the current folder; from
  // elsewhere, the game's own KEY would stay as it was and the listings below would not see the
  // archive.
  Result r = run_in(game, {"--game", ".", "--make-biff", "newstuff"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(exists(game + "/data/newstuff.bif"));
  EXPECT_EQ(r.out.find("FATAL"), std::string::npos) << r.out;

  Result files = run_in(game, {"--game", ".", "--list-files"});
  EXPECT_NE(files.out.find("NEWITEM.ITM"), std::string::npos) << files.out;
  EXPECT_EQ(count(files.out, "SW1H01.ITM"), 1u);  // the new one replaced the old one
  Result biffs = run_in(game, {"--game", ".", "--list-biffs"});
  EXPECT_NE(biffs.out.find("newstuff.bif]"), std::string::npos) << biffs.out;

  // A folder outside the game would give a KEY entry that no reader may follow.
  const std::string key = read_file_bytes(game + "/CHITIN.KEY");
  // The baseline KEY was read after the successful --make-biff, so it already names newstuff.bif;
  // equal bytes afterwards show that the refusal came before any write.
  Result bad = run_in(game, {"--game", ".", "--make-biff", "../elsewhere"});
  EXPECT_NE(bad.out.find("FATAL ERROR: --make-biff folder [../elsewhere]"), std::string::npos)
      << bad.out;
  EXPECT_EQ(read_file_bytes(game + "/CHITIN.KEY"), key);
}

TEST(CliGameCommands, RemoveBiff) {
  GameBuilder g = small_game();
  const std::string game = g.build();
  const std::string key = read_file_bytes(game + "/CHITIN.KEY");
  Result missing = run_in(game, {"--game", ".", "--remove-biff", "data\\none.bif"});
  EXPECT_NE(missing.out.find("\nFATAL ERROR: BIFF not found in KEY (try --list-biffs)\n"),
            std::string::npos)
      << missing.out;
  EXPECT_EQ(read_file_bytes(game + "/CHITIN.KEY"), key);

  make_dirs(game + "/bk");
  // The archive is named in upper case here and in lower case in the KEY, so removal must also
  // ignore case.
  Result r = run_in(game, {"--game", ".", "--backup", "bk", "--remove-biff", "DATA\\ITEMS.BIF",
                           "--list-files"});
  EXPECT_EQ(r.out.find("FATAL"), std::string::npos) << r.out;
  EXPECT_EQ(read_file_bytes(game + "/bk/CHITIN.KEY"), key);  // --backup kept the old one
  // This run still lists what it loaded; the next one sees the new KEY.
  EXPECT_NE(r.out.find("SW1H01.ITM"), std::string::npos);
  Result after = run_in(game, {"--game", ".", "--list-files"});
  EXPECT_EQ(after.out.find("SW1H01.ITM"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("AR0100.ARE\n"), std::string::npos);
}

TEST(CliGameCommands, TlkmergeIsSavedOnlyWithTlkout) {
  GameBuilder g = small_game();
  const std::string game = g.build();
  // The merge table has two entries against the game's three. Merging replaces by index and keeps
  // the rest, which gives ZERO, ONE, two in the saved file below.
  write_file_bytes(game + "/merge.tlk", tlk_image(texts({"ZERO", "ONE"})));
  const std::string dialog = read_file_bytes(game + "/dialog.tlk");

  Result unsaved = run_in(game, {"--game", ".", "--tlkmerge", "merge.tlk"});
  EXPECT_EQ(unsaved.code, 0);
  EXPECT_EQ(read_file_bytes(game + "/dialog.tlk"), dialog);
  EXPECT_FALSE(exists(game + "/new.tlk"));

  Result r = run_in(game, {"--game", ".", "--tlkmerge", "merge.tlk", "--tlkout", "new.tlk"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("FATAL"), std::string::npos) << r.out;
  EXPECT_EQ(read_file_bytes(game + "/new.tlk"), tlk_image(texts({"ZERO", "ONE", "two"})));
  EXPECT_EQ(read_file_bytes(game + "/dialog.tlk"), dialog);

  // Without a change there is nothing to save.
  Result same = run_in(game, {"--game", ".", "--tlkout", "same.tlk"});
  EXPECT_FALSE(exists(game + "/same.tlk"));
}

TEST(CliGameCommands, StrappQueuesNewStringsThatOnlyTlkoutSaves) {
  GameBuilder g = small_game();
  const std::string game = g.build();
  const std::string dialog = read_file_bytes(game + "/dialog.tlk");
  // "one" is already string #1 and is reused, so the message counts just one unsaved string
  // although two values were given.
  Result unsaved = run_in(game, {"--game", ".", "--strapp", "new", "--strapp", "one"});
  EXPECT_NE(unsaved.out.find("You did not specify '--tlkout dialog.tlk', so 1 strings were not "
                             "saved.\n"),
            std::string::npos)
      << unsaved.out;
  EXPECT_EQ(read_file_bytes(game + "/dialog.tlk"), dialog);

  // The values are used last first; an existing text is reused.
  Result r = run_in(game, {"--game", ".", "--strapp", "first", "--strapp", "two", "--strapp",
                           "last", "--tlkout", "dialog.tlk"});
  EXPECT_EQ(r.out.find("not saved"), std::string::npos) << r.out;
  // The count covers new texts alone: "last" has 4 characters and "first" 5, which makes 9, while
  // "two" is found as string #2.
  EXPECT_NE(r.out.find("9 characters, 2 entries added to DIALOG.TLK\n"), std::string::npos) << r.out;
  std::vector<BuilderTlkEntry> expected = texts({"zero", "one", "two", "last", "first"});
  // Added entries are written with flags 7, so the two expected ones must be set to match before
  // the byte comparison. "last" becomes #3 and "first" #4.
  expected[3].flags = expected[4].flags = 7;
  EXPECT_EQ(read_file_bytes(game + "/dialog.tlk"), tlk_image(expected));
}

TEST(CliGameCommands, FtlkoutSavesTheFemaleTableAlone) {
  GameBuilder g = small_game();
  // The female table must be set before build() writes the game. It has as many entries as the
  // main one, so the new string becomes #3 in both.
  g.set_ftlk(texts({"zero f", "one f", "two f"}));
  const std::string game = g.build();
  const std::string dialog = read_file_bytes(game + "/dialog.tlk");
  // Run where the game is: the current folder is the first candidate.
  Result r = run_in(game, {"--strapp", "new", "--ftlkout", "f.tlk"});
  // Naming the female output alone counts as saving, so the warning about unsaved strings must not
  // appear.
  EXPECT_EQ(r.out.find("not saved"), std::string::npos) << r.out;
  std::vector<BuilderTlkEntry> expected = texts({"zero f", "one f", "two f", "new"});
  expected[3].flags = 7;
  EXPECT_EQ(read_file_bytes(game + "/f.tlk"), tlk_image(expected));
  EXPECT_EQ(read_file_bytes(game + "/dialog.tlk"), dialog);
}

TEST(CliGameCommands, CorruptGameFilesGiveTheirErrorAndWriteNothing) {
  // spoil is a plain function pointer, so the lambdas in the table cannot capture anything; they
  // get the game folder as their argument.
  struct Case {
    const char* what;
    void (*spoil)(const std::string& game);
    const char* message;
  };
  const std::vector<Case> cases = {
      {"truncated KEY",
       [](const std::string& game) {
         std::string key = read_file_bytes(game + "/CHITIN.KEY");
         write_file_bytes(game + "/CHITIN.KEY", key.substr(0, key.size() - 5));
       },
       "CHITIN.KEY"},
      {"TLK too small",
       [](const std::string& game) { write_file_bytes(game + "/dialog.tlk", "TLK"); },
       "\nFATAL ERROR: not a valid TLK file (too small)\n"},
      {"TLK text past its end",
       [](const std::string& game) {
         std::string tlk = tlk_image(texts({"zero", "one"}));
         // The header takes 18 bytes and entry 0 takes 26, so entry 1 starts at 44 and its offset
         // field at 62. The low byte changes from 4 to 100, far beyond the 7 bytes of text in
         // "zeroone".
         tlk[18 + 26 + 18] = 100;  // entry 1's text offset
         write_file_bytes(game + "/dialog.tlk", tlk);
       },
       "error with string entry 1: "},
  };
  for (const Case& c : cases) {
    GameBuilder g = small_game();
    const std::string game = g.build();
    c.spoil(game);
    // Both files are read after the damage is done, so the final checks compare with the damaged
    // bytes: the run must neither repair nor rewrite them.
    const std::string key = read_file_bytes(game + "/CHITIN.KEY");
    const std::string tlk = read_file_bytes(game + "/dialog.tlk");
    // --tlkout names the game's own table, which gives the run a target it could overwrite if it
    // went on past the load error.
    Result r = run_in(game, {"--game", ".", "--list-files", "--tlkout", "dialog.tlk"});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(read_file_bytes(game + "/CHITIN.KEY"), key) << c.what;
    EXPECT_EQ(read_file_bytes(game + "/dialog.tlk"), tlk) << c.what;
  }
}

TEST(CliFixtures, GemrbDemoListsItsResources) {
  const std::string game = fixture_path("gemrb-demo");
  // The demo game is optional test data; where it is absent the test is skipped instead of
  // failing.
  if (!have_fixture("gemrb-demo/chitin.key")) GTEST_SKIP() << "no fixtures";
  TempDir cwd;
  Result r = run_in(cwd.path(), {"--game", game, "--list-files"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  // Everything but the listing is a bracketed progress line.
  size_t lines = 0;
  // Steps through the output one newline at a time; text after the last newline is not counted.
  for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    // The length test comes first so that an empty line is skipped without looking at its first
    // character. The version line starts with a bracket and is left out, while a resource name
    // counts as one.
    if (end > start && r.out[start] != '[') ++lines;
  }
  // The total belongs to this particular set of demo files and must be updated if the fixture
  // changes.
  EXPECT_EQ(lines, 212u) << r.out;
}

}  // namespace
}  // namespace tarvo::test
