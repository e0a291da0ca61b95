// The TP2 constructs of today's mods beyond the base language: variables outside files,
// arrays and their loops, action-level loops, included files of actions and patches,
// functions and macros, and a handful of further actions and patches. Included by
// tp2_tree.h, where Tp2Action and Tp2Patch hold them as one alternative each
// (tp2::ActionExt, tp2::PatchExt), so that the base tree and its visitors stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo {
namespace tp2 {

// ---------------------------------------------------------------- used by both

// ACTION_PHP_EACH / PHP_EACH array AS key => value BEGIN body END (one body list is used).
struct PhpEach {
  std::string array;
  std::string key_var;
  std::string value_var;
  std::vector<Tp2Action> actions;
  std::vector<Tp2Patch> patches;
};
// ACTION_FOR_EACH / PATCH_FOR_EACH var IN strings BEGIN body END.
struct ForEach {
  std::string var;
  std::vector<std::string> items;
  std::vector<Tp2Action> actions;
  std::vector<Tp2Patch> patches;
};
// INCLUDE / REINCLUDE files (actions), PATCH_INCLUDE files (patches).
struct Include {
  std::vector<std::string> files;
};
struct FunctionArg {
  std::string name;
  std::optional<Tp2Value> value;   // INT_VAR
  std::optional<Tp2String> text;   // STR_VAR
};
struct FunctionRet {
  std::string name;                // the caller's variable (or array)
  std::string from;                // the function's one; `name` when written alone
};
// LAUNCH_ACTION_FUNCTION (LAF) / LAUNCH_PATCH_FUNCTION (LPF) name ... END.
struct LaunchFunction {
  bool patch = false;
  std::string name;
  std::vector<FunctionArg> int_args;
  std::vector<FunctionArg> str_args;
  std::vector<FunctionRet> rets;
  std::vector<FunctionRet> ret_arrays;
};
// LAUNCH_ACTION_MACRO (LAM) / LAUNCH_PATCH_MACRO (LPM) name.
struct LaunchMacro {
  bool patch = false;
  std::string name;
};
// LOCAL_SET var = value / LOCAL_SPRINT var text: a variable restored when the macro returns.
struct LocalVar {
  Tp2String var;
  std::optional<Tp2Value> value;     // LOCAL_SET
  std::optional<Tp2PrintArg> text;   // LOCAL_SPRINT
};
// WARN / PATCH_WARN text: printed; the component then ends "INSTALLED WITH WARNINGS".
struct Warn {
  TextRef text;
};

// ---------------------------------------------------------------- patches

// DEFINE_ARRAY A BEGIN values END: keys 0, 1, 2, ... (values substituted).
struct DefineArray {
  std::string array;
  std::vector<std::string> values;
};
// DEFINE_ASSOCIATIVE_ARRAY A BEGIN k1, k2 => v ... END (as written).
struct DefineAssociativeArray {
  std::string array;
  std::vector<std::pair<std::vector<std::string>, std::string>> entries;
};
// SET $A(k) = v (compound forms already combined).
struct ArrayAssign {
  ArrayElem elem;
  Tp2Value value;
};
// SPRINT / TEXT_SPRINT $A(k) text.
struct ArraySprint {
  ArrayElem elem;
  Tp2PrintArg value;
};
struct ClearArray {  // CLEAR_ARRAY / ACTION_CLEAR_ARRAY
  std::string array;
};
// DECOMPILE_AND_PATCH BEGIN patches END: BCS -> BAF (DLG -> D), patched, compiled back.
struct DecompileAndPatch {
  std::vector<Tp2Patch> patches;
};
struct Count2daRows {  // COUNT_2DA_ROWS required_columns var
  Tp2Value required_columns;
  std::string var;
};
struct Count2daCols {  // COUNT_2DA_COLS var
  std::string var;
};
struct PrettyPrint2da {};
// INNER_PATCH_SAVE var text BEGIN patches END (OUTER_PATCH_SAVE as an action).
struct InnerPatchSave {
  Tp2String var;
  std::string text;
  std::vector<Tp2Patch> patches;
};
// COUNT_REGEXP_INSTANCES [CASE_SENSITIVE|CASE_INSENSITIVE] [EXACT_MATCH|EVALUATE_REGEXP] p v
struct CountRegexpInstances {
  bool case_sensitive = false;
  bool exact = false;
  std::string pattern;
  std::string var;
};

}  // namespace tp2

