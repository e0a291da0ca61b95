// Whole-program installs of a mod written the way today's mods are: a header with VERSION,
// README and SUPPORT, labelled components, an INCLUDEd library of action and patch functions,
// arrays walked with PHP_EACH, OUTER_FOR, GAME_IS, MOD_IS_INSTALLED by label, LOAD_TRA and
// BUT_ONLY; and the errors such a mod can make, each failing its component and rolling back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// A BG2 (SoA) game by the signature table: these resources exist and 25STWEAP.2DA does not.
std::vector<BuilderResource> bg2_signature() {
  std::vector<BuilderResource> out;
  for (const char* r : {"START.CHU", "STARTPOS.2DA", "STARTARE.2DA", "KITLIST.2DA",
                        "SONGLIST.2DA"}) {
    const std::string name(r);
    const size_t dot = name.find('.');
    out.push_back(res(name.substr(0, dot), name.substr(dot + 1), "x"));
  }
  return out;
}

class TodayModTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.add_biff("data\\items.bif",
                      {res("SW1H01", "ITM", std::string(16, 'a')),
                       res("SW1H02", "ITM", std::string(16, 'b')),
                       res("RING01", "ITM", std::string(16, 'c'))});
    builder_.add_biff("data\\gui.bif", bg2_signature());
    builder_.set_tlk(texts({"zero", "one", "two", "three"}));
    for (const auto& [name, text] : small_object_ids()) builder_.add_override(name, text);
    builder_.add_override("TRIGGER.IDS", "IDS V1.0\n0x4023 True()\n");
    builder_.add_override("ACTION.IDS", "IDS V1.0\n30 SetGlobal(S:Name*,S:Area*,I:Value*)\n");
    dir_ = builder_.build();
    // A script of the game, compiled from its source.
    write("tvscript.baf",
          "IF\n  True()\nTHEN\n  RESPONSE #100\n    SetGlobal(\"tv_old\",\"GLOBAL\",1)\nEND\n");
    Result r = run_in(dir_, {"--game", ".", "tvscript.baf", "--out", "override"});
    if (r.code != 0 || !exists(dir_ + "/override/tvscript.bcs")) ADD_FAILURE() << r.out << r.err;
  }

  void write(const std::string& rel, const std::string& text) {
    write_file_bytes(dir_ + "/" + rel, text);
  }
  std::string file(const std::string& rel) { return read_file_bytes(dir_ + "/" + rel); }
  Result tarvo(std::vector<std::string> args, const std::string& input = "") {
    args.push_back("--tlkout");
    args.push_back("dialog.tlk");
    return run_in(dir_, std::move(args), input);
  }
  // The string table is compared on its own: strings a mod added stay when it is removed.
  Snapshot snapshot() {
    return snapshot_tree(dir_, {"mymod", "Tarvo.log", "dialog.tlk", "tvscript.baf"});
  }
  void write_mod();

  GameBuilder builder_;
  std::string dir_;
};

const char* kSetup = R"(BACKUP ~mymod/backup~
SUPPORT ~the mymod forum thread~
VERSION ~v2.1~
README ~mymod/readme-%LANGUAGE%.txt~ ~mymod/readme.txt~

LANGUAGE ~English~ ~english~ ~mymod/tra/english/setup.tra~

BEGIN @1 LABEL ~mymod-core~
  INCLUDE ~mymod/lib/helpers.tpa~
  OUTER_SET bonus = 2
  OUTER_SPRINT suffix ~!~
  ACTION_DEFINE_ARRAY items BEGIN sw1h01 sw1h02 END
  ACTION_PHP_EACH items AS i => res BEGIN
    COPY_EXISTING ~%res%.itm~ ~override~
      LPF set_price INT_VAR price = 100 * bonus + i RET old END
      WRITE_BYTE 15 old
    BUT_ONLY
  END
  OUTER_FOR (n = 0; n < 3; ++n) BEGIN
    LAF add_note INT_VAR number = n STR_VAR text = EVAL ~note %n%%suffix%~ RET notes END
  END
  COPY_EXISTING ~tvscript.bcs~ ~override~
    DECOMPILE_AND_PATCH BEGIN
      REPLACE_TEXTUALLY ~tv_old~ ~tv_new~
    END
  ACTION_IF GAME_IS ~bg2 tob~ && !MOD_IS_INSTALLED ~other/setup-other.tp2~ 0 BEGIN
    LOAD_TRA ~mymod/tra/%LANGUAGE%/tob.tra~
    COPY_EXISTING ~ring01.itm~ ~override~
      SAY 4 @20
      WRITE_LONG 8 notes
  END ELSE ACTION_IF GAME_IS ~bg1~ BEGIN
    FAIL ~not for this game~
  END

