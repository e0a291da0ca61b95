/*
 * Turns IDS text into searchable tables and answers number and symbol lookups from them. A lookup
 * goes through get_ids_map, which asks the cache first and otherwise loads the file, has its first
 * line dropped and its entries parsed, and files them into an IdsMap in file order. Maps and parse
 * failures sit in one process-wide cache, keyed by game directory and upper-case name. Maps are
 * handed out as shared pointers to const, so one in use outlives its removal from the cache.
 */
#include "scripts/ids.h"

#include <utility>

#include "base/text.h"
#include "base/error.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/timings.h"
#include "idsparser.tab.hpp"

namespace tarvo {
namespace {

constexpr size_t kInitialBuckets = 511;

// The index list of a key, or nullptr. A list is never empty, because add() creates it and pushes
// in one step, so callers may take back() unchecked.
template <class Map, class Key>
const std::vector<size_t>* bindings(const Map& map, const Key& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const char* arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::Object: return "object";
    case ArgType::Action: return "action";
    case ArgType::Point: return "point";
    case ArgType::String: return "string";
    case ArgType::Integer: return "integer";
  }
  return "integer";
}

// ---- IdsMap ----

IdsMap::IdsMap() {
  by_number_.reserve(kInitialBuckets);
  by_name_.reserve(kInitialBuckets);
  by_upper_name_.reserve(kInitialBuckets);
}

// The name must be read for the tables before the entry is moved away. Entries numbered 5 at
// indices 3 and 9 give the list {3, 9}, and by_number(5) then yields index 9. Adding may
// reallocate entries_, so pointers from earlier lookups do not survive it.
void IdsMap::add(IdsEntry entry) {
  size_t index = entries_.size();
  by_number_[entry.number].push_back(index);
  by_name_[entry.name].push_back(index);
  by_upper_name_[upper_ascii(entry.name)].push_back(index);
  entries_.push_back(std::move(entry));
}

const IdsEntry* IdsMap::by_number(int32_t number) const {
  const std::vector<size_t>* b = bindings(by_number_, number);
  return b ? &entries_[b->back()] : nullptr;
}

std::vector<const IdsEntry*> IdsMap::all_by_number(int32_t number) const {
  std::vector<const IdsEntry*> out;
  if (const std::vector<size_t>* b = bindings(by_number_, number)) {
    for (auto it = b->rbegin(); it != b->rend(); ++it) out.push_back(&entries_[*it]);
  }
  return out;
}

const IdsEntry* IdsMap::by_name(const std::string& name) const {
  const std::vector<size_t>* b = bindings(by_name_, name);
  return b ? &entries_[b->back()] : nullptr;
}

// The argument must already be upper-cased; it is compared as given.
const IdsEntry* IdsMap::by_upper_name(const std::string& upper_name) const {
  const std::vector<size_t>* b = bindings(by_upper_name_, upper_name);
  return b ? &entries_[b->back()] : nullptr;
}

// ---- numbers ----

int32_t ids_decimal(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  uint64_t value = 0;
  for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    // Digits are not checked here, so the caller must pass nothing else. Testing the limit after
    // every digit keeps the 64-bit value from overflowing, however long the text is.
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > 2147483648ULL) lex_error("integer out of range [" + std::string(text) + "]");
  }
  uint32_t bits = static_cast<uint32_t>(value);
  // Negating as unsigned avoids signed overflow: for "-2147483648" the bits 0x80000000 negate to
  // themselves and become the most negative value. The same digits without "-" pass the limit too
  // and give that value as well.
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

