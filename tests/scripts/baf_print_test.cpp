/*
 * Builds actions, triggers and whole scripts in memory, prints them as BAF text and compares the
 * result with exact strings. Most tests run in a small generated game whose IDS tables, string
 * table and named resources are set up anew for each test, so every expected name can be traced to
 * a line near the top. The last two tests use fixture directories instead and skip themselves when
 * those are absent. The IDS cache, parse contexts and console output are shared by the whole
 * process, so setups reset what they rely on before building a game.
 */
#include "scripts/baf_print.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "resources/game.h"
#include "scripts/baf.h"
#include "scripts/bcs.h"
#include "scripts/ids.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

const char* kTriggerIds =
    "IDS V1.0\n"
    "0x400F Global(S:Name*,S:Area*,I:Value*)\n"
    "0x4023 True()\n"
    "0x4089 OR(I:OrCount*)\n"
    "0x400B Allegiance(O:Object*,I:Allegiance*EA)\n"
    "0x401C See(O:Object*)\n"
    "0x4061 HasItem(S:ResRef*,O:Object*)\n"
    "0x4010 Dead(S:Name*)\n"
    "0x4040 AtPoint(P:Where*,I:Range*)\n"
    // One number, two signatures: the one with a string stands last (newest).
    "0x4030 Clicked(O:Object*)\n"
    "0x4030 ClickedNamed(S:Name*)\n";

// The numbers matter as well as the signatures. 30, 202 and 246 are numbers for which BG style
// splits stored strings into name and area, and 34 and 35 have parameters that an action record
// cannot supply, which the failure test needs.
const char* kActionIds =
    "IDS V1.0\n"
    "1 ActionOverride(O:Actor*,A:Action*)\n"
    "3 Attack(O:Target*)\n"
    "7 CreateCreature(S:NewObject*,P:Location*,I:Face*)\n"
    "30 SetGlobal(S:Name*,S:Area*,I:Value*)\n"
    "31 SpellRES(S:RES*,O:Target*)\n"
    "32 GiveItem(S:Object*,O:Target*)\n"
    "33 MarkSpellAndObject(S:Spells*,O:Target*,I:Flags*)\n"
    "34 ThreeObjects(O:A*,O:B*,O:C*)\n"
    "35 TakesAction(A:Action*)\n"
    "36 Face(I:Direction*BOOLEAN)\n"
    "63 Wait(I:Time*)\n"
    "67 Weather(I:Weather*WEATHER)\n"
    "151 DisplayString(O:Object*,I:StrRef*)\n"
    "152 DisplayStringHead(O:Object*,I:STRINGREF*)\n"
    "202 CopyGlobal(S:Source*,S:SourceArea*,S:Dest*,S:DestArea*)\n"
    "246 CreateCreatureAtLocation(S:GLOBAL*,S:Area*,S:ResRef*)\n";

const std::vector<std::pair<std::string, std::string>> kIds = {
    {"TRIGGER.IDS", kTriggerIds},
    {"ACTION.IDS", kActionIds},
    {"SPELL.IDS", "IDS V1.0\n2101 WIZARD_ARMOR\n1101 CLERIC_BLESS\n"},
};

// A resource whose string reference `strref` sits at `offset`.
std::string named_resource(int64_t offset, int32_t strref) {
  // Eight bytes past the offset leave room for the four-byte reference and four more zeros: offset
  // 12 gives 20 bytes with the reference in bytes 12 to 15.
  std::string bytes(static_cast<size_t>(offset) + 8, '\0');
  std::string field = bytes_of_i32(strref);
  bytes.replace(static_cast<size_t>(offset), 4, field);
  return bytes;
}

