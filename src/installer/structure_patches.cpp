/*
 * Patches binary creature, store, area and saved-game data by inserting, replacing or removing
 * fixed-size records and correcting the header offsets and counts that this disturbs. An
 * apply_structure_patch overload builds its record from the patch's arguments, reads the header
 * through Layout, checks where the sections lie, and then writes to the buffer, so a failed check
 * leaves the buffer as it was. The checks split sections into those whose offsets are moved along
 * and those that must lie before the inserted bytes. PATCH_GAM differs: its buffer is the creature
 * to add, and the results go to the saved games and the starting game instead.
 */
#include "installer/structure_patches.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/text.h"
#include "base/vars.h"
#include "resources/game.h"
#include "resources/strings.h"

namespace tarvo {
namespace {

using ll = long long;

// A file's first 8 bytes for a message, cut before a NUL byte.
std::string signature_of(std::string_view buf) {
  // A buffer shorter than 8 bytes gives whatever it holds. Without a NUL, find returns npos and
  // the next line keeps the whole text.
  std::string sig(buf.substr(0, 8));
  return sig.substr(0, sig.find('\0'));
}

// Names go into 8-byte fields and are copied at their full length, so this check has to run before
// the copying. A ninth byte would land in the field that follows, for example at offset 32 after
// an area name stored at 24.
void check_name(const char* patch, const char* what, const std::string& name) {
  if (name.size() > 8) {
    throw Error(
        strprintf("%s: the %s name %s is longer than 8 characters", patch, what, name.c_str()));
  }
}

// The name's bytes from the start of a zero-filled record of `size` bytes (the name fits).
std::string record_with_name(const std::string& name, size_t size) {
  std::string record(size, '\0');
  // Replacing as many bytes as the name has keeps the record at exactly `size` bytes and leaves
  // the rest of the name field zero.
  record.replace(0, name.size(), name);
  return record;
}

// The tables hold upper-case words and the comparison is exact. word_value upper-cases its word
// before the lookup, while slot_index passes on the word as it receives it.
struct Word {
  std::string_view word;
  int value;
};

template <size_t N>
std::optional<int> lookup(const Word (&table)[N], std::string_view word) {
  for (const Word& w : table) {
    if (w.word == word) return w.value;
  }
  // An empty optional keeps an unknown word apart from a known one whose value is 0, such as
  // PRIEST or HELMET.
  return std::nullopt;
}

// The value of `word` upper-cased in the table; an unknown word prints the warning
// `before` + word + `after` and gives `fallback`.
template <size_t N>
int word_value(const Word (&table)[N], const std::string& word, const char* before,
               const char* after, int fallback) {
  const std::string upper = upper_ascii(word);
  if (std::optional<int> v = lookup(table, upper)) return *v;
  log_and_print("%s%s%s", before, upper.c_str(), after);
  return fallback;
}

// What one patch checks on one file before it changes anything. Every failure names the
// patch and the file.
class Layout {
 public:
  // The object keeps a reference to the file name and a view of the buffer, with the size taken
  // once here. Its checks and field reads therefore belong before the buffer is resized: an
  // insertion may reallocate the bytes under the view and makes the size stale.
  Layout(const char* patch, const std::string& file, std::string_view buf)
      : patch_(patch), file_(file), buf_(buf), size_(static_cast<int64_t>(buf.size())) {}

  // The file holds at least `needed` bytes of header.
  void header(const char* kind, int64_t needed) {
    // Remembered for within(), which rejects sections that overlap the header. This makes header()
    // the first call on a Layout, before any field is read.
    header_end_ = needed;
    if (size_ < needed) {
      fail(strprintf("is too short for %s header (%lld bytes; at least %lld needed)", kind,
                     static_cast<ll>(size_), static_cast<ll>(needed)));
    }
  }
  // The i32 at `off`, inside the header already checked.
  int64_t field(int64_t off) const { return read_i32(buf_, off); }
  // A count the patch relies on.
  int64_t count(const char* what, int64_t off) const {
    // Used for counts that drive a loop or an address calculation. Counts that merely tell whether
    // a section is present are read with field() and compared with 0, so a negative one there
    // means absent.
    const int64_t n = field(off);
    if (n < 0) fail(strprintf("is damaged: its %s count is %lld", what, static_cast<ll>(n)));
    return n;
  }
  // `count` entries of `entry_size` bytes at `off` lie inside the file, after its header.
  void within(const char* what, int64_t off, int64_t count, int64_t entry_size) const {
    // Comparing with size_ - len also covers a section longer than the file, since the limit is
    // then negative. In a 1000-byte creature with a 716-byte header, 10 known spells take 120
    // bytes and may start from 716 to 880. With a count of 0 the offset must still lie between the
    // header's end and the file's end, because it can serve as an insertion point.
    const int64_t len = count * entry_size;
    if (off < header_end_ || off > size_ - len) {
      fail(
          strprintf("is damaged: its %s (%lld bytes at offset %lld) do not lie within the "
                    "%lld-byte file",
                    what, static_cast<ll>(len), static_cast<ll>(off), static_cast<ll>(size_)));
    }
  }
  // A section (when present) whose offset the patch moves with the bytes it inserts or
  // removes at `point` must lie at or after that point.
  void moved(const char* what, int64_t off, bool present, const char* anchor, int64_t point) const {
    // An offset equal to `point` is accepted: bytes inserted there push the section back by the
    // same amount its offset grows. An absent section is not checked, although the callers adjust
    // its offset all the same.
    if (present && off < point) {
      refuse(
          strprintf("its %s (offset %lld) come before %s (offset %lld), yet this patch "
                    "moves them as if they followed it",
                    what, static_cast<ll>(off), anchor, static_cast<ll>(point)));
    }
  }
  // A section (when present) that the patch leaves in place must lie before `point`,
  // where it inserts bytes.
  void kept(const char* what, int64_t off, bool present, const char* anchor, int64_t point) const {
    // Equality is refused here, unlike in moved(): a section starting exactly at `point` would be
    // pushed back by the insertion while its header offset stayed the same.
    if (present && off >= point) {
      refuse(
          strprintf("its %s (offset %lld) do not come before %s (offset %lld), where this "
                    "patch inserts bytes without moving them",
                    what, static_cast<ll>(off), anchor, static_cast<ll>(point)));
    }
  }
  // For files whose fields may be consistent but whose section order does not suit the patch's
  // fixed set of offset changes. Damaged or oversized files go to fail() directly.
  [[noreturn]] void refuse(const std::string& why) const {
    fail("has its sections in an unusual order: " + why +
         "; refusing to patch it rather than shift the wrong bytes");
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw Error(strprintf("%s: %s %s", patch_, file_.c_str(), what.c_str()));
  }

