// Invented content for generated games. Names, texts, tables and signatures are made up for
// this project; numbers follow the conventions the engine's formats fix (joined area strings
// of the variable actions and triggers, the 0x4000 range of triggers, OR).
#include "content.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

#include "base/bytes.h"
#include "base/output.h"

namespace tarvo::mkgame {
namespace {

// One callable action or trigger. The same entry supplies its line in the IDS file and the shape
// of the records that make_script writes, so generated scripts use calls that the generated game
// declares.
struct Signature {
  int64_t number;
  const char* name;
  const char* params;  // "T:Name*IDS,..." as written between the parentheses
};

// Action numbers 30, 109 and 115 store their variable name and scope joined in one string.
const std::vector<Signature>& action_table() {
  // Order matters at the front: make_script picks from index 2 on, so NoAction and ActionOverride
  // have to remain the first two entries. Names matter as well, since string_argument chooses a
  // suitable resource by looking at the name of the call.
  static const std::vector<Signature> table = {
      {0, "NoAction", ""},
      {1, "ActionOverride", "O:Actor*,A:Action*"},
      {2, "Attack", "O:Target*"},
      {3, "Wait", "I:Seconds*"},
      {4, "SmallWait", "I:Ticks*"},
      {5, "MoveToPoint", "P:Point*"},
      {6, "MoveToObject", "O:Target*"},
      {7, "CreateCreature", "S:NewObject*,P:Location*,I:Face*"},
      {8, "DisplayString", "O:Object*,I:StrRef*"},
      {9, "DisplayStringHead", "O:Object*,I:StrRef*"},
      {10, "StartDialogNoSet", "O:Object*"},
      {11, "Dialogue", "O:Object*"},
      {12, "Continue", ""},
      {13, "DestroySelf", ""},
      {14, "GiveItemCreate", "S:ResRef*,O:Object*,I:Charge1*,I:Charge2*,I:Charge3*"},
      {15, "CreateItem", "S:ResRef*,I:Charge1*,I:Charge2*,I:Charge3*"},
      {16, "TakePartyItem", "S:ResRef*"},
      {17, "GiveGoldForce", "I:Amount*"},
      {18, "TakePartyGold", "I:Amount*"},
      {19, "Enemy", ""},
      {20, "RandomWalk", ""},
      {21, "PlaySound", "S:Sound*"},
      {22, "FaceObject", "O:Object*"},
      {23, "Face", "I:Direction*"},
      {24, "Kill", "O:Object*"},
      {25, "SpellRES", "S:ResRef*,O:Target*"},
      {26, "ApplySpellRES", "S:ResRef*,O:Target*"},
      {27, "ChangeAIScript", "S:ScriptFile*,I:Level*SCRLEV"},
      {28, "SetNumTimesTalkedTo", "I:Num*"},
      {29, "EscapeArea", ""},
      {30, "SetGlobal", "S:Name*,S:Area*,I:Value*"},
      {31, "JoinParty", ""},
      {32, "LeaveParty", ""},
      {33, "Help", ""},
      {34, "ChangeEnemyAlly", "O:Object*,I:Value*EA"},
      {35, "ChangeStat", "O:Object*,I:Stat*STATS,I:Value*,I:How*"},
      {36, "AddExperienceParty", "I:Points*"},
      {37, "StartCutSceneMode", ""},
      {38, "EndCutSceneMode", ""},
      {39, "StartCutScene", "S:CutScene*"},
      {40, "ClearAllActions", ""},
      {41, "JumpToPoint", "P:Target*"},
      {42, "StartStore", "S:Store*,O:Target*"},
      {43, "CreateVisualEffect", "S:Effect*,P:Location*"},
      {44, "CreateCreatureObject", "S:ResRef*,O:Object*,I:Usage1*,I:Usage2*,I:Usage3*"},
      {45, "Rest", ""},
      {46, "SetDialog", "S:DialogFile*"},
      {47, "MoveGlobal", "S:Area*,O:Object*,P:Point*"},
      {48, "ReallyForceSpellRES", "S:ResRef*,O:Target*"},
      {49, "DestroyItem", "S:ResRef*"},
      {50, "StartDialog", "S:DialogFile*,O:Target*"},
      {51, "ForceSpellRES", "S:ResRef*,O:Target*"},
      {52, "GiveItem", "S:Object*,O:Target*"},
      {53, "Shout", "I:Id*"},
      {54, "PlayDead", "I:Time*"},
      {55, "Hide", ""},
      {56, "SetGlobalTimerOnce", "S:Name*,S:Area*,I:Time*GTIMES"},
      {57, "AddJournalEntry", "I:StrRef*,I:Type*JOURNAL"},
      {58, "Polymorph", "I:AnimationType*"},
      {59, "ChangeAnimation", "S:ResRef*"},
      {60, "TextScreen", "S:ResRef*"},
      {109, "IncrementGlobal", "S:Name*,S:Area*,I:Value*"},
      {115, "SetGlobalTimer", "S:Name*,S:Area*,I:Time*GTIMES"},
  };
  return table;
}

// Triggers 0x400F, 0x4034 and 0x4035 store their variable name and scope joined.
const std::vector<Signature>& trigger_table() {
  // OR has to stay the last entry, because make_script leaves out the last index when it picks a
  // trigger. An OR would need a count that fits the triggers following it, which a random pick
  // cannot provide. New triggers go above it.
  static const std::vector<Signature> table = {
      {0x4000, "True", ""},
      {0x4001, "False", ""},
      {0x4002, "See", "O:Object*"},
      {0x4003, "Exists", "O:Object*"},
      {0x4004, "Dead", "S:Name*"},
      {0x4005, "HPPercentLT", "O:Object*,I:Hit Points*"},
      {0x4006, "NumTimesTalkedTo", "I:Num*"},
      {0x4007, "NumTimesTalkedToGT", "I:Num*"},
      {0x4008, "PartyHasItem", "S:Item*"},
      {0x4009, "HasItem", "S:ResRef*,O:Object*"},
      {0x400A, "OnCreation", ""},
      {0x400B, "AreaCheck", "S:ResRef*"},
      {0x400C, "Range", "O:Object*,I:Range*"},
      {0x400D, "Allegiance", "O:Object*,I:Allegiance*EA"},
      {0x400E, "Class", "O:Object*,I:Class*CLASS"},
      {0x400F, "Global", "S:Name*,S:Area*,I:Value*"},
      {0x4010, "Race", "O:Object*,I:Race*RACE"},
      {0x4011, "Gender", "O:Object*,I:Sex*GENDER"},
      {0x4012, "Alignment", "O:Object*,I:Alignment*ALIGN"},
      {0x4013, "General", "O:Object*,I:General*GENERAL"},
      {0x4014, "Specifics", "O:Object*,I:Specifics*SPECIFIC"},
      {0x4015, "CheckStat", "O:Object*,I:Value*,I:StatNum*STATS"},
      {0x4016, "CheckStatGT", "O:Object*,I:Value*,I:StatNum*STATS"},
      {0x4017, "TimeOfDay", "I:Time*TIMEODAY"},
      {0x4018, "Clicked", "O:Object*"},
      {0x4019, "Entered", "O:Object*"},
      {0x401A, "Die", ""},
      {0x401B, "Died", "O:Object*"},
      {0x401C, "AttackedBy", "O:Object*,I:Style*ASTYLES"},
      {0x401D, "PartyGoldGT", "I:Amount*"},
      {0x401E, "InParty", "O:Object*"},
      {0x401F, "RandomNum", "I:Range*,I:Value*"},
      {0x4020, "Heard", "O:Object*,I:Id*"},
      {0x4021, "CombatCounter", "I:Counter*"},
      {0x4022, "StateCheck", "O:Object*,I:State*STATE"},
      {0x4023, "Detect", "O:Object*"},
      {0x4024, "ActionListEmpty", ""},
      {0x4025, "LevelGT", "O:Object*,I:Level*"},
      {0x4026, "GlobalTimerExpired", "S:Name*,S:Area*"},
      {0x4027, "GlobalTimerNotExpired", "S:Name*,S:Area*"},
      {0x4028, "PartyGoldLT", "I:Amount*"},
      {0x4034, "GlobalGT", "S:Name*,S:Area*,I:Value*"},
      {0x4035, "GlobalLT", "S:Name*,S:Area*,I:Value*"},
      {0x4089, "OR", "I:OrCount*"},
  };
  return table;
}

using Entries = std::vector<std::pair<int64_t, const char*>>;

// A table of plain number and name pairs. With hex set, ids_files prints the numbers in
// hexadecimal; encoded is handed on unchanged in the resulting IdsFile.
struct PlainIds {
  const char* name;
  Entries entries;
  bool hex = false;
  bool encoded = false;
};

const std::vector<PlainIds>& plain_tables() {
  // The names have to match the part after the star in the signatures, or int_argument falls back
  // to a plain number. The numbers in OBJECT are also written out in random_object: 1 for Myself,
  // 12 for NearestEnemyOf, 20 to 25 for the players and 10 to 19 for a mixed range. Renumbering
  // that table means changing them there too.
  static const std::vector<PlainIds> tables = {
      {"OBJECT",
       {{1, "Myself"}, {2, "LeaderOf"}, {3, "GroupOf"}, {4, "WeakestOf"}, {5, "StrongestOf"},
        {6, "MostDamagedOf"}, {7, "LeastDamagedOf"}, {8, "ProtectedBy"}, {9, "ProtectorOf"},
        {10, "LastAttackerOf"}, {11, "LastTargetedBy"}, {12, "NearestEnemyOf"},
        {13, "LastCommandedBy"}, {14, "Nearest"}, {15, "LastHitter"}, {16, "LastHeardBy"},
        {17, "LastSeenBy"}, {18, "LastTalkedToBy"}, {19, "LastTrigger"}, {20, "Player1"},
        {21, "Player2"}, {22, "Player3"}, {23, "Player4"}, {24, "Player5"}, {25, "Player6"},
        {26, "Protagonist"}, {27, "StrongestOfMale"}, {28, "SecondNearest"},
        {29, "ThirdNearest"}, {30, "NearestEnemyOfType"}}},
      {"EA",
       {{0, "ANYONE"}, {2, "PC"}, {3, "FAMILIAR"}, {4, "ALLY"}, {5, "CONTROLLED"},
        {6, "CHARMED"}, {28, "GOODBUTRED"}, {29, "GOODBUTBLUE"}, {30, "GOODCUTOFF"},
        {31, "NOTGOOD"}, {126, "ANYTHING"}, {128, "NEUTRAL"}, {199, "NOTEVIL"},
        {200, "EVILCUTOFF"}, {201, "EVILBUTGREEN"}, {202, "EVILBUTBLUE"}, {255, "ENEMY"}}},
      {"GENERAL",
       {{0, "NO_GENERAL"}, {1, "HUMANOID"}, {2, "ANIMAL"}, {3, "DEAD"}, {4, "UNDEAD"},
        {5, "GIANTHUMANOID"}, {6, "FROZEN"}, {7, "CONSTRUCT"}, {8, "SPIRIT"},
        {255, "MONSTER"}}},
      {"RACE",
       {{1, "HUMAN"}, {2, "ELF"}, {3, "HALF_ELF"}, {4, "DWARF"}, {5, "HALFLING"},
        {6, "GNOME"}, {7, "HALFORC"}, {101, "MARSHFOLK"}, {102, "STONEKIN"}, {103, "WISP"},
        {104, "DRAKE"}, {105, "BOGGART"}, {106, "REEDCAT"}, {107, "ASHWOLF"},
        {108, "LANTERNMAW"}, {109, "TIDEWALKER"}, {110, "GLOOMHARE"}}},
      {"CLASS",
       {{1, "MAGE"}, {2, "FIGHTER"}, {3, "CLERIC"}, {4, "THIEF"}, {5, "BARD"},
        {6, "PALADIN"}, {7, "FIGHTER_MAGE"}, {8, "FIGHTER_CLERIC"}, {9, "FIGHTER_THIEF"},
        {10, "MAGE_THIEF"}, {11, "DRUID"}, {12, "RANGER"}, {40, "WARDEN"}, {41, "TINKER"},
        {42, "HEDGEWITCH"}, {43, "LAMPLIGHTER"}, {155, "NO_CLASS"}}},
      {"SPECIFIC",
       {{0, "NONE"}, {1, "TOWNSFOLK"}, {2, "MERCHANT"}, {3, "GUARD"}, {4, "QUESTGIVER"},
        {5, "BEASTTAMER"}, {6, "FERRYMAN"}, {7, "SMUGGLER"}, {8, "PILGRIM"},
        {9, "CULTIST"}}},
      {"GENDER",
       {{1, "MALE"}, {2, "FEMALE"}, {3, "OTHER"}, {4, "NEITHER"}, {5, "BOTH"},
        {6, "SUMMONED"}}},
      {"ALIGN",
       {{0x00, "NONE"}, {0x01, "MASK_GOOD"}, {0x02, "MASK_GENEUTRAL"}, {0x03, "MASK_EVIL"},
        {0x10, "MASK_LAWFUL"}, {0x11, "LAWFUL_GOOD"}, {0x12, "LAWFUL_NEUTRAL"},
        {0x13, "LAWFUL_EVIL"}, {0x20, "MASK_LCNEUTRAL"}, {0x21, "NEUTRAL_GOOD"},
        {0x22, "NEUTRAL"}, {0x23, "NEUTRAL_EVIL"}, {0x30, "MASK_CHAOTIC"},
        {0x31, "CHAOTIC_GOOD"}, {0x32, "CHAOTIC_NEUTRAL"}, {0x33, "CHAOTIC_EVIL"}},
       true},
      {"STATS",
       {{1, "MAXHITPOINTS"}, {2, "ARMORCLASS"}, {3, "THAC0"}, {4, "NUMBEROFATTACKS"},
        {5, "SAVEVSDEATH"}, {6, "SAVEVSWANDS"}, {7, "SAVEVSPOLY"}, {8, "SAVEVSBREATH"},
        {9, "SAVEVSSPELL"}, {10, "RESISTFIRE"}, {11, "RESISTCOLD"}, {12, "RESISTSHOCK"},
        {13, "RESISTACID"}, {14, "RESISTMAGIC"}, {15, "STEALTH"}, {16, "LOCKPICKING"},
        {17, "TRAPS"}, {18, "LORE"}, {19, "LEVEL"}, {20, "MORALE"}, {21, "STR"},
        {22, "INT"}, {23, "WIS"}, {24, "DEX"}, {25, "CON"}, {26, "CHR"}, {27, "XP"},
        {28, "GOLD"}, {29, "REPUTATION"}, {30, "LUCK"}, {31, "TRACKING"},
        {32, "LANTERNOIL"}}},
      {"TIMEODAY", {{0, "DAY"}, {1, "DUSK"}, {2, "NIGHT"}, {3, "DAWN"}}, false, true},
      {"ASTYLES", {{0, "DEFAULT"}, {1, "MELEE"}, {2, "RANGED"}, {3, "SPELL"}}},
      {"SCRLEV",
       {{0, "OVERRIDE"}, {1, "AREA"}, {2, "SPECIFICS"}, {4, "CLASS"}, {5, "RACE"},
        {6, "GENERAL"}, {7, "DEFAULT"}}},
      {"GTIMES",
       {{6, "ONE_ROUND"}, {12, "TWO_ROUNDS"}, {60, "ONE_TURN"}, {300, "ONE_HOUR"},
        {2400, "EIGHT_HOURS"}, {7200, "ONE_DAY"}}},
      {"STATE",
       {{0x1, "STATE_SLEEPING"}, {0x2, "STATE_BERSERK"}, {0x4, "STATE_PANIC"},
        {0x8, "STATE_STUNNED"}, {0x10, "STATE_INVISIBLE"}, {0x20, "STATE_HELPLESS"},
        {0x800, "STATE_DEAD"}, {0x8000, "STATE_CHARMED"}},
       true},
      {"JOURNAL", {{0, "INFO"}, {1, "QUEST"}, {2, "QUEST_DONE"}}, false, true},
      {"BOOLEAN", {{0, "FALSE"}, {1, "TRUE"}}},
  };
  return tables;
}

// Finds a table by its exact name with a linear search. An unknown name gives an empty list, so a
// caller that picks from the result must either use a name known to be in plain_tables() or check
// for empty first, as int_argument does.
const Entries& table_entries(std::string_view name) {
  for (const PlainIds& t : plain_tables()) {
    if (name == t.name) return t.entries;
  }
  // Static because the function returns a reference, which has to outlive the call.
  static const Entries none;
  return none;
}

// A parameter of a signature.
struct Param {
  char type;
  std::string name;
  std::string ids;
};

std::vector<Param> params_of(const char* text) {
  std::vector<Param> out;
  std::string_view s(text);
  while (!s.empty()) {
    const size_t comma = s.find(',');
    std::string_view p = s.substr(0, comma);
    // After the last parameter there is no comma, so the rest becomes empty and the loop ends.
    s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
    const size_t star = p.find('*');
    Param param{p[0], std::string(p.substr(2, star - 2)), std::string(p.substr(star + 1))};
    out.push_back(std::move(param));
  }
  return out;
}

// Drawn by index, so adding, removing or moving a syllable changes the names and texts that a
// given seed produces. The entries have two or three letters, which limits word() to nine; several
// field widths further down count on that.
const char* const kSyllables[] = {"ka", "ro", "mi", "tel", "vor", "an", "is", "ul", "dra",
                                  "nen", "sil", "tho", "bar", "gun", "es", "li", "mar", "quo",
                                  "zen", "fal", "wy", "ber", "osk", "ith", "pel", "run", "ga",
                                  "der", "lo", "hem", "cav", "tur"};
const char* const kSmallWords[] = {"the", "a", "of", "and", "to", "in", "with", "for", "by",
                                   "near", "under", "is", "was", "will", "not", "my", "your"};

// Makes one draw whichever form is asked for, so the male and female tables stay in step in
// make_tlk and differ just in the chosen word.
std::string gendered(Rng& rng, bool female) {
  static const char* const pairs[][2] = {{"sir", "madam"}, {"lord", "lady"},
                                         {"brother", "sister"}, {"he", "she"},
                                         {"lad", "lass"}};
  return pairs[rng.below(5)][female ? 1 : 0];
}

// Writes a BG-style object: 12 integers each followed by a blank, then the name.
void put_object(std::string& out, const int64_t (&fields)[7], const int64_t (&ids)[5],
                const std::string& name) {
  // No line break or blank stands between the closing quote and the final OB. The object Myself
  // comes out as seven zeros, then 1 0 0 0 0, then ""OB, with the two OB marks around it.
  out += "OB\n";
  for (int64_t f : fields) out += strprintf("%lld ", static_cast<long long>(f));
  for (int64_t f : ids) out += strprintf("%lld ", static_cast<long long>(f));
  out += "\"" + name + "\"OB\n";
}

// An object can be given in three ways: by category values in fields, by a chain of object
// functions in ids, or by a creature's name. Left at its defaults it is the empty object, which
// the record writers also put in slots that a call does not use.
struct ObjectValue {
  int64_t fields[7] = {0, 0, 0, 0, 0, 0, 0};  // EA GENERAL RACE CLASS SPECIFIC GENDER ALIGN
  int64_t ids[5] = {0, 0, 0, 0, 0};
  std::string name;
};

// Picks one of six kinds of object and fills just the part of ObjectValue which that kind needs.
// If the world has no creatures yet, the named kind yields the empty object.
ObjectValue random_object(const World& world, Rng& rng) {
  ObjectValue o;
  switch (rng.below(6)) {
    case 0:
      o.ids[0] = 1;  // Myself
      break;
    case 1:
      o.ids[0] = rng.range(20, 25);  // Player1..6
      break;
    case 2:
      o.fields[0] = 255;  // [ENEMY]
      // Sometimes narrows the enemy to a race, so that objects with more than one category value
      // occur too: 255 in the first field and 4 in the third is an enemy dwarf.
      if (rng.chance(40)) o.fields[2] = rng.pick(table_entries("RACE")).first;
      break;
    case 3:
      o.ids[0] = 1;  // NearestEnemyOf(Myself): the innermost function comes first
      o.ids[1] = 12;
      break;
    case 4:
      if (!world.creatures.empty()) o.name = rng.pick(world.creatures);
      break;
    default:
      o.ids[0] = rng.range(10, 19);
  }
  return o;
}

// A string argument that suits the call it is given to.
std::string string_argument(const World& world, Rng& rng, std::string_view call,
                            const Param& param) {
  // An empty list gives an invented word instead, so a call still gets a text when the world lacks
  // that kind of resource.
  auto any = [&](const std::vector<std::string>& v) { return v.empty() ? word(rng) : rng.pick(v); };
  // The tests run from top to bottom and the first match wins. Searching for "Item" inside the
  // name also catches calls such as GiveItemCreate and PartyHasItem, so a new call with "Item" in
  // its name gets an item here without further change.
  if (call.find("Item") != std::string_view::npos || call == "TakePartyItem" ||
      call == "DestroyItem" || call == "GiveItem")
    return any(world.items);
  if (call.find("Creature") != std::string_view::npos) return any(world.creatures);
  if (call.find("Spell") != std::string_view::npos) return any(world.spells);
  if (call == "StartStore") return any(world.stores);
  if (call == "PlaySound") return any(world.sounds);
  // Has to come before the test for a parameter named "Area" below. MoveGlobal has such a
  // parameter, and would otherwise mostly get a variable scope like "LOCALS" instead of the name
  // of an area.
  if (call == "AreaCheck" || call == "MoveGlobal") return any(world.areas);
  if (call == "ChangeAIScript" || call == "StartCutScene") return any(world.scripts);
  if (call == "CreateVisualEffect") return any(world.effects);
  if (call == "ChangeAnimation") return any(world.creatures);
  if (param.name == "Area") {
    // The scopes are six letters long, the width that call_values gives to the area part of a
    // joined string, so they are neither padded nor cut there.
    static const char* const scopes[] = {"GLOBAL", "LOCALS", "MYAREA"};
    if (rng.chance(20) && !world.areas.empty()) return rng.pick(world.areas);
    return scopes[rng.below(3)];
  }
  // Variable names get a prefix of their own. The Name parameter of Dead is left out because it
  // does not name a variable, and falls through to the plain word below.
  if (param.name == "Name" && call != "Dead") return "tv_" + word(rng);
  std::string w = word(rng);
  // A word of three syllables can reach nine letters, one more than a resource name may have.
  if (w.size() > 8) w.resize(8);
  return w;
}

// A parameter with an IDS table gets a value from that table, so that it can be printed as a
// symbol. A string reference is kept within the number of strings in the world. Other integers,
// and those whose table is not found, get a small number from 0 to 20.
int64_t int_argument(const World& world, Rng& rng, const Param& param) {
  if (!param.ids.empty()) {
    // ANYONE is a keyword of the script language, only usable inside object brackets.
    const Entries& e = table_entries(param.ids);
    if (!e.empty()) {
      const auto& chosen = rng.pick(e);
      // In place of ANYONE the last entry of the table is used, which for EA is 255, ENEMY. ANYONE
      // must therefore not be moved to the end of that table.
      return std::string_view(chosen.second) == "ANYONE" ? e.back().first : chosen.first;
    }
  }
  // The lower limit of 1 keeps the range from being empty when the world has no strings; the
  // result is then 0.
  if (param.name == "StrRef") return rng.below(std::max(world.strings, 1));
  return rng.range(0, 20);
}

// Actions and triggers are numbered separately, so the flag says which list applies. The numbers
// have to agree with action_table and trigger_table. Calls outside these lists keep name and area
// as two strings, even if they take both, as 0x4026 does.
bool joins_area(const Signature& s, bool trigger) {
  return trigger ? (s.number == 0x400F || s.number == 0x4034 || s.number == 0x4035)
                 : (s.number == 30 || s.number == 109 || s.number == 115);
}

// The values of a call's arguments, placed the way the compiler places them.
struct CallValues {
  // The values are sorted by type and keep their order within each type. There is a single point,
  // so a signature with two P parameters would keep the second. The strings are stored after
  // joining, ready to be written.
  std::vector<int64_t> ints;
  std::vector<std::string> strings;
  std::vector<ObjectValue> objects;
  int64_t x = 0, y = 0;
};

// Walks the signature's parameters and draws a fitting value for each. The writers put_trigger and
// put_action then place the values by position, without needing the signature's parameters again.
CallValues call_values(const World& world, Rng& rng, const Signature& s, bool trigger) {
  CallValues v;
  std::vector<std::string> raw_strings;
  for (const Param& p : params_of(s.params)) {
    switch (p.type) {
      case 'I':
        v.ints.push_back(int_argument(world, rng, p));
        break;
      case 'S':
        raw_strings.push_back(string_argument(world, rng, s.name, p));
        break;
      case 'O':
        v.objects.push_back(random_object(world, rng));
        break;
      case 'P':
        v.x = rng.range(100, 3000);
        v.y = rng.range(100, 3000);
        break;
      // A nested action, type A, has no value here; make_script does not pick the one action that
      // has such a parameter.
      default:
        break;
    }
  }
  if (joins_area(s, trigger) && raw_strings.size() >= 2) {
    std::string area = raw_strings[1];
    // The area part has a fixed width of six, with the variable name following directly. A shorter
    // area is filled up with underscores and a longer one is cut, so "AR01" with "tv_karo" becomes
    // "AR01__tv_karo".
    area.resize(6, '_');
    v.strings.push_back(area + raw_strings[0]);
    // Name and area now take up one slot, so a third string would move up to the second slot.
    v.strings.insert(v.strings.end(), raw_strings.begin() + 2, raw_strings.end());
  } else {
    v.strings = raw_strings;
  }
  return v;
}

// Gives the writers a value for a slot that the call does not fill. Records have a fixed number of
// slots, so a missing argument is written as 0, an empty string or an empty object and not left
// out.
template <class T>
T at_or(const std::vector<T>& v, size_t i, T fallback) {
  return i < v.size() ? v[i] : fallback;
}

void put_trigger(std::string& out, const World& world, Rng& rng, const Signature& s,
                 bool negated) {
  CallValues v = call_values(world, rng, s, true);
  // The negation flag stands between the first and second integer. Global("tv_karo","GLOBAL",5) is
  // written as 16399 5 0 0 0 "GLOBALtv_karo" "" and then an empty object, 16399 being 0x400F in
  // decimal. A record has room for three integers, two strings and one object; further values
  // would be dropped without notice.
  out += strprintf("TR\n%lld %lld %d %lld %lld \"%s\" \"%s\" ", static_cast<long long>(s.number),
                   static_cast<long long>(at_or<int64_t>(v.ints, 0, 0)), negated ? 1 : 0,
                   static_cast<long long>(at_or<int64_t>(v.ints, 1, 0)),
                   static_cast<long long>(at_or<int64_t>(v.ints, 2, 0)),
                   at_or<std::string>(v.strings, 0, "").c_str(),
                   at_or<std::string>(v.strings, 1, "").c_str());
  const ObjectValue o = at_or(v.objects, 0, ObjectValue{});
  put_object(out, o.fields, o.ids, o.name);
  out += "TR\n";
}

void put_action(std::string& out, const World& world, Rng& rng, const Signature& s) {
  CallValues v = call_values(world, rng, s, false);
  const ObjectValue empty;
  // The number has no blank or line break after it, so the OB of the first object follows
  // directly, as in 45OB for Rest.
  out += strprintf("AC\n%lld", static_cast<long long>(s.number));
  // An action has three object slots. The first is always written empty, and the call's own
  // objects go into the second and third.
  put_object(out, empty.fields, empty.ids, empty.name);
  for (size_t i = 0; i < 2; ++i) {
    const ObjectValue o = at_or(v.objects, i, ObjectValue{});
    put_object(out, o.fields, o.ids, o.name);
  }
  // The point stands between the first and the second integer, and the first string follows the
  // last integer without a blank. CreateCreature at 100.200 with face 3 gives 3 100 200 0 0 and
  // then the quoted creature name. A call without a point has 0 for both coordinates.
  out += strprintf("%lld %lld %lld %lld %lld\"%s\" \"%s\" AC\n",
                   static_cast<long long>(at_or<int64_t>(v.ints, 0, 0)),
                   static_cast<long long>(v.x), static_cast<long long>(v.y),
                   static_cast<long long>(at_or<int64_t>(v.ints, 1, 0)),
                   static_cast<long long>(at_or<int64_t>(v.ints, 2, 0)),
                   at_or<std::string>(v.strings, 0, "").c_str(),
                   at_or<std::string>(v.strings, 1, "").c_str());
}

// Picks a resource name for a binary field, or an empty name when the world has none of that kind.
// Unlike string_argument it does not invent a word, so these fields do not name a resource the
// world lacks.
std::string resref(const std::vector<std::string>& v, Rng& rng) {
  return v.empty() ? std::string() : rng.pick(v);
}

// A random string number that exists in the table make_tlk builds from the same world; with no
// strings it is 0.
int32_t strref(const World& world, Rng& rng) {
  return static_cast<int32_t>(rng.below(std::max(world.strings, 1)));
}

// One 0x30-byte effect (feature block).
std::string effect_block(const World& world, Rng& rng) {
  // The block starts out zeroed, so fields not set below are 0. Its size must stay 0x30: make_item
  // and make_spell append blocks one after another, and make_creature copies them into places
  // reserved for exactly that many bytes.
  std::string e(0x30, '\0');
  write_u16(e, 0x00, rng.range(0, 200));  // opcode
  write_u8(e, 0x02, rng.range(0, 2));     // target
  write_u8(e, 0x03, rng.range(0, 10));    // power
  write_i32(e, 0x04, rng.range(-5, 20));  // parameter 1
  write_i32(e, 0x08, rng.range(0, 3));    // parameter 2
  write_u8(e, 0x0C, rng.range(0, 2));     // timing
  write_i32(e, 0x0E, rng.range(0, 600));  // duration
  write_u8(e, 0x12, 100);                 // probability high
  if (rng.chance(30)) write_resref(e, 0x14, resref(world.spells, rng));
  write_i32(e, 0x1C, rng.range(0, 4));  // dice count
  write_i32(e, 0x20, rng.range(0, 8));  // dice sides
  return e;
}

}  // namespace

// Turns the tables above into IDS texts: ACTION first, then TRIGGER, then the plain tables. Since
// make_script reads the same tables, the symbols and the scripts cannot drift apart.
std::vector<IdsFile> ids_files() {
  std::vector<IdsFile> out;
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<Signature>& table = kind == 0 ? action_table() : trigger_table();
    std::string text = "IDS V1.0\r\n";
    for (const Signature& s : table) {
      // Actions are numbered in decimal and triggers in hexadecimal, so the lines read "30
      // SetGlobal(S:Name*,S:Area*,I:Value*)" and "0x400F Global(S:Name*,S:Area*,I:Value*)".
      text += kind == 0 ? strprintf("%lld ", static_cast<long long>(s.number))
                        : strprintf("0x%04llX ", static_cast<long long>(s.number));
      text += s.name;
      text += "(";
      text += s.params;
      text += ")\r\n";
    }
    out.push_back({kind == 0 ? "ACTION" : "TRIGGER", text, false});
  }
  for (const PlainIds& t : plain_tables()) {
    std::string text = "IDS V1.0\r\n";
    for (const auto& [n, name] : t.entries) {
      // Hexadecimal numbers are not padded here: the first ALIGN line is "0x0 NONE".
      text += t.hex ? strprintf("0x%llX %s\r\n", static_cast<long long>(n), name)
                    : strprintf("%lld %s\r\n", static_cast<long long>(n), name);
    }
    out.push_back({t.name, text, t.encoded});
  }
  return out;
}

