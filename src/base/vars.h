// The TP2 variables: 32-bit integers and strings under "%name%" keys, the predefined
// resource offsets under their bare names, and %name% substitution in any text.
// One VarStore lives for a whole run (the run object owns it); tests make their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo {

// Integer or String.
using VarValue = std::variant<int32_t, std::string>;

class VarStore {
 public:
  // The predefined offsets in table order, then TARVO_ARCH and TARVO_OS as strings.
  VarStore();

  // Store under "%" + name + "%", replacing any earlier value of either kind. With
  // debug_assign, print "SET %s = %ld\n" / "SET %s = ~%s~\n" first.
  void set_var_int(std::string_view name, int32_t value);
  void set_var_string(std::string_view name, std::string_view value);

  // The value under exactly `key` (a bare name or "%name%"): an Integer as it is, a String
  // read as a decimal, 0x, 0o or 0b number. NotFound when absent, Error when a String is
  // not a 32-bit number.
  int32_t get_var_int(std::string_view key) const;
  // The raw value under exactly `key`, nullptr when absent.
  const VarValue* get_var(std::string_view key) const;
  // Removes "%" + name + "%" (array elements that CLEAR_ARRAY clears, macro locals).
  void unset_var(std::string_view name);
  // Sets or removes the value under exactly `key` (restoring a saved value).
  void restore_var(const std::string& key, const VarValue* value);
  bool has_var(std::string_view key) const { return get_var(key) != nullptr; }

  // Replaces every %[^%]+% whose whole text is a key by its value, left to right; inserted
  // text is not scanned again. With debug_assign, prints "GET ~%s~ = ~%s~\n".
  std::string substitute_vars(std::string_view text) const;

  bool debug_assign() const { return debug_assign_; }
  void set_debug_assign(bool on) { debug_assign_ = on; }

  // Every key and value (order unspecified).
  void for_each(const std::function<void(const std::string&, const VarValue&)>& f) const;

  // The predefined offsets, in the order they are stored.
  static const std::vector<std::pair<const char*, int32_t>>& predefined_offsets();

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, VarValue, Hash, std::equal_to<>> table_;
  bool debug_assign_ = false;

  void store(std::string key, VarValue value);
};

// A string read as a 32-bit number the way variables are: decimal within the signed range,
// 0x/0o/0b patterns up to 32 bits (0xFFFFFFFF is -1). False when it is not one.
bool string_to_int32(std::string_view text, int32_t* out);

}  // namespace tarvo