// Gives each test its own game directory and context, plus helpers that print a single record with
// the console silenced.
class BafPrintTest : public ::testing::Test {
 protected:
  // The resets come first so that tables and contexts of an earlier test cannot answer lookups
  // here. All overrides and the string table must be handed to the builder before build(), whose
  // result is the directory the game is opened from.
  void SetUp() override {
    reset_output();
    reset_parse_contexts();
    reset_files_state();
    ids_cache().reset();
    builder_ = std::make_unique<test::GameBuilder>();
    for (const auto& [name, text] : kIds) builder_->add_override(name, text);
    for (const auto& [name, text] : test::small_object_ids()) builder_->add_override(name, text);
    builder_->add_override("OGRE.CRE", named_resource(12, 3));
    builder_->add_override("SWORD.ITM", named_resource(12, 4));
    builder_->add_override("SPWI101.SPL", named_resource(8, 5));
    // Ten bytes end before offset 12, where the other creature keeps its name reference, so this
    // resource exists but has no name to read.
    builder_->add_override("TINY.CRE", std::string(10, '\0'));
    // Positions are string references: 1 is "Hello", 2 has a line break, and 3, 4 and 5 are the
    // names the resources above point to. The table ends at 5, so 77 in the comment test is out of
    // range.
    builder_->set_tlk({{"", ""}, {"Hello", ""}, {"Multi\r\nLine", ""}, {"Ogre name", ""},
                       {"Sword name", ""}, {"Spell name", "SND"}});
    GameSettings settings;
    settings.game_dirs = {builder_->build()};
    ConsoleCapture quiet;
    game_ = std::make_unique<GameContext>(build_game(settings));
  }
  void TearDown() override { ids_cache().reset(); }

  // Sets the style on the one shared context at every call. The default therefore puts BG back
  // after a row that asked for another style; a reference kept from an earlier call sees the
  // change too.
  GameContext& game(ScriptStyle style = ScriptStyle::BG) {
    game_->script_style = style;
    return *game_;
  }

  // Goes through the list form with one element, so the returned text ends in a line feed that the
  // callers add to their expected strings.
  std::string print(const Action& a, BafPrintOptions options = {},
                    ScriptStyle style = ScriptStyle::BG) {
    ConsoleCapture quiet;
    return baf_text(game(style), std::vector<Action>{a}, options);
  }
  std::string print(const Trigger& t, BafPrintOptions options = {},
                    ScriptStyle style = ScriptStyle::BG) {
    ConsoleCapture quiet;
    return baf_text(game(style), std::vector<Trigger>{t}, options);
  }

  // Members are destroyed in reverse order, so the game context goes before the builder that made
  // its directory. Keep this order.
  std::unique_ptr<test::GameBuilder> builder_;
  std::unique_ptr<GameContext> game_;
};

ObjectSpec named(const std::string& name) {
  ObjectSpec o;
  o.name = name;
  return o;
}
// Fills the identifier slots from the first one on, innermost function first: {18, 12} prints as
// NearestEnemyOf(LastSeenBy). The index is not checked, so the list must fit the slots; the
// longest one here has three.
ObjectSpec function(std::initializer_list<int32_t> ids) {
  ObjectSpec o;
  size_t i = 0;
  for (int32_t id : ids) o.identifiers[i++] = id;
  return o;
}

// Everything but the number keeps its default, so a test sets just the values its expected text
// depends on.
Action action(int32_t id) {
  Action a;
  a.id = id;
  return a;
}
Trigger trigger(int32_t id) {
  Trigger t;
  t.id = id;
  return t;
}