// The tables describe a single kit, TVWARDEN, and have to agree with each other. Its name is a row
// in most of them and a column in WEAPPROF and 25STWEAP. The KITLIST row names CLABWA01, the last
// table in the list, and class 40, which is WARDEN in the CLASS table above. Renaming the kit
// means changing each place.
std::vector<std::pair<std::string, std::string>> kit_tables() {
  const std::string head = "2DA V1.0\r\n0\r\n";
  const std::string abilities = head + "          STR DEX CON INT WIS CHA\r\nTVWARDEN  9 0 0 0 0 0\r\n";
  return {
      {"KITLIST.2DA",
       "2DA V1.0\r\n*\r\n"
       "       ROWNAME   LOWER  MIXED  HELP   FILE      UNUSABLE    CLASS\r\n"
       "1      TVWARDEN  10     11     12     CLABWA01  0x00004000  40\r\n"},
      {"KIT.IDS", "IDS V1.0\r\n0x4000 TRUECLASS\r\n0x4001 TVWARDEN\r\n"},
      {"CLASWEAP.2DA", "2DA V1.0\r\n1\r\n          LARGE_SWORD SMALL_SWORD BOW\r\n"
                       "TVWARDEN  1 1 0\r\n"},
      {"WEAPPROF.2DA", head + "               ID   NAME_REF  TVWARDEN\r\n"
                              "LARGE_SWORD    89   8668      2\r\n"
                              "SMALL_SWORD    90   8669      1\r\n"
                              "BOW            91   8670      0\r\n"},
      {"25STWEAP.2DA", "2DA V1.0\r\n****\r\n               TVWARDEN\r\n"
                       "NAME_REF       8668\r\nLARGE_SWORD    2\r\n"},
      {"ABCLASRQ.2DA", abilities},
      {"ABCLSMOD.2DA", abilities},
      {"ABDCDSRQ.2DA", abilities},
      {"ABDCSCRQ.2DA", abilities},
      {"ALIGNMNT.2DA", head + "          LG LN LE NG TN NE CG CN CE\r\n"
                              "TVWARDEN  1 1 1 1 1 1 1 1 1\r\n"},
      {"DUALCLAS.2DA", head + "          FIGHTER CLERIC MAGE THIEF DRUID RANGER\r\n"
                              "TVWARDEN  0 0 0 0 0 0\r\n"},
      {"LUABBR.2DA", "2DA V1.0\r\n*\r\n          ABBREV\r\nTVWARDEN  Wa0\r\n"},
      {"CLABWA01.2DA", head + "          1 2 3\r\nABILITY1  **** **** ****\r\n"},
  };
}

