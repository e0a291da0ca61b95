// COMPILE, EXTEND_* and the script and dialogue patches, run by the action and patch runners
// against a small built game with the driver's compilers: what they write, print and leave
// behind in the translation stack, the parse-time game and the D compiler's state.
#include "driver/script_compilers.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/vars.h"
#include "installer/actions.h"
#include "installer/patches.h"
#include "installer/script_actions.h"
#include "lang/tp2_parse.h"
#include "lang/tra.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "scripts/baf.h"
#include "scripts/bcs.h"
#include "scripts/diff.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

using test::exists;

const char* kTriggerIds = "IDS V1.0\n0x400F Global(S:Name*,S:Area*,I:Value*)\n0x4023 True()\n";
// SetGlobal serves the scripts made by block(); DisplayString serves the test whose script refers
// to a translated string.
const char* kActionIds =
    "IDS V1.0\n30 SetGlobal(S:Name*,S:Area*,I:Value*)\n151 DisplayString(O:Object*,I:StrRef*)\n";

std::string block(const std::string& var) {
  return "IF\n  True()\nTHEN\n  RESPONSE #100\n    SetGlobal(\"" + var + "\",\"GLOBAL\",1)\nEND\n\n";
}

// Answers the runner's questions with fixed replies and records the translation files it asks for.
// Set `text` before a run that loads translations, since load_tra() dereferences it.
class Host : public ActionHost {
 public:
  std::vector<std::string> tras;
  std::optional<std::string> language;
  TextState* text = nullptr;
  bool is_installed(const std::string&, int32_t) override { return false; }
  bool uninstall_component(const std::string&, int32_t) override { return false; }
  bool interactive() override { return false; }
  // The path is recorded before loading, so it shows up in `tras` even if the load throws. The
  // file is really loaded because the tests check the resulting strings.
  void load_tra(const std::string& path) override {
    tras.push_back(path);
    load_translation_file(path, *text);
  }
  void queue_tp2(const std::string&) override {}
  void add_exit_command(const std::string&) override {}
  void report_failure() override {}
  // Null means that no language is chosen, in which case "%s" in a name stays as written.
  // Otherwise the pointer leads into `language` and is good until that is reset.
  const std::string* language_directory() override { return language ? &*language : nullptr; }
};