// Covers the order of precedence in an object: identifiers wrap whatever else is set, numeric
// fields win over a name, and an object with nothing printable becomes [ANYONE].
TEST_F(BafPrintTest, ObjectForms) {
  struct Case {
    ObjectSpec object;
    ScriptStyle style;
    const char* expected;
  };
  ObjectSpec enemy;
  enemy.ea = 255;
  // Zeros between set fields must be printed to keep positions, while those after the last set
  // field are dropped: EA 2 and race 105 give [PC.0.DOG].
  ObjectSpec pc_dog;
  pc_dog.ea = 2, pc_dog.race = 105;
  // EA 3 has no name in the table, so the number itself is printed.
  ObjectSpec unknown_ea;
  unknown_ea.ea = 3;
  ObjectSpec full;
  full.ea = 2, full.general = 1, full.race = 105, full.class_ = 1, full.specific = 6;
  full.gender = 1, full.alignment = 0x11;
  // Subrace has a position in IWD2 style alone. In BG style the same object has nothing to show
  // and prints as [ANYONE].
  ObjectSpec subrace_only;
  subrace_only.subrace = 3;
  // PST style puts faction and team right after EA, which moves alignment to the ninth position;
  // IWD2 inserts subrace as the fourth and has alignment as the eighth.
  ObjectSpec pst;
  pst.faction = 7, pst.team = 8, pst.alignment = 0x11;
  ObjectSpec iwd2;
  iwd2.subrace = 3, iwd2.alignment = 0x12;
  ObjectSpec fn_fields = function({12});
  fn_fields.ea = 2;
  ObjectSpec fn_name = function({1});
  fn_name.name = "Bob";
  ObjectSpec fields_over_name = enemy;
  fields_over_name.name = "Bob";
  // An unused slot before a used one is passed over and does not end the chain, so {0, 12} still
  // prints NearestEnemyOf.
  ObjectSpec gap = function({0, 12});
  ObjectSpec hidden;  // rectangle and extras never print
  hidden.rect = Rect{1, 2, 3, 4}, hidden.extra1 = 5, hidden.extra2 = 6;

  const std::vector<Case> cases = {
      {ObjectSpec{}, ScriptStyle::BG, "[ANYONE]"},
      {hidden, ScriptStyle::IWD2, "[ANYONE]"},
      {enemy, ScriptStyle::BG, "[ENEMY]"},
      {pc_dog, ScriptStyle::BG, "[PC.0.DOG]"},
      {unknown_ea, ScriptStyle::BG, "[3]"},
      {full, ScriptStyle::BG, "[PC.HUMANOID.DOG.MAGE.CHOSEN.MALE.LAWFUL_GOOD]"},
      {subrace_only, ScriptStyle::BG, "[ANYONE]"},
      {subrace_only, ScriptStyle::IWD2, "[0.0.0.SUBR]"},
      {iwd2, ScriptStyle::IWD2, "[0.0.0.SUBR.0.0.0.LAWFUL_NEUTRAL]"},
      {pst, ScriptStyle::PST, "[0.FACT.TEAMX.0.0.0.0.0.LAWFUL_GOOD]"},
      {named("Bob"), ScriptStyle::BG, "\"Bob\""},
      {fields_over_name, ScriptStyle::BG, "[ENEMY]"},
      {function({21}), ScriptStyle::BG, "Player1"},
      {function({18, 12}), ScriptStyle::BG, "NearestEnemyOf(LastSeenBy)"},
      {function({18, 12, 1}), ScriptStyle::BG, "Myself(NearestEnemyOf(LastSeenBy))"},
      {gap, ScriptStyle::BG, "NearestEnemyOf"},
      {function({99}), ScriptStyle::BG, "99"},
      {fn_fields, ScriptStyle::BG, "NearestEnemyOf([PC])"},
      {fn_name, ScriptStyle::BG, "Myself(\"Bob\")"},
  };
  for (const Case& c : cases) {
    Action a = action(3);
    // The first Object parameter is read from obj2, because obj1 holds the actor for
    // ActionOverride.
    a.obj2 = c.object;
    EXPECT_EQ(print(a, {}, c.style), std::string("Attack(") + c.expected + ")\n") << c.expected;
  }
}

