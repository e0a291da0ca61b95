/*
 * Runs hand-made dialogue actions through the compiler in memory and checks both the resulting
 * dialogues and the exact console messages. Each test starts from a small game built by the
 * fixture, and compile() wraps the actions as if they had been parsed from one source and passes
 * them to process_d_actions, which leaves its results in the context. The assertions read them
 * there. A second compile() in the same test starts again from the game's own dialogues, so edits
 * do not add up. A few tests go on to write the dialogues to disk.
 */
#include "dialogues/d_compile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "dialogues/dlg.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

// An empty action argument leaves the field unset instead of storing an empty string, since the
// tests tell a missing action from a present one.
Transition to(TransitionTarget next, std::string action = {}) {
  Transition t;
  t.next = std::move(next);
  if (!action.empty()) t.action = std::move(action);
  return t;
}

// Sets only the trigger and leaves the target at its default. The trigger doubles as a name by
// which tests recognise the transition.
Transition exit_with(std::string trigger) {
  Transition t;
  t.trigger = std::move(trigger);
  return t;
}

DialogState state(std::string label, std::vector<Transition> ts = {}, std::string trigger = {},
                  std::optional<int32_t> weight = std::nullopt) {
  DialogState s;
  // Entry 1 exists in the fixture's table, so these states resolve without queueing a new string.
  // Tests that count or number new strings depend on that.
  s.say = TextRef::by_index(1);
  s.label = std::move(label);
  s.transitions = std::move(ts);
  s.trigger = std::move(trigger);
  s.weight = weight;
  return s;
}

// The game's FOO: 4 states; state 1 has three transitions whose triggers name them.
Dialog game_foo() {
  Dialog d;
  d.name = "FOO";
  // Weight 0 on state 0 and weight 1 on state 2 follow the order of the states, which makes FOO's
  // weights the trivial ones that REPLACE treats specially.
  d.states.push_back(state("0", {to(TransitionTarget::absolute("FOO", 1))}, "True()", 0));
  d.states.push_back(state("1", {exit_with("t0"), exit_with("t1"), exit_with("t2")}));
  d.states.push_back(state("2", {}, "See(Player1)", 1));
  // The two exits have different actions, which the INTERJECT_COPY_TRANS2 case needs for its
  // warning.
  d.states.push_back(state("3", {to(TransitionTarget::exit(), "A()"), to(TransitionTarget::exit(), "B()")}));
  return d;
}

class DCompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Output, parse contexts and file handling keep state outside the fixture, so a test would
    // otherwise start with what the previous one left there.
    reset_output();
    reset_parse_contexts();
    reset_files_state();
    builder_ = std::make_unique<test::GameBuilder>();
    Dialog foo = game_foo();
    Dialog weighted = game_foo();
    weighted.name = "WFOO";
    // Swapping the weights makes their order run against the order of the states: state 2 now
    // comes before state 0. WFOO is therefore the non-trivial counterpart of FOO.
    weighted.states[0].weight = 1;
    weighted.states[2].weight = 0;
    // FOO and WFOO are listed in the KEY (for the name patterns), BAR is loose only.
    builder_->add_biff("data/dlg.bif", {{"FOO", "DLG", dlg_image(foo)},
                                        {"WFOO", "DLG", dlg_image(weighted)},
                                        {"FAB", "ITM", "x"}});
    Dialog bar;
    bar.name = "BAR";
    bar.states.push_back(state("0", {exit_with("b")}));
    builder_->add_override("BAR.DLG", dlg_image(bar));
    // With two entries in the table, the first new string gets number 2.
    builder_->set_tlk({{"zero", ""}, {"one", ""}});
    GameSettings settings;
    settings.game_dirs = {builder_->build()};
    game_ = std::make_unique<GameContext>(build_game(settings));
    // Ties the text state to the game, so it has to follow the creation of game_.
    set_parse_game(texts_, game_.get());
  }

  // Compiles the actions (all from "a.d"); the console output lands in `console`, without
  // the "[...]" progress lines.
  void compile(std::vector<DAction> actions) {
    // Runs one list of actions from a fresh context and may let the compiler's exception through
    // to the test.
    std::vector<PendingDAction> pending;
    for (DAction& a : actions) pending.push_back({"a.d", std::move(a)});
    // Drops the dialogues of the previous call, so each call reads them from the game again. The
    // counter for generated labels survives, as the chain test shows.
    ctx_.clear();
    ConsoleCapture capture;
    // The copying is done in a destructor so that it also happens when processing throws; tests
    // read `console` after EXPECT_THROW. Since keep is declared after capture, it is destroyed
    // first, while the captured text is still available.
    struct Keep {
      ConsoleCapture& capture;
      std::string& console;
      ~Keep() {
        console.clear();
        const std::string all = capture.text();
        for (size_t p = 0; p < all.size();) {
          size_t e = all.find('\n', p);
          // Steps past the line end, or to the end of the text if the last line has none, so an
          // unfinished last line is kept too.
          e = e == std::string::npos ? all.size() : e + 1;
          if (all[p] != '[') console += all.substr(p, e - p);
          p = e;
        }
      }
    } keep{capture, console};
    process_d_actions(*game_, texts_, ctx_, pending);
  }

  // Throws if the dialogue was not loaded. The reference points into the context, so it must not
  // be used after another compile().
  const Dialog& dlg(const std::string& name) { return ctx_.loaded.at(name); }
  const std::vector<Transition>& trans(const std::string& name, size_t s) {
    return dlg(name).states.at(s).transitions;
  }
  // The triggers of the transitions of FOO state `s`, joined with "|".
  std::string triggers(size_t s, const std::string& name = "FOO") {
    std::string out;
    // A transition without a trigger appears as "-", so it still takes a visible place in the
    // joined string.
    for (const Transition& t : trans(name, s)) out += (out.empty() ? "" : "|") + t.trigger.value_or("-");
    return out;
  }

  std::string console;
  TextState texts_;
  DContext ctx_;
  std::unique_ptr<test::GameBuilder> builder_;
  std::unique_ptr<GameContext> game_;
};

