// Whole-program installs of mods that compile and extend: COMPILE of a folder of D and BAF
// files with USING and AUTO_TRA translations, EXTEND_TOP/BOTTOM of scripts the game has and
// lacks, REPLACE_BCS_BLOCK and APPLY_BCS_PATCH, on a game made by tarvo-mkgame. Checked: the
// messages, the compiled files against what the command-line compilers make of the same
// sources, and an uninstall that gives the game back byte for byte.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

std::string mkgame_binary() {
  const std::string tarvo = TARVO_BINARY;
  return tarvo.substr(0, tarvo.rfind('/') + 1) + "tarvo-mkgame";
}

// The texts of the entries of a TLK image, in order.
std::vector<std::string> tlk_texts(const std::string& tlk) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(tlk.at(at + i));
    return v;
  };
  std::vector<std::string> out;
  const uint32_t count = u32(10);
  const uint32_t data = u32(14);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 18 + size_t{i} * 26;
    out.push_back(tlk.substr(data + u32(entry + 18), u32(entry + 22)));
  }
  return out;
}

// The first IF ... END block of BAF text.
std::string first_block(const std::string& baf) {
  const size_t end = baf.find("\nEND\n");
  return baf.substr(0, end + 5);
}

class CliScriptActions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(mkgame_binary().c_str(), X_OK) != 0) GTEST_SKIP() << "tarvo-mkgame is not built";
    game_ = root_.file("game");
    Invocation inv;
    inv.program = mkgame_binary();
    inv.args = {"--out", game_, "--size", "demo", "--seed", "1"};
    inv.cwd = root_.path();
    ASSERT_EQ(run(inv).code, 0);
    pristine_ = snapshot();
    pristine_tlk_ = tlk_texts(file("dialog.tlk"));
  }

  Snapshot snapshot() { return snapshot_tree(game_, {"mymod", "Tarvo.log", "dialog.tlk"}); }
  void mod(const std::string& rel, const std::string& text) { write_file_bytes(game_ + "/" + rel, text); }
  std::string file(const std::string& rel) { return read_file_bytes(game_ + "/" + rel); }
  Result tarvo(std::vector<std::string> args, const std::string& input = "") {
    return run_in(game_, std::move(args), input);
  }
  // The BAF text of a game script (--nocom), decompiled by the command line.
  std::string baf_of(const std::string& bcs_path) {
    TempDir out;
    Result r = tarvo({"--game", ".", bcs_path, "--nocom", "--out", out.path()});
    EXPECT_EQ(r.code, 0) << r.out;
    std::string name = bcs_path.substr(bcs_path.rfind('/') + 1);
    return read_file_bytes(out.file(name.substr(0, name.rfind('.')) + ".baf"));
  }
  // A game resource as the archives hold it, extracted by the command line.
  std::string extracted(const std::string& name) {
    const std::string out = root_.file("extracted");
    make_dirs(out);
    Result r = tarvo({"--game", ".", "--biff-get", name, "--out", out});
    EXPECT_EQ(r.code, 0) << r.out;
    return out + "/" + name;
  }
  void expect_game_restored() {
    EXPECT_EQ(snapshot(), pristine_);
    // Strings handed out stay at the end of the table; every original one is back.
    std::vector<std::string> now = tlk_texts(file("dialog.tlk"));
    ASSERT_GE(now.size(), pristine_tlk_.size());
    now.resize(pristine_tlk_.size());
    EXPECT_EQ(now, pristine_tlk_);
  }

  TempDir root_;
  std::string game_;
  Snapshot pristine_;
  std::vector<std::string> pristine_tlk_;
};

const char* kTp2 =
    "BACKUP ~mymod/backup~ AUTHOR ~me~\n"
    "AUTO_TRA ~mymod/tra/%s~\n"
    "LANGUAGE ~English~ ~english~\n"
    "LANGUAGE ~Suomi~ ~suomi~\n"
    "BEGIN ~compile~\n"
    "  COMPILE ~mymod/src~ USING ~mymod/lang/%s/shared.tra~\n"
    "BEGIN ~extend~\n"
    "  EXTEND_TOP ~SC00001.BCS~ ~mymod/top.baf~\n"
    "  EXTEND_BOTTOM ~TVNEW.BCS~ ~mymod/bottom.baf~\n"
    "BEGIN ~blocks~\n"
    "  COPY_EXISTING ~SC00003.BCS~ ~override~\n"
    "    REPLACE_BCS_BLOCK ~mymod/old.baf~ ~mymod/new.baf~\n"
    "  COPY_EXISTING ~SC00004.BCS~ ~override~\n"
    "    APPLY_BCS_PATCH ~mymod/sc4.bcs.patch~\n";