TEST_F(BafPrintTest, ArgumentForms) {
  struct Case {
    Action action;
    const char* expected;
  };
  Action wait = action(63);
  wait.int1 = -5;
  Action weather = action(67);  // WEATHER.IDS is missing: decimal
  weather.int1 = 1;
  Action face_true = action(36);
  face_true.int1 = 1;
  // 7 has no name in the parameter's table, unlike 1, which prints as TRUE, so it falls back to
  // decimal.
  Action face_other = action(36);
  face_other.int1 = 7;
  Action create = action(7);
  create.str1 = "OGRE", create.point = Point{10, -20}, create.int1 = 3;
  // One stored string supplies two parameters here. The first six characters are the area and the
  // rest is the name, printed name first: "GLOBALfoo" becomes "foo","GLOBAL".
  Action set_global = action(30);
  set_global.str1 = "GLOBALfoo", set_global.int1 = 1;
  // With fewer than six characters, the whole string counts as the area and the name is empty.
  // Exactly six, as in "LOCALS" below, gives the same split.
  Action short_area = action(30);
  short_area.str1 = "AR01", short_area.int1 = 1;
  Action exactly_six = action(30);
  exactly_six.str1 = "LOCALS";
  // Both stored strings are split, so two fields fill four String parameters.
  Action copy = action(202);
  copy.str1 = "GLOBALa", copy.str2 = "LOCALSb";
  // Just the first string is split for this number. The third parameter then takes str2 whole.
  Action at_location = action(246);
  at_location.str1 = "AR0100x", at_location.str2 = "OGRE";
  Action display = action(151);
  display.obj2 = function({1}), display.int1 = 2;
  // A set obj1 wraps the action in ActionOverride with that object as the actor; there is no
  // separate action with number 1 in the record.
  Action override = action(63);
  override.obj1 = function({21}), override.int1 = 5;
  // The subrace is not printed in BG style, yet it makes the actor non-empty. The wrapper must
  // still appear, with [ANYONE] as its object.
  Action subrace_actor = action(63);
  subrace_actor.obj1.subrace = 3;
  Action quote = action(31);
  quote.str1 = "a\"b";

  const std::vector<Case> cases = {
      {wait, "Wait(-5)"},
      {weather, "Weather(1)"},
      {face_true, "Face(TRUE)"},
      {face_other, "Face(7)"},
      {create, "CreateCreature(\"OGRE\",[10.-20],3)"},
      {set_global, "SetGlobal(\"foo\",\"GLOBAL\",1)"},
      {short_area, "SetGlobal(\"\",\"AR01\",1)"},
      {exactly_six, "SetGlobal(\"\",\"LOCALS\",0)"},
      {copy, "CopyGlobal(\"a\",\"GLOBAL\",\"b\",\"LOCALS\")"},
      {at_location, "CreateCreatureAtLocation(\"x\",\"AR0100\",\"OGRE\")"},
      {display, "DisplayString(Myself,2)"},
      {override, "ActionOverride(Player1,Wait(5))"},
      {subrace_actor, "ActionOverride([ANYONE],Wait(0))"},
      {quote, "SpellRES(\"a\"b\",[ANYONE])"},
  };
  for (const Case& c : cases) EXPECT_EQ(print(c.action), std::string(c.expected) + "\n");
}

TEST_F(BafPrintTest, TriggerForms) {
  struct Case {
    Trigger trigger;
    const char* expected;
  };
  // Negation is a flag of the trigger, not part of its number, and prints as a leading exclamation
  // mark.
  Trigger see = trigger(0x401C);
  see.negated = true, see.object = function({21});
  Trigger global = trigger(0x400F);
  global.str1 = "GLOBALx", global.int1 = 1;
  Trigger allegiance = trigger(0x400B);
  allegiance.object = function({1}), allegiance.int1 = 2;
  Trigger at_point = trigger(0x4040);
  at_point.point = Point{5, 6}, at_point.int1 = 7;
  Trigger clicked = trigger(0x4030);
  clicked.object = function({1});
  // Same number as the one before, but a non-empty str1 lets the newest entry be chosen, so the
  // printed name changes with the values in the record.
  Trigger clicked_named = trigger(0x4030);
  clicked_named.str1 = "Door";

  const std::vector<Case> cases = {
      {trigger(0x4023), "True()"},
      {see, "!See(Player1)"},
      {global, "Global(\"x\",\"GLOBAL\",1)"},
      {allegiance, "Allegiance(Myself,PC)"},
      {at_point, "AtPoint([5.6],7)"},
      // An empty str1 rejects the newer entry with a String parameter.
      {clicked, "Clicked(Myself)"},
      {clicked_named, "ClickedNamed(\"Door\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(print(c.trigger), std::string(c.expected) + "\n");
}

TEST_F(BafPrintTest, StyleDecidesWhichStringsAreJoined) {
  Action a = action(246);
  a.str1 = "AR0100x", a.str2 = "OGRE";
  // Outside BG style 246 stores plain strings, so its third String has no value.
  ConsoleCapture quiet;
  // Caught by hand, not with EXPECT_THROW, because the message has to be compared too. ADD_FAILURE
  // is reached only if nothing was thrown.
  try {
    baf_text(game(ScriptStyle::IWD2), std::vector<Action>{a});
    ADD_FAILURE() << "printed";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "cannot find an argument of the right type");
  }
}

TEST_F(BafPrintTest, Failures) {
  ConsoleCapture capture;
  std::string sink = "kept";
  // A good action, then one whose number has no entry: nothing at all is appended.
  std::vector<Action> list = {action(63), action(99)};
  // The first action is printable, so a sink that still holds "kept" shows that text is appended
  // only after the whole list has succeeded.
  EXPECT_THROW(print_baf(game(), sink, list), NotFound);
  EXPECT_EQ(sink, "kept");
  // The number is reported in hexadecimal: 99 is 0x63.
  EXPECT_NE(capture.text().find("Cannot resolve action 0x63\n"), std::string::npos);
  EXPECT_THROW(baf_text(game(), std::vector<Trigger>{trigger(0x4999)}), NotFound);
  EXPECT_NE(capture.text().find("Cannot resolve trigger 0x4999\n"), std::string::npos);
  // More values of a type than the record holds, and an Action parameter.
  for (int32_t id : {34, 35}) {
    try {
      baf_text(game(), std::vector<Action>{action(id)});
      ADD_FAILURE() << id;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "cannot find an argument of the right type");
    }
  }
}

