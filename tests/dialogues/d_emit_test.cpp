#include "dialogues/d_emit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/timings.h"
#include "dialogues/dlg.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

// Leaves trigger, action, journal and flags at their defaults, so the result prints as a bare `IF
// ~~ THEN` followed by the target unless a reply is given or the caller fills in more.
Transition to(TransitionTarget next, std::optional<TextRef> reply = std::nullopt) {
  Transition t;
  t.next = std::move(next);
  t.reply = std::move(reply);
  return t;
}

// `n` is an index into the string table that game() sets up, not a text. An empty trigger means
// that the state has none, and a missing weight leaves the trigger order to the state number.
DialogState say(StrRef n, std::string trigger = {}, std::vector<Transition> ts = {},
                std::optional<int32_t> weight = std::nullopt) {
  DialogState s;
  s.say = TextRef::by_index(n);
  s.trigger = std::move(trigger);
  s.transitions = std::move(ts);
  s.weight = weight;
  return s;
}

class DEmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These three states live outside the fixture object, so they are reset before each test to
    // keep messages, parse contexts and file state from carrying over.
    reset_output();
    reset_parse_contexts();
    reset_files_state();
  }

  // A game with a male table (entry 3 has a sound) and, when asked, a female table that
  // differs at entry 2; DLG files put into override by `dlgs`.
  GameContext& game(bool female = false, std::vector<Dialog> dlgs = {}) {
    builder_ = std::make_unique<test::GameBuilder>();
    // The signatures matter, not just the names: `I:StrRef*` marks the second argument of
    // DisplayString as a string number, which is what lets coupled output turn
    // `DisplayString(Myself,3)` into `@3`. An action absent from this table keeps its number as it
    // is.
    builder_->add_override("ACTION.IDS",
                           "IDS V1.0\n30 SetGlobal(S:Name*,S:Area*,I:Value*)\n"
                           "151 DisplayString(O:Object*,I:StrRef*)\n");
    builder_->add_override("TRIGGER.IDS", "IDS V1.0\n0x4023 True()\n");
    builder_->add_override("OBJECT.IDS", "IDS V1.0\n1 Myself\n");
    for (Dialog& d : dlgs) builder_->add_override(d.name + ".DLG", dlg_image(d));
    // The position is the string number, so 0 to 4 are valid and the 9 used in foo() is past the
    // end. Entry 4 contains a tilde, the usual delimiter, to force a different quoting.
    builder_->set_tlk({{"zero", ""}, {"one", ""}, {"two", ""}, {"three", "SND3"}, {"fo~ur", ""}});
    if (female) builder_->set_ftlk({{"zero", ""}, {"one", ""}, {"deux", ""}, {"three", "SND3"}});
    GameSettings settings;
    settings.game_dirs = {builder_->build()};
    game_ = std::make_unique<GameContext>(build_game(settings));
    dec_ = std::make_unique<Decompiler>(*game_, texts_);
    return *game_;
  }

  Decompiler& dec() { return *dec_; }

  // emit_d of `d` with the game's tables; the console output lands in `console`.
  std::string emit(const Dialog& d, std::string* tra = nullptr,
                   std::optional<int32_t> only = std::nullopt) {
    // The capture has to exist before emit_d runs, and its text is taken while it is still in
    // scope. A null `tra` asks for plain output, a non-null one for numbered strings with their
    // translations.
    ConsoleCapture capture;
    std::string out;
    emit_d(*dec_, d, "out.d", out, tra, only);
    console = capture.text();
    return out;
  }

  std::string console;
  TextState texts_;
  std::unique_ptr<test::GameBuilder> builder_;
  std::unique_ptr<GameContext> game_;
  // Declared last and so destroyed first, before the game, the text state and the builder that it
  // was made from.
  std::unique_ptr<Decompiler> dec_;
};

