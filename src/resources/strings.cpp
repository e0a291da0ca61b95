/*
 * Turns the forms a text can take in source (an index, a literal, a translation number or a forced
 * overwrite) into numbers of the game's string tables. A literal is first looked for among the
 * existing entries, then among the queued strings, and only then queued under a provisional number
 * that becomes real at commit. Translations are followed through the table on top of the stack in
 * TextState, while a forced text overwrites its entry as soon as it is resolved. Provisional
 * numbers match the later entries only if the male table keeps its length from the first queued
 * string until commit_pending_strings.
 */
#include "resources/strings.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/output.h"
#include "base/timings.h"
#include "resources/game.h"

namespace tarvo {

namespace {

// A translation that leads back to itself (@1 = @2, @2 = @1 kept unresolved) would recurse
// for ever; no real chain is anywhere near this long.
constexpr int kMaxTranslationDepth = 1000;

// The shifts of the old seed make the result depend on the order of the calls, so a text moved
// from a male to a female field normally hashes differently.
void combine(size_t& seed, std::string_view s) {
  seed ^= std::hash<std::string_view>{}(s) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

[[noreturn]] void no_translation(int32_t n) {
  log_and_print("ERROR: No translation provided for @%d\n", static_cast<int>(n));
  throw NotFound(strprintf("No translation provided for @%d", static_cast<int>(n)));
}

[[noreturn]] void translation_loop(int32_t n) {
  throw Error(strprintf("translation @%d refers to itself", static_cast<int>(n)));
}

bool in_table(const Tlk& table, StrRef n) {
  return n >= 0 && static_cast<size_t>(n) < table.size();
}

// Declared early because it and replacement_entries call each other: a forced text inside a
// replacement sets its own entry first.
void set_string_at(GameContext& game, const TextState& state, StrRef n, const TextRef& ref,
                   bool allow_strref, int depth);

// The phases that every literal resolved is timed under (named once: a name past the
// short-string length would cost an allocation per literal).
const std::string kFindLocalPhase = "find local string";
const std::string kToAddPhase = "strings to add";

// The newest identical entry, or the queued (or newly queued) string. `t` is a LiteralText,
// const or to be taken over by the queue.
template <class Text>
StrRef resolve_literal(GameContext& game, TextState& state, Text&& t) {
  // The phases nest: queueing runs inside the lookup's timed call, and is not entered at all when
  // an existing entry matches.
  return timed(kFindLocalPhase, [&]() -> StrRef {
    if (auto found = find_existing_entry(game, t)) return *found;
    return timed(kToAddPhase, [&]() -> StrRef {
      // An empty queue starts at the table's length, whoever loaded the game.
      if (state.pending.empty()) state.pending.start_at(static_cast<StrRef>(game.dialog.size()));
      return state.pending.find_or_add(std::forward<Text>(t));
    });
  });
}

// An index is returned without a range check, so it may also be a provisional number. The other
// forms recurse or end in resolve_literal.
StrRef resolve(GameContext& game, TextState& state, const TextRef& ref, int depth) {
  if (ref.is_by_index()) return ref.number();
  if (ref.is_forced()) {
    // Translations and forced texts share one depth count, so a loop that mixes both also ends in
    // an Error instead of exhausting the stack. Starting from 0, depths up to 1000 pass and 1001
    // throws.
    if (depth > kMaxTranslationDepth) translation_loop(ref.number());
    // This happens on every resolve of the same forced text, and each one adds another record to
    // the change log.
    set_string_at(game, state, ref.number(), ref.forced_body(), true, depth + 1);
    return ref.number();
  }
  if (ref.is_by_translation()) {
    if (depth > kMaxTranslationDepth) translation_loop(ref.number());
    return resolve(game, state, translation_of(state, ref.number()), depth + 1);
  }
  return resolve_literal(game, state, ref.text());
}

// Unlike resolve, this neither queues a literal nor applies a forced text, so a message can be
// built without changing the game. Only the male text is used.
std::string text_of(const GameContext& game, const TextState& state, const TextRef& ref,
                    int depth) {
  if (ref.is_literal()) return ref.text().male;
  if (ref.is_by_translation()) {
    if (depth > kMaxTranslationDepth) translation_loop(ref.number());
    return text_of(game, state, translation_of(state, ref.number()), depth + 1);
  }
  // Until it is used, a forced text is what it will put into its entry.
  if (ref.is_forced()) {
    if (depth > kMaxTranslationDepth) translation_loop(ref.number());
    return text_of(game, state, ref.forced_body(), depth + 1);
  }
  StrRef n = ref.number();
  if (!in_table(game.dialog, n)) {
    // A number handed out for a queued string names that string until the commit.
    if (const LiteralText* t = state.pending.text_of(n)) {
      try {
        return quote(t->male);
      } catch (const Error&) {
        return t->male;
      }
    }
  }
  try {
    return display(game.dialog, n, true);
  } catch (const Error&) {
    // No delimiter fits the text: show it bare rather than fail a message.
    return game.dialog[static_cast<size_t>(n)].text.str();
  }
}

// The (male, female) entries that `ref` stands for in set_string.
std::pair<TlkEntry, TlkEntry> replacement_entries(GameContext& game, const TextState& state,
                                                  const TextRef& ref, bool allow_strref,
                                                  int depth) {
  if (ref.is_forced()) {
    // !M inside: entry M is overwritten first, then copied like #M.
    if (depth > kMaxTranslationDepth) translation_loop(ref.number());
    set_string_at(game, state, ref.number(), ref.forced_body(), true, depth + 1);
    // Passing true lets a forced text through even where the caller refuses #strrefs, because the
    // flag is not consulted for this form.
    return replacement_entries(game, state, TextRef::by_index(ref.number()), true, depth + 1);
  }
  if (ref.is_literal()) {
    const LiteralText& t = ref.text();
    return new_entries(t.male, t.male_sound, t.female, t.female_sound);
  }
  if (ref.is_by_translation()) {
    if (depth > kMaxTranslationDepth) translation_loop(ref.number());
    // The caller's flag travels along: with #strrefs refused, @5 bound to #7 is refused just as #7
    // itself would be.
    return replacement_entries(game, state, translation_of(state, ref.number()), allow_strref,
                               depth + 1);
  }
  if (!allow_strref) throw Error("SET_STRING does not allow #strrefs");
  StrRef m = ref.number();
  // A queued string's provisional number starts at the table's length, so it is refused here until
  // the commit has made it a real entry.
  if (!in_table(game.dialog, m)) {
    log_and_print("SET_STRING %d out of range 0 -- %d\n", static_cast<int>(m),
                  static_cast<int>(game.dialog.size()));
    throw Error("SET_STRING out of range");
  }
  const TlkEntry& male = game.dialog[static_cast<size_t>(m)];
  const Tlk* female = game.female();
  // The pair holds copies of whole entries, so overwriting the target afterwards cannot disturb
  // the source, even when both are the same entry. Where the female table is absent or too short,
  // the male entry fills both halves.
  if (female != nullptr && in_table(*female, m)) return {male, (*female)[static_cast<size_t>(m)]};
  return {male, male};
}

}  // namespace

// ---- values ----

size_t LiteralTextHash::operator()(const LiteralText& t) const noexcept {
  size_t seed = 0;
  combine(seed, t.male);
  combine(seed, t.male_sound);
  combine(seed, t.female);
  combine(seed, t.female_sound);
  return seed;
}

TextRef TextRef::literal(std::string text, std::string sound) {
  LiteralText t;
  // The female fields are copied first, since the moves below leave the parameters without a
  // dependable value.
  t.female = text;
  t.female_sound = sound;
  t.male = std::move(text);
  t.male_sound = std::move(sound);
  return TextRef(std::move(t));
}

TextRef TextRef::forced(int32_t n, TextRef body) {
  // The shared pointer lets a TextRef contain another one, and copies of a forced text share a
  // single immutable body.
  return TextRef(Forced{n, std::make_shared<const TextRef>(std::move(body))});
}

bool TextRef::Forced::operator==(const Forced& o) const {
  // Bodies are compared by value; a defaulted comparison would compare the pointers and call two
  // equal texts different.
  return n == o.n && *body == *o.body;
}

int32_t TextRef::number() const {
  if (auto* i = std::get_if<ByIndex>(&v_)) return i->n;
  if (auto* t = std::get_if<ByTranslation>(&v_)) return t->n;
  if (auto* f = std::get_if<Forced>(&v_)) return f->n;
  return 0;
}

const TextRef& TextRef::forced_body() const {
  if (auto* f = std::get_if<Forced>(&v_)) return *f->body;
  throw Error("internal error: " + describe(*this) + " is not a forced text");
}

const LiteralText& TextRef::text() const {
  if (auto* t = std::get_if<LiteralText>(&v_)) return *t;
  // describe only uses the accessors that fit the form it has tested, so building this message
  // cannot lead back here.
  throw Error("internal error: " + describe(*this) + " is not a literal text");
}

std::string describe(const TextRef& ref) {
  if (ref.is_by_index()) return strprintf("#%d", static_cast<int>(ref.number()));
  if (ref.is_by_translation()) return strprintf("@%d", static_cast<int>(ref.number()));
  if (ref.is_forced()) {
    return strprintf("!%d ", static_cast<int>(ref.number())) + describe(ref.forced_body());
  }
  const LiteralText& t = ref.text();
  std::string out = "~" + t.male + "~";
  if (!t.male_sound.empty()) out += " [" + t.male_sound + "]";
  // One differing field is enough to print the whole female half. Text Hi with male sound A and
  // female sound B gives ~Hi~ [A] ~Hi~ [B], but with sound A in both it gives just ~Hi~ [A].
  if (t.female != t.male || t.female_sound != t.male_sound) {
    out += " ~" + t.female + "~";
    if (!t.female_sound.empty()) out += " [" + t.female_sound + "]";
  }
  return out;
}

std::vector<int32_t> TranslationTable::numbers() const {
  std::vector<int32_t> out;
  out.reserve(map_.size());
  for (const auto& [n, ref] : map_) out.push_back(n);
  // The map iterates in no particular order, so the ascending order comes from this sort alone.
  std::sort(out.begin(), out.end());
  return out;
}

void PendingStrings::start_at(StrRef count) {
  // Ignored once something is queued: numbers already handed out are counted from first_ and must
  // keep their meaning.
  if (queue_.empty()) first_ = next_ = count;
}

std::optional<StrRef> PendingStrings::find(const LiteralText& t) const {
  // Checked before hashing, so a lookup in an empty index costs no hash.
  if (slots_.empty()) return std::nullopt;
  return find(t, LiteralTextHash{}(t));
}

std::optional<StrRef> PendingStrings::find(const LiteralText& t, size_t h) const {
  if (slots_.empty()) return std::nullopt;
  // The slot count is a power of two, so the mask replaces a modulo: with 64 slots, hash 130
  // starts at slot 2. A collision moves on to the next slot, wrapping at the end, and the loop is
  // sure to stop because at least half the slots are free.
  const size_t mask = slots_.size() - 1;
  for (size_t s = h & mask; slots_[s] != 0; s = (s + 1) & mask) {
    const size_t k = slots_[s] - 1;
    // Comparing the stored hash first leaves the four string comparisons for near-certain matches.
    if (hashes_[k] == h && queue_[k] == t) return first_ + static_cast<StrRef>(k);
  }
  return std::nullopt;
}

// Needs hashes_[k] to be filled in and a free slot to exist. It does not look for duplicates; the
// callers index each position once after clearing the slots, or once when it is appended.
void PendingStrings::insert(size_t k) {
  const size_t mask = slots_.size() - 1;
  size_t s = hashes_[k] & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  slots_[s] = static_cast<uint32_t>(k + 1);
}

void PendingStrings::reserve(size_t n) {
  const size_t total = queue_.size() + n;
  queue_.reserve(total);
  hashes_.reserve(total);
  // Four slots per text, rounded up to a power of two: 20 texts ask for 80 and get 128, while 10
  // get the minimum of 64.
  const size_t slots = std::bit_ceil(std::max<size_t>(64, 4 * total));
  if (slots > slots_.size()) {  // the same sizes add() grows to, so lookups stay alike
    slots_.assign(slots, 0);
    for (size_t k = 0; k < queue_.size(); ++k) insert(k);
  }
}

StrRef PendingStrings::find_or_add(const LiteralText& t) {
  const size_t h = LiteralTextHash{}(t);
  if (auto queued = find(t, h)) return *queued;
  return add(t, h);
}

StrRef PendingStrings::find_or_add(LiteralText&& t) {
  const size_t h = LiteralTextHash{}(t);
  // On a hit the argument is left untouched; it is moved from only when it really enters the
  // queue.
  if (auto queued = find(t, h)) return *queued;
  return add(std::move(t), h);
}

StrRef PendingStrings::add(LiteralText t) {
  const size_t h = LiteralTextHash{}(t);
  return add(std::move(t), h);
}

StrRef PendingStrings::add(LiteralText t, size_t h) {
  // Keeps next_ equal to first_ plus the queue's length, which find and text_of rely on to convert
  // between positions and numbers.
  StrRef n = next_++;
  hashes_.push_back(h);
  queue_.push_back(std::move(t));
  // With 64 slots, 32 texts fit; the 33rd makes 66 > 64 and the index grows to bit_ceil(132) =
  // 256. The new text is already in queue_, so the rebuilding loop indexes it too. The very first
  // text also comes this way, as there are no slots yet.
  if (2 * queue_.size() > slots_.size()) {  // at most half full
    slots_.assign(std::bit_ceil(std::max<size_t>(64, 4 * queue_.size())), 0);
    for (size_t k = 0; k < queue_.size(); ++k) insert(k);
  } else {
    insert(queue_.size() - 1);
  }
  return n;
}

// The pointer leads into queue_, so it must not be kept across a later add, reserve or clear. The
// difference is taken in 64 bits so that it cannot overflow.
const LiteralText* PendingStrings::text_of(StrRef n) const {
  if (n < first_ || static_cast<int64_t>(n) - first_ >= static_cast<int64_t>(queue_.size())) {
    return nullptr;
  }
  return &queue_[static_cast<size_t>(n - first_)];
}

void PendingStrings::clear() {
  queue_.clear();
  slots_.clear();
  hashes_.clear();
  // With first_ at 100 and three texts queued, next_ is 103. The commit has added those three
  // entries, so numbering goes on from the new table length.
  first_ = next_;
}

void StringCollector::add(const TextRef& ref) {
  if (!ref.is_literal()) return;
  // The set decides whether the text is new, while items_ keeps the order, which the set would
  // lose.
  if (!seen_.insert(ref.text()).second) return;
  items_.push_back(ref);
}

std::vector<TextRef> StringCollector::newest_first() const {
  return std::vector<TextRef>(items_.rbegin(), items_.rend());
}

// ---- state ----

void set_parse_game(TextState& state, GameContext* game) {
  state.parse_game = game;
  // Unbinding with null leaves the numbering alone, and start_at itself does nothing while strings
  // are queued.
  if (game != nullptr) state.pending.start_at(static_cast<StrRef>(game->dialog.size()));
}

void push_translations_copy(TextState& state) {
  if (state.translations.empty()) {
    // Even an empty stack gains a table, so one pop_translations always undoes one push.
    state.translations.emplace_back();
  } else {
    TranslationTable copy = state.translations.back();
    state.translations.push_back(std::move(copy));
  }
}

void push_translations(TextState& state) { state.translations.emplace_back(); }

void pop_translations(TextState& state) {
  if (!state.translations.empty()) state.translations.pop_back();
}

void add_translations(TextState& state, const TraEntries& entries) {
  if (state.translations.empty()) state.translations.emplace_back();
  TranslationTable& table = state.translations.back();
  for (const TraEntry& e : entries) table.add(e.number, e.text);
}

const TranslationTable* translations_in_force(const TextState& state) {
  return state.translations.empty() ? nullptr : &state.translations.back();
}

// The reference leads into the table in force, so it must not be kept past a change of the
// translation stack. no_translation does not return, which is why found can be dereferenced.
const TextRef& translation_of(const TextState& state, int32_t n) {
  const TranslationTable* table = translations_in_force(state);
  const TextRef* found = table != nullptr ? table->find(n) : nullptr;
  if (found == nullptr) no_translation(n);
  return *found;
}

void note_literal(TextState& state, const TextRef& ref) {
  if (state.collector) state.collector->add(ref);
}

// ---- resolution ----

namespace {

std::optional<StrRef> find_existing(const GameContext& game, std::string_view male,
                                    std::string_view male_sound, std::string_view female_text,
                                    std::string_view female_sound) {
  const Tlk* female = game.female();
  std::optional<StrRef> found;
  // The callback returns true to go on to the next candidate and false to stop. It does not
  // compare the male text again, so that match rests on the index.
  game.dialog_index.for_each(game.dialog, male, [&](StrRef i) {
    const TlkEntry& m = game.dialog[static_cast<size_t>(i)];
    if (m.sound != male_sound) return true;
    // Without a female table the female fields are ignored, and a literal that differs only there
    // reuses the entry. With one, an index beyond its end never matches.
    if (female != nullptr) {
      if (!in_table(*female, i)) return true;
      const TlkEntry& f = (*female)[static_cast<size_t>(i)];
      if (f.text != female_text || f.sound != female_sound) return true;
    }
    found = i;
    return false;
  });
  return found;
}

}  // namespace

std::optional<StrRef> find_existing_entry(const GameContext& game, const LiteralText& t) {
  return find_existing(game, t.male, t.male_sound, t.female, t.female_sound);
}

StrRef resolve_text_ref(GameContext& game, TextState& state, const TextRef& ref) {
  return resolve(game, state, ref, 0);
}

std::string text_of_text_ref(const GameContext& game, const TextState& state, const TextRef& ref) {
  return text_of(game, state, ref, 0);
}

std::string text_of_strref(const GameContext& game, const TextState& state, StrRef n) {
  if (in_table(game.dialog, n)) return game.dialog[static_cast<size_t>(n)].text.str();
  if (const LiteralText* t = state.pending.text_of(n)) return t->male;
  // An unknown number yields a placeholder text rather than an exception.
  return strprintf("<Invalid Strref %d>", static_cast<int>(n));
}

void set_string(GameContext& game, const TextState& state, StrRef n, const TextRef& ref,
                bool allow_strref) {
  set_string_at(game, state, n, ref, allow_strref, 0);
}

namespace {

void set_string_at(GameContext& game, const TextState& state, StrRef n, const TextRef& ref,
                   bool allow_strref, int depth) {
  // Runs before the old entry is read, because a forced text inside may change entry n itself, and
  // the record below must hold what is really replaced.
  auto [male, female] = replacement_entries(game, state, ref, allow_strref, depth);
  if (!in_table(game.dialog, n)) {
    log_and_print("SET_STRING %d out of range 0 -- %d\n", static_cast<int>(n),
                  static_cast<int>(game.dialog.size()));
    throw Error("SET_STRING out of range");
  }
  const size_t i = static_cast<size_t>(n);
  StringChange change;
  change.index = n;
  change.old_male = game.dialog[i];
  // A female table shorter than the male one has no entry n to change or record (and
  // replace_entry leaves it alone).
  const bool female_here = game.dialogf && i < game.dialogf->size();
  change.old_female = female_here ? (*game.dialogf)[i] : game.dialog[i];
  // Records go in at the head, newest first. Setting entry 3 to !5 ~x~ logs 5 during the call
  // above and then puts 3 in front of it.
  game.set_strings.insert(game.set_strings.begin(), std::move(change));

  replace_entry(game, n, male, female);
}

}  // namespace

void force_string(TextState& state, StrRef n, const TextRef& ref) {
  if (state.parse_game == nullptr) throw Error("cannot set strings at this point: no game loaded");
  set_string(*state.parse_game, state, n, ref, true);
}

void append_string(GameContext& game, TextState& state, const std::string& text) {
  resolve_literal(game, state, LiteralText{text, "", text, ""});
}

void append_string(GameContext& game, TextState& state, std::string&& text) {
  // Copied before the braces below move text away.
  std::string female = text;
  resolve_literal(game, state, LiteralText{std::move(text), "", std::move(female), ""});
}

void append_strings(GameContext& game, TextState& state, std::vector<std::string>&& texts) {
  if (texts.empty()) return;
  // What append_string does for each text, in two passes timed once each: reading the clock
  // around every text cost more than finding it. The queue does not change the tables, so
  // every text is looked up first and the new ones queued after, in order, as one by one.
  timed(kFindLocalPhase, [&] {
    std::vector<uint8_t> found(texts.size());
    bool any_new = false;
    for (size_t k = 0; k < texts.size(); ++k) {
      found[k] = find_existing(game, texts[k], "", texts[k], "").has_value();
      any_new = any_new || !found[k];
    }
    // When every text already exists, the queueing phase is neither run nor timed.
    if (!any_new) return;
    timed(kToAddPhase, [&] {
      if (state.pending.empty()) state.pending.start_at(static_cast<StrRef>(game.dialog.size()));
      for (size_t k = 0; k < texts.size(); ++k) {
        if (found[k]) continue;
        std::string female = texts[k];
        // Equal new texts in the batch all count as not found in the first pass; find_or_add then
        // gives the later ones the number of the first instead of queueing them twice.
        state.pending.find_or_add(LiteralText{std::move(texts[k]), "", std::move(female), ""});
      }
    });
  });
}

void commit_pending_strings(GameContext& game, TextState& state) {
  if (state.pending.empty()) return;
  // This refers to the live queue, so pending may be cleared only after the last use of it.
  const std::vector<LiteralText>& queue = state.pending.queue();
  const bool female = game.dialogf.has_value();
  // Every new text and sound goes into one block that the entries slice: one allocation for
  // the lot, and the male texts lie one after another in entry order, as they are saved.
  std::string bytes;
  size_t total = 0;
  for (const LiteralText& t : queue) {
    total += t.male.size() + t.male_sound.size();
    if (female) total += t.female.size() + t.female_sound.size();
  }
  bytes.reserve(total);
  for (const LiteralText& t : queue) bytes += t.male;
  if (female) {
    for (const LiteralText& t : queue) bytes += t.female;
  }
  for (const LiteralText& t : queue) {
    bytes += t.male_sound;
    if (female) bytes += t.female_sound;
  }
  const TlkText block(std::move(bytes));
  // Four slices per queued string are the most that can be needed: two texts and two sounds.
  TlkText::Slicer slices(block, 4 * queue.size());
  size_t at = 0;
  // Hands out the block from front to back, so the calls below must follow exactly the order in
  // which bytes was filled: male texts, female texts, then each string's sounds. Texts ab and c
  // with sounds none and S make abcS, cut at 0, 2 and 3. An empty string takes no slice and does
  // not move the position.
  auto next = [&](const std::string& s) {
    TlkText out = s.empty() ? TlkText() : slices.take(at, s.size());
    at += s.size();
    return out;
  };
  std::vector<std::pair<TlkEntry, TlkEntry>> entries(queue.size());
  for (size_t i = 0; i < queue.size(); ++i) {
    entries[i].first = TlkEntry{7, TlkText(), 0, 0, next(queue[i].male)};
  }
  if (female) {
    for (size_t i = 0; i < queue.size(); ++i) {
      entries[i].second = TlkEntry{7, TlkText(), 0, 0, next(queue[i].female)};
    }
  }
  for (size_t i = 0; i < queue.size(); ++i) {
    entries[i].first.sound = next(queue[i].male_sound);
    // Without a female table the second entries stay default-constructed, and no female bytes were
    // put into the block.
    if (female) entries[i].second.sound = next(queue[i].female_sound);
  }
  add_strings(game, entries);
  // Comes after add_strings, so if that throws, the queue and its provisional numbers are still
  // there.
  state.pending.clear();
}

}  // namespace tarvo