// One to three syllables, so between two and nine letters and never empty. Callers depend on both
// ends: some change the first letter without a check, and others put the word in a field of
// limited width.
std::string word(Rng& rng) {
  std::string w;
  const int n = static_cast<int>(rng.range(1, 3));
  for (int i = 0; i < n; ++i) w += kSyllables[rng.below(std::size(kSyllables))];
  return w;
}

std::string sentence(Rng& rng, int min_words, int max_words) {
  const int n = static_cast<int>(rng.range(min_words, max_words));
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    if (rng.chance(35)) {
      s += kSmallWords[rng.below(std::size(kSmallWords))];
    } else {
      s += word(rng);
    }
    // A comma can follow a word but not the last one, where it would stand next to the closing
    // mark.
    if (i + 1 < n && rng.chance(6)) s += ',';
  }
  // The check covers a count of zero words, for which the result is just the closing mark. The
  // cast matters because toupper is undefined for negative char values.
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  s += rng.chance(15) ? "?" : (rng.chance(10) ? "!" : ".");
  return s;
}

// Called with the same seed for both forms of the table, it gives entries with equal structure,
// sounds and flags, and just the gendered words differ. The two tables can therefore be used side
// by side under the same string numbers.
Tlk make_tlk(const World& world, uint64_t seed, bool female) {
  Tlk table;
  table.reserve(static_cast<size_t>(world.strings));
  for (int i = 0; i < world.strings; ++i) {
    // Every entry has a generator of its own, seeded from its index. Entry 500 is thus the same
    // whether the table has 1000 or 100000 strings, as long as the list of sounds does not change,
    // and a change to how one entry is made does not shift those after it.
    Rng rng(derive_seed(seed, 1, static_cast<uint64_t>(i)));
    TlkEntry e;
    e.flags = 1;
    // String 0 is a fixed placeholder text without a sound. It is also what strref() returns when
    // the world has no strings.
    if (i == 0) {
      e.text = "<NO TEXT>";
      table.push_back(e);
      continue;
    }
    // Of the ten kinds, 0 is a single capitalised name, 1 to 6 are one sentence, and 7 to 9 are
    // two to four sentences, some of them parted by an empty line.
    const int kind = static_cast<int>(rng.below(10));
    if (kind == 0) {
      std::string name = word(rng);
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      e.text = std::move(name);
    } else {
      const int sentences = kind < 7 ? 1 : static_cast<int>(rng.range(2, 4));
      std::string text;
      for (int k = 0; k < sentences; ++k) {
        if (k > 0) text += rng.chance(20) ? "\n\n" : " ";
        text += sentence(rng, 3, 18);
      }
      if (rng.chance(15)) {
        text += " " + std::string(rng.chance(50) ? "Well met, " : "Farewell, ") +
                gendered(rng, female) + ".";
      }
      if (rng.chance(8)) {
        text = "<CHARNAME>, " + text;
        // Bit 4 is set together with the token in the text, and bit 2 below together with the
        // sound name. Keep each pair together, so that the flags describe what the entry holds.
        e.flags |= 4;
      }
      e.text = std::move(text);
    }
    if (!world.sounds.empty() && rng.chance(12)) {
      e.sound = rng.pick(world.sounds);
      e.flags |= 2;
    }
    table.push_back(std::move(e));
  }
  return table;
}

