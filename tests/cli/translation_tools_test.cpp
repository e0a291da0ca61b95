// Whole-program runs of the translation conversion tools (--traify, --forceify, --make-tlk,
// --traify-tlk, --tcmp-from/--tcmp-to) and of the dialogue comparison (--dcmp-from/--dcmp-to).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// A game with the IDS entries the sources below use and a string table whose entry 12 is
// "Hello" and entry 13 "Farewell" (sound FARE1).
class CliTraify : public ::testing::Test {
 protected:
  // The strings and IDS tables are queued on the builder first, because build() returns the
  // finished game folder and the path it gives is what every helper below uses.
  void SetUp() override {
    builder_.add_override("TRIGGER.IDS", "IDS V1.0\n0x4023 True()\n");
    // DisplayStringHead takes its text as the second argument, so the sources can put a string
    // literal inside an action as well as in a SAY or REPLY.
    builder_.add_override("ACTION.IDS",
                          "IDS V1.0\n30 SetGlobal(S:Name*,S:Area*,I:Value*)\n"
                          "269 DisplayStringHead(O:Object*,I:StrRef*)\n");
    builder_.add_override("OBJECT.IDS", "IDS V1.0\n1 Myself\n");
    std::vector<BuilderTlkEntry> table;
    // Twenty entries, numbered 0 to 19, each with a distinct text, so a wrong number shows up as a
    // wrong text. The range test below relies on 19 being the last valid number.
    for (int i = 0; i < 20; ++i) table.push_back(tlk_entry("entry " + std::to_string(i)));
    table[12] = tlk_entry("Hello");
    table[13] = tlk_entry("Farewell", "FARE1");
    builder_.set_tlk(table);
    game_ = builder_.build();
    // The folder must exist before a run names it: an --out value that is a folder receives files
    // named after the input, while one that is not a folder is taken as a file name.
    make_dirs(game_ + "/out");
  }
  // Puts --game and the folder in front of the caller's arguments and runs with that same folder
  // as the working directory. Relative paths in the arguments therefore mean the same files that
  // file() and write() reach.
  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--game", game_});
    return run_in(game_, args);
  }
  // Reads bytes, so comparisons also catch changes in spacing and line ends.
  std::string file(const std::string& rel) { return read_file_bytes(game_ + "/" + rel); }
  void write(const std::string& rel, const std::string& text) {
    write_file_bytes(game_ + "/" + rel, text);
  }
  GameBuilder builder_;
  std::string game_;
};

// Holds eight texts in four kinds of delimiter: tildes, percent signs, double quotes and five
// tildes. Hello occurs three times in different delimiters, one text sits inside an action, and
// one SAY has two variants with a sound each. The literals "x" and "GLOBAL" are script arguments,
// not texts, and must stay.
const char* kDialogue =
    "BEGIN ~TDLG~\n"
    "IF ~True()~ THEN BEGIN first SAY ~Hello~\n"
    "  IF ~~ THEN REPLY ~Something new~ [NEW1] GOTO second\n"
    "  IF ~~ THEN REPLY %Hello% DO ~SetGlobal(\"x\",\"GLOBAL\",1)~ EXIT\n"
    "  IF ~~ THEN REPLY ~~~~~Hello~~~~~ DO ~DisplayStringHead(Myself,%entry 7%)~ EXIT\n"
    "END\n"
    "IF ~~ THEN BEGIN second SAY ~Sir~ [SIR] ~Madam~ [MADAM]\n"
    "  IF ~~ THEN REPLY \"Farewell\" [FARE1] JOURNAL ~Same both~ EXIT\n"
    "END\n";

