// Whole-program runs that must not end as a success when they failed, and damaged game data
// that must not cost the player anything: exit codes, the system's reasons in messages, and
// runs over damaged string tables and archives.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// Builds a small game, plants one defect or awkward condition in it, runs the whole program in its
// folder and judges the result by exit code, printed text and files. small_game() supplies the
// usual starting point: one archived item and three strings, numbered 0 to 2. Where a run must
// leave things alone, a snapshot of the folder is taken once all the planted files are in place,
// just before the run, and compared afterwards. Several tests run the program repeatedly on the
// same game, so their later steps depend on what the earlier ones left.
std::string small_game(GameBuilder& g, bool compressed = false) {
  g.add_biff("data\\items.bif", {res("SW1H01", "ITM", std::string(64, 'i'))}, compressed)
      .set_tlk(texts({"zero", "one", "two"}));
  return g.build();
}

// Overwrites four bytes in place, lowest byte first, so 0x00FFFFFF is stored as FF FF FF 00. The
// string is not extended: it must already hold at least `at` + 4 bytes.
void le32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// ---- exit codes ---------------------------------------------------------------------------

TEST(CliOutcome, AFatalErrorExitsOneAndAWorkingRunZero) {
  GameBuilder g;
  const std::string game = small_game(g);
  write_file_bytes(game + "/bad.d", "BEGIN ~X~ IF ~~ THEN BEGIN\n");
  // An ordinary file used as if it were a folder: opening afile/list.txt fails with "Not a
  // directory" whatever the user's permissions, which a read-only folder would not ensure for
  // root.
  write_file_bytes(game + "/afile", "");
  make_dirs(game + "/Tarvo.log");  // the installed-components log cannot be written
  write_file_bytes(game + "/mod.tp2", "BACKUP ~backup~ AUTHOR ~x~\nBEGIN ~Nothing~\n");
  // A folder with nothing in it, for the case where no game can be found.
  TempDir empty;
  struct Case {
    std::string what;
    std::string cwd;
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  // The cases run in this order on one game. The working run comes last, so it also shows that the
  // failures before it left the game readable.
  const std::vector<Case> cases = {
      {"no KEY", empty.path(), {"--list-files"}, 1, "Unable to find CHITIN.KEY"},
      {"a D file that does not compile", game, {"bad.d"}, 1, "FATAL ERROR"},
      {"an --out that cannot be opened", game, {"--out", "afile/list.txt", "--list-files"}, 1,
       "unable to open [afile/list.txt] for writing: Not a directory"},
      {"a Tarvo.log that cannot be written", game, {"--yes", "mod.tp2"}, 1, "Tarvo.log"},
      {"a missing TP2 file", game, {"--yes", "missing.tp2"}, 1,
       "ERROR: TP2 file [missing.tp2] not found\n"},
      // The log file never stops a run.
      {"a --log that cannot be opened", game, {"--log", "afile/x.log", "--list-files"}, 0,
       "WARNING: unable to open log file [afile/x.log]"},
      {"a working run", game, {"--list-files"}, 0, "SW1H01.ITM"},
  };
  for (const Case& c : cases) {
    Result r = run_in(c.cwd, c.args);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, c.says)) << c.what << "\n" << r.out;
  }
}

TEST(CliOutcome, AMissingTp2InstallsNothingOfTheOthers) {
  GameBuilder g;
  const std::string game = small_game(g);
  write_file_bytes(game + "/mod.tp2",
                   "BACKUP ~backup~ AUTHOR ~x~\nBEGIN ~Copy~\n"
                   "COPY_EXISTING ~SW1H01.ITM~ ~override~ WRITE_BYTE 0 65\n");
  // Taken without exclusions, so a backup folder or a log entry left by the refused run counts as
  // a change too.
  const Snapshot before = snapshot_tree(game);
  // The good TP2 is named first. The test therefore passes only if the missing one is noticed
  // before the first is installed, not when its turn comes.
  Result r = run_in(game, {"--yes", "mod.tp2", "gone/missing.tp2"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "[gone/missing.tp2] not found")) << r.out;
  EXPECT_EQ(snapshot_tree(game), before) << r.out;
}

// ---- the system's reasons -----------------------------------------------------------------

