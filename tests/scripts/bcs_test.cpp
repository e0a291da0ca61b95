/*
 * Exercises the reader and writer of BCS script text: what is accepted, how each field is filled,
 * what is printed on failure, and how the three output styles lay out the same data. Most tests
 * build text from two shared constants, pass it through the fixture's parse helper, then look at
 * the resulting Script, the text written back from it, or the console output kept from that parse.
 * Reader state lives outside the tests, so it is reset before each one, and several tests check
 * that the parse context depth is back to zero. Two tests feed pseudo-random edits from fixed
 * seeds, and one compares two readers on identical input.
 */
#include "scripts/bcs.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

// An object in the twelve-integer layout with every field at its default. It starts with the
// keyword, so it may directly follow a number: "30" + kBgObject gives "30OB", which the reader
// must split into an integer and a keyword.
const char* kBgObject = "OB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\n";

// One block: trigger Global("ReturnedOutside","GLOBAL",1), response SetGlobal(...,2).
const std::string kBgScript = std::string("SC\nCR\nCO\nTR\n16399 1 0 0 0 \"GLOBALReturnedOutside\" \"\" ") +
                              kBgObject + "TR\nCO\nRS\nRE\n100AC\n30" + kBgObject + kBgObject +
                              kBgObject + "2 0 0 0 0\"GLOBALReturnedOutside\" \"\" AC\nRE\nRS\nCR\nSC\n";

// The fixture owns the console text of the latest parse only; each call to parse overwrites it, so
// check it before parsing again.
class BcsTest : public ::testing::Test {
 protected:
  // Output, parse contexts and file state outlive a single test. Without these resets a test that
  // failed midway could alter the reports or context depth seen by the next.
  void SetUp() override {
    reset_output();
    reset_parse_contexts();
    reset_files_state();
  }

  // Parses `text` as x.bcs, keeping what was printed in `console`.
  Script parse(const std::string& text) {
    // Declared outside the try so that both the normal path and the handler can still read the
    // captured text.
    ConsoleCapture capture;
    try {
      Script s = parse_bcs(text, "x.bcs");
      console = capture.text();
      return s;
    } catch (...) {
      // The report is saved before rethrowing, so a test can expect the exception and afterwards
      // inspect what was printed.
      console = capture.text();
      throw;
    }
  }

  std::string console;
};

TEST_F(BcsTest, EmptyScripts) {
  for (const char* text : {"", "  \n", "/* a /* nested */ comment */ // tail", "SC SC", "SC\nSC\n"}) {
    EXPECT_TRUE(parse(text).blocks.empty()) << text;
  }
  EXPECT_EQ(bcs_text(ScriptStyle::BG, Script{}), "SC\nSC\n");
  EXPECT_EQ(bcs_text(ScriptStyle::PST, Script{}), "SC\nSC\n");
}

TEST_F(BcsTest, ReadsEveryField) {
  // Trigger integers come in the order id, int1, flags, int2, int3, so "16399 1 0 0 0" gives id
  // 16399, int1 1 and flags 0. An action has its id, three objects, then int1, the point's two
  // numbers, int2 and int3.
  Script s = parse(kBgScript);
  ASSERT_EQ(s.blocks.size(), 1u);
  ASSERT_EQ(s.blocks[0].triggers.size(), 1u);
  const Trigger& t = s.blocks[0].triggers[0];
  EXPECT_EQ(t.id, 16399);
  EXPECT_EQ(t.int1, 1);
  EXPECT_FALSE(t.negated);
  EXPECT_EQ(t.str1, "GLOBALReturnedOutside");
  // Twelve zeros and an empty name equal a default ObjectSpec, so fields this layout lacks, such
  // as rect, must keep their defaults when read.
  EXPECT_EQ(t.object, ObjectSpec{});
  ASSERT_EQ(s.blocks[0].responses.size(), 1u);
  EXPECT_EQ(s.blocks[0].responses[0].weight, 100);
  ASSERT_EQ(s.blocks[0].responses[0].actions.size(), 1u);
  const Action& a = s.blocks[0].responses[0].actions[0];
  EXPECT_EQ(a.id, 30);
  EXPECT_EQ(a.int1, 2);
  EXPECT_EQ(a.str1, "GLOBALReturnedOutside");
  EXPECT_EQ(a.str2, "");
  EXPECT_EQ(bcs_text(ScriptStyle::BG, s), kBgScript);

  // Trigger tails: none at all, flags 1 (negated) and 2 (not), a point, other delimiters.
  std::string text = std::string("SC CR CO TR 5 6 ") + kBgObject + " TR\n" +
                     "TR 7 8 1 9 10 %a b% ~c\nd~ " + kBgObject + "TR\n" +
                     "TR 7 8 2 9 10 [3,-4] ~~~~~x\"~y~~~~~ \"\" " + kBgObject +
                     "TR CO RS RS CR SC";
  // The first trigger stops after two integers and goes straight to its object; the others carry
  // all five, with flags third. In "7 8 1 9 10" the 1 sets negated, while 9 and 10 become int2 and
  // int3.
  s = parse(text);
  ASSERT_EQ(s.blocks.size(), 1u);
  ASSERT_EQ(s.blocks[0].triggers.size(), 3u);
  Trigger bare;
  bare.id = 5;
  bare.int1 = 6;
  EXPECT_EQ(s.blocks[0].triggers[0], bare);
  const Trigger& t1 = s.blocks[0].triggers[1];
  EXPECT_TRUE(t1.negated);
  EXPECT_EQ(t1.int2, 9);
  EXPECT_EQ(t1.int3, 10);
  EXPECT_EQ(t1.str1, "a b");
  EXPECT_EQ(t1.str2, "c\nd");
  const Trigger& t2 = s.blocks[0].triggers[2];
  EXPECT_FALSE(t2.negated);
  EXPECT_EQ(t2.point, (Point{3, -4}));
  // Between five-tilde delimiters a double quote and a single tilde are ordinary characters; only
  // another run of five tildes closes the string.
  EXPECT_EQ(t2.str1, "x\"~y");
  // Flags 2 comes back as 0.
  EXPECT_NE(bcs_text(ScriptStyle::BG, s).find("TR\n7 8 0 9 10 \"x\"~y\" \"\" "), std::string::npos);
}

