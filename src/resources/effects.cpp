/*
 * Turns the effect blocks of items, spells and effect files into readable text, in two separate
 * ways. For the listing, list_effects loads a resource, one of two readers copies records out of
 * its bytes, and a line is printed per record. For the description, describe_item walks the
 * header, equipped effects and abilities of an item image, and effect_line appends text straight
 * from the blocks without building records. Both ways take their names from one table indexed by
 * opcode, and an opcode outside it stops either with an Error. Nothing is kept between calls but
 * that table of names.
 */
#include "resources/effects.h"

#include <array>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/text.h"
#include "resources/tlk.h"

namespace tarvo {
namespace {

// The position in this table is the opcode, so a name added or dropped in the middle shifts all
// that follow. The hexadecimal number in an "Unknown" entry is its own index and helps to check
// the alignment: "Unknown (3D)" stands at 61.
constexpr std::array<const char*, kEffectNameCount> kEffectNames = {
    "Bonus to AC", "Attacks per 2 round bonus", "Awaken", "Berserk", "Calm", "Charm creature",
    "Charisma bonus", "Set item color", "Set colorglow solid", "Set colorglow pulse",
    "Constitution bonus", "Cure poison", "Damage", "Death", "Defrost", "Dexterity bonus", "Haste",
    "Current HP bonus", "Max HP bonus", "Intelligence bonus", "Invisibility", "Lore bonus",
    "Luck bonus", "Remove fear", "Panic", "Poison", "Remove curse", "Acid resistance bonus",
    "Cold resistance bonus", "Electricity resistance bonus", "Fire resistance bonus",
    "Magic damage resistance bonus", "Raise dead", "Save vs death bonus", "Save vs wands bonus",
    "Save vs polymorph bonus", "Save vs breath bonus", "Save vs spell bonus", "Silence", "Sleep",
    "Slow", "Sparkle", "Bonus wizard spells", "Stone to flesh", "Strength bonus", "Stun",
    "Unstun", "Visible", "Vocalize", "Wisdom bonus", "Character color 1", "Character color 2",
    "Character color 3", "Animation change", "THAC0 bonus", "Slay", "Reverse alignment",
    "Change alignment", "Dispel effects", "Stealth bonus", "Casting failure", "Unknown (3D)",
    "Bonus priest spells", "Infravision", "Remove infravision", "Blur", "Translucent",
    "Summon creature", "Unsummon creature", "Non-detection", "Remove non-detection", "Change sex",
    "Set reaction", "Attack damage bonus", "Blindness", "Cure blindness", "Feeblemindedness",
    "Cure feeblemindedness", "Disease", "Cure disease", "Deafness", "Cure deafness",
    "Set AI script", "Immunity to projectile", "Magical fire resistance bonus",
    "Magical cold resistance bonus", "Slashing resistance bonus", "Crushing resistance bonus",
    "Piercing resistance bonus", "Missile resistance bonus", "Lockpicking bonus",
    "Find traps bonus", "Pick pockets bonus", "Fatigue bonus", "Intoxification bonus",
    "Tracking bonus", "Change level", "Exceptional strength bonus", "Regeneration",
    "Modify duration", "Protection from creature type", "Immunity to effect",
    "Immunity to spell level", "Change name", "XP bonus", "Gold bonus", "Break morale",
    "Change portrait", "Reputation", "Hold creature", "Retreat from", "Create item",
    "Remove item", "Equip weapon", "Disallow spellcasting", "Detect alignment",
    "Detect invisible", "Clairvoyance", "Show creatures", "Mirror image", "Immunity to weapons",
    "Visual animation effect", "Create inventory item", "Remove inventory item", "Teleport",
    "Unlock", "Movementrate bonus", "Summon monsters", "Confusion", "Aid (non-cumulative)",
    "Bless (non-cumulative)", "Chant (non-cumulative)", "Draw upon holy might (non-cumulative)",
    "Luck (non-cumulative)", "Petrification", "Polymorph", "Force visible",
    "Bad chant (non-cumulative)", "Character animation change", "Display string", "Casting glow",
    "Lighting effects", "Display portrait icon", "Create item in slot", "Disable button",
    "Disable spellcasting", "Cast spell", "Learn spell", "Cast spell (scroll)", "Identify",
    "Find traps", "Summon hostile creature", "Play movie", "Sanctuary", "Entangle overlay",
    "Minor globe overlay", "Protection from normal missiles overlay", "Web effect overlay",
    "Grease effect overlay", "Mirror image effect", "Unknown (A0)", "Remove fear 2",
    "Remove paralysis", "Free action", "Slow poison", "Burning hands overlay",
    "Magic resistance bonus", "Missile THAC0 bonus", "Remove creature", "Remove portrait icon",
    "Play damage animation", "Give innate ability", "Remove spell", "Reduced damage from poison",
    "Play sound", "Hold creature type", "Unknown (B0)", "Use EFF file", "THAC0 vs. type bonus",
    "Damage vs. type bonus", "Disallow item", "Unknown (B5)", "Unknown (B6)", "Unknown (B7)",
    "No collision detection", "Hold creature 2", "Increase critical hits", "Set local variable",
    "Increase spells cast pr. round", "Increase casting speed factor",
    "Increase attack speed factor", "Unknown (BF)", "Find familiar",
    "Invisible detection by script", "Unknown (C2)", "Unknown (C3)", "Unknown (C4)",
    "Physical mirror", "Unknown (C6)", "Reflect spells", "Spell turning", "Spell deflection",
    "Unknown (CA)", "Damage turning", "Protection from spell school", "Spell type deflection",
    "Protection from spell", "Reflect specified spell", "Minimum HP", "Power word: Kill",
    "Power word: Stun", "Imprisonment", "Freedom", "Maze", "Select Spell", "Play 3D Effect",
    "Level drain", "Power word: Sleep", "Stoneskin effect", "Attack roll penalty", "True sight",
    "Remove spell protections", "Teleport field", "Random attack sequence", "Restoration",
    "Unknown (E1)", "Spell shield", "Unknown (E3)", "Unknown (E4)", "Unknown (E5)",
    "Remove magical protections", "Time stop", "Cast spell on condition", "Modify proficiencies",
    "Contingency", "Wing buffet", "Project image", "Unknown (ED)", "Disintegrate", "Farsight",
    "Remove physical protections", "Control creature", "Cure confusion", "Drain item charges",
    "Drain wizard spells", "Unknown (F5)", "Unknown (F6)", "Attack nearest creature",
    "Give item effect", "Use EFF file 2", "Maximum damage each hit", "Change bard song effect",
    "Set trap", "Set map marker 1", "Set map marker 2", "Create item 2", "Unknown (100)",
    "Create spell sequencer", "Activate spell sequencer", "Spell trap", "Unknown (104)",
    "Restore lost spell", "Unknown (106)", "Backstab bonus", "Drop weapons",
    "Set global variable", "Unknown (10A)", "Disable display string", "Clear fog of war",
    "Shake window", "Unpause caster", "Remove animation", "Use EFF File on condition",
    "Zone of sweet air", "Remove zone of sweet air", "Hide in shadow bonus",
    "Detect illusions bonus", "Set traps bonus", "THAC0 bonus", "Reenable button", "Wild magic",
    "Restore normal spellcasting", "Modify script state", "Use EFF file 3", "THACO bonus",
    "Melee weapon damage bonus", "Missile weapon damage bonus", "Remove feet circle",
    "Fist THAC0 bonus", "Fist damage bonus", "Change title", "Disable visual effect",
    "Immunity to backstab", "Unknown (125)", "Unknown (126)", "Play animation sequence",
    "Immunity to specific animation", "Creature uninterruptable", "Use 2DA file", "Unknown (12B)",
    "Unknown (12C)", "Die roll number", "Can use any item", "Backstab every hit",
    "Mass raise dead", "Off-hand THACO bonus", "Unknown (132)", "Tracking bonus", "Unknown (134)",
    "Set local variable", "Immune to timestop", "Unknown (137)", "Unknown (138)", "Unknown (139)",
    "Stoneskin protection", "Unknown (13B)", "Rest (Wish)", "Double number of attacks",
    "Unknown (13E)", "Unknown (13F)",
};

// The stride from one effect block to the next, shared by the listing and the description.
constexpr int64_t kBlockSize = 48;
// The stride from one ability header to the next; describe_item reads fields up to byte 38 of
// each.
constexpr int64_t kAbilitySize = 56;
// A description longer than this comes only from a damaged file whose abilities name the
// same effect blocks over and over; it fails instead of filling the memory.
constexpr size_t kMaxDescription = size_t{1} << 24;

// substr cuts at the end of the bytes, so an input shorter than the signature compares unequal
// instead of throwing.
bool has_signature(std::string_view bytes, std::string_view sig) {
  return bytes.substr(0, sig.size()) == sig;
}

// Field readers that name the item in their error.
struct ItemFields {
  // Only a view: the image must outlive this reader.
  std::string_view bytes;
  // Signed, so that size() - n in check may go below zero: for an empty image and a 4-byte field
  // it is -4, and no offset passes.
  int64_t size() const { return static_cast<int64_t>(bytes.size()); }
  // Compares against size() - n rather than adding n to the offset, which could overflow for a
  // huge offset. In an image of 114 bytes a 2-byte field passes at 112 and fails at 113.
  // check_range is called only for a failing field, to report it under the name "item".
  void check(int64_t off, int n) const {
    if (off < 0 || off > size() - n) check_range(size(), off, n, "item");
  }
  int32_t i32(int64_t off) const { check(off, 4); return read_i32(bytes, off); }
  int32_t u16(int64_t off) const { check(off, 2); return read_u16(bytes, off); }
  int32_t u8(int64_t off) const { check(off, 1); return read_u8(bytes, off); }
};

// The effect line of the block at `p` (nothing for colour changes and impossible effects).
void effect_line(const ItemFields& f, int64_t p, std::string& out) {
  // `p` is the start of a block and may lie anywhere, even before the image: each field is checked
  // as it is read, so the caller need not test the offset first.
  const int32_t opcode = f.u16(p);
  if (opcode == 7 || opcode == 8 || opcode == 9) return;
  // The pointer stays valid because effect_name returns a reference into a table that lives as
  // long as the program. The lookup comes before the probability test, so an opcode without a name
  // fails the whole description even when its block would print nothing.
  const char* name = effect_name(opcode).c_str();
  const int32_t prob1 = f.u8(p + 18);
  const int32_t prob2 = f.u8(p + 19);
  if (prob1 == 0 && prob2 == 0) return;
  // The chance is the distance between the two bounds: 100 and 0 give 100, shown without a
  // percentage, while 40 and 15 give "25%: " before the name.
  const int32_t chance = prob1 - prob2;
  out += chance == 100 ? strprintf("  %s", name) : strprintf("  %d%%: %s", chance, name);
  const int32_t p1 = f.i32(p + 4);
  const int32_t p2 = f.i32(p + 8);
  if (opcode == 101) {
    // For this opcode the second parameter is itself an opcode, so it is shown by name, and one
    // outside the table throws.
    out += strprintf(": %s", effect_name(p2).c_str());
  } else if (opcode == 12) {
    // Dice appear only when both numbers are positive, and the flat part only when it is above
    // zero: 2 thrown, 6 sides and a first parameter of 3 give " 2d6 +3".
    const int32_t thrown = f.i32(p + 28);
    const int32_t sides = f.i32(p + 32);
    if (thrown > 0 && sides > 0) out += strprintf(" %dd%d", thrown, sides);
    if (p1 > 0) out += strprintf(" %+d", p1);
  } else {
    // The text field is read from the raw bytes, not through the checked readers above, so its 8
    // bytes are checked here first.
    f.check(p + 20, 8);
    out += strprintf(" %d %d %s", p1, p2, read_text_field(f.bytes, p + 20, 8).c_str());
  }
  // The value at +40 is read only when the field at +36 is set. It keeps its sign, so -2 shows as
  // "(save at -2)".
  if (f.i32(p + 36) != 0) out += strprintf(" (save at %+d)", f.i32(p + 40));
  if (f.u8(p + 2) == 1) out += " (self)";
  switch (f.u8(p + 12)) {
    case 1: out += " (perm)"; break;
    case 9: out += " (permafter)"; break;
    case 4: out += " (delayperm)"; break;
    default: break;
  }
  out += "\n";
  // Tested after each finished line, so the text passes the limit by one line at most before the
  // Error. The counts in the image alone would allow 65535 abilities with 65535 effects each, all
  // pointing at the same few blocks.
  if (out.size() > kMaxDescription) {
    throw Error(strprintf("item description longer than %zu bytes: the item's abilities "
                          "name its effect blocks too often",
                          kMaxDescription));
  }
}

}  // namespace

// Callers may keep the returned reference or its c_str(), since the strings are never moved or
// freed while the program runs.
const std::string& effect_name(int32_t opcode) {
  // Built once from the constant table; never changed afterwards.
  static const std::vector<std::string> names(kEffectNames.begin(), kEffectNames.end());
  // Tested while the opcode is still signed: a negative one cast to size_t would become a huge
  // index.
  if (opcode < 0 || opcode >= kEffectNameCount) {
    throw Error(strprintf("effect opcode %d has no name (the known opcodes are 0 to %d)", opcode,
                          kEffectNameCount - 1));
  }
  return names[static_cast<size_t>(opcode)];
}

std::vector<EffectRecord> read_item_effects(std::string_view bytes) {
  if (!has_signature(bytes, "ITM V1  ") && !has_signature(bytes, "ITM V2.0") &&
      !has_signature(bytes, "SPL V1  ")) {
    throw Error(strprintf("not a valid SPL/ITM file (unknown signature [%s])",
                          std::string(bytes.substr(0, 8)).c_str()));
  }
  const int64_t size = static_cast<int64_t>(bytes.size());
  // The offset read below takes bytes 106 to 109, so 110 is the smallest size that holds it.
  if (size < 110) {
    throw Error(strprintf("not a valid SPL/ITM file (%lld bytes are too few for its header)",
                          static_cast<long long>(size)));
  }
  const int64_t offset = read_i32(bytes, 106);
  std::vector<EffectRecord> out;
  // An offset outside the file leaves no room for effect blocks.
  if (offset < 0 || offset > size) return out;
  // Division rounds down, so a partial block at the end is ignored: 250 bytes with an offset of
  // 114 leave 136, which is 2 blocks and 40 unused bytes. An offset equal to the size gives none.
  // No count field of the header is consulted, so blocks of equipped effects and of abilities are
  // listed alike.
  const int64_t count = (size - offset) / kBlockSize;
  out.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // Because i stays below count, p + 48 never passes the end, which keeps the field reads below
    // inside the bytes.
    const int64_t p = offset + kBlockSize * i;
    EffectRecord r;
    r.opcode = read_u16(bytes, p);
    r.target = read_u8(bytes, p + 2);
    r.parameter1 = read_i32(bytes, p + 4);
    r.parameter2 = read_i32(bytes, p + 8);
    r.resistance = read_u8(bytes, p + 13);
    r.position = p;
    out.push_back(r);
  }
  return out;
}