struct Tp2PatchExt {
  std::variant<tp2::PhpEach, tp2::ForEach, tp2::Include, tp2::LaunchFunction,
               tp2::LaunchMacro, tp2::LocalVar, tp2::Warn, tp2::DefineArray,
               tp2::DefineAssociativeArray, tp2::ArrayAssign, tp2::ArraySprint,
               tp2::ClearArray, tp2::DecompileAndPatch, tp2::Count2daRows, tp2::Count2daCols,
               tp2::PrettyPrint2da, tp2::InnerPatchSave, tp2::CountRegexpInstances>
      v;
};

// ---------------------------------------------------------------- actions

namespace tp2 {

// OUTER_SET, OUTER_SPRINT, OUTER_TEXT_SPRINT, ACTION_DEFINE_ARRAY, ACTION_CLEAR_ARRAY,
// OUTER_PATCH, OUTER_PATCH_SAVE, LOCAL_SET...: a patch that works on variables only, run
// outside any file (on an empty buffer). `keyword` names the action in messages.
struct Outer {
  std::string keyword;
  Box<Tp2Patch> patch;
};
// OUTER_FOR ( init ; cond ; step ) BEGIN actions END.
struct OuterFor {
  std::vector<Tp2Patch> init;
  Tp2Value cond;
  std::vector<Tp2Patch> step;
  std::vector<Tp2Action> body;
};
struct OuterWhile {
  Tp2Value cond;
  std::vector<Tp2Action> body;
};
struct LoadTra {
  std::vector<std::string> files;
};
// DEFINE_ACTION_FUNCTION / DEFINE_PATCH_FUNCTION name [INT_VAR ...] [STR_VAR ...] [RET ...]
// [RET_ARRAY ...] BEGIN body END (one body list is used).
struct DefineFunction {
  bool patch = false;
  std::string name;
  std::vector<FunctionArg> int_vars;  // defaults: value
  std::vector<FunctionArg> str_vars;  // defaults: text
  std::vector<std::string> rets;
  std::vector<std::string> ret_arrays;
  std::vector<Tp2Action> actions;
  std::vector<Tp2Patch> patches;
};
struct DefineMacro {
  bool patch = false;
  std::string name;
  std::vector<Tp2Action> actions;
  std::vector<Tp2Patch> patches;
};
struct ClearIdsMap {};
struct StringSetEvaluate {
  Tp2Value number;
  TextRef text;
};
struct AppendOuter {
  std::string file;
  std::string text;
};
// ADD_JOURNAL [EXISTING] [TITLE (text)] texts [USING tra_files].
struct AddJournal {
  bool existing = false;
  std::optional<TextRef> title;
  std::vector<TextRef> texts;
  std::vector<std::string> using_tra;
};
struct Delete {
  std::vector<std::string> files;
};

}  // namespace tp2

struct Tp2ActionExt {
  std::variant<tp2::Outer, tp2::OuterFor, tp2::OuterWhile, tp2::Include, tp2::LoadTra,
               tp2::DefineFunction, tp2::DefineMacro, tp2::LaunchFunction, tp2::LaunchMacro,
               tp2::PhpEach, tp2::ForEach, tp2::Warn, tp2::ClearIdsMap,
               tp2::StringSetEvaluate, tp2::AppendOuter, tp2::AddJournal, tp2::Delete>
      v;
};

// The keyword that starts an extended node, for messages and timing phases.
const char* tp2_keyword(const Tp2ActionExt& action);
const char* tp2_keyword(const Tp2PatchExt& patch);

}  // namespace tarvo
