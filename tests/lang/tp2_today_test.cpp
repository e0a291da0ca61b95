// The TP2 words and operators of today's mods: how they parse, and that text of the base
// language that uses them as plain strings keeps its meaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/parse_context.h"
#include "lang/dlexer.h"
#include "lang/tp2_parse.h"
#include "resources/strings.h"
#include "support/tp2_dump.h"

namespace tarvo {
namespace {

using test::dump_action;
using test::dump_tp2;
using test::dump_value;

// Each call starts from a fresh TextState, so labels seen in one text cannot clash with those of
// the next. When the parser throws, pop_context() is skipped; the reset at the start of the next
// call is what drops the context left behind.
Tp2File parse(const std::string& text) {
  TextState state;
  reset_parse_contexts();
  push_context("t.tp2");
  Tp2File file = parse_tp2_text(text, state);
  pop_context();
  return file;
}

// Joins the dumps with nothing between them, so each action's dump has to end its own line. An n
// past the last component makes at() throw and fails the test.
std::string component_dump(const std::string& text, size_t n = 0) {
  Tp2File f = parse(text);
  std::string out;
  for (const Tp2Action& a : f.components.at(n).actions) out += dump_action(a);
  return out;
}

// A value is read here as the condition of an ACTION_IF, and the BEGIN after it marks where the
// expression must stop. THEN is left out, so these tests also depend on ACTION_IF being accepted
// without it.
std::string value_dump(const std::string& value) {
  Tp2File f = parse("BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ ACTION_IF " + value + " BEGIN END");
  return dump_value(std::get<tp2::ActionIf>(f.components.at(0).actions.at(0).v).cond);
}

// An empty result means that the text parsed, so comparing with a message also fails when no error
// was raised.
std::string parse_error_of(const std::string& text) {
  try {
    parse(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Text of the base language whose bare words are today's keywords reads as it always did:
// as names of files, variables and texts.
TEST(Tp2Today, BaseLanguageTextKeepsItsMeaning) {
  // Each keyword stands where the grammar still needs a string or a variable name: README
  // completes BACKUP, INCLUDE is the second half of a COPY pair, and AS is first assigned and then
  // read in an expression.
  const std::string text =
      "BACKUP README AUTHOR VERSION\n"
      "BEGIN ~c~\n"
      "  MKDIR README LABEL IN\n"
      "  COPY README INCLUDE\n"
      "    SPRINT VERSION WARN\n"
      "    SET AS = 3\n"
      "    SET LABEL = AS + VERSION\n"
      "    WRITE_BYTE 0 AS\n"
      "  APPEND DELETE GROUP\n"
      "  REQUIRE_FILE RET ~needed~\n";
  Tp2File f = parse(text);
  EXPECT_EQ(f.backup, "README");
  EXPECT_EQ(f.author, "VERSION");
  EXPECT_EQ(component_dump(text),
            "MKDIR ~README~ ~LABEL~ ~IN~\n"
            "COPY\n"
            "  ~README~ ~INCLUDE~\n"
            "  SPRINT VERSION ~WARN~\n"
            "  SET AS = 3\n"
            "  SET LABEL = (AS + VERSION)\n"
            "  WRITE_BYTE 0 AS\n"
            "APPEND ~DELETE~ ~GROUP~\n"
            "REQUIRE_FILE ~RET~ ~needed~\n");
}

// A word that begins an action or a patch begins one where the base grammar would have read
// one more string.
TEST(Tp2Today, ANewActionWordAfterAListBeginsAnAction) {
  // The pair ~a~ ~b~ is complete, so the bare INCLUDE starts a new action instead of a second
  // pair. LPF does the same for a patch after the COPY_EXISTING pair, and its END closes the
  // function call, leaving BUT_ONLY to the copy.
  const std::string dump = component_dump(
      "BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~\n"
      "  COPY ~a~ ~b~ INCLUDE ~c.tpa~\n"
      "  COPY_EXISTING ~x.itm~ ~override~ LPF f END BUT_ONLY\n");
  EXPECT_EQ(dump,
            "COPY\n"
            "  ~a~ ~b~\n"
            "INCLUDE ~c.tpa~\n"
            "COPY_EXISTING\n"
            "  ~x.itm~ ~override~\n"
            "  LAUNCH_PATCH_FUNCTION f\n"
            "  BUT_ONLY_IF_IT_CHANGES\n");
}

TEST(Tp2Today, OperatorsStandForTheirWords) {
  // Comparing two dumps shows that both spellings build the same tree without fixing how the
  // operators group.
  EXPECT_EQ(value_dump("!a && b || c"), value_dump("NOT a AND b OR c"));
  EXPECT_EQ(value_dump("a | b & c"), value_dump("a BOR b BAND c"));
  EXPECT_EQ(value_dump("`a"), value_dump("BNOT a"));
  // Unlike the pairs above, this pins the tree itself: the negation covers the whole parenthesis.
  EXPECT_EQ(value_dump("!(a = 1)"), "(NOT (a = 1))");
  // A forced string reference keeps its meaning: !5 is not NOT 5.
  Tp2File f = parse("BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ PRINT !5 ~t~");
  EXPECT_EQ(dump_action(f.components.at(0).actions.at(0)), "PRINT !5 ~t~\n");
  // MOD_IS_INSTALLED takes its component and no more.
  EXPECT_EQ(value_dump("MOD_IS_INSTALLED ~m.tp2~ 0 && GAME_IS ~bg2~"),
            "(MOD_IS_INSTALLED(m.tp2 0) AND GAME_IS(bg2))");
  // BYTE_AT binds tighter than +, so 4 alone is its offset and 1 is added to the byte read. The
  // bare index b comes out as the string ~b~.
  EXPECT_EQ(value_dump("x STRING_EQUAL_CASE ~Y~ || BYTE_AT 4 + 1 > $arr(~%k%~ b)"),
            "((x STRING_EQUAL_CASE Y) OR ((BYTE_AT(4) + 1) > $arr(~%k%~ ~b~)))");
}

TEST(Tp2Today, ActionIfWithoutThenAndElseActionIf) {
  // The ELSE branch without a BEGIN holds the second ACTION_IF as its one action, and the last
  // ELSE belongs to that inner one.
  EXPECT_EQ(component_dump("BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~\n"
                           "ACTION_IF a BEGIN PRINT ~1~ END\n"
                           "ELSE ACTION_IF b THEN BEGIN PRINT ~2~ END\n"
                           "ELSE BEGIN PRINT ~3~ END"),
            "ACTION_IF a\n"
            "  THEN\n"
            "    PRINT ~1~\n"
            "  ELSE\n"
            "    ACTION_IF b\n"
            "      THEN\n"
            "        PRINT ~2~\n"
            "      ELSE\n"
            "        PRINT ~3~\n");
}

TEST(Tp2Today, HeaderAndComponentFlags) {
  // SUPPORT fills the same field as AUTHOR. GROUP and FORCED_SUBCOMPONENT have no condition here
  // and are dumped with the condition 1, while ID_OF_LABEL takes the place of a component number.
  Tp2File f = parse(
      "BACKUP ~b~ SUPPORT ~forum~ VERSION ~v1~ README ~r-%LANGUAGE%.txt~ ~r.txt~\n"
      "NO_IF_EVAL_BUG AUTO_EVAL_STRINGS\n"
      "BEGIN @1 LABEL ~core~ GROUP ~g~ FORCED_SUBCOMPONENT ~s~\n"
      "BEGIN @2 REQUIRE_COMPONENT ~x.tp2~ ID_OF_LABEL ~x.tp2~ ~core~ ~needs core~\n");
  EXPECT_EQ(f.author, "forum");
  EXPECT_EQ(dump_tp2(f),
            "BACKUP ~b~\nAUTHOR ~forum~\n"
            "VERSION ~v1~\nREADME ~r-%LANGUAGE%.txt~ ~r.txt~\nNO_IF_EVAL_BUG\nAUTO_EVAL_STRINGS\n"
            "BEGIN @1\n  LABEL ~core~\n  GROUP ~g~ 1\n  FORCED_SUBCOMPONENT ~s~ 1\n"
            "BEGIN @2\n  REQUIRE_COMPONENT ~x.tp2~ ID_OF_LABEL ~x.tp2~ ~core~ ~needs core~\n");
  EXPECT_EQ(parse_error_of("BACKUP ~b~ AUTHOR ~a~\nBEGIN ~1~ LABEL x\nBEGIN ~2~ LABEL x\n"),
            "LABEL [x] is used twice (first on line 2)");
}

TEST(Tp2Today, FunctionsArraysAndLoops) {
  // Short forms are rewritten while parsing: ++a becomes a SET of a + 1, and $arr(k) += 2 reads
  // the old value through the variable arr_k. A lone RET r means r = r, but an INT_VAR or STR_VAR
  // without a value stays without one. In the array, a, b => c is one entry with a two-part key,
  // and d starts the next.
  EXPECT_EQ(component_dump(
                "BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~\n"
                "DEFINE_PATCH_FUNCTION f INT_VAR a = 1 b STR_VAR s = EVAL ~%x%~ RET r BEGIN\n"
                "  ++a --b $arr(k) += 2 TEXT_SPRINT t ~@1~\n"
                "END\n"
                "LAF g INT_VAR a = 1 + 2 STR_VAR s RET r q = w RET_ARRAY arr END\n"
                "ACTION_DEFINE_ASSOCIATIVE_ARRAY m BEGIN a, b => c d => e END\n"
                "ACTION_PHP_EACH m AS k => v BEGIN OUTER_FOR (i = 0; i < 2; ++i) BEGIN END END\n"),
            "DEFINE_PATCH_FUNCTION f\n"
            "  INT_VAR a = 1\n"
            "  INT_VAR b\n"
            "  STR_VAR s = EVALUATE_BUFFER ~%x%~\n"
            "  RET r\n"
            "  SET a = (a + 1)\n"
            "  SET b = (b - 1)\n"
            "  SET $arr(~k~) = (EVALUATE_BUFFER arr_k + 2)\n"
            "  SPRINT t ~@1~\n"
            "LAUNCH_ACTION_FUNCTION g\n"
            "  INT_VAR a = (1 + 2)\n"
            "  STR_VAR s\n"
            "  RET r = r\n"
            "  RET q = w\n"
            "  RET_ARRAY arr = arr\n"
            "ACTION_DEFINE_ASSOCIATIVE_ARRAY\n"
            "  DEFINE_ASSOCIATIVE_ARRAY m\n"
            "    ~a~ ~b~ => ~c~\n"
            "    ~d~ => ~e~\n"
            "ACTION_PHP_EACH m AS k => v\n"
            "  OUTER_FOR (i < 2)\n"
            "    INIT\n"
            "      SET i = 0\n"
            "    STEP\n"
            "      SET i = (i + 1)\n"
            "    DO\n");
}

TEST(Tp2Today, IncludedFilesOfActionsAndPatches) {
  TextState state;
  reset_parse_contexts();
  push_context("lib.tpa");
  std::vector<Tp2Action> actions =
      parse_tp2_actions_text("OUTER_SET x = 1 DEFINE_ACTION_MACRO m BEGIN END", state);
  EXPECT_EQ(actions.size(), 2u);
  // The bare x = 2 counts as a patch of its own, which gives the second one.
  std::vector<Tp2Patch> patches = parse_tp2_patches_text("WRITE_BYTE 0 1 x = 2", state);
  EXPECT_EQ(patches.size(), 2u);
  // WRITE_BYTE is a patch, so a text of actions must refuse it even though the same words were
  // just accepted as patches.
  EXPECT_THROW(parse_tp2_actions_text("WRITE_BYTE 0 1", state), ParseError);
  pop_context();
}

// D and TRA text: today's TP2 words are plain words there, and the new operator bytes are
// what they were.
TEST(Tp2Today, DAndTraTextDoNotChange) {
  reset_parse_contexts();
  push_context("t.d");
  std::vector<DToken> tokens = dlex_tokens("LABEL IN a=>b ++");
  std::vector<std::string> kinds;
  for (const DToken& t : tokens) kinds.push_back(t.kind);
  // The arrow comes out as EQUALS then GT, and ++ as two PLUS tokens; a single token for either
  // would change how D text is read.
  EXPECT_EQ(kinds, (std::vector<std::string>{"STRING", "STRING", "STRING", "EQUALS", "GT",
                                             "STRING", "PLUS", "PLUS", "EOF"}));
  EXPECT_THROW(dlex_tokens("a && b"), ParseError);
  pop_context();
}

}  // namespace
}  // namespace tarvo