// Builds a game in a folder of its own, makes that the working directory and wires the driver's
// compilers into the runner's environment. Tests put() their sources, call run() or patch(), then
// look at the returned console text, error_, the log and the files.
class ScriptActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These states outlive a test, so they are cleared before anything is built.
    reset_files_state();
    reset_output();
    reset_parse_contexts();
    clear_inlined_files();
    // The scripts of the game, compiled by the library against the same IDS files.
    {
      // The archive of the game under test must already contain compiled scripts, but compiling
      // needs a game with IDS files. A throwaway game with the same IDS files breaks that circle.
      test::GameBuilder ids;
      add_ids(ids);
      ids.set_tlk(test::texts({"zero"}));
      const std::string dir = ids.build();
      GameSettings s;
      s.game_dirs = {dir};
      GameContext g = build_game(s);
      TextState t;
      bcs_a_ = bcs_of(g, t, block("tv_a"));
      bcs_ab_ = bcs_of(g, t, block("tv_a") + block("tv_b"));
    }
    add_ids(builder_);
    builder_.add_biff("data\\scripts.bif", {test::res("AR0001", "BCS", bcs_a_),
                                            test::res("AR0002", "BCS", bcs_ab_),
                                            test::res("AR0001", "ARE", "an area"),
                                            test::res("BALDUR", "BCS", bcs_a_)});
    builder_.add_key_resource("../AR00X", "BCS", 0, 0);  // a name that leaves the folder
    builder_.set_tlk(test::texts({"zero", "one", "two"}));
    dir_ = builder_.build();
    // The guard must come before build_game(): the game folder is given as ".", and the log, the
    // backups and the sources are relative to it too.
    cd_ = std::make_unique<test::ChdirGuard>(dir_);
    GameSettings settings;
    settings.game_dirs = {"."};
    game_.emplace(build_game(settings));
    // Parsing and the environment refer to the game object itself, so the game has to be in place
    // before either is set up and must not be replaced afterwards.
    set_parse_game(text_, &*game_);
    env_ = std::make_unique<TpEnv>(*game_, text_, vars_, rng_);
    compilers_ = std::make_unique<driver::DriverCompilers>(text_, d_, settings_);
    // The environment gets plain pointers to the compilers and the patch handler; the fixture owns
    // both.
    env_->compilers = compilers_.get();
    env_->patch_handlers.push_back(&patches_);
    host_.text = &text_;
    // With a log open, some messages go there and not to the console, which is why tests check
    // both the returned text and logged().
    open_log("test.log", {"tarvo"});
    // Backups of component 0 go below bk/0, where the tests read UNINSTALL.0 to see which outputs
    // were recorded.
    set_backup_component("bk", 0);
  }
  void TearDown() override {
    // The log and the backups were opened by relative names, so they are closed while the test
    // folder is still the working directory.
    close_log();
    close_backup();
    cd_.reset();
    reset_files_state();
    reset_output();
    clear_inlined_files();
  }

  // Shared by the throwaway game and the game under test. Both must have the same IDS files, or
  // the expected bytes would not be comparable.
  static void add_ids(test::GameBuilder& b) {
    b.add_override("TRIGGER.IDS", kTriggerIds);
    b.add_override("ACTION.IDS", kActionIds);
    for (const auto& [name, text] : test::small_object_ids()) b.add_override(name, text);
  }
  // The expected bytes come straight from the script library, bypassing the actions under test.
  // "x.baf" is merely the name given to the parser; no such file is written.
  static std::string bcs_of(GameContext& g, TextState& t, const std::string& baf) {
    return bcs_text(g, parse_baf(g, t, baf, "x.baf"));
  }
  std::string bcs_of(const std::string& baf) { return bcs_of(*game_, text_, baf); }

  // Runs `actions` as one component (with `header` flags); returns the console output.
  std::string run(const std::string& actions, const std::string& header = "") {
    // The flags in `header` go before BEGIN, as AUTO_TRA belongs to the whole file and not to one
    // component.
    put("t.tp2", "BACKUP ~bk~ AUTHOR ~x~ " + header + " BEGIN ~c~\n" + actions);
    // Parsing is outside the try block, so a syntax error in the test's own actions fails the test
    // instead of ending up in error_.
    tree_ = parse_tp2("t.tp2", text_);
    ConsoleCapture capture;
    error_.clear();
    // The last argument turns off continuing after errors: the first failing action ends the run
    // and its message reaches error_.
    ActionRunner runner(*env_, host_, tree_, false);
    try {
      runner.run_actions(tree_.components.at(0).actions);
    } catch (const std::exception& e) {
      error_ = e.what();
    }
    return capture.text();
  }

  // Applies `patches` to `buffer` under the name "f"; returns the console output.
  std::string patch(std::string& buffer, const std::string& patches) {
    // The COPY is just a carrier that lets the patches be parsed. Its files need not exist,
    // because the patches are taken out of the tree and applied to `buffer` directly.
    put("p.tp2", "BACKUP ~bk~ AUTHOR ~x~ BEGIN ~c~ COPY ~a~ ~b~ " + patches);
    tree_ = parse_tp2("p.tp2", text_);
    const auto& copy = std::get<tp2::Copy>(tree_.components.at(0).actions.at(0).v);
    ConsoleCapture capture;
    error_.clear();
    try {
      apply_patches(*env_, "f", buffer, copy.patches);
    } catch (const std::exception& e) {
      error_ = e.what();
    }
    return capture.text();
  }

  void put(const std::string& rel, const std::string& bytes) {
    test::write_file_bytes(dir_ + "/" + rel, bytes);
  }
  std::string file(const std::string& rel) { return test::read_file_bytes(dir_ + "/" + rel); }
  // What went to the log only (log_or_print while the log is open).
  std::string logged() { return file("test.log"); }
  static bool has(const std::string& out, const std::string& what) {
    return out.find(what) != std::string::npos;
  }

  test::GameBuilder builder_;
  std::string dir_;
  std::string bcs_a_, bcs_ab_;
  std::unique_ptr<test::ChdirGuard> cd_;
  // Empty until SetUp() has built the folder. The environment and the compilers refer to this and
  // the members below, and as they are declared later they are destroyed earlier.
  std::optional<GameContext> game_;
  TextState text_;
  VarStore vars_;
  // A fixed seed keeps runs repeatable.
  Random rng_{1};
  DContext d_;
  driver::Settings settings_;
  std::unique_ptr<TpEnv> env_;
  std::unique_ptr<driver::DriverCompilers> compilers_;
  ScriptPatches patches_;
  Host host_;
  Tp2File tree_;
  std::string error_;
};

