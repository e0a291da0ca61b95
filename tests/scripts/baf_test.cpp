/*
 * Checks the compiler that turns BAF source into the Script model, along with its text resolution,
 * error reports and verify functions. BafTest builds a small game from in-memory IDS tables, feeds
 * it snippets through helpers that capture the console, and compares the resulting fields or the
 * failure text. Bg2Test and BafFixtures do the same over fixture files, closing the loop by
 * writing BCS, reading it back and printing the source again, and skip themselves when the
 * fixtures are absent. Output, parse contexts and file lookup are process-wide state, so they are
 * reset before a game is built, and many tests end by checking that the context stack is back at
 * its earlier depth.
 */
#include "scripts/baf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "scripts/baf_print.h"
#include "scripts/bcs.h"
#include "scripts/ids.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

// A small game whose IDS files cover every argument kind; CopyGlobal (202) stores two
// joined area strings, Weather names an IDS file the game lacks.
const char* kTriggerIds =
    "IDS V1.0\n"
    "0x400F Global(S:Name*,S:Area*,I:Value*)\n"
    "0x4023 True()\n"
    "0x4089 OR(I:OrCount*)\n"
    "0x400B Allegiance(O:Object*,I:Allegience*EA)\n"
    "0x401C See(O:Object*)\n"
    "0x4061 HasItem(S:ResRef*,O:Object*)\n"
    "0x4030 Range(O:Object*,I:Range*)\n";

// A name after the star of an integer parameter is the IDS file in which symbols are looked up.
// Wait has none, so Wait(FOO) is a type mismatch, while Weather(RAIN) gets as far as a failed
// lookup in WEATHER.IDS.
const char* kActionIds =
    "IDS V1.0\n"
    "1 ActionOverride(O:Actor*,A:Action*)\n"
    "3 Attack(O:Target*)\n"
    "7 CreateCreature(S:NewObject*,P:Location*,I:Face*)\n"
    "30 SetGlobal(S:Name*,S:Area*,I:Value*)\n"
    "63 Wait(I:Time*)\n"
    "67 Weather(I:Weather*WEATHER)\n"
    "151 DisplayString(O:Object*,I:StrRef*)\n"
    "177 TriggerActivation(O:Object*,I:State*Boolean)\n"
    "202 CopyGlobal(S:Source*,S:SourceArea*,S:Dest*,S:DestArea*)\n"
    "246 CreateCreatureAtLocation(S:GLOBAL*,S:Area*,S:ResRef*)\n";

struct IdsFile {
  const char* name;
  const char* text;
};

// Only the signature tables are listed here; the tables for object specifiers come from
// test::small_object_ids() and are added beside these in game().
const std::vector<IdsFile> kSmallIds = {
    {"TRIGGER.IDS", kTriggerIds},
    {"ACTION.IDS", kActionIds},
};

// Fixture around one lazily built game. Since game_ is declared after builder_, it is destroyed
// first, while the builder still exists.
class BafTest : public ::testing::Test {
 protected:
  // Without these resets, a context or captured state left by one test would shift the depths and
  // reports that the next one checks.
  void SetUp() override {
    reset_output();
    reset_parse_contexts();
    reset_files_state();
  }

  // Builds the game on the first call and returns the same object afterwards, so the pointer given
  // to set_parse_game stays valid for the whole test.
  GameContext& game(ScriptStyle style = ScriptStyle::BG) {
    if (!game_) {
      builder_ = std::make_unique<test::GameBuilder>();
      for (const IdsFile& f : kSmallIds) builder_->add_override(f.name, f.text);
      for (const auto& [name, text] : test::small_object_ids()) builder_->add_override(name, text);
      // Entries 0 to 2 are taken: empty, "Hello" without a sound, and "Bye" with sound BYE1. The
      // first text the compiler has to add therefore gets number 3.
      builder_->set_tlk({{"", ""}, {"Hello", ""}, {"Bye", "BYE1"}});
      dir_ = builder_->build();
      GameSettings settings;
      settings.game_dirs = {dir_};
      game_ = std::make_unique<GameContext>(build_game(settings));
      // This runs only when the game is built, so a test that wants another resolver must call
      // game() first and replace it afterwards.
      set_parse_game(texts, game_.get());
    }
    // The style is set on every call, not just the first, so a helper called with the default
    // style puts the game back to BG after an IWD2 or PST case.
    game_->script_style = style;
    return *game_;
  }

  // Compiles `text` as a file named test.baf; the console output goes to `console`.
  Script compile(const std::string& text, ScriptStyle style = ScriptStyle::BG) {
    // The game is built before the capture starts, which keeps anything printed by the build out
    // of console.
    GameContext& g = game(style);
    ConsoleCapture capture;
    Script s;
    try {
      s = parse_baf(g, texts, text, "test.baf");
    } catch (...) {
      // The text has to be saved while capture is still alive. The bare throw keeps the
      // exception's dynamic type, which EXPECT_THROW(..., ParseError) relies on.
      console = capture.text();
      throw;
    }
    console = capture.text();
    return s;
  }

  // Runs f inside a parse context for "test.baf"; what it printed ends up in `console`,
  // whether it returns or throws.
  template <class F>
  auto in_context(F&& f) {
    ConsoleCapture capture;
    push_context("test.baf");
    // The destructor does the cleanup so that it also happens when f throws. The object is created
    // after push_context, so each pop has its push, and after capture, so it is destroyed while
    // capture can still be read.
    struct Done {
      ConsoleCapture& capture;
      std::string& console;
      ~Done() {
        pop_context();
        console = capture.text();
      }
    } done{capture, console};
    // The return value is built before the locals are destroyed, so anything f prints is already
    // captured when Done copies the text.
    return f();
  }

  // parse_baf_actions takes no file name, unlike parse_baf, so the name in its reports comes from
  // the context that in_context pushes.
  std::vector<Action> actions(const std::string& text, ScriptStyle style = ScriptStyle::BG) {
    GameContext& g = game(style);
    return in_context([&] { return parse_baf_actions(g, texts, text); });
  }