// Strings and comments of NUL bytes: byte-exact, and read in linear time (a quadratic lexer
// takes minutes on this size).
TEST_F(BcsTest, LongRunsOfNulBytes) {
  // The count-and-character constructor is needed here, since a string built from a C literal
  // would stop at the first NUL. The length is 1,048,576 bytes.
  const std::string nuls(1 << 20, '\0');
  for (const std::string& quoted : {"\"" + nuls + "\"", "~" + nuls + "~", "%" + nuls + "%",
                                    "~~~~~" + nuls + "~~~~~"}) {
    std::string text = "SC CR CO TR 5 6 0 0 0 " + quoted + " \"\x01\" " + kBgObject +
                       "TR CO RS RS CR SC /*" + nuls + "*/ //" + nuls;
    Script s = parse(text);
    ASSERT_EQ(s.blocks.size(), 1u);
    ASSERT_EQ(s.blocks[0].triggers.size(), 1u);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both megabyte strings on a
    // mismatch. The first five characters are enough to tell which delimiter failed.
    EXPECT_TRUE(s.blocks[0].triggers[0].str1 == nuls) << quoted.substr(0, 5);
    EXPECT_EQ(s.blocks[0].triggers[0].str2, "\x01");
  }
}

TEST_F(BcsTest, ActionDefaults) {
  // These two objects become the second and third of the action. Their names serve as fallbacks: a
  // missing str1 takes the second object's name and a missing str2 the third's.
  std::string named1 = "OB 0 0 0 0 0 0 0 0 0 0 0 0 \"first\" OB ";
  std::string named2 = "OB 0 0 0 0 0 0 0 0 0 0 0 0 \"second\" OB ";
  std::string head = std::string("SC CR CO CO RS RE 1 AC 9 ") + kBgObject + named1 + named2;
  struct Case {
    std::string tail;
    std::string str1, str2;
    int32_t int3;
    bool reported;
  };
  // The fifth integer and the strings can be left out independently. With "1 2 3 4" int3 becomes 0
  // and a message is printed, and both strings come from the objects; with only "s1" given, str2
  // alone falls back, to "second", and nothing is reported.
  const std::vector<Case> cases = {
      {"1 2 3 4 5 \"s1\" \"s2\"", "s1", "s2", 5, false},
      {"1 2 3 4 5", "first", "second", 5, false},
      {"1 2 3 4 5 \"s1\"", "s1", "second", 5, false},
      {"1 2 3 4", "first", "second", 0, true},
      {"1 2 3 4 \"s1\" \"s2\"", "s1", "s2", 0, true},
  };
  for (const Case& c : cases) {
    Script s = parse(head + c.tail + " AC RE RS CR SC");
    const Action& a = s.blocks.at(0).responses.at(0).actions.at(0);
    EXPECT_EQ(a.int1, 1) << c.tail;
    EXPECT_EQ(a.point, (Point{2, 3})) << c.tail;
    EXPECT_EQ(a.int2, 4) << c.tail;
    EXPECT_EQ(a.int3, c.int3) << c.tail;
    EXPECT_EQ(a.str1, c.str1) << c.tail;
    EXPECT_EQ(a.str2, c.str2) << c.tail;
    // Compares found with expected, so a message in a case that should be silent fails as well as
    // a missing one.
    EXPECT_EQ(console.find("non-optional ACTION parameter omitted, defaulting to 0") !=
                  std::string::npos,
              c.reported)
        << c.tail << console;
  }
}