 private:
  const char* patch_;
  const std::string& file_;
  std::string_view buf_;
  int64_t size_;
  int64_t header_end_ = 0;
};

// ---------------------------------------------------------------- creatures

constexpr int64_t kKnownSpellSize = 12;
constexpr int64_t kCreItemSize = 20;

// Header fields relative to the known-spells offset field, the same in both versions.
enum CreField : int64_t {
  // These values are added to the base that cre_fields returns. With base 672 the slot-table
  // offset is at 672 + 24 = 696 and the header must reach 672 + 44 = 716; with base 776 they are
  // 800 and 820.
  kKnown = 0,
  kKnownCount = 4,
  kMemo = 8,
  kMemoCount = 12,
  kMemorised = 16,
  kMemorisedCount = 20,
  kSlots = 24,
  kItems = 28,
  kItemsCount = 32,
  kEffects = 36,
  kEffectsCount = 40,
  kCreHeaderEnd = 44,
};
// The offsets that move with the known spells.
constexpr int64_t kAfterKnownSpells[] = {kMemo, kMemorised, kSlots, kItems, kEffects};

// Returns the position of the known-spells offset field, from which the other fields are counted.
// A buffer with fewer than 8 bytes matches neither signature and gives nullopt, so callers reject
// it before reading any field.
std::optional<int64_t> cre_fields(std::string_view buf) {
  const std::string_view sig = buf.substr(0, 8);
  if (sig == "CRE V1.0") return 672;
  if (sig == "CRE V9.0") return 776;
  return std::nullopt;
}

// A snapshot of the header as it was before patching. Later writes do not update it, so new values
// are worked out from these old offsets and counts.
struct Cre {
  int64_t base;
  int64_t known, known_count;
  int64_t memo, memo_count, memorised, memorised_count;
  int64_t slots, items, items_count, effects, effects_count;
};

// The header length is checked first because the field reads rely on it. The known-spell and item
// counts must not be negative, whichever creature patch is running; the other counts are left to
// the presence tests of moved() and kept().
Cre read_cre(Layout& l, int64_t base) {
  l.header("a creature", base + kCreHeaderEnd);
  Cre c{};
  c.base = base;
  c.known = l.field(base + kKnown);
  c.known_count = l.count("known-spells", base + kKnownCount);
  c.memo = l.field(base + kMemo);
  c.memo_count = l.field(base + kMemoCount);
  c.memorised = l.field(base + kMemorised);
  c.memorised_count = l.field(base + kMemorisedCount);
  c.slots = l.field(base + kSlots);
  c.items = l.field(base + kItems);
  c.items_count = l.count("items", base + kItemsCount);
  c.effects = l.field(base + kEffects);
  c.effects_count = l.field(base + kEffectsCount);
  return c;
}

// The known spells lie in the file and every later section follows them.
void check_known_spells(const Layout& l, const Cre& c) {
  // This comes first because `end` below is meaningful only once the offset and count are known to
  // fit the file.
  l.within("known spells", c.known, c.known_count, kKnownSpellSize);
  const int64_t end = c.known + kKnownSpellSize * c.known_count;
  const char* anchor = "the end of its known spells";
  l.moved("spell-memorisation info", c.memo, c.memo_count > 0, anchor, end);
  l.moved("memorised spells", c.memorised, c.memorised_count > 0, anchor, end);
  // The slot table has no count in the header, so it is treated as present in every creature.
  l.moved("item-slot table", c.slots, true, anchor, end);
  l.moved("item entries", c.items, c.items_count > 0, anchor, end);
  l.moved("effects", c.effects, c.effects_count > 0, anchor, end);
}

// `delta` is a positive or negative multiple of 12 bytes, so dividing it gives the change in the
// count: removing two spells passes -24 and lowers the count by 2. The known-spells offset stays,
// since that section still starts at the same place. Only the header changes here; the caller
// moves the bytes themselves.
void shift_after_known_spells(std::string& buf, const Cre& c, int64_t delta) {
  for (int64_t f : kAfterKnownSpells) write_i32(buf, c.base + f, read_i32(buf, c.base + f) + delta);
  write_i32(buf, c.base + kKnownCount, c.known_count + delta / kKnownSpellSize);
}

// Item slots.
constexpr int64_t kEmptySlot = 0xFFFF;
constexpr int kShieldSlot = 2;
constexpr int kFirstWeaponSlot = 9;
constexpr int kLastWeaponSlot = 12;
constexpr int kFirstInventorySlot = 21;
constexpr int kLastInventorySlot = 36;
constexpr int kSelectedWeaponSlot = 38;
// The same number slot_index gives for INV15: 21 + 15 - 1 = 35.
constexpr int kInv15 = 35;

std::optional<int> slot_index(std::string_view word) {
  static constexpr Word kSlots[] = {
      {"HELMET", 0}, {"ARMOR", 1},  {"SHIELD", 2}, {"GLOVES", 3}, {"LRING", 4},
      {"RRING", 5},  {"AMULET", 6}, {"BELT", 7},   {"BOOTS", 8},  {"CLOAK", 17},
  };
  if (std::optional<int> v = lookup(kSlots, word)) return v;
  struct Numbered {
    std::string_view prefix;
    int first;  // the slot of number 1
    int last_number;
  };
  static constexpr Numbered kNumbered[] = {
      {"WEAPON", 9, 4}, {"QUIVER", 13, 4}, {"QITEM", 18, 3}, {"INV", 21, 16}};
  // A numbered word maps to the family's first slot plus its number less one, so QITEM2 gives 18 +
  // 2 - 1 = 19. The digits are compared as text: WEAPON01 does not match, and neither does
  // WEAPON5, which is past the family's last number.
  for (const Numbered& n : kNumbered) {
    for (int i = 1; i <= n.last_number; ++i) {
      if (word.size() > n.prefix.size() && word.substr(0, n.prefix.size()) == n.prefix &&
          word.substr(n.prefix.size()) == std::to_string(i)) {
        return n.first + i - 1;
      }
    }
  }
  return std::nullopt;
}

// The slot words, split at runs of blanks and tabs; unknown ones stand for INV15.
std::vector<int> slots_of(const std::string& text) {
  // The order of the words is kept because choose() prefers earlier slots: "SHIELD INV3" gives 2
  // and 23. Text that is empty or all blanks gives an empty list, which the caller must reject
  // before calling choose().
  std::vector<int> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    size_t end = text.find_first_of(" \t", i);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(i, end - i);
    std::optional<int> slot = slot_index(word);
    if (!slot) {
      log_and_print("WARNING: ADD_CRE_ITEM: Unknown slot %s.  Default to INV15 for placement.\n",
                    word.c_str());
      slot = kInv15;
    }
    out.push_back(*slot);
    i = end;
  }
  return out;
}

// The slot table of a creature, at its offset in the buffer (checked to hold slot 38).
struct SlotTable {
  // Each slot is a 16-bit index into the item entries, or 0xFFFF when empty. `at` is the table's
  // offset before the new item is inserted, so the slots have to be edited before the insertion
  // moves the table by 20 bytes. The methods can be const because they write through the
  // reference.
  std::string& buf;
  int64_t at;

