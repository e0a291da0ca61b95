// Whole-program runs of the creature, store, area and saved-game patches against a
// generated game. Each file is built here from a small model of its sections, laid out in
// the usual order; the expected result of a patch is the same model with the change made
// by hand, laid out again, so the bytes are compared with an expectation the installer
// had no part in. Every install is uninstalled again and must give the game back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

void put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, size_t at, int64_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}
void put_name(std::string& b, size_t at, const std::string& name) {
  b.replace(at, name.size(), name);
}
uint32_t get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
// `n` bytes that differ from each other and from zero, so a shifted byte shows.
std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(1 + (seed * 31 + i * 7) % 250);
  return s;
}

// ---------------------------------------------------------------- creatures

struct Spell {
  std::string name;
  uint16_t level;
  uint16_t type;
};
struct Item {
  std::string name;
  uint16_t charges[3];
  int32_t flags;
};
constexpr uint16_t kEmpty = 0xFFFF;

// Header, known spells, memorisation info, memorised spells, effects, items, item slots.
struct Creature {
  bool v9 = false;
  std::vector<Spell> known;
  int memo = 2;       // 16-byte records
  int memorised = 1;  // 12-byte records
  int effects = 1;    // 48-byte records
  std::vector<Item> items;
  std::array<uint16_t, 40> slots;
  Creature() { slots.fill(kEmpty); }
};

std::string cre_bytes(const Creature& c) {
  const size_t base = c.v9 ? 776 : 672;
  const size_t header = c.v9 ? 0x33C : 0x2D4;
  std::string b = (c.v9 ? "CRE V9.0" : "CRE V1.0") + pattern(base - 8, 1);
  b += std::string(header - base, '\0');
  auto section = [&](size_t field, size_t count, const std::string& bytes) {
    put32(b, field, static_cast<int64_t>(b.size()));
    if (count != SIZE_MAX) put32(b, field + 4, static_cast<int64_t>(count));
    b += bytes;
  };
  std::string known;
  for (const Spell& s : c.known) {
    std::string r(12, '\0');
    put_name(r, 0, s.name);
    put16(r, 8, s.level);
    put16(r, 10, s.type);
    known += r;
  }
  section(base, c.known.size(), known);
  section(base + 8, c.memo, pattern(16 * c.memo, 2));
  section(base + 16, c.memorised, pattern(12 * c.memorised, 3));
  section(base + 36, c.effects, pattern(48 * c.effects, 4));
  std::string items;
  for (const Item& it : c.items) {
    std::string r(20, '\0');
    put_name(r, 0, it.name);
    for (int i = 0; i < 3; ++i) put16(r, 10 + 2 * i, it.charges[i]);
    put32(r, 16, it.flags);
    items += r;
  }
  section(base + 28, c.items.size(), items);
  std::string slots(80, '\0');
  for (size_t i = 0; i < 40; ++i) put16(slots, 2 * i, c.slots[i]);
  section(base + 24, SIZE_MAX, slots);
  return b;
}

// A creature with four known spells (one name twice) and three items in slots.
Creature sample_creature() {
  Creature c;
  c.known = {{"SPWI102", 1, 1}, {"SPPR101", 1, 0}, {"SPWI102", 2, 1}, {"SPWI103", 1, 1}};
  c.items = {{"HELM01", {0, 0, 0}, 1}, {"SW1H01", {5, 0, 0}, 0}, {"SHLD01", {0, 0, 0}, 0}};
  c.slots[0] = 0;   // HELMET
  c.slots[9] = 1;   // WEAPON1
  c.slots[2] = 2;   // SHIELD
  c.slots[21] = 0;  // INV1 holds a second reference, so INV1 is not empty
  return c;
}

// ---------------------------------------------------------------- stores

struct SaleItem {
  std::string name;
  uint16_t charges[3];
  int32_t flags;
  int32_t stock;
  int32_t unlimited;
};