TEST_F(BcsTest, ObjectLayoutsByCount) {
  // Wraps an object in the smallest script that can hold one, a single trigger with two integers.
  // It goes through parse, so console holds the report of the object just read.
  auto object_of = [&](const std::string& ob) {
    Script s = parse("SC CR CO TR 1 0 " + ob + " TR CO RS RS CR SC");
    return s.blocks.at(0).triggers.at(0).object;
  };
  ObjectSpec bg = object_of("OB 1 2 3 4 5 6 7 8 9 10 11 12 \"n\" OB");
  ObjectSpec want;
  // Each integer equals its position, so a swapped pair of fields shows up at once. With twelve
  // integers the fourth is class_ and the last five are the identifiers.
  want.ea = 1, want.general = 2, want.race = 3, want.class_ = 4, want.specific = 5;
  want.gender = 6, want.alignment = 7, want.identifiers = {8, 9, 10, 11, 12}, want.name = "n";
  EXPECT_EQ(bg, want);

  ObjectSpec iwd2 = object_of("OB 1 2 3 4 5 6 7 8 9 10 11 12 13 [1.2.3.4] \"n\" 14 15 OB");
  want = ObjectSpec{};
  // With thirteen integers the fourth is subrace and class_ moves to eighth, after alignment. The
  // number of integers alone tells the reader which meaning the fourth has.
  want.ea = 1, want.general = 2, want.race = 3, want.subrace = 4, want.specific = 5;
  want.gender = 6, want.alignment = 7, want.class_ = 8, want.identifiers = {9, 10, 11, 12, 13};
  want.rect = Rect{1, 2, 3, 4}, want.name = "n", want.extra1 = 14, want.extra2 = 15;
  EXPECT_EQ(iwd2, want);

  ObjectSpec pst = object_of("OB 1 2 3 4 5 6 7 8 9 10 11 12 13 14 [-1.-1.5.6] \"n\"OB");
  want = ObjectSpec{};
  // With fourteen integers faction and team take places two and three, which pushes general to
  // fourth and class_ to sixth.
  want.ea = 1, want.faction = 2, want.team = 3, want.general = 4, want.race = 5;
  want.class_ = 6, want.specific = 7, want.gender = 8, want.alignment = 9;
  want.identifiers = {10, 11, 12, 13, 14}, want.rect = Rect{-1, -1, 5, 6}, want.name = "n";
  EXPECT_EQ(pst, want);

  // One integer after the name is extra1; extra2 stays 0.
  EXPECT_EQ(object_of("OB 0 0 0 0 0 0 0 0 0 0 0 0 0 \"\" 7 OB").extra1, 7);

  // None at all, one below the smallest accepted count of 12, and one above the largest of 14.
  for (int count : {0, 11, 15}) {
    std::string ob = "OB ";
    for (int i = 0; i < count; ++i) ob += "0 ";
    ob += "\"\" OB";
    EXPECT_THROW(object_of(ob), ParseError) << count;
    EXPECT_NE(console.find("OB list has " + std::to_string(count) + " entries"), std::string::npos)
        << console;
  }
}