  int64_t get(int slot) const { return read_u16(buf, at + 2 * slot); }
  void set(int slot, int64_t v) const { write_u16(buf, at + 2 * slot, v); }
  // The first listed slot that is empty, else the first listed one.
  int choose(const std::vector<int>& listed) const {
    // `listed` must not be empty, as front() has no defined result then. The fallback slot is
    // occupied, and the caller has to move its item out before filling it.
    for (int s : listed) {
      if (get(s) == kEmptySlot) return s;
    }
    return listed.front();
  }
  // Into the first empty inventory slot; dropped (no slot refers to it) when all are full.
  void to_inventory(int64_t v) const {
    for (int s = kFirstInventorySlot; s <= kLastInventorySlot; ++s) {
      if (get(s) == kEmptySlot) {
        set(s, v);
        return;
      }
    }
  }
};

// ---------------------------------------------------------------- stores, areas, games

constexpr int64_t kStoreHeaderEnd = 120;
constexpr int64_t kStorePurchased = 44, kStorePurchasedCount = 48, kStoreSale = 52,
                  kStoreSaleCount = 56, kStoreDrinks = 76, kStoreDrinksCount = 80,
                  kStoreCures = 112, kStoreCuresCount = 116;
constexpr int64_t kSaleEntrySize = 28;

constexpr int64_t kMapNoteSize = 52;

// The last field is the journal offset at 80, four bytes long, which makes 84 bytes the least a
// header may have.
constexpr int64_t kGamHeaderEnd = 84;
constexpr int64_t kGamParty = 32, kGamPartyCount = 36, kGamInventory = 40, kGamInventoryCount = 44,
                  kGamNpcs = 48, kGamNpcCount = 52, kGamGlobals = 56, kGamGlobalsCount = 60,
                  kGamJournalCount = 76, kGamJournal = 80;
constexpr int64_t kGamEntrySize = 352;
constexpr std::string_view kGamSignature = "GAMEV1.1";

struct Gam {
  int64_t party, party_count, inventory, inventory_count, npcs, npc_count;
  int64_t globals, globals_count, journal, journal_count;
};

// The two creature tables are checked against the file because the callers walk their entries. The
// inventory, globals and journal are read as they stand, and each caller compares them with its
// own insertion point.
Gam read_gam(Layout& l, std::string_view buf) {
  if (buf.substr(0, 8) != kGamSignature) throw Error("not a valid GAME V1.1 file (wrong sig)");
  l.header("a saved-game", kGamHeaderEnd);
  Gam g{};
  g.party = l.field(kGamParty);
  g.party_count = l.count("party-members", kGamPartyCount);
  g.inventory = l.field(kGamInventory);
  g.inventory_count = l.field(kGamInventoryCount);
  g.npcs = l.field(kGamNpcs);
  g.npc_count = l.count("non-party-creatures", kGamNpcCount);
  g.globals = l.field(kGamGlobals);
  g.globals_count = l.field(kGamGlobalsCount);
  g.journal = l.field(kGamJournal);
  g.journal_count = l.field(kGamJournalCount);
  l.within("party members", g.party, g.party_count, kGamEntrySize);
  l.within("non-party creatures", g.npcs, g.npc_count, kGamEntrySize);
  return g;
}

// The creature data (offset, size) of creature entry i of a table at `table`.
std::pair<int64_t, int64_t> creature_data(std::string_view buf, int64_t table, int64_t i) {
  // Each 352-byte entry holds the offset of its creature data at byte 4 and the size at byte 8.
  // Both come straight from the file and may be negative or out of range, so callers compare them
  // with their limits.
  const int64_t e = table + kGamEntrySize * i;
  return {read_i32(buf, e + 4), read_i32(buf, e + 8)};
}

void check_size(const Layout& l, int64_t size) {
  if (size > kMaxFileSize) {
    l.fail(strprintf("would grow to %lld bytes, past the %lld bytes a game file may have",
                     static_cast<ll>(size), static_cast<ll>(kMaxFileSize)));
  }
}

// The creature entries of a table whose data the patch leaves in place must hold it before
// `point`.
void check_data_kept(const Layout& l, std::string_view buf, const char* what, int64_t table,
                     int64_t count, int64_t point, const char* anchor) {
  // Entries with a size of 0 or less count as having no data, so their offset is ignored.
  for (int64_t i = 0; i < count; ++i) {
    auto [off, size] = creature_data(buf, table, i);
    l.kept(what, off, size > 0, anchor, point);
  }
}

// A saved game with the creature added as a non-party creature, its data embedded.
std::string add_to_saved_game(const std::string& path, const std::string& gam,
                              const std::string& creature, const tp2::PatchGam& p) {
  // Two pieces go in: the 352-byte entry at `end` and the creature's bytes at the old start of the
  // globals. With end 1000, globals at 5000 and a 1500-byte creature, the entry fills 1000 to
  // 1352, the old creature data moves to 1352 to 5352, the new data follows up to 6852, and the
  // globals begin there.
  Layout l("PATCH_GAM", path, gam);
  const Gam g = read_gam(l, gam);
  const int64_t end = g.npcs + kGamEntrySize * g.npc_count;  // the new entry goes here
  const int64_t len = static_cast<int64_t>(creature.size());
  const char* entries_end = "the end of its non-party creatures";
  const char* globals = "its global variables";
  // The existing creatures' data lies between their entries and the global variables,
  // where the new creature's data goes; the journal follows.
  if (g.globals < end || g.globals > static_cast<int64_t>(gam.size())) {
    l.refuse(
        strprintf("its global variables (offset %lld) do not lie between %s (offset "
                  "%lld) and the end of the file",
                  static_cast<ll>(g.globals), entries_end, static_cast<ll>(end)));
  }
  // The offset of each existing creature is later raised by 352, which is right only for data
  // lying wholly between the entries and the globals. Data elsewhere would move by a different
  // amount or not at all, so it is refused.
  for (int64_t i = 0; i < g.npc_count; ++i) {
    auto [off, size] = creature_data(gam, g.npcs, i);
    if (size < 0)
      l.fail(strprintf("is damaged: creature %lld has a negative size", static_cast<ll>(i)));
    if (size > 0 && (off < end || off > g.globals - size)) {
      l.refuse(
          strprintf("the data of non-party creature %lld (%lld bytes at offset %lld) does "
                    "not lie between %s (offset %lld) and %s (offset %lld)",
                    static_cast<ll>(i), static_cast<ll>(size), static_cast<ll>(off), entries_end,
                    static_cast<ll>(end), globals, static_cast<ll>(g.globals)));
    }
  }
  l.moved("journal", g.journal, g.journal_count > 0, globals, g.globals);
  // The party members, their creature data and the inventory keep their offsets, so they must
  // start before the first inserted byte.
  l.kept("party members", g.party, g.party_count > 0, entries_end, end);
  check_data_kept(l, gam, "party members' data", g.party, g.party_count, end, entries_end);
  l.kept("party inventory", g.inventory, g.inventory_count > 0, entries_end, end);
  check_size(l, static_cast<int64_t>(gam.size()) + kGamEntrySize + len);

  std::string entry(kGamEntrySize, '\0');
  write_u16(entry, 2, 0xFFFF);
  // The offset in the finished file: the entry inserted ahead of it pushes the old start of the
  // globals back by 352, and the creature's data starts exactly there. Its own length counts only
  // for what follows it.
  write_i32(entry, 4, g.globals + kGamEntrySize);
  write_i32(entry, 8, len);
  // The area name takes bytes 24 to 31, with zeros after a shorter name. The caller has limited it
  // to 8 bytes, which keeps it clear of the coordinates at 32 and 34.
  entry.replace(24, p.area.size(), p.area);
  write_u16(entry, 32, p.x);
  write_u16(entry, 34, p.y);

  // This part holds the header and the existing non-party entries and stays at the front of the
  // result, so fields can be changed at their old positions before the pieces are joined.
  std::string head = gam.substr(0, static_cast<size_t>(end));
  // The globals and the journal lie behind both insertions and so move by the entry plus the
  // creature's length, whereas existing creature data lies behind the entry alone and moves by
  // 352.
  write_i32(head, kGamGlobals, g.globals + len + kGamEntrySize);
  write_i32(head, kGamJournal, g.journal + len + kGamEntrySize);
  write_i32(head, kGamNpcCount, g.npc_count + 1);
  for (int64_t i = 0; i < g.npc_count; ++i) {
    const int64_t at = g.npcs + kGamEntrySize * i + 4;
    write_i32(head, at, read_i32(head, at) + kGamEntrySize);
  }
  std::string out;
  out.reserve(gam.size() + entry.size() + creature.size());
  out += head;
  out += entry;
  out.append(gam, static_cast<size_t>(end), static_cast<size_t>(g.globals - end));
  out += creature;
  out.append(gam, static_cast<size_t>(g.globals));
  return out;
}

// The starting game with the creature added as a non-party creature that the game loads by
// name: the entry goes after the last non-party creature, where the party members begin.
std::string add_to_starting_game(const std::string& path, const std::string& gam,
                                 const std::string& creature_name, const tp2::PatchGam& p) {
  Layout l("PATCH_GAM", path, gam);
  const Gam g = read_gam(l, gam);
  const int64_t end = g.npcs + kGamEntrySize * g.npc_count;
  const char* party = "its party members";
  // The entry is inserted at the party offset, so the two tables have to touch. With a gap between
  // them, the new entry would not be the next element of the non-party table.
  if (g.party != end) {
    l.refuse(
        strprintf("its party members (offset %lld) do not follow the end of its non-party "
                  "creatures (offset %lld), where the new creature goes",
                  static_cast<ll>(g.party), static_cast<ll>(end)));
  }
  // The inventory offset is rewritten as the party offset plus 352, not as its own old value plus
  // 352. That is correct only when both sections start together; an empty inventory has nothing to
  // misplace.
  if (g.inventory_count > 0 && g.inventory != g.party) {
    l.refuse(
        strprintf("its party inventory (offset %lld) does not begin where %s do (offset "
                  "%lld), yet this patch moves it there",
                  static_cast<ll>(g.inventory), party, static_cast<ll>(g.party)));
  }
  l.kept("global variables", g.globals, g.globals_count > 0, party, g.party);
  l.moved("journal", g.journal, g.journal_count > 0, party, g.party);
  // No data offset in either table is changed, so the creature data of both must start before the
  // insertion point.
  check_data_kept(l, gam, "non-party creatures' data", g.npcs, g.npc_count, g.party, party);
  check_data_kept(l, gam, "party members' data", g.party, g.party_count, g.party, party);
  check_size(l, static_cast<int64_t>(gam.size()) + kGamEntrySize);

  std::string entry(kGamEntrySize, '\0');
  // The name goes into bytes 12 to 19, while the data offset and size at 4 and 8 stay zero because
  // no creature data is embedded here. add_to_saved_game does the reverse.
  entry.replace(12, creature_name.size(), creature_name);
  entry.replace(24, p.area.size(), p.area);
  write_u16(entry, 32, p.x);
  write_u16(entry, 34, p.y);
  // The end positions are exclusive, so these two lines set bytes 140 to 147 and 180 to 185.
  std::fill(entry.begin() + 140, entry.begin() + 148, '\xFF');
  std::fill(entry.begin() + 180, entry.begin() + 186, '\xFF');

  std::string out = gam;
  write_i32(out, kGamParty, g.party + kGamEntrySize);
  write_i32(out, kGamInventory, g.party + kGamEntrySize);
  write_i32(out, kGamJournal, g.journal + kGamEntrySize);
  write_i32(out, kGamNpcCount, g.npc_count + 1);
  out.insert(static_cast<size_t>(g.party), entry);
  return out;
}

}  // namespace

