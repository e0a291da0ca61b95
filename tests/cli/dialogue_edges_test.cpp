// Whole-program runs of the D compiler and the DLG decompiler on dialogues at the edges of
// what the formats hold: names the game lacks, names too long for their field, texts no
// delimiter can quote, numbers D source cannot write.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

struct DGame {
  DGame() {
    std::vector<BuilderTlkEntry> entries = texts({"zero", "Hello"});
    BuilderTlkEntry hard;
    hard.text = "a~b\"c%d~~~~~e";  // no delimiter can quote it
    entries.push_back(hard);
    builder.set_tlk(entries);
    dir = builder.build();
  }
  Result run(std::vector<std::string> args) { return run_in(dir, std::move(args)); }
  GameBuilder builder;
  std::string dir;
};

TEST(CliDialogueEdges, ADialogueTheGameLacksIsReportedAsNotFound) {
  DGame g;
  write_file_bytes(g.dir + "/a.d",
                   "APPEND NOPE IF ~~ THEN BEGIN x SAY #1 IF ~~ THEN EXIT END END\n"
                   "EXTEND_BOTTOM NOPE4 0 IF ~~ THEN EXIT END\n"
                   "REPLACE_SAY NOPE5 0 #1\n");
  Result r = g.run({"a.d"});
  for (const char* name : {"NOPE", "NOPE4", "NOPE5"}) {
    EXPECT_TRUE(has(r.out, std::string("Resource [") + name + ".DLG] not found in KEY file"))
        << name << "\n" << r.out;
  }
  EXPECT_TRUE(has(r.out, "ERROR locating resource for 'APPEND'")) << r.out;
}

TEST(CliDialogueEdges, ATargetNameTooLongIsWrittenCutWithAWarning) {
  DGame g;
  write_file_bytes(g.dir + "/l.d",
                   "BEGIN ~longt~\nIF ~~ THEN BEGIN 0 SAY #1 IF ~~ THEN EXTERN ~LONGNAME9~ 3 END\n");
  Result r = g.run({"l.d"});
  EXPECT_FALSE(has(r.out, "FATAL")) << r.out;
  EXPECT_TRUE(has(r.out, "WARNING: [LONGT.DLG] state 0: target dialogue name [LONGNAME9] is "
                         "longer than 8 characters; written as [LONGNAME]\n"))
      << r.out;
  r = g.run({"--nocom", "LONGT.dlg"});
  EXPECT_TRUE(has(read_file_bytes(g.dir + "/LONGT.d"), "EXTERN ~LONGNAME~ 3")) << r.out;
}

TEST(CliDialogueEdges, ATextNoDelimiterCanQuoteKeepsItsTransition) {
  DGame g;
  write_file_bytes(g.dir + "/q.d",
                   "BEGIN ~quot~\nIF ~~ THEN BEGIN 0 SAY #2 IF ~~ THEN REPLY #2 EXIT END\n"
                   "IF ~~ THEN BEGIN 1 SAY #1 IF ~~ THEN EXIT END\n");
  ASSERT_FALSE(has(g.run({"q.d"}).out, "ERROR"));
  const std::string dlg = read_file_bytes(g.dir + "/QUOT.dlg");
  for (const std::vector<std::string>& flags :
       std::vector<std::vector<std::string>>{{"--nocom"}, {}, {"--text"}, {"--transin", "x"}}) {
    std::vector<std::string> args = flags;
    args.push_back("QUOT.dlg");
    if (args[0] == "--transin") args = {"--trans", "QUOT.dlg"};
    Result r = g.run(args);
    const std::string d = read_file_bytes(g.dir + "/QUOT.d");
    SCOPED_TRACE(args[0] + "\n" + r.out + "\n" + d);
    EXPECT_TRUE(has(d, "IF ~~ THEN BEGIN 1")) << "a state went missing";
    EXPECT_EQ(d.find("ERROR"), std::string::npos);
    // The D compiles back to the same dialogue.
    remove_tree(g.dir + "/QUOT.dlg");
    Result back = args[0] == "--trans" ? g.run({"QUOT.tra", "QUOT.d"}) : g.run({"QUOT.d"});
    EXPECT_FALSE(has(back.out, "ERROR")) << back.out;
    EXPECT_EQ(read_file_bytes(g.dir + "/QUOT.dlg"), dlg);
  }
}

TEST(CliDialogueEdges, NumbersDSourceCannotWriteAreWarnedAbout) {
  DGame g;
  write_file_bytes(g.dir + "/f.d",
                   "BEGIN ~flagd~\nIF ~~ THEN BEGIN 0 SAY #1 IF ~~ THEN FLAGS 1073741312 EXIT END\n");
  ASSERT_FALSE(has(g.run({"f.d"}).out, "ERROR"));
  std::string dlg = read_file_bytes(g.dir + "/FLAGD.dlg");
  // Stored with the exit bit: 0x3FFFFE08.
  const size_t at = dlg.find(std::string("\x08\xFE\xFF\x3F", 4));
  ASSERT_NE(at, std::string::npos);
  dlg[at + 3] = '\x7F';  // flags 0x7FFFFE00: beyond what D source reads
  write_file_bytes(g.dir + "/FLAGD.dlg", dlg);
  Result r = g.run({"FLAGD.dlg"});
  EXPECT_TRUE(has(r.out, "WARNING: [FLAGD.DLG] state 0: FLAGS 2147483136 cannot be written in D "
                         "source"))
      << r.out;
}

TEST(CliDialogueEdges, TheSourceLineNamesTheFileAsSpeltOnDisk) {
  DGame g;
  write_file_bytes(g.dir + "/s.d", "BEGIN ~src~\nIF ~~ THEN BEGIN 0 SAY #1 IF ~~ THEN EXIT END\n");
  ASSERT_FALSE(has(g.run({"s.d"}).out, "ERROR"));
  make_dirs(g.dir + "/mod/dlg");
  write_file_bytes(g.dir + "/mod/dlg/src.dlg", read_file_bytes(g.dir + "/SRC.dlg"));
  Result r = g.run({"mod/dlg/src.dlg"});
  EXPECT_TRUE(has(read_file_bytes(g.dir + "/SRC.d"), "// source   : mod/dlg/src.dlg\n")) << r.out;
}

// Every line of an all-IF chain gets a transition to every later line: n lines make about
// n*n/2 transitions. One that no DLG file could hold is refused before memory runs out.
TEST(CliDialogueEdges, AChainTooLargeForAnyDlgIsRefused) {
  DGame g;
  std::string d = "BEGIN ~bigc~\nIF ~~ THEN BEGIN 0 SAY #1 IF ~~ THEN EXIT END\n"
                  "CHAIN ~bigc~ start\n~first~\n";
  for (int i = 0; i < 5000; ++i) d += "== ~bigc~ IF ~True()~ THEN ~line " + std::to_string(i) + "~\n";
  d += "EXIT\n";
  write_file_bytes(g.dir + "/chain.d", d);
  Result r = g.run({"chain.d"});
  EXPECT_TRUE(has(r.out, "CHAIN BIGC start would make more than ")) << r.out;
  EXPECT_TRUE(has(r.out, "larger than a DLG file can be (16777211 bytes)")) << r.out;
  EXPECT_FALSE(exists(g.dir + "/BIGC.dlg"));
}

}  // namespace
}  // namespace tarvo::test