// Header (0x9C bytes), drinks, items for sale, purchased item types, cures.
struct Store {
  int drinks = 1;
  std::vector<SaleItem> sale;
  int purchased = 2;
  int cures = 1;
};

std::string sto_bytes(const Store& s) {
  std::string b = "STORV1.0" + pattern(0x9C - 8, 5);
  auto section = [&](size_t field, size_t count, const std::string& bytes) {
    put32(b, field, static_cast<int64_t>(b.size()));
    put32(b, field + 4, static_cast<int64_t>(count));
    b += bytes;
  };
  section(0x4C, s.drinks, pattern(20 * s.drinks, 6));
  std::string sale;
  for (const SaleItem& it : s.sale) {
    std::string r(28, '\0');
    put_name(r, 0, it.name);
    for (int i = 0; i < 3; ++i) put16(r, 10 + 2 * i, it.charges[i]);
    put32(r, 16, it.flags);
    put32(r, 20, it.stock);
    put32(r, 24, it.unlimited);
    sale += r;
  }
  section(0x34, s.sale.size(), sale);
  section(0x2C, s.purchased, pattern(4 * s.purchased, 7));
  section(0x70, s.cures, pattern(12 * s.cures, 8));
  return b;
}

Store sample_store() {
  Store s;
  s.sale = {{"POTN01", {0, 0, 0}, 1, 5, 0}, {"SW1H01", {1, 0, 0}, 0, 2, 0}};
  return s;
}

// ---------------------------------------------------------------- areas

struct Note {
  uint16_t x, y;
  int32_t text;
  uint16_t colour;
};

// Header, some other section, then the map notes (offset 0 when there are none).
std::string are_bytes(bool v91, const std::vector<Note>& notes) {
  const size_t field = v91 ? 212 : 196;
  std::string b = (v91 ? "AREAV9.1" : "AREAV1.0") + pattern(field - 8, 9);
  b += std::string(8, '\0') + pattern(0x11C - field - 8, 10) + pattern(300, 11);
  put32(b, field, notes.empty() ? 0 : static_cast<int64_t>(b.size()));
  put32(b, field + 4, static_cast<int64_t>(notes.size()));
  for (const Note& n : notes) {
    std::string r(52, '\0');
    put16(r, 0, n.x);
    put16(r, 2, n.y);
    put32(r, 4, n.text);
    put16(r, 8, 1);
    put16(r, 10, n.colour);
    b += r;
  }
  return b;
}

// ---------------------------------------------------------------- games

struct GameCreature {
  uint16_t party_position = 0;
  std::string name, area;
  uint16_t x = 0, y = 0;
  std::string data;  // embedded creature file, empty for one loaded by name
  bool quick_slots_ff = false;
};

// A saved game: header, party members, their data, party inventory, non-party creatures,
// their data, global variables, journal. A starting game: header, global variables,
// non-party creatures, party members (data loaded by name), journal.
struct Game {
  bool starting = false;
  std::vector<GameCreature> party;
  int inventory = 1;  // 20-byte items (saved games only)
  std::vector<GameCreature> npcs;
  int globals = 2;  // 84-byte records
  int journal = 1;  // 12-byte records
};

