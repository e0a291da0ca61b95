// Texts as D, TRA, TP2 and BAF source write them (TextRef), the translation tables in force
// for @N, the queue of new strings with their provisional numbers, and the operations that
// turn a TextRef into a StrRef of the game's string tables or overwrite an entry.
//
// State: everything run-wide that these operations read or change (the translation stack,
// the pending strings, the string collector and the game the parser may resolve against)
// lives in one TextState object. The run owns it and passes it explicitly; there are no
// globals here, so a test simply makes a fresh TextState.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "resources/tlk.h"

namespace tarvo {

struct GameContext;

// A literal string: male text and sound, female text and sound. A sound is the ResRef text
// written between brackets, or empty. With one string written the female fields repeat the
// male ones.
struct LiteralText {
  std::string male;
  std::string male_sound;
  std::string female;
  std::string female_sound;

  bool operator==(const LiteralText&) const = default;
};

struct LiteralTextHash {
  size_t operator()(const LiteralText& t) const noexcept;
};

// The three forms of a text in source.
class TextRef {
 public:
  // (No member initializers: they would keep the variant from being default-constructible
  // while TextRef is incomplete.)
  struct ByIndex {
    StrRef n;
    bool operator==(const ByIndex&) const = default;
  };
  struct ByTranslation {
    int32_t n;
    bool operator==(const ByTranslation&) const = default;
  };
  // `!N text` kept for later: using it overwrites entry N with `text` (set_string with
  // #strrefs allowed) and then stands for #N. The TP2 parser builds it, since a TP2 file's
  // texts are applied when they are used rather than when the file is read.
  struct Forced {
    int32_t n;
    std::shared_ptr<const TextRef> body;  // never null
    bool operator==(const Forced& o) const;
  };

  TextRef() : v_(ByIndex{0}) {}  // ByIndex 0
  static TextRef by_index(StrRef n) { return TextRef(ByIndex{n}); }
  static TextRef by_translation(int32_t n) { return TextRef(ByTranslation{n}); }
  static TextRef literal(LiteralText t) { return TextRef(std::move(t)); }
  static TextRef forced(int32_t n, TextRef body);
  // One string (the female fields repeat the male ones).
  static TextRef literal(std::string text, std::string sound = {});

  bool is_by_index() const { return std::holds_alternative<ByIndex>(v_); }
  bool is_literal() const { return std::holds_alternative<LiteralText>(v_); }
  bool is_by_translation() const { return std::holds_alternative<ByTranslation>(v_); }
  bool is_forced() const { return std::holds_alternative<Forced>(v_); }
  // The number of a ByIndex, ByTranslation or Forced (0 for a Literal).
  int32_t number() const;
  // The text that a Forced overwrites its entry with; throws Error for the other forms.
  const TextRef& forced_body() const;
  // The text of a Literal; throws Error for the other forms.
  const LiteralText& text() const;

  bool operator==(const TextRef&) const = default;

 private:
  explicit TextRef(ByIndex x) : v_(x) {}
  explicit TextRef(ByTranslation x) : v_(x) {}
  explicit TextRef(LiteralText x) : v_(std::move(x)) {}
  explicit TextRef(Forced x) : v_(std::move(x)) {}
  std::variant<ByIndex, LiteralText, ByTranslation, Forced> v_;
};

// "#5", "@5", "~text~ [SND] ~female~ [FSND]", "!5 ~text~": a short form for messages and
// tests.
std::string describe(const TextRef& ref);

// One entry of a TRA file: @number = text.
struct TraEntry {
  int32_t number = 0;
  TextRef text;
  bool operator==(const TraEntry&) const = default;
};
using TraEntries = std::vector<TraEntry>;

// Translation number -> TextRef. Adding a number again replaces its binding for lookups.
class TranslationTable {
 public:
  TranslationTable() { map_.reserve(511); }
  void add(int32_t n, TextRef ref) { map_.insert_or_assign(n, std::move(ref)); }
  const TextRef* find(int32_t n) const {
    auto it = map_.find(n);
    return it == map_.end() ? nullptr : &it->second;
  }
  size_t size() const { return map_.size(); }
  // The numbers bound, ascending.
  std::vector<int32_t> numbers() const;

 private:
  std::unordered_map<int32_t, TextRef> map_;
};

// The queue of strings that become new string-table entries when the run commits them.
// The k-th queued text (from 0) has the provisional number first + k, where `first` is the
// male table's length: committing appends in queue order, so the numbers become real.
class PendingStrings {
 public:
  // The male table has `count` entries: the next queued text takes that number. Only
  // meaningful while the queue is empty (the driver calls it when the game is loaded).
  void start_at(StrRef count);

  // The provisional number of `t` if it is queued.
  std::optional<StrRef> find(const LiteralText& t) const;
  // Queues `t` (which must not be queued yet) and returns its number.
  StrRef add(LiteralText t);
  // Room for `n` more queued texts without moving the queue or re-indexing it on the way.
  void reserve(size_t n);
  // The provisional number of `t`, queued first when it is not queued yet (hashing it once).
  StrRef find_or_add(const LiteralText& t);
  StrRef find_or_add(LiteralText&& t);
  // The text with provisional number n, or nullptr.
  const LiteralText* text_of(StrRef n) const;