int32_t ids_hex(std::string_view text) {
  uint64_t value = 0;
  // Starts behind the "0x" prefix, which is not checked.
  for (size_t i = 2; i < text.size(); ++i) {
    char c = text[i];
    // Setting bit 0x20 folds upper case to lower, so "A" and "a" both give 10. "0xFFFFFFFF" ends
    // up as -1.
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + static_cast<uint64_t>(d);
    if (value > 0xFFFFFFFFULL) lex_error("integer out of range [" + std::string(text) + "]");
  }
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// ---- parsing ----

IdsMap parse_ids_text(std::string_view text, bool variant2) {
  ids_grammar::IdsDriver driver;
  driver.lexer = ids_grammar::make_ids_lexer(text, variant2);
  ids_grammar::IdsParser parser(driver);
  if (parser.parse() != 0) throw ParseError("syntax error");
  IdsMap map;
  // File order matters: the last entry added wins a single lookup.
  for (IdsEntry& e : driver.entries) map.add(std::move(e));
  return map;
}

IdsMap parse_ids_file_text(std::string_view contents, const std::string& name, bool variant2) {
  size_t newline = contents.find('\n');
  if (newline == std::string_view::npos) {
    throw NotFound("[" + name + ".IDS] has no line feed: no entries");
  }
  ContextScope scope(name);
  // The cut keeps the line feed itself, so "X\n1 A" is parsed as "\n1 A" and the dropped line
  // still counts in reported line numbers.
  return timed("parsing .ids files", [&] { return parse_ids_text(contents.substr(newline), variant2); });
}

// ---- cache ----

std::shared_ptr<const IdsMap> IdsCache::find(const std::string& game_dir,
                                             const std::string& name) const {
  auto dir = maps_.find(game_dir);
  if (dir == maps_.end()) return nullptr;
  auto it = dir->second.find(name);
  return it == dir->second.end() ? nullptr : it->second;
}

void IdsCache::store(const std::string& game_dir, const std::string& name,
                     std::shared_ptr<const IdsMap> map) {
  auto dir = maps_.find(game_dir);
  if (dir == maps_.end()) {
    dir = maps_.emplace(game_dir, std::unordered_map<std::string, std::shared_ptr<const IdsMap>>())
              .first;
    dir->second.reserve(kInitialBuckets);
  }
  // Replaces a map stored earlier under the same name; holders of the old one keep it alive.
  dir->second[name] = std::move(map);
}

void IdsCache::forget(const std::string& game_dir) {
  maps_.erase(game_dir);
  failures_.erase(game_dir);
}

void IdsCache::reset() {
  maps_.clear();
  failures_.clear();
}

const IdsCache::Failure* IdsCache::failure(const std::string& game_dir,
                                           const std::string& name) const {
  auto dir = failures_.find(game_dir);
  if (dir == failures_.end()) return nullptr;
  auto it = dir->second.find(name);
  return it == dir->second.end() ? nullptr : &it->second;
}

void IdsCache::store_failure(const std::string& game_dir, const std::string& name,
                             Failure failure) {
  failures_[game_dir][name] = std::move(failure);
}

IdsCache& ids_cache() {
  static IdsCache cache;
  return cache;
}

std::shared_ptr<const IdsMap> get_ids_map(GameContext& game, const std::string& name) {
  // One spelling for the cache, the load and the messages, so "action" and "ACTION" share a map.
  std::string key = upper_ascii(name);
  if (auto cached = ids_cache().find(game.game_dir, key)) return cached;
  LoadedResource res = load_resource(game, "get_ids_map", true, key, "IDS");
  // The file is loaded before this test because its bytes decide: unchanged bytes give the stored
  // error again, changed ones are parsed afresh.
  if (const IdsCache::Failure* f = ids_cache().failure(game.game_dir, key)) {
    if (f->bytes == res.bytes) std::rethrow_exception(f->error);  // reported already
  }
  bool variant2 = game.script_style == ScriptStyle::IWD2 && key != "ACTION" && key != "TRIGGER";
  std::shared_ptr<const IdsMap> map;
  try {
    map = std::make_shared<const IdsMap>(parse_ids_file_text(res.bytes, key, variant2));
  } catch (const std::exception&) {
    // Only errors from parsing are recorded, including a text without a line feed; load_resource
    // runs outside the try block, so its failures are not.
    ids_cache().store_failure(game.game_dir, key, {res.bytes, std::current_exception()});
    throw;
  }
  log_or_print("[%s.IDS] parsed\n", key.c_str());
  ids_cache().store(game.game_dir, key, map);
  return map;
}

const IdsMap& UsedIdsMaps::get(std::string_view name) {
  // Names are compared as asked for, so "ea" and "EA" take two slots that share one map. The
  // returned reference stays valid when maps_ grows, since it refers to the map and not to the
  // slot.
  for (const auto& [used, map] : maps_) {
    if (used == name) return *map;
  }
  std::shared_ptr<const IdsMap> map = get_ids_map(game_, std::string(name));
  maps_.emplace_back(std::string(name), map);
  return *map;
}

void clear_ids_cache(GameContext& game) {
  // Drops the recorded failures too, so a broken file is parsed and reported again at its next
  // use.
  ids_cache().forget(game.game_dir);
  log_or_print("[*.IDS] forgotten\n");
}

// ---- lookups ----

IdsEntry find_by_number(GameContext& game, const std::string& ids, int32_t number) {
  auto map = get_ids_map(game, ids);
  // Returned as a copy, because the entry belongs to a map that the cache may later drop.
  if (const IdsEntry* e = map->by_number(number)) return *e;
  throw NotFound(strprintf("%d not found in %s.IDS", number, upper_ascii(ids).c_str()));
}

std::vector<IdsEntry> find_all_by_number(GameContext& game, const std::string& ids,
                                         int32_t number) {
  auto map = get_ids_map(game, ids);
  std::vector<IdsEntry> out;
  for (const IdsEntry* e : map->all_by_number(number)) out.push_back(*e);
  return out;
}

// The result points into `map` and lives no longer than it. If both "Foo" and "FOO" exist, each is
// found by its own spelling, while "foo" falls to the later one in the file. `ids` serves only the
// message.
const IdsEntry& symbol_entry(const IdsMap& map, std::string_view ids, const std::string& symbol) {
  if (const IdsEntry* e = map.by_name(symbol)) return *e;
  if (const IdsEntry* e = map.by_upper_name(upper_ascii(symbol))) return *e;
  throw NotFound("[" + symbol + "] not found in " + upper_ascii(ids) + ".IDS");
}

IdsEntry find_by_symbol(GameContext& game, const std::string& ids, const std::string& symbol) {
  auto map = get_ids_map(game, ids);
  return symbol_entry(*map, ids, symbol);
}

int32_t number_of_symbol(GameContext& game, const std::string& ids, const std::string& symbol) {
  return find_by_symbol(game, ids, symbol).number;
}

std::string symbol_of_number(GameContext& game, const std::string& ids, int32_t number) {
  auto map = get_ids_map(game, ids);
  // An entry with an empty name gives the empty text; the decimal form is for numbers without an
  // entry.
  if (const IdsEntry* e = map->by_number(number)) return e->name;
  return strprintf("%d", number);
}

}  // namespace tarvo