TEST_F(BcsTest, WriterFormatsOfEachStyle) {
  ObjectSpec o;
  // All fields hold different numbers, so the expected lines below show exactly which field lands
  // in each place and which ones a style drops.
  o.ea = 1, o.faction = 2, o.team = 3, o.general = 4, o.race = 5, o.subrace = 6, o.class_ = 7;
  o.specific = 8, o.gender = 9, o.alignment = 10, o.identifiers = {11, 12, 13, 14, 15};
  o.name = "Nm", o.rect = Rect{16, 17, 18, 19}, o.extra1 = 20, o.extra2 = 21;
  Trigger t;
  t.id = 0x4023, t.negated = true, t.int1 = -1, t.int2 = 2, t.int3 = 3, t.str1 = "a";
  t.str2 = "b", t.object = o, t.point = Point{4, 5};
  Action a;
  a.id = 30, a.obj2 = o, a.int1 = 1, a.point = Point{2, 3}, a.int2 = 4, a.int3 = 5;
  a.str1 = "s", a.str2 = "t";
  Script s;
  s.blocks.push_back(ScriptBlock{{t}, {Response{70, {a}}}});

  const std::string empty_bg = kBgObject;
  // Faction 2, team 3, subrace 6, the rectangle and both extras do not appear in this style.
  const std::string bg_ob = "OB\n1 4 5 7 8 9 10 11 12 13 14 15 \"Nm\"OB\n";
  // Id 0x4023 is written in decimal as 16419, and negated becomes the 1 in the flags place. Only
  // obj2 was set, so the full object stands between two empty ones.
  EXPECT_EQ(bcs_text(ScriptStyle::BG, s),
            "SC\nCR\nCO\nTR\n16419 -1 1 2 3 \"a\" \"b\" " + bg_ob + "TR\nCO\nRS\nRE\n70AC\n30" +
                empty_bg + bg_ob + empty_bg + "1 2 3 4 5\"s\" \"t\" AC\nRE\nRS\nCR\nSC\n");

  const std::string empty_iwd2 = "OB\n0 0 0 0 0 0 0 0 0 0 0 0 0 [-1.-1.-1.-1] \"\" 0 0 OB\n";
  // Subrace 6 comes fourth, and class_ 7 follows alignment 10 instead of preceding specific 8. The
  // two extras come after the name.
  const std::string iwd2_ob = "OB\n1 4 5 6 8 9 10 7 11 12 13 14 15 [16.17.18.19] \"Nm\" 20 21 OB\n";
  EXPECT_EQ(bcs_text(ScriptStyle::IWD2, s),
            "SC\nCR\nCO\nTR\n16419 -1 1 2 3 \"a\" \"b\" " + iwd2_ob + "TR\nCO\nRS\nRE\n70AC\n30" +
                empty_iwd2 + iwd2_ob + empty_iwd2 + "1 2 3 4 5\"s\" \"t\" AC\nRE\nRS\nCR\nSC\n");

  const std::string empty_pst = "OB\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 [-1.-1.-1.-1] \"\"OB\n";
  // Faction and team are present here but subrace and the extras are not. This is also the one
  // style whose trigger line carries the point, as [4,5].
  const std::string pst_ob = "OB\n1 2 3 4 5 7 8 9 10 11 12 13 14 15 [16.17.18.19] \"Nm\"OB\n";
  EXPECT_EQ(bcs_text(ScriptStyle::PST, s),
            "SC\nCR\nCO\nTR\n16419 -1 1 2 3 [4,5] \"a\" \"b\" " + pst_ob +
                "TR\nCO\nRS\nRE\n70AC\n30" + empty_pst + pst_ob + empty_pst +
                "1 2 3 4 5\"s\" \"t\" AC\nRE\nRS\nCR\nSC\n");

  // Each style reads back what it wrote, field for field (what the style carries).
  Script iwd2 = parse(bcs_text(ScriptStyle::IWD2, s));
  ObjectSpec iwd2_object = o;
  iwd2_object.faction = iwd2_object.team = 0;  // not part of the IWD2 layout
  EXPECT_EQ(iwd2.blocks[0].triggers[0].object, iwd2_object);
  EXPECT_EQ(iwd2.blocks[0].responses[0].actions[0].obj2, iwd2_object);
  Script pst = parse(bcs_text(ScriptStyle::PST, s));
  EXPECT_EQ(pst.blocks[0].triggers[0].point, (Point{4, 5}));
  // Compared as text rather than as objects, because subrace and the extras were dropped on
  // writing and cannot come back.
  EXPECT_EQ(bcs_text(ScriptStyle::PST, pst), bcs_text(ScriptStyle::PST, s));
}

TEST_F(BcsTest, BgObjectWrittenInPstStyle) {
  Script s = parse(kBgScript);
  // Reading twelve integers leaves faction, team and the rectangle at their defaults, so writing
  // yields fourteen zeros and a rectangle of -1s.
  std::string pst = bcs_text(ScriptStyle::PST, s);
  EXPECT_NE(pst.find("TR\n16399 1 0 0 0 [0,0] \"GLOBALReturnedOutside\" \"\" OB\n"
                     "0 0 0 0 0 0 0 0 0 0 0 0 0 0 [-1.-1.-1.-1] \"\"OB\n"),
            std::string::npos)
      << pst;
}

TEST_F(BcsTest, WriteUsesTheGameStyleUnderItsPhase) {
  GameContext game;
  game.script_style = ScriptStyle::IWD2;
  Script s = parse(kBgScript);
  // The existing content shows that write_bcs appends to the caller's string and does not replace
  // it.
  std::string out = "prefix";
  write_bcs(game, out, s);
  EXPECT_EQ(out, "prefix" + bcs_text(ScriptStyle::IWD2, s));
  EXPECT_EQ(bcs_text(game, s), bcs_text(ScriptStyle::IWD2, s));
}