std::vector<EffectRecord> read_eff_file(std::string_view bytes) {
  if (!has_signature(bytes, "EFF V2.0")) throw Error("not a valid EFF v2.0 file (wrong sig)");
  EffectRecord r;
  // A file too short for its fields holds the all-zero record.
  if (bytes.size() >= 36) {
    // Here the opcode and target are 32-bit fields, unlike the 16-bit and 8-bit ones of an item's
    // block. The last field ends at byte 36, hence the size test. Resistance and position are not
    // filled in and stay 0.
    r.opcode = read_i32(bytes, 16);
    r.target = read_i32(bytes, 20);
    r.parameter1 = read_i32(bytes, 28);
    r.parameter2 = read_i32(bytes, 32);
  }
  return {r};
}

void list_effects(GameContext& game, const std::string& file, FILE* out) {
  // Upper-casing lets the "EFF" test below work for a name typed in any case; the header line
  // still shows the name as it was given.
  auto [name, ext] = split_extension(upper_ascii(file));
  // Loaded before anything is printed, so a resource that cannot be found leaves `out` without a
  // header line.
  const std::string bytes = load_resource(game, "list effects command", true, name, ext).bytes;
  fprintf(out, "[%s] has effects:\n", file.c_str());
  std::vector<EffectRecord> records;
  if (ext == "EFF") {
    // Outside the try block on purpose of control flow: an Error from here reaches the caller,
    // while one from read_item_effects is reported and ends in an empty listing.
    records = read_eff_file(bytes);
  } else {
    try {
      records = read_item_effects(bytes);
    } catch (const Error& e) {
      // Flushed first so that the header line comes before the problem lines when both streams end
      // up in the same place. An image too short for its header takes this path as well as one
      // with a wrong signature.
      fflush(out);
      fprintf(console(),
              "ERROR: Failure(%s)\nERROR: Problem Listing Effects (perhaps not a BG2 "
              "resource?)\n",
              quoted_literal(e.what()).c_str());
      fflush(console());
    }
  }
  for (const EffectRecord& r : records) {
    // Colour changes and effects with zero probability are listed too, unlike in effect_line. An
    // opcode without a name throws here, after the lines before it have been written.
    const std::string& n = effect_name(r.opcode);
    if (r.opcode == 139) {
      // The first parameter is a string number: the line shows its text from the male table, then
      // the number itself.
      fprintf(out, "\t%s %s #%d\n", n.c_str(), display(game.dialog, r.parameter1, true).c_str(),
              r.parameter1);
    } else if (r.opcode == 101) {
      fprintf(out, "\t%s (%s)\n", n.c_str(), effect_name(r.parameter2).c_str());
    } else {
      fprintf(out, "\t%s\n", n.c_str());
    }
  }
  fflush(out);
}

