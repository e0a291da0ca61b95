/*
 * Checks that D dialogue scripts parse into the expected list of actions. The fixture builds a
 * small game whose IDS tables and string table the parser consults, registers it, and then parses
 * each script as if it were a file. Tests pick actions out of the returned list by type and
 * compare their fields, including names, labels and normalised script texts. Label counters belong
 * to the fixture and can be preset to make generated names predictable, while console output is
 * kept for tests that look for messages.
 */
#include "lang/d_parse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "lang/dialog.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

class DParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These three resets clear process-wide state that an earlier test may have left behind.
    reset_output();
    reset_parse_contexts();
    reset_files_state();
    builder_ = std::make_unique<test::GameBuilder>();
    // Only the triggers, actions and objects listed in these tables can be verified, so a script
    // text using any other name counts as unverifiable.
    builder_->add_override("TRIGGER.IDS", "IDS V1.0\n0x4023 True()\n0x401C See(O:Object*)\n");
    builder_->add_override("ACTION.IDS", "IDS V1.0\n30 SetGlobal(S:Name*,S:Area*,I:Value*)\n");
    builder_->add_override("OBJECT.IDS", "IDS V1.0\n1 Myself\n21 Player1\n");
    // A single entry makes #0 a valid string reference in the scripts below.
    builder_->set_tlk({{"zero", ""}});
    GameSettings settings;
    settings.game_dirs = {builder_->build()};
    game_ = std::make_unique<GameContext>(build_game(settings));
    // The parser receives a plain pointer; game_ keeps ownership and must stay alive while scripts
    // are parsed.
    set_parse_game(texts_, game_.get());
  }

  // Parses `text` as the file "t.d"; the console output lands in `console`.
  std::vector<DAction> parse(const std::string& text) {
    ConsoleCapture capture;
    push_context("t.d");
    // Runs on normal return and on a parse error alike, so the context is popped and the output is
    // kept in both cases. It is declared after the capture and thus destroyed first, while the
    // captured text can still be read.
    struct Pop {
      ConsoleCapture& capture;
      std::string& console;
      ~Pop() {
        pop_context();
        console = capture.text();
      }
    } pop{capture, console};
    return parse_d_text(text, texts_, labels_);
  }

  // On a wrong type this reports the action's real name, and std::get then throws, which ends the
  // test. The reference points into the caller's list, so that list must outlive it.
  template <class T>
  static const T& as(const DAction& a) {
    EXPECT_TRUE(std::holds_alternative<T>(a)) << d_action_name(a);
    return std::get<T>(a);
  }

  // Replaced by each parse, so it shows the output of the latest one only.
  std::string console;
  TextState texts_;
  ChainLabels labels_;
  std::unique_ptr<test::GameBuilder> builder_;
  std::unique_ptr<GameContext> game_;
};

TEST_F(DParseTest, BeginCreatesADialogue) {
  auto actions = parse("BEGIN ~foo~ IF ~~ THEN BEGIN 0 SAY ~Hi~ IF ~~ THEN EXIT END\n"
                       "BEGIN BAR 0x10");
  ASSERT_EQ(actions.size(), 2u);
  const Dialog& d = as<DCreate>(actions[0]).dialog;
  // Dialogue names are converted to upper case here; some other actions keep them as written.
  EXPECT_EQ(d.name, "FOO");
  EXPECT_EQ(d.flags, 0);
  ASSERT_EQ(d.states.size(), 1u);
  EXPECT_EQ(d.states[0].label, "0");
  EXPECT_EQ(d.states[0].trigger, "");
  EXPECT_EQ(d.states[0].say, TextRef::literal("Hi"));
  ASSERT_EQ(d.states[0].transitions.size(), 1u);
  EXPECT_EQ(d.states[0].transitions[0], Transition{});  // no trigger, exits
  // The optional number after the name sets the flags, with 0x10 read as 16; without it they are
  // 0, as in the first dialogue.
  EXPECT_EQ(as<DCreate>(actions[1]).dialog.flags, 16);
}