TEST_F(DCompileTest, BeginTwiceFails) {
  Dialog n;
  n.name = "NEW";
  // The first BEGIN succeeds and the second is rejected in the preprocessing step, which is why
  // the message names CREATE.
  EXPECT_THROW(compile({DCreate{n}, DCreate{n}}), Error);
  EXPECT_NE(console.find("Adding NEW to internal list of available DLGs\n"
                         "BEGIN NEW when NEW is already loaded/created\n"
                         "(you should say BEGIN NEW exactly once and before APPEND NEW, etc.)\n"
                         "ERROR: preprocessing CREATE [a.d]: invalid D file\n"),
            std::string::npos)
      << console;
  // BEGIN of a dialogue that an APPEND_EARLY loaded earlier is the same mistake only when it
  // comes first in the list; BEGIN FOO alone shadows the game's FOO.
  Dialog foo;
  foo.name = "FOO";
  compile({DCreate{foo}});
  // The new FOO has no states, so the four of the game's own FOO were not merged into it.
  EXPECT_TRUE(dlg("FOO").states.empty());
}

TEST_F(DCompileTest, NewDialogueResolvesLabelsAndStrings) {
  Dialog n;
  n.name = "NEW";
  // The label b belongs to a state that comes later, so it can be resolved only when the whole
  // dialogue is known.
  DialogState a = state("a", {to(TransitionTarget::symbolic("NEW", "b"))});
  a.say = TextRef::literal("brand new");
  // Neither FOO nor ELSE is loaded by these actions. Their labels read as numbers and are taken as
  // they stand, without checking that ELSE exists.
  DialogState b = state("b", {to(TransitionTarget::symbolic("FOO", "2")),
                              to(TransitionTarget::symbolic("ELSE", "5"))});
  n.states = {a, b};
  // APPEND to a dialogue the game does not have: its states are numbered from 0.
  DAppend more;
  more.dialog = "GONE";
  more.states = {state("x", {to(TransitionTarget::symbolic("GONE", "y"))}), state("y")};
  compile({DCreate{n}, more});
  EXPECT_EQ(trans("NEW", 0)[0].next, TransitionTarget::absolute("NEW", 1));
  EXPECT_EQ(trans("NEW", 1)[0].next, TransitionTarget::absolute("FOO", 2));
  EXPECT_EQ(trans("NEW", 1)[1].next, TransitionTarget::absolute("ELSE", 5));
  EXPECT_EQ(trans("GONE", 0)[0].next, TransitionTarget::absolute("GONE", 1));
  EXPECT_EQ(dlg("NEW").states[0].say, TextRef::by_index(2));  // queued after the 2 entries
  // Only the literal was queued; the other states use entry 1.
  EXPECT_EQ(texts_.pending.size(), 1u);

  test::TempDir out;
  std::vector<std::string> written;
  {
    ConsoleCapture capture;
    written = write_loaded_dialogs(ctx_, out.path());
  }
  // The two are NEW and GONE.
  EXPECT_EQ(written.size(), 2u);  // FOO 2 needed no lookup: it is not written
  const std::string image = test::read_file_bytes(out.path() + "/NEW.dlg");
  // Reading the file back must give the dialogue still held in memory, which also shows that a
  // successful write leaves the context filled.
  EXPECT_EQ(read_dlg("NEW", image), [&] {
    Dialog expect = dlg("NEW");
    return expect;
  }());
}

