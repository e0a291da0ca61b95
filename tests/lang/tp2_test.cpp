/*
 * Checks how TP2 text and install logs are turned into trees, by parsing short sources and
 * comparing a printed dump of the result with the expected one. Small helpers wrap a fragment in
 * the least TP2 text that gives it a place (a header, a component, a copy or a condition), parse
 * it and dig the wanted node out again. The parser takes file names for its reports from a global
 * stack of contexts, so the helpers reset that stack and push a name before they parse, and pop it
 * afterwards. Further tests cover actions that are read late, forced strings that change the
 * game's dialogue table, error reports, mutated input and nesting limits.
 */
#include "lang/tp2_parse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"
#include "support/tp2_dump.h"

namespace tarvo {
namespace {

using test::TempDir;
using test::dump_action;
using test::dump_patch;
using test::dump_text_ref;
using test::dump_tp2;
using test::dump_value;

const char* kHeader = "BACKUP ~b~ AUTHOR ~me~\n";

// Parses TP2 text under a context named "t.tp2".
Tp2File parse(const std::string& text, TextState& state) {
  // A parse that throws skips the pop_context() below and leaves its name on the stack. The reset
  // drops such leftovers from an earlier failure before the new name goes on.
  reset_parse_contexts();
  push_context("t.tp2");
  Tp2File file = parse_tp2_text(text, state);
  pop_context();
  return file;
}

// The TextState ends with this call, yet callers go on to read component actions from the returned
// file. Reading them late must therefore not need the state, nor the context popped above.
Tp2File parse(const std::string& text) {
  TextState state;
  return parse(text, state);
}

// The dump of the first component's actions of `BEGIN ~c~ <actions>`.
std::string actions_dump(const std::string& actions) {
  // The dumps are joined in source order. A source with no component makes at(0) throw, and
  // actions of a second component would not show up in the result.
  Tp2File f = parse(std::string(kHeader) + "BEGIN ~c~\n" + actions);
  std::string out;
  for (const Tp2Action& a : f.components.at(0).actions) out += dump_action(a);
  return out;
}

// The dump of `patches` inside a copy. (Put in a block: right after a COPY's file pairs a
// string would be read as one more pair.)
std::string patches_dump(const std::string& patches) {
  // The newline before END matters when the fragment ends in a bare word or a line comment, which
  // would otherwise run into END. PATCH_IF 1 is there just to open a block, as its condition is
  // not evaluated during parsing.
  Tp2File f = parse(std::string(kHeader) + "BEGIN ~c~ COPY ~a~ ~b~ PATCH_IF 1 BEGIN\n" + patches +
                    "\nEND");
  // The way back mirrors the wrapper: first component, its first action as a Copy, that copy's
  // first patch as a PatchIf, then the THEN list. If the parser built another kind of node,
  // std::get throws std::bad_variant_access and the test fails.
  const auto& copy = std::get<tp2::Copy>(f.components.at(0).actions.at(0).v);
  std::string out;
  for (const Tp2Patch& p : std::get<tp2::PatchIf>(copy.patches.at(0).v).then_patches) {
    out += dump_patch(p);
  }
  return out;
}

// The value stands as the condition of an ACTION_IF, where THEN marks its end. It has to parse as
// one complete expression, since a leftover token before THEN is a syntax error.
std::string value_dump(const std::string& value) {
  Tp2File f = parse(std::string(kHeader) + "BEGIN ~c~ ACTION_IF " + value + " THEN BEGIN END");
  return dump_value(std::get<tp2::ActionIf>(f.components.at(0).actions.at(0).v).cond);
}

// The error lines printed by a failing parse of `text`, which must throw ParseError.
std::string parse_failure(const std::string& text) {
  // The capture has to exist before the parse, because the report is printed before the exception
  // reaches EXPECT_THROW. That check is not fatal: if nothing is thrown, the text printed so far
  // is still returned. Syntax errors inside actions surface here too, so a component's actions are
  // checked during the parse even though their tree is read later.
  ConsoleCapture capture;
  EXPECT_THROW(parse(text), ParseError) << text;
  return capture.text();
}

// One table row: the fragment to parse, and the exact dump it must give, including line ends and
// indentation where the dump has them.
struct Case {
  const char* source;
  const char* dump;
};

// The dump brackets each binary operation, so the grouping chosen by the parser is visible. For `a
// BAND b = c` the comparison binds tighter and gives `(a BAND (b = c))`, and for `a BLSL b + c`
// the sum does. The right side of ** is a fraction: `(b c)` gives both parts, and a single value
// gets the denominator 1, so `a ** (b)` prints as `(a ** (b 1))`.
TEST(Tp2Values, PrecedenceAndAssociativity) {
  const Case cases[] = {
      {"a + b * c", "(a + (b * c))"},
      {"a = b AND c = d", "((a = b) AND (c = d))"},
      {"a BAND b = c", "(a BAND (b = c))"},
      {"a ? b : c ? d : e", "(a ? b : (c ? d : e))"},
      {"a - b - c", "((a - b) - c)"},
      {"a / b * c", "((a / b) * c)"},
      {"a OR b AND c", "(a OR (b AND c))"},
      {"a BOR b BXOR c BAND d", "(a BOR (b BXOR (c BAND d)))"},
      {"a < b = c > d", "((a < b) = (c > d))"},
      {"a BLSL b + c", "(a BLSL (b + c))"},
      {"a + b BASR c", "((a + b) BASR c)"},
      {"a * b ** c", "(a * (b ** (c 1)))"},
      {"a ** (b c)", "(a ** (b c))"},
      {"a ** (b)", "(a ** (b 1))"},
      {"NOT a + b", "((NOT a) + b)"},
      {"BNOT a BAND b", "((BNOT a) BAND b)"},
      {"NOT NOT a", "(NOT (NOT a))"},
      {"(a + b) * c", "((a + b) * c)"},
      {"a OR b ? c : d", "((a OR b) ? c : d)"},
      {"a >= b <= c", "((a >= b) <= c)"},
      {"a BLSR 2", "(a BLSR 2)"},
      {"~x y~ STRING_COMPARE ~b~", "(~x y~ STRING_COMPARE b)"},
      {"a STR_CMP b", "(a STRING_COMPARE b)"},
      {"a STRING_COMPARE_CASE b", "(a STRING_COMPARE_CASE b)"},
      {"a STRING_COMPARE_REGEXP b", "(a STRING_MATCHES_REGEXP b)"},
      {"a STRING_CONTAINS_REGEXP b", "(a STRING_CONTAINS_REGEXP b)"},
      {"EVALUATE_BUFFER ~%x%~ STRING_COMPARE y", "(EVALUATE_BUFFER ~%x%~ STRING_COMPARE y)"},
      {"RANDOM (1 6) > 3", "(RANDOM(1 6) > 3)"},
      {"FILE_EXISTS ~a.itm~ AND FILE_EXISTS_IN_GAME b.cre",
       "(FILE_EXISTS(a.itm) AND FILE_EXISTS_IN_GAME(b.cre))"},
      {"FILE_MD5 f ~abc~", "FILE_MD5(f abc)"},
      {"FILE_SIZE f 10", "FILE_SIZE(f 10)"},
      {"FILE_CONTAINS f ~pat~", "FILE_CONTAINS(f pat)"},
      {"FILE_CONTAINS_EVALUATED (f ~%p%~)", "FILE_CONTAINS_EVALUATED(f ~%p%~)"},
  };
  // The source is printed with a mismatch to tell the rows apart, and the loop goes on after one.
  // A row that fails to parse throws instead and ends the whole test.
  for (const Case& c : cases) EXPECT_EQ(value_dump(c.source), c.dump) << c.source;
}

// The tree has no node of its own for !=. Comparing the two sources shows that they give the same
// tree, and comparing with the literal dump fixes which tree that is.
TEST(Tp2Values, NotEqualIsNotOfEqual) {
  EXPECT_EQ(value_dump("a != b"), value_dump("NOT (a = b)"));
  EXPECT_EQ(value_dump("a != b"), "(NOT (a = b))");
}

// Many rows hold several patches in a row, which checks where one patch's operands end and the
// next patch begins: `x = 5 y = x` must split before `y`. Aliases are dumped in their long form,
// so R_B_B_RE comes out as REPLACE_BCS_BLOCK_REGEXP. An ELSE without BEGIN takes a single patch,
// so in `ELSE WRITE_BYTE 0 1 WRITE_BYTE 1 2` the second write is dumped without indentation,
// outside the PATCH_IF.
TEST(Tp2Patches, EveryPatchFamily) {
  const Case cases[] = {
      // Compound assignments are plain ones; |= and &= are bitwise.
      {"x -= 1", "SET x = (x - 1)\n"},
      {"x |= 4", "SET x = (x BOR 4)\n"},
      {"SET x &= 4", "SET x = (x BAND 4)\n"},
      {"SET x += 2 * y", "SET x = (x + (2 * y))\n"},
      {"x *= 3 y /= 2", "SET x = (x * 3)\nSET y = (y / 2)\n"},
      {"SET EVALUATE_BUFFER ~v%i%~ = 1", "SET EVALUATE_BUFFER ~v%i%~ = 1\n"},
      {"x = 5 y = x", "SET x = 5\nSET y = x\n"},
      // Byte fields.
      {"READ_BYTE 0 b READ_SHORT 2 s ELSE 7 READ_LONG 4 l", "READ_BYTE 0 b\nREAD_SHORT 2 s ELSE 7\nREAD_LONG 4 l\n"},
      {"READ_SBYTE 0 b READ_SSHORT 1 c", "READ_SBYTE 0 b\nREAD_SSHORT 1 c\n"},
      {"READ_ASCII 8 n ELSE ~none~ (4)", "READ_ASCII 8 n ELSE ~none~ (4)\n"},
      {"READ_STRREF 8 n ELSE ~z~", "READ_STRREF 8 n ELSE ~z~\n"},
      {"WRITE_BYTE 0x10 x + 1 WRITE_SHORT 2 3 WRITE_LONG 4 (0 - 1)",
       "WRITE_BYTE 0x10 (x + 1)\nWRITE_SHORT 2 3\nWRITE_LONG 4 (0 - 1)\n"},
      {"WRITE_ASCII 8 ~ABC~ #8 WRITE_EVALUATED_ASCII 0 ~%n%~", "WRITE_ASCII 8 ~ABC~ #8\nWRITE_EVALUATED_ASCII 0 ~%n%~\n"},
      {"WRITE_FILE 0 f INSERT_FILE 4 g APPEND_FILE h", "WRITE_FILE 0 ~f~\nINSERT_FILE 4 ~g~\nAPPEND_FILE ~h~\n"},
      {"INSERT_BYTES 0 4 DELETE_BYTES 4 (2 * 2)", "INSERT_BYTES 0 4\nDELETE_BYTES 4 (2 * 2)\n"},
      // Texts.
      {"SAY 8 @3 SAY 0xc #5", "SAY 8 @3\nSAY 0xc #5\n"},
      {"SAY 8 ~hi~ [SND] SAY_EVALUATED 4 ~%x%~", "SAY 8 ~hi~ [SND]\nSAY_EVALUATED 4 ~%x%~\n"},
      {"REPLACE ~a~ @1 REPLACE_TEXTUALLY ~a~ ~b~", "REPLACE ~a~ @1\nREPLACE_TEXTUALLY ~a~ ~b~\n"},
      {"REPLACE_EVALUATE ~p~ BEGIN x += 1 END ~r~", "REPLACE_EVALUATE ~p~ ~r~\n  SET x = (x + 1)\n"},
      {"PATCH_PRINT ~x~ ^ ~y~", "PATCH_PRINT ~xy~\n"},
      {"SPRINT v @4 SPRINT w EVALUATE_BUFFER ~%v%~", "SPRINT v @4\nSPRINT w EVALUATE_BUFFER ~%v%~\n"},
      {"SNPRINT 3 v ~abc~", "SNPRINT 3 v ~abc~\n"},
      // Loops and conditions.
      {"WHILE i < 3 BEGIN i += 1 END", "WHILE (i < 3)\n  SET i = (i + 1)\n"},
      {"FOR (i = 0; i < 4; i += 1) BEGIN WRITE_BYTE i 0 END",
       "FOR (i < 4)\n  INIT\n    SET i = 0\n  STEP\n    SET i = (i + 1)\n  DO\n    WRITE_BYTE i 0\n"},
      {"PATCH_IF a BEGIN WRITE_BYTE 0 1 END", "PATCH_IF a\n  THEN\n    WRITE_BYTE 0 1\n"},
      {"PATCH_IF a THEN BEGIN WRITE_BYTE 0 1 END", "PATCH_IF a\n  THEN\n    WRITE_BYTE 0 1\n"},
      {"PATCH_IF a BEGIN END ELSE BEGIN WRITE_BYTE 0 1 WRITE_BYTE 1 2 END",
       "PATCH_IF a\n  THEN\n  ELSE\n    WRITE_BYTE 0 1\n    WRITE_BYTE 1 2\n"},
      {"PATCH_IF a BEGIN END ELSE WRITE_BYTE 0 1 WRITE_BYTE 1 2",
       "PATCH_IF a\n  THEN\n  ELSE\n    WRITE_BYTE 0 1\nWRITE_BYTE 1 2\n"},
      // An ELSE after a nested PATCH_IF belongs to the inner one.
      {"PATCH_IF a BEGIN END ELSE PATCH_IF b BEGIN END ELSE x = 1",
       "PATCH_IF a\n  THEN\n  ELSE\n    PATCH_IF b\n      THEN\n      ELSE\n        SET x = 1\n"},
      {"INNER_PATCH ~ab~ BEGIN READ_BYTE 0 x END INNER_PATCH_FILE f.itm BEGIN END",
       "INNER_PATCH ~ab~\n  READ_BYTE 0 x\nINNER_PATCH_FILE ~f.itm~\n"},
      {"INNER_ACTION BEGIN PRINT ~hi~ END", "INNER_ACTION\n  PRINT ~hi~\n"},
      // Scripts, 2DA, IDS, structures.
      {"REPLACE_BCS_BLOCK o n R_B_B_RE p q APPLY_BCS_PATCH d A_B_P e APPLY_BCS_PATCH_OR_COPY f g",
       "REPLACE_BCS_BLOCK ~o~ ~n~\nREPLACE_BCS_BLOCK_REGEXP ~p~ ~q~\nAPPLY_BCS_PATCH ~d~\nAPPLY_BCS_PATCH ~e~\n"
       "APPLY_BCS_PATCH_OR_COPY ~f~ ~g~\n"},
      {"COMPILE_BAF_TO_BCS DECOMPILE_BCS_TO_BAF COMPILE_D_TO_DLG DECOMPILE_DLG_TO_D EVALUATE_BUFFER",
       "COMPILE_BAF_TO_BCS\nDECOMPILE_BCS_TO_BAF\nCOMPILE_D_TO_DLG\nDECOMPILE_DLG_TO_D\nEVALUATE_BUFFER\n"},
      {"READ_2DA_ENTRY 1 2 3 v SET_2DA_ENTRY 1 2 3 ~x~", "READ_2DA_ENTRY 1 2 3 v\nSET_2DA_ENTRY 1 2 3 x\n"},
      {"SET_2DA_ENTRY_LATER s 1 2 3 SET_2DA_ENTRIES_NOW s 4",
       "SET_2DA_ENTRY_LATER ~s~ 1 2 3\nSET_2DA_ENTRIES_NOW ~s~ 4\n"},
      {"LOOKUP_IDS_SYMBOL_OF_INT v ~spell~ 2101 DESCRIBE_ITEM sw1h01",
       "LOOKUP_IDS_SYMBOL_OF_INT v ~spell~ 2101\nDESCRIBE_ITEM ~sw1h01~\n"},
      {"ADD_KNOWN_SPELL spwi101 #0 wizard REMOVE_KNOWN_SPELL a b",
       "ADD_KNOWN_SPELL ~spwi101~ #0 ~wizard~\nREMOVE_KNOWN_SPELL ~a~ ~b~\n"},
      {"ADD_MAP_NOTE #10 #20 gray @7", "ADD_MAP_NOTE #10 #20 ~gray~ @7\n"},
      {"ADD_CRE_ITEM sw1h01 #1 #2 #3 none weapon EQUIP TWOHANDED ADD_CRE_ITEM r #0 #0 #0 n ring",
       "ADD_CRE_ITEM ~sw1h01~ #1 #2 #3 ~none~ ~weapon~ EQUIP TWOHANDED\nADD_CRE_ITEM ~r~ #0 #0 #0 ~n~ ~ring~\n"},
      {"ADD_STORE_ITEM + potn08 #0 #0 #0 IDENTIFIED #5 AFTER",
       "ADD_STORE_ITEM + ~potn08~ #0 #0 #0 ~IDENTIFIED~ #5 ~AFTER~\n"},
      {"PATCH_GAM npc ar0602 #10 #20 ADD_GAME_NPC n a #1 #2",
       "PATCH_GAM ~npc~ ~ar0602~ #10 #20\nPATCH_GAM ~n~ ~a~ #1 #2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(patches_dump(c.source), c.dump) << c.source;
}

// Sizes and component numbers become integers while parsing, so IF_SIZE_IS 0x10 dumps as 16 and
// UNINSTALL's 0x3 as 3, whereas a number used as a patch value keeps its spelling. COPY reads its
// strings two at a time: `a b c d` is two pairs, and a COPY with no pairs is accepted as well.
TEST(Tp2Actions, EveryActionFamily) {
  const Case cases[] = {
      {"COPY ~a.itm~ ~override~ WRITE_BYTE 0 1 BUT_ONLY_IF_IT_CHANGES",
       "COPY\n  ~a.itm~ ~override~\n  WRITE_BYTE 0 1\n  BUT_ONLY_IF_IT_CHANGES\n"},
      {"COPY + GLOB ~a*~ ~override~", "COPY + GLOB\n  ~a*~ ~override~\n"},
      {"COPY", "COPY\n"},
      {"COPY_EXISTING + a b c d IF ~x~ UNLESS ~y~ IF_SIZE_IS 0x10 I_S_I 3 IF_EVAL z > 1",
       "COPY_EXISTING +\n  ~a~ ~b~\n  ~c~ ~d~\n  IF ~x~\n  UNLESS ~y~\n  IF_SIZE_IS 16\n  IF_SIZE_IS 3\n"
       "  IF_EVAL (z > 1)\n"},
      {"COPY_EXISTING_REGEXP GLOB ~^a.*~ ~override~", "COPY_EXISTING_REGEXP GLOB\n  ~^a.*~ ~override~\n"},
      {"COPY_RANDOM (a b) (c) SAY 0 #1", "COPY_RANDOM\n  ( ~a~ ~b~ )\n  ( ~c~ )\n  SAY 0 #1\n"},
      {"RANDOM_SEED 42 MKDIR a b", "RANDOM_SEED ~42~\nMKDIR ~a~ ~b~\n"},
      {"COMPILE EVALUATE_BUFFER a.d b.baf USING x.tra COMPILE c.d",
       "COMPILE EVALUATE_BUFFER ~a.d~ ~b.baf~ USING ~x.tra~\nCOMPILE ~c.d~\n"},
      {"<<<<<<<< in.baf\nIF\n>>>>>>>>", "INLINED_FILE ~in.baf~ ~IF\n~\n"},
      {"REQUIRE_FILE f @1 FORBID_FILE g ~no~", "REQUIRE_FILE ~f~ @1\nFORBID_FILE ~g~ ~no~\n"},
      {"APPEND f ~line~ UNLESS ~line~ APPEND_COL g ~c~", "APPEND ~f~ ~line~\n  UNLESS ~line~\nAPPEND_COL ~g~ ~c~\n"},
      {"EXTEND_TOP s.bcs a.baf USING t.tra EXTEND s b", "EXTEND_TOP ~s.bcs~ ~a.baf~ USING ~t.tra~\nEXTEND_BOTTOM ~s~ ~b~\n"},
      {"EXTEND_TOP_REGEXP ~^a~ b EVALUATE_BUFFER EXTEND_BOTTOM_REGEXP c d",
       "EXTEND_TOP_REGEXP ~^a~ ~b~\n  EVALUATE_BUFFER\nEXTEND_BOTTOM_REGEXP ~c~ ~d~\n"},
      {"AT_EXIT a AT_INTERACTIVE_EXIT b AT_UNINSTALL c AT_INTERACTIVE_UNINSTALL d",
       "AT_EXIT ~a~\nAT_INTERACTIVE_EXIT ~b~\nAT_UNINSTALL ~c~\nAT_INTERACTIVE_UNINSTALL ~d~\n"},
      {"ADD_MUSIC m f.mus ADD_PROJECTILE p.pro", "ADD_MUSIC ~m~ ~f.mus~\nADD_PROJECTILE ~p.pro~\n"},
      {"ADD_KIT k a b c d e f g h i j l m n SAY @1 SAY #2 SAY ~x~",
       "ADD_KIT ~k~ ~a~ ~b~ ~c~ ~d~ ~e~ ~f~ ~g~ ~h~ ~i~ ~j~ ~l~ ~m~ ~n~\n  SAY @1\n  SAY #2\n  SAY ~x~\n"},
      {"STRING_SET 5 @1 ~Hi~ @2 USING x.tra", "STRING_SET USING ~x.tra~\n  ~5~ @1\n  ~Hi~ @2\n"},
      {"STRING_SET_RANGE #1 #9 USING r.tra", "STRING_SET_RANGE #1 #9 USING ~r.tra~\n"},
      {"UNINSTALL m.tp2 0x3 FAIL @9 PRINT ~p~", "UNINSTALL ~m.tp2~ 3\nFAIL @9\nPRINT ~p~\n"},
      {"ACTION_IF a THEN BEGIN PRINT ~y~ END", "ACTION_IF a\n  THEN\n    PRINT ~y~\n"},
      {"ACTION_IF a THEN BEGIN END ELSE BEGIN PRINT ~n~ END", "ACTION_IF a\n  THEN\n  ELSE\n    PRINT ~n~\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(actions_dump(c.source), c.dump) << c.source;
}

// The dump leaves out the ELSE heading in this case, so the two lists are looked at directly.
TEST(Tp2Actions, ActionIfWithoutElseHasEmptyElseList) {
  Tp2File f = parse(std::string(kHeader) + "BEGIN ~c~ ACTION_IF 1 THEN BEGIN PRINT ~y~ END");
  const auto& a = std::get<tp2::ActionIf>(f.components.at(0).actions.at(0).v);
  EXPECT_EQ(a.then_actions.size(), 1u);
  EXPECT_TRUE(a.else_actions.empty());
}

// Runs of spaces and tabs separate the values, and those at the start yield no value. ` a\t$  b $`
// therefore splits into a, $, b, $, and each lone $ becomes an empty string.
TEST(Tp2Actions, AppendColValuesAreWordsWithDollarForEmpty) {
  Tp2File f = parse(std::string(kHeader) + "BEGIN ~c~ APPEND_COL ~t.2da~ ~ a\t$  b $~");
  const auto& a = std::get<tp2::AppendCol>(f.components.at(0).actions.at(0).v);
  EXPECT_EQ(a.values, (std::vector<std::string>{"a", "", "b", ""}));
  // Blank text holds no words, so the result is an empty list and not a list with one empty value.
  EXPECT_TRUE(tp2_column_values(" \t ").empty());
}

// The source mixes spellings that the parser normalises: bg2 becomes the style BG, allowed missing
// files are put in upper case, 0x10 becomes 16 and 0b11 becomes 3. A SUBCOMPONENT without a
// condition gets the condition 1, while the second component keeps its own `(x = 1)`.
TEST(Tp2File, HeaderLanguagesComponentsAndFlags) {
  Tp2File f = parse(
      "BACKUP ~mymod/backup~ AUTHOR ~a@b~\n"
      "SCRIPT_STYLE bg2 ALLOW_MISSING ~ab.itm~ cd.spl AUTO_TRA ~mymod/%s~\n"
      "ASK_EVERY_COMPONENT MENU_STYLE 1 ALWAYS PRINT ~always~ END\n"
      "LANGUAGE ~English~ ~english~ ~mymod/english/setup.tra~ ~x.tra~\n"
      "LANGUAGE ~Deutsch~ ~german~\n"
      "BEGIN @100 DESIGNATED 0x10 NO_LOG_RECORD INSTALL_BY_DEFAULT\n"
      "  REQUIRE_COMPONENT ~other.tp2~ 2 @101 FORBID_COMPONENT x.tp2 0b11 ~no~\n"
      "  REQUIRE_PREDICATE a > 1 @102 DEPRECATED @103\n"
      "  SUBCOMPONENT @104\n"
      "  COPY ~a~ ~b~\n"
      "BEGIN ~second~ SUB_COMPONENT ~g~ (x = 1)\n");
  // Comparing the whole file as one string also checks the order of flags, languages and
  // components, and that each flag ended up on the component it was written for.
  EXPECT_EQ(dump_tp2(f),
            "BACKUP ~mymod/backup~\n"
            "AUTHOR ~a@b~\n"
            "SCRIPT_STYLE BG\n"
            "ALLOW_MISSING ~AB.ITM~ ~CD.SPL~\n"
            "AUTO_TRA ~mymod/%s~\n"
            "ASK_EVERY_COMPONENT\n"
            "MENU_STYLE ~1~\n"
            "ALWAYS\n"
            "  PRINT ~always~\n"
            "LANGUAGE ~English~ ~english~ ~mymod/english/setup.tra~ ~x.tra~\n"
            "LANGUAGE ~Deutsch~ ~german~\n"
            "BEGIN @100\n"
            "  DESIGNATED 16\n"
            "  NO_LOG_RECORD\n"
            "  INSTALL_BY_DEFAULT\n"
            "  REQUIRE_COMPONENT ~other.tp2~ 2 @101\n"
            "  FORBID_COMPONENT ~x.tp2~ 3 ~no~\n"
            "  REQUIRE_PREDICATE (a > 1) @102\n"
            "  DEPRECATED @103\n"
            "  SUBCOMPONENT @104 1\n"
            "  COPY\n"
            "    ~a~ ~b~\n"
            "BEGIN ~second~\n"
            "  SUBCOMPONENT ~g~ (x = 1)\n");
}

// A component keeps the text of its actions and reads it when they are used: what it reads
// must be what stood between its flags and the next component, whatever lies at the edges.
TEST(Tp2File, ActionsReadLaterAreTheActionsWritten) {
  // The entries put awkward text at the borders: a block comment at the end, no actions at all, an
  // inlined file first, a trailing line comment, and the word BEGIN inside a string, which must
  // not start a component. The entry with a NUL byte gives its length, 16, because a std::string
  // built from the bare literal would stop at the NUL.
  const std::vector<std::string> actions = {
      "COPY ~a~ ~b~ /* ends */",
      "",
      "<<<<<<<< inl/x.txt\nbody\n>>>>>>>>\nPRINT ~after~",
      "// a comment\r\nACTION_IF 1 < 2 THEN BEGIN PRINT ~y~ END // trailing",
      std::string("PRINT ~nul\0byte~", 16),
      "OUTER_SET x = 1 OUTER_SPRINT s ~BEGIN~ COPY ~c~ ~d~ PATCH_IF 1 BEGIN SET y = 2 END",
      "PRINT ~at the end~",
  };
  std::string text = kHeader;
  for (size_t i = 0; i < actions.size(); ++i) {
    // The LABEL flag stands between the name and the actions, so the stored text has to start
    // after the last flag and not straight after the name.
    text += "BEGIN ~c" + std::to_string(i) + "~ LABEL l" + std::to_string(i) + "\n" + actions[i];
    // The newline ends the `// trailing` comment, which would otherwise swallow the next BEGIN and
    // merge two components. The last entry gets none, so its text runs up to the very end of the
    // input.
    if (i + 1 < actions.size()) text += "\n";
  }
  Tp2File f = parse(text);
  ASSERT_EQ(f.components.size(), actions.size());
  for (size_t i = 0; i < actions.size(); ++i) {
    TextState state;
    push_context("i.tpa");
    // Parsing the same text directly gives the reference. It needs a context of its own, since
    // parse() has already popped the one it pushed.
    std::vector<Tp2Action> want = parse_tp2_actions_text(actions[i], state);
    pop_context();
    std::string want_dump, got_dump;
    for (const Tp2Action& a : want) want_dump += dump_action(a);
    for (const Tp2Action& a : f.components[i].actions) got_dump += dump_action(a);
    EXPECT_EQ(got_dump, want_dump) << actions[i];
    // Joined dumps do not show where one action stops and the next starts, so the number of
    // actions is compared separately.
    EXPECT_EQ(f.components[i].actions.size(), want.size()) << actions[i];
  }
  // A copy of a component not yet read reads the same actions.
  Tp2Component copy = parse(text).components.at(2);
  // The file this component was copied from was a temporary and is gone by now, so the copy must
  // keep the text alive by itself. The two actions are the inlined file and the PRINT after it.
  EXPECT_EQ(copy.actions.size(), 2u);
}

// Many components: each in its place, with its own name and actions, across the blocks the
// list keeps them in; a copy of the file (and a component copied after its actions were
// read) holds the same.
TEST(Tp2File, ManyComponentsKeepTheirOrderNamesAndActions) {
  // Component i gets i % 3 PRINT actions carrying its own number, so a component that took its
  // neighbour's text would show a wrong count or a wrong name. Component 5, for example, has two
  // actions that print p5.
  const size_t n = 700;
  std::string text = kHeader;
  for (size_t i = 0; i < n; ++i) {
    text += "BEGIN ~c" + std::to_string(i) + "~\n";
    for (size_t k = 0; k < i % 3; ++k) text += "  PRINT ~p" + std::to_string(i) + "~\n";
  }
  const Tp2File f = parse(text);
  ASSERT_EQ(f.components.size(), n);
  size_t i = 0;
  for (const Tp2Component& c : f.components) {
    // Fatal on purpose: an iterator running past the end would otherwise go on to at(i) with an
    // index out of range.
    ASSERT_LT(i, n);
    // Addresses are compared, so iterating and indexing must reach the same stored object and not
    // equal copies of it.
    EXPECT_EQ(&c, &f.components.at(i));
    EXPECT_EQ(dump_text_ref(c.name), "~c" + std::to_string(i) + "~");
    EXPECT_EQ(c.actions.size(), i % 3) << i;
    for (const Tp2Action& a : c.actions) EXPECT_EQ(dump_action(a), "PRINT ~p" + std::to_string(i) + "~\n");
    ++i;
  }
  // Catches an iteration that stops early, for which none of the checks inside the loop would
  // fail.
  EXPECT_EQ(i, n);
  EXPECT_THROW((void)f.components.at(n), std::out_of_range);
  // The loop has already read this component's actions, so this copies one in the read state. Its
  // index is 699, and 699 % 3 gives 0 actions; the component before it, 698, has 2.
  const Tp2Component read = f.components[n - 1];
  EXPECT_EQ(read.actions.size(), (n - 1) % 3);
  const Tp2File copy = f;
  ASSERT_EQ(copy.components.size(), n);
  EXPECT_EQ(dump_text_ref(copy.components.back().name), "~c" + std::to_string(n - 1) + "~");
  EXPECT_EQ(copy.components[n - 2].actions.size(), (n - 2) % 3);
}

// Style names match in any mix of cases. BG, BG2 and IWD share one style, while IWD2 and PST have
// their own. An unknown name fails during the parse, not when the style is used.
TEST(Tp2File, ScriptStyles) {
  const std::pair<const char*, ScriptStyle> accepted[] = {
      {"BG", ScriptStyle::BG},   {"bg2", ScriptStyle::BG},    {"Iwd", ScriptStyle::BG},
      {"iwd2", ScriptStyle::IWD2}, {"PST", ScriptStyle::PST},
  };
  for (const auto& [text, style] : accepted) {
    Tp2File f = parse(std::string(kHeader) + "SCRIPT_STYLE ~" + text + "~");
    EXPECT_EQ(std::get<tp2::ScriptStyleFlag>(f.flags.at(0).v).style, style) << text;
  }
  EXPECT_NE(parse_failure(std::string(kHeader) + "SCRIPT_STYLE ~IWD3~").find("unknown SCRIPT_STYLE"),
            std::string::npos);
}

// The lexer delivers numbers such as 0x10 as plain words, so these sources are refused when the
// word is converted, with its own message. Words with trailing letters, like 12k, and a bare 0x
// prefix without digits count as failures too.
TEST(Tp2File, NumbersWrittenAsWordsMustBeIntegers) {
  for (const char* text : {"BEGIN ~c~ DESIGNATED ~five~", "BEGIN ~c~ COPY a b IF_SIZE_IS 12k",
                           "BEGIN ~c~ UNINSTALL m.tp2 x", "BEGIN ~c~ REQUIRE_COMPONENT m.tp2 0x @1"}) {
    EXPECT_NE(parse_failure(std::string(kHeader) + text).find("Not An Integer"), std::string::npos)
        << text;
  }
}

TEST(Tp2File, TextsStayUnresolvedUntilUsed) {
  // Even with a game bound for parsing, @N and !N in TP2 text are kept as written.
  GameContext game;
  // Three entries give the valid numbers 0 to 2, which covers each forced reference that is
  // resolved below. The index is built after the resize so that it describes the final table.
  game.dialog.resize(3);
  game.dialog_index.build(game.dialog);
  TextState state;
  set_parse_game(state, &game);
  Tp2File f = parse(std::string(kHeader) + "BEGIN @7 COPY a b SAY 0 !2 ~new~ SAY 4 !1 @3", state);
  EXPECT_EQ(f.components.at(0).name, TextRef::by_translation(7));
  const auto& copy = std::get<tp2::Copy>(f.components.at(0).actions.at(0).v);
  // A forced reference wraps the text that follows it: `!2 ~new~` is entry 2 around the literal
  // `new`. The wrapped text can be a translation reference as well, as in `!1 @3`.
  EXPECT_EQ(std::get<tp2::Say>(copy.patches.at(0).v).text, TextRef::forced(2, TextRef::literal("new")));
  EXPECT_EQ(dump_patch(copy.patches.at(1)), "SAY 4 !1 @3\n");
  EXPECT_TRUE(game.set_strings.empty());  // nothing overwritten while parsing

  // Using the forced text overwrites its entry and stands for that entry.
  const TextRef& forced = std::get<tp2::Say>(copy.patches.at(0).v).text;
  EXPECT_EQ(text_of_text_ref(game, state, forced), "new");
  EXPECT_EQ(resolve_text_ref(game, state, forced), 2);
  EXPECT_EQ(game.dialog.at(2).text, "new");
  // The text was asked for twice, by text_of_text_ref and by resolve_text_ref, but entry 2 is
  // recorded once. Using a forced reference again must not add a second record.
  EXPECT_EQ(game.set_strings.size(), 1u);

  // Nested: the inner entry is set first, the outer one copies it.
  Tp2File g = parse(std::string(kHeader) + "BEGIN !0 !1 ~both~", state);
  EXPECT_EQ(dump_text_ref(g.components.at(0).name), "!0 !1 ~both~");
  EXPECT_EQ(resolve_text_ref(game, state, g.components.at(0).name), 0);
  EXPECT_EQ(game.dialog.at(0).text, "both");
  EXPECT_EQ(game.dialog.at(1).text, "both");
  // One record is left from entry 2, and the nested reference adds one each for entries 1 and 0.
  EXPECT_EQ(game.set_strings.size(), 3u);
}

TEST(Tp2File, LiteralTakesAFollowingStringAsItsFemaleText) {
  // The grammar shifts: a string after a literal TextRef is its female text, so a bare
  // assignment right after SAY needs SET.
  EXPECT_EQ(patches_dump("SAY 0 ~m~ ~f~ [FS] SET x = 1"), "SAY 0 ~m~ ~f~ [FS]\nSET x = 1\n");
  // The parser takes `x` as the female text and then meets `=` where no patch can start, so the
  // source is refused.
  parse_failure(std::string(kHeader) + "BEGIN ~c~ COPY a b SAY 0 ~m~ x = 1");
  // Likewise a string right after a COPY's pairs starts another pair.
  parse_failure(std::string(kHeader) + "BEGIN ~c~ COPY a b x = 1");
}

TEST(Tp2Errors, SyntaxErrorNamesFilePositionAndText) {
  TempDir dir;
  std::string path = dir.file("bad.tp2");
  test::write_file_bytes(path, "BACKUP ~b~ AUTHOR ~a~\nBEGIN ~c~\n  COPY ~a~ ~b~ END\n");
  ConsoleCapture capture;
  TextState state;
  // parse_tp2 pushes the context itself, so none is pushed here. Starting from an empty stack is
  // what makes the depth check at the end meaningful.
  reset_parse_contexts();
  EXPECT_THROW(parse_tp2(path, state), ParseError);
  std::string out = capture.text();
  EXPECT_NE(out.find("\n[" + path + "] PARSE ERROR at line 3 column 16-18\nNear Text: END\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ERROR: parsing [" + path + "]: "), std::string::npos) << out;
  // The context must be popped on the failing path too; otherwise later reports would name this
  // file.
  EXPECT_EQ(context_depth(), 0);
}

TEST(Tp2Errors, LexerErrorAndTruncatedFiles) {
  std::string out = parse_failure(std::string(kHeader) + "BEGIN ~c~ PRINT ~open");
  EXPECT_NE(out.find("LEXER ERROR"), std::string::npos) << out;
  // Each source stops or breaks off where the grammar still needs something: a header part, a
  // component name, the END of a block, the patch after ELSE, or the second string of LANGUAGE.
  // They bring their own header because some are cut inside it.
  for (const char* text : {"", "BACKUP ~b~", "BACKUP ~b~ AUTHOR", "BACKUP b AUTHOR a BEGIN",
                           "BACKUP b AUTHOR a BEGIN ~c~ ACTION_IF a THEN BEGIN",
                           "BACKUP b AUTHOR a BEGIN ~c~ COPY a b PATCH_IF x BEGIN END ELSE",
                           "BACKUP b AUTHOR a LANGUAGE x BEGIN ~c~"}) {
    parse_failure(text);
  }
}

TEST(Tp2File, ParsesThroughParseFile) {
  TempDir dir;
  std::string path = dir.file("mod.tp2");
  test::write_file_bytes(path, std::string(kHeader) + "BEGIN ~c~ PRINT ~hi~\n");
  ConsoleCapture capture;
  TextState state;
  reset_parse_contexts();
  Tp2File f = parse_tp2(path, state);
  // The file remembers the path it was read from, which text parsed from memory does not have.
  EXPECT_EQ(f.file, path);
  EXPECT_EQ(f.components.size(), 1u);
  EXPECT_NE(capture.text().find("[" + path + "] parsed\n"), std::string::npos);
}

// Parsing damaged text may succeed or throw an Error, and both are fine. An exception of another
// type escapes the catch and fails the test.
TEST(Tp2File, MutatedInputNeverCrashes) {
  const std::string base = std::string(kHeader) +
                           "LANGUAGE ~E~ ~e~ ~e.tra~\n"
                           "BEGIN @1 SUBCOMPONENT ~g~ a = 1\n"
                           "COPY_EXISTING ~a.itm~ ~override~ PATCH_IF (x ** (2 3)) != 1 THEN BEGIN\n"
                           "  READ_ASCII 0 n ELSE ~d~ (8) x |= 4 SAY 8 !5 @2\n"
                           "END ELSE WRITE_BYTE 0 RANDOM(1 2) ? 1 : 0\n"
                           "FOR (i = 0; i < 3; i += 1) BEGIN END IF_EVAL NOT a\n"
                           "ACTION_IF FILE_EXISTS ~x~ THEN BEGIN INNER_ACTION END ELSE BEGIN END\n";
  const std::string alphabet = "~\"%()[]<>!@#^=+-*/|&?:; \nABEGINDa0x1_";
  // The output of std::mt19937 for a given seed is fixed by the standard, and the code below takes
  // plain remainders instead of library distributions, so each run tries the same 3000 inputs.
  std::mt19937 rng(7);
  ConsoleCapture capture;  // the many error reports
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length, which lets an insertion append at the end. Erasing and
      // overwriting need an existing character and do nothing there.
      size_t pos = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
        case 1: if (pos < text.size()) text.erase(pos, 1 + rng() % 8); break;
        // Any byte value can be written, NUL and bytes above 127 included, while insertions draw
        // from the characters of `alphabet`.
        default: if (pos < text.size()) text[pos] = static_cast<char>(rng() % 256); break;
      }
    }
    try {
      parse(text);
    } catch (const Error&) {
    }
  }
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each source nests a different construct: prefix operators, parentheses, patch blocks, action
// blocks and forced references. The parser has to give up with a ParseError while the stack still
// has room. The accepted cases below put the limit above 200 for action blocks and above 3900 for
// NOT.
TEST(Tp2Errors, AbsurdNestingIsRefusedNotAStackOverflow) {
  const std::string head = std::string(kHeader) + "BEGIN ~c~ ";
  const std::string deep[] = {
      head + "ACTION_IF " + repeat("NOT ", 10000) + "a THEN BEGIN END",
      head + "ACTION_IF " + repeat("(", 10000) + "a" + repeat(")", 10000) + " THEN BEGIN END",
      head + "COPY a b " + repeat("PATCH_IF 1 BEGIN ", 5000) + repeat("END ", 5000),
      head + repeat("ACTION_IF 1 THEN BEGIN ", 5000) + repeat("END ", 5000),
      head + "PRINT " + repeat("!1 ", 10000) + "~x~",
  };
  for (const std::string& text : deep) {
    EXPECT_NE(parse_failure(text).find("nesting too deep"), std::string::npos);
  }
  // Ordinary depths are fine.
  EXPECT_EQ(value_dump(repeat("NOT ", 3) + "a"), "(NOT (NOT (NOT a)))");
  parse(head + repeat("ACTION_IF 1 THEN BEGIN ", 200) + repeat("END ", 200));
  // The deepest tree accepted can be copied, dumped and destroyed.
  Tp2File f = parse(head + "ACTION_IF " + repeat("NOT ", 3900) + "a THEN BEGIN END");
  Tp2File copy = f;
  // Dumping walks both trees to their full depth, and both are destroyed when the test ends, so
  // recursion in those steps has to cope with the accepted depth as well.
  EXPECT_EQ(dump_tp2(copy).size(), dump_tp2(f).size());
}

std::string log_dump(const std::vector<InstallLogLine>& lines) {
  std::string out;
  for (const InstallLogLine& l : lines) {
    // The casts make the arguments plain ints, which is what %d requires in a variable argument
    // list whatever type the fields have.
    out += strprintf("%s %d %d", l.tp2_file.c_str(), static_cast<int>(l.language),
                     static_cast<int>(l.component));
    // Brackets appear only if a note is present, so an entry without a note differs from one whose
    // note is empty.
    if (l.note) out += " [" + *l.note + "]";
    out += "\n";
  }
  return out;
}

// Works like parse() above: reset, push a name, parse, pop. A malformed log leaves its name on the
// stack until the next reset.
std::vector<InstallLogLine> parse_log(const std::string& text) {
  reset_parse_contexts();
  push_context("Tarvo.log");
  std::vector<InstallLogLine> lines = parse_install_log_text(text);
  pop_context();
  return lines;
}

// Everything after // is skipped, so the uninstalled entry yields no line and the tildes and #3 in
// a component name are not read as data. In the last check ~n1~ is followed by the string ~B~ and
// so is a note, while ~B~ is followed by a number and opens a new entry.
TEST(InstallLog, ParsesWrittenLogs) {
  EXPECT_EQ(log_dump(parse_log(
                "// Log of Currently Installed Tarvo Mods\n"
                "// The top of the file is the 'oldest' mod\n"
                "// ~TP2_File~ #language_number #component_number // Component Name\n"
                "~MYMOD/SETUP-MYMOD.TP2~ #0 #0 // First component\n"
                "// Recently Uninstalled: ~MYMOD/SETUP-MYMOD.TP2~ #0 #1 // Gone\n"
                "~OTHER.TP2~ #2 #10 // Second: with ~tildes~ and #3\n")),
            "MYMOD/SETUP-MYMOD.TP2 0 0\nOTHER.TP2 2 10\n");
  EXPECT_EQ(log_dump(parse_log("")), "");
  // Notes: a string after an entry is its note unless a number follows it.
  EXPECT_EQ(log_dump(parse_log("~A~ #0 #1 ~n1~ ~B~ #1 #2 \"C\" #3 #4 ~n2~")),
            "A 0 1 [n1]\nB 1 2\nC 3 4 [n2]\n");
}

// The rows leave an entry without one or both numbers, start with no name, add a third number, or
// put a keyword after an entry. In `~A~ #0 #1 ~n~ ~B~` the first string is taken as the note,
// which leaves ~B~ as an entry without numbers.
TEST(InstallLog, MalformedLogsFail) {
  for (const char* text : {"~A~", "~A~ #0", "#0 #1", "~A~ ~B~ #1 #2", "~A~ #0 #1 #2", "~A~ #0 #1 ~n~ ~B~",
                           "~A~ #0 #1 BEGIN"}) {
    ConsoleCapture capture;
    EXPECT_THROW(parse_log(text), ParseError) << text;
  }
}

TEST(InstallLog, ParsesThroughParseFile) {
  TempDir dir;
  std::string path = dir.file("Tarvo.log");
  test::write_file_bytes(path, "~X.TP2~ #0 #3 // Name\n");
  ConsoleCapture capture;
  reset_parse_contexts();
  EXPECT_EQ(log_dump(parse_install_log(path)), "X.TP2 0 3\n");
  // Nothing was written at this path, so the failure comes from reading the file and not from its
  // content. EXPECT_THROW also accepts types derived from Error.
  EXPECT_THROW(parse_install_log(dir.file("missing.log")), Error);
}

}  // namespace
}  // namespace tarvo