  // Uses EXPECT and a default Action for an empty list, because ASSERT cannot be used in a
  // function that returns a value and list[0] would be out of bounds.
  Action action(const std::string& text, ScriptStyle style = ScriptStyle::BG) {
    std::vector<Action> list = actions(text, style);
    EXPECT_EQ(list.size(), 1u) << text;
    return list.empty() ? Action{} : list[0];
  }

  // Takes no style, so triggers are parsed in BG style here.
  std::vector<Trigger> triggers(const std::string& text) {
    GameContext& g = game();
    return in_context([&] { return parse_baf_triggers(g, texts, text); });
  }

  // The failure text of compiling `text` as a script; fails the test when it compiles.
  std::string failure(const std::string& text) {
    try {
      compile(text);
    } catch (const Error& e) {
      return e.what();
    }
    ADD_FAILURE() << "compiled: " << text;
    return "";
  }

  // Each helper call overwrites this, so a check on it must come before the next compile.
  std::string console;
  // Unlike console, this lives through all compiles of a test: texts queued by one call keep their
  // numbers in the next.
  TextState texts;

 private:
  std::string dir_;
  std::unique_ptr<test::GameBuilder> builder_;
  std::unique_ptr<GameContext> game_;
};

// Also the seed for MalformedSourceNeverCrashes, so new syntax added here is covered by its
// truncations and byte changes too. The second block has no response at all, which is valid.
const char* kBigScript =
    "IF\n"
    "  Global(\"done\",\"GLOBAL\",1)\n"
    "  !See([ENEMY])\n"
    "  OR(2)\n"
    "    Allegiance(Myself,ENEMY)\n"
    "    HasItem(\"SW1H01\",LastSeenBy(NearestEnemyOf(Player1)))\n"
    "THEN\n"
    "  RESPONSE #80\n"
    "    SetGlobal(\"done\",\"AR0100\",2)\n"
    "    ActionOverride(\"bob\",Attack(NearestEnemyOf()))\n"
    "    CreateCreature(\"OGRE\",[100.-20],3)  // a comment\n"
    "    DisplayString(Myself,~Hello~)\n"
    "  RESPONSE #20\n"
    "    /* nested /* comment */ still comment */ TriggerActivation(\"Door01\",TRUE)\n"
    "END\n"
    "IF True() THEN END\n";

TEST_F(BafTest, CompilesEveryArgumentKindIntoTheModel) {
  Script s = compile(kBigScript);
  ASSERT_EQ(s.blocks.size(), 2u);
  const ScriptBlock& b = s.blocks[0];
  ASSERT_EQ(b.triggers.size(), 5u);
  EXPECT_EQ(b.triggers[0].id, 0x400F);
  // The area goes in front of the name in a single string, "GLOBAL" + "done", which leaves str2
  // empty.
  EXPECT_EQ(b.triggers[0].str1, "GLOBALdone");
  EXPECT_EQ(b.triggers[0].str2, "");
  EXPECT_EQ(b.triggers[0].int1, 1);
  EXPECT_FALSE(b.triggers[0].negated);
  EXPECT_EQ(b.triggers[1].id, 0x401C);
  EXPECT_TRUE(b.triggers[1].negated);
  ObjectSpec enemy;
  enemy.ea = 255;
  EXPECT_EQ(b.triggers[1].object, enemy);
  // OR is an ordinary trigger with its count in int1. The two triggers it governs follow in the
  // same flat list as entries 3 and 4, which is why the block has five.
  EXPECT_EQ(b.triggers[2].id, 0x4089);
  EXPECT_EQ(b.triggers[2].int1, 2);
  EXPECT_EQ(b.triggers[3].object.identifiers, (std::array<int32_t, 5>{1, 0, 0, 0, 0}));
  EXPECT_EQ(b.triggers[3].int1, 255);
  EXPECT_EQ(b.triggers[4].str1, "SW1H01");
  // Identifiers are stored from the innermost name outwards: Player1 is 21, NearestEnemyOf is 12
  // and LastSeenBy is 18, with the unused slots left at 0.
  EXPECT_EQ(b.triggers[4].object.identifiers, (std::array<int32_t, 5>{21, 12, 18, 0, 0}));

  ASSERT_EQ(b.responses.size(), 2u);
  EXPECT_EQ(b.responses[0].weight, 80);
  EXPECT_EQ(b.responses[1].weight, 20);
  const std::vector<Action>& a = b.responses[0].actions;
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].id, 30);
  EXPECT_EQ(a[0].str1, "AR0100done");
  EXPECT_EQ(a[0].int1, 2);
  // ActionOverride leaves no action of its own. The inner Attack (3) is stored, with the
  // overriding actor in obj1 and its own target in obj2.
  EXPECT_EQ(a[1].id, 3);
  EXPECT_EQ(a[1].obj1.name, "bob");
  // NearestEnemyOf() is NearestEnemyOf(Myself).
  EXPECT_EQ(a[1].obj2.identifiers, (std::array<int32_t, 5>{1, 12, 0, 0, 0}));
  EXPECT_EQ(a[2].id, 7);
  EXPECT_EQ(a[2].str1, "OGRE");
  EXPECT_EQ(a[2].point, (Point{100, -20}));
  EXPECT_EQ(a[2].int1, 3);
  // The object argument goes to obj2 even without an override, since obj1 holds the actor of
  // ActionOverride.
  EXPECT_EQ(a[3].obj2.identifiers[0], 1);
  EXPECT_EQ(a[3].int1, 1);  // the existing entry "Hello"
  ASSERT_EQ(b.responses[1].actions.size(), 1u);
  // A plain string where an object is expected becomes the object's name, not a string argument.
  EXPECT_EQ(b.responses[1].actions[0].obj2.name, "Door01");
  EXPECT_EQ(b.responses[1].actions[0].int1, 1);
  EXPECT_TRUE(s.blocks[1].responses.empty());
  EXPECT_EQ(console.find("ERROR"), std::string::npos) << console;
}