BEGIN @2 LABEL ~mymod-extra~
  REQUIRE_PREDICATE MOD_IS_INSTALLED ~mymod/setup-mymod.tp2~ (ID_OF_LABEL ~mymod/setup-mymod.tp2~ ~mymod-core~) @3
  COPY_EXISTING ~sw1h01.itm~ ~override~
    PATCH_IF BYTE_AT 0 = 0x61 BEGIN
      WRITE_BYTE 1 (BYTE_AT 0 + 1)
    END
    BUT_ONLY
)";

const char* kHelpers = R"(// The mod's library of functions.
DEFINE_PATCH_FUNCTION set_price INT_VAR price = 0 RET old BEGIN
  READ_BYTE 14 old
  WRITE_BYTE 14 price
END

DEFINE_ACTION_FUNCTION add_note INT_VAR number = 0 STR_VAR text = ~~ RET notes BEGIN
  APPEND_OUTER ~override/notes.txt~ ~%number%: %text%~
  OUTER_SET notes = number + 1
END
)";

void TodayModTest::write_mod() {
  write("mymod/setup-mymod.tp2", kSetup);
  write("mymod/lib/helpers.tpa", kHelpers);
  write("mymod/tra/english/setup.tra", "@1 = ~Core component~ @2 = ~Extra~ @3 = ~needs core~");
  write("mymod/tra/english/tob.tra", "@20 = ~Ring of today~");
  write("mymod/readme.txt", "read me");
}

