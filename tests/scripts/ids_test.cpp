/*
 * Tests for reading IDS tables, which bind numbers to names with optional parameter signatures,
 * and for the per-game lookups built on them. The IdsParse tests hand text straight to
 * parse_ids_file_text, with no game behind it. The IdsTest ones write a small game to disk through
 * the fixture and go through the lookup functions, so that finding the file, choosing the lexer
 * and caching the map take part. The cache, output, parse contexts and file state are shared by
 * the whole process, which is why the fixture resets them first. A ConsoleCapture swallows what is
 * printed while it is in scope, or keeps it for a check.
 */
#include "scripts/ids.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "resources/game.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

class IdsTest : public ::testing::Test {
 protected:
  // The cache is emptied on both sides of a test, because a map left under the same folder and
  // table name would answer in place of a fresh parse.
  void SetUp() override {
    reset_output();
    reset_parse_contexts();
    reset_files_state();
    ids_cache().reset();
  }
  // Runs before the fixture's members are destroyed, so no cached map outlasts the game it was
  // read from.
  void TearDown() override { ids_cache().reset(); }

  // A game whose override folder holds `files` (name, contents).
  GameContext& game(const std::vector<std::pair<std::string, std::string>>& files,
                    ScriptStyle style = ScriptStyle::BG) {
    // The fixture keeps the builder because the game folder is the builder's own TempDir and is
    // deleted with it, while the tables are read from disk later, at the first lookup.
    builders_.push_back(std::make_unique<test::GameBuilder>());
    for (const auto& [name, text] : files) builders_.back()->add_override(name, text);
    builders_.back()->set_tlk({{"", ""}});
    GameSettings settings;
    settings.game_dirs = {builders_.back()->build()};
    // Swallows what building the game prints, so that a capture made afterwards in the test holds
    // the output of the lookups alone.
    ConsoleCapture quiet;
    games_.push_back(std::make_unique<GameContext>(build_game(settings)));
    // The style decides which lexer reads a table, so it has to be in place before the first
    // lookup.
    games_.back()->script_style = style;
    return *games_.back();
  }

  std::string override_path(const GameContext& g, const std::string& name) {
    return g.game_dir + "/override/" + name;
  }

  // Declared before games_ and therefore destroyed after it: the contexts go first, then the
  // folders they refer to.
  std::vector<std::unique_ptr<test::GameBuilder>> builders_;
  // Held by pointer, so that a reference returned by game() stays good when a second game makes
  // the vector grow, as in GamesDoNotShareMaps.
  std::vector<std::unique_ptr<GameContext>> games_;
};

// Parses a whole file image (header line included) and lists its entries in file order.
std::vector<IdsEntry> parse(const std::string& text, bool variant2 = false) {
  // Hides the printed report only; a failed parse still reaches the caller as an exception.
  ConsoleCapture quiet;
  return parse_ids_file_text(text, "TEST", variant2).entries();
}

// Without params the result equals an entry read from a line with no signature or with empty
// parentheses, such as NoAction().
IdsEntry entry(int32_t number, const std::string& name, std::vector<IdsParam> params = {}) {
  IdsEntry e;
  e.number = number;
  e.name = name;
  e.params = std::move(params);
  return e;
}