// Lays the item out as a header of 0x72 bytes, then 0x38 bytes per ability, then 0x30 bytes per
// effect. The counts are drawn first because the offsets depend on them: two abilities put the
// effects at 0x72 + 0x70 = 0xE2. The buffer is made just long enough to reach the effects, which
// are appended at the end.
std::string make_item(const World& world, Rng& rng) {
  const int abilities = static_cast<int>(rng.range(0, 3));
  const int equip_effects = static_cast<int>(rng.range(0, 2));
  std::vector<int> ability_effects;
  int total_effects = equip_effects;
  for (int i = 0; i < abilities; ++i) {
    ability_effects.push_back(static_cast<int>(rng.range(0, 3)));
    total_effects += ability_effects.back();
  }
  const int64_t ability_offset = 0x72;
  const int64_t effect_offset = ability_offset + 0x38 * abilities;
  std::string b(static_cast<size_t>(effect_offset), '\0');
  b.replace(0, 8, "ITM V1  ");
  write_i32(b, 0x08, strref(world, rng));  // unidentified name
  write_i32(b, 0x0C, strref(world, rng));  // identified name
  write_i32(b, 0x18, rng.below(1 << 12));  // flags
  write_u16(b, 0x1C, rng.range(0, 35));    // category
  write_i32(b, 0x1E, rng.below(1 << 20));  // usability
  static const char* const anims[] = {"  ", "SW", "AX", "BW", "MC", "S1", "D1", "CL"};
  // The code is exactly two characters and replaces two bytes, so the offsets behind it do not
  // move. The limit of 8 is the number of entries in the list.
  b.replace(0x22, 2, anims[rng.below(8)]);
  write_u16(b, 0x24, rng.range(0, 12));   // minimum level
  write_u16(b, 0x26, rng.range(0, 18));   // minimum strength
  write_i32(b, 0x34, rng.range(1, 9000)); // price
  write_u16(b, 0x38, rng.chance(30) ? rng.range(2, 40) : 1);  // stack
  // One letter plus at most six gives seven characters, within the eight of a resource name. The
  // other invented names in this function are built in the same way.
  write_resref(b, 0x3A, "I" + word(rng).substr(0, 6));  // inventory icon
  write_u16(b, 0x42, rng.range(0, 100));  // lore
  write_resref(b, 0x44, "G" + word(rng).substr(0, 6));
  write_i32(b, 0x4C, rng.range(0, 20));  // weight
  write_i32(b, 0x50, strref(world, rng));
  write_i32(b, 0x54, strref(world, rng));
  write_resref(b, 0x58, "C" + word(rng).substr(0, 6));
  write_i32(b, 0x60, rng.range(0, 5));  // enchantment
  write_i32(b, 0x64, ability_offset);
  write_u16(b, 0x68, abilities);
  write_i32(b, 0x6A, effect_offset);
  write_u16(b, 0x6E, 0);
  write_u16(b, 0x70, equip_effects);
  // All effects share one list: first those of the item itself, starting at index 0, then those of
  // each ability in turn. With one effect on the item and abilities having 2 and 3, the abilities
  // start at 1 and 3 and the list has 6 entries. The loop at the end has to append exactly that
  // many.
  int next_effect = equip_effects;
  for (int i = 0; i < abilities; ++i) {
    const int64_t a = ability_offset + 0x38 * i;
    write_u8(b, a + 0x00, rng.range(1, 4));  // attack type
    write_u8(b, a + 0x02, rng.range(0, 4));  // location
    write_resref(b, a + 0x04, "A" + word(rng).substr(0, 6));
    write_u8(b, a + 0x0C, 1);                 // target
    write_u16(b, a + 0x0E, rng.range(1, 30)); // range
    write_u16(b, a + 0x12, rng.range(1, 9));  // speed
    write_u16(b, a + 0x14, rng.range(0, 4));  // to-hit bonus
    write_u16(b, a + 0x16, rng.range(4, 12)); // dice sides
    write_u16(b, a + 0x18, rng.range(1, 3));  // dice count
    write_u16(b, a + 0x1A, rng.range(0, 4));  // damage bonus
    write_u16(b, a + 0x1C, rng.range(0, 4));  // damage type
    write_u16(b, a + 0x1E, ability_effects[static_cast<size_t>(i)]);
    write_u16(b, a + 0x20, next_effect);
    write_u16(b, a + 0x22, rng.range(0, 3));  // charges
    next_effect += ability_effects[static_cast<size_t>(i)];
  }
  for (int i = 0; i < total_effects; ++i) b += effect_block(world, rng);
  return b;
}