TEST_F(DParseTest, SeveralSayTextsChainStates) {
  // The counter holds the last number used, so the first generated label gets 5.
  labels_.last = 4;
  auto actions = parse("BEGIN foo IF WEIGHT #3 ~True()~ THEN BEGIN a SAY ~x~ = ~y~ = #0 "
                       "IF ~~ THEN GOTO a END");
  const auto& states = as<DCreate>(actions[0]).dialog.states;
  // Each further text after = becomes a state of its own, reached from the one before: a leads to
  // !chain_5, that to !chain_6. The transition written in the script ends up on the last state,
  // here going back to a.
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].label, "a");
  EXPECT_EQ(states[0].trigger, "True()\n");
  EXPECT_EQ(states[0].weight, 3);
  EXPECT_EQ(states[1].label, "!chain_5");
  EXPECT_EQ(states[2].label, "!chain_6");
  // The trigger and weight belong to the entry state only; generated states carry neither.
  EXPECT_EQ(states[1].trigger, "");
  EXPECT_EQ(states[1].weight, std::nullopt);
  ASSERT_EQ(states[0].transitions.size(), 1u);
  EXPECT_EQ(states[0].transitions[0].next, TransitionTarget::symbolic("FOO", "!chain_5"));
  EXPECT_EQ(states[1].transitions[0].next, TransitionTarget::symbolic("FOO", "!chain_6"));
  EXPECT_EQ(states[2].say, TextRef::by_index(0));
  EXPECT_EQ(states[2].transitions[0].next, TransitionTarget::symbolic("FOO", "a"));
}

TEST_F(DParseTest, TransitionFeaturesAndTargets) {
  auto actions = parse(
      "EXTEND foo 1 two #2\n"
      "  + ~~ + ~Reply~ GOTO b\n"
      "  + ~See(Player1)~ + ~R1~ REPLY ~R2~ FLAGS 0x100 + c\n"
      "  IF ~True()~ THEN REPLY #0 DO ~SetGlobal(\"x\",\"GLOBAL\",1)~ JOURNAL ~j1~ "
      "SOLVED_JOURNAL ~j2~ EXTERN bar 7\n"
      "  IF ~~ UNSOLVED_JOURNAL ~u~ EXIT\n"
      "  COPY_TRANS Baz 3\n"
      "END\n"
      "EXTEND_TOP foo 0 END");
  ASSERT_EQ(actions.size(), 2u);
  // EXTEND without a suffix adds at the bottom. The #2 in its label list is the insert position
  // and not a label.
  const DExtend& e = as<DExtendBottom>(actions[0]);
  EXPECT_EQ(e.dialog, "FOO");
  EXPECT_EQ(e.labels, (std::vector<std::string>{"1", "two"}));
  EXPECT_EQ(e.position, 2);
  ASSERT_EQ(e.transitions.size(), 5u);
  const auto& t = e.transitions;
  // An empty trigger text on a transition becomes no trigger at all, whereas a state keeps an
  // empty string.
  EXPECT_EQ(t[0].trigger, std::nullopt);
  EXPECT_EQ(t[0].reply, TextRef::literal("Reply"));
  EXPECT_EQ(t[0].next, TransitionTarget::symbolic("FOO", "b"));
  EXPECT_EQ(t[1].trigger, "See(Player1)\n");
  // The later REPLY replaces the text already given in the short + form.
  EXPECT_EQ(t[1].reply, TextRef::literal("R2"));
  EXPECT_EQ(t[1].flags, 256);
  EXPECT_EQ(t[1].next, TransitionTarget::symbolic("FOO", "c"));
  EXPECT_EQ(t[2].reply, TextRef::by_index(0));
  EXPECT_EQ(t[2].action, "SetGlobal(\"x\",\"GLOBAL\",1)\n");
  // The second journal wins, after the report.
  EXPECT_EQ(t[2].journal, (JournalEntry{JournalKind::SolvedJournal, TextRef::literal("j2")}));
  EXPECT_NE(console.find("You may only have one JOURNAL per transition.  Recovering."),
            std::string::npos)
      << console;
  // EXTERN names another dialogue, which is upper-cased, and the state number stays a text label.
  EXPECT_EQ(t[2].next, TransitionTarget::symbolic("BAR", "7"));
  EXPECT_EQ(t[3].journal, (JournalEntry{JournalKind::UnsolvedJournal, TextRef::literal("u")}));
  EXPECT_TRUE(t[3].next.is_exit());
  Transition copy;
  // COPY_TRANS keeps the dialogue name exactly as written, unlike GOTO and EXTERN.
  copy.next = TransitionTarget::copy_trans("Baz", "3");
  EXPECT_EQ(t[4], copy);
  EXPECT_EQ(as<DExtendTop>(actions[1]).position, std::nullopt);
}