// The new spell becomes the first of the list, so the known-spells offset still holds and the
// sections behind it move by 12 bytes. The record has the name at 0, the level at 8 and the type
// at 10. The header lies before the insertion point, as within() has established, so its fields
// are not displaced.
void apply_structure_patch(TpEnv&, const std::string& file, std::string& buf,
                           const tp2::AddKnownSpell& p) {
  check_name("ADD_KNOWN_SPELL", "spell", p.spell);
  std::string record = record_with_name(p.spell, kKnownSpellSize);
  write_u16(record, 8, p.level);
  static constexpr Word kTypes[] = {{"PRIEST", 0}, {"WIZARD", 1}, {"INNATE", 2}};
  write_u16(record, 10,
            word_value(kTypes, p.type, "WARNING: ADD_NEW_SPELL: Unknown flag ",
                       ".  Defaulting to INNATE for spell type.\n", 2));

  const std::optional<int64_t> base = cre_fields(buf);
  if (!base) throw Error("ERROR: ADD_NEW_SPELL: Unknown cre version " + signature_of(buf));
  Layout l("ADD_KNOWN_SPELL", file, buf);
  const Cre c = read_cre(l, *base);
  check_known_spells(l, c);
  shift_after_known_spells(buf, c, kKnownSpellSize);
  buf.insert(static_cast<size_t>(c.known), record);
}