std::string gam_bytes(const Game& g) {
  std::string b = "GAMEV1.1" + pattern(0xB4 - 8, 12);
  for (size_t f = 32; f < 84; ++f) b[f] = 0;
  auto entries = [&](size_t field, const std::vector<GameCreature>& list) {
    put32(b, field, static_cast<int64_t>(b.size()));
    put32(b, field + 4, static_cast<int64_t>(list.size()));
    size_t data_at = b.size() + 352 * list.size();
    for (const GameCreature& c : list) {
      std::string e(352, '\0');
      put16(e, 2, c.party_position);
      if (!c.data.empty()) {
        put32(e, 4, static_cast<int64_t>(data_at));
        put32(e, 8, static_cast<int64_t>(c.data.size()));
        data_at += c.data.size();
      }
      put_name(e, 12, c.name);
      put_name(e, 24, c.area);
      put16(e, 32, c.x);
      put16(e, 34, c.y);
      if (c.quick_slots_ff) {
        for (size_t i = 140; i < 148; ++i) e[i] = '\xFF';
        for (size_t i = 180; i < 186; ++i) e[i] = '\xFF';
      }
      b += e;
    }
    for (const GameCreature& c : list) b += c.data;
  };
  auto records = [&](size_t field, size_t count_field, int count, size_t size, int seed) {
    put32(b, field, static_cast<int64_t>(b.size()));
    put32(b, count_field, count);
    b += pattern(size * count, seed);
  };
  if (g.starting) {
    records(56, 60, g.globals, 84, 13);
    entries(48, g.npcs);
    entries(32, g.party);
    put32(b, 40, get32(b, 32));  // no party inventory: where the party members are
    records(80, 76, g.journal, 12, 14);
  } else {
    entries(32, g.party);
    records(40, 44, g.inventory, 20, 15);
    entries(48, g.npcs);
    records(56, 60, g.globals, 84, 13);
    records(80, 76, g.journal, 12, 14);
  }
  return b;
}

// ---------------------------------------------------------------- runs

class StructurePatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Creature v9 = sample_creature();
    v9.v9 = true;
    Creature full = sample_creature();
    for (int s = 21; s <= 36; ++s) full.slots[s] = 1;
    Store unordered = sample_store();
    Game start;
    start.starting = true;
    start.party = {{0, "PLAYER1", "AR2600", 10, 20, "", true}};
    start.npcs = {{0xFFFF, "IMOEN", "AR2600", 30, 40, "", true}};
    builder_.add_biff(
        "data\\game.bif",
        {res("CREA", "CRE", cre_bytes(sample_creature())), res("CREB", "CRE", cre_bytes(v9)),
         res("CREFULL", "CRE", cre_bytes(full)), res("SHOP", "STO", sto_bytes(sample_store())),
         res("AREA", "ARE", are_bytes(false, {})),
         res("AREB", "ARE", are_bytes(true, {{5, 6, 1, 2}})),
         res("BALDUR", "GAM", gam_bytes(start))});
    builder_.set_tlk(texts({"zero", "one", "two", "three"}));
    dir_ = builder_.build();
  }

  // Installs component 0 of a mod with these actions (exit code 0 expected), then checks
  // that uninstalling gives the game back. Returns the install's console output.
  std::string install(const std::string& actions, bool expect_success = true) {
    write_file_bytes(dir_ + "/mod/setup-x.tp2",
                     "BACKUP ~mod/backup~ AUTHOR ~x~\nBEGIN ~X~\n" + actions + "\n");
    const Snapshot before = snapshot_tree(dir_, {"mod", "Tarvo.log", "save"});
    Result r = run_in(dir_, {"mod/setup-x.tp2", "--yes", "--tlkout", "dialog.tlk"});
    EXPECT_EQ(r.code, expect_success ? 0 : 1) << r.out << r.err;
    installed_ = snapshot_tree(dir_, {"mod", "Tarvo.log"});
    if (!expect_success) {
      EXPECT_EQ(snapshot_tree(dir_, {"mod", "Tarvo.log", "save"}), before);
      return r.out;
    }
    Result u = run_in(dir_, {"mod/setup-x.tp2", "--uninstall", "--tlkout", "dialog.tlk"});
    EXPECT_EQ(u.code, 0) << u.out << u.err;
    Snapshot after = snapshot_tree(dir_, {"mod", "Tarvo.log", "save"});
    // A string the install added keeps its number: the table is compared apart.
    after.erase("dialog.tlk");
    Snapshot original = before;
    original.erase("dialog.tlk");
    EXPECT_EQ(after, original);
    return r.out;
  }
  // A file as the install left it.
  const std::string& installed(const std::string& rel) { return installed_[rel]; }

  GameBuilder builder_;
  std::string dir_;
  Snapshot installed_;
};