TEST(CliOutcome, FailedWritesAndDeletionsGiveTheSystemsReason) {
  GameBuilder g;
  const std::string game = small_game(g);
  write_file_bytes(game + "/mod/a.itm", "AAAA");
  write_file_bytes(game + "/override/sub", "a file where a folder should be");
  // The first component must fail, since its target's parent is a file, and the second must still
  // install. The rest of the test depends on the second one's three new files.
  write_file_bytes(game + "/mod.tp2",
                   "BACKUP ~backup~ AUTHOR ~x~\n"
                   "BEGIN ~Into a file~\nCOPY ~mod/a.itm~ ~override/sub/a.itm~\n"
                   "BEGIN ~Three new files~\n"
                   "COPY ~mod/a.itm~ ~override/new1.itm~\n"
                   "COPY ~mod/a.itm~ ~override/new2.itm~\n"
                   "COPY ~mod/a.itm~ ~override/new3.itm~\n");
  Result r = run_in(game, {"--yes", "mod.tp2"});
  EXPECT_TRUE(contains(r.out, "FAILED: cannot open target: cannot open [override/sub/a.itm] for "
                              "writing: Not a directory"))
      << r.out;
  // Stops here if the second component was not installed, because the removal below would then
  // have nothing to undo.
  ASSERT_TRUE(exists(game + "/override/new3.itm")) << r.out;

  // One new file is gone already, one cannot be deleted (a folder took its place).
  remove_tree(game + "/override/new1.itm");
  remove_tree(game + "/override/new2.itm");
  // The inner folder makes new2.itm a folder that is not empty, so neither deleting it as a file
  // nor removing it as an empty folder can succeed.
  make_dirs(game + "/override/new2.itm/inside");
  r = run_in(game, {"--uninstall", "mod.tp2"});
  // A file that is already gone is what the removal wanted, so it must not be reported as a
  // failure.
  EXPECT_FALSE(contains(r.out, "Unable to Unlink [override/new1.itm]")) << r.out;
  EXPECT_TRUE(contains(r.out, "Unable to Unlink [override/new2.itm]: Is a directory\n")) << r.out;
  // The trouble with new2.itm must not keep the other new file from being deleted.
  EXPECT_FALSE(exists(game + "/override/new3.itm"));
  // A file that could not be deleted keeps the component installed, and the run fails.
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "cannot restore [override/new2.itm]: Is a directory\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "SUCCESSFULLY REMOVED")) << r.out;
  // The one entry left is the second component's: the first failed to install, and the second
  // could not be removed completely.
  EXPECT_EQ(log_entries(game).size(), 1u);
}

// ---- damaged string tables ----------------------------------------------------------------

TEST(CliOutcome, ATableWithDamagedEntriesIsNotSavedOverItself) {
  GameBuilder g;
  const std::string game = small_game(g);
  std::string tlk = read_file_bytes(game + "/dialog.tlk");
  // The value is 16,777,215, far beyond the end of this small file. The entries themselves stay
  // intact, so the table still loads with its count of three.
  le32(tlk, 14, 0x00FFFFFF);  // the texts' offset: every text now lies outside the file
  write_file_bytes(game + "/dialog.tlk", tlk);
  write_file_bytes(game + "/mod.tp2",
                   "BACKUP ~backup~ AUTHOR ~x~\nBEGIN ~Strings~\n"
                   "COPY_EXISTING ~SW1H01.ITM~ ~override~ SAY 0 ~A new string~\n");
  const Snapshot before = snapshot_tree(game);
  // The component adds a string, so the run has a reason to save the table, and --tlkout names the
  // very file that is damaged.
  Result r = run_in(game, {"--yes", "mod.tp2", "--tlkout", "dialog.tlk"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "dialog.tlk] has 3 damaged entries (0, 1, 2): their texts lie "
                              "outside the file.\nSaving it over itself with --tlkout"))
      << r.out;
  // The refusal has to come before any component starts; the snapshot below confirms that nothing
  // was written.
  EXPECT_FALSE(contains(r.out, "Installing")) << r.out;
  EXPECT_EQ(snapshot_tree(game), before);

  // Saved elsewhere, the original stays for repair and the run goes on.
  r = run_in(game, {"--yes", "mod.tp2", "--tlkout", "new.tlk"});
  EXPECT_EQ(r.code, 0) << r.out;
  // Compared with the damaged bytes, not with the table as first built: the run must leave the
  // file exactly as it found it.
  EXPECT_EQ(read_file_bytes(game + "/dialog.tlk"), tlk);
  EXPECT_TRUE(exists(game + "/new.tlk"));
}