TEST_F(CliTraify, DialogueTextsMoveIntoATraFileAndCompileToTheSameDialogue) {
  write("t.d", kDialogue);
  // --traify# gives the first number to hand out, so the six distinct texts become @10 to @15
  // instead of starting at @0.
  Result r = run({"--traify", "t.d", "--out", "out", "--traify#", "10"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "[t.d] parsed for --traify\n")) << r.out;
  // The message for --traify takes the place of the ordinary one; the plain form would mean the
  // file had also been read as a normal input.
  EXPECT_FALSE(contains(r.out, "[t.d] parsed\n")) << r.out;
  // Only the literals are cut out, and the blanks between them stay. REPLY ~Something new~ [NEW1]
  // GOTO becomes @11 with two blanks after it, and the SAY with two texts and two sounds becomes
  // @13 followed by the three blanks that separated its parts. The output extension is upper case,
  // whatever the input had.
  EXPECT_EQ(file("out/t.D"),
            "BEGIN ~TDLG~\n"
            "IF ~True()~ THEN BEGIN first SAY @10\n"
            "  IF ~~ THEN REPLY @11  GOTO second\n"
            "  IF ~~ THEN REPLY @10 DO ~SetGlobal(\"x\",\"GLOBAL\",1)~ EXIT\n"
            "  IF ~~ THEN REPLY @10 DO ~DisplayStringHead(Myself,@12)~ EXIT\n"
            "END\n"
            "IF ~~ THEN BEGIN second SAY @13   \n"
            "  IF ~~ THEN REPLY @14  JOURNAL @15 EXIT\n"
            "END\n");
  // Equal texts share one number even when their delimiters differ, so eight literals give six
  // entries. Each is written in tildes, with its sound and its second variant on the same line,
  // and the number is padded to four columns.
  EXPECT_EQ(file("out/t.tra"),
            "@10   = ~Hello~\n"
            "@11   = ~Something new~ [NEW1]\n"
            "@12   = ~entry 7~\n"
            "@13   = ~Sir~ [SIR] ~Madam~ [MADAM]\n"
            "@14   = ~Farewell~ [FARE1]\n"
            "@15   = ~Same both~\n");
  EXPECT_EQ(file("t.d"), kDialogue);

  // The converted source with its TRA file compiles to the dialogue of the original. (New
  // texts are numbered in the order the compiler meets them, which differs between a text in
  // an action, met while parsing, and @N; the action's text is therefore one the table has.)
  make_dirs(game_ + "/a");
  make_dirs(game_ + "/b");
  r = run({"t.d", "--out", "a"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The TRA file supplies the texts for @10 to @15; the converted source no longer contains them.
  r = run({"out/t.tra", "out/t.D", "--out", "b"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(file("b/TDLG.dlg"), file("a/TDLG.dlg"));
}

TEST_F(CliTraify, ScriptAndTp2TextsMoveIntoATraFile) {
  // The first and third actions show the same new text, and the second one an existing text in
  // percent signs, so three literals should give two entries.
  const std::string baf =
      "IF\n  True()\nTHEN\n  RESPONSE #100\n"
      "    DisplayStringHead(Myself,~Brand new~)\n"
      "    DisplayStringHead(Myself,%Hello%)\n"
      "    DisplayStringHead(Myself,~Brand new~)\n"
      "END\n";
  write("s.baf", baf);
  Result r = run({"--traify", "s.baf", "--out", "out"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Numbers follow first appearance: Brand new is met first and gets @0, Hello gets @1, and the
  // repeated Brand new adds nothing.
  EXPECT_EQ(file("out/s.tra"), "@0    = ~Brand new~\n@1    = ~Hello~\n");
  EXPECT_TRUE(contains(file("out/s.BAF"), "(Myself,@0)\n    DisplayStringHead(Myself,@1)\n"));
  make_dirs(game_ + "/a");
  make_dirs(game_ + "/b");
  ASSERT_EQ(run({"s.baf", "--out", "a"}).code, 0);
  ASSERT_EQ(run({"out/s.tra", "out/s.BAF", "--out", "b"}).code, 0);
  // A new text inside an action is harmless here, because it is the only new one: whenever it is
  // met, it takes the first free number after the table's 20 entries.
  EXPECT_EQ(file("b/s.bcs"), file("a/s.bcs"));

  write("m.tp2",
        "BACKUP ~mbk~\nAUTHOR ~me~\nBEGIN ~First component~\n"
        "COPY_EXISTING ~x.itm~ ~override~\n  SAY 8 ~An item~\n");
  // In a TP2 file the component name and the SAY text are moved out, while the tilde strings for
  // the backup folder, the author and the file names are left alone. Counting starts at 3, so the
  // two texts are @3 and @4.
  r = run({"--traify", "m.tp2", "--out", "out", "--traify#", "3"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(file("out/m.tra"), "@3    = ~First component~\n@4    = ~An item~\n");
  EXPECT_EQ(file("out/m.TP2"),
            "BACKUP ~mbk~\nAUTHOR ~me~\nBEGIN @3\nCOPY_EXISTING ~x.itm~ ~override~\n  SAY 8 @4\n");
}

TEST_F(CliTraify, OutputPathsAndTheInputFile) {
  const std::string source = "BEGIN ~TDLG~\nIF ~~ THEN BEGIN 0 SAY ~Hi~ IF ~~ THEN EXIT END\n";
  // The upper-case extension is essential to the case: conversion writes u.D, which is then
  // exactly the name of the input.
  write("u.D", source);
  // Without --out the converted file would be the input itself: refused, nothing written.
  Result r = run({"--traify", "u.D"});
  EXPECT_TRUE(contains(r.out, "ERROR: problem tra-ifying file [u.D]: the converted file [./u.D] "
                              "would replace [u.D]"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\nFATAL ERROR: "));
  EXPECT_EQ(file("u.D"), source);
  // The refusal comes before either output is written, so no TRA file is left beside a source that
  // still has its texts.
  EXPECT_FALSE(exists(game_ + "/u.tra"));
  // Naming the folder asks for it.
  r = run({"--traify", "u.D", "--out", "."});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // With the folder named explicitly the source is overwritten, and its text now exists only in
  // u.tra.
  EXPECT_EQ(file("u.D"), "BEGIN ~TDLG~\nIF ~~ THEN BEGIN 0 SAY @0 IF ~~ THEN EXIT END\n");
  EXPECT_EQ(file("u.tra"), "@0    = ~Hi~\n");
  // A report file names the converted files' base.
  write("v.d", source);
  // No folder called named exists, so the value serves as a base name, and the two extensions are
  // added to it to give named.tra and named.D.
  r = run({"--traify", "v.d", "--out", "named"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(file("named.tra"), "@0    = ~Hi~\n");
  EXPECT_TRUE(exists(game_ + "/named.D"));
}

TEST_F(CliTraify, ErrorsEndTheRunAndWriteNothing) {
  write("n.txt", "~x~");
  // The extension is reported in upper case, so n.txt fails with TXT. That same word is the whole
  // text of the error which ends the run.
  Result r = run({"--traify", "n.txt", "--out", "out", "--string", "12"});
  EXPECT_TRUE(contains(r.out, "ERROR: don't know how to --traify files with extension [TXT]\n"
                              "ERROR: problem tra-ifying file [n.txt]: TXT\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\nFATAL ERROR: TXT\n"));
  // The source breaks off after its last IF, when one text has already been read. Neither output
  // may appear, which shows that writing waits until the complete file has been parsed.
  write("bad.d", "BEGIN ~X~ IF ~~ THEN BEGIN 0 SAY ~Hi~ IF\n");
  r = run({"--traify", "bad.d", "--out", "out"});
  EXPECT_TRUE(contains(r.out, "ERROR: parsing [bad.d]: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "ERROR: problem tra-ifying file [bad.d]: ")) << r.out;
  EXPECT_FALSE(exists(game_ + "/out/bad.D"));
  EXPECT_FALSE(exists(game_ + "/out/bad.tra"));
  // There is no f.baf in the folder, yet the complaint is about the extension, so the extension is
  // judged before the file is needed.
  r = run({"--forceify", "f.baf"});
  EXPECT_TRUE(contains(r.out, "ERROR: don't know how to --forceify files with extension [BAF]\n"
                              "ERROR: problem force-ifying file [f.baf]: BAF\n"))
      << r.out;
}

TEST_F(CliTraify, ForceifyPointsKnownTextsAtTheirEntries) {
  // Offers a known text in three kinds of delimiter, a known text with its sound, and one text the
  // table lacks.
  const std::string source =
      "BEGIN ~TDLG~\nIF ~~ THEN BEGIN 0 SAY ~Hello~ IF ~~ THEN REPLY %Hello% EXIT\n"
      "  IF ~~ THEN REPLY ~Farewell~ [FARE1] EXIT IF ~~ THEN REPLY ~Unknown~ EXIT\n"
      "  IF ~~ THEN REPLY ~~~~~Hello~~~~~ EXIT END\n";
  write("f.d", source);
  // Without --out the result goes to the console, which is why the assertions look in r.out and
  // the source stays as it was.
  Result r = run({"--forceify", "f.d"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "[f.d] parsed\n"));
  // The number is put in front of the literal and the literal is kept, so the text remains
  // readable: ~Hello~ becomes !12 ~Hello~. The unknown text passes through unchanged and does not
  // fail the run.
  EXPECT_TRUE(contains(
      r.out,
      "BEGIN ~TDLG~\nIF ~~ THEN BEGIN 0 SAY !12 ~Hello~ IF ~~ THEN REPLY !12 %Hello% EXIT\n"
      "  IF ~~ THEN REPLY !13 ~Farewell~ [FARE1] EXIT IF ~~ THEN REPLY ~Unknown~ EXIT\n"
      "  IF ~~ THEN REPLY !12 ~~~~~Hello~~~~~ EXIT END\n"))
      << r.out;
  // The single unknown literal is reported three times in one run; the count fixes that number
  // exactly.
  EXPECT_EQ(count(r.out, "WARNING: cannot find [Unknown] in dialog.tlk: not --forceifying that "
                         "string\n"),
            3u)
      << r.out;
  EXPECT_EQ(file("f.d"), source);
}

TEST_F(CliTraify, TlkToTraAndBack) {
  // Both ends of the range are included, and --traify# is added to the entry number: entries 10 to
  // 13 with 100 come out as @110 to @113. Numbers are padded to five columns here, one more than
  // in the files --traify writes.
  Result r = run({"--traify-tlk", "--min", "10", "--max", "13", "--traify#", "100"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "@110   = ~entry 10~\n@111   = ~entry 11~\n@112   = ~Hello~\n"
                              "@113   = ~Farewell~ [FARE1]\n"))
      << r.out;
  // --strfind chooses the entries, and the string search itself then prints nothing.
  r = run({"--traify-tlk", "--strfind", "^entry 1[0-5]$", "--strfind", "hello"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "@10    = ~entry 10~\n@11    = ~entry 11~\n@12    = ~Hello~\n"
                              "@14    = ~entry 14~\n@15    = ~entry 15~\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "String #"));
  // A range that reaches past the table stops the run and writes nothing.
  r = run({"--traify-tlk", "--min", "18", "--max", "20"});
  EXPECT_TRUE(contains(r.out, "\nFATAL ERROR: --traify-tlk range 18 to 20 reaches outside the "
                              "string table (20 entries)\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "@18"));

  // The whole table written as TRA and made into a table again gives the same entries.
  r = run({"--traify-tlk", "--out", "all.tra"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = run({"--make-tlk", "all.tra", "--tlkout", "again.tlk"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "[all.tra] has 20 translation strings\nNew TLK will have 20 entries\n"))
      << r.out;
  r = run({"--tlkcmp-from", "dialog.tlk", "--tlkcmp-to", "again.tlk"});
  // Two headings with nothing between them mean that the comparison found no difference.
  EXPECT_TRUE(contains(r.out, "// TP2 File\n\n// TRA File\n")) << r.out;
  // Reading the new table through --tlkin and dumping it again must repeat all.tra exactly,
  // including the sound of entry 13.
  r = run({"--tlkin", "again.tlk", "--traify-tlk"});
  EXPECT_TRUE(contains(r.out, "\n" + file("all.tra"))) << r.out;
}

TEST_F(CliTraify, MakeTlkFromTraFiles) {
  // The numbers are out of order and leave gaps, and @2 occurs in both files, so the later file
  // has to win.
  write("a.tra", "@5 = ~five~ [SND5]\n@2 = ~first two~\n");
  write("b.tra", "@2 = ~two~\n");
  Result r = run({"--make-tlk", "a.tra", "--make-tlk", "b.tra", "--tlkout", "new.tlk"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The size comes from the highest number, not from the count of strings: @5 makes a table of 6
  // entries.
  EXPECT_TRUE(contains(r.out, "[a.tra] has 2 translation strings\n[b.tra] parsed\n"
                              "[b.tra] has 1 translation strings\nNew TLK will have 6 entries\n"))
      << r.out;
  std::vector<BuilderTlkEntry> expect(6);
  // The gaps 0, 1, 3 and 4 become entries with empty text but carry the same flags as the filled
  // ones. The byte comparison below would fail if they were left at other values.
  for (auto& e : expect) e.flags = 7;
  expect[2].text = "two";
  expect[5].text = "five";
  expect[5].sound = "SND5";
  EXPECT_EQ(file("new.tlk"), tlk_image(expect));

  // The second entry refers to a number in a string table and holds no text of its own. That one
  // entry stops the whole run, so the good @1 is not written either.
  write("c.tra", "@1 = ~ok~\n@2 = #4\n");
  r = run({"--make-tlk", "c.tra", "--tlkout", "c.tlk"});
  EXPECT_TRUE(contains(r.out, "\nFATAL ERROR: make_tlk\n")) << r.out;
  EXPECT_FALSE(exists(game_ + "/c.tlk"));
}

TEST_F(CliTraify, TranslationComparison) {
  // Number 3 is given twice and counts twice, both in the total of 5 and in the list of missing
  // numbers. The list is sorted and has eight columns per number; 1 and 12 are absent from it
  // because b.tra has them.
  write("a.tra", "@1 = ~a~ @3 = ~b~ @7 = ~c~ @12 = ~d~ @3 = ~again~\n");
  write("b.tra", "@1 = ~x~ @12 = ~y~\n");
  Result r = run({"--tcmp-from", "a.tra", "--tcmp-to", "b.tra"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "[a.tra] parsed (5 translation strings)\n"
                              "[b.tra] parsed (2 translation strings)\n"
                              "\nStrings in [a.tra] that are not in [b.tra]:\n"
                              "       3       3       7\n\n"))
      << r.out;
  // The comparison goes one way and looks at numbers, not texts: with the files swapped nothing is
  // missing, although the texts differ.
  r = run({"--tcmp-from", "b.tra", "--tcmp-to", "a.tra"});
  EXPECT_TRUE(contains(r.out, "\nAll Strings in [b.tra] are also in [a.tra]\n")) << r.out;

  // Folders: every file of the first against the file of the same name in the second.
  make_dirs(game_ + "/en");
  make_dirs(game_ + "/fr");
  // A subfolder in the first folder must be passed over without being reported as a file that the
  // second lacks.
  make_dirs(game_ + "/en/sub");
  write("en/one.tra", "@1 = ~one~\n");
  write("fr/one.tra", "@1 = ~un~\n");
  write("en/two.tra", "@2 = ~two~\n");
  r = run({"--tcmp-from", "en", "--tcmp-to", "fr"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\nAll Strings in [en/one.tra] are also in [fr/one.tra]\n")) << r.out;
  // A file without a counterpart is reported on the console and skipped with a message on the
  // error stream, and the run still ends with code 0.
  EXPECT_TRUE(contains(r.out, "\nThe ENTIRE FILE [fr/two.tra] is missing:\n\t")) << r.out;
  EXPECT_TRUE(contains(r.err, "Skipping [en/two.tra] and [fr/two.tra] : ")) << r.err;
  EXPECT_FALSE(contains(r.out, "sub"));
}

TEST_F(CliTraify, DialogueComparisonReplacesTheStatesThatDiffer) {
  // The texts are given as table numbers, so compiling the two versions adds no new strings and
  // the only difference is the one made below.
  const std::string from =
      "BEGIN ~CMP~\n"
      "IF ~~ THEN BEGIN 0 SAY #12 IF ~~ THEN REPLY #13 GOTO 1 END\n"
      "IF ~~ THEN BEGIN 1 SAY #13 IF ~~ THEN EXIT END\n"
      "IF ~~ THEN BEGIN 2 SAY #14 IF ~~ THEN EXIT END\n";
  std::string to = from;
  // The 7 is the length of "SAY #14", so only the text of state 2 changes.
  to.replace(to.find("SAY #14"), 7, "SAY #15");
  write("from.d", from);
  write("to.d", to);
  make_dirs(game_ + "/new");
  // Compiling into override makes the first version a resource of the game, found by its bare
  // name. The second goes to another folder, since both sources begin the same dialogue CMP, and
  // is reached by path.
  ASSERT_EQ(run({"from.d", "--out", "override"}).code, 0);
  ASSERT_EQ(run({"to.d", "--out", "new"}).code, 0);
  Result r = run({"--dcmp-from", "cmp.dlg", "--dcmp-to", "new/CMP.dlg"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // States 0 and 1 are equal and left out. State 2 is printed in its new form, with the text of
  // entry 15 as a comment.
  EXPECT_TRUE(contains(r.out, "REPLACE ~CMP~\n\n"
                              "\nIF ~~ THEN BEGIN 2 // from:\n"
                              "  SAY #15 /* ~entry 15~ */\n"
                              "  IF ~~ THEN EXIT\nEND\n"
                              "\nEND\n"))
      << r.out;
  r = run({"--dcmp-from", "cmp.dlg", "--dcmp-to", "cmp.dlg", "--nocom"});
  EXPECT_TRUE(contains(r.out, "REPLACE ~CMP~\n\n\nEND\n")) << r.out;
  r = run({"--dcmp-from", "cmp.dlg", "--dcmp-to", "none.dlg"});
  EXPECT_TRUE(contains(r.out, "\nFATAL ERROR: resource [none.dlg] not found for 'DLG compare "
                              "command'\n"))
      << r.out;
}

// The demo game's dialogue, decompiled with its texts written out, then tra-ified or
// force-ified: every form compiles to the same dialogue.
TEST(CliTraifyDemo, DecompiledDemoDialogueSurvivesTraify) {
  const std::string demo = fixture_path("gemrb-demo");
  // The demo game is optional test data, so the test is skipped, not failed, where it is absent.
  if (!have_fixture("gemrb-demo/chitin.key")) GTEST_SKIP() << "no fixtures at " << demo;
  // Runs work in a temporary folder, with the game named only through --game, so the outputs do
  // not land among the fixtures.
  TempDir dir;
  make_dirs(dir.file("a"));
  make_dirs(dir.file("b"));
  make_dirs(dir.file("t"));
  // --text writes the texts themselves into the source, which gives --traify and --forceify
  // literals to work on.
  Result r = run_in(dir.path(), {"--game", demo, "riddler.dlg", "--text", "--out", "."});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = run_in(dir.path(), {"--game", demo, "--traify", "riddler.d", "--out", "t"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string tra = read_file_bytes(dir.file("t/riddler.tra"));
  EXPECT_TRUE(contains(tra, "@0    = ~Greetings, <CHARNAME>. We have been waiting for you.~\n"))
      << tra;
  r = run_in(dir.path(), {"--game", demo, "riddler.d", "--out", "a"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = run_in(dir.path(), {"--game", demo, "t/riddler.tra", "t/riddler.D", "--out", "b"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(read_file_bytes(dir.file("b/RIDDLER.dlg")), read_file_bytes(dir.file("a/RIDDLER.dlg")));
  // Every text came from the game's own table, so compiling finds them all again and queues no new
  // string.
  EXPECT_FALSE(contains(r.out, "strings were not saved")) << r.out;

  // Forced to the entries that hold them, the texts still make the same dialogue.
  r = run_in(dir.path(), {"--game", demo, "--forceify", "riddler.d", "--out", "forced.d"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string forced = read_file_bytes(dir.file("forced.d"));
  // The greeting is entry 9 of the demo's table, whereas --traify numbered it @0 as the first text
  // of the source.
  EXPECT_TRUE(contains(forced, "SAY !9 ~Greetings, <CHARNAME>. We have been waiting for you.~"))
      << forced;
  make_dirs(dir.file("c"));
  r = run_in(dir.path(), {"--game", demo, "forced.d", "--out", "c"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The output is again called RIDDLER.dlg although the source is forced.d, because the name comes
  // from the dialogue.
  EXPECT_EQ(read_file_bytes(dir.file("c/RIDDLER.dlg")), read_file_bytes(dir.file("a/RIDDLER.dlg")));

  // Equal dialogues: a REPLACE that replaces nothing.
  r = run_in(dir.path(), {"--game", demo, "--dcmp-from", "a/riddler.dlg", "--dcmp-to",
                          "b/RIDDLER.dlg"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "REPLACE ~RIDDLER~\n\n\nEND\n")) << r.out;
}

}  // namespace
}  // namespace tarvo::test