TEST_F(DCompileTest, LabelResolution) {
  Dialog n;
  n.name = "NEW";
  // The states sit at 0 to 3: one label is used twice, and the last reads as a number that differs
  // from its position.
  n.states = {state("a"), state("dup"), state("dup"), state("12")};
  compile({DCreate{n}});
  struct Case {
    const char* dialog;
    const char* label;
    int32_t expected;  // -1: fails
    const char* message;
  };
  // Dialogue names ignore case but labels do not: "new" finds NEW, while "A" does not find "a". In
  // a loaded dialogue an unknown numeric label is accepted with a warning and no range check, so 7
  // passes although there are only 4 states. For a dialogue that is not loaded the label must be a
  // number, and hexadecimal counts, so 0x10 gives 16.
  const std::vector<Case> cases = {
      {"NEW", "a", 0, ""},
      {"new", "12", 3, ""},  // a label that reads as a number is found by name first
      {"NEW", "dup", -1, "ERROR: internal label [dup] appears 2 times in processed DLG [NEW]\n"},
      {"NEW", "7", 7, "WARNING: internal label [7] not found in processed DLG [NEW]\n"},
      {"NEW", "A", -1,
       "ERROR: Cannot resolve internal symbolic label [A] for DLG [NEW]\nKnown labels: a dup dup "
       "12\n"},
      {"XYZ", "0x10", 16, ""},
      {"XYZ", "bar", -1, "ERROR: Cannot resolve external symbolic label [bar] for DLG [XYZ]\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture capture;
    if (c.expected < 0) {
      EXPECT_THROW(resolve_label(ctx_, c.dialog, c.label), Error) << c.label;
    } else {
      EXPECT_EQ(resolve_label(ctx_, c.dialog, c.label), c.expected) << c.label;
    }
    EXPECT_EQ(capture.text(), c.message) << c.label;
  }
}

TEST_F(DCompileTest, ExtendPositions) {
  struct Case {
    bool top;
    std::optional<int32_t> position;
    const char* expected;
    const char* warning;
  };
  // With positions counted from 0, TOP inserts before the transition at the position and BOTTOM
  // after it: for 1 that is before t1 and after t1. BOTTOM at 0 is the exception and appends, as
  // it does without a position. A position past the three transitions gives a warning but still
  // inserts, TOP 3 just before t2 and BOTTOM 9 right after t0.
  const std::vector<Case> cases = {
      {true, std::nullopt, "N|t0|t1|t2", ""},
      {false, std::nullopt, "t0|t1|t2|N", ""},
      {true, 1, "t0|N|t1|t2", ""},
      {false, 1, "t0|t1|N|t2", ""},
      {true, 0, "N|t0|t1|t2", ""},
      {false, 0, "t0|t1|t2|N", ""},
      {true, 3, "t0|t1|N|t2", "WARNING: EXTEND_TOP #position 3 out of range 0-3\n"},
      {false, 9, "t0|N|t1|t2", "WARNING: EXTEND_BOTTOM #position 9 out of range 0-3\n"},
  };
  for (const Case& c : cases) {
    DExtend e;
    e.dialog = "FOO";
    // State 9 does not exist. It is reported and skipped, while state 1 from the same list is
    // still extended. Both messages appear in every case, after the one about the position.
    e.labels = {"1", "9"};
    e.position = c.position;
    e.transitions = {exit_with("N")};
    if (c.top) {
      compile({DExtendTop{e}});
    } else {
      compile({DExtendBottom{e}});
    }
    EXPECT_EQ(triggers(1), c.expected);
    EXPECT_EQ(console, std::string(c.warning) +
                           "WARNING: internal label [9] not found in processed DLG [FOO]\n" +
                           strprintf("WARNING: %s state #9 out of range 0-4, SKIPPED\n",
                                     c.top ? "EXTEND_TOP" : "EXTEND_BOTTOM"));
  }
  DExtend bad;
  bad.dialog = "FOO";
  bad.labels = {"1"};
  // A negative position is an error that ends processing, unlike one that is too large.
  bad.position = -1;
  EXPECT_THROW(compile({DExtendTop{bad}}), Error);
  EXPECT_NE(console.find("ERROR: processing .D actions [a.d]: EXTEND_TOP #position must be "
                         "non-negative\n"),
            std::string::npos);
  bad.labels = {"2"};  // no transitions to put a position among
  bad.position = 0;
  EXPECT_THROW(compile({DExtendBottom{bad}}), Error);
}

TEST_F(DCompileTest, ReplaceKeepsTheWeightOfTheDialogue) {
  // FOO's weights are trivial.
  DReplace r;
  r.dialog = "FOO";
  // Three cases in one action: state 2 asks for weight 5, state 3 has no conflict, and 8 lies
  // beyond the dialogue's four states.
  r.states = {state("2", {}, "New()", 5), state("3"), state("8")};
  compile({r});
  EXPECT_EQ(dlg("FOO").states[2].trigger, "New()");
  // The trigger is the new one, but the weight stays at the 1 that FOO had.
  EXPECT_EQ(dlg("FOO").states[2].weight, 1);
  // The replacement for state 8 is dropped with a warning and not appended.
  EXPECT_EQ(dlg("FOO").states.size(), 4u);
  EXPECT_EQ(console,
            "WARNING: REPLACE ignoring specified WEIGHT for state 2 (5).  DLG has trivial "
            "weights, using weight from DLG (1).  Use SET_WEIGHT if you want to change state "
            "weights.\n"
            "WARNING: internal label [8] not found in processed DLG [FOO]\n"
            "WARNING: REPLACE 8 out of range 0-4\n");
  // WFOO's are not: its two triggered states are both out of place.
  r.dialog = "WFOO";
  r.states = {state("0", {}, "X()"), state("2", {}, "Y()", 7), state("2b")};
  // Makes the third replacement aim at state 2 as well. Its weight of 0 equals the one in the
  // dialogue, so it causes no warning, whereas the 7 before it does.
  r.states[2].label = "2";
  r.states[2].weight = 0;
  compile({r});
  EXPECT_EQ(dlg("WFOO").states[0].weight, 1);
  EXPECT_EQ(dlg("WFOO").states[2].weight, 0);
  EXPECT_EQ(console,
            "WARNING: REPLACE specifies no WEIGHT for state 0 and DLG uses non-trivial weights.  "
            "Using weight from DLG (1). [2]\n"
            "WARNING: REPLACE ignoring specified WEIGHT for state 2 (7).  Using weight from DLG "
            "(0).  Use SET_WEIGHT if you want to change state weights. [2]\n");
}

TEST_F(DCompileTest, StateAndTransitionEdits) {
  DAddStateTrigger ast;
  ast.dialog = "FOO";
  ast.labels = {"1", "0"};
  ast.trigger = "A()";
  DReplaceStateTrigger rst;
  rst.dialog = "FOO";
  rst.labels = {"2"};
  rst.trigger = "R()";
  DAddTransTrigger att;
  att.dialog = "FOO";
  att.labels = {"1"};
  att.trigger = "C()";
  // The list mixes a valid index, one beyond the three transitions and a hexadecimal one. Index 5
  // is passed over without a message, and 0x2 means transition 2.
  att.transitions = {"0", "5", "0x2"};
  DAddTransAction ata;
  ata.dialog = "FOO";
  ata.labels = {"3"};
  // No transition list is given, so the action goes to both transitions of state 3.
  ata.action = "D()";
  DReplaceSay rs;
  rs.dialog = "foo";
  rs.label = "3";
  rs.text = TextRef::by_index(0);
  DSetWeight sw;
  sw.dialog = "foo";
  sw.label = "3";
  sw.weight = 4;
  // Copied after sw is complete, so it differs only in the label, which names a state out of
  // range.
  DSetWeight beyond = sw;
  beyond.label = "40";
  compile({ast, rst, att, ata, rs, sw, beyond});
  const Dialog& foo = dlg("FOO");
  // The added trigger goes in front with a line break after it. State 1 had an empty trigger, so
  // the break ends the text; state 0 had True(), which follows it.
  EXPECT_EQ(foo.states[1].trigger, "A()\r\n");
  EXPECT_EQ(foo.states[0].trigger, "A()\r\nTrue()");
  EXPECT_EQ(foo.states[2].trigger, "R()");
  // Transitions 0 and 2 were changed, and t1 in between was left alone.
  EXPECT_EQ(triggers(1), "C()\r\nt0|t1|C()\r\nt2");
  EXPECT_EQ(trans("FOO", 3)[0].action, "D()\r\nA()");
  EXPECT_EQ(trans("FOO", 3)[1].action, "D()\r\nB()");
  EXPECT_EQ(foo.states[3].say, TextRef::by_index(0));
  EXPECT_EQ(foo.states[3].weight, 4);
  EXPECT_EQ(console,
            "WARNING: internal label [40] not found in processed DLG [FOO]\n"
            "WARNING: SET_WEIGHT state #40 out of range 0-4, SKIPPED\n");

  // A word is not skipped like an index that is too large: it cannot be read as a number and stops
  // processing.
  att.transitions = {"two"};
  EXPECT_THROW(compile({att}), Error);
  EXPECT_NE(console.find("ERROR: processing .D actions [a.d]: Not An Integer\n"),
            std::string::npos);
}

TEST_F(DCompileTest, ReplaceTextUsesRegularExpressions) {
  DReplaceTriggerText rtt;
  rtt.dialog = "FOO";
  // Escaped parentheses form a group here, and plain ones match themselves.
  rtt.old_text = "t\\([0-9]\\)";
  // After C++ unescaping the replacement is u, group 1 and an escaped backslash, so t0 becomes u0
  // followed by one backslash.
  rtt.new_text = "u\\1\\\\";
  DReplaceActionText rat;
  // With regexp set, the names are patterns matched against the dialogues listed in the KEY. A
  // pattern that matches none, like the second, is not an error.
  rat.dialogs = {"f.*", "nothing"};
  rat.old_text = "A()";  // plain parentheses are ordinary characters
  rat.new_text = "Z";
  rat.regexp = true;
  compile({rtt, rat});
  EXPECT_EQ(triggers(1), "u0\\|u1\\|u2\\");
  EXPECT_EQ(trans("FOO", 3)[0].action, "Z");
  EXPECT_EQ(trans("FOO", 3)[1].action, "B()");
  // The pattern matched FOO only (case ignored); WFOO and the item are not touched.
  EXPECT_EQ(ctx_.loaded.count("WFOO"), 0u);
  EXPECT_EQ(ctx_.loaded.count("FAB"), 0u);
}

TEST_F(DCompileTest, CopyTransCopiesTheStateAsItWasBeforeTheActions) {
  DExtendBottom first;
  first.dialog = "FOO";
  first.labels = {"3"};
  // This transition is added to FOO 3 ahead of the APPEND in the list, yet the copy below must not
  // contain it.
  first.transitions = {exit_with("late")};
  DAppend a;
  a.dialog = "FOO";
  a.states = {state("new", {exit_with("own"), to(TransitionTarget::copy_trans("foo", "3")),
                            to(TransitionTarget::copy_trans("BAR", "0"))})};
  compile({first, a});
  // The state's own transition comes first, then the two of FOO 3 without triggers, then the one
  // of BAR 0. Each COPY_TRANS is replaced in place by what it copies, and "late" is absent.
  EXPECT_EQ(triggers(4), "own|-|-|b");
  EXPECT_EQ(trans("FOO", 4)[1].action, "A()");
  EXPECT_EQ(ctx_.loaded.count("BAR"), 0u);  // read for copying only

  // FOO has states 0 to 3, so there is nothing to copy from 9. Unlike the edits that skip a
  // missing state, this fails the run.
  a.states = {state("new", {to(TransitionTarget::copy_trans("FOO", "9"))})};
  EXPECT_THROW(compile({a}), Error);
  EXPECT_NE(console.find("ERROR: COPY_TRANS FOO state #9 out of range 0-4, SKIPPED\n"
                         "ERROR: Cannot process COPY_TRANS\n"
                         "ERROR: processing COPY_TRANS [a.d]: COPY_TRANS out of range\n"),
            std::string::npos)
      << console;
}

// A trigger or action that is not given stays unset, which differs from an empty one.
ChainLine line(std::string speaker, std::string text, std::optional<std::string> trigger = {},
               std::optional<std::string> action = {}) {
  ChainLine l;
  l.speaker = std::move(speaker);
  l.text = TextRef::literal(std::move(text));
  l.trigger = std::move(trigger);
  l.action = std::move(action);
  return l;
}

TEST_F(DCompileTest, ChainMakesStatesInEverySpeaker) {
  DChain3 c;
  c.entry_trigger = "C()";
  c.entry_weight = 3;
  c.dialog = "FOO";
  c.label = "lbl";
  c.lines = {line("FOO", "a", std::nullopt, "Act()"), line("BAR", "b", "Tb()"),
             line("FOO", "c", std::nullopt, "Last()")};
  Transition out = to(TransitionTarget::exit(), "Exit()");
  c.ending = {out, to(TransitionTarget::exit())};
  // Sets the label counter to a known value. The first line keeps the label lbl, and the second
  // and third get !chain_12 and !chain_13.
  ctx_.labels.last = 10;
  compile({c});
  const Dialog& foo = dlg("FOO");
  // The two FOO lines are appended as states 4 and 5, and the BAR line becomes state 1 of BAR.
  ASSERT_EQ(foo.states.size(), 6u);
  EXPECT_EQ(foo.states[4].trigger, "C()");
  EXPECT_EQ(foo.states[4].weight, 3);
  EXPECT_EQ(foo.states[4].label, "lbl");
  // a -> (b when Tb) or c, farthest first; both carry a's action.
  const auto& from_a = foo.states[4].transitions;
  ASSERT_EQ(from_a.size(), 2u);
  EXPECT_EQ(from_a[0].next, TransitionTarget::absolute("FOO", 5));
  EXPECT_EQ(from_a[0].trigger, std::nullopt);
  EXPECT_EQ(from_a[1].next, TransitionTarget::absolute("BAR", 1));
  // The trigger of the second line guards the transition that leads to it. The transition to the
  // third line has none, so the chain can pass over BAR when Tb() fails.
  EXPECT_EQ(from_a[1].trigger, "Tb()");
  EXPECT_EQ(from_a[1].action, "Act()");
  EXPECT_EQ(dlg("BAR").states[1].label, "!chain_12");
  EXPECT_EQ(foo.states[5].label, "!chain_13");
  // The last line takes every exit, with its own action after the exit's.
  const auto& last = foo.states[5].transitions;
  ASSERT_EQ(last.size(), 2u);
  // The two actions are joined with a plain line feed, unlike the carriage return and line feed
  // used by the ADD_TRANS edits. An exit without an action simply takes the line's.
  EXPECT_EQ(last[0].action, "Exit()\nLast()");
  EXPECT_EQ(last[1].action, "Last()");
  EXPECT_TRUE(last[0].next.is_exit());
}

TEST_F(DCompileTest, InterjectAddsTheGuardedTransition) {
  DChain3 c;
  c.dialog = "FOO";
  c.label = "3";
  c.variable = "MyVar";
  c.lines = {line("BAR", "x", "Tx()")};
  c.ending = {to(TransitionTarget::symbolic("FOO", "0"))};
  compile({c});
  const auto& ts = trans("FOO", 3);
  // State 3 keeps its two transitions, and the new one is added at the end.
  ASSERT_EQ(ts.size(), 3u);
  // The variable test makes the interjection happen once, as the action sets the variable to 1.
  // The trigger of the first line follows it after a blank.
  EXPECT_EQ(ts[2].trigger, "Global(\"MyVar\",\"GLOBAL\",0) Tx()");
  EXPECT_EQ(ts[2].action, "SetGlobal(\"MyVar\",\"GLOBAL\",1)");
  EXPECT_EQ(ts[2].next, TransitionTarget::absolute("BAR", 1));
  EXPECT_EQ(trans("BAR", 1)[0].next, TransitionTarget::absolute("FOO", 0));

  // INTERJECT_COPY_TRANS2: the exits are FOO 3's own transitions, whose actions differ.
  c.lines = {line("BAR", "x")};
  c.ending = {to(TransitionTarget::copy_trans("FOO", "3"))};
  c.copy_trans2 = true;
  // State 3 is back to its two original transitions here, because compile() reloads FOO.
  compile({c});
  EXPECT_NE(console.find("WARNING: I_C_T2: the interjection point (FOO 3) has multiple exit "
                         "transitions that have different actions!\nFirst Action: A()\n"
                         "Other Action: B()\n"),
            std::string::npos)
      << console;
  const auto& guard = trans("FOO", 3).back();
  EXPECT_EQ(guard.trigger, "Global(\"MyVar\",\"GLOBAL\",0)");
  // The action of the first copied exit moves to the guarded transition, behind the one that sets
  // the variable. The copied exits themselves then have no action, as checked below.
  EXPECT_EQ(guard.action, "SetGlobal(\"MyVar\",\"GLOBAL\",1)\nA()");
  const auto& exits = trans("BAR", 1);
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0].action, std::nullopt);
  EXPECT_EQ(exits[1].action, std::nullopt);

  // Without an exit there is no first action to move, so the combination is refused.
  c.ending.clear();
  EXPECT_THROW(compile({c}), Error);
  EXPECT_NE(console.find("'keep first do with first speaker' requires that you have at least "
                         "one exit transition"),
            std::string::npos);
}

