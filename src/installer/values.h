// TP2 value expressions: the numbers that patches write, the offsets they use and the
// conditions of ACTION_IF, PATCH_IF, WHILE, FOR, IF_EVAL, REQUIRE_PREDICATE and SUBCOMPONENT.
//
// Every value is a signed 32-bit integer and arithmetic wraps around; division by zero and a
// failing power give 0. 0 is false, everything else true; comparisons and logical operators
// give 0 or 1. AND, OR and the choice evaluate only what they need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lang/tp2_tree.h"
#include "installer/tp_env.h"

namespace tarvo {

struct GameContext;

// Sets the game's allowed-missing list (installer_absent) for the guard's lifetime and puts
// the old list back afterwards, whatever happens.
class AbsentGuard {
 public:
  AbsentGuard(GameContext& game, std::vector<std::string> absent);
  ~AbsentGuard();
  AbsentGuard(const AbsentGuard&) = delete;
  AbsentGuard& operator=(const AbsentGuard&) = delete;

 private:
  GameContext& game_;
  std::vector<std::string> saved_;
};

// Evaluates a whole expression, charged to the timing phase "eval_pe". With
// env.debug_value, prints "Value [%s] = %ld\n" (value_text, the value) afterwards: one line
// per top-level evaluation, none for the subexpressions.
int32_t eval_value(TpEnv& env, const Tp2Value& value);

// The debug text of an expression (what --debug-value prints), e.g. "((a) + (1)) > (2)".
std::string value_text(const Tp2Value& value);

// The text of a simple string: as written, with its variables substituted once for every
// EVALUATE_BUFFER written before it. Under env.auto_eval_strings a plain one is taken as
// written with one EVALUATE_BUFFER.
std::string simple_string(const TpEnv& env, const Tp2String& s);
// A string argument of an action or patch that the language uses as written: the text as
// written, or, under env.auto_eval_strings, with its variables substituted. (Arguments that
// the language substitutes anyway are substituted once, flag or not.)
std::string string_arg(const TpEnv& env, const std::string& text);
// The same for each of a list of them.
std::vector<std::string> string_args(const TpEnv& env, const std::vector<std::string>& texts);
// Its debug text: the text as written, "EVALUATE_BUFFER " before it for each EVALUATE_BUFFER.
std::string simple_string_debug_text(const Tp2String& s);

// A text as a number, the way a simple-string value is: the text read as an integer, else
// the TP2 variable of that name, else the predefined offset of that name. Otherwise prints
// "ERROR: cannot convert %s or %%%s%% to an integer\n" (unless
// env.report_conversion_errors is off) and throws Error.
int32_t text_to_value(const TpEnv& env, const std::string& text);

// The text of a SPRINT/SNPRINT argument: a TextRef's display text, or the simple string's
// text (its EVALUATE_BUFFERs applied). The caller substitutes it once more. Under
// env.auto_eval_strings a literal text is taken as written after EVALUATE_BUFFER (@N and #N
// stay texts of the string tables; TEXT_SPRINT's text is substituted once, as always).
std::string print_arg_text(const TpEnv& env, const Tp2PrintArg& arg);

// FILE_EXISTS_IN_GAME: whether `file` (NAME.EXT, no further substitution) loads from the
// game with at least one byte. A failed load gives false; no message is printed for it.
bool file_exists_in_game(TpEnv& env, const std::string& file);

}  // namespace tarvo