// The printer replaces the number for parameters that are string references, recognised here as
// either StrRef or STRINGREF. Wait takes an integer of another kind, so its 4 stays as it is even
// with the printer set.
TEST_F(BafPrintTest, StrrefPrinterFormatsStrrefParameters) {
  BafPrintOptions options;
  options.strref_printer = [](int32_t n) { return "#" + std::to_string(n); };
  Action display = action(151);
  display.int1 = 2;
  Action head = action(152);
  head.int1 = 1;
  Action wait = action(63);
  wait.int1 = 4;
  EXPECT_EQ(print(display, options), "DisplayString([ANYONE],#2)\n");
  EXPECT_EQ(print(head, options), "DisplayStringHead([ANYONE],#1)\n");
  EXPECT_EQ(print(wait, options), "Wait(4)\n");
}

// Each row is printed with comments on and off. Text from the string table loses its line breaks
// so that the comment stays on one line, and a resource that is missing or too short is shown by
// its own name.
TEST_F(BafPrintTest, Comments) {
  // is_action selects which of the two records is printed; the other is left at its default. A
  // null bare means that the output without comments is checked only for having no comment in it.
  struct Case {
    Action action;
    Trigger trigger;
    bool is_action;
    const char* expected;  // with comments on
    const char* bare;      // with comments off
  };
  auto act = [](int32_t id, const std::string& str1, int32_t int1 = 0) {
    Action a = action(id);
    a.str1 = str1, a.int1 = int1;
    return a;
  };
  auto trig = [](int32_t id, const std::string& str1, ObjectSpec o = {}) {
    Trigger t = trigger(id);
    t.str1 = str1, t.object = o;
    return t;
  };
  const std::vector<Case> cases = {
      {act(151, "", 1), {}, true, "DisplayString([ANYONE],1)  // ~Hello~",
       "DisplayString([ANYONE],1)"},
      {act(151, "", 2), {}, true, "DisplayString([ANYONE],2)  // ~MultiLine~", nullptr},
      {act(151, "", 77), {}, true, "DisplayString([ANYONE],77)  // <Invalid Strref 77>", nullptr},
      {act(31, "SPWI101"), {}, true, "SpellRES(\"SPWI101\",[ANYONE])  // ~Spell name~ [SND]",
       "SpellRES(\"SPWI101\",[ANYONE])"},
      {act(7, "OGRE"), {}, true, "CreateCreature(\"OGRE\",[0.0],0)  // ~Ogre name~", nullptr},
      {act(32, "SWORD"), {}, true, "GiveItem(\"SWORD\",[ANYONE])  // ~Sword name~", nullptr},
      {act(32, "NOSUCH"), {}, true, "GiveItem(\"NOSUCH\",[ANYONE])  // NOSUCH", nullptr},
      {act(7, "TINY"), {}, true, "CreateCreature(\"TINY\",[0.0],0)  // TINY", nullptr},
      // Names that are paths are never looked up.
      {act(7, "../OGRE"), {}, true, "CreateCreature(\"../OGRE\",[0.0],0)  // ../OGRE", nullptr},
      {act(33, "210111019999x"), {}, true,
       "MarkSpellAndObject(\"210111019999x\",[ANYONE],0)\n      // WIZARD_ARMOR\n"
       "      // CLERIC_BLESS\n      // ???",
       "MarkSpellAndObject(\"210111019999x\",[ANYONE],0)"},
      {act(63, "", 1), {}, true, "Wait(1)", nullptr},
      {{}, trig(0x4010, "OGRE"), false, "Dead(\"OGRE\")  // ~Ogre name~", "Dead(\"OGRE\")"},
      {{}, trig(0x4061, "SWORD"), false, "HasItem(\"SWORD\",[ANYONE])  // ~Sword name~", nullptr},
      {{}, trig(0x401C, "", named("OGRE")), false, "See(\"OGRE\")  // ~Ogre name~",
       "See(\"OGRE\")"},
      {{}, trig(0x401C, "", function({1})), false, "See(Myself)", nullptr},
  };
  // Comments are off by default, so the plain prints below pass no options.
  BafPrintOptions on;
  on.comments = true;
  for (const Case& c : cases) {
    std::string with = c.is_action ? print(c.action, on) : print(c.trigger, on);
    EXPECT_EQ(with, std::string(c.expected) + "\n");
    std::string without = c.is_action ? print(c.action) : print(c.trigger);
    if (c.bare) {
      EXPECT_EQ(without, std::string(c.bare) + "\n");
    }
    EXPECT_EQ(without.find("//"), std::string::npos) << without;
  }
}