TEST_F(BcsTest, QuoteInNameIsWrittenUnchanged) {
  Script s = parse(kBgScript);
  // Names are written without escaping, giving "a"b" in the text. Reading that back ends the
  // string after a, and the rest does not fit the grammar, so a name containing a quote cannot
  // make the round trip.
  s.blocks[0].triggers[0].object.name = "a\"b";
  std::string text = bcs_text(ScriptStyle::BG, s);
  EXPECT_NE(text.find("\"a\"b\"OB"), std::string::npos);
  EXPECT_THROW(parse(text), ParseError);
}

TEST_F(BcsTest, MalformedInput) {
  struct Case {
    std::string text;
    const char* message;
  };
  // The messages separate three kinds of failure: characters no token can start with, words that
  // are not keywords, and valid tokens in the wrong place. Thus $ is an invalid character while (
  // is a syntax error. Keywords are case-sensitive, and a trigger with four integers is rejected.
  const std::vector<Case> cases = {
      {"SC XX SC", "invalid keyword [XX]"},
      {"SC sc SC", "invalid keyword [sc]"},
      {"SC CR.1 SC", "invalid keyword [CR.1]"},
      {"SC $ SC", "invalid character [$]"},
      {"SC - SC", "invalid character [-]"},
      {"SC /* SC", "unterminated comment"},
      {"SC CR CO TR 1 2 3 4 5 ~~~~~abc", "unterminated ~~~~~ string"},
      {"SC \"open", "invalid character [\"]"},
      {"SC ( SC", "syntax error"},
      {"SC ! SC", "syntax error"},
      {"SC CR CO TR 2147483648 0", "out of range"},
      {"SC", "syntax error"},
      {"CR", "syntax error"},
      {"SC SC SC", "syntax error"},
      {"SC CR CO TR 1 2 3 4 " + std::string(kBgObject) + "TR CO RS RS CR SC", "syntax error"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.text);
      // Needed because a parse that succeeds would otherwise skip the handler and let the case
      // pass unchecked.
      ADD_FAILURE() << "no failure for " << c.text;
    } catch (const ParseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(console.find("[x.bcs]"), std::string::npos) << console;
    }
    EXPECT_EQ(context_depth(), 0);
  }
  // Extreme integers read back, and leading zeros do not count towards the range.
  Script s = parse("SC CR CO TR -2147483648 2147483647 " + std::string(kBgObject) +
                   "TR CO RS RS CR SC");
  // The digits 2147483648 are rejected above without a sign but accepted with a minus, so the
  // range check must take the sign into account.
  EXPECT_EQ(s.blocks[0].triggers[0].id, INT32_MIN);
  EXPECT_EQ(s.blocks[0].triggers[0].int1, INT32_MAX);
  s = parse("SC CR CO TR -0000000000002147483648 000000000000000000012 " +
            std::string(kBgObject) + "TR CO RS RS CR SC");
  EXPECT_EQ(s.blocks[0].triggers[0].id, INT32_MIN);
  EXPECT_EQ(s.blocks[0].triggers[0].int1, 12);
}