// State s leads to state t of DB, a dialogue the built game does not have, so this source needs
// kDialogB in the same COMPILE. The numbers after SAY are entries of the three-string table.
const char* kDialogA = "BEGIN ~DA~ IF ~~ THEN BEGIN s SAY #1 IF ~~ THEN EXTERN ~DB~ t END\n";
const char* kDialogB = "BEGIN ~DB~ IF ~~ THEN BEGIN t SAY #2 IF ~~ THEN EXIT END\n";

TEST_F(ScriptActionsTest, CompileCountsItsInputsAndCompilesFoldersWithoutTheirSubfolders) {
  put("m/a.d", kDialogA);
  put("m/db.d", kDialogB);
  put("m/s1.baf", block("tv_1"));
  put("m/S2.BAF", block("tv_2"));
  // The upper-case extension checks that sources in a folder are recognised whatever their case.
  put("m/dir/da.D", kDialogA);
  put("m/dir/db.d", kDialogB);
  put("m/dir/s3.baf", block("tv_3"));
  put("m/dir/notes.txt", "ignored");
  // This text is not valid D, so COMPILE would fail if it went into the subfolder.
  put("m/dir/sub/broken.d", "not entered");
  struct Case {
    const char* names;
    const char* line;
    int processed;
  };
  // The two messages count different things. "Compiling" counts the files found, while
  // "Processing" counts the names given: ~m/dir~ holds two dialogues and one script but is one
  // name, so its last number is 1.
  const Case cases[] = {
      {"~m/a.d~ ~m/db.d~ ~m/s1.baf~", "Compiling 2 dialogue files and 1 script ...\n", 3},
      {"~m/s1.baf~ ~m/S2.BAF~", "Compiling 2 scripts ...\n", 2},
      {"~m/db.d~", "Compiling 1 dialogue file ...\n", 1},
      {"~m/dir~", "Compiling 2 dialogue files and 1 script ...\n", 1},
  };
  for (const Case& c : cases) {
    const std::string out = run(std::string("COMPILE ") + c.names);
    EXPECT_EQ(error_, "") << c.names << "\n" << out;
    EXPECT_TRUE(has(out, c.line)) << c.names << "\n" << out;
    EXPECT_TRUE(has(logged(), strprintf("Processing %d dialogues/scripts ...\n", c.processed)));
  }
  // Labels and EXTERNs across the files of one COMPILE resolve; scripts keep their name.
  EXPECT_TRUE(exists(dir_ + "/override/DA.dlg"));
  EXPECT_TRUE(exists(dir_ + "/override/DB.dlg"));
  // The base name keeps its case while the extension becomes lower-case: S2.BAF gives S2.bcs.
  EXPECT_EQ(file("override/S2.bcs"), bcs_of(block("tv_2")));
  EXPECT_EQ(file("override/s3.bcs"), bcs_of(block("tv_3")));
  // The stray source in the subfolder left nothing behind.
  EXPECT_FALSE(exists(dir_ + "/override/BROKEN.dlg"));
  // Every output went through the component's backups.
  const std::string record = file("bk/0/UNINSTALL.0");
  EXPECT_TRUE(has(record, "override/DA.dlg\n")) << record;
  EXPECT_TRUE(has(record, "override/s1.bcs\n")) << record;
}