// The two states together hold each piece that the emitter can print: reply, trigger, action,
// flags, the three journal kinds, and targets inside the dialogue, outside it and at its end.
Dialog foo() {
  Dialog d;
  d.name = "FOO";
  Transition j = to(TransitionTarget::absolute("FOO", 1), TextRef::by_index(1));
  j.trigger = "True()";
  // The stored CR LF is expected to come out as a bare line feed inside the tildes.
  j.action = "SetGlobal(\"x\",\"GLOBAL\",1)\r\n";
  j.journal = JournalEntry{JournalKind::UnsolvedJournal, TextRef::by_index(2)};
  j.flags = 256;
  d.states.push_back(say(0, "True()", {j, to(TransitionTarget::absolute("BAR", 3))}));
  Transition sj = to(TransitionTarget::exit());
  sj.journal = JournalEntry{JournalKind::SolvedJournal, TextRef::by_index(3)};
  Transition jj = to(TransitionTarget::exit());
  // Index 9 has no entry in the table, so its comment must say so while the number itself is still
  // written.
  jj.journal = JournalEntry{JournalKind::Journal, TextRef::by_index(9)};
  d.states.push_back(say(1, "", {sj, jj}));
  return d;
}

TEST_F(DEmitTest, PrintsEveryPieceOfAStateAndTransition) {
  game();
  // A target in the dialogue's own name becomes GOTO with the state alone, while BAR needs EXTERN
  // with the name. A missing trigger still prints as `~~`, and `// from:` appears even when no
  // links are known.
  EXPECT_EQ(emit(foo()),
            "BEGIN ~FOO~\n"
            "\nIF ~True()~ THEN BEGIN 0 // from:\n"
            "  SAY #0 /* ~zero~ */\n"
            "  IF ~True()~ THEN REPLY #1 /* ~one~ */ DO ~SetGlobal(\"x\",\"GLOBAL\",1)\n~"
            " UNSOLVED_JOURNAL #2 /* ~two~ */ FLAGS 256 GOTO 1\n"
            "  IF ~~ THEN EXTERN ~BAR~ 3\n"
            "END\n"
            "\nIF ~~ THEN BEGIN 1 // from:\n"
            "  SAY #1 /* ~one~ */\n"
            "  IF ~~ THEN SOLVED_JOURNAL #3 /* ~three~ [SND3] */ EXIT\n"
            "  IF ~~ THEN JOURNAL #9 /* <Invalid Strref 9> */ EXIT\n"
            "END\n");
  EXPECT_EQ(console, "[out.d] created from [FOO.DLG]\n");
}

TEST_F(DEmitTest, StringFormsFollowTheSettings) {
  struct Case {
    bool comments, text;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {true, false, "  SAY #2 /* ~two~ ~deux~ */\n"},
      {true, true, "  SAY ~two~ ~deux~ /* #2 */\n"},
      {false, false, "  SAY #2\n"},
      {false, true, "  SAY ~two~ ~deux~\n"},
  };
  game(true);
  Dialog d;
  d.name = "FOO";
  // Non-zero flags are needed here, since they are what brings the remark after BEGIN. The check
  // with rfind at position 0 requires the output to start with that line.
  d.flags = 3;
  d.states.push_back(say(2));
  for (const Case& c : cases) {
    dec().settings.comments = c.comments;
    dec().settings.text = c.text;
    const std::string out = emit(d);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    // The flags remark belongs to the comments.
    EXPECT_EQ(out.rfind(c.comments ? "BEGIN ~FOO~ 3 // non-zero flags may indicate non-pausing "
                                     "dialogue\n"
                                   : "BEGIN ~FOO~ 3\n",
                        0),
              0u)
        << out;
  }
  // Identical texts in both tables print once.
  d.states[0].say = TextRef::by_index(1);
  dec().settings.comments = true;
  dec().settings.text = false;
  EXPECT_NE(emit(d).find("SAY #1 /* ~one~ */\n"), std::string::npos);
}