TEST_F(BafTest, KeywordsInAnyCase) {
  // The two sources differ only in the case of keywords and of the symbol inside the brackets, so
  // the whole models must be equal.
  Script upper =
      compile("IF True() THEN RESPONSE #100 ACTIONOVERRIDE(Player1,Attack([ANYONE])) END");
  Script mixed =
      compile("iF True() tHeN Response #100 actionoverride(Player1,Attack([anyone])) End");
  EXPECT_EQ(upper, mixed);
  ASSERT_EQ(upper.blocks.size(), 1u);
  EXPECT_EQ(upper.blocks[0].responses[0].actions[0].obj1.identifiers[0], 21);
  // A name that is no keyword is looked up exactly, then upper-cased.
  EXPECT_EQ(action("wAiT(3)").id, 63);
}

TEST_F(BafTest, Numbers) {
  // Numbers are read as 32-bit patterns and stored signed: 2147483648 is 2^31 and wraps to
  // INT32_MIN, and 0x99999999 becomes -1717986919. Leading zeros do not mean octal, so 00012 is
  // 12.
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"Wait(0x10)", 16},
      {"Wait(-5)", -5},
      {"Wait(2147483647)", 2147483647},
      {"Wait(2147483648)", INT32_MIN},
      {"Wait(0x99999999)", static_cast<int32_t>(0x99999999u)},
      {"Wait(00012)", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(action(c.text).int1, c.value) << c.text;
  // 0x1F is 1 followed by the symbol F; 0xA is 0 followed by xA.
  EXPECT_THROW(actions("Wait(0x1F)"), ParseError);
  EXPECT_NE(console.find("syntax error"), std::string::npos);
  EXPECT_THROW(actions("Wait(0xA)"), ParseError);
  // 4294967296 is 2^32, the first value that no longer fits in 32 bits, so it is rejected instead
  // of wrapping to 0. The hexadecimal case below is the same number.
  EXPECT_THROW(actions("Wait(4294967296)"), ParseError);
  EXPECT_NE(console.find("integer out of range [4294967296]"), std::string::npos);
  EXPECT_THROW(actions("Wait(0x100000000)"), ParseError);
}

TEST_F(BafTest, StringForms) {
  // The five-tilde form ends only at five tildes, so a single tilde and a double quote can stand
  // inside it unescaped.
  EXPECT_EQ(action("SetGlobal(~~~~~a~b\"c~~~~~,\"GLOBAL\",1)").str1, "GLOBALa~b\"c");
  EXPECT_EQ(action("SetGlobal(\"two\nlines\",\"GLOBAL\",1)").str1, "GLOBALtwo\nlines");
  // Joining an empty area to an empty name must give an empty string.
  EXPECT_EQ(action("SetGlobal(\"\",\"\",1)").str1, "");
}

TEST_F(BafTest, LongRunsOfNulBytes) {
  // NULs are ordinary bytes in strings and comments, and cost no more than any other byte.
  const std::string nuls(1 << 20, '\0');
  // Built from std::string pieces, because a C string would end at the first NUL. The runs sit in
  // a block comment, a string and a line comment that ends with the input.
  Script s = compile("/*" + nuls + "*/ IF True() THEN RESPONSE #100 SetGlobal(\"" + nuls +
                     "\",\"\",1) END // " + nuls);
  ASSERT_EQ(s.blocks.size(), 1u);
  // Compared with == inside EXPECT_TRUE so that a failure does not print two strings of 1,048,576
  // bytes each.
  EXPECT_TRUE(s.blocks[0].responses[0].actions[0].str1 == nuls);
}