TEST_F(ScriptActionsTest, CompileEvaluateBufferSubstitutesVariablesInTheSources) {
  vars_.set_var_string("who", "tv_eval");
  vars_.set_var_string("dname", "EVALD");
  put("m/e.baf", "IF True() THEN RESPONSE #100 SetGlobal(\"%who%\",\"GLOBAL\",1) END\n");
  // The dialogue's output name comes from its BEGIN, here EVALD once the variable is replaced,
  // whereas a script is named after its source file.
  put("m/e.d", "BEGIN ~%dname%~ IF ~~ THEN BEGIN s SAY #1 IF ~~ THEN EXIT END\n");
  std::string out = run("COMPILE EVALUATE_BUFFER ~m/e.baf~ ~m/e.d~");
  EXPECT_EQ(error_, "") << out;
  // Replacing the variable first must give the same bytes as a source with the name written out.
  EXPECT_EQ(file("override/e.bcs"), bcs_of(block("tv_eval")));
  EXPECT_TRUE(exists(dir_ + "/override/EVALD.dlg"));
  // Without it the text is compiled as written.
  run("COMPILE ~m/e.baf~");
  // Now the percent signs are part of the compiled name. The output of the first run is
  // overwritten.
  EXPECT_EQ(file("override/e.bcs"), bcs_of(block("%who%")));
}

TEST_F(ScriptActionsTest, UsingAndAutoTraNamesTakeTheLanguageDirectory) {
  // Each reference is defined in just one of the two files below, so the dialogue gets both texts
  // only if USING and AUTO_TRA both take effect.
  put("m/d/foo.d", "BEGIN ~FOO~ IF ~~ THEN BEGIN s SAY @1 IF ~~ THEN REPLY @2 EXIT END\n");
  put("tra/english/x.tra", "@2 = ~from using~\n");
  // The automatic file is found by the base name of the source, foo, with its extension in another
  // case.
  put("m/english/foo.TRA", "@1 = ~from auto tra~\n");
  host_.language = "english";
  std::string out = run("COMPILE ~m/d/foo.d~ USING ~tra/%s/x.tra~", "AUTO_TRA ~m/%s~");
  EXPECT_EQ(error_, "") << out;
  // "%s" was replaced by the language in both names, and the USING file was loaded before the
  // automatic one.
  EXPECT_EQ(host_.tras, (std::vector<std::string>{"tra/english/x.tra", "m/english/foo.TRA"}));
  // The table added for this COMPILE is removed again, leaving the base table alone.
  EXPECT_EQ(text_.translations.size(), 1u);
  // The game starts with strings 0 to 2, so the new ones are numbered from 3 in the order they are
  // met: the SAY text gets 3 and the REPLY text 4.
  EXPECT_EQ(text_of_strref(*game_, text_, 3), "from auto tra");
  EXPECT_EQ(text_of_strref(*game_, text_, 4), "from using");

  // No language: the names as written; a missing file is skipped silently (here the AUTO_TRA
  // file, so @1 has no text).
  host_.language.reset();
  host_.tras.clear();
  // The folder is literally named "%s", to show that the name is used unchanged.
  put("tra/%s/x.tra", "@2 = ~literal name~\n");
  out = run("COMPILE ~m/d/foo.d~ USING ~tra/%s/x.tra~", "AUTO_TRA ~m/%s~");
  EXPECT_EQ(host_.tras, (std::vector<std::string>{"tra/%s/x.tra"}));
  EXPECT_EQ(error_, "No translation provided for @1") << out;
  EXPECT_EQ(text_.translations.size(), 1u);
}