TEST(CliOutcome, ATableWhoseEntriesShareOneTextSavesAtItsOwnSize) {
  GameBuilder g;
  const std::string game = small_game(g);
  // 2000 entries, every one the same 64 KiB text.
  const uint32_t n = 2000;
  const std::string text(65536, 't');
  // The header is 18 bytes: an 8-byte signature and 10 bytes, of which the last eight receive the
  // entry count at 10 and the offset of the texts at 14.
  std::string tlk = "TLK V1  " + std::string(10, '\0');
  le32(tlk, 10, n);
  // The texts begin after the header and 2000 entries of 26 bytes, at 18 + 52,000 = 52,018.
  le32(tlk, 14, 18 + 26 * n);
  for (uint32_t i = 0; i < n; ++i) {
    std::string e(26, '\0');
    e[0] = 1;
    // The offset is relative to the start of the texts. Each entry has 0 here and the full length
    // at 22, so all of them refer to the same bytes.
    le32(e, 18, 0);
    le32(e, 22, static_cast<uint32_t>(text.size()));
    tlk += e;
  }
  tlk += text;
  write_file_bytes(game + "/dialog.tlk", tlk);
  Result r = run_in(game, {"--strapp", "appended", "--tlkout", "dialog.tlk"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string saved = read_file_bytes(game + "/dialog.tlk");
  // The file is 52,018 + 65,536 = 117,554 bytes. Writing the text once per entry would take over
  // 131 million, so the limit of twice the size clearly separates the two outcomes.
  EXPECT_LT(saved.size(), 2 * tlk.size());
  // Numbers start at 0, so 1999 is the last of the old entries and 2000 is the appended one.
  r = run_in(game, {"--string", "1999", "--string", "2000"});
  // On failure only the first 300 characters are shown, since the output contains the 64 KiB text.
  EXPECT_TRUE(contains(r.out, "String #1999 is ~" + text + "~")) << r.out.substr(0, 300);
  EXPECT_TRUE(contains(r.out, "~appended~")) << r.out.substr(0, 300);
}

// ---- damaged archive blocks ---------------------------------------------------------------

TEST(CliOutcome, ABlockThatDoesNotInflateIsNeverInstalled) {
  GameBuilder g;
  // Blocks of 32 bytes: the resource's last bytes have a block of their own.
  g.add_biff("data\\items.bif", {res("SW1H01", "ITM", std::string(64, 'i'))}, true, 32)
      .set_tlk(texts({"zero"}));
  const std::string game = g.build();
  std::string biff = read_file_bytes(game + "/data/items.bif");
  // A zlib stream ends with its Adler-32 checksum, so changing the file's last byte makes
  // inflating fail at the very end, after the data has been decoded. XOR with a value other than
  // zero is certain to change the byte.
  biff[biff.size() - 1] ^= 0x55;  // the zlib checksum of the only block
  write_file_bytes(game + "/data/items.bif", biff);
  write_file_bytes(game + "/mod.tp2",
                   "BACKUP ~backup~ AUTHOR ~x~\nBEGIN ~Patch the sword~\n"
                   "COPY_EXISTING ~SW1H01.ITM~ ~override~ WRITE_BYTE 0 65\n");
  // Both ways of reading the resource must give this same warning, but only the installation
  // treats it as fatal.
  const std::string warning =
      "Tarvo: ZLIB: Warning! Problem decompressing block. [SW1H01.ITM] in [./data/items.bif] is "
      "damaged";

  // Extraction keeps going, with the warning.
  Result r = run_in(game, {"--biff-get", "SW1H01.ITM", "--out", "override"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, warning)) << r.out;
  EXPECT_TRUE(exists(game + "/override/SW1H01.ITM")) << r.out;
  // The extracted copy is taken away so that the installation starts from the archive, and so that
  // the snapshot below does not include it.
  remove_tree(game + "/override/SW1H01.ITM");

  const Snapshot before = snapshot_tree(game);
  r = run_in(game, {"--yes", "mod.tp2"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(contains(r.out, warning)) << r.out;
  EXPECT_TRUE(contains(r.out, "ERROR: [SW1H01.ITM] in [./data/items.bif] is damaged (a "
                              "compressed block of it does not inflate)"))
      << r.out;
  // The backup folder and the log are left out because a failed installation may still write to
  // them; the game's own files must be unchanged.
  EXPECT_EQ(snapshot_tree(game, {"backup", "Tarvo.log"}), before) << r.out;
  // The log writes TP2 names in capitals, so this is the form an entry for mod.tp2 would have.
  EXPECT_FALSE(contains(read_file_bytes(game + "/Tarvo.log"), "MOD.TP2"));
}

// ---- the installed-components log ---------------------------------------------------------

TEST(CliOutcome, AnUnreadableLogIsKeptBeforeItIsReplaced) {
  GameBuilder g;
  const std::string game = small_game(g);
  write_file_bytes(game + "/mod.tp2", "BACKUP ~backup~ AUTHOR ~x~\nBEGIN ~Nothing~\n");
  // The first line is well formed and the second is not. The whole text must be kept, including
  // the entry that could still be read.
  const std::string broken = "~EARLIER.TP2~ #0 #0 // An earlier mod\n~OTHER.TP2~ #0 stray\n";
  write_file_bytes(game + "/Tarvo.log", broken);
  Result r = run_in(game, {"--yes", "mod.tp2"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Its contents are kept in [Tarvo.log.unreadable]; this run starts "
                              "a new log.\n"))
      << r.out;
  EXPECT_EQ(read_file_bytes(game + "/Tarvo.log.unreadable"), broken);
  // The new log must hold this run's component, so keeping the old text aside does not cost the
  // new entry.
  EXPECT_TRUE(contains(read_file_bytes(game + "/Tarvo.log"), "~MOD.TP2~ #0 #0"));

  // A second one does not replace the first copy.
  write_file_bytes(game + "/Tarvo.log", broken + "again");
  // The log now holds a slightly different broken text, so the checks below can tell which copy
  // went into which file.
  r = run_in(game, {"--yes", "mod.tp2"});
  EXPECT_TRUE(contains(r.out, "kept in [Tarvo.log.unreadable.2]")) << r.out;
  EXPECT_EQ(read_file_bytes(game + "/Tarvo.log.unreadable"), broken);
  EXPECT_EQ(read_file_bytes(game + "/Tarvo.log.unreadable.2"), broken + "again");
}

TEST(CliOutcome, StringChangesAreUndoneOnlyByARunThatSavesThem) {
  GameBuilder g;
  const std::string game = small_game(g);
  // STRING_SET changes string 1, which the game already has, instead of adding a new one. Undoing
  // it therefore means restoring the old text in the table.
  write_file_bytes(game + "/mod.tp2",
                   "BACKUP ~backup~ AUTHOR ~x~\nBEGIN ~Strings~\nSTRING_SET 1 ~one by the mod~\n");
  const std::string original = read_file_bytes(game + "/dialog.tlk");
  Result r = run_in(game, {"--yes", "mod.tp2", "--tlkout", "dialog.tlk"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string changed = read_file_bytes(game + "/dialog.tlk");
  // If the change had not reached the file, the final comparison with the original would prove
  // nothing.
  ASSERT_TRUE(contains(changed, "one by the mod"));

  // Without --tlkout the old string could not be put back: the removal is refused and
  // nothing of the component is lost.
  for (const char* answer : {"--uninstall", "--reinstall"}) {
    // Taken again for each option, so each refusal is compared with the state just before it.
    const Snapshot before = snapshot_tree(game);
    // Reinstalling removes the component first, so it needs the saved table as much as
    // uninstalling does and must be refused in the same way.
    r = run_in(game, {answer, "mod.tp2"});
    EXPECT_EQ(r.code, 1) << answer << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "ERROR: [mod.tp2] component 0 changed existing strings "
                                "(STRING_SET). Uninstalling it puts them back\ninto dialog.tlk, "
                                "which this run does not save: run it again with --tlkout "
                                "dialog.tlk"))
        << answer << "\n" << r.out;
    EXPECT_EQ(snapshot_tree(game), before) << answer << "\n" << r.out;
  }

  r = run_in(game, {"--uninstall", "mod.tp2", "--tlkout", "dialog.tlk"});
  EXPECT_EQ(r.code, 0) << r.out;
  // Compares the whole file, so the old text must be back and nothing else in the table may
  // differ.
  EXPECT_EQ(read_file_bytes(game + "/dialog.tlk"), original);
}

// ---- backups ----------------------------------------------------------------------------

TEST(CliOutcome, BackupCopiesOfFilesWithOneNameNeverReplaceEachOther) {
  GameBuilder g;
  const std::string game = small_game(g);
  // c's own name is the copy name the second same.txt would get.
  const std::vector<std::string> files = {"c/same.txt.~2~", "a/same.txt", "b/same.txt",
                                          "d/SAME.TXT"};
  // Each file holds its own path, so a backup that overwrote another, or was restored to the wrong
  // place, shows up as wrong content. The last name differs from two others only in case.
  for (const std::string& f : files) write_file_bytes(game + "/" + f, "original of " + f);
  write_file_bytes(game + "/mod/new.txt", "new");
  std::string tp2 = "BACKUP ~backup~ AUTHOR ~x~\nBEGIN ~Overwrite~\n";
  // The target is in double quotes because one of the names contains tildes, which would end a
  // string delimited by tildes.
  for (const std::string& f : files) tp2 += "COPY ~mod/new.txt~ \"" + f + "\"\n";
  write_file_bytes(game + "/mod.tp2", tp2);
  const Snapshot before = snapshot_tree(game, {"backup", "Tarvo.log"});
  Result r = run_in(game, {"--yes", "mod.tp2"});
  ASSERT_EQ(r.code, 0) << r.out;
  // Confirms that all four files were really overwritten; otherwise the comparison after the
  // removal could pass without any backup being used.
  for (const std::string& f : files) ASSERT_EQ(read_file_bytes(game + "/" + f), "new") << f;
  r = run_in(game, {"--uninstall", "mod.tp2"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(snapshot_tree(game, {"backup", "Tarvo.log"}), before) << r.out;
}

// ---- REPLACE_EVALUATE's guard ---------------------------------------------------------------

TEST(CliOutcome, ReplaceEvaluateOverManyNumbersFinishes) {
  // Every number of two digits is matched again at its second digit: more than 10,000 such
  // matches in all, none of them a runaway.
  GameBuilder g;
  const std::string game = small_game(g);
  std::string table, clamped;
  for (int i = 0; i < 12000; ++i) {
    // Runs through 10 to 89 again and again, so each number has two digits and values on both
    // sides of the limit occur: i = 0 gives 10, and i = 41 gives 51, which is expected as 50.
    const int n = 10 + i % 80;
    // Ten numbers to a line. The same separator goes into both texts, so the comparison also shows
    // that the text between matches is untouched.
    const char* sep = i % 10 == 9 ? "\n" : " ";
    table += std::to_string(n) + sep;
    clamped += std::to_string(n > 50 ? 50 : n) + sep;
  }
  write_file_bytes(game + "/mod/big.2da", table);
  // The patch block runs for each match with the matched number in MATCH0, and the replacement
  // then takes the value of x: 73 becomes 50, while 42 is written back unchanged.
  write_file_bytes(game + "/mod.tp2",
                   "BACKUP ~backup~ AUTHOR ~x~\nBEGIN ~Clamp~\n"
                   "COPY ~mod/big.2da~ ~override~\n"
                   "  REPLACE_EVALUATE ~[0-9]+~ BEGIN\n"
                   "    SET x = MATCH0 PATCH_IF x > 50 BEGIN SET x = 50 END\n"
                   "  END ~%x%~\n");
  Result r = run_in(game, {"--yes", "mod.tp2"});
  // Shows only the last 2000 characters of a long output. The size test keeps the subtraction from
  // wrapping when the output is shorter.
  EXPECT_EQ(r.code, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  ASSERT_TRUE(exists(game + "/override/big.2da"));
  EXPECT_EQ(read_file_bytes(game + "/override/big.2da"), clamped);
}

}  // namespace
}  // namespace tarvo::test