TEST_F(BafTest, TextsBecomeStringNumbers) {
  // The last translation in the list is the one in force. Number 5 leads to a text the game
  // already has, number 6 to one it lacks.
  texts.translations.back().add(5, TextRef::literal("Hello"));
  texts.translations.back().add(6, TextRef::literal("Brand new"));
  // The order of the cases matters, because new texts are numbered as they are met: after entries
  // 0 to 2, ~Bye~ without a sound gets 3, the pair gets 4 and "Brand new" gets 5. The second ~Bye~
  // shows that a queued text is reused.
  struct Case {
    const char* arg;
    int32_t value;
  } cases[] = {
      {"~Hello~", 1},       // existing entry
      {"%Hello%", 1},       // the percent form is a text too
      {"~Bye~ [BYE1]", 2},  // text and sound must both match
      {"~Bye~", 3},         // no sound: a new entry
      {"~He~ ~She~", 4},    // male and female texts
      {"~Bye~", 3},         // queued once
      {"@5", 1},            // through the translation in force
      {"@6", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(action(std::string("DisplayString(Myself,") + c.arg + ")").int1, c.value) << c.arg;
  }
  // Only the three new texts are queued. Queue index 1 is therefore string number 4, the male and
  // female pair.
  ASSERT_EQ(texts.pending.size(), 3u);
  EXPECT_EQ(texts.pending.queue()[1], (LiteralText{"He", "", "She", ""}));

  // Number 7 was never added to the translation, so there is no text to look up and the
  // compilation fails.
  EXPECT_THROW(actions("DisplayString(Myself,@7)"), ParseError);
  EXPECT_NE(console.find("ERROR: No translation provided for @7\n"), std::string::npos);
  EXPECT_NE(console.find("unable to resolve translation string @7"), std::string::npos);
}

TEST_F(BafTest, TextsWithoutResolver) {
  // Builds the game now, so that the game() call inside actions() does not register a resolver
  // again and undo the null set on the next line.
  game();
  set_parse_game(texts, nullptr);
  EXPECT_THROW(actions("DisplayString(Myself,~Hello~)"), ParseError);
  EXPECT_NE(console.find("unable to resolve TLK string ~Hello~"), std::string::npos);
  // While texts are only collected they compile to 0 and are recorded once.
  texts.collector.emplace();
  EXPECT_EQ(action("DisplayString(Myself,~Hi~)").int1, 0);
  EXPECT_EQ(action("DisplayString(Myself,~Hi~)").int1, 0);
  EXPECT_EQ(action("DisplayString(Myself,@3)").int1, 0);
  // Three compiles leave one record: the repeated ~Hi~ is merged, and @3 adds nothing and raises
  // no error although no translation defines it.
  ASSERT_EQ(texts.collector->size(), 1u);
  EXPECT_EQ(texts.collector->newest_first()[0], TextRef::literal("Hi"));
}

TEST_F(BafTest, RecoveringArgumentReports) {
  // In these cases compilation goes on and still yields one action, so int1 and str1 show what was
  // salvaged: Wait(1,2) keeps the 1, and the bare symbol done is used as if quoted. A null report
  // means the conversion is silent: "12" is read as a number, "x" gives 0, and [TRUE] and "true"
  // are both looked up as symbols.
  struct Case {
    const char* text;
    const char* report;
    int32_t int1;
    const char* str1;
  } cases[] = {
      {"Wait()", "Not enough arguments to [Wait]. Recovering.", 0, ""},
      {"Wait(1,2)", "Too many arguments to [Wait]. Recovering.", 1, ""},
      {"SetGlobal(done,\"GLOBAL\",1)",
       "Type mismatch in \"Name\" argument of [SetGlobal].\n\tExpecting type \"string\". "
       "Recovering.",
       1, "GLOBALdone"},
      {"Weather(RAIN)", "[Weather] argument [RAIN] not found in [WEATHER.IDS]", 0, ""},
      {"Weather(\"7\")", nullptr, 7, ""},
      {"Wait(\"12\")", nullptr, 12, ""},
      {"Wait(\"x\")", nullptr, 0, ""},
      {"TriggerActivation(\"d\",[TRUE])", nullptr, 1, ""},
      {"TriggerActivation(\"d\",\"true\")", nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    Action a = action(c.text);
    EXPECT_EQ(a.int1, c.int1) << c.text;
    EXPECT_EQ(a.str1, c.str1) << c.text;
    if (c.report) {
      // The position is matched only up to the word column, since the exact columns are the
      // subject of ErrorReportsArePositioned.
      EXPECT_NE(console.find(std::string("ERROR at line 1 column ")), std::string::npos) << console;
      EXPECT_NE(console.find(std::string("\t") + c.report + "\n"), std::string::npos)
          << c.text << "\n"
          << console;
    } else {
      EXPECT_EQ(console.find("PARSE ERROR"), std::string::npos) << c.text << "\n" << console;
    }
  }
  // Missing arguments take their defaults: empty strings, the empty object, (0,0).
  Action partial = action("CreateCreature(\"OGRE\")");
  EXPECT_EQ(partial.str1, "OGRE");
  EXPECT_EQ(partial.point, (Point{0, 0}));
  EXPECT_EQ(partial.obj2, ObjectSpec{});
}

TEST_F(BafTest, FatalErrorsStopTheCompilation) {
  // Unlike the recovering cases, these mismatches throw. Specifiers are counted from 0, so the
  // eighth value of a BG tuple is reported as the 7th. An object has five identifier slots, and
  // the nested Myself case needs six.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"Wait(FOO)", "Type mismatch in \"Time\" argument of [Wait].\n\tExpecting type \"integer\"."},
      {"Attack(5)",
       "Type mismatch in \"Target\" argument of [Attack].\n\tExpecting type \"object\"."},
      {"CreateCreature(\"X\",5,0)",
       "Type mismatch in \"Location\" argument of [CreateCreature].\n\tExpecting type \"point\"."},
      {"CreateCreature(\"X\",[1.2.3],0)",
       "Type mismatch in \"Location\" argument of [CreateCreature].\n\tExpecting type \"point\"."},
      {"SetGlobal([PC],\"GLOBAL\",1)",
       "Type mismatch in \"Name\" argument of [SetGlobal].\n\tExpecting type \"string\"."},
      {"ActionOverride(5,Wait(1))",
       "Type mismatch in \"Actor\" argument of [ActionOverride].\n\tExpecting type \"object\"."},
      {"Attack([FOO])", "unknown object EA specifier [FOO]"},
      {"Attack([0.0.0.0.0.0.0.0])", "Don't know what to do with the 7th specifier"},
      {"Attack(NearestEnemyOf(5))",
       "expecting compound object specifier or [bracket.object.specifier], got integer 5"},
      {"Attack(Myself(Myself(Myself(Myself(Myself(Myself))))))",
       "assign to unknown compound position"},
      {"Foo(1)", "[Foo] not found in ACTION.IDS"},
  };
  for (const Case& c : cases) {
    try {
      actions(c.text);
      ADD_FAILURE() << "compiled: " << c.text;
    } catch (const Error& e) {
      // The exception carries the bare message; file, position and nearby text appear only in the
      // console report.
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
  // An unknown object name raises NotFound, so only the type is checked here and not a message.
  EXPECT_THROW(actions("Attack(Nobody)"), NotFound);
  // Five nested functions fit.
  EXPECT_EQ(action("Attack(Myself(Myself(Myself(Myself(Player1)))))").obj2.identifiers,
            (std::array<int32_t, 5>{21, 1, 1, 1, 1}));
}

TEST_F(BafTest, ErrorReportsArePositioned) {
  // Columns count from 0 on the first line and from 1 after a line feed, and a tab moves to the
  // next multiple of 8. In "\tRESPONSE #1 Wait(1 1)" the tab goes from 1 to 8, RESPONSE starts at
  // 8 and the second 1 lands on 27. An unknown trigger is reported at its closing parenthesis,
  // because the name is looked up once the call has been read.
  struct Case {
    const char* text;
    const char* report;
  } cases[] = {
      {"IF\n  Foo()\nTHEN\nEND\n",
       "\n[test.baf] PARSE ERROR at line 2 column 7-7\nNear Text: )\n\t[Foo] not found in "
       "TRIGGER.IDS\n"},
      {"IF True( THEN END",
       "\n[test.baf] PARSE ERROR at line 1 column 9-12\nNear Text: THEN\n\tsyntax error\n"},
      {"IF True() THEN\n\tRESPONSE #1 Wait(1 1) END",
       "\n[test.baf] PARSE ERROR at line 2 column 27-27\nNear Text: 1\n\tsyntax error\n"},
      {"IF True() THEN RESPONSE #1 SetGlobal(~~~~~x",
       "\n[test.baf] LEXER ERROR at line 1 column 37-41\nNear Text: ~~~~~\n\tunterminated ~~~~~ "
       "string\n"},
      // The blanks, tabs and line feeds after a token count only once the next one is read.
      {"IF\n  True()  \t THEN\n  RESPONSE #1\n    Wait(1   2) END",
       "\n[test.baf] PARSE ERROR at line 4 column 14-14\nNear Text: 2\n\tsyntax error\n"},
      {"IF True() THEN RESPONSE #1 Wait( 1 ,\n\t) END",
       "\n[test.baf] PARSE ERROR at line 2 column 8-8\nNear Text: )\n\tsyntax error\n"},
      {"IF True() THEN RESPONSE #1 Wait(1) THEN   \n",
       "\n[test.baf] PARSE ERROR at line 1 column 35-38\nNear Text: THEN\n\tsyntax error\n"},
      {"IF True() THEN   \n\t ",
       "\n[test.baf] PARSE ERROR at line 2 column 8-8\nNear Text:  \n\tsyntax error\n"},
      {"IF\n\tTrue()\n\tNoSuchTrigger(\"a\" , 3)\nTHEN END",
       "\n[test.baf] PARSE ERROR at line 3 column 29-29\nNear Text: )\n\t[NoSuchTrigger] not found "
       "in TRIGGER.IDS\n"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(compile(c.text), ParseError) << c.text;
    // Searches for the report instead of comparing the whole output, because the "ERROR: parsing"
    // line is printed as well.
    EXPECT_NE(console.find(c.report), std::string::npos) << c.text << "\n" << console;
    EXPECT_NE(console.find("ERROR: parsing [test.baf]: "), std::string::npos) << console;
  }
  // Comments nest, so the one closing mark ends the inner comment and the outer one is still open
  // at the end of input.
  EXPECT_EQ(failure("IF True() /* open\n /* nested */"), "unterminated comment");
  EXPECT_NE(console.find("\n[test.baf] LEXER ERROR at line 2 column "), std::string::npos);
  EXPECT_EQ(failure("IF True() THEN $ END"), "lexing: empty token");
  // A minus sign belongs to the number token and must touch its digits; alone it matches no token,
  // just like the dollar sign.
  EXPECT_EQ(failure("IF True() THEN RESPONSE #1 Wait(- 1) END"), "lexing: empty token");
  // Every compile above failed, so this shows that contexts are popped on the error path too.
  EXPECT_EQ(context_depth(), 0);
}

TEST_F(BafTest, ObjectTuplesFollowTheScriptStyle) {
  struct Case {
    ScriptStyle style;
    const char* tuple;
    ObjectSpec expected;
  };
  // BG order is EA, general, race, class, specific, gender, alignment. IWD2 inserts the subrace
  // after race, and PST inserts faction and team after EA, so the same values move to other
  // positions.
  ObjectSpec bg;
  bg.ea = 2, bg.general = 1, bg.race = 105, bg.class_ = 1, bg.specific = 6, bg.gender = 1,
  bg.alignment = 0x11;
  ObjectSpec iwd2 = bg;
  iwd2.subrace = 3, iwd2.alignment = 0x12;
  ObjectSpec pst = bg;
  pst.faction = 7, pst.team = 8;
  // Both 0 and ANYONE leave a field at 0, and a tuple may stop early, with the remaining fields
  // staying 0.
  ObjectSpec race_only;
  race_only.race = 105;
  ObjectSpec numbers;
  numbers.ea = 3, numbers.general = -4;
  Case cases[] = {
      {ScriptStyle::BG, "[PC.HUMANOID.DOG.MAGE.CHOSEN.MALE.LAWFUL_GOOD]", bg},
      {ScriptStyle::IWD2, "[PC.HUMANOID.DOG.SUBR.MAGE.CHOSEN.MALE.LAWFUL_NEUTRAL]", iwd2},
      {ScriptStyle::PST, "[PC.FACT.TEAMX.HUMANOID.DOG.MAGE.CHOSEN.MALE.LAWFUL_GOOD]", pst},
      {ScriptStyle::BG, "[0.0.dog]", race_only},
      {ScriptStyle::BG, "[ANYONE.ANYONE.DOG]", race_only},
      {ScriptStyle::BG, "[3.-4]", numbers},
      {ScriptStyle::BG, "[]", ObjectSpec{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(action(std::string("Attack(") + c.tuple + ")", c.style).obj2, c.expected) << c.tuple;
  }
  // IWD2 has eight fields and PST nine, so the ninth and tenth values are the first too many,
  // reported as 8th and 9th because counting starts at 0. LAWFUL_GOOD is unknown in IWD2 style
  // although BG style resolves it to 0x11, so the same name depends on the style.
  struct Overflow {
    ScriptStyle style;
    const char* tuple;
    const char* message;
  } overflows[] = {
      {ScriptStyle::IWD2, "[0.0.0.0.0.0.0.0.0]", "Don't know what to do with the 8th specifier"},
      {ScriptStyle::PST, "[0.0.0.0.0.0.0.0.0.0]", "Don't know what to do with the 9th specifier"},
      {ScriptStyle::IWD2, "[0.0.0.0.0.0.0.LAWFUL_GOOD]",
       "unknown object ALIGNMNT specifier [LAWFUL_GOOD]"},
  };
  for (const Overflow& o : overflows) {
    try {
      actions(std::string("Attack(") + o.tuple + ")", o.style);
      ADD_FAILURE() << o.tuple;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), o.message);
    }
  }
  // A function around a tuple or a name sets identifier 1.
  Action a = action("Attack(LastSeenBy([PC]))");
  EXPECT_EQ(a.obj2.ea, 2);
  // A tuple or a quoted name uses no identifier slot itself, so the function takes the first one,
  // where Player1 would otherwise stand.
  EXPECT_EQ(a.obj2.identifiers, (std::array<int32_t, 5>{18, 0, 0, 0, 0}));
  a = action("Attack(LastSeenBy(\"bob\"))");
  EXPECT_EQ(a.obj2.name, "bob");
  EXPECT_EQ(a.obj2.identifiers, (std::array<int32_t, 5>{18, 0, 0, 0, 0}));
}

TEST_F(BafTest, AreaStringsAreJoined) {
  // Each area is joined to the name just before it, so four strings fit into the two string
  // fields.
  Action two = action("CopyGlobal(\"a\",\"AREA01\",\"b\",\"AREA02\")");
  EXPECT_EQ(two.str1, "AREA01a");
  EXPECT_EQ(two.str2, "AREA02b");
  // 246 joins one string in BG style only.
  Action bg = action("CreateCreatureAtLocation(\"v\",\"AR0001\",\"OGRE\")", ScriptStyle::BG);
  // Joining the first two strings frees str2 for the third. In IWD2 style nothing is joined, and
  // "v" and "AR0001" fill both fields.
  EXPECT_EQ(bg.str1, "AR0001v");
  EXPECT_EQ(bg.str2, "OGRE");
  Action iwd2 = action("CreateCreatureAtLocation(\"v\",\"AR0001\",\"OGRE\")", ScriptStyle::IWD2);
  EXPECT_EQ(iwd2.str1, "v");
  EXPECT_EQ(iwd2.str2, "AR0001");
  std::vector<Trigger> t = triggers("Global(\"x\",\"LOCALS\",3) !True()");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].str1, "LOCALSx");
  EXPECT_EQ(t[0].int1, 3);
  EXPECT_TRUE(t[1].negated);

  // The count is the number of name and area pairs that are joined. One function serves both
  // triggers and actions, and the style decides too: 233 joins two pairs in PST and none in BG.
  struct Count {
    ScriptStyle style;
    int32_t id;
    int count;
  } counts[] = {
      {ScriptStyle::BG, 30, 1},      {ScriptStyle::PST, 0x400F, 1}, {ScriptStyle::IWD2, 202, 2},
      {ScriptStyle::BG, 246, 1},     {ScriptStyle::PST, 246, 0},    {ScriptStyle::PST, 227, 1},
      {ScriptStyle::PST, 233, 2},    {ScriptStyle::PST, 0x4088, 2}, {ScriptStyle::BG, 233, 0},
      {ScriptStyle::PST, 0x409C, 1}, {ScriptStyle::BG, 31, 0},
  };
  for (const Count& c : counts) {
    EXPECT_EQ(joined_string_count(c.style, c.id), c.count) << c.id;
  }
}

TEST_F(BafTest, ActionOverrideClosingParenthesisIsOptional) {
  std::vector<Action> with = actions("ActionOverride(Player1,Wait(1)) Wait(2)");
  // The single parenthesis closes the inner Wait(1). Wait(2) then starts a new action that is not
  // part of the override, so the list still has two entries.
  std::vector<Action> without = actions("ActionOverride(Player1,Wait(1) Wait(2)");
  ASSERT_EQ(with.size(), 2u);
  EXPECT_EQ(with, without);
  EXPECT_EQ(with[0].obj1.identifiers[0], 21);
  EXPECT_EQ(with[0].id, 63);
  EXPECT_EQ(with[0].int1, 1);
  EXPECT_EQ(compile("IF True() THEN RESPONSE #1 ActionOverride(Player1,Wait(1) END"),
            compile("IF True() THEN RESPONSE #1 ActionOverride(Player1,Wait(1)) END"));
}

TEST_F(BafTest, EmptyInputs) {
  EXPECT_TRUE(compile("").blocks.empty());
  EXPECT_TRUE(compile("  // only a comment\n/* and another */").blocks.empty());
  EXPECT_TRUE(actions("").empty());
  EXPECT_TRUE(triggers("").empty());
  // IF opens a script block and cannot start an action, so a bare action list rejects it.
  EXPECT_THROW(actions("IF"), ParseError);
}

// Every prefix and many one-byte changes of a valid script either compile or fail with an
// Error; none may crash or leave a parse context behind.
TEST_F(BafTest, MalformedSourceNeverCrashes) {
  std::string source = kBigScript;
  std::vector<std::string> inputs;
  // The bound is inclusive, so both the empty source and the complete script are tried.
  for (size_t n = 0; n <= source.size(); ++n) inputs.push_back(source.substr(0, n));
  const char replacements[] = {'(', ')', '[', ']', '.',  ',',    '!', '#', '~',
                               '"', '@', '0', 'x', '\0', '\xff', '$', '-'};
  // There are 17 replacement bytes and the step is 3. As these share no factor, the index runs
  // through all 17 before it repeats, once every 51 source bytes.
  for (size_t i = 0; i < source.size(); i += 3) {
    std::string changed = source;
    changed[i] = replacements[i % sizeof replacements];
    inputs.push_back(changed);
  }
  // The explicit lengths put a real NUL after END: the literal has 38 characters, and appending
  // "\0" as a C string would add nothing.
  inputs.push_back(std::string("IF True() THEN RESPONSE #1 Wait(1) END", 38) +
                   std::string(1, '\0'));
  inputs.push_back(
      "IF True() THEN RESPONSE #1 ActionOverride(Player1,ActionOverride(Player1,Wait(1))) END");
  inputs.push_back("IF Global(~a~ ~b~,\"x\",@999999999999) THEN END");
  // Nesting far deeper than any object can hold.
  std::string deep;
  // One level of recursion per parenthesis could exhaust the stack here, and a stack overflow
  // cannot be caught as an exception.
  for (int i = 0; i < 200000; ++i) deep += "Myself(";
  deep += "Player1" + std::string(200000, ')');
  inputs.push_back("IF See(" + deep + ") THEN END");
  for (const std::string& input : inputs) {
    // Only Error is accepted. Any other exception type leaves the loop and fails the test.
    try {
      compile(input);
    } catch (const Error&) {
    }
    EXPECT_EQ(context_depth(), 0);
  }
}

// The demo game's scripts, compiled from their sources, are its BCS files byte for byte;
// compile_baf_file writes them into the folder it is given.
TEST(BafFixtures, DemoGameScriptsCompileByteForByte) {
  if (!test::have_fixture("gemrb-demo/chitin.key")) GTEST_SKIP() << "fixtures absent";
  reset_output();
  reset_parse_contexts();
  reset_files_state();
  // The IDS cache is shared as well, and is cleared so that the demo game's own tables are used.
  ids_cache().reset();
  GameSettings settings;
  settings.game_dirs = {test::fixture_path("gemrb-demo")};
  GameContext game = build_game(settings);
  TextState texts;
  set_parse_game(texts, &game);
  test::TempDir out;
  for (const char* name : {"ar0100", "cav0end", "scene01"}) {
    std::string source =
        test::fixture_path(std::string("gemrb-demo/override/source/") + name + ".baf");
    std::string written = compile_baf_file(game, texts, source, out.path());
    // The output keeps the base name of the source, and only the folder and the extension change.
    EXPECT_EQ(written, out.path() + "/" + name + ".bcs");
    std::string expected = test::read_file_bytes(
        test::fixture_path(std::string("gemrb-demo/override/") + name + ".bcs"));
    EXPECT_EQ(test::read_file_bytes(written), expected) << name;
  }
  // Nothing may be queued: a new text would need a string number that the game does not have yet.
  EXPECT_TRUE(texts.pending.empty());
}

TEST_F(BafTest, CompileFileReportsAndWritesNothingOnFailure) {
  GameContext& g = game();
  test::TempDir dir;
  test::write_file_bytes(dir.file("bad.baf"), "IF\n  Nonsense()\nTHEN END\n");
  // Starts after the game and the bad source exist, so it holds only what the compile prints.
  ConsoleCapture capture;
  EXPECT_THROW(compile_baf_file(g, texts, dir.file("bad.baf"), dir.path()), ParseError);
  std::string out = capture.text();
  EXPECT_NE(out.find("[Nonsense] not found in TRIGGER.IDS"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: parsing [" + dir.file("bad.baf") +
                     "]: [Nonsense] not found in "
                     "TRIGGER.IDS\n"),
            std::string::npos)
      << out;
  // A failed compile must not leave an output file that could be taken for a finished script.
  EXPECT_FALSE(file_exists(dir.file("bad.bcs")));
  EXPECT_EQ(context_depth(), 0);
}

// A script in the form the BAF printer writes, over the BG2 tables.
const char* kBg2Script =
    "IF\n"
    "  Global(\"KillCount\",\"GLOBAL\",3)\n"
    "  !InParty(Myself)\n"
    "  OR(2)\n"
    "    See(NearestEnemyOf(LastSeenBy(Myself)))\n"
    "    Allegiance(LastAttackerOf(Player1),ENEMY)\n"
    "  HasItem(\"SW1H01\",[PC.HUMANOID.ELF.MAGE])\n"
    "  CheckStatGT(Myself,10,LEVEL)\n"
    "  GlobalTimerExpired(\"T\",\"LOCALS\")\n"
    "  Dead(\"bob\")\n"
    "THEN\n"
    "  RESPONSE #70\n"
    "    SetGlobal(\"KillCount\",\"GLOBAL\",4)\n"
    "    DisplayStringHead(Myself,1)\n"
    "    ActionOverride(\"Imoen\",MoveToPoint([120.340]))\n"
    "    CreateCreature(\"OGRE01\",[100.200],2)\n"
    "    SetGlobalTimer(\"T\",\"LOCALS\",ONE_DAY)\n"
    "    ForceSpell(LastSeenBy(Myself),WIZARD_MAGIC_MISSILE)\n"
    "  RESPONSE #30\n"
    "    Kill([ENEMY])\n"
    "    ChangeAIScript(\"WTASIGHT\",DEFAULT)\n"
    "END\n"
    "\n"
    "IF\n"
    "  See([ANYONE])\n"
    "THEN\n"
    "END\n"
    "\n";

// Loads full BG2 tables from the fixtures instead of the small set, and builds the game up front
// because a test here always needs it.
class Bg2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string ids = test::fixture_path("ids-bg2");
    // Skipping in SetUp also skips the test body, so game() is never called while game_ is still
    // null.
    if (!file_exists(ids + "/ACTION.IDS")) GTEST_SKIP() << "fixtures absent";
    reset_output();
    reset_parse_contexts();
    reset_files_state();
    for (const std::string& name : list_directory(ids)) {
      // The extension match is case-sensitive, and the length check keeps substr from starting
      // before the name.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".IDS") {
        builder_.add_override(name, test::read_file_bytes(ids + "/" + name));
      }
    }
    // "Hello" is entry 1 so that a text argument can be compared with the literal 1 in kBg2Script.
    builder_.set_tlk({{"", ""}, {"Hello", ""}});
    GameSettings settings;
    settings.game_dirs = {builder_.build()};
    game_ = std::make_unique<GameContext>(build_game(settings));
    set_parse_game(texts, game_.get());
  }

  GameContext& game() { return *game_; }
  TextState texts;

 private:
  test::GameBuilder builder_;
  std::unique_ptr<GameContext> game_;
};

