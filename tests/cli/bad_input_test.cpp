// Damaged game folders and broken mods: every run prints its error and leaves the game as it
// was, whatever it was asked to do.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

TEST(CliBadInput, ArchiveWithAWrongSignatureIsReportedAndNothingIsWritten) {
  // Each pass builds its own game, so the plain and the compressed archive are damaged and tested
  // independently.
  for (bool compressed : {false, true}) {
    GameBuilder g;
    g.add_biff("data\\items.bif", {res("SW1H01", "ITM", std::string(64, 'i'))}, compressed)
        .set_tlk(texts({"zero", "one"}));
    const std::string game = g.build();
    std::string biff = read_file_bytes(game + "/data/items.bif");
    // Four bytes replace four, so the file keeps its length and everything after the signature
    // stays where it was.
    biff.replace(0, 4, "JUNK");
    write_file_bytes(game + "/data/items.bif", biff);
    write_file_bytes(game + "/mod.tp2",
                     "BACKUP ~backup~ AUTHOR ~x~\n"
                     "BEGIN ~Patch the sword~\n"
                     "COPY_EXISTING ~SW1H01.ITM~ ~override~ WRITE_BYTE 0 65\n");
    // Taken after the damage and after mod.tp2 is written, so that both count as part of the state
    // to preserve.
    const Snapshot before = snapshot_tree(game);

    // The output folder lies inside the game, so an item written despite the error would show up
    // in the snapshot.
    Result r = run_in(game, {"--biff-get", "SW1H01.ITM", "--out", "override"});
    EXPECT_NE(r.out.find("--biff-get error: "), std::string::npos) << r.out;
    EXPECT_EQ(snapshot_tree(game), before) << "--biff-get, compressed " << compressed;

    r = run_in(game, {"--yes", "mod.tp2", "--tlkout", "dialog.tlk"});
    EXPECT_EQ(r.code, 1) << r.out;  // the component failed
    EXPECT_NE(r.out.find("items.bif"), std::string::npos) << r.out;
    // The component rolled back: only its (empty) backup folder and the log remain.
    EXPECT_EQ(snapshot_tree(game, {"backup", "Tarvo.log"}), before) << r.out;
    // The comparison above skips the log, so its text is checked here: the failed component must
    // not be recorded.
    EXPECT_EQ(read_file_bytes(game + "/Tarvo.log").find("MOD.TP2"), std::string::npos);
  }
}

TEST(CliBadInput, ATp2BrokenInItsLastComponentInstallsNothing) {
  GameBuilder g;
  g.add_biff("data\\items.bif", {res("SW1H01", "ITM", std::string(64, 'i'))})
      .set_tlk(texts({"zero", "one"}));
  const std::string game = g.build();
  // The first two components are well formed, and the first would add a string and an override
  // file, so starting it would leave traces.
  write_file_bytes(game + "/mod.tp2",
                   "BACKUP ~backup~ AUTHOR ~x~\n"
                   "BEGIN ~First~\n"
                   "COPY_EXISTING ~SW1H01.ITM~ ~override~ SAY 0 ~A new string~\n"
                   "BEGIN ~Second~\n"
                   "COPY_EXISTING ~SW1H01.ITM~ ~override/b.itm~\n"
                   "BEGIN ~Broken~\n"
                   "ACTION_IF 1 THEN BEGIN PRINT ~unclosed~\n");
  const Snapshot before = snapshot_tree(game);
  Result r = run_in(game, {"--yes", "mod.tp2", "--tlkout", "dialog.tlk"});
  EXPECT_NE(r.out.find("[mod.tp2] PARSE ERROR at line 8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: problem parsing TP file [mod.tp2]: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Installing"), std::string::npos) << r.out;
  // Nothing is skipped here, unlike after a failed component: even a backup folder or a log would
  // fail the test.
  EXPECT_EQ(snapshot_tree(game), before) << r.out;
}

}  // namespace
}  // namespace tarvo::test