// Each resource is named twice within one list, and the repeated lines must be the same as the
// first ones, including the one for a name that is not found.
TEST_F(BafPrintTest, EachPrintReadsTheResourcesItNames) {
  BafPrintOptions on;
  on.comments = true;
  Action ogre = action(7);
  ogre.str1 = "OGRE";
  Action nosuch = action(32);
  nosuch.str1 = "NOSUCH";
  auto print_all = [&] {
    ConsoleCapture quiet;
    return baf_text(game(), std::vector<Action>{ogre, nosuch, ogre, nosuch}, on);
  };
  const std::string twice =
      "CreateCreature(\"OGRE\",[0.0],0)  // ~Ogre name~\nGiveItem(\"NOSUCH\",[ANYONE])  // NOSUCH\n";
  EXPECT_EQ(print_all(), twice + twice);
  // A later print sees the resource as it is then.
  ASSERT_FALSE(game_->override_dirs.empty());
  // Points the creature at string 4 in place of 3. The next print must show "Sword name", which
  // fails if a name is remembered from one print to the next.
  write_file_no_backup(game_->override_dirs.front() + "/OGRE.CRE", named_resource(12, 4));
  EXPECT_TRUE(print_all().starts_with("CreateCreature(\"OGRE\",[0.0],0)  // ~Sword name~\n"));
}

TEST_F(BafPrintTest, ScriptLayoutWithOrGroups) {
  // OR(2) indents exactly the next two triggers one level deeper. A third one, True(), follows in
  // the block to show that the indentation ends there.
  Trigger or2 = trigger(0x4089);
  or2.int1 = 2;
  Trigger see = trigger(0x401C);
  see.object = function({21});
  Trigger not_see = see;
  not_see.negated = true;
  Action wait = action(63);
  wait.int1 = 3;
  // Copied after int1 was set, so it differs from the plain Wait(3) only in having an actor.
  Action override = wait;
  override.obj1 = function({21});

  Script s;
  s.blocks.push_back(ScriptBlock{{or2, see, not_see, trigger(0x4023)},
                                 {Response{80, {wait, override}}, Response{20, {}}}});
  // A block without conditions or responses still prints its IF, THEN and END lines, while a
  // script without blocks prints nothing.
  s.blocks.push_back(ScriptBlock{{}, {}});
  ConsoleCapture quiet;
  EXPECT_EQ(baf_text(game(), s),
            "IF\n"
            "  OR(2)\n"
            "    See(Player1)\n"
            "    !See(Player1)\n"
            "  True()\n"
            "THEN\n"
            "  RESPONSE #80\n"
            "    Wait(3)\n"
            "    ActionOverride(Player1,Wait(3))\n"
            "  RESPONSE #20\n"
            "END\n\n"
            "IF\n"
            "THEN\n"
            "END\n\n");
  EXPECT_EQ(baf_text(game(), Script{}), "");
}