// Built like make_item, but with 0x28 bytes per ability, at least one ability, and at least one
// effect on each. Three abilities put the effects at 0x72 + 0x78 = 0xEA.
std::string make_spell(const World& world, Rng& rng) {
  const int abilities = static_cast<int>(rng.range(1, 3));
  std::vector<int> ability_effects;
  int total = 0;
  for (int i = 0; i < abilities; ++i) {
    ability_effects.push_back(static_cast<int>(rng.range(1, 3)));
    total += ability_effects.back();
  }
  const int64_t ability_offset = 0x72;
  const int64_t effect_offset = ability_offset + 0x28 * abilities;
  std::string b(static_cast<size_t>(effect_offset), '\0');
  b.replace(0, 8, "SPL V1  ");
  write_i32(b, 0x08, strref(world, rng));  // name
  // -1 stands for no string here, while 0 would refer to the first entry of the table.
  write_i32(b, 0x0C, -1);
  if (!world.sounds.empty()) write_resref(b, 0x10, rng.pick(world.sounds));
  write_i32(b, 0x18, rng.below(1 << 10));
  write_u16(b, 0x1C, rng.range(1, 4));  // spell type
  write_u8(b, 0x25, rng.range(0, 8));   // school
  write_i32(b, 0x34, rng.range(1, 9));  // level
  write_u16(b, 0x38, 1);
  write_resref(b, 0x3A, "S" + word(rng).substr(0, 6));
  write_i32(b, 0x50, strref(world, rng));
  write_i32(b, 0x64, ability_offset);
  write_u16(b, 0x68, abilities);
  write_i32(b, 0x6A, effect_offset);
  // The spell has no effects of its own, so the first ability starts at index 0.
  int next = 0;
  for (int i = 0; i < abilities; ++i) {
    const int64_t a = ability_offset + 0x28 * i;
    write_u8(b, a + 0x00, 1);
    write_u8(b, a + 0x02, 2);
    write_resref(b, a + 0x04, "S" + word(rng).substr(0, 6));
    write_u8(b, a + 0x0C, rng.range(1, 5));
    write_u16(b, a + 0x0E, rng.range(1, 40));
    // The abilities ask for levels 1, 5 and 9, so they stand in rising order of level.
    write_u16(b, a + 0x10, 1 + 4 * i);  // minimum level
    write_u16(b, a + 0x12, rng.range(1, 9));
    write_u16(b, a + 0x1E, ability_effects[static_cast<size_t>(i)]);
    write_u16(b, a + 0x20, next);
    next += ability_effects[static_cast<size_t>(i)];
  }
  for (int i = 0; i < total; ++i) b += effect_block(world, rng);
  return b;
}

