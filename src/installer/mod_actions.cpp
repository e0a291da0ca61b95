/*
 * Runs the TP2 actions and patches that give a mod its structure: includes, function and macro
 * calls, loops, arrays, local variables, warnings and some file work. The two entry points at the
 * end dispatch to ActionExt and PatchExt; where both offer the same construct, one shared helper
 * does the work and takes the body as a callback, which runs actions through the runner or patches
 * on the current buffer. They share the variables in env and the state in env.mod: array keys,
 * definitions, the nesting stack and the macro frames. An array lives in two places, its elements
 * as ordinary variables and its keys in ModState::arrays, and both must change together.
 */
#include "installer/mod_actions.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/regex.h"
#include "base/text.h"
#include "base/vars.h"
#include "installer/actions.h"
#include "installer/mod_state.h"
#include "installer/patches.h"
#include "installer/twoda.h"
#include "installer/values.h"
#include "lang/tp2_parse.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "scripts/ids.h"

namespace tarvo {

// The array name and the key parts are joined by underscores: array "cost" with key {"3", "gold"}
// is the variable "cost_3_gold". Setting, clearing, looping and returning arrays all build the
// name here, so a change of the scheme stays consistent.
std::string array_element_name(const std::string& array, const std::vector<std::string>& key) {
  std::string name = array;
  for (const std::string& k : key) name += "_" + k;
  return name;
}

// Writes the element's variable with its own type and then records the key. Without the recorded
// key, PHP_EACH would pass over the element and clear_array would leave its variable behind. An
// array that does not exist yet is created by its first element.
void ModState::set_element(VarStore& vars, const std::string& array,
                           const std::vector<std::string>& key, VarValue value) {
  const std::string name = array_element_name(array, key);
  if (const auto* n = std::get_if<int32_t>(&value)) {
    vars.set_var_int(name, *n);
  } else {
    vars.set_var_string(name, std::get<std::string>(value));
  }
  arrays[array].add(key);
}

// The recorded keys are the only list of the array's variables, so the variables go first and the
// entry last. An unknown array is left alone. Callers that redefine an array touch arrays[name]
// afterwards, so that it exists even with no elements.
void ModState::clear_array(VarStore& vars, const std::string& array) {
  auto it = arrays.find(array);
  if (it == arrays.end()) return;
  for (const std::vector<std::string>& key : it->second.keys) {
    vars.unset_var(array_element_name(array, key));
  }
  arrays.erase(it);
}

namespace {

using namespace tp2;

// Nesting of INCLUDE and of function and macro calls deeper than this is a loop in the mod.
constexpr size_t kMaxDepth = 200;

// Handlers that need the mod state fetch it through this check, which turns a null env.mod into an
// error naming the keyword.
ModState& mod_of(TpEnv& env, const char* keyword) {
  if (env.mod == nullptr) throw Error(std::string(keyword) + " cannot be used here");
  return *env.mod;
}

std::string substituted(const TpEnv& env, const std::string& text) {
  return env.vars.substitute_vars(text);
}

std::vector<std::string> substituted_keys(const TpEnv& env, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const std::string& k : keys) out.push_back(substituted(env, k));
  return out;
}

// ---------------------------------------------------------------- calls

// The caller's variables and arrays, put back on every way out of a call.
class CallerScope {
 public:
  // Copies the whole variable store and the array keys, and needs env.mod to be set, which
  // call_function checks first. Both are saved because elements are variables: putting back only
  // one would leave keys without values or values without keys.
  explicit CallerScope(TpEnv& env) : env_(env), vars_(env.vars), arrays_(env.mod->arrays) {}
  ~CallerScope() {
    if (!restored_) restore();
  }
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;
  // Moves the saved copies out, so it can run only once. The flag stops the destructor from doing
  // it again, which would overwrite the RET values written after an explicit restore.
  void restore() {
    env_.vars = std::move(vars_);
    env_.mod->arrays = std::move(arrays_);
    restored_ = true;
  }