TEST_F(DCompileTest, Chain2AlternatesIntoItsExit) {
  DChain c;
  c.dialog = "FOO";
  c.label = "start";
  c.lines = {{"FOO", TextRef::by_index(0)}, {"BAR", TextRef::by_index(1)}};
  // The exit names its dialogue in lower case and must still reach FOO.
  c.exit_dialog = "foo";
  c.exit_label = "0";
  compile({c});
  EXPECT_EQ(dlg("FOO").states[4].label, "start");
  // Each line leads to the next speaker's new state, and the last one goes to the exit label. BAR
  // had one state, so its line is state 1.
  EXPECT_EQ(trans("FOO", 4)[0].next, TransitionTarget::absolute("BAR", 1));
  EXPECT_EQ(trans("BAR", 1)[0].next, TransitionTarget::absolute("FOO", 0));
}

TEST_F(DCompileTest, UnresolvableStringsFailThePostprocessing) {
  DReplaceSay rs;
  rs.dialog = "FOO";
  rs.label = "0";
  // No translation was loaded, so number 5 has no text. The action itself succeeds and the failure
  // comes only when strings are resolved afterwards.
  rs.text = TextRef::by_translation(5);
  EXPECT_THROW(compile({rs}), Error);
  EXPECT_NE(console.find("ERROR: cannot resolve strings in FOO\n"
                         "ERROR: postprocessing [a.d]: "),
            std::string::npos)
      << console;
}