TEST_F(BcsTest, ErrorReportsArePositioned) {
  // Columns start at 1. In the second text "1 2" fills columns 1 to 3, the tab counts as four, and
  // the ten digits occupy 8 to 17. In the last text the tab between the two strings counts as only
  // one column, which puts [ at 22.
  struct Case {
    const char* text;
    const char* report;
  } cases[] = {
      // The blanks, tabs and line feeds after a token count only once the next one is read.
      {"SC\nCR  \t\nXX",
       "\n[x.bcs] LEXER ERROR at line 3 column 1-2\nNear Text: XX\n\tinvalid keyword [XX]\n"},
      {"SC\nCR\nCO\nTR\n1 2\t2147483648 ",
       "\n[x.bcs] LEXER ERROR at line 5 column 8-17\nNear Text: 2147483648\n\tinteger out of "
       "range [2147483648]\n"},
      {"SC\nCR\nCO\nTR\n1 2 3 4 5 6",
       "\n[x.bcs] PARSE ERROR at line 5 column 11-11\nNear Text: 6\n\tsyntax error\n"},
      {"SC\nCR\n  \t",
       "\n[x.bcs] PARSE ERROR at line 3 column 6-7\nNear Text:   \n\tsyntax error\n"},
      {"SC\nCR\nCO\nTR\n1 2 3 4 5 \"a\" \t \"b\"  [",
       "\n[x.bcs] PARSE ERROR at line 5 column 22-22\nNear Text: [\n\tsyntax error\n"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(parse(c.text), ParseError) << c.text;
    EXPECT_NE(console.find(c.report), std::string::npos) << c.text << "\n" << console;
  }
}

// Texts where a longer token was begun and not finished: the scanner takes the longest whole
// token before it, and what follows is scanned again.
TEST_F(BcsTest, UnfinishedTokensGiveWayToShorterOnes) {
  // An opening run of five tildes with no closing run is reported at the run itself, columns 2 to
  // 6. Eight tildes fail the same way, as only three remain after the opening. A minus not
  // directly followed by a digit is an invalid character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SC\n \"ab\tc", "LEXER ERROR at line 2 column 2-2\nNear Text: \"\n\tinvalid character [\"]\n"},
      {"SC\n %a\nb", "LEXER ERROR at line 2 column 2-2\nNear Text: %\n\tinvalid character [%]\n"},
      {"SC\n  ~a", "LEXER ERROR at line 2 column 3-3\nNear Text: ~\n\tinvalid character [~]\n"},
      {"SC\n ~~~~~a~b~~", "LEXER ERROR at line 2 column 2-6\nNear Text: ~~~~~\n\tunterminated ~~~~~ string\n"},
      {"SC\n ~~~~~~~~", "LEXER ERROR at line 2 column 2-6\nNear Text: ~~~~~\n\tunterminated ~~~~~ string\n"},
      {"SC\nCR\nCO\nTR\n1 2 -x", "LEXER ERROR at line 5 column 5-5\nNear Text: -\n\tinvalid character [-]\n"},
      {"SC\nCR\nCO\nTR\n1 2\t- 3", "LEXER ERROR at line 5 column 8-8\nNear Text: -\n\tinvalid character [-]\n"},
  };
  for (const auto& [text, report] : cases) {
    EXPECT_THROW(parse(text), ParseError) << text;
    EXPECT_NE(console.find("[x.bcs] " + report), std::string::npos) << text << "\n" << console;
  }
  // "~~~" and "~~~~" are an empty string and what follows.
  const std::string object = kBgObject;
  // In ~~~x~ the first two tildes form an empty str1 and ~x~ gives str2; ~~~~ gives two empty
  // strings. Only a fifth tilde starts the long delimiter.
  Script s = parse("SC CR CO TR 1 2 3 4 5 ~~~x~ " + object + "TR TR 1 2 3 4 5 ~~~~" + object +
                   "TR CO RS RS CR SC");
  ASSERT_EQ(s.blocks.at(0).triggers.size(), 2u);
  EXPECT_EQ(s.blocks[0].triggers[0].str1, "");
  EXPECT_EQ(s.blocks[0].triggers[0].str2, "x");
  EXPECT_EQ(s.blocks[0].triggers[1].str1, "");
  EXPECT_EQ(s.blocks[0].triggers[1].str2, "");
}

TEST_F(BcsTest, EveryTruncationFailsCleanly) {
  // The longest cut still loses "C\n". Dropping just the final line feed would leave a complete
  // script, which reads without error, so the loop stops before that length.
  for (size_t n = 0; n + 1 < kBgScript.size(); ++n) {
    std::string cut = kBgScript.substr(0, n);
    try {
      parse(cut);
      // Only inputs without tokens parse as the empty script.
      EXPECT_EQ(cut.find_first_not_of(" \n"), std::string::npos) << n;
    } catch (const ParseError&) {
    }
    EXPECT_EQ(context_depth(), 0);
  }
}

// Mutated scripts (bytes replaced, NUL and high bytes included) read or fail with an Error,
// and whatever reads writes back.
TEST_F(BcsTest, MutatedInputNeverCrashes) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the fixed seed gives the same edits
    // on every run.
    seed = seed * 1103515245u + 12345u;
    // The low bits of a generator with a power-of-two modulus repeat after short periods, so the
    // lowest eight are dropped before the modulo operations below.
    return seed >> 8;
  };
  // The NUL is appended as a char, because inside the literal it would end the conversion to
  // std::string.
  const std::string alphabet = std::string("SCROBTAE[].,~%\"/*!-0123456789 \n\t") + '\0' + "\xff";
  for (int round = 0; round < 2000; ++round) {
    std::string text = kBgScript;
    int edits = 1 + static_cast<int>(next() % 4);
    for (int i = 0; i < edits; ++i) {
      size_t at = next() % text.size();
      text[at] = alphabet[next() % alphabet.size()];
    }
    try {
      Script s = parse(text);
      for (ScriptStyle style : {ScriptStyle::BG, ScriptStyle::IWD2, ScriptStyle::PST}) {
        EXPECT_EQ(bcs_text(style, s).substr(0, 3), "SC\n");
      }
    } catch (const Error&) {
    }
    ASSERT_EQ(context_depth(), 0);
  }
}