TEST_F(DEmitTest, NonTrivialWeightsGetTheBannerAndWeights) {
  game();
  Dialog d;
  d.name = "W";
  // State 0 has weight 2, while the later states 1 and 3 have weights 0 and 1, so both are tried
  // before it and the remark names `1 3`. State 1 gets no remark, because the only weighted state
  // after it has a higher weight.
  d.states.push_back(say(0, "True()", {}, 2));
  d.states.push_back(say(0, "True()", {}, 0));
  d.states.push_back(say(0, "", {}, std::nullopt));
  d.states.push_back(say(0, "True()", {}, 1));
  const std::string out = emit(d);
  EXPECT_NE(out.find("BEGIN ~W~\n//////////////////////////////////////////////////\n"
                     "// WARNING: this file contains non-trivial WEIGHTs\n"
                     "//////////////////////////////////////////////////\n"),
            std::string::npos);
  EXPECT_NE(out.find("\nIF WEIGHT #2 /* Triggers after states #: 1 3 even though they appear "
                     "after this state */\n~True()~ THEN BEGIN 0"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nIF WEIGHT #0 ~True()~ THEN BEGIN 1"), std::string::npos);
  EXPECT_NE(out.find("\nIF ~~ THEN BEGIN 2"), std::string::npos);  // no trigger, no weight
  EXPECT_NE(out.find("\nIF WEIGHT #1 ~True()~ THEN BEGIN 3"), std::string::npos);

  // Turning comments off removes the banner and the remark but must keep the WEIGHT clause, which
  // carries the order itself.
  dec().settings.comments = false;
  const std::string bare = emit(d);
  EXPECT_EQ(bare.find("WARNING"), std::string::npos);
  EXPECT_NE(bare.find("\nIF WEIGHT #2 ~True()~ THEN BEGIN 0\n"), std::string::npos) << bare;

  // Triggers stored in state order: no banner, no WEIGHT.
  d.states = {say(0, "True()", {}, 0), say(0, "", {}), say(0, "True()", {}, 1)};
  dec().settings.comments = true;
  const std::string plain = emit(d);
  EXPECT_EQ(plain.find("WEIGHT"), std::string::npos) << plain;
}

TEST_F(DEmitTest, FromCommentsListLinksOnce) {
  game();
  Dialog d;
  d.name = "FOO";
  d.states.push_back(say(0));
  // A link holds the source dialogue, its state and the transition's position. A source in the
  // same dialogue prints as `1.2`, one from elsewhere with its name, as `BAR:4.0`.
  dec().links.add("FOO", 0, {"FOO", 1, 2});
  dec().links.add("FOO", 0, {"BAR", 4, 0});
  dec().links.add("FOO", 0, {"FOO", 1, 2});  // the same file read twice
  EXPECT_NE(emit(d).find("BEGIN 0 // from: 1.2 BAR:4.0\n"), std::string::npos);
  dec().settings.from = false;
  EXPECT_NE(emit(d).find("BEGIN 0\n"), std::string::npos);
}

TEST_F(DEmitTest, FailingStatesAndTransitionsAreReportedAndLeftOut) {
  game();
  Dialog d;
  d.name = "FOO";
  // Failure is handled at two levels. Each of these three transitions fails alone, so state 0
  // keeps its SAY and END, whereas state 1 fails on its own text and disappears whole. emit_d
  // reports both kinds and goes on.
  d.states.push_back(say(0, "", {to(TransitionTarget::symbolic("FOO", "x")),
                                 to(TransitionTarget::copy_trans("FOO", "1")),
                                 to(TransitionTarget::exit(), TextRef::literal("lit"))}));
  DialogState lit = say(0);
  lit.say = TextRef::by_translation(4);
  d.states.push_back(lit);
  d.states.push_back(say(4));  // its text holds a tilde
  d.states.push_back(say(1, "", {to(TransitionTarget::exit())}));
  const std::string out = emit(d);
  EXPECT_NE(console.find("ERROR: problem emitting trans 0: emit_d : symbolic next\n"
                         "ERROR: problem emitting trans 1: emit_d : unresolved COPY_TRANS\n"
                         "ERROR: problem emitting trans 2: emit_d:ts: lse\n"
                         "ERROR: problem emitting state 1: emit_d:ts: ts\n"),
            std::string::npos)
      << console;
  // The third transition fails at its reply, after its opening words. Finding them in the output
  // would mean that a failed transition had left half a line behind.
  EXPECT_EQ(out.find("IF ~~ THEN REPLY"), std::string::npos);
  EXPECT_NE(out.find("BEGIN 0 // from:\n  SAY #0 /* ~zero~ */\nEND\n"), std::string::npos);
  EXPECT_NE(out.find("SAY #4 /* \"fo~ur\" */"), std::string::npos);
  // The state after the failures is complete.
  EXPECT_NE(out.find("BEGIN 3 // from:\n  SAY #1 /* ~one~ */\n  IF ~~ THEN EXIT\nEND\n"),
            std::string::npos)
      << out;
}

TEST_F(DEmitTest, FiltersChooseStates) {
  game();
  Dialog d;
  d.name = "FOO";
  // Odd states get a trigger and even ones none, which is what the toplevel filter tells apart. `i
  // % 4` keeps the texts clear of the entry with the tilde.
  for (int i = 0; i < 5; ++i) d.states.push_back(say(i % 4, i % 2 ? "True()" : ""));
  auto begins = [&](const std::string& out) {
    std::string got;
    for (size_t p = out.find("THEN BEGIN "); p != std::string::npos;
         p = out.find("THEN BEGIN ", p + 1)) {
      // The searched words are 11 characters long, so this takes the single digit after them. It
      // works only while state numbers stay below 10.
      got += out.substr(p + 11, 1);
    }
    return got;
  };
  EXPECT_EQ(begins(emit(d)), "01234");
  dec().settings.toplevel = true;
  EXPECT_EQ(begins(emit(d)), "13");
  dec().settings.toplevel = false;
  // Both ends of a range are included: `{0, 1}` gives states 0 and 1, and `{4, 4}` gives state 4
  // alone. An empty list means no restriction.
  dec().settings.states = {{0, 1}, {4, 4}};
  EXPECT_EQ(begins(emit(d)), "014");
  dec().settings.states.clear();
  // Asking for one state yields a fragment, so neither the BEGIN line of the dialogue nor the
  // console message is produced.
  const std::string one = emit(d, nullptr, 2);
  EXPECT_EQ(begins(one), "2");
  EXPECT_EQ(one.find("BEGIN ~"), std::string::npos);
  EXPECT_EQ(console, "");  // no "created" line for a single state
}

TEST_F(DEmitTest, CoupledOutputNumbersStringsOncePerPass) {
  game(true);
  Dialog d;
  d.name = "FOO";
  Transition t = to(TransitionTarget::exit(), TextRef::by_index(2));
  t.action = "DisplayString(Myself,3)";
  Transition unknown = to(TransitionTarget::exit());
  unknown.action = "NoSuchAction(3)";
  // Numbers are given in order of first use: text 1 becomes @1, the reply @2, and the string
  // inside the action @3. The next state says text 2 again and so must reuse @2.
  d.states.push_back(say(1, "", {t, unknown}));
  d.states.push_back(say(2));
  std::string tra;
  const std::string out = emit(d, &tra);
  EXPECT_NE(out.find("  SAY @1 /* ~one~ #1 */\n"
                     "  IF ~~ THEN REPLY @2 /* ~two~ #2 */ DO ~DisplayString(Myself,@3)\n~ EXIT\n"
                     "  IF ~~ THEN DO ~NoSuchAction(3)~ EXIT\n"),
            std::string::npos)
      << out;
  // In the translation text the female form follows only where it differs, as for `~deux~`.
  EXPECT_NE(out.find("  SAY @2 /* ~two~ #2 */\n"), std::string::npos);
  EXPECT_EQ(tra,
            "// FOO translation file\n"
            "@1   = ~one~\n"
            "@2   = ~two~ ~deux~\n"
            "@3   = ~three~ [SND3]\n");

  // The same pass goes on numbering and reuses numbers; --transref and --nocom.
  dec().settings.transref = true;
  dec().settings.comments = false;
  Dialog bar;
  bar.name = "BAR";
  bar.states = {say(3), say(0)};
  std::string tra2;
  // Text 3 already has @3 from the first emit, so only text 0 is new. It takes @4 and is the sole
  // entry in `tra2`, given as a table number because of transref.
  const std::string out2 = emit(bar, &tra2);
  EXPECT_NE(out2.find("  SAY @3\n"), std::string::npos) << out2;
  EXPECT_NE(out2.find("  SAY @4\n"), std::string::npos);
  EXPECT_EQ(tra2, "@4   = #0 /* ~zero~ */\n");
}

TEST_F(DEmitTest, TransitiveEmitsExternalStatesOnce) {
  Dialog bar;
  bar.name = "BAR";
  // BAR 0 and BAR 1 point at each other, so following them ends only if states already printed are
  // remembered. GONE has no file and must not stop the output.
  bar.states.push_back(say(0, "", {to(TransitionTarget::absolute("BAR", 1))}));
  bar.states.push_back(say(1, "", {to(TransitionTarget::absolute("BAR", 0)),
                                   to(TransitionTarget::absolute("GONE", 0))}));
  game(false, {bar});
  dec().settings.transitive = true;
  // Without the from comment a BEGIN line ends right after its number, which lets the searches
  // below tell `BEGIN 0` from `BEGIN BAR 0`.
  dec().settings.from = false;
  Dialog d;
  d.name = "FOO";
  d.states.push_back(say(0, "", {to(TransitionTarget::absolute("BAR", 0)),
                                 to(TransitionTarget::absolute("BAR", 7))}));
  d.states.push_back(say(1, "", {to(TransitionTarget::absolute("BAR", 1))}));
  const std::string out = emit(d);
  const std::string bar0 = "\n/* IF ~~ THEN BEGIN BAR 0\n  SAY #0 /* ~zero~ */\n"
                           "  IF ~~ THEN EXTERN ~BAR~ 1\nEND */\n";
  const std::string bar1 = "\n/* IF ~~ THEN BEGIN BAR 1\n";
  const size_t foo0 = out.find("BEGIN 0\n");
  const size_t foo1 = out.find("BEGIN 1\n");
  ASSERT_NE(foo1, std::string::npos) << out;
  const size_t b0 = out.find(bar0);
  const size_t b1 = out.find(bar1);
  ASSERT_NE(b0, std::string::npos) << out;
  ASSERT_NE(b1, std::string::npos) << out;
  EXPECT_LT(foo0, b0);
  EXPECT_LT(b1, foo1);
  // Once each in the drain after state 0 (BAR 7 does not exist and is left out).
  const std::string first_drain = out.substr(foo0, foo1 - foo0);
  // The second search starts one character past the first match, so finding nothing proves that
  // the block occurs exactly once.
  EXPECT_EQ(first_drain.find(bar0, first_drain.find(bar0) + 1), std::string::npos);
  EXPECT_EQ(first_drain.find(bar1, first_drain.find(bar1) + 1), std::string::npos);
  EXPECT_EQ(first_drain.find("BAR 7"), std::string::npos);
  // State 1 of FOO reaches BAR 1 again after that drain ended: it prints again there.
  EXPECT_NE(out.find(bar1, foo1), std::string::npos);

  // With comments off the external states are no longer wrapped in comment marks and stand as
  // ordinary text.
  dec().settings.comments = false;
  const std::string bare = emit(d);
  EXPECT_NE(bare.find("\nIF ~~ THEN BEGIN BAR 0\n  SAY #0\n  IF ~~ THEN EXTERN ~BAR~ 1\nEND\n"),
            std::string::npos)
      << bare;
}

TEST_F(DEmitTest, VariablesAreSubstitutedInScriptTexts) {
  game();
  VarStore vars;
  vars.set_var_string("who", "Myself");
  dec().vars = &vars;
  Dialog d;
  d.name = "FOO";
  // Two changes are checked at once: `%who%` is replaced, and the whole run of blanks and line
  // breaks after the closing parenthesis shrinks to one line feed.
  d.states.push_back(say(0, "See(%who%)  \r\n\t True()"));
  EXPECT_NE(emit(d).find("IF ~See(Myself)\nTrue()~ THEN"), std::string::npos);
}

class DecompileDlgTest : public DEmitTest {};

TEST_F(DecompileDlgTest, WritesTheDFileAndTheTraFile) {
  Dialog foo;
  foo.name = "FOO";
  foo.states.push_back(say(1, "", {to(TransitionTarget::exit())}));
  GameContext& g = game(false, {foo});
  test::TempDir out;
  dec().settings.trans = true;
  dec().creator = "prog";
  dec().version = "9";
  {
    ConsoleCapture capture;
    decompile_dlg(dec(), "FOO", out.path(), "", nullptr);
    console = capture.text();
  }
  const std::string d_path = out.path() + "/FOO.d";
  EXPECT_NE(console.find("[" + out.path() + "/FOO.tra] created as translation file\n"),
            std::string::npos)
      << console;
  // The D text refers to `@1` because trans is set, and the text itself goes to the .tra file. No
  // female table was built, hence `(none)` for dialogF.
  EXPECT_EQ(test::read_file_bytes(d_path),
            "// creator  : prog (version 9)\n"
            "// argument : FOO.DLG\n"
            "// game     : " + g.game_dir + "\n"
            "// source   : " + g.game_dir + "/override/FOO.DLG\n"
            "// dialog   : " + g.dialog_path + "\n"
            "// dialogF  : (none)\n\n"
            "BEGIN ~FOO~\n\nIF ~~ THEN BEGIN 0 // from:\n  SAY @1 /* ~one~ #1 */\n"
            "  IF ~~ THEN EXIT\nEND\n");
  EXPECT_EQ(test::read_file_bytes(out.path() + "/FOO.tra"),
            "// FOO translation file\n@1   = ~one~\n");

  // A named report file; no header.
  dec().settings.header = false;
  dec().settings.trans = false;
  {
    ConsoleCapture capture;
    // The report name replaces the default `FOO.d` and is resolved inside the output directory.
    decompile_dlg(dec(), "FOO", out.path(), "x.txt", nullptr);
  }
  EXPECT_EQ(test::read_file_bytes(out.path() + "/x.txt").rfind("BEGIN ~FOO~\n", 0), 0u);
}

TEST_F(DecompileDlgTest, MissingDialogueIsReported) {
  game();
  test::TempDir out;
  ConsoleCapture capture;
  // A dialogue that cannot be found is both reported on the console and thrown, unlike one that is
  // found but cannot be decoded.
  EXPECT_THROW(decompile_dlg(dec(), "NOPE", out.path(), "", nullptr), NotFound);
  EXPECT_NE(capture.text().find("ERROR: problem loading [NOPE]: "), std::string::npos);
}

TEST_F(DecompileDlgTest, UndecodableDialogueGivesTheBeginLineOnly) {
  game();
  test::TempDir out;
  // The signature is right but the data is shorter than a header, so reading gives an empty
  // dialogue. The result is a file with no states rather than an exception.
  test::write_file_bytes(game_->game_dir + "/override/BAD.DLG", "DLG V1.0 and then garbage");
  {
    ConsoleCapture capture;
    dec().settings.header = false;
    decompile_dlg(dec(), "BAD", out.path(), "", nullptr);
  }
  EXPECT_EQ(test::read_file_bytes(out.path() + "/BAD.d"), "BEGIN ~BAD~\n");
}

}  // namespace
}  // namespace tarvo
