// IDS files: the game's symbol tables (number <-> name), and in ACTION.IDS / TRIGGER.IDS the
// signatures of script actions and triggers. Parsed maps are cached per game directory.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "resources/game.h"

namespace tarvo {

// What kind of argument fills a signature parameter, in signature-letter order O A P S I.
enum class ArgType { Object, Action, Point, String, Integer };

// "object", "action", "point", "string", "integer".
const char* arg_type_name(ArgType type);

struct IdsParam {
  ArgType arg_type = ArgType::Integer;
  std::string arg_name;  // descriptive name, possibly empty
  std::string ids_file;  // IDS file (no extension) giving symbolic values; empty when none
  bool operator==(const IdsParam&) const = default;
};

struct IdsEntry {
  int32_t number = 0;
  std::string name;  // possibly empty
  std::vector<IdsParam> params;
  bool operator==(const IdsEntry&) const = default;
};

// One parsed IDS file: three multi-valued tables over the same entries. A single lookup
// yields the entry last in the file; lookups of all bindings list them last-in-file first.
class IdsMap {
 public:
  IdsMap();
  void add(IdsEntry entry);  // never removes an earlier binding

  const IdsEntry* by_number(int32_t number) const;       // nullptr when none
  std::vector<const IdsEntry*> all_by_number(int32_t number) const;
  // The newest entry of `number` that `accept` takes, else the newest entry of it; nullptr
  // when the number has none.
  template <class Accept>
  const IdsEntry* by_number_preferring(int32_t number, Accept accept) const {
    auto it = by_number_.find(number);
    if (it == by_number_.end()) return nullptr;
    for (auto i = it->second.rbegin(); i != it->second.rend(); ++i) {
      if (accept(entries_[*i])) return &entries_[*i];
    }
    return &entries_[it->second.back()];
  }
  const IdsEntry* by_name(const std::string& name) const;        // exact
  const IdsEntry* by_upper_name(const std::string& upper_name) const;
  // All entries in file order.
  const std::vector<IdsEntry>& entries() const { return entries_; }

 private:
  std::vector<IdsEntry> entries_;
  // Indices into entries_, in file order (last = newest binding).
  std::unordered_map<int32_t, std::vector<size_t>> by_number_;
  std::unordered_map<std::string, std::vector<size_t>> by_name_;
  std::unordered_map<std::string, std::vector<size_t>> by_upper_name_;
};

// The IDS number forms: an optional "-" and decimal digits (magnitude up to 2147483648, which
// wraps to the most negative value), or "0x" and hexadecimal digits taken as a 32-bit
// pattern. Out of range: lex_error under the innermost parse context.
int32_t ids_decimal(std::string_view text);
int32_t ids_hex(std::string_view text);

// Parses IDS text under the innermost parse context (the caller pushes it; line numbers
// count from the context's current line). `text` must already have its first line removed
// (it starts at the first line feed). `variant2` selects the lexer whose symbols may also
// hold "(", ")" and "," (IWD2 tables other than ACTION/TRIGGER) instead of "!".
// Failures: ParseError after a positioned report, Error for a number out of range.
IdsMap parse_ids_text(std::string_view text, bool variant2);

// The whole-file form: discards the first line, pushes a context named `name`, parses.
// A text without any line feed fails with NotFound.
IdsMap parse_ids_file_text(std::string_view contents, const std::string& name, bool variant2);

// The parsed IDS maps of a run: game directory -> upper-case IDS name -> map. Maps are built
// on first use and never changed; a failure caches nothing.
class IdsCache {
 public:
  std::shared_ptr<const IdsMap> find(const std::string& game_dir, const std::string& name) const;
  void store(const std::string& game_dir, const std::string& name,
             std::shared_ptr<const IdsMap> map);
  void forget(const std::string& game_dir);  // every map (and failure) of that directory
  void reset();                              // everything (tests)

  // A file that failed to parse: its bytes and the error it gave. While the file holds the
  // same bytes the error is given again without a second report (a broken table is reported
  // once per run, not once per lookup).
  struct Failure {
    std::string bytes;
    std::exception_ptr error;
  };
  const Failure* failure(const std::string& game_dir, const std::string& name) const;
  void store_failure(const std::string& game_dir, const std::string& name, Failure failure);

 private:
  std::unordered_map<std::string,
                     std::unordered_map<std::string, std::shared_ptr<const IdsMap>>>
      maps_;
  std::unordered_map<std::string, std::unordered_map<std::string, Failure>> failures_;
};

// The one IDS cache, owned by this layer: keyed by game directory so that games never mix,
// made on first use and kept until the process ends; clear_ids_cache forgets one game's maps,
// reset() all of them.
IdsCache& ids_cache();

// The map of IDS file `name` (no extension, any case) of `game`: from the cache, or loaded
// through load_resource (requester "get_ids_map"), parsed (phase "parsing .ids files"),
// reported "[%s.IDS] parsed\n" and cached. A file that fails to parse fails every lookup
// with the same error, reported the first time only, until its bytes change.
std::shared_ptr<const IdsMap> get_ids_map(GameContext& game, const std::string& name);

// The maps that one compilation or print has used, by the name asked for: a map once
// loaded stays in the run's cache unchanged, so asking get_ids_map again would give the same
// one. Failures are not kept: each use of a missing or broken file goes through get_ids_map
// again, which reports what it reports every time. Lives no longer than one compilation or
// print (nothing may forget the game's maps meanwhile).
class UsedIdsMaps {
 public:
  explicit UsedIdsMaps(GameContext& game) : game_(game) {}
  const IdsMap& get(std::string_view name);

 private:
  GameContext& game_;
  std::vector<std::pair<std::string, std::shared_ptr<const IdsMap>>> maps_;
};

// Forgets every cached map of the game's directory; prints "[*.IDS] forgotten\n".
void clear_ids_cache(GameContext& game);

// Lookups; each loads the file on first use (load/parse failures propagate).
// find_by_number: NotFound when the number has no entry.
IdsEntry find_by_number(GameContext& game, const std::string& ids, int32_t number);
// All entries with the number, last in the file first; empty when none.
std::vector<IdsEntry> find_all_by_number(GameContext& game, const std::string& ids,
                                         int32_t number);
// Exact name first, then the upper-cased name; NotFound when both fail.
const IdsEntry& symbol_entry(const IdsMap& map, std::string_view ids, const std::string& symbol);
IdsEntry find_by_symbol(GameContext& game, const std::string& ids, const std::string& symbol);
int32_t number_of_symbol(GameContext& game, const std::string& ids, const std::string& symbol);
// The entry's name, or the number in decimal when it has none (a load failure propagates).
std::string symbol_of_number(GameContext& game, const std::string& ids, int32_t number);

}  // namespace tarvo