TEST_F(DCompileTest, DialogueNamesCannotLeaveTheOutputFolder) {
  test::TempDir out;
  // Covers a way up, a subfolder, the parent folder itself and an empty name.
  for (const char* name : {"../ESCAPE", "A/B", "..", ""}) {
    Dialog n;
    n.name = name;
    Dialog fine;
    fine.name = "FINE";
    // Compiling accepts such a name; the check belongs to writing. The valid dialogue comes first
    // in the list, so the test would notice if it were saved before the bad name was found.
    compile({DCreate{fine}, DCreate{n}});
    ConsoleCapture capture;
    EXPECT_THROW(write_loaded_dialogs(ctx_, out.path()), Error) << name;
    EXPECT_NE(capture.text().find("a dialogue name may not hold a path"), std::string::npos);
    // A refused write also empties the context, so a later write cannot pick up the rejected
    // dialogues.
    EXPECT_TRUE(ctx_.loaded.empty());
  }
  EXPECT_EQ(file_size(out.path() + "/FINE.dlg"), -1);  // nothing at all was written
  EXPECT_EQ(file_size(out.path() + "/../ESCAPE.dlg"), -1);
}

TEST_F(DCompileTest, WritingFailureClearsTheDialogues) {
  Dialog n;
  n.name = "NEW";
  compile({DCreate{n}});
  ConsoleCapture capture;
  // The name is valid but the folder does not exist, so the error arises while saving the file.
  EXPECT_THROW(write_loaded_dialogs(ctx_, "/nonexistent/dir"), Error);
  EXPECT_NE(capture.text().find("ERROR: problem saving [/nonexistent/dir/NEW.dlg]: "),
            std::string::npos);
  // The context is emptied after a failed save as well, while a successful one keeps its
  // dialogues.
  EXPECT_TRUE(ctx_.loaded.empty());
}

}  // namespace
}  // namespace tarvo