TEST_F(StructurePatchTest, KnownSpellsAreAddedFirstAndRemovedByExactName) {
  struct Case {
    const char* patches;
    const char* resource;
    bool v9;
    std::vector<Spell> known;
    const char* warning;
  } cases[] = {
      {"ADD_KNOWN_SPELL ~SPWI999~ #3 ~wizard~",
       "CREA",
       false,
       {{"SPWI999", 3, 1},
        {"SPWI102", 1, 1},
        {"SPPR101", 1, 0},
        {"SPWI102", 2, 1},
        {"SPWI103", 1, 1}},
       nullptr},
      {"ADD_KNOWN_SPELL ~spwi9~ #0 ~Priest~ ADD_KNOWN_SPELL ~SPIN1~ #1 ~MAGE~",
       "CREB",
       true,
       {{"SPIN1", 1, 2},
        {"spwi9", 0, 0},
        {"SPWI102", 1, 1},
        {"SPPR101", 1, 0},
        {"SPWI102", 2, 1},
        {"SPWI103", 1, 1}},
       "WARNING: ADD_NEW_SPELL: Unknown flag MAGE.  Defaulting to INNATE for spell type.\n"},
      {"REMOVE_KNOWN_SPELL ~SPWI102~ ~spwi103~ ~NOSUCH~",
       "CREA",
       false,
       {{"SPPR101", 1, 0}, {"SPWI103", 1, 1}},
       nullptr},
      {"REMOVE_KNOWN_SPELL ~SPWI102~ ~SPPR101~ ~SPWI103~", "CREB", true, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patches);
    const std::string out =
        install(std::string("COPY_EXISTING ~") + c.resource + ".cre~ ~override~ " + c.patches);
    Creature expected = sample_creature();
    expected.v9 = c.v9;
    expected.known = c.known;
    EXPECT_EQ(installed(std::string("override/") + c.resource + ".cre"), cre_bytes(expected));
    if (c.warning) {
      EXPECT_TRUE(contains(out, c.warning)) << out;
    }
  }
}