// What one reader made of a text: the script or the error, what it printed, and where the
// parse context was left.
struct Reading {
  bool ok = false;
  Script script;
  std::string error;
  std::string console;
  int line = 0, col = 0, delta = 0;
  std::string token_text;
  // The defaulted comparison covers every member, so a field added to Reading is compared without
  // further changes.
  bool operator==(const Reading&) const = default;
};

// Runs one reader under its own context scope, since the reader receives only the text and the
// name for reports must come from the scope. Errors are stored rather than passed on, so failed
// readings can be compared like successful ones.
Reading read_with(Script (*reader)(std::string_view), const std::string& text) {
  // Both readers must start from the same output state for their printed reports to be comparable.
  reset_output();
  Reading r;
  ConsoleCapture capture;
  {
    ContextScope scope("x.bcs");
    try {
      r.script = reader(text);
      r.ok = true;
    } catch (const Error& e) {
      r.error = e.what();
    }
    // The frame belongs to the scope opened above, so its values are copied before the block ends.
    // This happens after the handler, which records the position for failures too.
    const ParseFrame& f = current_context();
    r.line = f.line, r.col = f.col, r.delta = f.delta, r.token_text = f.token_text;
  }
  r.console = capture.text();
  return r;
}

// The quick reading (whole runs of integers at once) gives what the token-by-token one gives,
// also where it gives up: scripts of every layout, integers apart in unusual ways, defaulted
// integers, errors inside and after runs, and mutated scripts.
TEST_F(BcsTest, QuickReadingMatchesTokenByToken) {
  const std::string iwd2 = "OB\n1 2 3 4 5 6 7 8 9 10 11 12 13 [1.2.3.4] \"n\" 14 15 OB\n";
  const std::string pst = "OB\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 [-1.-1.5.6] \"n\"OB\n";
  // Mixes all three object layouts in one script, so the layout has to be chosen for each object
  // separately. It also holds a response without actions, an empty block, an action with one
  // string, and integers split by tabs and line feeds.
  const std::string rich =
      "SC\nCR\nCO\nTR\n16399 1 0 0 0 \"GLOBALx\" \"\" " + iwd2 + "TR\nTR\n4\t-5 1 2\n 3 [7,8] ~a~ %b%" +
      pst + "TR\nTR\n9 9 " + kBgObject + "TR\nCO\nRS\nRE\n100AC\n30" + iwd2 + pst + kBgObject +
      "2\t\t0 0\n0 0\"s\"AC\nAC\n1" + kBgObject + kBgObject + kBgObject +
      "0 0 0 0 0 AC\nRE\nRE\n5 RE\nRS\nCR\nCR\nCO\nCO\nRS\nRS\nCR\nSC\n \t\n";
  std::vector<std::string> texts = {
      "", " \n\t", "SC SC", kBgScript, rich,
      // On one line: the runs' tabs move the column that the end of the text is left at.
      "SC CR CO TR 1\t\t2 OB 0 0 0\t0 0 0 0 0 0 0 0 0 \"\" OB TR CO RS RE 7\tAC 1" +
          std::string(3, ' ') + "OB 0\t0 0 0 0 0 0 0 0 0 0 0 \"\" OB OB 0 0 0 0 0 0 0 0 0 0 0 0 \"\" OB" +
          " OB 0 0 0 0 0 0 0 0 0 0 0 0 \"\" OB 1 2\t3 4 5 AC RE RS CR SC",
      // Integers outside 32 bits in an otherwise whole script, and the extremes inside.
      "SC CR CO TR 1 2 OB 0 0 0 0 0 0 0 4294967296 0 0 0 0 \"\" OB TR CO RS RS CR SC",
      "SC CR CO TR 1 2 OB 0 0 0 0 0 0 0 -2147483649 0 0 0 0 \"\" OB TR CO RS RS CR SC",
      "SC CR CO TR -2147483648 00000000002147483647 " + std::string(kBgObject) +
          "TR CO RS RS CR SC",
      // Integers apart: comments, or a run that runs on past its place.
      "SC CR CO TR 1 /* x */ 2 " + std::string(kBgObject) + "TR CO RS RS CR SC",
      "SC CR CO TR 1 2 3 " + std::string(kBgObject) + "TR CO RS RS CR SC",
      "SC CR CO TR 1 2 3 4 5 6 \"\" \"\" " + std::string(kBgObject) + "TR CO RS RS CR SC",
      "SC CR CO TR 1 2 [1.2.3.4] " + std::string(kBgObject) + "TR CO RS RS CR SC",
      "SC CR CO TR 1 2 OB 1 2 3 [1 2.3.4] \"\" OB TR CO RS RS CR SC",
      "SC CR CO CO RS RE 1 2 RE RS CR SC",
      // Four integers after an action's objects: reported and defaulted.
      "SC CR CO CO RS RE 1 AC 9 " + std::string(kBgObject) + kBgObject + kBgObject +
          "1 2 3\t4 \"s\" AC RE RS CR SC",
      "SC CR CO CO RS RE 1 AC 9 " + std::string(kBgObject) + kBgObject + kBgObject +
          "1 2 3 4 5 6 AC RE RS CR SC",
      // Errors inside runs and after them, with tabs and line feeds before them.
      "SC\nCR\nCO\nTR\n1\t2\n 2147483648 ",
      "SC\nCR\nCO\nTR\n1 2\t\n3 4\t5 6",
      "SC\nCR\nCO\nTR\n1 2 OB\n0 0\t0 0 0 0 0 0 0 0 0 \"\"OB TR CO",
      "SC\nCR\nCO\nTR\n1 2 " + std::string(kBgObject) + "TR\n  XX",
      "SC CR CO TR 1 2 " + std::string(kBgObject) + "TR CO RS RS CR SC SC",
  };
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const std::string alphabet = std::string("SCROBTAE[].,~%\"/*!-0123456789 \n\t") + '\0';
  for (int round = 0; round < 1500; ++round) {
    // Even rounds edit the short script and odd rounds the rich one, each with one to three
    // replaced bytes.
    std::string text = round % 2 == 0 ? kBgScript : rich;
    for (int edits = 1 + static_cast<int>(next() % 3); edits > 0; --edits) {
      // Since C++17 the right side of an assignment is evaluated first, so the replacement byte is
      // drawn before the position.
      text[next() % text.size()] = alphabet[next() % alphabet.size()];
    }
    texts.push_back(text);
  }
  int quick_read = 0;
  for (const std::string& text : texts) {
    Reading quick = read_with(parse_bcs_text, text);
    Reading exact = read_with(parse_bcs_text_token_by_token, text);
    // Stops at the first difference, printing the text and both reports.
    ASSERT_EQ(quick, exact) << text << "\n" << quick.console << "\n" << exact.console;
    // Counting one reader is enough, as the assertion above has shown that both agree on ok. The
    // count guards against a run that compares almost nothing but failures.
    quick_read += quick.ok ? 1 : 0;
  }
  EXPECT_GT(quick_read, 100);  // the mutations leave many scripts readable
}