TEST_F(ScriptActionsTest, AFailedCompileRestoresTranslationsParseGameAndDState) {
  put("m/a.d", kDialogA);
  put("m/db.d", kDialogB);
  // One broken script and one broken dialogue, so that both compilers' failure paths are run.
  put("m/zbad.baf", "IF True( THEN END\n");
  put("m/zbad.d", "BEGIN ~X~ IF\n");
  // COMPILE must put back whatever parse game it found. Starting from null makes a leftover
  // pointer to the real game visible.
  text_.parse_game = nullptr;
  for (const char* bad : {"m/zbad.baf", "m/zbad.d"}) {
    // The two good dialogues come first, so there is already work to discard when the last source
    // fails. The queue and the loaded dialogues are checked for that below.
    const std::string out = run(std::string("COMPILE ~m/a.d~ ~m/db.d~ ~") + bad + "~ USING ~u.tra~");
    EXPECT_NE(error_, "") << out;
    EXPECT_TRUE(has(out, strprintf("ERROR: compiling [%s]!\n", bad))) << out;
    EXPECT_FALSE(has(out, "Processing")) << out;
    EXPECT_EQ(text_.translations.size(), 1u) << bad;
    EXPECT_EQ(text_.parse_game, nullptr) << bad;
    EXPECT_EQ(compilers_->queued(), 0u) << bad;
    EXPECT_TRUE(d_.loaded.empty());
  }
  EXPECT_TRUE(has(run("COMPILE ~m/zbad.baf~"), "ERROR: error compiling [m/zbad.baf]: "));
  // The next COMPILE builds only its own dialogues.
  text_.parse_game = &*game_;
  // DA was read in the failed runs above. If it had stayed queued, this COMPILE would write DA.dlg
  // as well.
  run("COMPILE ~m/db.d~");
  EXPECT_EQ(error_, "");
  EXPECT_TRUE(exists(dir_ + "/override/DB.dlg"));
  EXPECT_FALSE(exists(dir_ + "/override/DA.dlg"));
}

TEST_F(ScriptActionsTest, ExtendJoinsSourceAndTargetAtTopOrBottom) {
  put("src.baf", block("tv_s"));
  // One source is text and the other is already compiled, so both ways of reading a source are
  // covered.
  put("src2.bcs", bcs_of(block("tv_t")));
  std::string out = run(
      "EXTEND_TOP ~AR0002.BCS~ ~src.baf~\n"
      "EXTEND_BOTTOM ~BALDUR.BCS~ ~src2.bcs~\n"
      "EXTEND_BOTTOM ~NEW.BCS~ ~src.baf~\n");
  EXPECT_EQ(error_, "") << out;
  // EXTEND_TOP puts the new block before both old ones; EXTEND_BOTTOM below puts it after them.
  EXPECT_EQ(file("override/AR0002.BCS"), bcs_of(block("tv_s") + block("tv_a") + block("tv_b")));
  EXPECT_EQ(file("override/BALDUR.BCS"), bcs_of(block("tv_a") + block("tv_t")));
  // The target did not exist, so it is treated as empty and the result is the source alone.
  EXPECT_EQ(file("override/NEW.BCS"), bcs_of(block("tv_s")));
  EXPECT_TRUE(has(out, "Extending game scripts ...\n"));
  EXPECT_TRUE(has(logged(), "Extended script [AR0002.BCS] with [src.baf]\n"));
  EXPECT_TRUE(has(file("bk/0/UNINSTALL.0"), "override/NEW.BCS\n"));
  // NEW.BCS was missing when it was looked up. It must not stay listed as absent now that it has
  // been written.
  EXPECT_TRUE(game_->installer_absent.empty());
}