// The sections follow the 0x2D4-byte header in a fixed order: known spells, effects, items, item
// slots. With 2 known spells, 1 effect and 3 items they begin at 0x2D4, 0x2EC, 0x31C and 0x358,
// and the file is 0x3A8 bytes long. The whole buffer is allocated at once, so later steps
// overwrite bytes in place and must not change its length.
std::string make_creature(const World& world, Rng& rng, const std::string& script) {
  const int known = static_cast<int>(rng.range(0, 6));
  const int items = static_cast<int>(rng.range(0, 10));
  const int effects = static_cast<int>(rng.range(0, 4));
  const int64_t known_offset = 0x2D4;
  const int64_t memo_offset = known_offset + 0x0C * known;
  // No spells are memorized, so both memorization tables are empty. They share their offset with
  // the section that follows, and their counts are written as 0.
  const int64_t memorized_offset = memo_offset;
  const int64_t effect_offset = memorized_offset;
  const int64_t items_offset = effect_offset + 0x30 * effects;
  const int64_t slots_offset = items_offset + 0x14 * items;
  std::string b(static_cast<size_t>(slots_offset + 0x50), '\0');
  b.replace(0, 8, "CRE V1.0");
  write_i32(b, 0x08, strref(world, rng));  // long name
  write_i32(b, 0x0C, strref(world, rng));  // short name
  write_i32(b, 0x14, rng.range(0, 12000)); // XP value
  write_i32(b, 0x1C, rng.range(0, 300));   // gold
  // Drawn once and written to both hit point fields, so the creature starts unhurt.
  const int64_t hp = rng.range(1, 120);
  write_u16(b, 0x24, hp);
  write_u16(b, 0x26, hp);
  write_i32(b, 0x28, rng.range(0x5000, 0x7FFF));  // animation
  for (int i = 0; i < 7; ++i) write_u8(b, 0x2C + i, rng.range(0, 100));
  // One letter, up to six from the word and a closing letter make at most eight characters, the
  // full width of the field.
  write_resref(b, 0x34, "P" + word(rng).substr(0, 6) + "S");
  write_resref(b, 0x3C, "P" + word(rng).substr(0, 6) + "L");
  write_u8(b, 0x44, rng.range(1, 20));  // reputation
  write_u16(b, 0x46, rng.range(0, 10)); // natural armour class
  write_u16(b, 0x48, rng.range(0, 10));
  write_u8(b, 0x52, rng.range(1, 20));  // THAC0
  write_u8(b, 0x53, rng.range(1, 3));   // attacks
  for (int i = 0; i < 5; ++i) write_u8(b, 0x54 + i, rng.range(2, 17));  // saves
  // One hundred string numbers, most of them -1 for none. They take 400 bytes and end at 0x234,
  // right where the level is stored.
  for (int i = 0; i < 100; ++i) write_i32(b, 0xA4 + 4 * i, rng.chance(20) ? strref(world, rng) : -1);
  write_u8(b, 0x234, rng.range(1, 20));  // level
  write_u8(b, 0x237, rng.range(1, 2));   // sex
  for (int i = 0; i < 7; ++i) write_u8(b, 0x238 + i, rng.range(3, 18));  // abilities
  write_u8(b, 0x23F, rng.range(5, 15));  // morale
  write_resref(b, 0x248, script);
  write_resref(b, 0x268, resref(world.scripts, rng));
  // These bytes come from the same tables that ids_files writes, so each has a symbol in the game.
  // The values in those tables have to stay within 255 to fit a byte.
  write_u8(b, 0x270, rng.pick(table_entries("EA")).first);
  write_u8(b, 0x271, rng.pick(table_entries("GENERAL")).first);
  write_u8(b, 0x272, rng.pick(table_entries("RACE")).first);
  write_u8(b, 0x273, rng.pick(table_entries("CLASS")).first);
  write_u8(b, 0x274, rng.pick(table_entries("SPECIFIC")).first);
  write_u8(b, 0x275, rng.range(1, 2));
  write_u8(b, 0x27B, rng.pick(table_entries("ALIGN")).first);
  const std::string death = word(rng) + std::to_string(rng.below(1000));
  // The field has 32 bytes and ends at 0x2A0. Taking no more than 31 leaves a zero byte at the
  // end, and replacing as many bytes as are put in keeps the offsets behind it in place.
  b.replace(0x280, std::min<size_t>(death.size(), 31), death.substr(0, 31));
  write_i32(b, 0x2A0, known_offset);
  write_i32(b, 0x2A4, known);
  write_i32(b, 0x2A8, memo_offset);
  write_i32(b, 0x2AC, 0);
  write_i32(b, 0x2B0, memorized_offset);
  write_i32(b, 0x2B4, 0);
  write_i32(b, 0x2B8, slots_offset);
  write_i32(b, 0x2BC, items_offset);
  write_i32(b, 0x2C0, items);
  write_i32(b, 0x2C4, effect_offset);
  write_i32(b, 0x2C8, effects);
  write_resref(b, 0x2CC, "D" + word(rng).substr(0, 6));  // dialogue
  for (int i = 0; i < known; ++i) {
    const int64_t k = known_offset + 0x0C * i;
    write_resref(b, k, resref(world.spells, rng));
    write_u16(b, k + 8, rng.range(0, 6));
    write_u16(b, k + 10, rng.range(0, 2));
  }
  for (int i = 0; i < effects; ++i) b.replace(static_cast<size_t>(effect_offset + 0x30 * i), 0x30, effect_block(world, rng));
  // First marks the 40 slots as empty with 0xFFFF; the loop below then puts item i into slot i.
  // There are at most 10 items, so they fit. Doing this after the items would wipe out their
  // slots.
  for (int i = 0; i < 40; ++i) write_u16(b, slots_offset + 2 * i, 0xFFFF);
  for (int i = 0; i < items; ++i) {
    const int64_t it = items_offset + 0x14 * i;
    write_resref(b, it, resref(world.items, rng));
    write_u16(b, it + 0x0A, rng.range(0, 5));
    write_i32(b, it + 0x10, rng.chance(20) ? 1 : 0);  // identified
    write_u16(b, slots_offset + 2 * i, i);
  }
  return b;
}

