/*
 * Checks how TP2 value expressions evaluate to 32-bit integers and how they print as text. Source
 * text goes through the real parser inside a tiny script, and the resulting tree is evaluated
 * against the variables, game, texts and random generator that one fixture object holds. Tests
 * prepare that state first, then compare results, thrown errors and console or log output. A
 * derived fixture adds files on disk and an override folder for the expressions that read files.
 */
#include "installer/values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/vars.h"
#include "lang/tp2_parse.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

// The environment is built from the four members above it and sees later changes to them, so they
// must stay declared before it.
struct World {
  GameContext game;
  TextState text;
  VarStore vars;
  Random rng{42};
  TpEnv env{game, text, vars, rng};

  int32_t eval(const Tp2Value& v) { return eval_value(env, v); }
  int32_t eval(const std::string& source) { return eval_value(env, parse(source)); }

  // The tree of a TP2 value expression, as the parser builds it.
  Tp2Value parse(const std::string& source) {
    // The context must be on the stack while the parser runs, and the guard below takes it off
    // again even when parsing throws, so one bad source does not disturb the next parse.
    push_context("values_test.tp2");
    struct Pop {
      ~Pop() { pop_context(); }
    } pop;
    // A value cannot stand alone in a script, so it is parsed as the condition of a PATCH_IF,
    // which the lines below dig out again. The text must therefore be one complete value.
    Tp2File f = parse_tp2_text(
        "BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ COPY_EXISTING ~x.itm~ ~override~ PATCH_IF " + source +
            " BEGIN END",
        text);
    const auto& copy = std::get<tp2::Copy>(f.components.at(0).actions.at(0).v);
    // The condition is returned by value because the parsed file it sits in is destroyed on
    // return.
    return std::get<tp2::PatchIf>(copy.patches.at(0).v).cond;
  }
};

class ValuesTest : public ::testing::Test {
 protected:
  // Output settings outlive a single test, so they are put back before the next one runs.
  void TearDown() override { reset_output(); }
  World w;
};