TEST_F(ScriptActionsTest, ExtendRegexpTakesEveryMatchingScriptOrThePatternItself) {
  put("src.baf", block("tv_s"));
  // The pattern matches part of a name and ignores case, so it finds AR0001 and AR0002 but not
  // BALDUR. The second pattern matches no script and is then used as the target's own name.
  std::string out = run("EXTEND_TOP_REGEXP ~ar00~ ~src.baf~\nEXTEND_BOTTOM_REGEXP ~NONE.BCS~ ~src.baf~");
  EXPECT_EQ(error_, "") << out;
  // Reverse index order.
  EXPECT_TRUE(has(logged(), "Extended script [AR0002.BCS] with [src.baf]\n"
                            "Extended script [AR0001.BCS] with [src.baf]\n"))
      << logged();
  EXPECT_EQ(file("override/AR0001.BCS"), bcs_of(block("tv_s") + block("tv_a")));
  EXPECT_FALSE(exists(dir_ + "/override/BALDUR.BCS"));
  EXPECT_FALSE(exists(dir_ + "/override/AR0001.ARE"));  // not a script
  EXPECT_EQ(file("override/NONE.BCS"), bcs_of(block("tv_s")));
  // An index name that would lead out of the override folder is passed over.
  run("EXTEND_TOP_REGEXP ~[.]~ ~src.baf~");
  EXPECT_EQ(error_, "");
  // This is where the name ../AR00X would have landed when joined to the override folder.
  EXPECT_FALSE(exists(dir_ + "/AR00X.BCS"));
  // Once the outside name is passed over, no script is left for the pattern, so the pattern itself
  // becomes the target. The other scripts do not match, as their names without extension have no
  // dot.
  EXPECT_TRUE(exists(dir_ + "/override/[.]"));
}

TEST_F(ScriptActionsTest, ExtendSourceThatFailsBecomesTheEmptyScript) {
  put("bad.baf", "IF True( THEN END\n");
  put("good.baf", block("tv_s"));
  put("u.tra", "@5 = ~extend text~\n");
  put("str.baf", "IF True() THEN RESPONSE #100 DisplayString(Myself,@5) END\n");
  struct Case {
    const char* action;
    const char* message;
  };
  // Three ways for a source to fail: it does not parse, it does not exist, or its patch writes at
  // offset 1000, far past its end. In each case an empty script is added, so the target keeps its
  // old bytes and the run goes on without an error.
  const Case cases[] = {
      {"EXTEND_TOP ~AR0001.BCS~ ~bad.baf~", "ERROR: parsing [bad.baf]: "},
      {"EXTEND_TOP ~AR0001.BCS~ ~missing.baf~", ""},
      {"EXTEND_TOP ~AR0001.BCS~ ~good.baf~ WRITE_LONG 1000 0",
       "ERROR: [good.baf] -> [AR0001.BCS] Patching Failed (EXTEND_TOP/BOTTOM)\n"},
  };
  for (const Case& c : cases) {
    const std::string out = run(c.action);
    EXPECT_EQ(error_, "") << c.action << "\n" << out;
    EXPECT_TRUE(has(out, c.message)) << out;
    EXPECT_EQ(file("override/AR0001.BCS"), bcs_a_) << c.action;
  }
  // The source is patched before it is read, with USING texts in force.
  std::string out = run(
      "EXTEND_BOTTOM ~AR0001.BCS~ ~good.baf~ REPLACE_TEXTUALLY ~tv_s~ ~tv_p~\n"
      "EXTEND_BOTTOM ~NEW.BCS~ ~str.baf~ USING ~u.tra~");
  EXPECT_EQ(error_, "") << out;
  // The patch changed tv_s to tv_p in the source text, so it ran before compiling; the source file
  // itself is only the starting point.
  EXPECT_EQ(file("override/AR0001.BCS"), bcs_of(block("tv_a") + block("tv_p")));
  // String 3 is the first number after the three strings the game was built with.
  EXPECT_EQ(text_of_strref(*game_, text_, 3), "extend text");
  EXPECT_EQ(text_.translations.size(), 1u);
}