TEST_F(Bg2Test, ScriptSurvivesTheBcsRoundTrip) {
  // One capture spans compiling, writing, rereading and printing, so the check at the end covers
  // errors from every step.
  ConsoleCapture capture;
  Script script = parse_baf(game(), texts, kBg2Script, "bg2.baf");
  ASSERT_EQ(script.blocks.size(), 2u);
  const ScriptBlock& b = script.blocks[0];
  ASSERT_EQ(b.triggers.size(), 9u);
  EXPECT_EQ(b.triggers[5].object.race, 2);
  EXPECT_EQ(b.triggers[6].int1, 10);
  // LEVEL is resolved through an IDS table to 34 and fills the second integer, while the plain 10
  // before it goes to the first.
  EXPECT_EQ(b.triggers[6].int2, 34);
  // GlobalTimerExpired keeps its two strings apart.
  EXPECT_EQ(b.triggers[7].str1, "T");
  EXPECT_EQ(b.triggers[7].str2, "LOCALS");
  const std::vector<Action>& a = b.responses[0].actions;
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[2].obj1.name, "Imoen");
  EXPECT_EQ(a[2].point, (Point{120, 340}));
  EXPECT_EQ(a[4].int1, 7200);
  EXPECT_EQ(a[5].int1, 2112);
  EXPECT_EQ(b.responses[1].actions[1].int1, 7);
  // A text argument compiles to the number of its entry.
  Script with_text =
      parse_baf(game(), texts,
                std::string(kBg2Script)
                    .replace(std::string(kBg2Script).find("Myself,1)"), 9, "Myself,~Hello~)"),
                "bg2.baf");
  // ~Hello~ matches entry 1, so both sources give the same model. The search text includes the
  // closing parenthesis, so it passes over CheckStatGT(Myself,10,LEVEL), which comes earlier.
  EXPECT_EQ(with_text, script);

  // Writing BCS and reading it back gives the same model (BG style writes every field the
  // compiler sets here).
  Script reread = parse_bcs(bcs_text(game(), script), "bg2.bcs");
  EXPECT_EQ(reread, script);
  // And the printer gives the source back.
  EXPECT_EQ(baf_text(game(), reread), kBg2Script);
  EXPECT_EQ(capture.text().find("ERROR"), std::string::npos) << capture.text();
}