// After the 0x9C-byte header come 0x1C bytes per item for sale and then 4 bytes per purchased
// type. With 3 items for sale the purchased types begin at 0x9C + 0x54 = 0xF0.
std::string make_store(const World& world, Rng& rng) {
  const int sale = static_cast<int>(rng.range(3, 20));
  const int bought = static_cast<int>(rng.range(0, 6));
  // The usual order: the items for sale, then the purchased item types (and the empty
  // drinks and cures), which is what patches that add items for sale expect.
  const int64_t sale_offset = 0x9C;
  const int64_t bought_offset = sale_offset + 0x1C * sale;
  const int64_t end = bought_offset + 4 * bought;
  std::string b(static_cast<size_t>(end), '\0');
  b.replace(0, 8, "STORV1.0");
  write_i32(b, 0x08, rng.range(0, 4));   // type
  write_i32(b, 0x0C, strref(world, rng));
  write_i32(b, 0x10, rng.below(1 << 12));
  write_i32(b, 0x14, rng.range(100, 200));  // sell markup
  write_i32(b, 0x18, rng.range(20, 80));    // buy markup
  write_i32(b, 0x1C, rng.range(0, 20));     // depreciation
  write_u16(b, 0x22, 0);                    // capacity
  write_i32(b, 0x2C, bought_offset);
  write_i32(b, 0x30, bought);
  write_i32(b, 0x34, sale_offset);
  write_i32(b, 0x38, sale);
  write_i32(b, 0x3C, rng.range(0, 100));  // lore
  write_i32(b, 0x40, rng.range(0, 200));  // identify price
  // The lists left empty still get an offset inside or at the end of the file, while their counts
  // stay 0 from the zeroed buffer.
  write_i32(b, 0x4C, sale_offset);
  write_i32(b, 0x70, end);
  // The same range, 0 to 35, from which make_item draws an item's category, so stores buy types
  // that the generated items have.
  for (int i = 0; i < bought; ++i) write_i32(b, bought_offset + 4 * i, rng.range(0, 35));
  for (int i = 0; i < sale; ++i) {
    const int64_t s = sale_offset + 0x1C * i;
    write_resref(b, s, resref(world.items, rng));
    write_u16(b, s + 0x0A, rng.range(0, 3));
    write_i32(b, s + 0x10, 1);
    write_i32(b, s + 0x14, rng.range(1, 10));  // in stock
    write_i32(b, s + 0x18, rng.chance(10) ? 1 : 0);
  }
  return b;
}