TEST_F(ScriptActionsTest, BcsFrameStripping) {
  EXPECT_EQ(strip_bcs_frame(""), "");
  // The opening line and the closing line go, along with the line feed before the closing one, so
  // the result ends in "CR" without a line feed.
  EXPECT_EQ(strip_bcs_frame("SC\nCR\nx\nCR\nSC\n"), "CR\nx\nCR");
  EXPECT_EQ(strip_bcs_frame("SC\nSC\n"), "");
  // One text has no line feed at all, the other has lines but no capital letter. Both are refused
  // with a printed message as well as an exception.
  for (const char* bad : {"no line feed", "sc\nno capital letter\n"}) {
    ConsoleCapture capture;
    EXPECT_THROW(strip_bcs_frame(bad), Error) << bad;
    EXPECT_EQ(capture.text(), "ERROR: not a BCS script\n");
  }
}

TEST_F(ScriptActionsTest, ReplaceBcsBlockSwapsCompiledBlocks) {
  // old.baf and old.bcs hold the same block as text and in compiled form, and either must find it
  // in the buffer.
  put("old.baf", block("tv_a"));
  put("old.bcs", bcs_a_);
  put("new.baf", block("tv_n"));
  put("other.baf", block("tv_zz"));
  put("empty.bcs", "");
  put("junk.txt", "junk");
  std::string buf = bcs_ab_;
  EXPECT_EQ(patch(buf, "REPLACE_BCS_BLOCK ~old.baf~ ~new.baf~"), "");
  // Just the matching block is swapped; the second one keeps its place and its bytes.
  EXPECT_EQ(buf, bcs_of(block("tv_n") + block("tv_b")));
  buf = bcs_ab_;
  patch(buf, "REPLACE_BCS_BLOCK ~old.bcs~ ~new.baf~");
  EXPECT_EQ(buf, bcs_of(block("tv_n") + block("tv_b")));

  // A block that is not in the buffer and a file without any block are handled alike: a warning,
  // no error and an unchanged buffer.
  for (const char* old : {"other.baf", "empty.bcs"}) {
    buf = bcs_ab_;
    const std::string out = patch(buf, std::string("REPLACE_BCS_BLOCK ~") + old + "~ ~new.baf~");
    EXPECT_EQ(out, strprintf("WARNING: cannot find block matching [%s]\n", old));
    EXPECT_EQ(error_, "");
    EXPECT_EQ(buf, bcs_ab_);
  }
  // Unlike a block that is not found, a file that is no script at all ends the patch with an
  // error.
  EXPECT_EQ(patch(buf, "REPLACE_BCS_BLOCK ~junk.txt~ ~new.baf~"), "ERROR: not a BCS script\n");
  EXPECT_EQ(error_, "not a BCS script");

  // The regexp form takes its pattern and template from files and works on the plain text of the
  // buffer. For tv_a the group holds "a", so the template gives tv_aa, and each match in the
  // buffer is replaced.
  put("pattern", "tv_\\(.\\)");
  put("template", "tv_\\1\\1");
  buf = "SetGlobal(\"tv_a\") SetGlobal(\"tv_b\")";
  patch(buf, "REPLACE_BCS_BLOCK_REGEXP ~pattern~ ~template~");
  EXPECT_EQ(buf, "SetGlobal(\"tv_aa\") SetGlobal(\"tv_bb\")");
}