TEST_F(DParseTest, UnverifiableTextsStayAsWritten) {
  auto actions = parse("ADD_TRANS_ACTION foo BEGIN 1 2 END BEGIN 0 3 END ~Bogus(1)~\n"
                       "ADD_TRANS_TRIGGER foo 4 ~True()~ 5 DO 0 x\n"
                       "R_S_T foo 1 ~~\n");
  const auto& ata = as<DAddTransAction>(actions[0]);
  // The first BEGIN list holds state labels and the second holds transition numbers, which are
  // converted to integers during parsing.
  EXPECT_EQ(ata.labels, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ata.transitions, (std::vector<int32_t>{0, 3}));
  // Bogus is not in ACTION.IDS, so the text is kept unchanged. A verified text is written out anew
  // with a line break at its end, as the trigger further down shows.
  EXPECT_EQ(ata.action, "Bogus(1)");
  // The log has the warning, not the console.
  EXPECT_EQ(console.find("WARNING: cannot verify"), std::string::npos) << console;
  const auto& att = as<DAddTransTrigger>(actions[1]);
  // Labels may stand on both sides of the trigger text; 4 and 5 join in one list, and DO starts
  // the transitions.
  EXPECT_EQ(att.labels, (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(att.trigger, "True()\n");
  EXPECT_EQ(att.transitions, (std::vector<std::string>{"0", "x"}));  // converted when applied
  EXPECT_EQ(as<DReplaceStateTrigger>(actions[2]).trigger, "");
}

TEST_F(DParseTest, DeferredActionsComeLastNewestFirst) {
  // APPENDI and CHAIN2 sit inside the BEGIN block but yield separate actions. These are held back
  // until the whole script is read and then added in reverse, so CHAIN2 precedes APPENDI and both
  // follow APPEND_EARLY.
  auto actions = parse(
      "BEGIN foo\n"
      "  IF ~~ THEN BEGIN 0 SAY ~a~ IF ~~ THEN EXIT END\n"
      "  APPENDI bar IF ~~ THEN BEGIN b SAY ~b~ IF ~~ THEN GOTO b END END\n"
      "  CHAIN2 baz c1 ~one~ == ~two~ = ~three~ == ~four~ END foo 0\n"
      "  IF ~~ THEN BEGIN 1 SAY ~c~ IF ~~ THEN GOTO 0 END\n"
      "APPEND_EARLY qux END\n");
  ASSERT_EQ(actions.size(), 4u) << console;
  const Dialog& foo = as<DCreate>(actions[0]).dialog;
  ASSERT_EQ(foo.states.size(), 2u);
  // GOTO 0 resolves to FOO, which shows that the current dialogue was restored after the nested
  // APPENDI and CHAIN2.
  EXPECT_EQ(foo.states[1].transitions[0].next, TransitionTarget::symbolic("FOO", "0"));
  EXPECT_EQ(as<DAppendEarly>(actions[1]).dialog, "QUX");
  const DChain& c = as<DChain>(actions[2]);
  EXPECT_EQ(c.dialog, "BAZ");
  ASSERT_EQ(c.lines.size(), 4u);
  const std::vector<std::string> speakers = {c.lines[0].first, c.lines[1].first,
                                             c.lines[2].first, c.lines[3].first};
  // In CHAIN2, == switches between the chain's own dialogue and the enclosing one, while = keeps
  // the speaker: one is BAZ, two and three are FOO, four is BAZ again.
  EXPECT_EQ(speakers, (std::vector<std::string>{"BAZ", "FOO", "FOO", "BAZ"}));
  EXPECT_EQ(c.exit_dialog, "FOO");
  const DAppend& a = as<DAppend>(actions[3]);
  EXPECT_EQ(a.dialog, "BAR");
  // Inside APPENDI the current dialogue is BAR.
  EXPECT_EQ(a.states[0].transitions[0].next, TransitionTarget::symbolic("BAR", "b"));
}

TEST_F(DParseTest, ChainsAndInterjections) {
  // Serials continue from this counter, so the five lines of the first chain get 7 to 11.
  labels_.next_serial = 7;
  auto actions = parse(
      "CHAIN IF WEIGHT #2 ~True()~ THEN foo lbl ~a~ = IF ~See(Myself)~ ~b~ DO ~SetGlobal(\"v\","
      "\"GLOBAL\",2)~\n"
      "  == bar IF ~True()~ THEN ~x~ = ~y~ = IF ~See(Player1)~ THEN ~z~ EXIT\n"
      "INTERJECT foo 5 MyVar == bar ~x~ END foo 6\n"
      "I_C_T2 foo 5 V2 == bar ~x~ END\n"
      "CHAIN foo l2 ~q~ END IF ~~ THEN GOTO 3 COPY_TRANS foo 4\n");
  ASSERT_EQ(actions.size(), 4u);
  const DChain3& c = as<DChain3>(actions[0]);
  EXPECT_EQ(c.entry_weight, 2);
  EXPECT_EQ(c.entry_trigger, "True()\n");
  EXPECT_EQ(c.dialog, "FOO");
  EXPECT_EQ(c.variable, std::nullopt);
  ASSERT_EQ(c.lines.size(), 5u);
  // The condition before the chain's name goes to entry_trigger and is not repeated on the first
  // line.
  EXPECT_EQ(c.lines[0].trigger, std::nullopt);
  EXPECT_EQ(c.lines[1].trigger, "See(Myself)\n");
  EXPECT_EQ(c.lines[1].action, "SetGlobal(\"v\",\"GLOBAL\",2)\n");
  EXPECT_EQ(c.lines[2].speaker, "BAR");
  EXPECT_EQ(c.lines[2].trigger, "True()\n");
  // A trigger after == covers the lines that follow with =, so y inherits True(). Line z adds its
  // own condition, and the two verified texts are joined with a line break between them, hence the
  // blank line.
  EXPECT_EQ(c.lines[3].trigger, "True()\n");
  EXPECT_EQ(c.lines[4].trigger, "True()\n\nSee(Player1)\n");
  EXPECT_EQ(c.lines[0].serial, 7);
  EXPECT_EQ(c.lines[4].serial, 11);
  // EXIT becomes one default transition, with no trigger, reply or action.
  EXPECT_EQ(c.ending, (std::vector<Transition>{Transition{}}));

  // Interjections share the chain's type; the variable name is what sets them apart from a plain
  // CHAIN, where it is empty.
  const DChain3& i = as<DChain3>(actions[1]);
  EXPECT_EQ(i.variable, "MyVar");
  EXPECT_FALSE(i.copy_trans2);
  EXPECT_EQ(i.lines.size(), 1u);
  ASSERT_EQ(i.ending.size(), 1u);
  EXPECT_EQ(i.ending[0].next, TransitionTarget::symbolic("FOO", "6"));

  const DChain3& ict = as<DChain3>(actions[2]);
  EXPECT_TRUE(ict.copy_trans2);
  ASSERT_EQ(ict.ending.size(), 1u);
  // No ending is written for I_C_T2, so it gets one that copies the transitions of the state
  // interjected into, FOO 5.
  EXPECT_EQ(ict.ending[0].next, TransitionTarget::copy_trans("FOO", "5"));

  const DChain3& ends = as<DChain3>(actions[3]);
  // After END a chain may list full transitions. GOTO 3 resolves within the chain's dialogue, and
  // the explicit COPY_TRANS again keeps its lower-case name.
  ASSERT_EQ(ends.ending.size(), 2u);
  EXPECT_EQ(ends.ending[0].next, TransitionTarget::symbolic("FOO", "3"));
  EXPECT_EQ(ends.ending[1].next, TransitionTarget::copy_trans("foo", "4"));
}

TEST_F(DParseTest, TextReplacementsAndSmallActions) {
  auto actions = parse(
      "R_T_T foo ~a~ ~b~\n"
      "REPLACE_TRIGGER_TEXT_REGEXP ~f.*~ ~a~ ~b~\n"
      "R_A_T foo ~a~ ~b~ Bar baz\n"
      "REPLACE_ACTION_TEXT_PROCESS_REGEXP foo ~a~ ~SetGlobal(\"x\",\"GLOBAL\",1)~\n"
      "REPLACE_SAY foo 3 ~new~\n"
      "SET_WEIGHT foo 3 #-2\n"
      "REPLACE foo IF ~~ THEN BEGIN 2 SAY ~r~ IF ~~ THEN EXIT END END\n");
  ASSERT_EQ(actions.size(), 7u);
  EXPECT_EQ(as<DReplaceTriggerText>(actions[0]).regexp, false);
  // A regexp dialogue name is upper-cased like a plain one, pattern characters included.
  EXPECT_EQ(as<DReplaceTriggerText>(actions[1]).dialog, "F.*");
  EXPECT_EQ(as<DReplaceTriggerText>(actions[1]).regexp, true);
  // Only the first dialogue is upper-cased; the additional names after the texts stay as written.
  EXPECT_EQ(as<DReplaceActionText>(actions[2]).dialogs,
            (std::vector<std::string>{"FOO", "Bar", "baz"}));
  // The replacement is a known action, so it comes back in verified form with a trailing line
  // break.
  EXPECT_EQ(as<DReplaceActionText>(actions[3]).new_text, "SetGlobal(\"x\",\"GLOBAL\",1)\n");
  EXPECT_TRUE(as<DReplaceActionText>(actions[3]).regexp);
  EXPECT_EQ(as<DReplaceSay>(actions[4]).dialog, "foo");  // as written
  EXPECT_EQ(as<DSetWeight>(actions[5]).weight, -2);
  EXPECT_EQ(as<DReplace>(actions[6]).states.at(0).label, "2");
}

TEST_F(DParseTest, Errors) {
  struct Case {
    const char* source;
    const char* message;
  };
  // The first three put a word where a flag value or transition number is due. The others break
  // the grammar, for example with a state that has no transition, or a state standing outside any
  // action.
  const std::vector<Case> cases = {
      {"BEGIN foo bar", "Not An Integer"},
      {"EXTEND foo 1 IF ~~ THEN FLAGS many EXIT END", "Not An Integer"},
      {"ADD_TRANS_ACTION foo BEGIN 1 END BEGIN x END ~a~", "Not An Integer"},
      {"BEGIN foo IF ~~ THEN BEGIN 0 SAY ~x~ END END", "syntax error"},
      {"APPEND foo IF ~~ THEN BEGIN 0 SAY ~x~ EXIT END", "syntax error"},
      {"IF ~~ THEN BEGIN 0", "syntax error"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.source);
      ADD_FAILURE() << c.source;
    } catch (const ParseError& e) {
      // Only part of the message is compared, so it may carry further details around the expected
      // words.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.source << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace tarvo