TEST_F(BafTest, VerifyNormalisesTriggersAndActions) {
  GameContext& g = game();
  // Stands for the file in which the text was found, so verification runs with one context already
  // open.
  push_context("my.d");
  ConsoleCapture capture;
  // The text is compiled and printed back, which fixes case and spacing and puts each action on
  // its own line with a final line feed. The numbers 4 and 9 give the line and column where the
  // text begins.
  EXPECT_EQ(verify_action(g, texts, "wait(  3 )\n  SetGlobal(\"x\",\"GLOBAL\",1)", 4, 9, "my.d"),
            "Wait(3)\nSetGlobal(\"x\",\"GLOBAL\",1)\n");
  EXPECT_EQ(verify_trigger(g, texts, "OR(2) Global(\"a\",\"LOCALS\",0) !See([enemy])"),
            "OR(2)\nGlobal(\"a\",\"LOCALS\",0)\n!See([ENEMY])\n");
  // A text argument comes back as its string number, not as the text.
  EXPECT_EQ(verify_action(g, texts, "DisplayString(Myself,~Hello~)"), "DisplayString(Myself,1)\n");
  // The inner context must be popped while the caller's remains, hence 1 and not 0.
  EXPECT_EQ(context_depth(), 1);
  pop_context();
  EXPECT_EQ(capture.text().find("ERROR"), std::string::npos) << capture.text();
}