 private:
  TpEnv& env_;
  VarStore vars_;
  std::map<std::string, ArrayKeys> arrays_;
  bool restored_ = false;
};

// Counts one level of nesting for as long as it lives.
class Depth {
 public:
  Depth(std::vector<std::string>& stack, std::string what) : stack_(stack) {
    // Tested before the push: with 200 entries on the stack the next one throws, and since the
    // constructor did not finish, no destructor pops an entry that was never added. Files,
    // functions and macros share this one stack, so the limit holds for their sum.
    if (stack_.size() >= kMaxDepth) {
      throw Error("[" + what + "] is nested more than " + std::to_string(kMaxDepth) +
                  " levels deep: does it call itself without end?");
    }
    stack_.push_back(std::move(what));
  }
  ~Depth() { stack_.pop_back(); }
  Depth(const Depth&) = delete;
  Depth& operator=(const Depth&) = delete;

 private:
  std::vector<std::string>& stack_;
};

bool declares(const std::vector<FunctionArg>& decls, const std::string& name) {
  return std::any_of(decls.begin(), decls.end(), [&](const FunctionArg& a) { return a.name == name; });
}
bool declares(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The definition a LAUNCH_ names (kept alive by the caller: the body may define it anew
// while it runs); `what` is "function" or "macro".
template <class Definition>
std::shared_ptr<const Definition> lookup(
    const std::map<std::string, std::shared_ptr<const Definition>>& table, bool patch,
    const char* what, const std::string& name) {
  auto it = table.find(name);
  if (it == table.end()) {
    throw Error(strprintf("LAUNCH_%s_%s: no %s %s [%s] is defined", patch ? "PATCH" : "ACTION",
                          upper_ascii(what).c_str(), patch ? "patch" : "action", what,
                          name.c_str()));
  }
  return it->second;
}

// Refuses a call that passes or asks for a name the definition does not declare, before any
// argument is evaluated. Declared variables that the call leaves out are no error; call_function
// gives them their defaults.
std::shared_ptr<const DefineFunction> find_function(ModState& mod, const LaunchFunction& call) {
  std::shared_ptr<const DefineFunction> found =
      lookup(call.patch ? mod.patch_functions : mod.action_functions, call.patch, "function",
             call.name);
  const DefineFunction& def = *found;
  auto refuse = [&](const char* section, const std::string& name) {
    throw Error(strprintf("function [%s] has no %s [%s]", call.name.c_str(), section, name.c_str()));
  };
  for (const FunctionArg& a : call.int_args) {
    if (!declares(def.int_vars, a.name)) refuse("INT_VAR", a.name);
  }
  for (const FunctionArg& a : call.str_args) {
    if (!declares(def.str_vars, a.name)) refuse("STR_VAR", a.name);
  }
  for (const FunctionRet& r : call.rets) {
    if (!declares(def.rets, r.from)) refuse("RET", r.from);
  }
  for (const FunctionRet& r : call.ret_arrays) {
    if (!declares(def.ret_arrays, r.from)) refuse("RET_ARRAY", r.from);
  }
  return found;
}

// A call: the arguments in the caller's variables; the body in a copy of them with the
// declared variables set; the RET values copied back after the caller's variables return.
void call_function(TpEnv& env, const LaunchFunction& call,
                   const std::function<void(const DefineFunction&)>& body) {
  ModState& mod = mod_of(env, call.patch ? "LAUNCH_PATCH_FUNCTION" : "LAUNCH_ACTION_FUNCTION");
  const std::shared_ptr<const DefineFunction> keep = find_function(mod, call);
  const DefineFunction& def = *keep;

  // The arguments are evaluated before any declared variable is set, so an argument that reads y
  // gets the caller's y even if the function declares its own y. A name passed twice keeps the
  // last value.
  std::map<std::string, int32_t> ints;
  for (const FunctionArg& a : call.int_args) {
    ints[a.name] = a.value ? eval_value(env, *a.value) : text_to_value(env, a.name);
  }
  std::map<std::string, std::string> strs;
  for (const FunctionArg& a : call.str_args) {
    // A STR_VAR argument given without a text takes the value of the caller's variable of the same
    // name.
    strs[a.name] = a.text ? substituted(env, simple_string(env, *a.text))
                          : substituted(env, "%" + a.name + "%");
  }

  Depth depth(mod.including, "function " + call.name);
  // Results are held by value, because get_var returns a pointer into the variable store and that
  // store is replaced before they are written.
  std::vector<std::pair<std::string, std::optional<VarValue>>> rets;
  std::vector<std::pair<std::string, std::vector<std::pair<std::vector<std::string>, VarValue>>>>
      ret_arrays;
  {
    CallerScope scope(env);
    // Declared variables are set in order, numbers before strings, so a default can use the ones
    // set before it: with a passed as 4 and b defaulting to a + 1, b becomes 5. A default is
    // evaluated only when the call passes no value; with neither, the variable is 0 or empty.
    for (const FunctionArg& d : def.int_vars) {
      auto it = ints.find(d.name);
      env.vars.set_var_int(d.name, it != ints.end() ? it->second
                                   : d.value         ? eval_value(env, *d.value)
                                                     : 0);
    }
    for (const FunctionArg& d : def.str_vars) {
      auto it = strs.find(d.name);
      env.vars.set_var_string(d.name, it != strs.end() ? it->second
                                      : d.text         ? substituted(env, simple_string(env, *d.text))
                                                       : std::string());
    }
    // If the body throws, the results are dropped and the destructor of scope puts the caller's
    // variables back.
    body(def);
    for (const FunctionRet& r : call.rets) {
      const VarValue* v = env.vars.get_var("%" + r.from + "%");
      // A RET variable that the body never set stays without a value, and the caller's variable is
      // then left as it was.
      rets.emplace_back(r.name, v ? std::optional<VarValue>(*v) : std::nullopt);
    }
    for (const FunctionRet& r : call.ret_arrays) {
      std::vector<std::pair<std::vector<std::string>, VarValue>> elements;
      auto it = env.mod->arrays.find(r.from);
      if (it != env.mod->arrays.end()) {
        for (const auto& key : it->second.keys) {
          const VarValue* v = env.vars.get_var("%" + array_element_name(r.from, key) + "%");
          // A key whose variable is gone is returned with an empty text, so the returned array
          // keeps all its keys.
          elements.emplace_back(key, v ? *v : VarValue(std::string()));
        }
      }
      ret_arrays.emplace_back(r.name, std::move(elements));
    }
    // Must come before the results are written: restoring later would replace them with the
    // caller's old values.
    scope.restore();
  }
  for (const auto& [name, value] : rets) {
    if (value) env.vars.restore_var("%" + name + "%", &*value);
  }
  for (auto& [name, elements] : ret_arrays) {
    // Drops the elements the caller's array had before, so that it ends with exactly the returned
    // keys and not a mix of both.
    mod.clear_array(env.vars, name);
    mod.arrays[name];  // an empty RET_ARRAY is still an array
    for (auto& [key, value] : elements) mod.set_element(env.vars, name, key, std::move(value));
  }
}

// A macro: the body in the caller's variables; its LOCAL_ variables are put back afterwards.
void call_macro(TpEnv& env, const std::string& name, const std::function<void()>& body) {
  ModState& mod = mod_of(env, "LAUNCH_MACRO");
  Depth depth(mod.including, "macro " + name);
  // Opens a frame in which the LOCAL_ patches note the old value of each variable they set. Nested
  // macros add frames of their own, so the last frame belongs to the innermost running macro.
  mod.local_frames.emplace_back();
  auto restore = [&] {
    auto frame = std::move(mod.local_frames.back());
    mod.local_frames.pop_back();
    for (auto it = frame.rbegin(); it != frame.rend(); ++it) {
      env.vars.restore_var(it->first, it->second ? &*it->second : nullptr);
    }
  };
  try {
    body();
  } catch (...) {
    // The frame has to be closed on errors too, or later LOCAL_ variables would be noted in the
    // frame of a macro that has already ended.
    restore();
    throw;
  }
  restore();
}

std::shared_ptr<const DefineMacro> find_macro(ModState& mod, const LaunchMacro& call) {
  return lookup(call.patch ? mod.patch_macros : mod.action_macros, call.patch, "macro", call.name);
}

// ---------------------------------------------------------------- arrays and loops

// PHP_EACH: every key in order (as the array was when the loop began).
void each_element(TpEnv& env, const PhpEach& x, const std::function<void()>& body) {
  ModState& mod = mod_of(env, "PHP_EACH");
  // The keys are copied because the body may add to the array or clear it, which would invalidate
  // a loop over the original.
  std::vector<std::vector<std::string>> keys;
  if (auto it = mod.arrays.find(x.array); it != mod.arrays.end()) keys = it->second.keys;
  for (const std::vector<std::string>& key : keys) {
    const std::string key_var = string_arg(env, x.key_var);
    // The key variable gets the first part of the key. A key of several parts also sets numbered
    // variables: {"3", "gold"} with key variable k gives k = 3, k_0 = 3 and k_1 = gold. A key of
    // one part sets no numbered ones.
    env.vars.set_var_string(key_var, key.empty() ? std::string() : key[0]);
    if (key.size() > 1) {
      for (size_t i = 0; i < key.size(); ++i) {
        env.vars.set_var_string(key_var + "_" + std::to_string(i), key[i]);
      }
    }
    // Unlike the keys, the value is read when its turn comes, so a change made by an earlier pass
    // is seen, and an element removed meanwhile gives an empty text. It is copied first because
    // the pointer refers to the store being written. restore_var takes the value as it is, number
    // or string.
    const VarValue* v = env.vars.get_var("%" + array_element_name(x.array, key) + "%");
    const VarValue value = v ? *v : VarValue(std::string());
    env.vars.restore_var("%" + string_arg(env, x.value_var) + "%", &value);
    body();
  }
}

// Each item is substituted only when its turn comes, so it can use variables that the body set in
// earlier passes. The loop variable is not put back and keeps the last item.
void for_each(TpEnv& env, const ForEach& x, const std::function<void()>& body) {
  for (const std::string& item : x.items) {
    env.vars.set_var_string(string_arg(env, x.var), substituted(env, item));
    body();
  }
}

// The caller starts the counter at 0 and calls this after the condition held and before the body.
// With a limit of 3, three bodies run and the fourth attempt throws.
void loop_bound(TpEnv& env, int64_t& passes, const char* what) {
  if (++passes > env.max_loop_passes) {
    throw Error(strprintf("%s loop still running after %lld passes: stopping it (is its "
                          "condition ever false?)",
                          what, static_cast<long long>(env.max_loop_passes)));
  }
}

// ---------------------------------------------------------------- 2DA helpers


// Columns padded to their widest cell plus one blank; the signature and default lines kept.
// The column-name line has no cell for the row names: its names sit over columns 1 on.
std::string pretty_print_2da(const std::string& text) {
  // One CRLF anywhere is enough to write the whole table with CRLF, so mixed line ends come out
  // uniform.
  const bool crlf = text.find("\r\n") != std::string::npos;
  const std::string eol = crlf ? "\r\n" : "\n";
  const std::vector<std::string_view> lines = split_runs(text, "\r\n");
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 2; i < lines.size(); ++i) {
    std::vector<std::string> cells;
    // The empty first cell moves the names one column to the right: "A B" becomes {"", "A", "B"},
    // which puts A over the first value and not over the row name.
    if (i == 2) cells.emplace_back();
    for (std::string_view w : split_runs(lines[i], " \t")) cells.emplace_back(w);
    rows.push_back(std::move(cells));
  }
  std::vector<size_t> width;
  for (const auto& r : rows) {
    if (width.size() < r.size()) width.resize(r.size(), 0);
    for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
  }
  std::string out;
  for (size_t i = 0; i < lines.size() && i < 2; ++i) out += std::string(lines[i]) + eol;
  for (const auto& r : rows) {
    if (r.empty() || (r.size() == 1 && r[0].empty())) continue;
    std::string line;
    for (size_t c = 0; c < r.size(); ++c) {
      line += r[c];
      // A cell "ab" in a column of width 5 gets 5 - 2 + 1 = 4 blanks. The last cell of a row gets
      // none, so no line ends in padding.
      if (c + 1 < r.size()) line += std::string(width[c] - r[c].size() + 1, ' ');
    }
    out += line + eol;
  }
  return out;
}

size_t count_instances(const std::string& buf, const CountRegexpInstances& x, const TpEnv& env) {
  const std::string pattern = substituted(env, x.pattern);
  RegexFlags flags = x.case_sensitive ? RegexFlags::none : RegexFlags::ignore_case;
  if (x.exact) flags = flags | RegexFlags::literal;
  Regex re = Regex::get(pattern, flags);
  size_t count = 0;
  // Matches do not overlap: "aa" in "aaaa" counts 2, since each search starts where the last match
  // ended. An empty match would leave the position unchanged and loop forever, so the search then
  // moves one character past its start.
  for (size_t at = 0; at <= buf.size();) {
    std::optional<Match> m = re.search(buf, at);
    if (!m) break;
    ++count;
    at = m->end() > m->start() ? m->end() : m->start() + 1;
  }
  return count;
}

// DECOMPILE_AND_PATCH: a BCS script to BAF text (a DLG dialogue to D), the patches on the
// text, and back, through the conversion patches.
void decompile_and_patch(TpEnv& env, const std::string& file, std::string& buf,
                         const std::vector<Tp2Patch>& patches) {
  // The kind is read from the first bytes once and kept, since after the first conversion the
  // buffer holds source text without that signature. The same answer then picks the matching
  // compile step. An error in a patch passes through and leaves the buffer as text.
  const bool dialogue = buf.rfind("DLG V1.0", 0) == 0;
  if (!dialogue && buf.rfind("SC", 0) != 0) {
    throw Error("DECOMPILE_AND_PATCH: [" + file + "] is neither a BCS script nor a DLG dialogue");
  }
  apply_patch(env, file, buf,
              Tp2Patch{Convert{dialogue ? ConvertKind::DecompileDlgToD : ConvertKind::DecompileBcsToBaf}});
  apply_patches(env, file, buf, patches);
  apply_patch(env, file, buf,
              Tp2Patch{Convert{dialogue ? ConvertKind::CompileDToDlg : ConvertKind::CompileBafToBcs}});
}

// ---------------------------------------------------------------- patches

struct PatchExt {
  // Holds references only, so it must not outlive the visit that uses it. Nested patch lists get
  // the same buffer and see each other's changes in order.
  TpEnv& env;
  const std::string& file;
  std::string& buf;

  void operator()(const PhpEach& x) const {
    each_element(env, x, [&] { apply_patches(env, file, buf, x.patches); });
  }
  void operator()(const ForEach& x) const {
    for_each(env, x, [&] { apply_patches(env, file, buf, x.patches); });
  }
  void operator()(const Include& x) const {
    ModState& mod = mod_of(env, "PATCH_INCLUDE");
    for (const std::string& f : x.files) {
      // Each file is named, read and run before the next one is looked at, so an earlier file can
      // set variables used in a later name. An inlined file counts as found without existing on
      // disk.
      const std::string path = substituted(env, f);
      if (find_inlined_file(path) == nullptr && !is_regular_file(path)) {
        throw Error("PATCH_INCLUDE: file [" + path + "] not found");
      }
      Depth depth(mod.including, path);
      const std::vector<Tp2Patch> patches = parse_tp2_patches(path, env.text);
      apply_patches(env, file, buf, patches);
    }
  }
  void operator()(const LaunchFunction& x) const {
    call_function(env, x, [&](const DefineFunction& def) { apply_patches(env, file, buf, def.patches); });
  }
  void operator()(const LaunchMacro& x) const {
    std::shared_ptr<const DefineMacro> keep = find_macro(mod_of(env, "LAUNCH_PATCH_MACRO"), x);
    call_macro(env, x.name, [&] { apply_patches(env, file, buf, keep->patches); });
  }
  void operator()(const LocalVar& x) const {
    ModState& mod = mod_of(env, tp2_keyword(Tp2PatchExt{x}));
    const std::string name = simple_string(env, x.var);
    const std::string key = "%" + name + "%";
    // Notes the old value only the first time a macro makes a name local. If x was 5 and the macro
    // sets it to 1 and then to 2 this way, only the 5 is kept, and that is what returns at the
    // end. With no macro running there is no frame, and the variable simply stays set.
    if (!mod.local_frames.empty()) {
      auto& frame = mod.local_frames.back();
      const bool seen = std::any_of(frame.begin(), frame.end(),
                                    [&](const auto& e) { return e.first == key; });
      if (!seen) {
        const VarValue* old = env.vars.get_var(key);
        frame.emplace_back(key, old ? std::optional<VarValue>(*old) : std::nullopt);
      }
    }
    if (x.value) {
      env.vars.set_var_int(name, eval_value(env, *x.value));
    } else {
      // A patch without a value must carry a text, which is read here without a check.
      env.vars.set_var_string(name, substituted(env, print_arg_text(env, *x.text)));
    }
  }
  void operator()(const Warn& x) const {
    mod_of(env, "PATCH_WARN").warned = true;
    const std::string text = substituted(env, text_of_text_ref(env.game, env.text, x.text));
    log_and_print("WARNING: %s\n", text.c_str());
  }
  void operator()(const DefineArray& x) const {
    ModState& mod = mod_of(env, "DEFINE_ARRAY");
    // The values are worked out before the old array is cleared, so that they can refer to its
    // elements. The element keys are the positions from 0 on: two values give keys "0" and "1".
    std::vector<std::string> values;
    for (const std::string& v : x.values) values.push_back(substituted(env, v));
    mod.clear_array(env.vars, x.array);
    mod.arrays[x.array];
    for (size_t i = 0; i < values.size(); ++i) {
      mod.set_element(env.vars, x.array, {std::to_string(i)}, values[i]);
    }
  }
  void operator()(const DefineAssociativeArray& x) const {
    ModState& mod = mod_of(env, "DEFINE_ASSOCIATIVE_ARRAY");
    mod.clear_array(env.vars, x.array);
    // Creates the entry even when the list is empty, so that PHP_EACH and RET_ARRAY find an array
    // with no keys.
    mod.arrays[x.array];
    for (const auto& [key, value] : x.entries) {
      mod.set_element(env.vars, x.array, string_args(env, key), string_arg(env, value));
    }
  }
  void operator()(const ArrayAssign& x) const {
    ModState& mod = mod_of(env, "SET");
    // The value is evaluated before the element is written, so an expression can read the element
    // it is about to replace.
    const int32_t value = eval_value(env, x.value);
    mod.set_element(env.vars, x.elem.array, substituted_keys(env, x.elem.keys), value);
  }
  void operator()(const ArraySprint& x) const {
    ModState& mod = mod_of(env, "SPRINT");
    std::string value = substituted(env, print_arg_text(env, x.value));
    mod.set_element(env.vars, x.elem.array, substituted_keys(env, x.elem.keys), std::move(value));
  }
  void operator()(const ClearArray& x) const {
    mod_of(env, "CLEAR_ARRAY").clear_array(env.vars, x.array);
  }
  void operator()(const DecompileAndPatch& x) const { decompile_and_patch(env, file, buf, x.patches); }
  void operator()(const Count2daRows& x) const {
    const int32_t need = eval_value(env, x.required_columns);
    int32_t rows = 0;
    for (const auto& r : twoda_words(buf)) {
      // Longer rows count as well: with need 3, rows of 2, 3 and 5 words give 2. A need of 0 or
      // less counts every row that twoda_words returns.
      if (static_cast<int64_t>(r.size()) >= need) ++rows;
    }
    env.vars.set_var_int(string_arg(env, x.var), rows);
  }
  void operator()(const Count2daCols& x) const {
    size_t cols = 0;
    // The result is the length of the longest row, or 0 when there are no rows.
    for (const auto& r : twoda_words(buf)) cols = std::max(cols, r.size());
    env.vars.set_var_int(string_arg(env, x.var), static_cast<int32_t>(cols));
  }
  void operator()(const PrettyPrint2da&) const { buf = pretty_print_2da(buf); }
  void operator()(const InnerPatchSave& x) const {
    // The inner patches work on this separate text and not on the file's buffer. The variable is
    // set only after all of them have run, so an error leaves it unchanged.
    std::string text = substituted(env, x.text);
    apply_patches(env, "INNER_PATCH_SAVE " + tp2_quoted(text), text, x.patches);
    env.vars.set_var_string(simple_string(env, x.var), text);
  }
  void operator()(const CountRegexpInstances& x) const {
    env.vars.set_var_int(string_arg(env, x.var), static_cast<int32_t>(count_instances(buf, x, env)));
  }
};

// ---------------------------------------------------------------- actions

struct ActionExt {
  TpEnv& env;
  ActionHost& host;
  ActionRunner& runner;

  void operator()(const Outer& x) const {
    // The patch gets an empty buffer that is thrown away afterwards, so what it writes there is
    // lost; only its effect on variables and other state remains.
    std::string none;
    apply_patch(env, x.keyword, none, *x.patch);
  }
  void operator()(const OuterFor& x) const {
    std::string none;
    apply_patches(env, "OUTER_FOR", none, x.init);
    int64_t passes = 0;
    // The condition is tested before the first pass too, so the body may not run at all, while the
    // init patches have already run. The step patches run after each body.
    while (eval_value(env, x.cond) != 0) {
      loop_bound(env, passes, "OUTER_FOR");
      runner.run_actions(x.body);
      apply_patches(env, "OUTER_FOR", none, x.step);
    }
  }
  void operator()(const OuterWhile& x) const {
    int64_t passes = 0;
    while (eval_value(env, x.cond) != 0) {
      loop_bound(env, passes, "OUTER_WHILE");
      runner.run_actions(x.body);
    }
  }
  void operator()(const Include& x) const {
    ModState& mod = mod_of(env, "INCLUDE");
    for (const std::string& f : x.files) {
      const std::string path = substituted(env, f);
      if (find_inlined_file(path) == nullptr && !is_regular_file(path)) {
        throw Error("INCLUDE: file [" + path + "] not found");
      }
      // Only files that are still running are on the stack. Including one file twice in a row is
      // therefore allowed, while a file that includes itself, directly or through another, is
      // refused when the path text is the same.
      if (std::find(mod.including.begin(), mod.including.end(), path) != mod.including.end()) {
        throw Error("INCLUDE: [" + path + "] includes itself");
      }
      Depth depth(mod.including, path);
      const std::vector<Tp2Action> actions = parse_tp2_actions(path, env.text);
      runner.run_actions(actions);
    }
  }
  void operator()(const LoadTra& x) const {
    for (const std::string& f : x.files) host.load_tra(substituted(env, f));
  }
  void operator()(const DefineFunction& x) const {
    // Stores a copy, because the action may belong to an included file whose parsed actions are
    // freed once they have run. A second definition of the same name replaces the table entry,
    // while a call already running keeps the one it holds.
    ModState& mod = mod_of(env, tp2_keyword(Tp2ActionExt{x}));
    (x.patch ? mod.patch_functions : mod.action_functions)[x.name] =
        std::make_shared<const DefineFunction>(x);
  }
  void operator()(const DefineMacro& x) const {
    ModState& mod = mod_of(env, tp2_keyword(Tp2ActionExt{x}));
    (x.patch ? mod.patch_macros : mod.action_macros)[x.name] = std::make_shared<const DefineMacro>(x);
  }
  void operator()(const LaunchFunction& x) const {
    call_function(env, x, [&](const DefineFunction& def) { runner.run_actions(def.actions); });
  }
  void operator()(const LaunchMacro& x) const {
    std::shared_ptr<const DefineMacro> keep = find_macro(mod_of(env, "LAUNCH_ACTION_MACRO"), x);
    call_macro(env, x.name, [&] { runner.run_actions(keep->actions); });
  }
  void operator()(const PhpEach& x) const {
    each_element(env, x, [&] { runner.run_actions(x.actions); });
  }
  void operator()(const ForEach& x) const {
    for_each(env, x, [&] { runner.run_actions(x.actions); });
  }
  void operator()(const Warn& x) const {
    mod_of(env, "WARN").warned = true;
    const std::string text = substituted(env, text_of_text_ref(env.game, env.text, x.text));
    log_and_print("WARNING: %s\n", text.c_str());
  }
  void operator()(const ClearIdsMap&) const { clear_ids_cache(env.game); }
  void operator()(const StringSetEvaluate& x) const {
    set_string(env.game, env.text, eval_value(env, x.number), x.text, false);
  }
  void operator()(const AppendOuter& x) const {
    const std::string path = substituted(env, x.file);
    const std::string text = substituted(env, x.text);
    // A missing or empty file ends up with just the text and a line break. Otherwise a line break
    // is added to the old contents before the text, so that it does not continue an unfinished
    // last line. The old contents go through normalise_line_ends, the new text does not.
    const std::string old = is_regular_file(path) ? read_file_bytes(path) : std::string();
    const std::string bytes = old.empty() ? text + "\r\n" : normalise_line_ends(old + "\r\n") + text + "\r\n";
    write_file(path, bytes);
    log_or_print("Appended text to [%s]\n", path.c_str());
  }
  // The texts join the string table as SAY adds them; the journal itself is the game's.
  void operator()(const AddJournal& x) const {
    // The translation files named by the action are loaded between this push and the pop, so that
    // they serve only its own texts. Both ways out must pop, or the following actions would
    // resolve their texts with them.
    push_translations_copy(env.text);
    try {
      for (const std::string& tra : x.using_tra) host.load_tra(substituted(env, tra));
      if (x.title) resolve_text_ref(env.game, env.text, *x.title);
      for (const TextRef& t : x.texts) resolve_text_ref(env.game, env.text, t);
    } catch (...) {
      pop_translations(env.text);
      throw;
    }
    pop_translations(env.text);
  }
  void operator()(const Delete& x) const {
    for (const std::string& f : x.files) {
      const std::string path = substituted(env, f);
      if (!is_regular_file(path)) {
        log_only("DELETE: [%s] does not exist\n", path.c_str());
        continue;
      }
      // The backup has to come before the removal, since afterwards there is nothing left to copy.
      // Files are handled one by one: when a removal fails, the ones before it in the list are
      // already deleted.
      backup_if_needed(path);
      if (!arch::remove_file(path)) throw Error("DELETE: cannot remove [" + path + "]");
      log_or_print("Deleted [%s]\n", path.c_str());
    }
  }
};

}  // namespace

// std::visit needs a call operator for every alternative of the variant, so a new action type does
// not compile until ActionExt handles it.
void run_action_ext(TpEnv& env, ActionHost& host, ActionRunner& runner, const Tp2ActionExt& action) {
  std::visit(ActionExt{env, host, runner}, action.v);
}

// The buffer is changed in place; when a patch throws, it keeps whatever was done up to then, and
// the caller decides what becomes of it.
void apply_patch_ext(TpEnv& env, const std::string& file_name, std::string& buffer,
                     const Tp2PatchExt& patch) {
  std::visit(PatchExt{env, file_name, buffer}, patch.v);
}

}  // namespace tarvo