TEST_F(BafPrintTest, DecompileFileWritesNameBaf) {
  test::TempDir dir;
  // Only the last extension is replaced, so the dot inside the name survives: Some.Script.bcs
  // becomes Some.Script.baf.
  std::string good = dir.file("in/Some.Script.bcs");
  // Response weight 100 with one action, number 63. Its objects are all zeros with empty names, so
  // no actor is printed, and the leading 15 of the final number row is the argument of Wait.
  test::write_file_bytes(good,
                         "SC\nCR\nCO\nCO\nRS\nRE\n100AC\n63OB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\n"
                         "OB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\nOB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\n"
                         "15 0 0 0 0\"\" \"\" AC\nRE\nRS\nCR\nSC\n");
  // Ends inside its first action, so parsing has to fail.
  test::write_file_bytes(dir.file("bad.bcs"), "SC\nCR\nCO\nCO\nRS\nRE\n1AC\n999OB\n");
  test::make_dirs(dir.file("out"));
  ConsoleCapture quiet;
  EXPECT_EQ(baf_output_path(good, dir.file("out")), dir.file("out/Some.Script.baf"));
  // With no output directory given, the result is a bare file name; the input's own directory is
  // not kept.
  EXPECT_EQ(baf_output_path("x/y.bcs", ""), "y.baf");
  std::string written = decompile_bcs_file(game(), good, dir.file("out"), {});
  EXPECT_EQ(written, dir.file("out/Some.Script.baf"));
  EXPECT_EQ(test::read_file_bytes(written), "IF\nTHEN\n  RESPONSE #100\n    Wait(15)\nEND\n\n");
  EXPECT_THROW(decompile_bcs_file(game(), dir.file("bad.bcs"), dir.file("out"), {}), Error);
  // A failed run must not leave a partial or empty file behind.
  EXPECT_FALSE(file_exists(dir.file("out/bad.baf")));
}

// Every action and trigger of the BG2 tables whose number has a single entry prints from a
// record holding a value for each parameter, with the parameters' IDS names.
TEST(BafPrintBg2, EverySignaturePrints) {
  const std::string ids_dir = test::fixture_path("ids-bg2");
  DIR* d = opendir(ids_dir.c_str());
  // GTEST_SKIP returns from the test, so the null handle never reaches readdir or closedir.
  if (d == nullptr) GTEST_SKIP() << "fixtures absent";
  reset_output();
  ids_cache().reset();
  test::GameBuilder builder;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The length test must come first: for a name such as ".", size() - 4 would wrap around and
    // substr would throw.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".IDS") {
      builder.add_override(n, test::read_file_bytes(ids_dir + "/" + n));
    }
  }
  closedir(d);
  builder.set_tlk({{"", ""}});
  GameSettings settings;
  settings.game_dirs = {builder.build()};
  ConsoleCapture quiet;
  GameContext game = build_game(settings);

  int printed = 0;
  for (const char* table : {"ACTION", "TRIGGER"}) {
    bool is_action = std::string(table) == "ACTION";
    // Numbers with several signatures are left out, because the values in the record decide which
    // of them is printed and the expected name would not be certain.
    std::map<int32_t, int> count;
    for (const IdsEntry& e : get_ids_map(game, table)->entries()) ++count[e.number];
    for (const IdsEntry& e : get_ids_map(game, table)->entries()) {
      if (count[e.number] != 1) continue;
      int objects = 0, strings = 0, integers = 0, points = 0, actions = 0;
      for (const IdsParam& p : e.params) {
        objects += p.arg_type == ArgType::Object;
        strings += p.arg_type == ArgType::String;
        integers += p.arg_type == ArgType::Integer;
        points += p.arg_type == ArgType::Point;
        actions += p.arg_type == ArgType::Action;
      }
      // A joined string fills two parameters, so each one raises the limit of two strings by one:
      // with both joined, four String parameters fit.
      int joined = joined_string_count(ScriptStyle::BG, e.number);
      // Says in advance whether a record can supply every parameter. The check runs both ways: a
      // signature that fits must print, and one that does not must throw.
      bool fits = actions == 0 && points <= 1 && integers <= 3 &&
                  objects <= (is_action ? 2 : 1) && strings <= 2 + joined;
      std::string text;
      try {
        if (is_action) {
          Action a;
          a.id = e.number;
          a.int1 = 1;
          // Goes into obj2 and leaves obj1 empty; a set obj1 would put ActionOverride in front and
          // the text would no longer begin with the signature's name.
          a.obj2.ea = 2;
          // The six-character prefix makes the value valid for joined and plain strings alike.
          // Signatures without String parameters get an empty one.
          a.str1 = strings > 0 ? "GLOBALname" : "";
          a.str2 = strings > 1 ? "GLOBALnam2" : "";
          text = baf_text(game, std::vector<Action>{a});
        } else {
          Trigger t;
          t.id = e.number;
          t.int1 = 1;
          t.object.ea = 2;
          t.str1 = strings > 0 ? "GLOBALname" : "";
          t.str2 = strings > 1 ? "GLOBALnam2" : "";
          text = baf_text(game, std::vector<Trigger>{t});
        }
      } catch (const Error& err) {
        EXPECT_FALSE(fits) << table << " " << e.name << ": " << err.what();
        continue;
      }
      EXPECT_TRUE(fits) << table << " " << e.name << " printed " << text;
      EXPECT_EQ(text.rfind(e.name + "(", 0), 0u) << text;
      // A signature with three parameters prints two commas. One with no parameters prints none,
      // which is why the expected count is raised to at least 1 below.
      size_t commas = 0;
      for (char c : text) commas += c == ',';
      // Strings hold no commas here, so commas separate exactly the parameters.
      EXPECT_EQ(commas + 1, std::max<size_t>(e.params.size(), 1)) << text;
      if (objects > 0) {
        EXPECT_NE(text.find("[PC]"), std::string::npos) << text;
      }
      ++printed;
    }
  }
  // Keeps the loop from passing without having tested much, for example if the tables were read as
  // nearly empty.
  EXPECT_GT(printed, 300);
}