std::string describe_item(std::string_view bytes) {
  const ItemFields f{bytes};
  std::string out = (f.i32(24) & 0x40) != 0 ? "Magical. " : "Non-Magical. ";
  const int32_t enchantment = f.i32(96);
  if (enchantment != 0) out += strprintf("%+d. ", enchantment);
  out += strprintf("Cost: %d.\n", f.i32(52));
  // Start of the one block table that equipped effects and abilities share. It is not tested here;
  // a bad offset fails at the first field read through it, and goes unnoticed when no effect is
  // read.
  const int64_t effects = f.i32(106);
  const int32_t equipped = f.u16(112);
  if (equipped > 0) {
    out += "Equipped:\n";
    // The equipped effects are the first blocks of the table, from index 0.
    for (int32_t i = 0; i < equipped; ++i) effect_line(f, effects + kBlockSize * i, out);
  }
  const int64_t abilities = f.i32(100);
  const int32_t ability_count = f.u16(104);
  for (int32_t j = 0; j < ability_count; ++j) {
    const int64_t h = abilities + kAbilitySize * j;
    // The dice count is at +24 and the sides at +22, so the reads are not in file order: 1, 8 and
    // a bonus of 2 at +26 give "Damage: 1d8+2".
    out += strprintf(
        "Ability:\n  Range: %d\n  Speed: %d\n  To Hit: %d\n  Damage: %dd%d%+d %s\n", f.u16(h + 14),
        f.u16(h + 18), f.u16(h + 20), f.u16(h + 24), f.u16(h + 22), f.u16(h + 26),
        bool_text(f.u8(h + 38) != 0));
    const int32_t count = f.u16(h + 30);
    // An index in blocks, not a byte offset: with the table at 170 and a first index of 3, the
    // ability's effects start at 170 + 48 * 3 = 314. Abilities may name overlapping runs of
    // blocks, and each run is then described again.
    const int64_t first = f.u16(h + 32);
    for (int32_t k = 0; k < count; ++k) effect_line(f, effects + kBlockSize * (first + k), out);
  }
  return out;
}

}  // namespace tarvo