// Each stored name is upper-cased before the search, so the names in p.spells match only if they
// are upper-case too. All entries with a listed name go, repeated ones included, and the others
// keep their order.
void apply_structure_patch(TpEnv&, const std::string& file, std::string& buf,
                           const tp2::RemoveKnownSpell& p) {
  const std::optional<int64_t> base = cre_fields(buf);
  if (!base) throw Error("ERROR: REMOVE_KNOWN_SPELL: Unknown cre version " + signature_of(buf));
  Layout l("REMOVE_KNOWN_SPELL", file, buf);
  const Cre c = read_cre(l, *base);
  check_known_spells(l, c);
  std::string kept;
  int64_t removed = 0;
  for (int64_t i = 0; i < c.known_count; ++i) {
    const int64_t at = c.known + kKnownSpellSize * i;
    const std::string name = upper_ascii(read_text_field(buf, at, 8));
    if (std::find(p.spells.begin(), p.spells.end(), name) != p.spells.end()) {
      ++removed;
    } else {
      kept.append(buf, static_cast<size_t>(at), kKnownSpellSize);
    }
  }
  // Without a match the buffer stays byte for byte the same, though the layout checks above have
  // already run and can fail even then.
  if (removed == 0) return;
  // With 2 of 5 spells removed, the delta is -24, the count becomes 3, and the 60 bytes of the old
  // list are replaced by the 36 bytes kept.
  shift_after_known_spells(buf, c, -kKnownSpellSize * removed);
  buf.replace(static_cast<size_t>(c.known), static_cast<size_t>(kKnownSpellSize * c.known_count),
              kept);
}