// `text` without blanks, line ends and // comments.
std::string layout_free(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // compare() clips the range at the end of the text, so the last character is examined without
    // reading past it. The inner loop stops on the line feed and the outer increment then skips
    // it. Slashes and blanks inside quoted strings get no special treatment, which is harmless as
    // long as both sides of a comparison pass through here.
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') {
      out += text[i];
    }
  }
  return out;
}

// The demo game's own scripts decompile against its IDS files.
TEST(BafPrintDemo, GameScriptsDecompile) {
  const std::string game_dir = test::fixture_path("gemrb-demo");
  const std::string dir = game_dir + "/override";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) GTEST_SKIP() << "fixtures absent";
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.substr(n.size() - 4) == ".bcs") names.push_back(n);
  }
  closedir(d);
  reset_output();
  reset_parse_contexts();
  ids_cache().reset();
  GameSettings settings;
  settings.game_dirs = {game_dir};
  ConsoleCapture capture;
  GameContext game = build_game(settings);
  BafPrintOptions on;
  on.comments = true;
  int compared = 0;
  for (const std::string& n : names) {
    // The name is passed along with the bytes read from disk; parsing happens outside the no-throw
    // check, so that check covers printing alone.
    Script s = parse_bcs(test::read_file_bytes(dir + "/" + n), n);
    std::string text;
    EXPECT_NO_THROW(text = baf_text(game, s, on)) << n;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It also requires each script to have at least one block.
    EXPECT_EQ(text.rfind("IF\n", 0), 0u) << n;
    // Where the game ships the source, the plain print matches it but for layout.
    std::string source = dir + "/source/" + n.substr(0, n.size() - 4) + ".baf";
    if (file_exists(source)) {
      EXPECT_EQ(layout_free(baf_text(game, s)), layout_free(test::read_file_bytes(source))) << n;
      ++compared;
    }
  }
  // The sources are optional in the loop, so this count makes sure that the comparison took place
  // for the three scripts that have one.
  EXPECT_EQ(compared, 3);
  // Drops the demo game's tables from the shared cache so that a later test does not look names up
  // in them.
  ids_cache().reset();
}

}  // namespace
}  // namespace tarvo
