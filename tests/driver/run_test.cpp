// The end of a run (fatal line, timings, exit commands, return code) and the report file of
// --out / --append.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/timings.h"
#include "driver/run.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"

namespace tarvo::driver {
namespace {

using test::ChdirGuard;
using test::read_file_bytes;
using test::TempDir;

// The output, file and timing state is process-wide, so a test that changes it would leak into the
// next. Declare this object first in a test: locals go in reverse order, so the resets then run
// after the capture, the run and the directory guard are gone.
struct CleanState {
  ~CleanState() {
    reset_output();
    reset_files_state();
    reset_timings();
  }
};

TEST(DriverEndOfRun, RunsExitCommandsInOrderAndReturnsTheReturnCode) {
  CleanState clean;
  TempDir dir;
  ChdirGuard here(dir.path());
  driver::Run run({"tarvo"});
  EXPECT_EQ(run.return_code, 0);
  add_exit_command(run, "echo first >> order.txt");
  add_exit_command(run, "echo second >> order.txt");  // new commands go to the front
  add_exit_command(run, "echo first >> order.txt");   // and none twice
  run.return_code = 1;
  ConsoleCapture capture;
  EXPECT_EQ(end_of_run(run, std::string("it broke")), 1);
  EXPECT_EQ(capture.text(),
            "\nFATAL ERROR: it broke\n"
            "Executing: [echo second >> order.txt]\n"
            "Executing: [echo first >> order.txt]\n");
  // The commands ran in the test folder and the shell appended each result, so the file shows
  // order and count at once. Had the repeated command been kept, a third line would stand here.
  EXPECT_EQ(read_file_bytes(dir.file("order.txt")), "second\nfirst\n");
}

TEST(DriverEndOfRun, WritesTimingsIntoTheLogAndClosesIt) {
  CleanState clean;
  TempDir dir;
  ChdirGuard here(dir.path());
  driver::Run run({"tarvo", "--log", "t.log"});
  // The command line has to be parsed before the phase and the end of the run, as that is what
  // puts --log into effect.
  ASSERT_FALSE(parse_command_line(run));
  timed("some phase", [] {});
  add_exit_command(run, "true");
  ConsoleCapture capture;
  EXPECT_EQ(end_of_run(run, std::nullopt), 0);
  EXPECT_EQ(capture.text(), "");  // with a log open, the Executing line goes there only
  EXPECT_FALSE(log_is_open());
  const std::string log = read_file_bytes(dir.file("t.log"));
  // The searched text stops right after the phase name because the measured time that follows
  // differs from run to run.
  const size_t timings = log.find("\n\t\tTarvo Timings\nsome phase ");
  ASSERT_NE(timings, std::string::npos) << log;
  const size_t executing = log.find("Executing: [true]\n");
  ASSERT_NE(executing, std::string::npos);
  EXPECT_GT(executing, timings);
  EXPECT_NE(log.find("\nTOTAL "), std::string::npos);
}

TEST(DriverOutputTarget, OutFileAppearsWholeWhenClosed) {
  TempDir dir;
  OutputTarget t;
  test::write_file_bytes(dir.file("r.txt"), "old report\n");
  set_output_target(t, dir.file("r.txt"), false);
  EXPECT_EQ(t.file, dir.file("r.txt"));
  EXPECT_FALSE(t.append);
  fprintf(t.channel, "new report\n");
  // Until the report is complete the old file is untouched.
  EXPECT_EQ(read_file_bytes(dir.file("r.txt")), "old report\n");
  // Closing is what replaces the old report, and it puts the channel back to stdout, so the same
  // target can be set again below.
  close_output_target(t);
  EXPECT_EQ(t.channel, stdout);
  EXPECT_EQ(read_file_bytes(dir.file("r.txt")), "new report\n");
  EXPECT_EQ(list_directory(dir.path()).size(), 3u);  // ".", "..", r.txt: no temporary left

  set_output_target(t, dir.file("r.txt"), true);
  fprintf(t.channel, "more\n");
  close_output_target(t);
  EXPECT_EQ(read_file_bytes(dir.file("r.txt")), "new report\nmore\n");
}

TEST(DriverOutputTarget, DirectoryBecomesTheFolderForProducedFiles) {
  TempDir dir;
  OutputTarget t;
  set_output_target(t, dir.path(), true);
  EXPECT_EQ(t.dir, dir.path());
  EXPECT_EQ(t.channel, stdout);
  EXPECT_TRUE(t.append);
}

TEST(DriverOutputTarget, UnopenableFileIsAnError) {
  TempDir dir;
  OutputTarget t;
  // The parent folders do not exist, so neither writing anew nor appending can create the file.
  EXPECT_THROW(set_output_target(t, dir.file("missing/dir/r.txt"), false), Error);
  EXPECT_THROW(set_output_target(t, dir.file("missing/dir/r.txt"), true), Error);
  // A failed attempt must leave the target as it was, with output still going to stdout.
  EXPECT_EQ(t.channel, stdout);
}

// A run over the empty game, its command line parsed.
struct EmptyGameRun {
  // The parse game points into run.game, so this object must stay in place while the run is used.
  // EXPECT is used because the fatal ASSERT macros cannot be used in a constructor.
  explicit EmptyGameRun(std::vector<std::string> args) : run(std::move(args)) {
    EXPECT_FALSE(parse_command_line(run));
    run.game = build_empty_game(GameSettings{});
    set_parse_game(run.text, &*run.game);
  }
  // Declared before the run so that it is destroyed after it.
  CleanState clean;
  driver::Run run;
};

TEST(DriverEndOfRun, UnsavedStringsAndUnrecordedStringChangesAreReported) {
  EmptyGameRun r({"tarvo", "--nogame"});
  append_string(*r.run.game, r.run.text, "one");
  append_string(*r.run.game, r.run.text, "two");
  append_string(*r.run.game, r.run.text, "one");  // queued once
  // Three blank records are enough, since the warning gives just their number.
  r.run.game->set_strings.resize(3);
  ConsoleCapture capture;
  find_step("commit new strings, --tlkmerge").run(r.run);
  EXPECT_EQ(capture.text(),
            "You did not specify '--tlkout dialog.tlk', so 2 strings were not saved.\n"
            "WARNING: 3 SET_STRINGs were executed but no uninstall information was created.\n");
  // The two queued strings were dropped from saving, so the table of the empty game stays empty.
  EXPECT_EQ(r.run.game->dialog.size(), 0u);
}

TEST(DriverEndOfRun, StringsAreCommittedWhenATableIsWritten) {
  EmptyGameRun r({"tarvo", "--nogame", "--ftlkout", "f.tlk"});
  append_string(*r.run.game, r.run.text, "one");
  ConsoleCapture capture;
  find_step("commit new strings, --tlkmerge").run(r.run);
  EXPECT_EQ(capture.text().find("not saved"), std::string::npos);
  // The empty game has no strings, so the first one committed gets index 0. The size is asserted
  // because the next line indexes the table.
  ASSERT_EQ(r.run.game->dialog.size(), 1u);
  EXPECT_EQ(r.run.game->dialog[0].text, "one");
  EXPECT_TRUE(r.run.game->dialog_modified);
  // Committing empties the queue, so the string is no longer counted as pending.
  EXPECT_EQ(pending_string_count(r.run), 0u);
}

TEST(DriverShellQuote, KeepsEveryByteLiteral) {
  EXPECT_EQ(shell_quote("/a b/tarvo"), "'/a b/tarvo'");
  // A single quote cannot stand inside a single-quoted shell word, so the word is closed, an
  // escaped quote is added and a new word is opened. The blank and the dollar sign stay inside
  // quotes and are not expanded.
  EXPECT_EQ(shell_quote("it's $HOME"), "'it'\\''s $HOME'");
}

}  // namespace
}  // namespace tarvo::driver