// GCC 12 at -O3 (a release build with the tests) takes the inlined destructors of this
// table's strings for reads of uninitialised memory.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST_F(StructurePatchTest, CreatureItemsGoIntoTheirSlots) {
  struct Case {
    const char* patch;
    const char* resource;
    Item item;                                          // the new entry, index 3
    int slot;                                           // where it goes
    std::vector<std::pair<int, uint16_t>> other_slots;  // further changes to the slots
    std::vector<const char*> warnings;
  } cases[] = {
      // The first empty listed slot; EQUIP selects the next listed empty weapon slot
      // minus 10 (here WEAPON3: 1).
      {"ADD_CRE_ITEM ~BOW01~ #1 #2 #3 ~identified~ ~WEAPON2  WEAPON3~ EQUIP",
       "CREA",
       {"BOW01", {1, 2, 3}, 1},
       10,
       {{38, 1}},
       {}},
      // An occupied helmet slot: the old helmet moves to the first empty inventory slot.
      {"ADD_CRE_ITEM ~HELM02~ #0 #0 #0 ~IDENTIFIED&STOLEN&UNDROPPABLE~ ~HELMET~",
       "CREA",
       {"HELM02", {0, 0, 0}, 13},
       0,
       {{22, 0}},
       {}},
      // With every inventory slot full the old helmet is dropped.
      {"ADD_CRE_ITEM ~HELM02~ #0 #0 #0 ~none~ ~HELMET~",
       "CREFULL",
       {"HELM02", {0, 0, 0}, 0},
       0,
       {},
       {}},
      // Two-handed and equipped: the shield goes to the inventory first. No listed slot is
      // empty afterwards, so the first listed one, WEAPON2, gives the selected weapon 0.
      {"ADD_CRE_ITEM ~SW2H01~ #0 #0 #0 ~NONE~ ~WEAPON2~ EQUIP TWOHANDED",
       "CREA",
       {"SW2H01", {0, 0, 0}, 0},
       10,
       {{2, kEmpty}, {22, 2}, {38, 0}},
       {}},
      // TWOHANDED alone does nothing; every listed slot occupied: the first listed one,
      // whose occupant moves to the inventory.
      {"ADD_CRE_ITEM ~SW1H02~ #0 #0 #0 ~NONE~ ~WEAPON1	SHIELD~ TWOHANDED",
       "CREA",
       {"SW1H02", {0, 0, 0}, 0},
       9,
       {{22, 1}},
       {}},
      {"ADD_CRE_ITEM ~RING02~ #0 #0 #0 ~cursed~ ~helmet~",
       "CREA",
       {"RING02", {0, 0, 0}, 0},
       35,
       {},
       {"WARNING: ADD_CRE_ITEM: Unknown flag CURSED.  Defaulting to NONE for flags.\n",
        "WARNING: ADD_CRE_ITEM: Unknown slot helmet.  Default to INV15 for placement.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    const std::string out =
        install(std::string("COPY_EXISTING ~") + c.resource + ".cre~ ~override~ " + c.patch);
    Creature expected = sample_creature();
    if (std::string(c.resource) == "CREFULL") {
      for (int s = 21; s <= 36; ++s) expected.slots[s] = 1;
    }
    expected.items.push_back(c.item);
    expected.slots[c.slot] = 3;
    for (auto [slot, value] : c.other_slots) expected.slots[slot] = value;
    EXPECT_EQ(installed(std::string("override/") + c.resource + ".cre"), cre_bytes(expected));
    size_t at = 0;
    for (const char* w : c.warnings) {
      at = out.find(w, at);
      EXPECT_NE(at, std::string::npos) << w << out;
    }
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(StructurePatchTest, StoreItemsAreAddedFirstOrReplacedWithPlus) {
  struct Case {
    const char* patches;
    std::vector<SaleItem> sale;
    std::vector<const char*> lines;
  } cases[] = {
      {"ADD_STORE_ITEM ~%item%~ #1 #2 #3 ~IDENTIFIED&STOLEN~ #4 "
       "ADD_STORE_ITEM ~potn99~ #0 #0 #0 ~stolen~ #9 ~LIMITED~",
       {{"POTN99", {0, 0, 0}, 4, 9, 0},
        {"MISC01", {1, 2, 3}, 5, 4, 0},
        {"POTN01", {0, 0, 0}, 1, 5, 0},
        {"SW1H01", {1, 0, 0}, 0, 2, 0}},
       {"Patching MISC01.ITM into store...\n", "Patching POTN99.ITM into store...\n"}},
      {"ADD_STORE_ITEM ~POTN01~ #0 #0 #0 ~IDENTIFIED~ #7",
       {{"POTN01", {0, 0, 0}, 1, 5, 0}, {"SW1H01", {1, 0, 0}, 0, 2, 0}},
       {"POTN01.ITM is already in the store.  Skipping...\n"}},
      {"ADD_STORE_ITEM + ~sw1h01~ #3 #0 #0 ~NONE~ #5 ~unlimited~",
       {{"POTN01", {0, 0, 0}, 1, 5, 0}, {"SW1H01", {3, 0, 0}, 0, 1, 1}},
       {"WARNING: ADD_STORE_ITEM: Unknown flag NONE.  Defaulting to 0 for flags.\n"}},
      {"ADD_STORE_ITEM ~AMUL01~ #0 #0 #0 ~UNDROPPABLE~ #2 ~forever~",
       {{"AMUL01", {0, 0, 0}, 0, 2, 0},
        {"POTN01", {0, 0, 0}, 1, 5, 0},
        {"SW1H01", {1, 0, 0}, 0, 2, 0}},
       {"WARNING: ADD_STORE_ITEM: Unknown value FOREVER. Defaulting to 0 (limited) for supply.\n",
        "WARNING: ADD_STORE_ITEM: Unknown flag UNDROPPABLE.  Defaulting to 0 for flags.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patches);
    const std::string out = install(
        std::string("COPY_EXISTING ~shop.sto~ ~override~ SPRINT item ~misc01~ ") + c.patches);
    Store expected = sample_store();
    expected.sale = c.sale;
    EXPECT_EQ(installed("override/shop.sto"), sto_bytes(expected));
    for (const char* line : c.lines) EXPECT_TRUE(contains(out, line)) << line << out;
  }
}

TEST_F(StructurePatchTest, MapNotesAreAppended) {
  // A literal text is a new string: the next free number, 4.
  std::string out = install(
      "COPY_EXISTING ~area.are~ ~override~ ADD_MAP_NOTE #100 #200 ~darkblue~ ~A new note~ "
      "ADD_MAP_NOTE #1 #2 ~pink~ #3");
  std::string expected = are_bytes(false, {{100, 200, 4, 6}, {1, 2, 3, 0}});
  EXPECT_EQ(installed("override/area.are"), expected);
  EXPECT_TRUE(
      contains(out, "WARNING: ADD_MAP_NOTE: Unknown flag PINK.  Defaulting to GRAY for flags.\n"));

  install("COPY_EXISTING ~areb.are~ ~override~ ADD_MAP_NOTE #7 #8 ~LIGHTGRAY~ #2");
  EXPECT_EQ(installed("override/areb.are"), are_bytes(true, {{5, 6, 1, 2}, {7, 8, 2, 7}}));

  // No notes, but an offset that points elsewhere: the notes start at the end all the same
  // (the count says there are none, so the offset is free to move).
  std::string stale = are_bytes(false, {});
  put32(stale, 196, 0x11C);
  write_file_bytes(dir_ + "/override/stale.are", stale);
  install("COPY_EXISTING ~stale.are~ ~override~ ADD_MAP_NOTE #1 #2 ~RED~ #1");
  std::string moved = stale;
  put32(moved, 196, static_cast<int64_t>(stale.size()));
  put32(moved, 200, 1);
  moved += are_bytes(false, {{1, 2, 1, 4}}).substr(stale.size());
  EXPECT_EQ(installed("override/stale.are"), moved);
}

TEST_F(StructurePatchTest, PatchGamAddsTheCreatureToTheStartingGameAndEverySavedGame) {
  const std::string npc = cre_bytes(sample_creature()).substr(0, 900);
  write_file_bytes(dir_ + "/mod/tvnpc.cre", npc);
  Game saved;
  saved.party = {{0, "", "AR2600", 1, 2, pattern(700, 20), false}};
  saved.npcs = {{0xFFFF, "", "AR2600", 3, 4, pattern(500, 21), false},
                {0xFFFF, "", "AR0602", 5, 6, pattern(600, 22), false}};
  Game other = saved;
  other.npcs.pop_back();
  other.journal = 0;
  write_file_bytes(dir_ + "/save/000000001-Quick-Save/BALDUR.GAM", gam_bytes(saved));
  write_file_bytes(dir_ + "/save/000000002-Auto/baldur.gam", gam_bytes(other));
  write_file_bytes(dir_ + "/save/notes.txt", "not a saved game");

  const std::string out =
      install("COPY ~mod/tvnpc.cre~ ~override/tvnpc.cre~ PATCH_GAM ~tvnpc~ ~AR0602~ #1234 #567");
  for (const char* line : {"Patching baldur.gam in directory save/000000001-Quick-Save\n",
                           "Patching baldur.gam in directory save/000000002-Auto\n",
                           "Patching starting baldur.gam (for new games)...\n"}) {
    EXPECT_TRUE(contains(out, line)) << line << out;
  }
  const GameCreature added{0xFFFF, "", "AR0602", 1234, 567, npc, false};
  for (Game* g : {&saved, &other}) g->npcs.push_back(added);
  EXPECT_EQ(installed("save/000000001-Quick-Save/BALDUR.GAM"), gam_bytes(saved));
  EXPECT_EQ(installed("save/000000002-Auto/baldur.gam"), gam_bytes(other));
  Game start;
  start.starting = true;
  start.party = {{0, "PLAYER1", "AR2600", 10, 20, "", true}};
  start.npcs = {{0xFFFF, "IMOEN", "AR2600", 30, 40, "", true},
                {0, "TVNPC", "AR0602", 1234, 567, "", true}};
  EXPECT_EQ(installed("override/baldur.gam"), gam_bytes(start));
  EXPECT_EQ(installed("override/tvnpc.cre"), npc);
  // Uninstalling takes the starting game back (install() checked that); the saved games
  // are the player's and keep the creature.
  EXPECT_EQ(read_file_bytes(dir_ + "/save/000000002-Auto/baldur.gam"), gam_bytes(other));
}

TEST_F(StructurePatchTest, PatchGamWithoutSavedGamesPatchesTheStartingGame) {
  write_file_bytes(dir_ + "/mod/tvnpc.cre", "CRE V1.0");
  const std::string out =
      install("COPY ~mod/tvnpc.cre~ ~override~ ADD_GAME_NPC ~tvnpc~ ~AR0602~ #1 #2");
  EXPECT_FALSE(contains(out, "in directory"));
  Game start;
  start.starting = true;
  start.party = {{0, "PLAYER1", "AR2600", 10, 20, "", true}};
  start.npcs = {{0xFFFF, "IMOEN", "AR2600", 30, 40, "", true},
                {0, "TVNPC", "AR0602", 1, 2, "", true}};
  EXPECT_EQ(installed("override/baldur.gam"), gam_bytes(start));
}

// Files the patches must refuse: the component fails, is rolled back, and nothing changes.
TEST_F(StructurePatchTest, DamagedOrUnusualFilesAreRefused) {
  Creature effects_last = sample_creature();
  std::string effects_last_bytes = cre_bytes(effects_last);
  // Effects moved behind the slot table: the creature's header says so.
  {
    const std::string effect = effects_last_bytes.substr(get32(effects_last_bytes, 672 + 36), 48);
    effects_last_bytes.erase(get32(effects_last_bytes, 672 + 36), 48);
    for (size_t f : {672 + 24, 672 + 28})
      put32(effects_last_bytes, f, get32(effects_last_bytes, f) - 48);
    put32(effects_last_bytes, 672 + 36, static_cast<int64_t>(effects_last_bytes.size()));
    effects_last_bytes += effect;
  }
  std::string past_end = cre_bytes(sample_creature());
  put32(past_end, 676, 1000);  // known-spells count
  std::string store_unusual = sto_bytes(sample_store());
  put32(store_unusual, 0x2C, 0x9C);  // purchased types before the items for sale
  std::string area_unusual = are_bytes(true, {{5, 6, 1, 2}});
  area_unusual += "trailing section";
  Game start;
  start.starting = true;
  std::string gam_unusual = gam_bytes(start);
  put32(gam_unusual, 32, get32(gam_unusual, 32) + 4);
  std::string gam_short = "GAMEV1.1" + std::string(40, '\0');
  std::string wrong_sig = "CRE V2.2" + cre_bytes(sample_creature()).substr(8);

  struct Case {
    const char* file;
    std::string bytes;
    const char* patch;
    const char* error;
  } cases[] = {
      {"x.cre", "CRE V1.0" + std::string(300, '\0'), "ADD_KNOWN_SPELL ~A~ #1 ~wizard~",
       "ADD_KNOWN_SPELL: override/x.cre is too short for a creature header (308 bytes; at "
       "least 716 needed)"},
      {"x.cre", past_end, "REMOVE_KNOWN_SPELL ~A~",
       "REMOVE_KNOWN_SPELL: override/x.cre is damaged: its known spells (12000 bytes at "
       "offset 724)"},
      {"x.cre", effects_last_bytes, "ADD_CRE_ITEM ~RING02~ #0 #0 #0 ~NONE~ ~LRING~",
       "ADD_CRE_ITEM: override/x.cre has its sections in an unusual order: its effects"},
      {"x.cre", cre_bytes(sample_creature()), "ADD_CRE_ITEM ~LONGNAME9~ #0 #0 #0 ~NONE~ ~LRING~",
       "ADD_CRE_ITEM: the item name LONGNAME9 is longer than 8 characters"},
      {"x.cre", wrong_sig, "ADD_CRE_ITEM ~RING02~ #0 #0 #0 ~NONE~ ~LRING~",
       "(ERROR: ADD_CRE_ITEM: Unknown cre version: CRE V2.2)"},
      {"x.cre", wrong_sig, "ADD_KNOWN_SPELL ~A~ #1 ~wizard~",
       "(ERROR: ADD_NEW_SPELL: Unknown cre version CRE V2.2)"},
      {"x.cre", wrong_sig, "REMOVE_KNOWN_SPELL ~A~",
       "(ERROR: REMOVE_KNOWN_SPELL: Unknown cre version CRE V2.2)"},
      {"x.sto", store_unusual, "ADD_STORE_ITEM ~RING02~ #0 #0 #0 ~NONE~ #1",
       "ADD_STORE_ITEM: override/x.sto has its sections in an unusual order: its purchased "
       "item types"},
      {"x.sto", "STORV1.0", "ADD_STORE_ITEM ~RING02~ #0 #0 #0 ~NONE~ #1",
       "ADD_STORE_ITEM: override/x.sto is too short for a store header"},
      {"x.are", area_unusual, "ADD_MAP_NOTE #1 #2 ~RED~ #1",
       "ADD_MAP_NOTE: override/x.are has its sections in an unusual order: its map notes"},
      {"x.are", "AREAV2.0" + std::string(300, '\0'), "ADD_MAP_NOTE #1 #2 ~RED~ #1",
       "(ADD_MAP_NOTE: Unknown area version AREAV2.0)"},
      {"baldur.gam", gam_unusual, "PATCH_GAM ~tvnpc~ ~AR0602~ #1 #2",
       "PATCH_GAM: ./override/BALDUR.GAM has its sections in an unusual order: its party members"},
      {"baldur.gam", gam_short, "PATCH_GAM ~tvnpc~ ~AR0602~ #1 #2",
       "PATCH_GAM: ./override/BALDUR.GAM is too short for a saved-game header (48 bytes"},
      {"baldur.gam", gam_bytes(start), "PATCH_GAM ~tvnpc~ ~AREA06021~ #1 #2",
       "PATCH_GAM: the area name AREA06021 is longer than 8 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    write_file_bytes(dir_ + "/override/" + c.file, c.bytes);
    const std::string out =
        install(std::string("COPY_EXISTING ~") + c.file + "~ ~override~ " + c.patch, false);
    EXPECT_TRUE(contains(out, c.error)) << out;
    remove_tree(dir_ + "/override/" + c.file);
  }
}

// A saved game that cannot be patched stops the patch before any saved game is written.
TEST_F(StructurePatchTest, OneBadSavedGameLeavesEverySavedGameAlone) {
  write_file_bytes(dir_ + "/mod/tvnpc.cre", "CRE V1.0");
  Game saved;
  const std::string good = gam_bytes(saved);
  write_file_bytes(dir_ + "/save/000000001-A/baldur.gam", good);
  write_file_bytes(dir_ + "/mpsave/000000001-B/baldur.gam", "GAMEV2.0" + good.substr(8));
  const std::string out =
      install("COPY ~mod/tvnpc.cre~ ~override~ PATCH_GAM ~tvnpc~ ~AR0602~ #1 #2", false);
  EXPECT_TRUE(contains(out, "(not a valid GAME V1.1 file (wrong sig))")) << out;
  EXPECT_EQ(read_file_bytes(dir_ + "/save/000000001-A/baldur.gam"), good);
}

}  // namespace
}  // namespace tarvo::test