TEST_F(BafTest, VerifyFailuresLeaveTheTextAndWarnInTheLog) {
  GameContext& g = game();
  test::TempDir dir;
  open_log(dir.file("tarvo.log"), {"tarvo"});
  push_context("my.d");
  ConsoleCapture capture;
  // The flag selects verify_trigger or verify_action. The cases cover a syntax error, a type
  // mismatch, an unknown name and a lexer failure, none of which may escape as an exception.
  struct Case {
    bool trigger;
    const char* text;
    const char* warning;
  } cases[] = {
      {false, "Wait(FOO", "WARNING: cannot verify action ~Wait(FOO~: syntax error\n"},
      {false, "Wait(FOO)",
       "WARNING: cannot verify action ~Wait(FOO)~: Type mismatch in \"Time\" argument of "
       "[Wait].\n\tExpecting type \"integer\".\n"},
      {true, "Nope()",
       "WARNING: cannot verify trigger ~Nope()~: [Nope] not found in TRIGGER.IDS\n"},
      {true, "True() $", "WARNING: cannot verify trigger ~True() $~: lexing: empty token\n"},
  };
  for (const Case& c : cases) {
    std::string result = c.trigger ? verify_trigger(g, texts, c.text, 12, 3, "my.d")
                                   : verify_action(g, texts, c.text, 12, 3, "my.d");
    // On failure the input comes back byte for byte, so the caller can go on with the original
    // text.
    EXPECT_EQ(result, c.text);
    EXPECT_EQ(context_depth(), 1);
  }
  pop_context();
  // The log is closed before it is read, so that buffered lines are in the file.
  close_log();
  std::string console_text = capture.text();
  std::string log = test::read_file_bytes(dir.file("tarvo.log"));
  for (const Case& c : cases) {
    EXPECT_NE(log.find(c.warning), std::string::npos) << c.warning << "\n" << log;
    // The summary line goes to the log only; the console shows just the positioned report.
    EXPECT_EQ(console_text.find("cannot verify"), std::string::npos);
  }
  // Reports inside the text name its origin and are only warnings.
  EXPECT_NE(console_text.find("[action list near line 12, column 3 of my.d] PARSE WARNING"),
            std::string::npos)
      << console_text;
}

}  // namespace
}  // namespace tarvo