// Places up to six actors of 0x110 bytes behind the 0x11C-byte header, followed by one block for
// songs and one for rest encounters. Both blocks are always present but stay zeroed. Without
// actors the songs block starts right after the header.
std::string make_area(const World& world, Rng& rng, const std::string& name) {
  const int actors = static_cast<int>(rng.range(0, 6));
  const int64_t actors_offset = 0x11C;
  const int64_t songs_offset = actors_offset + 0x110 * actors;
  const int64_t rest_offset = songs_offset + 0x90;
  const int64_t end = rest_offset + 0xE4;
  std::string b(static_cast<size_t>(end), '\0');
  b.replace(0, 8, "AREAV1.0");
  write_resref(b, 0x08, name);                      // WED
  write_i32(b, 0x14, rng.below(4));                 // flags
  write_u16(b, 0x48, rng.below(16));                // area type
  write_u16(b, 0x4A, rng.range(0, 40));             // rain
  write_i32(b, 0x54, actors_offset);
  write_u16(b, 0x58, actors);
  // These sections are empty. Their offsets point at the songs block so that they lie within the
  // file, and their counts are left at 0.
  for (int64_t off : {0x5C, 0x60, 0x68, 0x70, 0x78, 0x7C, 0x84, 0x88, 0xA0, 0xA8, 0xB0, 0xB8,
                      0xC4, 0xCC}) {
    write_i32(b, off, songs_offset);
  }
  // The area's script and its WED both carry the area's own name, so resources have to be
  // generated under that name for the references to resolve.
  write_resref(b, 0x94, name);  // area script
  write_i32(b, 0xBC, songs_offset);
  write_i32(b, 0xC0, rest_offset);
  for (int i = 0; i < actors; ++i) {
    const int64_t a = actors_offset + 0x110 * i;
    const std::string actor = word(rng);
    // As with the creature's death variable, at most 31 characters go into a 32-byte field, so a
    // closing zero remains before the coordinates at 0x20.
    b.replace(static_cast<size_t>(a), std::min<size_t>(actor.size(), 31), actor.substr(0, 31));
    write_u16(b, a + 0x20, rng.range(100, 3000));
    write_u16(b, a + 0x22, rng.range(100, 3000));
    write_u16(b, a + 0x24, rng.range(100, 3000));
    write_u16(b, a + 0x26, rng.range(100, 3000));
    write_i32(b, a + 0x28, 1);  // visible
    write_i32(b, a + 0x38, -1);  // appears at all times
    write_resref(b, a + 0x80, resref(world.creatures, rng));
  }
  return b;
}

// The parts lie back to back: the header ends at 0x20, the overlay at 0x38 and the secondary
// header at 0x4C, where two bytes per tile follow. The area is a single row, so its width equals
// the tile count, which has to fit 16 bits. Entry i simply refers to tile i.
std::string make_wed(const std::string& name, int64_t tiles) {
  // One overlay over the area's tileset and one door-less secondary header.
  std::string b(0x20 + 0x18 + 0x14 + 2 * static_cast<size_t>(tiles), '\0');
  b.replace(0, 8, "WED V1.3");
  write_i32(b, 0x08, 1);     // overlays
  write_i32(b, 0x0C, 0);     // doors
  write_i32(b, 0x10, 0x20);  // overlay offset
  write_i32(b, 0x14, 0x38);  // secondary header offset
  write_i32(b, 0x18, 0x4C);  // doors offset
  write_i32(b, 0x1C, 0x4C);  // door tile offset
  write_u16(b, 0x20, tiles); // width in tiles
  write_u16(b, 0x22, 1);     // height
  write_resref(b, 0x24, name);
  write_i32(b, 0x30, 0x4C);  // tile map offset
  write_i32(b, 0x34, 0x4C);
  for (int64_t i = 0; i < tiles; ++i) write_u16(b, 0x4C + 2 * i, i);
  return b;
}

// Writes the compiled text form directly, without going through the script compiler. The marks
// come in pairs that enclose their content: SC the script, CR a block, CO its conditions, RS the
// set of responses and RE one response. With 0 blocks the result is an empty script, just the two
// SC lines.
std::string make_script(const World& world, Rng& rng, int blocks) {
  const std::vector<Signature>& triggers = trigger_table();
  const std::vector<Signature>& actions = action_table();
  std::string out = "SC\n";
  for (int b = 0; b < blocks; ++b) {
    out += "CR\nCO\n";
    const int n = static_cast<int>(rng.range(1, 3));
    for (int t = 0; t < n; ++t) {
      // Subtracting 1 from the size leaves out the last entry, OR.
      const Signature* s = &triggers[static_cast<size_t>(rng.below(static_cast<int64_t>(triggers.size()) - 1))];
      put_trigger(out, world, rng, *s, rng.chance(20));
    }
    out += "CO\nRS\n";
    const int responses = rng.chance(80) ? 1 : static_cast<int>(rng.range(2, 3));
    for (int r = 0; r < responses; ++r) {
      // A single response has weight 100, otherwise each gets a random weight. The first action's
      // AC mark follows the number without a blank, as in 100AC.
      out += strprintf("RE\n%d", responses == 1 ? 100 : static_cast<int>(rng.range(10, 90)));
      const int k = static_cast<int>(rng.range(1, 4));
      for (int a = 0; a < k; ++a) {
        // No ActionOverride: its nested call is not a plain record.
        const Signature& s = actions[static_cast<size_t>(rng.range(2, static_cast<int64_t>(actions.size()) - 1))];
        put_action(out, world, rng, s);
      }
      out += "RE\n";
    }
    out += "RS\nCR\n";
  }
  out += "SC\n";
  return out;
}

// Makes a table with aligned columns. The index appended to column and row names keeps them
// distinct even when the same word is drawn twice.
std::string make_2da(Rng& rng, int rows, int columns) {
  std::vector<std::string> cols;
  for (int c = 0; c < columns; ++c) {
    std::string w = word(rng);
    for (char& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    cols.push_back(w + std::to_string(c));
  }
  std::string out = "2DA V1.0\r\n" + std::to_string(rng.range(0, 1) == 0 ? 0 : -1) + "\r\n";
  // Sixteen blanks, the width to which row names are padded below, so that the headings stand
  // above their columns.
  out += "                ";
  // Padding does not cut, so a name must stay under 12 characters to leave a blank behind it. Nine
  // letters and a two-digit index make 11, which holds for up to 100 columns.
  for (const std::string& c : cols) out += strprintf("%-12s", c.c_str());
  out += "\r\n";
  for (int r = 0; r < rows; ++r) {
    std::string name = word(rng);
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    out += strprintf("%-16s", (name + "_" + std::to_string(r)).c_str());
    for (int c = 0; c < columns; ++c) {
      if (rng.chance(10)) {
        out += strprintf("%-12s", "*");
      } else {
        out += strprintf("%-12lld", static_cast<long long>(rng.range(-10, 500)));
      }
    }
    out += "\r\n";
  }
  return out;
}

// Returns just the opening bytes of a large resource; size is the length of the whole resource,
// header included, and goes into the length fields. Types without a case here get an empty header.
std::string bulk_header(const std::string& ext, int64_t size) {
  std::string h;
  if (ext == "WAV") {
    // The WAV header is 44 bytes, so the data length is the size less 44, and the outer length
    // leaves out the first 8 bytes. For a size of 1044 they are 1000 and 1036. The format is mono,
    // 16 bits at 22050 samples a second, hence 2 bytes per sample and 44100 bytes per second;
    // change these numbers together.
    h = "RIFF" + bytes_of_i32(size - 8) + "WAVEfmt " + bytes_of_i32(16);
    h += bytes_of_u16(1) + bytes_of_u16(1) + bytes_of_i32(22050) + bytes_of_i32(44100);
    h += bytes_of_u16(2) + bytes_of_u16(16) + "data" + bytes_of_i32(size - 44);
  } else if (ext == "BAM") {
    // The header is 24 bytes long, so its first offset, 0x18, points directly behind it. The same
    // holds for the offset at the end of the MOS header.
    h = "BAM V1  " + bytes_of_u16(1) + std::string(1, '\1') + std::string(1, '\0') +
        bytes_of_i32(0x18) + bytes_of_i32(0x24) + bytes_of_i32(0x28);
  } else if (ext == "MOS") {
    h = "MOS V1  " + bytes_of_u16(64) + bytes_of_u16(64) + bytes_of_u16(1) + bytes_of_u16(1) +
        bytes_of_i32(64) + bytes_of_i32(0x18);
  } else if (ext == "VVC") {
    h = "VVC V1.0";
  } else if (ext == "PRO") {
    h = "PRO V1.0" + bytes_of_u16(1);
  }
  // A resource planned smaller than its header gets a cut header, so the result is never longer
  // than the size asked for.
  if (static_cast<int64_t>(h.size()) > size) h.resize(static_cast<size_t>(size));
  return h;
}

}  // namespace tarvo::mkgame