  const std::vector<LiteralText>& queue() const { return queue_; }
  size_t size() const { return queue_.size(); }
  bool empty() const { return queue_.empty(); }
  // Forgets the queue (after a commit); the next number stays where it is.
  void clear();

 private:
  void insert(size_t k);  // queue_[k] into slots_
  std::optional<StrRef> find(const LiteralText& t, size_t h) const;
  StrRef add(LiteralText t, size_t h);

  std::vector<LiteralText> queue_;
  // The queue indexed by text: open addressing over queue positions (position + 1; 0 for
  // none), with each queued text's hash kept so that growing never hashes a text again.
  std::vector<uint32_t> slots_;
  std::vector<size_t> hashes_;
  StrRef first_ = 0;  // provisional number of queue_[0]
  StrRef next_ = 0;
};

// While switched on, every Literal that a parser builds is recorded once.
class StringCollector {
 public:
  // Adds `ref` unless an equal Literal is already recorded.
  void add(const TextRef& ref);
  // The recorded texts, newest first.
  std::vector<TextRef> newest_first() const;
  size_t size() const { return items_.size(); }

 private:
  std::vector<TextRef> items_;  // oldest first
  std::unordered_set<LiteralText, LiteralTextHash> seen_;
};

// The run-wide text state (see the note at the top of this file).
struct TextState {
  // The translation stack, bottom first; the last table is the one in force. Starts with one
  // empty table.
  std::vector<TranslationTable> translations = std::vector<TranslationTable>(1);
  PendingStrings pending;
  // Present while the conversion tools collect literals.
  std::optional<StringCollector> collector;
  // The game that parsers resolve @N and !N against while they read; null when the parsers
  // must leave @N unresolved (the conversion tools unset it while they parse).
  GameContext* parse_game = nullptr;
  // While parse_game is unset for a conversion, the game whose IDS files still check the D
  // trigger and action texts (so the literals inside them are collected too); null otherwise.
  GameContext* script_game = nullptr;
};

// Binds the game for parsing and starts the pending numbers at its male table's length.
void set_parse_game(TextState& state, GameContext* game);

// The translation stack.
void push_translations_copy(TextState& state);  // a copy of the table in force
void push_translations(TextState& state);       // an empty table
void pop_translations(TextState& state);        // no-op on an empty stack
// Adds each pair to the table in force, in order (a later entry for a number wins).
void add_translations(TextState& state, const TraEntries& entries);
// The table in force, or nullptr when the stack is empty.
const TranslationTable* translations_in_force(const TextState& state);
// The binding of @n in force. Prints "ERROR: No translation provided for @%d\n" and throws
// NotFound when there is none.
const TextRef& translation_of(const TextState& state, int32_t n);

// The StrRef of `ref`: ByIndex as it is, ByTranslation through the table in force
// (recursively), Literal by reusing the newest identical entry or queueing it, Forced by
// overwriting its entry (set_string, #strrefs allowed) and giving that entry's number.
StrRef resolve_text_ref(GameContext& game, TextState& state, const TextRef& ref);
// The StrRef of an existing entry identical to `t` (male text and sound, and the female
// entry's text and sound when a female table is loaded), newest first; nullopt if none.
std::optional<StrRef> find_existing_entry(const GameContext& game, const LiteralText& t);

// Display text of `ref` for messages and prompts.
std::string text_of_text_ref(const GameContext& game, const TextState& state, const TextRef& ref);
// Text of entry n, which may still be a provisional number.
std::string text_of_strref(const GameContext& game, const TextState& state, StrRef n);

// Overwrites entry n with `ref`, recording the old entries at the head of the game's string
// change log. ByIndex replacements are refused unless `allow_strref`; a Forced replacement
// is applied first and then copied like a #strref.
void set_string(GameContext& game, const TextState& state, StrRef n, const TextRef& ref,
                bool allow_strref);
// The parse-time form of !N: set_string on the parse game with allow_strref. Throws
// Error("cannot set strings at this point: no game loaded") without one.
void force_string(TextState& state, StrRef n, const TextRef& ref);

// The parser's hook for every Literal it builds: records it when the collector is on.
void note_literal(TextState& state, const TextRef& ref);

// --strapp X: resolves X as a literal with both texts X and no sounds.
void append_string(GameContext& game, TextState& state, const std::string& text);
// The same, taking the text over.
void append_string(GameContext& game, TextState& state, std::string&& text);
// append_string of each text in order, taking them over.
void append_strings(GameContext& game, TextState& state, std::vector<std::string>&& texts);

// Commits the pending strings to the game's tables (add_strings) and empties the queue.
void commit_pending_strings(GameContext& game, TextState& state);

}  // namespace tarvo