void apply_structure_patch(TpEnv& env, const std::string& file, std::string& buf,
                           const tp2::AddCreItem& p) {
  const std::string name = env.vars.substitute_vars(p.item);
  // The length is checked after variables are substituted, because the resulting name is what has
  // to fit.
  check_name("ADD_CRE_ITEM", "item", name);
  std::string entry = record_with_name(name, kCreItemSize);
  for (int i = 0; i < 3; ++i) write_u16(entry, 10 + 2 * i, p.charges[i]);
  static constexpr Word kFlags[] = {
      {"NONE", 0},
      {"IDENTIFIED", 1},
      {"UNSTEALABLE", 2},
      {"IDENTIFIED&UNSTEALABLE", 3},
      {"STOLEN", 4},
      {"IDENTIFIED&STOLEN", 5},
      {"UNDROPPABLE", 8},
      {"IDENTIFIED&UNDROPPABLE", 9},
      {"UNSTEALABLE&UNDROPPABLE", 10},
      {"IDENTIFIED&UNSTEALABLE&UNDROPPABLE", 11},
      {"STOLEN&UNDROPPABLE", 12},
      {"IDENTIFIED&STOLEN&UNDROPPABLE", 13},
  };
  // Combined flags are looked up as whole phrases, so the order of the words matters:
  // UNSTEALABLE&IDENTIFIED is not in the table and gives the warning and 0.
  write_i32(entry, 16,
            word_value(kFlags, p.flags, "WARNING: ADD_CRE_ITEM: Unknown flag ",
                       ".  Defaulting to NONE for flags.\n", 0));
  const std::vector<int> listed = slots_of(p.slot);
  if (listed.empty()) throw Error("ADD_CRE_ITEM " + name + ": no slot given");

  const std::optional<int64_t> base = cre_fields(buf);
  if (!base) throw Error("ERROR: ADD_CRE_ITEM: Unknown cre version: " + signature_of(buf));
  Layout l("ADD_CRE_ITEM", file, buf);
  const Cre c = read_cre(l, *base);
  l.within("item entries", c.items, c.items_count, kCreItemSize);
  // Slots 0 to 38 at two bytes each make 78 bytes, which covers every slot read or written below.
  l.within("item-slot table", c.slots, kSelectedWeaponSlot + 1, 2);
  // The new entry goes after the last one; only the slot table may follow.
  const int64_t end = c.items + kCreItemSize * c.items_count;
  const char* anchor = "the end of its item entries";
  l.moved("item-slot table", c.slots, true, anchor, end);
  l.kept("known spells", c.known, c.known_count > 0, anchor, end);
  l.kept("spell-memorisation info", c.memo, c.memo_count > 0, anchor, end);
  l.kept("memorised spells", c.memorised, c.memorised_count > 0, anchor, end);
  l.kept("effects", c.effects, c.effects_count > 0, anchor, end);

  const SlotTable slots{buf, c.slots};
  const int chosen = slots.choose(listed);
  // The header gets the table's future offset, while `slots` goes on using the old one until the
  // entry is inserted.
  write_i32(buf, c.base + kSlots, c.slots + kCreItemSize);
  write_i32(buf, c.base + kItemsCount, c.items_count + 1);
  // An equipped two-handed item clears the shield slot first. The chosen slot is read afterwards
  // because the shield may just have landed in it: if INV1 is chosen and is the first empty slot,
  // the shield goes there and is then moved on as the occupant.
  if (p.equip && p.twohanded) {
    const int64_t shield = slots.get(kShieldSlot);
    if (shield != kEmptySlot) slots.to_inventory(shield);
    slots.set(kShieldSlot, kEmptySlot);
  }
  const int64_t occupant = slots.get(chosen);
  if (occupant != kEmptySlot) slots.to_inventory(occupant);
  // The new entry is appended after the existing ones, so its zero-based index equals the old
  // count.
  slots.set(chosen, c.items_count);
  if (p.equip) {
    const int again = slots.choose(listed);
    if (again >= kFirstWeaponSlot && again <= kLastWeaponSlot) {
      slots.set(kSelectedWeaponSlot, again - 10);
    }
  }
  // Inserted last, since this moves the slot table and leaves the offset held by `slots` out of
  // date.
  buf.insert(static_cast<size_t>(end), entry);
}