TEST_F(ScriptActionsTest, ApplyBcsPatchFailsOrCopiesOnBadChunks) {
  const std::string from = "a\nb\nc\nd\ne\nf\n";
  const std::string to = "a\nb\nc\nD\ne\nf\n";
  // One changed line makes one chunk, which is why the messages below count 1.
  put("p.patch", make_diff(from, to, 3));
  put("fallback", "the copy");
  std::string buf = from;
  EXPECT_EQ(patch(buf, "APPLY_BCS_PATCH ~p.patch~"), "");
  EXPECT_EQ(buf, to);
  // The buffer already holds the new text. The chunk is recognised as applied, which gives a
  // warning and leaves the buffer alone.
  patch(buf, "APPLY_BCS_PATCH ~p.patch~");
  EXPECT_TRUE(has(logged(), "WARNING: 1 chunks in patch file p.patch already applied.\n"));
  EXPECT_EQ(buf, to);

  // None of the chunk's lines occur here, so it can be neither applied nor taken as applied
  // already.
  buf = "something else\n";
  patch(buf, "APPLY_BCS_PATCH ~p.patch~");
  EXPECT_TRUE(has(logged(), "ERROR: Cannot apply patch p.patch (1 bad chunks).\n"));
  EXPECT_EQ(error_, "Cannot Apply Patch");
  buf = "something else\n";
  patch(buf, "APPLY_BCS_PATCH_OR_COPY ~p.patch~ ~fallback~");
  EXPECT_EQ(error_, "");
  // The fallback file replaces the whole buffer, and the bad chunk is no longer an error.
  EXPECT_EQ(buf, "the copy");
}

TEST_F(ScriptActionsTest, BufferConversionsBetweenSourceAndCompiledForms) {
  std::string buf = block("tv_c");
  patch(buf, "COMPILE_BAF_TO_BCS");
  EXPECT_EQ(buf, bcs_of(block("tv_c")));
  patch(buf, "DECOMPILE_BCS_TO_BAF");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(buf, block("tv_c"));
  // A failure leaves the buffer as it was and is no error.
  for (const char* conversion : {"COMPILE_BAF_TO_BCS", "DECOMPILE_BCS_TO_BAF"}) {
    // This text is neither valid source nor a compiled script, so it makes both conversions fail.
    buf = "IF True( THEN";
    patch(buf, conversion);
    EXPECT_EQ(error_, "") << conversion;
    EXPECT_EQ(buf, "IF True( THEN") << conversion;
  }

  buf = kDialogB;
  patch(buf, "COMPILE_D_TO_DLG");
  EXPECT_EQ(error_, "");
  EXPECT_EQ(buf.substr(0, 8), "DLG V1.0");
  // The dialogue compiled for the buffer must not stay loaded, or a later COMPILE could pick it
  // up.
  EXPECT_TRUE(d_.loaded.empty());
  // Both settings are switched on to show that the patch ignores them: its output has no "//", and
  // the setting is still on afterwards.
  settings_.comments = true;
  settings_.from_comments = true;
  patch(buf, "DECOMPILE_DLG_TO_D");
  EXPECT_EQ(error_, "");
  // The dialogue is named after the buffer, "f" in upper case, and not after the DB it was
  // compiled from.
  EXPECT_TRUE(has(buf, "BEGIN ~F~")) << buf;
  EXPECT_TRUE(has(buf, "SAY #2")) << buf;
  EXPECT_FALSE(has(buf, "//")) << buf;
  EXPECT_TRUE(settings_.comments);

  // The buffer can hold one dialogue, so sources that do not define exactly one are refused: an
  // addition to another dialogue, two dialogues, or none. The buffer keeps its source text.
  for (const char* d : {"APPEND ~DB~ IF ~~ THEN BEGIN u SAY #1 IF ~~ THEN EXIT END END",
                        "BEGIN ~X1~ BEGIN ~X2~", ""}) {
    buf = d;
    patch(buf, "COMPILE_D_TO_DLG");
    EXPECT_EQ(error_, "COMPILE_D_TO_DLG -- must simply define a DLG") << d;
    EXPECT_EQ(buf, d);
  }
}

}  // namespace
}  // namespace tarvo