TEST_F(BcsTest, LoadBcsFileReportsItsName) {
  test::TempDir dir;
  std::string good = dir.file("good.bcs"), bad = dir.file("bad.bcs");
  test::write_file_bytes(good, kBgScript);
  test::write_file_bytes(bad, "SC\nCR\nXX\n");
  ConsoleCapture capture;
  EXPECT_EQ(bcs_text(ScriptStyle::BG, load_bcs_file(good)), kBgScript);
  EXPECT_THROW(load_bcs_file(bad), ParseError);
  // Both loads share one capture, and the failed one prints two things: the positioned lexer
  // report and a line with the file's path and the error message.
  std::string out = capture.text();
  EXPECT_NE(out.find("LEXER ERROR at line 3"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: parsing [" + bad + "]: invalid keyword [XX]"), std::string::npos)
      << out;
}

TEST_F(BcsTest, GameScriptsRoundTripByteForByte) {
  const std::string dir = test::fixture_path("gemrb-demo/override");
  DIR* d = opendir(dir.c_str());
  // GTEST_SKIP returns from the test, so the null handle never reaches readdir.
  if (d == nullptr) GTEST_SKIP() << "fixtures absent";
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The length check keeps substr from starting before the string's beginning and leaves out a
    // file named just ".bcs".
    if (n.size() > 4 && n.substr(n.size() - 4) == ".bcs") names.push_back(n);
  }
  // Closed before the assertion below, which returns early on failure and would leave the
  // directory open.
  closedir(d);
  // A directory that exists but holds no scripts fails, where the loop alone would pass without
  // checking anything.
  ASSERT_FALSE(names.empty());
  for (const std::string& n : names) {
    std::string bytes = test::read_file_bytes(dir + "/" + n);
    Script s = parse(bytes);
    EXPECT_FALSE(s.blocks.empty()) << n;
    // Byte equality covers spacing as well as values, so it catches writer changes that would
    // still parse correctly.
    EXPECT_EQ(bcs_text(ScriptStyle::BG, s), bytes) << n;
  }
}

}  // namespace
}  // namespace tarvo