// Numbers end up in an int32_t, so the upper half of the unsigned range wraps: 0xFFFFFFFF becomes
// -1 and 0x80000000 becomes INT_MIN. Decimal 2147483648 is still taken and wraps to INT_MIN too;
// one more is out of range, as the Errors test shows. The hex prefix needs a small x: 0X10 reads
// as the number 0 followed by a name that starts with X10.
TEST(IdsParse, EntryForms) {
  struct Case {
    const char* text;
    std::vector<IdsEntry> expected;
  };
  const std::vector<Case> cases = {
      // The first line is discarded whatever it holds, even an entry.
      {"IDS V1.0\n12 Foo Bar 3\n", {entry(12, "Foo Bar 3")}},
      {"1 FIRST\n2 SECOND", {entry(2, "SECOND")}},
      // A version mark before the first entry is ignored.
      {"\nIDS V1.0\n1 A\n", {entry(1, "A")}},
      // Number forms.
      {"h\n0X10 FOO\n", {entry(0, "X10 FOO")}},
      {"h\n0xFFFFFFFF A\n0x80000000 B\n0x1f C\n", {entry(-1, "A"), entry(INT_MIN, "B"), entry(31, "C")}},
      {"h\n-5 A\n2147483648 B\n-2147483648 C\n2147483647 D\n",
       {entry(-5, "A"), entry(INT_MIN, "B"), entry(INT_MIN, "C"), entry(INT_MAX, "D")}},
      {"h\n12abc\n", {entry(12, "abc")}},
      // Tabs separate symbols, which are joined without separator; trailing blanks go.
      {"h\n5 AB\tCD\n", {entry(5, "ABCD")}},
      {"h\n7 Foo   \r\n8 Bar\r\n", {entry(7, "Foo"), entry(8, "Bar")}},
      // A number alone gives the empty name.
      {"h\n3\n4 X\n", {entry(3, ""), entry(4, "X")}},
      // Symbol characters.
      {"h\n1 a_b #'-./c\n", {entry(1, "a_b #'-./c")}},
      {"h\n1 Not!Here\n", {entry(1, "Not!Here")}},
      // Comments, nested block comments and a comment ended by the end of input.
      {"h\n// one\n1 A\n/* x /* y */ z */ 2 B\n// end", {entry(1, "A"), entry(2, "B")}},
      {"h\n", {}},
      {"h\n\n\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

// A parameter is a type letter, a colon, a name and, after the star, the name of an IDS file.
// I:Stat*Stats gives an Integer called Stat with ids_file Stats, while I:XP leaves ids_file empty.
// A comma right before the closing parenthesis adds no parameter.
TEST(IdsParse, Signatures) {
  using P = IdsParam;
  struct Case {
    const char* line;
    IdsEntry expected;
  };
  const std::vector<Case> cases = {
      {"0x4023 Global(S:Name*,S:Area*,I:Value*)",
       entry(0x4023, "Global",
             {P{ArgType::String, "Name", ""}, P{ArgType::String, "Area", ""},
              P{ArgType::Integer, "Value", ""}})},
      {"7 CreateCreature(S:NewObject*,P:Location*,I:Face*)",
       entry(7, "CreateCreature",
             {P{ArgType::String, "NewObject", ""}, P{ArgType::Point, "Location", ""},
              P{ArgType::Integer, "Face", ""}})},
      {"1 ActionOverride(O:Actor*,A:Action*)",
       entry(1, "ActionOverride", {P{ArgType::Object, "Actor", ""}, P{ArgType::Action, "Action", ""}})},
      // IDS file after the star; a blank after a comma; no star at all.
      {"0x400A Stat(O:Object*, I:Value*,I:Stat*Stats)",
       entry(0x400A, "Stat",
             {P{ArgType::Object, "Object", ""}, P{ArgType::Integer, "Value", ""},
              P{ArgType::Integer, "Stat", "Stats"}})},
      {"0x40C3 XP(O:Object*,I:XP)",
       entry(0x40C3, "XP", {P{ArgType::Object, "Object", ""}, P{ArgType::Integer, "XP", ""}})},
      // A number as the type stands for an object.
      {"148 BashDoor(0:Object*)", entry(148, "BashDoor", {P{ArgType::Object, "Object", ""}})},
      {"0 NoAction()", entry(0, "NoAction")},
      {"2 Trailing(I:X*,)", entry(2, "Trailing", {P{ArgType::Integer, "X", ""}})},
  };
  for (const Case& c : cases) {
    std::vector<IdsEntry> got = parse(std::string("IDS V1.0\n") + c.line + "\n");
    // Has to end the test on a mismatch, since got[0] on an empty vector is undefined.
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0], c.expected) << c.line;
  }
}

// For the second lexer parentheses and commas are ordinary name characters, so the entry has no
// params and the whole text is its name. The lexers differ in both directions: each takes a line
// that the other refuses.
TEST(IdsParse, SecondLexerTakesParenthesesIntoSymbols) {
  EXPECT_EQ(parse("h\n1 Foo(bar),x\n", true), std::vector<IdsEntry>{entry(1, "Foo(bar),x")});
  // Still so after a comment.
  EXPECT_EQ(parse("h\n/* c */ 1 Foo(bar)\n", true), std::vector<IdsEntry>{entry(1, "Foo(bar)")});
  // The first lexer reads the same line as a signature and fails on its parameter.
  ConsoleCapture quiet;
  EXPECT_THROW(parse_ids_file_text("h\n1 Foo(bar),x\n", "TEST", false), ParseError);
  // "!" belongs to symbols of the first lexer only.
  EXPECT_THROW(parse_ids_file_text("h\n1 A!B\n", "TEST", true), ParseError);
}

TEST(IdsParse, Errors) {
  struct Case {
    const char* text;
    const char* message;  // expected in the report and the failure
  };
  const std::vector<Case> cases = {
      {"h\n1 A\n$ B\n", "invalid character [$]"},
      {"h\n- 5 A\n", "invalid character [-]"},
      {"h\n1 A\n/ B\n", "invalid character [/]"},
      {"h\n1 A = 2\n", "invalid character [=]"},
      {"h\n1 A\n/* open /* */\n", "unterminated comment"},
      {"h\n1 F(X:a*)\n", "unknown argument type [X]"},
      {"h\n1 F(i:a*)\n", "unknown argument type [i]"},
      {"h\n2147483649 A\n", "out of range"},
      {"h\n-2147483649 A\n", "out of range"},
      {"h\n0x100000000 A\n", "out of range"},
      {"h\n1 F(I:a*\n", "syntax error"},
      {"h\n1 A\n:\n", "syntax error"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that the report of an earlier one cannot satisfy the check
    // below.
    ConsoleCapture capture;
    try {
      parse_ids_file_text(c.text, "TEST", false);
      // Records the failure and goes on, so one text that parses does not hide the cases after it.
      ADD_FAILURE() << "no failure for " << c.text;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
    // The parser must drop its context while the exception unwinds; one left behind would shift
    // the depth for the next parse.
    EXPECT_EQ(context_depth(), 0) << c.text;
  }
}

// Mutated tables (NUL and high bytes included) parse or fail with an Error.
TEST(IdsParse, MutatedInputNeverCrashes) {
  const std::string base =
      "IDS V1.0\n0x4023 Global(S:Name*,S:Area*,I:Value*)\n/* c */ 12 Foo Bar\n-3 X // y\n";
  // The NUL is appended as a char, because a std::string made from a literal stops at the first
  // NUL.
  const std::string alphabet = std::string("()*,:/-0x9aZ_! \n\t") + '\0' + "\xff";
  uint32_t seed = 99;
  // A linear congruential generator with a fixed seed, so a failing round can be repeated. The
  // lowest 8 bits are dropped because they have short periods (the lowest one merely alternates)
  // and the remainders taken below would show it.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  ConsoleCapture quiet;
  for (int round = 0; round < 2000; ++round) {
    // Starts again from base, so a text differs from it in four bytes at most and keeps much of
    // its structure.
    std::string text = base;
    for (int i = 0, n = 1 + static_cast<int>(next() % 4); i < n; ++i) {
      text[next() % text.size()] = alphabet[next() % alphabet.size()];
    }
    for (bool variant2 : {false, true}) {
      // Only Error is expected; an exception of another type leaves the test and fails it.
      try {
        parse_ids_file_text(text, "TEST", variant2);
      } catch (const Error&) {
      }
      ASSERT_EQ(context_depth(), 0);
    }
  }
}

// Comments of NUL bytes are skipped in linear time (a quadratic lexer takes minutes on this
// size), in both lexers.
TEST(IdsParse, LongCommentsOfNulBytes) {
  const std::string nuls(1 << 20, '\0');
  // Entry 1 follows the block comment and entry 2 the line comment, so finding both shows that
  // each comment ended where it should. The NUL run is 1,048,576 bytes and occurs twice.
  const std::string text = "h\n/*" + nuls + "*/ 1 A\n// " + nuls + "\n2 B\n";
  for (bool variant2 : {false, true}) {
    EXPECT_EQ(parse(text, variant2), (std::vector<IdsEntry>{entry(1, "A"), entry(2, "B")}))
        << variant2;
  }
}

TEST(IdsParse, ReportCountsTheDiscardedLine) {
  ConsoleCapture capture;
  EXPECT_THROW(parse_ids_file_text("IDS V1.0\n1 A\n2 B $\n", "RACE", false), ParseError);
  EXPECT_NE(capture.text().find("[RACE] LEXER ERROR at line 3"), std::string::npos)
      << capture.text();
}

// The discarded first line has to end in a line feed. Without one the result is NotFound, whereas
// a header line with nothing after it gives an empty table.
TEST(IdsParse, TextWithoutLineFeedIsNotFound) {
  EXPECT_THROW(parse_ids_file_text("1 A 2 B", "TEST", false), NotFound);
  EXPECT_THROW(parse_ids_file_text("", "TEST", false), NotFound);
}

// Number 1 is bound twice and the later line, UNO, wins. By name, foo has no exact match, so the
// comparison in upper case chooses among 2, 4 and 5 and takes the last. FOO has an exact match and
// gives 4, although 5 comes later.
TEST_F(IdsTest, LookupsPreferTheLastEntryAndListNewestFirst) {
  GameContext& g = game({{"T.IDS",
                          "IDS V1.0\n"
                          "3\n"
                          "1 ONE\n"
                          "1 UNO\n"
                          "2 Foo\n"
                          "4 FOO\n"
                          "5 Foo\n"
                          "6 bar\n"}});
  ConsoleCapture quiet;
  EXPECT_EQ(find_by_number(g, "T", 1).name, "UNO");
  EXPECT_EQ(symbol_of_number(g, "t", 1), "UNO");
  std::vector<IdsEntry> all = find_all_by_number(g, "T", 1);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "UNO");
  EXPECT_EQ(all[1].name, "ONE");
  EXPECT_TRUE(find_all_by_number(g, "T", 99).empty());
  // An unknown number throws here, while symbol_of_number falls back to its decimal text.
  EXPECT_THROW(find_by_number(g, "T", 99), NotFound);

  // Exact name first (the last Foo), else the upper-cased one (the last of Foo/FOO/Foo).
  EXPECT_EQ(number_of_symbol(g, "T", "Foo"), 5);
  EXPECT_EQ(number_of_symbol(g, "T", "FOO"), 4);
  EXPECT_EQ(number_of_symbol(g, "T", "foo"), 5);
  EXPECT_EQ(number_of_symbol(g, "T", "BAR"), 6);
  EXPECT_THROW(find_by_symbol(g, "T", "baz"), NotFound);

  // An empty name is a binding too; unknown numbers print in decimal.
  EXPECT_EQ(symbol_of_number(g, "T", 3), "");
  EXPECT_EQ(number_of_symbol(g, "T", ""), 3);
  EXPECT_EQ(symbol_of_number(g, "T", 42), "42");
  EXPECT_EQ(symbol_of_number(g, "T", -1), "-1");
}

TEST_F(IdsTest, EachFileIsParsedOnceUntilTheCacheIsCleared) {
  GameContext& g = game({{"EA.IDS", "IDS V1.0\n2 PC\n"}});
  {
    ConsoleCapture capture;
    EXPECT_EQ(number_of_symbol(g, "ea", "PC"), 2);
    EXPECT_EQ(symbol_of_number(g, "EA", 2), "PC");
    std::string out = capture.text();
    EXPECT_NE(out.find("[EA.IDS] parsed\n"), std::string::npos);
    // First and last occurrence coincide, so the line was printed once for two lookups, one as ea
    // and one as EA.
    EXPECT_EQ(out.find("[EA.IDS] parsed"), out.rfind("[EA.IDS] parsed")) << out;
  }
  // The file now binds PC to 3, but nothing tells the cache.
  test::write_file_bytes(override_path(g, "EA.IDS"), "IDS V1.0\n3 PC\n");
  {
    ConsoleCapture quiet;
    EXPECT_EQ(number_of_symbol(g, "EA", "PC"), 2);  // still the cached map
  }
  {
    ConsoleCapture capture;
    clear_ids_cache(g);
    EXPECT_EQ(capture.text(), "[*.IDS] forgotten\n");
  }
  ConsoleCapture quiet;
  EXPECT_EQ(number_of_symbol(g, "EA", "PC"), 3);
}

// Every lookup throws, yet the report is printed once. Together with AFailureCachesNothing this
// limits what may be remembered of a broken file: enough to stay quiet while it is unchanged, but
// a repaired file must be read again.
TEST_F(IdsTest, ABrokenFileIsReportedOnceWhileItStaysTheSame) {
  GameContext& g = game({{"EA.IDS", "IDS V1.0\n2 PC $\n"}});
  ConsoleCapture capture;
  for (int i = 0; i < 5; ++i) EXPECT_THROW(number_of_symbol(g, "EA", "PC"), ParseError);
  const std::string out = capture.text();
  EXPECT_NE(out.find("LEXER ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("LEXER ERROR"), out.rfind("LEXER ERROR")) << out;
}

TEST_F(IdsTest, AFailureCachesNothing) {
  GameContext& g = game({{"EA.IDS", "IDS V1.0\n2 PC $\n"}});
  {
    ConsoleCapture quiet;
    EXPECT_THROW(number_of_symbol(g, "EA", "PC"), ParseError);
    EXPECT_EQ(context_depth(), 0);
    EXPECT_THROW(symbol_of_number(g, "MISSING", 1), NotFound);
  }
  // The cache is not cleared in between: the repaired file has to be picked up by the next lookup
  // alone.
  test::write_file_bytes(override_path(g, "EA.IDS"), "IDS V1.0\n2 PC\n");
  ConsoleCapture quiet;
  EXPECT_EQ(number_of_symbol(g, "EA", "PC"), 2);

  // A file without a line feed fails every lookup as not-found.
  test::write_file_bytes(override_path(g, "ONE.IDS"), "1 A");
  EXPECT_THROW(find_by_number(g, "ONE", 1), NotFound);
  // The fallback to decimal text is for a number the table lacks, not for a table that cannot be
  // read.
  EXPECT_THROW(symbol_of_number(g, "ONE", 1), NotFound);
}

TEST_F(IdsTest, GamesDoNotShareMaps) {
  GameContext& a = game({{"EA.IDS", "IDS V1.0\n2 PC\n"}});
  GameContext& b = game({{"EA.IDS", "IDS V1.0\n5 PC\n"}});
  ConsoleCapture quiet;
  EXPECT_EQ(number_of_symbol(a, "EA", "PC"), 2);
  EXPECT_EQ(number_of_symbol(b, "EA", "PC"), 5);
  clear_ids_cache(a);
  // A find on the cache does not load anything: it gives a null pointer for a map that is not
  // held, so it can show which game was cleared.
  EXPECT_NE(ids_cache().find(b.game_dir, "EA"), nullptr);
  EXPECT_EQ(ids_cache().find(a.game_dir, "EA"), nullptr);
}

// ACTION.IDS and BAD.IDS hold the same bytes, so the table name alone decides between a signature
// and a ParseError.
TEST_F(IdsTest, Iwd2StyleUsesTheSecondLexerExceptForActionsAndTriggers) {
  GameContext& g = game({{"KIT.IDS", "IDS V1.0\n1 Foo(x),y\n"},
                         {"ACTION.IDS", "IDS V1.0\n1 Foo(I:X*)\n"},
                         {"BAD.IDS", "IDS V1.0\n1 Foo(I:X*)\n"}},
                        ScriptStyle::IWD2);
  ConsoleCapture quiet;
  EXPECT_EQ(symbol_of_number(g, "KIT", 1), "Foo(x),y");
  // A signature outside ACTION/TRIGGER does not read: "Foo(I" is one symbol there.
  EXPECT_THROW(symbol_of_number(g, "BAD", 1), ParseError);
  IdsEntry action = find_by_number(g, "ACTION", 1);
  EXPECT_EQ(action.name, "Foo");
  ASSERT_EQ(action.params.size(), 1u);
  EXPECT_EQ(action.params[0].arg_name, "X");
}

TEST(IdsNames, ArgTypeNames) {
  // Compares characters; EXPECT_EQ on C strings would compare pointers.
  EXPECT_STREQ(arg_type_name(ArgType::Object), "object");
  EXPECT_STREQ(arg_type_name(ArgType::Action), "action");
  EXPECT_STREQ(arg_type_name(ArgType::Point), "point");
  EXPECT_STREQ(arg_type_name(ArgType::String), "string");
  EXPECT_STREQ(arg_type_name(ArgType::Integer), "integer");
}

TEST_F(IdsTest, EncodedFileReadsLikeThePlainOne) {
  if (!test::have_fixture("encoded/sample_encrypted.ids")) GTEST_SKIP() << "fixtures absent";
  const std::string plain_bytes = test::read_file_bytes(test::fixture_path("encoded/sample.ids"));
  const std::string coded_bytes =
      test::read_file_bytes(test::fixture_path("encoded/sample_encrypted.ids"));
  GameContext& g = game({{"PLAIN.IDS", plain_bytes}, {"CODED.IDS", coded_bytes}});
  ConsoleCapture quiet;
  auto plain = get_ids_map(g, "PLAIN");
  auto coded = get_ids_map(g, "CODED");
  // Guards the comparison below, which two empty lists would pass as well.
  EXPECT_FALSE(plain->entries().empty());
  EXPECT_EQ(plain->entries(), coded->entries());
}

TEST_F(IdsTest, Bg2TablesParse) {
  // Only ACTION.IDS is probed. The folder is taken to be complete, since read_file_bytes throws
  // for a table that is absent.
  if (!test::have_fixture("ids-bg2/ACTION.IDS")) GTEST_SKIP() << "fixtures absent";
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* name : {"ACTION", "TRIGGER", "SPELL", "ANISND", "MISSILE", "OBJECT", "EA",
                           "MORALEAI", "STATS"}) {
    const std::string file = std::string(name) + ".IDS";
    files.push_back({file, test::read_file_bytes(test::fixture_path("ids-bg2/" + file))});
  }
  GameContext& g = game(files);
  ConsoleCapture quiet;
  // Entry counts as documented with the tables.
  EXPECT_EQ(get_ids_map(g, "ACTION")->entries().size(), 378u);
  EXPECT_EQ(get_ids_map(g, "TRIGGER")->entries().size(), 212u);
  EXPECT_EQ(get_ids_map(g, "SPELL")->entries().size(), 955u);
  EXPECT_EQ(get_ids_map(g, "ANISND")->entries().size(), 302u);
  EXPECT_EQ(get_ids_map(g, "MISSILE")->entries().size(), 266u);
  // A table may hold no entries at all and still parse without an error.
  EXPECT_TRUE(get_ids_map(g, "MORALEAI")->entries().empty());
  EXPECT_EQ(get_ids_map(g, "STATS")->entries().size(), 200u);

  IdsEntry bash = find_by_number(g, "ACTION", 148);
  EXPECT_EQ(bash.name, "BashDoor");
  ASSERT_EQ(bash.params.size(), 1u);
  EXPECT_EQ(bash.params[0].arg_type, ArgType::Object);
  IdsEntry stat = find_by_symbol(g, "TRIGGER", "CheckStat");
  ASSERT_EQ(stat.params.size(), 3u);
  EXPECT_EQ(stat.params[2].ids_file, "Stats");
  EXPECT_EQ(number_of_symbol(g, "OBJECT", "Myself"), 1);
  // Several actions may share a number, so the count has only a lower bound.
  EXPECT_GE(find_all_by_number(g, "ACTION", 7).size(), 1u);
}

}  // namespace
}  // namespace tarvo