void apply_structure_patch(TpEnv& env, const std::string& file, std::string& buf,
                           const tp2::AddStoreItem& p) {
  const std::string name = upper_ascii(env.vars.substitute_vars(p.item));
  check_name("ADD_STORE_ITEM", "item", name);
  int64_t supply = 0;
  // A missing supply word means limited without a warning; an unrecognised one also means limited,
  // but is reported.
  if (p.supply) {
    const std::string word = upper_ascii(*p.supply);
    if (word == "UNLIMITED") {
      supply = 1;
    } else if (word != "LIMITED") {
      log_and_print(
          "WARNING: ADD_STORE_ITEM: Unknown value %s. Defaulting to 0 (limited) for supply.\n",
          word.c_str());
    }
  }
  static constexpr Word kFlags[] = {{"IDENTIFIED", 1},
                                    {"UNSTEALABLE", 2},
                                    {"IDENTIFIED&UNSTEALABLE", 3},
                                    {"STOLEN", 4},
                                    {"IDENTIFIED&STOLEN", 5}};
  const int flags = word_value(kFlags, p.flags, "WARNING: ADD_STORE_ITEM: Unknown flag ",
                               ".  Defaulting to 0 for flags.\n", 0);
  std::string entry = record_with_name(name, kSaleEntrySize);
  for (int i = 0; i < 3; ++i) write_u16(entry, 10 + 2 * i, p.charges[i]);
  write_i32(entry, 16, flags);
  // An unlimited supply stores a stock of 1 whatever p.stock says.
  write_i32(entry, 20, supply == 1 ? 1 : p.stock);
  write_i32(entry, 24, supply);

  Layout l("ADD_STORE_ITEM", file, buf);
  l.header("a store", kStoreHeaderEnd);
  const int64_t sale = l.field(kStoreSale);
  const int64_t count = l.count("items-for-sale", kStoreSaleCount);
  l.within("items for sale", sale, count, kSaleEntrySize);
  // If the item is listed more than once, the last match is remembered. Stored names are compared
  // as they are with the upper-cased new name, so an entry stored in lower case is not a match.
  std::optional<int64_t> last;
  for (int64_t i = 0; i < count; ++i) {
    if (read_text_field(buf, sale + kSaleEntrySize * i, 8) == name) last = i;
  }
  if (last && !p.plus) {
    log_and_print("%s.ITM is already in the store.  Skipping...\n", name.c_str());
    return;
  }
  // Overwriting an entry of the same size moves nothing, so no offset or count changes and the
  // order checks below are not needed.
  if (last) {
    buf.replace(static_cast<size_t>(sale + kSaleEntrySize * *last), kSaleEntrySize, entry);
    return;
  }
  const int64_t end = sale + kSaleEntrySize * count;
  const char* anchor = "the end of its items for sale";
  // The new entry goes in front of the others, so the sale offset stays valid and is not
  // rewritten. Purchased types and cures must follow the whole sale table because their offsets
  // grow by 28; drinks must start before it because their offset is kept.
  const int64_t purchased = l.field(kStorePurchased);
  const int64_t cures = l.field(kStoreCures);
  l.moved("purchased item types", purchased, l.field(kStorePurchasedCount) > 0, anchor, end);
  l.moved("cures", cures, l.field(kStoreCuresCount) > 0, anchor, end);
  l.kept("drinks", l.field(kStoreDrinks), l.field(kStoreDrinksCount) > 0, "its items for sale",
         sale);
  log_and_print("Patching %s.ITM into store...\n", name.c_str());
  write_i32(buf, kStorePurchased, purchased + kSaleEntrySize);
  write_i32(buf, kStoreCures, cures + kSaleEntrySize);
  write_i32(buf, kStoreSaleCount, count + 1);
  buf.insert(static_cast<size_t>(sale), entry);
}

