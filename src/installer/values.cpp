/*
 * Evaluates the value expressions of TP2 to 32-bit integers and renders them as text for debug
 * output. A top-level value enters through eval_value, which times and optionally prints it; below
 * that, eval visits the tree with Evaluator, whose operators call eval again for their operands.
 * Texter walks the same tree without evaluating it. Names and texts pass through simple_string or
 * string_arg, which decide how often variables are substituted, and text_to_value makes the final
 * number. Resource lookups briefly change flags and lists in the shared game context, so their set
 * and restore steps belong together.
 */
#include "installer/values.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/text.h"
#include "base/error.h"
#include "base/files.h"
#include "base/md5.h"
#include "base/output.h"
#include "base/regex.h"
#include "base/timings.h"
#include "base/vars.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "installer/game_id.h"
#include "installer/mod_state.h"
#include "installer/patches.h"

namespace tarvo {
namespace {

using namespace tp2;

// Arithmetic goes through uint32_t, where overflow wraps; overflow of int32_t would be undefined
// behaviour.
int32_t wrap(uint32_t x) { return static_cast<int32_t>(x); }
uint32_t u(int32_t x) { return static_cast<uint32_t>(x); }

bool pattern_found(std::string_view subject, const std::string& pattern) {
  return Regex::get(pattern, RegexFlags::ignore_case).found_in(subject);
}

int32_t compare_bytes(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Raises base to num/div in floating point and cuts the fraction off towards zero: 2 with 1/2
// gives 1.41 and so 1, and 2 with -1/1 gives 0. A zero divisor does not trap, because the division
// is done in double; an infinite or NaN result becomes 0. The range test must precede the cast,
// which is undefined for a value outside int32_t, so 2 to the 31st also yields 0.
int32_t power(int32_t base, int32_t num, int32_t div) {
  double r =
      std::pow(static_cast<double>(base), static_cast<double>(num) / static_cast<double>(div));
  if (!std::isfinite(r)) return 0;
  double t = std::trunc(r);
  if (t < -2147483648.0 || t > 2147483647.0) return 0;
  return static_cast<int32_t>(t);
}

int32_t eval(TpEnv& env, const Tp2Value& value);

// One overload for each kind of value in the tree. Operands are evaluated with eval and not
// eval_value, so a nested value is neither timed nor printed separately.
struct Evaluator {
  TpEnv& env;

  int32_t operator()(const VString& x) const { return text_to_value(env, simple_string(env, x.s)); }

  int32_t operator()(const VCompare& x) const {
    // This substitution comes on top of those simple_string makes, so the operand has its
    // variables replaced even without EVALUATE_BUFFER or AUTO_EVAL_STRINGS.
    std::string a = env.vars.substitute_vars(simple_string(env, x.left));
    std::string b = env.vars.substitute_vars(simple_string(env, x.right));
    // Zero means success in all four cases: equal strings give 0 and others -1 or 1 by byte order,
    // while a regexp gives 0 when it matches and 1 when it does not.
    switch (x.op) {
      case CompareOp::Equal: return compare_bytes(a, b);
      case CompareOp::EqualCase:
        return compare_bytes(upper_ascii(std::move(a)), upper_ascii(std::move(b)));
      case CompareOp::MatchesRegexp:
        return Regex::get(b, RegexFlags::ignore_case).matches_prefix(a) ? 0 : 1;
      case CompareOp::ContainsRegexp:
        return Regex::get(b, RegexFlags::ignore_case).found_in(a) ? 0 : 1;
    }
    return 1;
  }

  int32_t operator()(const VRandom& x) const {
    int32_t lo = eval(env, *x.low);
    int32_t hi = eval(env, *x.high);
    // Reversed and equal bounds return without a draw, so they leave the generator's sequence
    // where it was. Both bounds have been evaluated by then, and a RANDOM inside them does advance
    // it.
    if (lo > hi) return 0;
    if (lo == hi) return lo;
    return env.rng.uniform(lo, hi);
  }

  int32_t operator()(const VFileContainsEvaluated& x) const {
    std::string file = env.vars.substitute_vars(simple_string(env, x.file));
    std::string pattern = env.vars.substitute_vars(simple_string(env, x.pattern));
    std::string bytes;
    {
      // Until the end of this block the game's absent list holds just this name in upper case. The
      // guard's destructor puts the former list back, also when a load throws.
      AbsentGuard absent(env.game, {upper_ascii(file)});
      // A file at the path itself wins over a game resource of the same name, and a directory is
      // passed over in favour of the resource.
      if (file_exists(file) && !is_directory(file)) {
        bytes = load_file(file);
      } else {
        auto [name, ext] = split_extension(file);
        env.game.quiet_next_failure = true;
        try {
          bytes = load_resource(env.game, "FILE_CONTAINS_EVALUATED", true, name, ext).bytes;
        } catch (const NotFound&) {
          bytes.clear();  // missing counts as empty
        }
        env.game.quiet_next_failure = false;
      }
    }
    // Empty content is answered before the pattern is tried, so a pattern that could match the
    // empty string still gives 0.
    if (bytes.empty()) return 0;
    return pattern_found(bytes, pattern) ? 1 : 0;
  }

  int32_t operator()(const VFileExists& x) const {
    std::string file = env.vars.substitute_vars(simple_string(env, x.file));
    // The size must be above zero, so an empty file counts as not existing.
    return file_size(file) > 0 && !is_directory(file) ? 1 : 0;
  }

  int32_t operator()(const VFileMd5& x) const {
    std::string file = simple_string(env, x.file);
    std::string want = simple_string(env, x.md5);
    std::string digest;
    try {
      // Thrown to the handler just below, so that an absent file or a directory gets the same
      // warning and result 0 as a NotFound raised while hashing.
      if (!file_exists(file) || is_directory(file)) throw NotFound(file);
      digest = md5_file(file);
    } catch (const NotFound&) {
      log_only("WARNING: File [%s] not found for MD5 checksum.\n", file.c_str());
      return 0;
    }
    log_only("File [%s] has MD5 checksum [%s]\n", file.c_str(), digest.c_str());
    // Both digests are upper-cased, so the TP2 file may write the hexadecimal digits in either
    // case.
    return upper_ascii(digest) == upper_ascii(want) ? 1 : 0;
  }

  int32_t operator()(const VFileExistsInGame& x) const {
    return file_exists_in_game(env, simple_string(env, x.file)) ? 1 : 0;
  }

  int32_t operator()(const VFileSize& x) const {
    std::string file = env.vars.substitute_vars(simple_string(env, x.file));
    int32_t want = 0;
    const std::string wanted = string_arg(env, x.size);
    // The wanted size is held as text and converted only after string_arg, so a variable can stand
    // here when AUTO_EVAL_STRINGS is on.
    if (!string_to_int32(wanted, &want)) {
      throw Error("FILE_SIZE " + file + ": [" + wanted + "] is not a number");
    }
    // A directory is given the size -1, so it matches no wanted size of zero or more.
    int64_t size = is_directory(file) ? -1 : file_size(file);
    return size == want ? 1 : 0;
  }

  int32_t operator()(const VFileContains& x) const {
    std::string file = simple_string(env, x.file);
    std::string pattern = simple_string(env, x.pattern);
    // Only this path is read: there is no second lookup among the game's resources as in the
    // evaluated form, and an error from load_file is passed on to the caller.
    std::string bytes = load_file(file);
    return pattern_found(bytes, pattern) ? 1 : 0;
  }

  int32_t operator()(const VBinary& x) const {
    switch (x.op) {
      // AND and OR leave the right operand unevaluated when the left one decides, which matters if
      // the right one would throw or draw a random number. The result is 0 or 1 and not an
      // operand: 5 AND 3 gives 1.
      case BinaryOp::And:
        if (eval(env, *x.left) == 0) return 0;
        return eval(env, *x.right) != 0 ? 1 : 0;
      case BinaryOp::Or:
        if (eval(env, *x.left) != 0) return 1;
        return eval(env, *x.right) != 0 ? 1 : 0;
      case BinaryOp::Blsl:
      case BinaryOp::Blsr:
      case BinaryOp::Basr: {
        // The count is evaluated first.
        uint32_t n = u(eval(env, *x.right)) & 31u;
        int32_t a = eval(env, *x.left);
        // The mask above keeps the count within 0 to 31, since a wider shift is undefined: a count
        // of 33 shifts by 1. BLSR fills with zeros and BASR with the sign, so -8 shifted by 1
        // gives 2147483644 and -4 respectively.
        if (x.op == BinaryOp::Blsl) return wrap(u(a) << n);
        if (x.op == BinaryOp::Blsr) return wrap(u(a) >> n);
        return a >> n;
      }
      default: break;
    }
    // Here the left operand is evaluated first, unlike in the shifts; the order shows when both
    // sides use RANDOM.
    int32_t a = eval(env, *x.left);
    int32_t b = eval(env, *x.right);
    switch (x.op) {
      case BinaryOp::BOr: return a | b;
      case BinaryOp::BXor: return a ^ b;
      case BinaryOp::BAnd: return a & b;
      case BinaryOp::Equal: return a == b ? 1 : 0;
      case BinaryOp::Gt: return a > b ? 1 : 0;
      case BinaryOp::Gte: return a >= b ? 1 : 0;
      case BinaryOp::Lt: return a < b ? 1 : 0;
      case BinaryOp::Lte: return a <= b ? 1 : 0;
      // Sum, difference and product wrap modulo 2^32: 2147483647 + 1 gives -2147483648, and 65536
      // * 65536 gives 0.
      case BinaryOp::Plus: return wrap(u(a) + u(b));
      case BinaryOp::Minus: return wrap(u(a) - u(b));
      case BinaryOp::Times: return wrap(u(a) * u(b));
      case BinaryOp::Divide:
        // Division by zero yields 0 instead of stopping the install. Other quotients are cut
        // towards zero, so -7 / 2 gives -3.
        if (b == 0) return 0;
        if (b == -1) return wrap(0u - u(a));  // INT32_MIN / -1 wraps to INT32_MIN
        return a / b;
      default: return 0;
    }
  }

  int32_t operator()(const VPower& x) const {
    int32_t base = eval(env, *x.base);
    int32_t num = eval(env, *x.numerator);
    int32_t div = eval(env, *x.divisor);
    return power(base, num, div);
  }

  int32_t operator()(const VNot& x) const { return eval(env, *x.operand) == 0 ? 1 : 0; }
  int32_t operator()(const VBNot& x) const { return ~eval(env, *x.operand); }

  int32_t operator()(const VChoice& x) const {
    // Only the chosen branch is evaluated, so the other one may hold something that would fail.
    return eval(env, *x.cond) != 0 ? eval(env, *x.then_value) : eval(env, *x.else_value);
  }

  int32_t operator()(const VVariableIsSet& x) const {
    // TP2 variables are stored under their names with a percent sign on both sides, while the
    // value carries the bare name.
    return env.vars.has_var("%" + simple_string(env, x.name) + "%") ? 1 : 0;
  }

  int32_t operator()(const VIsAnInt& x) const {
    const std::string name = simple_string(env, x.name);
    const VarValue* v = env.vars.get_var("%" + name + "%");
    // An integer variable passes at once and a text variable passes if its text converts. Without
    // such a variable the name itself is tested, so IS_AN_INT 12 gives 1.
    if (v != nullptr && std::holds_alternative<int32_t>(*v)) return 1;
    int32_t n = 0;
    return string_to_int32(v != nullptr ? std::get<std::string>(*v) : name, &n) ? 1 : 0;
  }

  // Yields 1 for equal strings, the reverse of the comparisons in VCompare, where 0 means equal.
  int32_t operator()(const VStringEqual& x) const {
    std::string a = env.vars.substitute_vars(simple_string(env, x.left));
    std::string b = env.vars.substitute_vars(simple_string(env, x.right));
    if (x.case_insensitive) return upper_ascii(a) == upper_ascii(b) ? 1 : 0;
    return a == b ? 1 : 0;
  }

  int32_t operator()(const VStringLength& x) const {
    // Counts bytes after substitution, so a character encoded in two bytes adds 2.
    return static_cast<int32_t>(env.vars.substitute_vars(simple_string(env, x.text)).size());
  }

  int32_t operator()(const VModIsInstalled& x) const {
    if (env.mod == nullptr || env.mod->queries == nullptr) {
      throw Error("MOD_IS_INSTALLED cannot be used here");
    }
    const std::string tp2 = env.vars.substitute_vars(simple_string(env, x.tp2_file));
    const int32_t n = eval(env, *x.component);
    return env.mod->queries->component_installed(tp2, n) ? 1 : 0;
  }

  int32_t operator()(const VIdOfLabel& x) const {
    if (env.mod == nullptr || env.mod->queries == nullptr) {
      throw Error("ID_OF_LABEL cannot be used here");
    }
    return env.mod->queries->id_of_label(env.vars.substitute_vars(simple_string(env, x.tp2_file)),
                                         env.vars.substitute_vars(simple_string(env, x.label)));
  }

  int32_t operator()(const VGameIs& x) const {
    return game_test(env, x.test, env.vars.substitute_vars(simple_string(env, x.ids))) ? 1 : 0;
  }

  int32_t operator()(const VElement& x) const {
    std::vector<std::string> key;
    // Keys are substituted once whatever AUTO_EVAL_STRINGS says; the array name is used as it
    // stands.
    for (const std::string& k : x.elem.keys) key.push_back(env.vars.substitute_vars(k));
    const std::string name = array_element_name(x.elem.array, key);
    // Tested first because text_to_value would go on to try the bare element name as a predefined
    // offset, and its error would not tell which key is missing.
    if (!env.vars.has_var("%" + name + "%")) {
      std::string shown;
      for (const std::string& k : key) shown += (shown.empty() ? "" : " ") + k;
      throw Error(strprintf("$%s(%s): the array [%s] has no such key", x.elem.array.c_str(),
                            shown.c_str(), x.elem.array.c_str()));
    }
    return text_to_value(env, name);
  }

  int32_t operator()(const VAt& x) const {
    static const char* const names[] = {"BYTE_AT", "SHORT_AT", "LONG_AT",
                                        "SBYTE_AT", "SSHORT_AT", "SLONG_AT"};
    // The enumerator's number is the index, so both tables of these names must follow the order of
    // ReadAtKind.
    const char* name = names[static_cast<int>(x.kind)];
    if (env.buffer == nullptr) throw Error(std::string(name) + " outside a patch: no file to read");
    const std::string& buf = *env.buffer;
    const int64_t off = eval(env, *x.offset);
    const int64_t n = x.kind == ReadAtKind::Byte || x.kind == ReadAtKind::SByte     ? 1
                      : x.kind == ReadAtKind::Short || x.kind == ReadAtKind::SShort ? 2
                                                                                    : 4;
    // The offset is whatever number the mod computed, possibly negative or past the end, so this
    // check has to stay ahead of the reads.
    check_read_bounds(env.buffer_name ? *env.buffer_name : std::string(name), buf, off, n);
    // A byte FF reads as 255 with BYTE_AT and as -1 with SBYTE_AT. The two four-byte kinds share
    // one read, since the result is a signed 32-bit number anyway.
    switch (x.kind) {
      case ReadAtKind::Byte: return read_u8(buf, off);
      case ReadAtKind::SByte: return signed8(read_u8(buf, off));
      case ReadAtKind::Short: return read_u16(buf, off);
      case ReadAtKind::SShort: return signed16(read_u16(buf, off));
      case ReadAtKind::Long:
      case ReadAtKind::SLong: return read_i32(buf, off);
    }
    return 0;
  }
};

int32_t eval(TpEnv& env, const Tp2Value& value) { return std::visit(Evaluator{env}, value.v); }

const char* binary_symbol(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or: return "OR";
    case BinaryOp::And: return "AND";
    case BinaryOp::BOr: return "BOR";
    case BinaryOp::BXor: return "BXOR";
    case BinaryOp::BAnd: return "BAND";
    case BinaryOp::Equal: return "=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Gte: return ">=";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Lte: return "<=";
    case BinaryOp::Blsl: return "BLSL";
    case BinaryOp::Blsr: return "BLSR";
    case BinaryOp::Basr: return "BASR";
    case BinaryOp::Plus: return "+";
    case BinaryOp::Minus: return "-";
    case BinaryOp::Times: return "*";
    case BinaryOp::Divide: return "/";
  }
  return "?";
}

const char* compare_symbol(CompareOp op) {
  switch (op) {
    case CompareOp::Equal: return "STRING_COMPARE";
    case CompareOp::EqualCase: return "STRING_COMPARE_CASE";
    case CompareOp::MatchesRegexp: return "STRING_MATCHES_REGEXP";
    case CompareOp::ContainsRegexp: return "STRING_CONTAINS_REGEXP";
  }
  return "?";
}

// Compares the exact text, so an EVALUATE_BUFFER or a spelling such as 01 does not count. Texter
// uses it to print a power without its divisor when that is a plain 1.
bool is_constant_one(const Tp2Value& v) {
  const VString* s = std::get_if<VString>(&v.v);
  return s && s->s.evaluate == 0 && s->s.text == "1";
}

// Rebuilds a source-like form of a value for messages. Nothing is evaluated, so variables appear
// as written, and operands go back through value_text.
struct Texter {
  std::string operator()(const VString& x) const { return simple_string_debug_text(x.s); }
  std::string operator()(const VCompare& x) const {
    return simple_string_debug_text(x.left) + " " + compare_symbol(x.op) + " " +
           simple_string_debug_text(x.right);
  }
  std::string operator()(const VRandom& x) const {
    return "RANDOM((" + value_text(*x.low) + ") (" + value_text(*x.high) + "))";
  }
  std::string operator()(const VFileContainsEvaluated& x) const {
    return "FILE_CONTAINS_EVALUATED(" + simple_string_debug_text(x.file) + " " +
           simple_string_debug_text(x.pattern) + ")";
  }
  std::string operator()(const VFileExists& x) const {
    return "FILE_EXISTS " + simple_string_debug_text(x.file);
  }
  std::string operator()(const VFileMd5& x) const {
    return "FILE_MD5 " + simple_string_debug_text(x.file);
  }
  std::string operator()(const VFileExistsInGame& x) const {
    return "FILE_EXISTS_IN_GAME " + simple_string_debug_text(x.file);
  }
  std::string operator()(const VFileSize& x) const {
    int32_t n = 0;
    // A numeric size is shown as the number it converts to, any other text unchanged.
    std::string size = string_to_int32(x.size, &n) ? std::to_string(n) : x.size;
    return "FILE_SIZE " + simple_string_debug_text(x.file) + " " + size;
  }
  std::string operator()(const VFileContains& x) const {
    return "FILE_CONTAINS " + simple_string_debug_text(x.file) + " " +
           simple_string_debug_text(x.pattern);
  }
  std::string operator()(const VBinary& x) const {
    return "(" + value_text(*x.left) + ") " + binary_symbol(x.op) + " (" + value_text(*x.right) +
           ")";
  }
  std::string operator()(const VPower& x) const {
    if (is_constant_one(*x.divisor)) {
      return "(" + value_text(*x.base) + ") ** (" + value_text(*x.numerator) + ")";
    }
    return "(" + value_text(*x.base) + ") ** ((" + value_text(*x.numerator) + ") (" +
           value_text(*x.divisor) + "))";
  }
  std::string operator()(const VNot& x) const { return "NOT (" + value_text(*x.operand) + ")"; }
  std::string operator()(const VBNot& x) const { return "BNOT (" + value_text(*x.operand) + ")"; }
  std::string operator()(const VChoice& x) const {
    return "(" + value_text(*x.cond) + ") ? (" + value_text(*x.then_value) + ") : (" +
           value_text(*x.else_value) + ")";
  }
  std::string operator()(const VVariableIsSet& x) const {
    return "VARIABLE_IS_SET " + simple_string_debug_text(x.name);
  }
  std::string operator()(const VIsAnInt& x) const {
    return "IS_AN_INT " + simple_string_debug_text(x.name);
  }
  std::string operator()(const VStringEqual& x) const {
    return simple_string_debug_text(x.left) +
           (x.case_insensitive ? " STRING_EQUAL_CASE " : " STRING_EQUAL ") +
           simple_string_debug_text(x.right);
  }
  std::string operator()(const VStringLength& x) const {
    return "STRING_LENGTH " + simple_string_debug_text(x.text);
  }
  std::string operator()(const VModIsInstalled& x) const {
    return "MOD_IS_INSTALLED " + simple_string_debug_text(x.tp2_file) + " (" +
           value_text(*x.component) + ")";
  }
  std::string operator()(const VIdOfLabel& x) const {
    return "ID_OF_LABEL " + simple_string_debug_text(x.tp2_file) + " " +
           simple_string_debug_text(x.label);
  }
  std::string operator()(const VGameIs& x) const {
    const char* kw = x.test == GameTest::Is         ? "GAME_IS "
                     : x.test == GameTest::Includes ? "GAME_INCLUDES "
                                                    : "ENGINE_IS ";
    return kw + simple_string_debug_text(x.ids);
  }
  std::string operator()(const VElement& x) const {
    std::string s = "$" + x.elem.array + "(";
    for (size_t i = 0; i < x.elem.keys.size(); ++i) s += (i ? " " : "") + x.elem.keys[i];
    return s + ")";
  }
  std::string operator()(const VAt& x) const {
    static const char* const names[] = {"BYTE_AT", "SHORT_AT", "LONG_AT",
                                        "SBYTE_AT", "SSHORT_AT", "SLONG_AT"};
    return std::string(names[static_cast<int>(x.kind)]) + " (" + value_text(*x.offset) + ")";
  }
};

}  // namespace

// The old list moves into the guard while the new one takes its place. Nested guards unwind in
// reverse order, so each one restores what it found.
AbsentGuard::AbsentGuard(GameContext& game, std::vector<std::string> absent)
    : game_(game), saved_(std::exchange(game.installer_absent, std::move(absent))) {}
AbsentGuard::~AbsentGuard() { game_.installer_absent = std::move(saved_); }

namespace {

// Each pass works on the result of the one before. The larger of the two counts applies, not their
// sum: two EVALUATE_BUFFER with at_least 1 make two passes, and none with at_least 1 makes one.
std::string evaluated(const TpEnv& env, const Tp2String& s, int at_least) {
  std::string t = s.text;
  for (int i = 0; i < std::max(s.evaluate, at_least); ++i) t = env.vars.substitute_vars(t);
  return t;
}

}  // namespace

// AUTO_EVAL_STRINGS guarantees one pass but adds none to a string that already asks for
// EVALUATE_BUFFER.
std::string simple_string(const TpEnv& env, const Tp2String& s) {
  return evaluated(env, s, env.auto_eval_strings ? 1 : 0);
}

std::string string_arg(const TpEnv& env, const std::string& text) {
  return env.auto_eval_strings ? env.vars.substitute_vars(text) : text;
}

std::vector<std::string> string_args(const TpEnv& env, const std::vector<std::string>& texts) {
  if (!env.auto_eval_strings) return texts;
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(env.vars.substitute_vars(t));
  return out;
}

std::string simple_string_debug_text(const Tp2String& s) {
  std::string out;
  for (int i = 0; i < s.evaluate; ++i) out += "EVALUATE_BUFFER ";
  return out + s.text;
}

int32_t text_to_value(const TpEnv& env, const std::string& t) {
  int32_t n = 0;
  // A text that is itself a number wins over a variable of that name: 12 stays 12 even if %12% is
  // set.
  if (string_to_int32(t, &n)) return n;
  // A TP2 variable, then a predefined offset; a String that is no number does not count.
  for (const std::string& key : {"%" + t + "%", t}) {
    // An Error for one key only moves the search on to the next; the conversion fails once both
    // keys have been tried.
    try {
      return env.vars.get_var_int(key);
    } catch (const Error&) {
    }
  }
  // The flag silences only the printed message; the Error is thrown either way, so a caller that
  // tries a text as a number must catch it.
  if (env.report_conversion_errors) {
    log_and_print("ERROR: cannot convert %s or %%%s%% to an integer\n", t.c_str(), t.c_str());
  }
  throw Error(strprintf("cannot convert %s or %%%s%% to an integer", t.c_str(), t.c_str()));
}

int32_t eval_value(TpEnv& env, const Tp2Value& value) {
  static const std::string phase = "eval_pe";
  // A plain number (the usual offset or value of a WRITE_*) costs nothing to evaluate, while
  // reading the processor clock twice costs more than the whole patch: it is not timed.
  int32_t v = 0;
  const VString* s = std::get_if<VString>(&value.v);
  // When the test succeeds, the conversion has already stored the number in v and eval is skipped.
  // A string with EVALUATE_BUFFER is excluded, because its text is not final yet.
  if (!(s && s->s.evaluate == 0 && string_to_int32(s->s.text, &v))) {
    v = timed(phase, [&] { return eval(env, value); });
  }
  // Printed after the evaluation, so a value that throws leaves no such line.
  if (env.debug_value) {
    log_and_print("Value [%s] = %ld\n", value_text(value).c_str(), static_cast<long>(v));
  }
  return v;
}

std::string value_text(const Tp2Value& value) { return std::visit(Texter{}, value.v); }

std::string print_arg_text(const TpEnv& env, const Tp2PrintArg& arg) {
  if (const TextRef* ref = std::get_if<TextRef>(&arg.v)) {
    std::string text = text_of_text_ref(env.game, env.text, *ref);
    // Only a literal text is subject to AUTO_EVAL_STRINGS here; one that came from elsewhere is
    // returned as text_of_text_ref gave it.
    return ref->is_literal() ? string_arg(env, text) : text;
  }
  // EVALUATE_BUFFER s (already evaluated) or TEXT_SPRINT's text (substituted by the caller).
  return evaluated(env, std::get<Tp2String>(arg.v), 0);
}

bool file_exists_in_game(TpEnv& env, const std::string& file) {
  // The lookup runs with an empty absent list, whatever list a caller has set, and that list
  // returns when the function ends.
  AbsentGuard absent(env.game, {});
  auto [name, ext] = split_extension(file);
  env.game.quiet_next_failure = true;
  bool found = false;
  try {
    // The whole resource is loaded to answer the question. One of zero bytes counts as absent, and
    // so does any Error from the load, not just NotFound.
    found = !load_resource(env.game, "FILE_EXISTS_IN_GAME", true, name, ext).bytes.empty();
  } catch (const Error&) {
    found = false;
  }
  // Reached after a success and after a caught Error alike, so the silence does not carry over to
  // a later load.
  env.game.quiet_next_failure = false;
  return found;
}

}  // namespace tarvo