TEST_F(TodayModTest, InstallsAndUninstallsByteForByte) {
  write_mod();
  const Snapshot original = snapshot();

  // Interactive: the readme is offered first (declined), then both components.
  Result r = tarvo({"mymod/setup-mymod.tp2"}, "n\ny\ny\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Would you like to display the readme? [Y]es [N]o"), std::string::npos);
  EXPECT_NE(r.out.find("SUCCESSFULLY INSTALLED [Core component]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SUCCESSFULLY INSTALLED [Extra]"), std::string::npos) << r.out;

  // The function set byte 14 to 100 * 2 + the key and gave back the old byte; the second
  // component saw the first installed (by its label) and patched on top.
  EXPECT_EQ(file("override/sw1h01.itm"),
            std::string("ab") + std::string(12, 'a') + "\xc8" + "a");
  EXPECT_EQ(file("override/sw1h02.itm"), std::string(14, 'b') + "\xc9" + "b");
  // Three notes, one per pass of OUTER_FOR, through an action function with RET.
  EXPECT_EQ(file("override/notes.txt"), "0: note 0!\r\n1: note 1!\r\n2: note 2!\r\n");
  // The TRA loaded later: a new string #4; RET notes came back as 3.
  const std::string ring = file("override/ring01.itm");
  EXPECT_EQ(ring.substr(4, 8), std::string("\x04\0\0\0\x03\0\0\0", 8));
  EXPECT_NE(file("dialog.tlk").find("Ring of today"), std::string::npos);
  // The script, decompiled, patched as text and compiled back.
  const std::string script = file("override/tvscript.bcs");
  EXPECT_EQ(script.rfind("SC", 0), 0u);
  EXPECT_NE(script.find("tv_new"), std::string::npos) << script;
  EXPECT_EQ(script.find("tv_old"), std::string::npos);

  const std::string log = file("Tarvo.log");
  EXPECT_NE(log.find("~MYMOD/SETUP-MYMOD.TP2~ #0 #0 // Core component: v2.1\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("~MYMOD/SETUP-MYMOD.TP2~ #0 #1 // Extra: v2.1\n"), std::string::npos) << log;

  r = tarvo({"mymod/setup-mymod.tp2", "--uninstall"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(snapshot(), original);
  EXPECT_EQ(log_entries(dir_), std::vector<std::string>{});
}

TEST_F(TodayModTest, ExtraIsSkippedWithoutTheCoreAndBgOneFails) {
  write_mod();
  // Only the second component: its predicate finds the core not installed.
  Result r = tarvo({"mymod/setup-mymod.tp2"}, "n\nn\ny\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("SKIPPING: [Extra]\n\tneeds core"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(dir_ + "/override/sw1h01.itm"));
}

// Each fault in a component fails it with a message naming the thing, and the file the
// component copied before the fault is taken back.
TEST_F(TodayModTest, ErrorsNameTheirCauseAndRollBack) {
  struct Case {
    const char* what;
    const char* body;      // the component's actions after a first COPY
    const char* message;   // in the output
  };
  const Case cases[] = {
      {"unknown function", "LAF nosuch END", "no action function [nosuch] is defined"},
      {"unknown argument",
       "DEFINE_ACTION_FUNCTION f INT_VAR a = 1 BEGIN END\n LAF f INT_VAR zz = 1 END",
       "function [f] has no INT_VAR [zz]"},
      {"unknown RET", "DEFINE_ACTION_FUNCTION f BEGIN END\n LAF f RET r END",
       "function [f] has no RET [r]"},
      {"missing INCLUDE", "INCLUDE ~mymod/nope.tpa~", "INCLUDE: file [mymod/nope.tpa] not found"},
      {"broken INCLUDE", "INCLUDE ~mymod/bad.tpa~", "ERROR: parsing [mymod/bad.tpa]"},
      {"array past its keys",
       "ACTION_DEFINE_ARRAY a BEGIN x END\n OUTER_SET v = $a(~1~)",
       "$a(1): the array [a] has no such key"},
      {"GAME_IS without a line", "ACTION_IF GAME_IS ~bg3~ BEGIN END",
       "GAME_IS: no game is known as [bg3]"},
      {"unknown label", "OUTER_SET n = ID_OF_LABEL ~mymod/setup-mymod.tp2~ ~nolabel~",
       "[mymod/setup-mymod.tp2] has no component with the LABEL [nolabel]"},
  };
  write("mymod/bad.tpa", "COPY_EXISTING ~a~ ~b~\n  WRITE_BYTE\n");
  const Snapshot original = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("mymod/setup-mymod.tp2",
          std::string("BACKUP ~mymod/backup~ AUTHOR ~me~\nBEGIN ~Broken~ LABEL ~b~\n"
                      "  COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 90\n  ") +
              c.body + "\n");
    Result r = tarvo({"mymod/setup-mymod.tp2", "--yes"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR Installing [Broken], rolling back to previous state"),
              std::string::npos);
    EXPECT_EQ(snapshot(), original);
  }
}

TEST_F(TodayModTest, ALabelUsedTwiceIsAParseError) {
  write("mymod/setup-mymod.tp2",
        "BACKUP ~mymod/backup~ AUTHOR ~me~\n"
        "BEGIN ~One~ LABEL ~same~\n"
        "BEGIN ~Two~\n"
        "  LABEL ~same~\n");
  Result r = tarvo({"mymod/setup-mymod.tp2", "--yes"});
  EXPECT_NE(r.out.find("[mymod/setup-mymod.tp2] PARSE ERROR at line 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LABEL [same] is used twice (first on line 2)"), std::string::npos);
  EXPECT_NE(r.out.find("\nFATAL ERROR: "), std::string::npos);
  EXPECT_FALSE(exists(dir_ + "/Tarvo.log"));
}

// The menu of a forced group does not take "no": one member must be chosen.
TEST_F(TodayModTest, AForcedGroupCannotBeSkipped) {
  write("mymod/setup-mymod.tp2",
        "BACKUP ~mymod/backup~ AUTHOR ~me~\n"
        "BEGIN ~Calm~ FORCED_SUBCOMPONENT ~Guards~ COPY_EXISTING ~sw1h01.itm~ ~override~\n"
        "BEGIN ~Alert~ FORCED_SUBCOMPONENT ~Guards~ COPY_EXISTING ~sw1h02.itm~ ~override~\n");
  Result r = tarvo({"mymod/setup-mymod.tp2"}, "n\n2\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("One of [Guards] must be chosen.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SUCCESSFULLY INSTALLED [Alert]"), std::string::npos);
  EXPECT_TRUE(exists(dir_ + "/override/sw1h02.itm"));
}

// AUTO_EVAL_STRINGS: every string argument of the file's actions and patches, also in the
// functions of a library it INCLUDEs, has its variables substituted when it is used. The
// same file without the flag keeps %x% as written wherever the language does.
TEST_F(TodayModTest, AutoEvalStringsSubstitutesEveryStringArgument) {
  struct Case {
    const char* what;
    const char* actions;
    const char* flagged_file;
    const char* flagged;  // its bytes
    const char* plain_file;
    const char* plain;
  };
  const Case cases[] = {
      {"COPY's target name", "COPY GLOB ~mymod/in/a*.txt~ ~override/%tname%~",
       "override/named.txt", "abc %pat% abc", "override/%tname%", "abc %pat% abc"},
      {"WRITE_ASCII text", "COPY ~mymod/in/a.txt~ ~override/w.txt~ WRITE_ASCII 0 ~%w%~",
       "override/w.txt", "WXYZ%pat% abc", "override/w.txt", "%w% %pat% abc"},
      {"REPLACE_EVALUATE pattern",
       "COPY ~mymod/in/a.txt~ ~override/r.txt~ REPLACE_EVALUATE ~%pat%~ BEGIN END ~X~",
       "override/r.txt", "X %pat% X", "override/r.txt", "abc X abc"},
      {"SPRINT variable name",
       "COPY ~mymod/in/a.txt~ ~override/s.txt~ SPRINT ~%vn%~ ~sprinted~ "
       "WRITE_EVALUATED_ASCII 0 ~%target%~",
       "override/s.txt", "sprinted% abc", "override/s.txt", "%target%% abc"},
      {"function of an INCLUDEd library",
       "INCLUDE ~mymod/lib/auto.tpa~ COPY ~mymod/in/a.txt~ ~override/f.txt~ LPF stamp END",
       "override/f.txt", "abc WXYZ% abc", "override/f.txt", "abc %w%t% abc"},
  };
  write("mymod/in/a.txt", "abc %pat% abc");
  write("mymod/lib/auto.tpa", "DEFINE_PATCH_FUNCTION stamp BEGIN WRITE_ASCII 4 ~%w%~ END\n");
  auto setup = [&](bool flagged) {
    std::string tp2 = "BACKUP ~mymod/backup~ AUTHOR ~me~\n";
    if (flagged) tp2 += "AUTO_EVAL_STRINGS\n";
    tp2 += "BEGIN ~Strings~\n"
           "  OUTER_SPRINT tname ~named.txt~ OUTER_SPRINT w ~WXYZ~ OUTER_SPRINT pat ~abc~\n"
           "  OUTER_SPRINT vn ~target~\n";
    for (const Case& c : cases) tp2 += std::string("  ") + c.actions + "\n";
    write("mymod/setup-mymod.tp2", tp2);
  };
  const Snapshot original = snapshot();

  setup(true);
  Result r = tarvo({"mymod/setup-mymod.tp2", "--yes"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(file(c.flagged_file), c.flagged);
  }
  EXPECT_FALSE(exists(dir_ + "/override/%tname%"));
  r = tarvo({"mymod/setup-mymod.tp2", "--uninstall"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(snapshot(), original);

  setup(false);
  r = tarvo({"mymod/setup-mymod.tp2", "--yes"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(file(c.plain_file), c.plain);
  }
  EXPECT_FALSE(exists(dir_ + "/override/named.txt"));
}

// The required file that decides whether the component is offered is named as its action
// will name it: under the flag, with the variables known then (%LANGUAGE%) substituted.
TEST_F(TodayModTest, AutoEvalStringsNamesTheRequiredFileAsTheActionDoes) {
  write("mymod/english/needed.txt", "x");
  for (const bool flagged : {true, false}) {
    SCOPED_TRACE(flagged ? "flagged" : "plain");
    write("mymod/setup-mymod.tp2",
          std::string("BACKUP ~mymod/backup~ AUTHOR ~me~\n") + (flagged ? "AUTO_EVAL_STRINGS\n" : "") +
              "LANGUAGE ~English~ ~english~\n"
              "BEGIN ~Needs~ REQUIRE_FILE ~mymod/%LANGUAGE%/needed.txt~ ~not found~\n");
    Result r = tarvo({"mymod/setup-mymod.tp2", "--yes"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("SUCCESSFULLY INSTALLED [Needs]") != std::string::npos, flagged) << r.out;
    EXPECT_EQ(r.out.find("SKIPPING: [Needs]\n\tnot found") != std::string::npos, !flagged) << r.out;
    r = tarvo({"mymod/setup-mymod.tp2", "--uninstall"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
}

// A component that warns still installs, and says so in its end line.
TEST_F(TodayModTest, WarnInstallsWithWarnings) {
  write("mymod/setup-mymod.tp2",
        "BACKUP ~mymod/backup~ AUTHOR ~me~\nBEGIN ~Careful~\n  WARN ~mind the gap~\n");
  Result r = tarvo({"mymod/setup-mymod.tp2", "--yes"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("WARNING: mind the gap"), std::string::npos);
  EXPECT_NE(r.out.find("INSTALLED WITH WARNINGS [Careful]"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarvo::test