void apply_structure_patch(TpEnv& env, const std::string& file, std::string& buf,
                           const tp2::AddMapNote& p) {
  static constexpr Word kColours[] = {{"GRAY", 0},     {"VIOLET", 1},   {"GREEN", 2},
                                      {"ORANGE", 3},   {"RED", 4},      {"BLUE", 5},
                                      {"DARKBLUE", 6}, {"LIGHTGRAY", 7}};
  const int colour = word_value(kColours, p.colour, "WARNING: ADD_MAP_NOTE: Unknown flag ",
                                ".  Defaulting to GRAY for flags.\n", 0);
  StrRef text = 0;
  // Any failure to resolve the text is reported and replaced by the short error "resolve", before
  // the area buffer has been changed.
  try {
    text = resolve_text_ref(env.game, env.text, p.text);
  } catch (const Error&) {
    log_and_print("ERROR: ADD_MAP_NOTE: cannot resolve SAY patch\n");
    throw Error("resolve");
  }
  std::string note(kMapNoteSize, '\0');
  write_u16(note, 0, p.x);
  write_u16(note, 2, p.y);
  write_i32(note, 4, text);
  write_u16(note, 8, 1);
  write_u16(note, 10, colour);

  const std::string_view sig = std::string_view(buf).substr(0, 8);
  // The version decides where the offset and count of the map notes stand: 196 and 200, or 212 and
  // 216. The header must therefore reach 204 or 220 bytes; -1 marks an unknown signature.
  const int64_t fields = sig == "AREAV1.0" ? 196 : sig == "AREAV9.1" ? 212 : -1;
  if (fields < 0) throw Error("ADD_MAP_NOTE: Unknown area version " + signature_of(buf));
  Layout l("ADD_MAP_NOTE", file, buf);
  l.header("an area", fields + 8);
  const int64_t size = static_cast<int64_t>(buf.size());
  int64_t offset = l.field(fields);
  const int64_t count = l.count("map-notes", fields + 4);
  if (count == 0) {
    // No notes yet: they start with this one, at the end of the file.
    offset = size;
  } else {
    l.within("map notes", offset, count, kMapNoteSize);
    // Appending keeps the notes contiguous only if they end the file. Two notes at offset 1000
    // need a file of exactly 1000 + 2 * 52 = 1104 bytes, which then grows to 1156.
    if (offset + kMapNoteSize * count != size) {
      l.refuse(
          strprintf("its map notes (offset %lld) are not the last section of the file, "
                    "yet this patch appends the new note to them",
                    static_cast<ll>(offset)));
    }
  }
  check_size(l, size + kMapNoteSize);
  write_i32(buf, fields, offset);
  write_i32(buf, fields + 4, count + 1);
  buf += note;
}

// Here `buf` is the creature's own data and is not modified. Saved games get those bytes embedded,
// while the starting game gets just the name. Both names are checked up front because the
// functions that build the entries copy them without a length test.
void apply_structure_patch(TpEnv& env, const std::string&, std::string& buf,
                           const tp2::PatchGam& p) {
  const std::string creature_name = upper_ascii(p.creature);
  check_name("PATCH_GAM", "creature", creature_name);
  check_name("PATCH_GAM", "area", p.area);
  const LoadedResource start = load_resource(env.game, "PATCH_GAM", true, "BALDUR", "GAM");
  // Built before the saved games are touched, so an unsuitable starting game stops the patch with
  // nothing written.
  const std::string new_start = add_to_starting_game(start.path, start.bytes, creature_name, p);
  std::vector<std::string> saves;
  for (const char* dir : {"save", "mpsave"}) {
    std::vector<std::string> entries = list_directory(dir);
    // Sorting makes the order of the work and of the messages independent of the order in which
    // the directory is listed.
    std::sort(entries.begin(), entries.end());
    for (const std::string& e : entries) {
      const std::string d = std::string(dir) + "/" + e;
      if (e != "." && e != ".." && is_directory(d)) saves.push_back(d);
    }
  }
  // Every saved game is checked before any is written: all of them get the creature, or
  // none does. (Loaded twice rather than kept: there may be hundreds.)
  for (const std::string& d : saves)
    add_to_saved_game(d + "/baldur.gam", load_file(d + "/baldur.gam"), buf, p);
  for (const std::string& d : saves) {
    log_and_print("Patching baldur.gam in directory %s\n", d.c_str());
    const std::string path = d + "/baldur.gam";
    // The file is loaded and patched again in full, so the checks run a second time just before
    // the result replaces it.
    write_file_no_backup(path, add_to_saved_game(path, load_file(path), buf, p));
  }
  log_and_print("Patching starting baldur.gam (for new games)...\n");
  // Through the backups: the starting game is game data, and uninstalling gives it back.
  write_file("override/baldur.gam", new_start);
}

}  // namespace tarvo
