// Whole-program runs of dialogue compiling (D inputs) and decompiling (DLG inputs).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

const std::string kDemo = fixture_path("gemrb-demo");

bool have_demo() { return have_fixture("gemrb-demo/chitin.key"); }

// D text with the white space inside script texts and at line ends dropped, so that two
// writers' layouts of the same dialogue compare equal.
std::string squeeze(const std::string& s) {
  std::string out;
  bool in_text = false;
  for (char c : s) {
    if (c == '~') in_text = !in_text;
    if (c == '\r' || (in_text && (c == ' ' || c == '\n' || c == '\t'))) continue;
    out += c;
  }
  return out;
}

// The D text of NAME.dlg found in `search` (or the game), without comments.
std::string decompiled(const std::string& game, const std::string& search,
                       const std::string& name) {
  TempDir out;
  std::vector<std::string> args = {"--game", game, name + ".dlg", "--nocom", "--out", out.path()};
  if (!search.empty()) args.insert(args.end(), {"--search", search});
  Result r = run_in(out.path(), args);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  return read_file_bytes(out.file(name + ".d"));
}

TEST(CliDialogues, DemoDialogueCompilesAndDecompilesBack) {
  if (!have_demo()) GTEST_SKIP() << "no fixtures at " << kDemo;
  TempDir dir;
  Result r = run_in(dir.path(), {"--game", kDemo, kDemo + "/override/source/riddler.d", "--out",
                                 dir.path()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[RIDDLER.DLG] saved\t16 states"), std::string::npos) << r.out;
  const std::string ours = read_file_bytes(dir.file("RIDDLER.dlg"));
  // The shipped file came from another writer: the same dialogue, laid out differently.
  const std::string shipped = decompiled(kDemo, "", "RIDDLER");
  EXPECT_NE(shipped.find("BEGIN ~RIDDLER~ 7\n"), std::string::npos);
  EXPECT_EQ(squeeze(decompiled(kDemo, dir.path(), "RIDDLER")), squeeze(shipped));

  // Decompiled and compiled again: our own bytes come back. (Not with --text: two entries of
  // this table share a text, and a text finds the newest entry that has it.)
  struct Mode {
    std::vector<std::string> options;
    bool tra;
  };
  const std::vector<Mode> modes = {
      {{}, false},
      {{"--nocom", "--noheader"}, false},
      {{"--nofrom", "--toplevel"}, false},
      {{"--trans", "--transref"}, true},
      {{"--full-from"}, false},
  };
  for (const Mode& m : modes) {
    TempDir d1, d2;
    std::vector<std::string> args = {"--game", kDemo, "riddler.dlg", "--out", d1.path()};
    args.insert(args.end(), m.options.begin(), m.options.end());
    r = run_in(d1.path(), args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> compile = {"--game", kDemo, "--out", d2.path()};
    if (m.tra) compile.push_back(d1.file("RIDDLER.tra"));
    compile.push_back(d1.file("RIDDLER.d"));
    r = run_in(d2.path(), compile);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string label = m.options.empty() ? "" : m.options[0];
    if (label == "--nofrom") {
      // Only the states with a trigger were printed.
      EXPECT_NE(r.out.find("[RIDDLER.DLG] saved\t2 states"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(read_file_bytes(d2.file("RIDDLER.dlg")), ours) << label;
    }
  }
}

// A game with one dialogue of its own (OLD) and the scripting names the texts use.
std::string small_game(GameBuilder& g) {
  g.add_override("TRIGGER.IDS", "IDS V1.0\n0x4023 True()\n0x401C See(O:Object*)\n"
                                "0x400F Global(S:Name*,S:Area*,I:Value*)\n");
  g.add_override("ACTION.IDS", "IDS V1.0\n30 SetGlobal(S:Name*,S:Area*,I:Value*)\n"
                               "151 DisplayString(O:Object*,I:StrRef*)\n");
  g.add_override("OBJECT.IDS", "IDS V1.0\n1 Myself\n21 Player1\n");
  g.set_tlk({{"", ""}, {"old one", ""}, {"old two", ""}, {"old reply", ""}});
  const std::string dir = g.build();
  // OLD.DLG, compiled by the program itself.
  write_file_bytes(dir + "/old.d",
                   "BEGIN OLD\n"
                   "IF ~~ THEN BEGIN 0 SAY #1 IF ~~ THEN REPLY #3 DO ~DisplayString(Myself,2)~ EXIT "
                   "IF ~~ THEN EXIT END\n"
                   "IF ~~ THEN BEGIN 1 SAY #2 IF ~~ THEN REPLY #3 DO ~DisplayString(Myself,2)~ EXIT "
                   "IF ~~ THEN EXIT END\n");
  Result r = run_in(dir, {"--game", dir, "old.d", "--out", "override"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  return dir;
}

const char* kSource =
    "BEGIN ~NEWD~\n"
    "IF ~True()~ THEN BEGIN start SAY ~Hello~ = ~Second~\n"
    "  IF ~~ THEN REPLY ~Go~ DO ~SetGlobal(\"x\",\"GLOBAL\",1)~ GOTO next\n"
    "  + ~See(Player1)~ + ~Bye~ JOURNAL ~Noted~ EXIT\n"
    "END\n"
    "IF ~~ THEN BEGIN next SAY #1 IF ~~ THEN EXTERN ~OLD~ 0 END\n"
    "APPEND OLD IF ~~ THEN BEGIN added SAY ~Appended~ IF ~~ THEN GOTO 0 END END\n"
    "EXTEND_BOTTOM OLD 0 IF ~~ THEN REPLY ~More~ GOTO added END\n"
    "CHAIN IF WEIGHT #0 ~True()~ THEN NEWD ch ~c1~ == OLD ~c2~ EXIT\n"
    "INTERJECT OLD 1 IVar == NEWD ~inter~ END OLD 0\n"
    "ADD_STATE_TRIGGER OLD 1 ~True()~\n";

TEST(CliDialogues, CompiledDialoguesDecompileBackToTheirBytes) {
  GameBuilder g;
  const std::string game = small_game(g);
  write_file_bytes(game + "/x.d", kSource);
  Result r = run_in(game, {"--game", game, "x.d", "--out", "override", "--tlkout", "dialog.tlk"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string newd = read_file_bytes(game + "/override/NEWD.dlg");
  {
    const std::string d = decompiled(game, "", "OLD");
    // APPEND's state, then CHAIN's line; the interjection leads from state 1 into NEWD.
    EXPECT_NE(d.find("BEGIN 2\n  SAY #12\n  IF ~~ THEN GOTO 0\nEND"), std::string::npos) << d;
    EXPECT_NE(d.find("BEGIN 3\n  SAY #"), std::string::npos) << d;
    EXPECT_NE(d.find("  IF ~Global(\"IVar\",\"GLOBAL\",0)~ THEN DO ~SetGlobal(\"IVar\","
                     "\"GLOBAL\",1)~ EXTERN ~NEWD~ 4\n"),
              std::string::npos)
        << d;
    EXPECT_NE(d.find("IF ~True()\n~ THEN BEGIN 1\n"), std::string::npos) << d;
  }

  // The from comments of NEWD name OLD's transition into it only when OLD was read first:
  // the DLG list is worked through last-named first, and --full-from reads it all twice.
  for (bool full : {false, true}) {
    TempDir d;
    std::vector<std::string> args = {"--game", game, "NEWD.dlg", "OLD.dlg", "--out", d.path()};
    if (full) args.push_back("--full-from");
    r = run_in(d.path(), args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string text = read_file_bytes(d.file("NEWD.d"));
    EXPECT_EQ(text.find("THEN BEGIN 4 // from: OLD:1.2\n") != std::string::npos, true) << text;
    args[2] = "OLD.dlg";
    args[3] = "NEWD.dlg";
    r = run_in(d.path(), args);
    const std::string late = read_file_bytes(d.file("NEWD.d"));
    EXPECT_EQ(late.find("THEN BEGIN 4 // from: OLD:1.2\n") != std::string::npos, full) << late;
  }

  const std::vector<std::vector<std::string>> modes = {
      {},
      {"--nocom"},
      {"--text"},
      {"--transitive"},
      {"--trans"},
  };
  for (const auto& m : modes) {
    TempDir d1, d2;
    std::vector<std::string> args = {"--game", game, "NEWD.dlg", "OLD.DLG", "--out", d1.path()};
    args.insert(args.end(), m.begin(), m.end());
    r = run_in(d1.path(), args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> compile = {"--game", game, "--out", d2.path()};
    if (!m.empty() && m[0] == "--trans") {
      // One pass numbers the strings of both files together.
      compile.push_back(d1.file("NEWD.tra"));
      compile.push_back(d1.file("OLD.tra"));
    }
    compile.push_back(d1.file("NEWD.d"));
    compile.push_back(d1.file("OLD.d"));
    r = run_in(d2.path(), compile);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(read_file_bytes(d2.file("NEWD.dlg")), newd) << (m.empty() ? "" : m[0]);
    // The interjection's own trigger and action come back with line ends after them.
    EXPECT_EQ(squeeze(decompiled(game, d2.path(), "OLD")), squeeze(decompiled(game, "", "OLD")))
        << (m.empty() ? "" : m[0]);
    EXPECT_EQ(r.out.find("strings were not saved"), std::string::npos) << r.out;
  }
}

TEST(CliDialogues, FailedCompilationWritesNothing) {
  GameBuilder g;
  const std::string game = small_game(g);
  write_file_bytes(game + "/a.d", "APPEND OLD IF ~~ THEN BEGIN x SAY #1 IF ~~ THEN GOTO y END END\n");
  write_file_bytes(game + "/b.d", "BEGIN NEW IF ~~ THEN BEGIN 0 SAY #1 IF ~~ THEN EXIT END\n");
  TempDir out;
  Result r = run_in(game, {"--game", game, "a.d", "b.d", "--out", out.path()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("ERROR: Cannot resolve internal symbolic label [y] for DLG [OLD]\n"
                       "Known labels: 0 1 x\n"
                       "ERROR: postprocessing [a.d]: cannot resolve label\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nFATAL ERROR: cannot resolve label\n"), std::string::npos);
  EXPECT_FALSE(exists(out.file("NEW.dlg")));
  EXPECT_FALSE(exists(out.file("OLD.dlg")));
}

TEST(CliDialogues, DecompilingIntoANamedFile) {
  GameBuilder g;
  const std::string game = small_game(g);
  TempDir out;
  const std::string report = out.file("all.d");
  // --append collects every DLG of the list; --out rewrites the file for each.
  Result r = run_in(game, {"--game", game, "OLD.dlg", "OLD.dlg", "--noheader", "--append", report});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string both = read_file_bytes(report);
  EXPECT_NE(both.find("BEGIN ~OLD~", both.find("BEGIN ~OLD~") + 1), std::string::npos) << both;
  r = run_in(game, {"--game", game, "OLD.dlg", "OLD.dlg", "--noheader", "--out", report});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string one = read_file_bytes(report);
  EXPECT_EQ(one.rfind("BEGIN ~OLD~", 0), 0u) << one;
  EXPECT_EQ(one.find("BEGIN ~OLD~", 1), std::string::npos) << one;

  // A DLG named by its path begins the dialogue of its file name.
  write_file_bytes(out.file("Copy.dlg"), read_file_bytes(game + "/override/OLD.dlg"));
  r = run_in(out.path(), {"--game", game, out.file("Copy.dlg"), "--noheader"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(read_file_bytes(out.file("COPY.d")).rfind("BEGIN ~COPY~", 0), 0u) << r.out;

  r = run_in(game, {"--game", game, "MISSING.dlg"});
  EXPECT_NE(r.out.find("ERROR: problem loading [MISSING]: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: problem handling [MISSING]: "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarvo::test
