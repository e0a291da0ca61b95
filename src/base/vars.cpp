/*
 * Keeps the run's variables in one hash table and expands them inside text. The setters and
 * unset_var wrap a name in percent signs, while the lookups and restore_var take the key exactly
 * as it is stored. The predefined offsets sit under bare names, so a user variable with the same
 * name is a separate entry and substitution, which looks up keys with their percent signs, passes
 * the offsets by. Writes go through store once the constructor has filled in the offsets; reads go
 * through get_var, and numbers held as strings are converted at each read.
 */
#include "base/vars.h"

#include "base/arch.h"
#include "base/error.h"
#include "base/output.h"
#include "base/parse_context.h"

namespace tarvo {

const std::vector<std::pair<const char*, int32_t>>& VarStore::predefined_offsets() {
  static const std::vector<std::pair<const char*, int32_t>> table = {
      {"AREA_CITY", 252}, {"AREA_DAY", 260}, {"AREA_DUNGEON", 256},
      {"AREA_FOREST", 248}, {"AREA_NIGHT", 264}, {"ATTACK1", 220},
      {"ATTACK2", 224}, {"ATTACK3", 228}, {"ATTACK4", 232},
      {"BATTLE_CRY1", 200}, {"BATTLE_CRY2", 204}, {"BATTLE_CRY3", 208},
      {"BATTLE_CRY4", 212}, {"BATTLE_CRY5", 216}, {"BIO", 460},
      {"BORED", 196}, {"COMPLIMENT1", 352}, {"COMPLIMENT2", 356},
      {"COMPLIMENT3", 360}, {"CRITICAL_HIT", 424}, {"CRITICAL_MISS", 428},
      {"DAMAGE", 236}, {"DESC", 84}, {"DIALOGUE_DEFAULT", 412},
      {"DIALOGUE_HOSTILE", 408}, {"DYING", 240}, {"EXISTANCE1", 444},
      {"EXISTANCE2", 448}, {"EXISTANCE3", 452}, {"EXISTANCE4", 456},
      {"EXISTANCE5", 460}, {"HAPPY", 172}, {"HURT", 244},
      {"IDENTIFIED_DESC", 84}, {"INITIAL_MEETING", 164}, {"INSULT", 340},
      {"INTERACTION1", 320}, {"INTERACTION2", 324}, {"INTERACTION3", 328},
      {"INTERACTION4", 332}, {"INTERACTION5", 336}, {"INVENTORY_FULL", 436},
      {"LEADER", 188}, {"MISCELLANEOUS", 384}, {"MORALE", 168},
      {"NAME1", 8}, {"NAME2", 12}, {"PICKED_POCKET", 440},
      {"REACT_TO_DIE_GENERAL", 376}, {"REACT_TO_DIE_SPECIFIC", 380}, {"RESPONSE_TO_COMPLIMENT2", 388},
      {"RESPONSE_TO_COMPLIMENT3", 392}, {"RESPONSE_TO_INSULT1", 396}, {"RESPONSE_TO_INSULT2", 400},
      {"RESPONSE_TO_INSULT3", 404}, {"SELECT_ACTION1", 292}, {"SELECT_ACTION2", 296},
      {"SELECT_ACTION3", 300}, {"SELECT_ACTION4", 304}, {"SELECT_ACTION5", 308},
      {"SELECT_ACTION6", 312}, {"SELECT_ACTION7", 316}, {"SELECT_COMMON1", 268},
      {"SELECT_COMMON2", 272}, {"SELECT_COMMON3", 276}, {"SELECT_COMMON4", 280},
      {"SELECT_COMMON5", 284}, {"SELECT_COMMON6", 288}, {"SELECT_RARE1", 416},
      {"SELECT_RARE2", 420}, {"SPECIAL1", 364}, {"SPECIAL2", 368},
      {"SPECIAL3", 372}, {"TARGET_IMMUNE", 432}, {"TIRED", 192},
      {"UNHAPPY_ANNOYED", 176}, {"UNHAPPY_BREAKING", 184}, {"UNHAPPY_SERIOUS", 180},
      {"UNIDENTIFIED_DESC", 80}, {"HIDDEN_IN_SHADOWS", 444}, {"SPELL_DISRUPTED", 448},
      {"SET_A_TRAP", 452}, {"STORE_NAME", 12}, {"SCRIPT_OVERRIDE", 584},
      {"SCRIPT_CLASS", 592}, {"SCRIPT_RACE", 600}, {"SCRIPT_GENERAL", 608},
      {"SCRIPT_DEFAULT", 616}, {"DEATHVAR", 640}, {"DIALOG", 716},
      {"AREA_SCRIPT", 148}, {"SCRIPT_AREA", 148}, {"PORTRAIT_SMALL", 52},
      {"PORTRAIT_LARGE", 60}, {"DIALOG_DEFAULT", 412}, {"DIALOG_HOSTILE", 408},
      {"UNHAPPY_BREAKING_POINT", 184},
  };
  return table;
}

VarStore::VarStore() {
  table_.reserve(511);
  for (const auto& [name, value] : predefined_offsets()) table_.emplace(name, value);
  // These two go through the setter, so they are stored as %TARVO_ARCH% and %TARVO_OS% and can be
  // substituted in text. Debug printing is still off here, so they print nothing.
  set_var_string("TARVO_ARCH", arch::platform_arch());
  set_var_string("TARVO_OS", arch::platform_os());
}

// Assigns in place when the key exists, so a pointer from get_var stays valid and shows the new
// value.
void VarStore::store(std::string key, VarValue value) {
  auto it = table_.find(key);
  if (it != table_.end()) {
    it->second = std::move(value);
  } else {
    table_.emplace(std::move(key), std::move(value));
  }
}

void VarStore::set_var_int(std::string_view name, int32_t value) {
  std::string key = "%" + std::string(name) + "%";
  if (debug_assign_) log_and_print("SET %s = %ld\n", key.c_str(), static_cast<long>(value));
  store(std::move(key), value);
}

void VarStore::set_var_string(std::string_view name, std::string_view value) {
  std::string key = "%" + std::string(name) + "%";
  std::string v(value);
  if (debug_assign_) log_and_print("SET %s = ~%s~\n", key.c_str(), v.c_str());
  store(std::move(key), std::move(v));
}

void VarStore::unset_var(std::string_view name) {
  auto it = table_.find("%" + std::string(name) + "%");
  if (it != table_.end()) table_.erase(it);
}

// A null value means the variable did not exist when it was saved, so it is removed again. The
// value is copied into the table; the caller must hold its own copy, because a pointer got from
// get_var dangles once the entry is erased.
void VarStore::restore_var(const std::string& key, const VarValue* value) {
  if (value != nullptr) {
    store(key, *value);
  } else if (auto it = table_.find(key); it != table_.end()) {
    table_.erase(it);
  }
}

const VarValue* VarStore::get_var(std::string_view key) const {
  auto it = table_.find(key);
  return it == table_.end() ? nullptr : &it->second;
}

// Parses into 64 bits first and checks the range afterwards, since the limit depends on how the
// number was written. "0x80000000" gives 2147483648, passes the prefixed limit and wraps to
// -2147483648; "2147483648" in decimal is refused. On failure *out is left alone.
bool string_to_int32(std::string_view text, int32_t* out) {
  int64_t v = 0;
  if (!parse_int_literal(text, &v)) return false;
  std::string_view digits = text;
  // The sign is skipped to find the prefix, so "-0x10" counts as prefixed too.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  bool prefixed = digits.size() > 1 && digits[0] == '0' &&
                  std::string_view("xXoObB").find(digits[1]) != std::string_view::npos;
  if (prefixed ? (v < -4294967295LL || v > 4294967295LL) : (v < INT32_MIN || v > INT32_MAX)) {
    return false;
  }
  *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  return true;
}

int32_t VarStore::get_var_int(std::string_view key) const {
  const VarValue* v = get_var(key);
  if (!v) throw NotFound("variable [" + std::string(key) + "] not found");
  if (const int32_t* i = std::get_if<int32_t>(v)) return *i;
  const std::string& s = std::get<std::string>(*v);
  int32_t out = 0;
  if (!string_to_int32(s, &out)) {
    throw Error("variable [" + std::string(key) + "] = ~" + s + "~ is not a number");
  }
  return out;
}

// Pairs each percent sign with the next one and looks up the text between them, signs included.
// Text is copied lazily: an unknown key stays where it is and is carried over by the next append.
// With %a% = 7, "x%a%%b%" first copies "x", adds "7" and sets done to 4; if %b% is unknown, the
// final append brings it over unchanged.
std::string VarStore::substitute_vars(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  size_t done = 0;  // text[0, done) is already copied
  size_t i = text.find('%');
  while (i != std::string_view::npos) {
    size_t j = text.find('%', i + 1);
    if (j == std::string_view::npos) break;
    if (j == i + 1) {  // "%%": the second sign may open a match
      i = j;
      continue;
    }
    std::string_view key = text.substr(i, j - i + 1);
    if (const VarValue* v = get_var(key)) {
      out.append(text.substr(done, i - done));
      if (const int32_t* n = std::get_if<int32_t>(v)) {
        out += std::to_string(*n);
      } else {
        out += std::get<std::string>(*v);
      }
      done = j + 1;
    }
    // The search goes on after the closing sign even when the key was unknown, so that sign cannot
    // open another key.
    i = text.find('%', j + 1);
  }
  out.append(text.substr(done));
  if (debug_assign_) {
    log_and_print("GET ~%s~ = ~%s~\n", std::string(text).c_str(), out.c_str());
  }
  return out;
}

// The callback must not add or remove variables, since that can invalidate the iteration.
void VarStore::for_each(const std::function<void(const std::string&, const VarValue&)>& f) const {
  for (const auto& [k, v] : table_) f(k, v);
}

}  // namespace tarvo