TEST_F(ValuesTest, ArithmeticWrapsAndNeverFails) {
  struct Case {
    const char* source;
    int32_t expected;
  };
  // Division truncates toward zero, so -7 / 2 is -3 and not -4. Shift counts use their low five
  // bits: 33 acts as 1, and -1 acts as 31, which moves the 1 into the sign bit. BLSR fills with
  // zeros, so 0xFFFFFFF8 shifted by 28 leaves 0xF, or 15. A pair as exponent is a fraction: 9 **
  // (1 2) is the square root. NOT binds tighter than +, giving 1 + 2, and a nested ?: groups to
  // the right.
  const Case cases[] = {
      {"2147483647 + 1", INT32_MIN},
      {"(0 - 2147483647) - 2", INT32_MAX},
      {"65536 * 65536", 0},
      {"7 / 0", 0},
      {"(0 - 7) / 2", -3},
      {"(0 - 2147483647 - 1) / (0 - 1)", INT32_MIN},
      {"2 + 3 * 4", 14},
      {"0x10", 16},
      {"0b101", 5},
      {"0o17", 15},
      {"0xFFFFFFFF", -1},
      {"1 BLSL 33", 2},
      {"1 BLSL (0 - 1)", INT32_MIN},
      {"(0 - 8) BASR 1", -4},
      {"(0 - 8) BLSR 28", 15},
      {"2 ** 10", 1024},
      {"9 ** (1 2)", 3},
      {"2 ** (1 0)", 0},        // infinite
      {"(0 - 8) ** (1 2)", 0},  // not a number
      {"2 ** 31", 0},           // outside 32 bits
      {"2 ** (0 - 1)", 0},      // 0.5 truncated
      {"3 = 3", 1},
      {"3 != 3", 0},
      {"0 - 1 > 0", 0},
      {"0 >= 0", 1},
      {"0 - 1 < 0", 1},
      {"1 <= 0", 0},
      {"5 AND 7", 1},
      {"0 OR 0 - 3", 1},
      {"0 OR 0", 0},
      {"12 BAND 10", 8},
      {"12 BOR 10", 14},
      {"12 BXOR 10", 6},
      {"BNOT 0", -1},
      {"NOT 5", 0},
      {"NOT 0 + 2", 3},
      {"0 ? 1 : 2 ? 3 : 4", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(w.eval(c.source), c.expected) << c.source;
}

TEST_F(ValuesTest, SimpleStringLookups) {
  w.vars.set_var_int("x", 3);
  // With 9 stored under the name 5, the case below can tell whether the number or the variable is
  // tried first.
  w.vars.set_var_int("5", 9);
  w.vars.set_var_string("hexvar", "0x20");
  // The stored text is itself a variable name: %name% becomes x, and x then gives 3.
  w.vars.set_var_string("name", "x");
  w.vars.set_var_string("num", "12");
  struct Case {
    const char* source;
    int32_t expected;
  };
  const Case cases[] = {
      {"x", 3},                         // TP2 variable
      {"~%x%~", 3},                     // found under the key %x% by the third lookup
      {"5", 5},                         // a number before a variable named 5
      {"NAME1", 8},                     // predefined offset
      {"hexvar", 32},                   // string variable holding a number
      {"EVALUATE_BUFFER ~%num%~", 12},  // EVALUATE_BUFFER substitutes first
      {"EVALUATE_BUFFER ~%name%~", 3},  // ... and the result is looked up again
      {"~-0x10~", -16},
  };
  for (const Case& c : cases) EXPECT_EQ(w.eval(c.source), c.expected) << c.source;
}

TEST_F(ValuesTest, UnconvertibleTextFailsWithItsMessage) {
  w.vars.set_var_string("word", "hello");
  // Four ways to fail: an unknown name, a string variable whose text is no number, digits followed
  // by letters, and a number too large for 32 bits. For the variable, the message quotes its name
  // and not the text it holds.
  for (const char* text : {"nosuch", "word", "12abc", "99999999999"}) {
    // Parsing comes before the capture so that the compared output comes from evaluation alone.
    Tp2Value value = w.parse(text);
    ConsoleCapture cap;
    try {
      w.eval(value);
      // Reached only if no exception was thrown, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << text << " converted";
    } catch (const Error& e) {
      std::string want = std::string("cannot convert ") + text + " or %" + text + "% to an integer";
      EXPECT_EQ(e.what(), want);
      EXPECT_EQ(cap.text(), "ERROR: " + want + "\n");
    }
  }
  // The flag silences only the printed report; the exception must still reach the caller.
  w.env.report_conversion_errors = false;
  Tp2Value value = w.parse("nosuch");
  ConsoleCapture cap;
  EXPECT_THROW(w.eval(value), Error);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(ValuesTest, EvaluationOrderAndShortCircuit) {
  // Only what is needed is evaluated: the unconvertible side is never touched.
  EXPECT_EQ(w.eval("0 AND bad"), 0);
  EXPECT_EQ(w.eval("1 OR bad"), 1);
  EXPECT_EQ(w.eval("1 ? 7 : bad"), 7);
  EXPECT_EQ(w.eval("0 ? bad : 8"), 8);
  // The first operand that fails shows the order: left first, but the shift count first.
  w.env.report_conversion_errors = false;
  // Returns the message of the error thrown, or an empty string if evaluation succeeds. The
  // operands are unknown names, so the message reveals which one was evaluated first.
  auto first_failure = [&](const char* source) {
    try {
      w.eval(source);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(first_failure("left + right"), "cannot convert left or %left% to an integer");
  EXPECT_EQ(first_failure("left = right"), "cannot convert left or %left% to an integer");
  for (const char* op : {"BLSL", "BLSR", "BASR"}) {
    EXPECT_EQ(first_failure((std::string("value ") + op + " count").c_str()),
              "cannot convert count or %count% to an integer")
        << op;
  }
}

TEST_F(ValuesTest, StringComparisonsAndPatterns) {
  w.vars.set_var_string("v", "abc");
  struct Case {
    const char* source;
    int32_t expected;
  };
  // Comparisons give -1, 0 or 1, and lower case sorts after upper case, so abc against ABC is 1.
  // The regexp forms give 0 for a match and 1 for none, the reverse of a truth value. MATCHES and
  // COMPARE_REGEXP are anchored at the start but not the end, so abcdef matches abc while xabc
  // does not; CONTAINS searches anywhere.
  const Case cases[] = {
      {"~abc~ STRING_COMPARE ~abc~", 0},
      {"~abc~ STR_CMP ~abd~", -1},
      {"~b~ STRING_COMPARE ~abc~", 1},
      {"~abc~ STRING_COMPARE ~ABC~", 1},
      {"~%v%~ STRING_COMPARE ~abc~", 0},  // substituted
      {"~abc~ STRING_COMPARE_CASE ~ABC~", 0},
      {"~abc~ STRING_COMPARE_CASE ~ABD~", -1},
      {"~abcdef~ STRING_MATCHES_REGEXP ~abc~", 0},
      {"~xabc~ STRING_MATCHES_REGEXP ~abc~", 1},
      {"~ABCDEF~ STRING_COMPARE_REGEXP ~a.c~", 0},
      {"~xabc~ STRING_CONTAINS_REGEXP ~ABC~", 0},
      {"~xyz~ STRING_CONTAINS_REGEXP ~abc~", 1},
      {"~x%v%~ STRING_CONTAINS_REGEXP ~b\\|q~", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(w.eval(c.source), c.expected) << c.source;
  // The group is never closed, and a malformed pattern must raise an error instead of counting as
  // no match.
  EXPECT_THROW(w.eval("~x~ STRING_CONTAINS_REGEXP ~\\(a~"), Error);
}

TEST_F(ValuesTest, RandomIsSeededAndInRange) {
  // Both bounds are inclusive, so equal bounds leave one possible result; an upper bound below the
  // lower one gives 0.
  EXPECT_EQ(w.eval("RANDOM (5 5)"), 5);
  EXPECT_EQ(w.eval("RANDOM (6 5)"), 0);
  // One tree is evaluated a hundred times, so evaluation must not alter it.
  Tp2Value dice = w.parse("RANDOM (1 6)");
  std::vector<int32_t> first;
  for (int i = 0; i < 50; ++i) {
    int32_t r = w.eval(dice);
    EXPECT_GE(r, 1);
    EXPECT_LE(r, 6);
    first.push_back(r);
  }
  EXPECT_NE(std::count(first.begin(), first.end(), first[0]), 50);  // not constant
  // Reseeding with the fixture's initial seed must replay the same 50 rolls. The two calls at the
  // top are not repeated here, so the match also relies on them leaving the generator's sequence
  // where it was.
  w.rng.seed_with(42);
  std::vector<int32_t> again;
  for (int i = 0; i < 50; ++i) again.push_back(w.eval(dice));
  EXPECT_EQ(first, again);
  // The whole 32-bit range is a valid span.
  w.eval("RANDOM ((0 - 2147483647 - 1) 2147483647)");
}

class FileValuesTest : public ValuesTest {
 protected:
  void SetUp() override {
    test::write_file_bytes(dir.file("empty.txt"), "");
    test::write_file_bytes(dir.file("abc.txt"), "abc");
    test::write_file_bytes(dir.file("override/SW1H01.ITM"), "ITEM data here");
    // An empty override file separates "present but without content" from "missing" in the cases
    // below.
    test::write_file_bytes(dir.file("override/EMPTY.ITM"), "");
    w.game.override_dirs = {dir.file("override")};
    w.vars.set_var_string("d", dir.path());
  }
  test::TempDir dir;
};

TEST_F(FileValuesTest, ExistsSizeAndContains) {
  w.vars.set_var_string("abc", dir.file("abc.txt"));
  struct Case {
    std::string source;
    int32_t expected;
  };
  // Zero-length files count as not existing, yet FILE_SIZE still reports 0 for them and -1 for a
  // missing file. Patterns ignore case, and ^ keeps its meaning, so ^c does not match abc.
  // FILE_CONTAINS_EVALUATED also finds game resources by bare name, here through the override
  // folder, and gives 0 when nothing is found.
  const Case cases[] = {
      {"FILE_EXISTS ~%d%/abc.txt~", 1},  // substituted
      {"FILE_EXISTS ~%d%/empty.txt~", 0},
      {"FILE_EXISTS ~%d%/missing.txt~", 0},
      {"FILE_EXISTS ~%d%~", 0},  // a folder is not a file
      {"FILE_SIZE ~%d%/abc.txt~ 3", 1},
      {"FILE_SIZE ~%d%/abc.txt~ 4", 0},
      {"FILE_SIZE ~%d%/missing.txt~ ~-1~", 1},
      {"FILE_SIZE ~%d%/empty.txt~ 0", 1},
      {"FILE_CONTAINS ~" + dir.file("abc.txt") + "~ ~B~", 1},
      {"FILE_CONTAINS EVALUATE_BUFFER ~%abc%~ ~^c~", 0},
      {"FILE_CONTAINS_EVALUATED (~%d%/abc.txt~ ~A.C~)", 1},
      {"FILE_CONTAINS_EVALUATED (~SW1H01.ITM~ ~data~)", 1},
      {"FILE_CONTAINS_EVALUATED (~SW1H01.ITM~ ~nothere~)", 0},
      {"FILE_CONTAINS_EVALUATED (~EMPTY.ITM~ ~.*~)", 0},
      {"FILE_CONTAINS_EVALUATED (~MISSING.ITM~ ~.*~)", 0},
      {"FILE_EXISTS_IN_GAME ~SW1H01.ITM~", 1},
      {"FILE_EXISTS_IN_GAME ~sw1h01.itm~", 1},
      {"FILE_EXISTS_IN_GAME ~EMPTY.ITM~", 0},
      {"FILE_EXISTS_IN_GAME ~MISSING.ITM~", 0},  // allowed-missing does not count here
  };
  const std::vector<std::string> absent = {"MISSING.ITM", "OTHER.ITM"};
  w.game.installer_absent = absent;
  for (const Case& c : cases) {
    Tp2Value value = w.parse(c.source);
    ConsoleCapture cap;
    EXPECT_EQ(w.eval(value), c.expected) << c.source;
    // Failed lookups are quiet (a 0-byte file still gets its usual warning).
    EXPECT_EQ(cap.text().find("ERROR"), std::string::npos) << c.source;
    // The cases share one game object, so a lookup that changed this list or left the flag below
    // set would affect the cases after it.
    EXPECT_EQ(w.game.installer_absent, absent) << c.source;
    EXPECT_FALSE(w.game.quiet_next_failure);
  }
  // Unlike the evaluated form, which answers 0, plain FILE_CONTAINS throws when the file is
  // missing.
  Tp2Value missing = w.parse("FILE_CONTAINS ~" + dir.file("missing.txt") + "~ ~x~");
  ConsoleCapture cap;
  EXPECT_THROW(w.eval(missing), NotFound);
}

TEST_F(FileValuesTest, Md5LogsItsChecksum) {
  std::string log = dir.file("run.log");
  const std::string abc = dir.file("abc.txt");
  const std::string abc_md5 = "900150983cd24fb0d6963f7d28e17f72";
  Tp2Value lower = w.parse("FILE_MD5 ~" + abc + "~ ~" + abc_md5 + "~");
  Tp2Value upper = w.parse("FILE_MD5 ~" + abc + "~ ~900150983CD24FB0D6963F7D28E17F72~");
  Tp2Value wrong = w.parse("FILE_MD5 ~" + abc + "~ ~00~");
  Tp2Value missing = w.parse("FILE_MD5 ~" + dir.file("none.txt") + "~ ~" + abc_md5 + "~");
  // The log is opened only after all parsing, so the three checksum lines can be expected back to
  // back.
  open_log(log, {"tarvo"});
  EXPECT_EQ(w.eval(lower), 1);
  EXPECT_EQ(w.eval(upper), 1);
  EXPECT_EQ(w.eval(wrong), 0);
  EXPECT_EQ(w.eval(missing), 0);
  // The log is closed before it is read back, so that its whole text is on disk.
  close_log();
  std::string text = test::read_file_bytes(log);
  // The logged checksum is the one computed from the file, so the failing comparison with 00
  // writes the same line as the two that succeed. Hex digits compare without regard to case.
  std::string line = "File [" + abc + "] has MD5 checksum [" + abc_md5 + "]\n";
  EXPECT_NE(text.find(line + line + line), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING: File [" + dir.file("none.txt") + "] not found for MD5 checksum.\n"),
            std::string::npos);
}

TEST_F(ValuesTest, DebugTextAndTrace) {
  struct Case {
    const char* source;
    const char* text;
  };
  // The text is rebuilt from the tree, not copied from the source: 0x10 prints as 16, != prints as
  // a negated =, and FILE_MD5 leaves out the expected sum. The brackets show the grouping, such as
  // shifts running left to right and AND binding tighter than OR.
  const Case cases[] = {
      {"(a + 1) > 2", "((a) + (1)) > (2)"},
      {"EVALUATE_BUFFER EVALUATE_BUFFER ~%x%~", "EVALUATE_BUFFER EVALUATE_BUFFER %x%"},
      {"a != b", "NOT ((a) = (b))"},
      {"BNOT 1", "BNOT (1)"},
      {"2 ** 3", "(2) ** (3)"},
      {"2 ** (3 4)", "(2) ** ((3) (4))"},
      {"RANDOM (1 2)", "RANDOM((1) (2))"},
      {"c ? 1 : 2", "(c) ? (1) : (2)"},
      {"~a~ STRING_MATCHES_REGEXP ~b~", "a STRING_MATCHES_REGEXP b"},
      {"~a~ STRING_COMPARE_CASE ~b~", "a STRING_COMPARE_CASE b"},
      {"FILE_SIZE ~f~ 0x10", "FILE_SIZE f 16"},
      {"FILE_MD5 ~f~ ~m~", "FILE_MD5 f"},
      {"FILE_EXISTS ~f~", "FILE_EXISTS f"},
      {"FILE_CONTAINS_EVALUATED (~f~ ~p~)", "FILE_CONTAINS_EVALUATED(f p)"},
      {"FILE_CONTAINS ~f~ ~p~", "FILE_CONTAINS f p"},
      {"FILE_EXISTS_IN_GAME ~f~", "FILE_EXISTS_IN_GAME f"},
      {"1 BASR 2 BLSL 3", "((1) BASR (2)) BLSL (3)"},
      {"a OR b AND c", "(a) OR ((b) AND (c))"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(w.parse(c.source)), c.text) << c.source;

  w.vars.set_var_int("a", 2);
  // With tracing on, a whole expression prints one line and its inner parts print none: a is 2, so
  // 3 > 2 yields 1.
  w.env.debug_value = true;
  Tp2Value value = w.parse("(a + 1) > 2");
  ConsoleCapture cap;
  EXPECT_EQ(w.eval(value), 1);
  EXPECT_EQ(w.eval("7"), 7);  // a plain number is traced too
  EXPECT_EQ(cap.text(), "Value [((a) + (1)) > (2)] = 1\nValue [7] = 7\n");
}

}  // namespace
}  // namespace tarvo