const char* kTop = "IF True() THEN RESPONSE #100 SetGlobal(\"tv_top\",\"GLOBAL\",1) END\n";
const char* kBottom = "IF True() THEN RESPONSE #100 SetGlobal(\"tv_bottom\",\"GLOBAL\",1) END\n";
const char* kNew = "IF True() THEN RESPONSE #100 SetGlobal(\"tv_new\",\"GLOBAL\",1) END\n";

TEST_F(CliScriptActions, AModCompilesExtendsAndPatchesInEitherLanguageAndUninstallsCleanly) {
  struct Language {
    const char* answer;
    const char* one;     // @1 from the AUTO_TRA file of tvone.d
    const char* shared;  // @13 from the USING file
  };
  const Language languages[] = {{"0", "Hello from one", "Script line"},
                                {"1", "Hei ykkoselta", "Skriptin rivi"}};
  for (const Language& lang : languages) {
    SCOPED_TRACE(lang.answer);
    remove_tree(game_ + "/mymod");
    mod("mymod/setup-mymod.tp2", kTp2);
    mod("mymod/src/tvone.d",
        "BEGIN ~TVONE~\nIF ~~ THEN BEGIN start SAY @1\n"
        "  IF ~~ THEN REPLY @11 EXTERN ~TVTWO~ answer\nEND\n");
    mod("mymod/src/tvtwo.d", "BEGIN ~TVTWO~\nIF ~~ THEN BEGIN answer SAY @12 IF ~~ THEN EXIT END\n");
    mod("mymod/src/tvbaf.baf", "IF True() THEN RESPONSE #100 DisplayStringHead(Myself,@13) END\n");
    mod("mymod/src/readme.txt", "not compiled");
    mod("mymod/src/sub/broken.d", "this folder is not entered");
    mod("mymod/tra/english/tvone.TRA", "@1 = ~Hello from one~\n");
    mod("mymod/tra/suomi/tvone.TRA", "@1 = ~Hei ykkoselta~\n");
    mod("mymod/lang/english/shared.tra", "@11 = ~Reply~ @12 = ~Second~ @13 = ~Script line~\n");
    mod("mymod/lang/suomi/shared.tra", "@11 = ~Vastaus~ @12 = ~Toinen~ @13 = ~Skriptin rivi~\n");
    mod("mymod/top.baf", kTop);
    mod("mymod/bottom.baf", kBottom);
    // The block to replace is the first block of the game's own SC00003, as BAF.
    const std::string sc3 = baf_of("override/SC00003.BCS");
    mod("mymod/old.baf", first_block(sc3));
    mod("mymod/new.baf", kNew);
    // The patch: SC00004 with one block more, made by the command line.
    Result got = tarvo({"--game", ".", "--biff-get", "SC00004.BCS", "--out", "mymod"});
    ASSERT_EQ(got.code, 0) << got.out;
    mod("mymod/sc4.baf", baf_of("mymod/SC00004.BCS") + kNew);
    Result made = tarvo({"--game", ".", "mymod/sc4.baf", "--out", "mymod"});
    ASSERT_EQ(made.code, 0) << made.out;
    Result diff = tarvo({"--game", ".", "--bcmp-from", "SC00004.BCS", "--bcmp-to", "mymod/sc4.bcs"});
    ASSERT_EQ(diff.code, 0) << diff.out;
    ASSERT_TRUE(exists(game_ + "/mymod/sc4.bcs.patch"));

    Result r = tarvo({"--yes", "--tlkout", "dialog.tlk", "mymod/setup-mymod.tp2"},
                     std::string(lang.answer) + "\n");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(count(r.out, "SUCCESSFULLY INSTALLED"), 3u) << r.out;
    EXPECT_EQ(count(r.out, "ERROR"), 0u) << r.out;
    for (const char* line : {"Compiling 2 dialogue files and 1 script ...\n",
                             "Processing 1 dialogues/scripts ...\n",
                             "Extending game scripts ...\n",
                             "Extended script [SC00001.BCS] with [mymod/top.baf]\n",
                             "Extended script [TVNEW.BCS] with [mymod/bottom.baf]\n"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }

    // The texts of the chosen language reached the new strings.
    std::vector<std::string> strings = tlk_texts(file("dialog.tlk"));
    strings.erase(strings.begin(), strings.begin() + static_cast<long>(pristine_tlk_.size()));
    EXPECT_NE(std::find(strings.begin(), strings.end(), lang.one), strings.end());
    EXPECT_NE(std::find(strings.begin(), strings.end(), lang.shared), strings.end());

    // The command-line compilers make the same files of the same sources (the strings are in
    // the table now, so both find the same numbers).
    TempDir cmp;
    const std::string l = lang.answer[0] == '0' ? "english" : "suomi";
    Result cl = run_in(cmp.path(), {"--game", game_, game_ + "/mymod/lang/" + l + "/shared.tra",
                                    game_ + "/mymod/tra/" + l + "/tvone.TRA",
                                    game_ + "/mymod/src/tvbaf.baf", game_ + "/mymod/src/tvone.d",
                                    game_ + "/mymod/src/tvtwo.d", "--out", cmp.path()});
    ASSERT_EQ(cl.code, 0) << cl.out;
    EXPECT_EQ(file("override/TVONE.dlg"), read_file_bytes(cmp.file("TVONE.dlg")));
    EXPECT_EQ(file("override/TVTWO.dlg"), read_file_bytes(cmp.file("TVTWO.dlg")));
    EXPECT_EQ(file("override/tvbaf.bcs"), read_file_bytes(cmp.file("tvbaf.bcs")));
    EXPECT_FALSE(exists(game_ + "/override/BROKEN.dlg"));

    // EXTEND: the source on top of the game's script; a missing script is the source alone.
    const std::string sc1 = baf_of("override/SC00001.BCS");
    EXPECT_EQ(sc1.rfind("IF\n  True()\nTHEN\n  RESPONSE #100\n    SetGlobal(\"tv_top\"", 0), 0u) << sc1;
    EXPECT_EQ(count(sc1, "\nEND\n"), count(baf_of(extracted("SC00001.BCS")), "\nEND\n") + 1);
    EXPECT_EQ(count(baf_of("override/TVNEW.BCS"), "\nEND\n"), 1u);

    // The block replaced, and the patch applied exactly.
    const std::string sc3_now = baf_of("override/SC00003.BCS");
    EXPECT_EQ(sc3_now.find(first_block(sc3)), std::string::npos);
    EXPECT_EQ(sc3_now.rfind("IF\n  True()\nTHEN\n  RESPONSE #100\n    SetGlobal(\"tv_new\"", 0), 0u);
    EXPECT_EQ(count(sc3_now, "\nEND\n"), count(sc3, "\nEND\n"));
    EXPECT_EQ(file("override/SC00004.BCS"), file("mymod/sc4.bcs"));

    Result u = tarvo({"--uninstall", "--tlkout", "dialog.tlk", "mymod/setup-mymod.tp2"});
    ASSERT_EQ(u.code, 0) << u.out;
    EXPECT_EQ(count(u.out, "SUCCESSFULLY REMOVED"), 3u) << u.out;
    expect_game_restored();
  }
}

TEST_F(CliScriptActions, AFileThatDoesNotCompileRollsItsComponentBackAndTheNextInstalls) {
  mod("mymod/setup-mymod.tp2",
      "BACKUP ~mymod/backup~ AUTHOR ~me~\n"
      "BEGIN ~broken~\n"
      "  COMPILE ~mymod/good.baf~ ~mymod/queued.d~ ~mymod/broken.baf~\n"
      "BEGIN ~later~\n"
      "  COMPILE ~mymod/later.d~\n"
      "  EXTEND_BOTTOM ~SC00002.BCS~ ~mymod/bad_source.baf~\n");
  mod("mymod/good.baf", kTop);
  mod("mymod/queued.d", "BEGIN ~TVQUEUED~ IF ~~ THEN BEGIN a SAY #1 IF ~~ THEN EXIT END\n");
  mod("mymod/broken.baf", "IF True() THEN\n  RESPONSE #100 NoSuchAction() END\n");
  mod("mymod/later.d", "BEGIN ~TVLATER~ IF ~~ THEN BEGIN a SAY #2 IF ~~ THEN EXIT END\n");
  mod("mymod/bad_source.baf", "IF True( THEN END\n");
  const std::string sc2 = read_file_bytes(extracted("SC00002.BCS"));

  Result r = tarvo({"--yes", "mymod/setup-mymod.tp2"});
  EXPECT_EQ(r.code, 1) << r.out;
  for (const char* line : {"[mymod/broken.baf] PARSE ERROR at line 2",
                           "ERROR: error compiling [mymod/broken.baf]: ",
                           "ERROR: compiling [mymod/broken.baf]!\n",
                           "Automatically Skipping [broken] because of error.\n",
                           "ERROR: parsing [mymod/bad_source.baf]: ",
                           "Extended script [SC00002.BCS] with [mymod/bad_source.baf]\n",
                           "SUCCESSFULLY INSTALLED [later]"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // The failed component's compiled script is gone again; its queued D file did not join
  // the next component's COMPILE.
  EXPECT_FALSE(exists(game_ + "/override/good.bcs"));
  EXPECT_FALSE(exists(game_ + "/override/TVQUEUED.dlg"));
  EXPECT_TRUE(exists(game_ + "/override/TVLATER.dlg"));
  // A source that does not parse extends with nothing: the script keeps its own blocks.
  EXPECT_EQ(file("override/SC00002.BCS"), sc2);

  Result u = tarvo({"--uninstall", "mymod/setup-mymod.tp2"});
  ASSERT_EQ(u.code, 0) << u.out;
  expect_game_restored();
}

}  // namespace
}  // namespace tarvo::test
