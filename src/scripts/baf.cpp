/*
 * Compiles BAF source into a Script, a trigger list or an action list, and can print such lists
 * back as checked text. BafCompiler feeds tokens to a parser, which calls back through the free
 * functions with parsed calls. A call's arguments are matched against its IDS signature into a
 * pool of typed values, and the fields of the Trigger or Action are then drawn from that pool by
 * type. The finish functions leave the result in the compiler, which the caller empties after
 * run(). One parser object is shared between compilations, and a nested compilation gets its own.
 */
#include "scripts/baf.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/text.h"
#include "baflexer.yy.hpp"
#include "bafparser.tab.hpp"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/scan_text.h"
#include "scripts/baf_print.h"
#include "scripts/bcs.h"
#include "scripts/ids.h"

tarvo::baf_grammar::BafParser::symbol_type baf_lex(yyscan_t yyscanner);

namespace tarvo {
namespace baf_grammar {

namespace {

// Selects the start token handed to the parser before any input, so one grammar serves whole
// scripts and bare lists.
enum class Entry { Script, Triggers, Actions };

// One value of an argument pool: what a parameter of a signature received.
struct PoolValue {
  // Says which of the fields below holds the value; the others keep their defaults.
  ArgType type = ArgType::Integer;
  int32_t integer = 0;
  std::string string;
  ObjectSpec object;
  Point point;
};

using Pool = std::vector<PoolValue>;

// A decimal number (optional "-", digits) in the 32-bit range, or nothing.
std::optional<int32_t> decimal_of(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // Turns down both "" and a lone "-".
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so `value` cannot overflow 64 bits on a long text. The limit is
    // one above the largest int32_t because the sign is applied later: "-2147483648" has to get
    // past here.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  // Stops the one value the loop let through for the negative case: "2147483648" without a sign.
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<int32_t>(value);
}

// A number as a user would write it in a string: decimal, or with a 0x, 0o or 0b prefix.
std::optional<int32_t> number_of(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  int base = 10;
  // Needs a character after the prefix, so "0x" alone stays base 10 and decimal_of rejects it at
  // the "x".
  if (digits.size() > 2 && digits[0] == '0') {
    char p = digits[1];
    if (p == 'x' || p == 'X') base = 16;
    if (p == 'o' || p == 'O') base = 8;
    if (p == 'b' || p == 'B') base = 2;
    if (base != 10) digits = digits.substr(2);
  }
  // Passes the whole text, since decimal_of reads the sign itself.
  if (base == 10) return decimal_of(text);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    // A letter or digit too large for the base makes the whole text invalid: "0b102" gives
    // nothing.
    if (d >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Prefixed numbers may use all 32 bits, unlike decimal ones: "0xFFFFFFFF" is accepted and
    // comes out as -1.
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  uint32_t bits = static_cast<uint32_t>(value);
  // Negating as unsigned wraps instead of overflowing: "-0x10" gives 0xFFFFFFF0, which is -16.
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

// A report that lets the compilation go on: printed like every parse error, then dropped.
void recoverable(const std::string& message) {
  // Relies on parse_error printing before it throws. An exception of another type still gets out
  // and ends the compilation.
  try {
    parse_error(message);
  } catch (const ParseError&) {
  }
}

}  // namespace

// The state of one compilation: the scanner, the IDS tables it looks names up in, and the results.
// It is made for one text and run once. It cannot be copied, because it owns the scanner and the
// scanner holds the address of scan_.
class BafCompiler {
 public:
  BafCompiler(GameContext& game, TextState& texts, std::string_view text, Entry entry)
      : game_(game), texts_(texts), entry_(entry), scan_(text) {
    if (baflex_init_extra(&scan_, &scanner_) != 0) throw Error("cannot create the BAF lexer");
    if (baf_scan_buffer(scan_.input.buffer(), scan_.input.buffer_size(), scanner_) == nullptr) {
      // The destructor does not run for an object whose constructor throws, so the scanner has to
      // be freed by hand here.
      baflex_destroy(scanner_);
      throw Error("cannot create the BAF lexer");
    }
  }
  // The body runs before the members are destroyed, so the buffer inside scan_ still exists while
  // the scanner is torn down.
  ~BafCompiler() { baflex_destroy(scanner_); }
  BafCompiler(const BafCompiler&) = delete;
  BafCompiler& operator=(const BafCompiler&) = delete;

  void run() {
    bool parsed;
    try {
      parsed = reused_baf_parser().parse(*this);
    } catch (...) {
      // Flushed on the failing path too, so that whoever handles the exception finds the context
      // at the last token matched.
      scan_.position.flush();
      throw;
    }
    scan_.position.flush();
    // A parser that gives up without throwing is turned into an exception, so callers do not take
    // a partial result for a finished one.
    if (!parsed) throw ParseError("syntax error");
  }

  // Around every call out of the parser: the context shows the last token matched while
  // the call runs (it may report), and whatever the call did to it stands afterwards.
  template <class Call>
  auto call_out(Call call) {
    scan_.position.flush();
    // A destructor does the reload, so it happens after the call's result is made and also when
    // the call throws.
    struct Reload {
      ScanPosition& position;
      ~Reload() { position.reload(); }
    } reload{scan_.position};
    return call();
  }

  // The parser's token source. The first call returns the start token for entry_ without reading
  // input; later calls go to the scanner.
  BafParser::symbol_type next() {
    if (!started_) {
      started_ = true;
      switch (entry_) {
        case Entry::Script:
          return BafParser::make_START_SCRIPT();
        case Entry::Triggers:
          return BafParser::make_START_TRIGGERS();
        case Entry::Actions:
          return BafParser::make_START_ACTIONS();
      }
    }
    return baf_lex(scanner_);
  }

  int32_t text(Text& text);
  Trigger trigger(bool negated, Call& call);
  Action action(Call& call);
  Action override_action(Arg& actor, Call& call);

  // The results. The finish function for the parsed kind fills one of these three, and the caller
  // moves it out after run().
  Script script;
  std::vector<Trigger> triggers;
  std::vector<Action> actions;

 private:
  Pool match(const std::string& call_name, const std::vector<IdsParam>& params,
             const std::vector<Arg>& args);
  PoolValue convert(const std::string& call_name, const IdsParam& param, const Arg& arg);
  int32_t integer_of_symbol(const std::string& call_name, const IdsParam& param,
                            const std::string& text);
  ObjectSpec object(const Arg& arg);
  void object_into(const Arg& arg, ObjectSpec& object, int& position);
  void tuple_into(const std::vector<Specifier>& specifiers, ObjectSpec& object);
  void join_area_strings(int32_t id, Pool& pool);
  // The arguments of a call matched against its signature in `ids` (TRIGGER or ACTION), area
  // strings joined; `number` receives the call's number.
  Pool call_pool(const char* ids, Call& call, int32_t& number);

  // The entry of `symbol` in `ids` (see symbol_entry).
  const IdsEntry& lookup(std::string_view ids, const std::string& symbol) {
    return symbol_entry(maps_.get(ids), ids, symbol);
  }

  GameContext& game_;
  TextState& texts_;
  // Must stay declared after game_, because members are initialised in declaration order and this
  // one is built from it.
  UsedIdsMaps maps_{game_};
  Entry entry_;
  ScriptScan scan_;  // what the scanner reads, and where it is
  bool started_ = false;
  yyscan_t scanner_ = nullptr;
};

namespace {

// For mismatches that cannot be repaired. It does not return, which is why the cases of convert
// can end with it and not fall into the next one.
[[noreturn]] void type_mismatch(const std::string& call_name, const IdsParam& param) {
  parse_error(strprintf("Type mismatch in \"%s\" argument of [%s].\n\tExpecting type \"%s\".",
                        param.arg_name.c_str(), call_name.c_str(), arg_type_name(param.arg_type)));
}

// The values of a pool already taken (a call has a handful of arguments: no allocation for
// up to 64).
class Used {
 public:
  // `n` is the pool's size and fixes the range of indexes; the pool must not grow while this is in
  // use.
  explicit Used(size_t n) {
    if (n > 64) more_.assign(n - 64, false);
  }
  bool test(size_t i) const { return i < 64 ? (bits_ >> i) & 1 : more_[i - 64]; }
  void set(size_t i) {
    // Index 5 is bit 5 of bits_, while index 70 is element 6 of more_. The constructor sized more_
    // for exactly the indexes from 64 up.
    if (i < 64) {
      bits_ |= uint64_t{1} << i;
    } else {
      more_[i - 64] = true;
    }
  }

 private:
  uint64_t bits_ = 0;
  std::vector<bool> more_;
};

// Takes the first value of the wanted type out of the pool.
PoolValue* take(Pool& pool, ArgType type, Used& used) {
  // Starts from the front each time, so repeated calls return the values of one type in argument
  // order, whatever stands between them. With a pool of integer 5, string "a", integer 7, three
  // calls for an integer give 5, 7 and null.
  for (size_t i = 0; i < pool.size(); ++i) {
    if (!used.test(i) && pool[i].type == type) {
      used.set(i);
      return &pool[i];
    }
  }
  return nullptr;
}

int32_t take_integer(Pool& pool, Used& used) {
  PoolValue* v = take(pool, ArgType::Integer, used);
  // A missing value becomes 0, so a signature with fewer integers than the record has fields
  // leaves the rest at zero. The other take functions fall back to an empty value in the same way.
  return v ? v->integer : 0;
}

std::string take_string(Pool& pool, Used& used) {
  PoolValue* v = take(pool, ArgType::String, used);
  // Moving out is fine because the slot is now marked used and will not be handed out again.
  return v ? std::move(v->string) : std::string();
}

ObjectSpec take_object(Pool& pool, Used& used) {
  PoolValue* v = take(pool, ArgType::Object, used);
  return v ? std::move(v->object) : ObjectSpec{};
}

Point take_point(Pool& pool, Used& used) {
  PoolValue* v = take(pool, ArgType::Point, used);
  return v ? v->point : Point{};
}

}  // namespace

// Turns a text in the source into its string number. The strings of a literal are moved out of
// `text`, so the error message below reads them from `ref`.
int32_t BafCompiler::text(Text& text) {
  TextRef ref =
      text.translation
          ? TextRef::by_translation(text.number)
          : TextRef::literal(LiteralText{std::move(text.male), std::move(text.male_sound),
                                         std::move(text.female), std::move(text.female_sound)});
  if (ref.is_literal()) note_literal(texts_, ref);
  bool collecting = texts_.collector.has_value();
  // With a game to resolve against, a successful lookup returns at once, even while collecting. A
  // ParseError goes on to the caller; another Error counts as "not resolved" and falls through to
  // the checks below.
  if (texts_.parse_game) {
    try {
      return static_cast<int32_t>(resolve_text_ref(*texts_.parse_game, texts_, ref));
    } catch (const ParseError&) {
      throw;
    } catch (const Error&) {
    }
  }
  // While texts are being collected an unresolved one is no error: 0 takes the place of its
  // number.
  if (collecting) return 0;
  if (ref.is_literal()) {
    parse_error(strprintf("unable to resolve TLK string ~%s~", ref.text().male.c_str()));
  }
  parse_error(
      strprintf("unable to resolve translation string @%ld", static_cast<long>(ref.number())));
}

// Pairs arguments with parameters by position and converts each pair. A count mismatch is reported
// but does not stop the compilation: with three parameters and two arguments the pool has two
// values, and the field meant for the third gets its zero or empty default. Surplus arguments are
// dropped without being converted.
Pool BafCompiler::match(const std::string& call_name, const std::vector<IdsParam>& params,
                        const std::vector<Arg>& args) {
  Pool pool;
  pool.reserve(std::min(params.size(), args.size()));
  for (size_t i = 0;; ++i) {
    bool args_left = i < args.size();
    bool params_left = i < params.size();
    if (!args_left && !params_left) break;
    if (!args_left) {
      recoverable(strprintf("Not enough arguments to [%s]. Recovering.", call_name.c_str()));
      break;
    }
    if (!params_left) {
      recoverable(strprintf("Too many arguments to [%s]. Recovering.", call_name.c_str()));
      break;
    }
    pool.push_back(convert(call_name, params[i], args[i]));
  }
  return pool;
}

// Finds the number for a name in the parameter's IDS table. The table comes first, so an entry
// whose name looks like a number wins over its decimal reading.
int32_t BafCompiler::integer_of_symbol(const std::string& call_name, const IdsParam& param,
                                       const std::string& text) {
  try {
    return lookup(param.ids_file, text).number;
  } catch (const ParseError&) {
    // This handler has to come before the one for Error, which would otherwise swallow a
    // ParseError and carry on with the decimal reading.
    throw;
  } catch (const Error&) {
  }
  // Decimal only: "-5" works here, but "0x10" does not, unlike in a string given for a parameter
  // without an IDS file.
  if (auto n = decimal_of(text)) return *n;
  recoverable(strprintf("[%s] argument [%s] not found in [%s.IDS]", call_name.c_str(), text.c_str(),
                        param.ids_file.c_str()));
  return 0;
}

// Turns one argument into a value of the parameter's type. The result has that type even when the
// argument was written as another kind, since the fields are later filled by type alone.
// Mismatches with a sensible reading are converted; the rest end the compilation.
PoolValue BafCompiler::convert(const std::string& call_name, const IdsParam& param,
                               const Arg& arg) {
  PoolValue v;
  v.type = param.arg_type;
  switch (param.arg_type) {
    case ArgType::Object:
      // The other kinds go to object(), which accepts names, strings, tuples and calls.
      if (arg.kind == Arg::Kind::Integer) type_mismatch(call_name, param);
      v.object = object(arg);
      return v;
    case ArgType::String:
      if (arg.kind == Arg::Kind::String) {
        v.string = arg.text;
        return v;
      }
      // An unquoted name where a string is expected is reported, then used as the string.
      if (arg.kind == Arg::Kind::Symbol) {
        recoverable(strprintf(
            "Type mismatch in \"%s\" argument of [%s].\n\tExpecting type \"%s\". Recovering.",
            param.arg_name.c_str(), call_name.c_str(), arg_type_name(param.arg_type)));
        v.string = arg.text;
        return v;
      }
      type_mismatch(call_name, param);
    case ArgType::Integer: {
      if (arg.kind == Arg::Kind::Integer) {
        v.integer = arg.number;
        return v;
      }
      const std::string* symbol = nullptr;
      if (arg.kind == Arg::Kind::Symbol) symbol = &arg.text;
      // A tuple holding a single symbol is read as that symbol, so an IDS name in brackets works
      // for an integer parameter.
      if (arg.kind == Arg::Kind::Tuple && arg.specifiers.size() == 1 &&
          arg.specifiers[0].kind == Specifier::Kind::Symbol) {
        symbol = &arg.specifiers[0].symbol;
      }
      if (symbol) {
        // Without an IDS file there is no table that could give the name a number.
        if (param.ids_file.empty()) type_mismatch(call_name, param);
        v.integer = integer_of_symbol(call_name, param, *symbol);
        return v;
      }
      if (arg.kind == Arg::Kind::String) {
        if (!param.ids_file.empty()) {
          v.integer = integer_of_symbol(call_name, param, arg.text);
        } else {
          // No table to search, so the string itself must be a number: "0x10" gives 16. Text that
          // is not a number gives 0 without a report.
          v.integer = number_of(arg.text).value_or(0);
        }
        return v;
      }
      type_mismatch(call_name, param);
    }
    case ArgType::Point:
      // Needs exactly two plain integers: a tuple of 120 and 340 gives x = 120 and y = 340. A
      // symbol in either place is a mismatch.
      if (arg.kind == Arg::Kind::Tuple && arg.specifiers.size() == 2 &&
          arg.specifiers[0].kind == Specifier::Kind::Integer &&
          arg.specifiers[1].kind == Specifier::Kind::Integer) {
        v.point.x = arg.specifiers[0].number;
        v.point.y = arg.specifiers[1].number;
        return v;
      }
      type_mismatch(call_name, param);
    default:
      type_mismatch(call_name, param);
  }
}

ObjectSpec BafCompiler::object(const Arg& arg) {
  ObjectSpec object;
  // Counts down as identifiers are placed: the next one goes to index 4 - position, so 4 means
  // that none is placed yet.
  int position = 4;
  object_into(arg, object, position);
  return object;
}

// Fills `object` from the inside out, so the innermost name gets the lowest index. For F(G(NAME)),
// NAME goes to identifiers[0] and position becomes 3, G goes to identifiers[1] and position
// becomes 2, then F goes to identifiers[2]. A string or tuple at the centre leaves position at 4,
// so the first function around it takes identifiers[0].
void BafCompiler::object_into(const Arg& arg, ObjectSpec& object, int& position) {
  switch (arg.kind) {
    case Arg::Kind::Symbol:
      object.identifiers[0] = lookup("OBJECT", upper_ascii(arg.text)).number;
      position = 3;
      return;
    case Arg::Kind::String:
      object.name = arg.text;
      return;
    case Arg::Kind::Tuple:
      tuple_into(arg.specifiers, object);
      return;
    case Arg::Kind::Call: {
      const Arg& inner = arg.inner.at(0);
      if (inner.kind == Arg::Kind::Integer) {
        parse_error(strprintf(
            "expecting compound object specifier or [bracket.object.specifier], got integer %ld",
            static_cast<long>(inner.number)));
      }
      // Must run before the index is computed, because the inner argument moves `position`.
      object_into(inner, object, position);
      // Positions 4 down to 0 give indexes 0 to 4. After five identifiers position is -1, and a
      // further call would write past the last index.
      if (position < 0) throw Error("assign to unknown compound position");
      int32_t function = lookup("OBJECT", upper_ascii(arg.text)).number;
      object.identifiers[static_cast<size_t>(4 - position)] = function;
      --position;
      return;
    }
    case Arg::Kind::Integer:
      parse_error(strprintf(
          "expecting compound object specifier or [bracket.object.specifier], got integer %ld",
          static_cast<long>(arg.number)));
  }
}

// The k-th specifier goes into the k-th object field of the game's script style, so the same tuple
// can fill different fields in another style. Fields beyond the last specifier keep their values;
// more specifiers than fields is an error.
void BafCompiler::tuple_into(const std::vector<Specifier>& specifiers, ObjectSpec& object) {
  std::span<const ObjectField> fields = object_fields(game_.script_style);
  for (size_t k = 0; k < specifiers.size(); ++k) {
    if (k >= fields.size()) {
      throw Error(strprintf("Don't know what to do with the %dth specifier", static_cast<int>(k)));
    }
    const Specifier& s = specifiers[k];
    int32_t value = 0;
    switch (s.kind) {
      case Specifier::Kind::Integer:
        value = s.number;
        break;
      case Specifier::Kind::Anyone:
        value = 0;
        break;
      case Specifier::Kind::Symbol:
        try {
          // The table depends on the place in the tuple, so a symbol is known only in the position
          // whose IDS file lists it.
          value = lookup(fields[k].ids, upper_ascii(s.symbol)).number;
        } catch (const ParseError&) {
          throw;
        } catch (const Error&) {
          parse_error(
              strprintf("unknown object %s specifier [%s]", fields[k].ids, s.symbol.c_str()));
        }
        break;
    }
    // `field` is a pointer to a member of ObjectSpec, which lets the style's table decide where
    // the value is stored.
    object.*(fields[k].field) = value;
  }
}

// Joins name and area pairs into single strings with the area in front: "Door", "AR01" becomes
// "AR01Door". With k = 2, the strings "A", "X", "B", "Y" become "XA" and "YB". Calls whose id
// takes no joined strings keep their pool untouched.
void BafCompiler::join_area_strings(int32_t id, Pool& pool) {
  int k = tarvo::joined_string_count(game_.script_style, id);
  if (k == 0) return;
  // The first 2k String values, in pool order, are name, area (, name, area).
  std::vector<std::string> parts;
  Pool rest;
  for (PoolValue& v : pool) {
    if (v.type == ArgType::String && parts.size() < static_cast<size_t>(2 * k)) {
      parts.push_back(std::move(v.string));
    } else {
      rest.push_back(std::move(v));
    }
  }
  // Pads with empty strings when arguments were missing, so the indexing below stays in range; a
  // name without an area is then joined with nothing.
  parts.resize(static_cast<size_t>(2 * k));
  Pool joined;
  for (int i = 0; i < k; ++i) {
    PoolValue v;
    v.type = ArgType::String;
    v.string = parts[static_cast<size_t>(2 * i + 1)] + parts[static_cast<size_t>(2 * i)];
    joined.push_back(std::move(v));
  }
  // Joined strings move to the front, ahead of any further strings. Values of other types keep
  // their order among themselves, which is what take() depends on.
  for (PoolValue& v : rest) joined.push_back(std::move(v));
  pool = std::move(joined);
}

// The steps triggers and actions share: find the signature by name, convert the arguments, join
// area strings. `number` is written only on success.
Pool BafCompiler::call_pool(const char* ids, Call& call, int32_t& number) {
  const IdsEntry* entry = nullptr;
  try {
    // The entry is still read after match(), which looks up other tables in maps_, so references
    // from earlier lookups have to stay valid there.
    entry = &lookup(ids, call.name);
  } catch (const ParseError&) {
    throw;
  } catch (const NotFound&) {
    parse_error(strprintf("[%s] not found in %s.IDS", call.name.c_str(), ids));
  }
  // Has to precede the joining, because match pairs each argument with its own parameter and the
  // joined pool has fewer values.
  Pool pool = match(call.name, entry->params, call.args);
  join_area_strings(entry->number, pool);
  number = entry->number;
  return pool;
}

// Fills the fields from the pool by type. The order among takes of one type matters: the first,
// second and third integer go to int1, int2 and int3. Takes of different types do not affect each
// other.
Trigger BafCompiler::trigger(bool negated, Call& call) {
  int32_t number = 0;
  Pool pool = call_pool("TRIGGER", call, number);
  Used used(pool.size());
  Trigger t;
  t.int1 = take_integer(pool, used);
  t.int2 = take_integer(pool, used);
  t.str1 = take_string(pool, used);
  t.str2 = take_string(pool, used);
  t.object = take_object(pool, used);
  t.point = take_point(pool, used);
  t.int3 = take_integer(pool, used);
  t.id = number;
  t.negated = negated;
  return t;
}

Action BafCompiler::action(Call& call) {
  int32_t number = 0;
  Pool pool = call_pool("ACTION", call, number);
  Used used(pool.size());
  Action a;
  // The call's own objects start at obj2; obj1 is left for the actor that override_action sets.
  a.obj2 = take_object(pool, used);
  a.obj3 = take_object(pool, used);
  a.int1 = take_integer(pool, used);
  a.point = take_point(pool, used);
  a.int2 = take_integer(pool, used);
  a.int3 = take_integer(pool, used);
  a.str1 = take_string(pool, used);
  a.str2 = take_string(pool, used);
  a.id = number;
  return a;
}

// Compiles the inner action as usual, then adds the actor as obj1.
Action BafCompiler::override_action(Arg& actor, Call& call) {
  Action a = action(call);
  // A made-up signature with one object parameter sends the actor through the same checks as
  // ordinary arguments, so an integer actor is reported as a mismatch in "Actor" of
  // [ActionOverride].
  IdsParam param;
  param.arg_type = ArgType::Object;
  param.arg_name = "Actor";
  Pool pool = match("ActionOverride", {param}, {actor});
  Used used(pool.size());
  a.obj1 = take_object(pool, used);
  return a;
}

BafParser::symbol_type next_token(BafCompiler& compiler) { return compiler.next(); }

// Goes through call_out so that the message carries the position of the last token matched.
void report_syntax_error(BafCompiler& compiler, const std::string& message) {
  compiler.call_out([&] { parse_error(message); });
}

void too_deeply_nested(BafCompiler& compiler) {
  compiler.call_out([] { parse_error("assign to unknown compound position"); });
}

int32_t compile_text(BafCompiler& compiler, Text& text) {
  return compiler.call_out([&] { return compiler.text(text); });
}

Trigger compile_trigger(BafCompiler& compiler, bool negated, Call& call) {
  return compiler.call_out([&] { return compiler.trigger(negated, call); });
}

Action compile_action(BafCompiler& compiler, Call& call) {
  return compiler.call_out([&] { return compiler.action(call); });
}

Action compile_override(BafCompiler& compiler, Arg& actor, Call& call) {
  return compiler.call_out([&] { return compiler.override_action(actor, call); });
}

// The finish functions just move the parser's result into the compiler. They report nothing, so
// they need no call_out.
void finish_script(BafCompiler& compiler, std::vector<ScriptBlock>& blocks) {
  compiler.script.blocks = std::move(blocks);
}

void finish_triggers(BafCompiler& compiler, std::vector<Trigger>& triggers) {
  compiler.triggers = std::move(triggers);
}

void finish_actions(BafCompiler& compiler, std::vector<Action>& actions) {
  compiler.actions = std::move(actions);
}

}  // namespace baf_grammar

// The parser is built on `host`, so `host` must be declared first. Changing host.current points
// the same parser at another compiler.
struct ReusedBafParser::Slot {
  baf_grammar::BafHost host;
  baf_grammar::BafParser parser{host};
};

// Defined here, after Slot is complete, because destroying the owned Slot needs its full type.
ReusedBafParser::ReusedBafParser() = default;
ReusedBafParser::~ReusedBafParser() = default;

bool ReusedBafParser::parse(baf_grammar::BafCompiler& compiler) {
  // A compilation started while another is parsing, for example from a callback, gets a parser and
  // host of its own; sharing the slot would overwrite the outer one's state.
  if (busy_) {
    baf_grammar::BafHost own{&compiler};
    baf_grammar::BafParser parser(own);
    return parser.parse() == 0;
  }
  if (!slot_) slot_ = std::make_unique<Slot>();
  slot_->host.current = &compiler;
  busy_ = true;
  // Runs on exceptions as well. Otherwise one syntax error would leave busy_ set, and host.current
  // would point to a destroyed compiler.
  struct Release {
    ReusedBafParser& p;
    ~Release() {
      p.slot_->host.current = nullptr;
      p.busy_ = false;
    }
  } release{*this};
  return slot_->parser.parse() == 0;
}

void ReusedBafParser::reset() {
  // Ignored during a parse, since the slot is then in use further up the call stack.
  if (!busy_) slot_.reset();
}

ReusedBafParser& reused_baf_parser() {
  static ReusedBafParser parser;
  return parser;
}

// Tells how many name and area pairs at the front of a call's strings are to be joined: 0, 1 or 2.
// The ids in the switch apply to every style; the rest depend on it. For example, id 246 gives 1
// for BG but 0 for PST, while 202 gives 2 in both.
int joined_string_count(ScriptStyle style, int32_t id) {
  switch (id) {
    case 30:
    case 109:
    case 115:
    case 256:
    case 268:
    case 335:
    case 0x400F:
    case 0x4034:
    case 0x4035:
      return 1;
    case 202:
      return 2;
    default:
      break;
  }
  if (style == ScriptStyle::BG) return id == 246 ? 1 : 0;
  if (style == ScriptStyle::PST) {
    if (id == 141 || id == 165 || (id >= 227 && id <= 232) || id == 244 || id == 245 || id == 260 ||
        (id >= 0x407F && id <= 0x4081) || id == 0x4095 || id == 0x409C) {
      return 1;
    }
    // Tested after the ids with one pair; the ranges do not overlap: 232 gives 1 and 233 gives 2.
    if ((id >= 233 && id <= 243) || id == 261 || (id >= 0x4082 && id <= 0x4088)) return 2;
  }
  return 0;
}

Script compile_baf_text(GameContext& game, TextState& texts, std::string_view text) {
  baf_grammar::BafCompiler compiler(game, texts, text, baf_grammar::Entry::Script);
  compiler.run();
  // A plain return would copy the member; the compiler is about to go away, so its script can be
  // moved out.
  return std::move(compiler.script);
}

std::vector<Trigger> parse_baf_triggers(GameContext& game, TextState& texts,
                                        std::string_view text) {
  baf_grammar::BafCompiler compiler(game, texts, text, baf_grammar::Entry::Triggers);
  compiler.run();
  return std::move(compiler.triggers);
}

std::vector<Action> parse_baf_actions(GameContext& game, TextState& texts, std::string_view text) {
  baf_grammar::BafCompiler compiler(game, texts, text, baf_grammar::Entry::Actions);
  compiler.run();
  return std::move(compiler.actions);
}

}  // namespace tarvo

namespace tarvo {

Script parse_baf(GameContext& game, TextState& texts, std::string_view text,
                 const std::string& file_name) {
  Script script;
  parse_text(file_name, "parsing .baf files", text,
             [&](std::string_view contents) { script = compile_baf_text(game, texts, contents); });
  return script;
}

Script load_baf_file(GameContext& game, TextState& texts, const std::string& path) {
  return parse_file(path, "parsing .baf files", [&](std::string_view contents) {
    return compile_baf_text(game, texts, contents);
  });
}

// Compiles one script and writes it under its own base name, returning the path written. When
// `contents` is given, `path` serves for the name alone and the file is not read.
std::string compile_baf_file(GameContext& game, TextState& texts, const std::string& path,
                             const std::string& dir, const std::string* contents) {
  Script script = contents != nullptr ? parse_baf(game, texts, *contents, path)
                                      : load_baf_file(game, texts, path);
  std::string base = split_extension(path).first;
  // Both slash kinds count as separators. "src/guard.baf" with dir "out" gives "out/guard.bcs";
  // with an empty dir it gives "guard.bcs", relative to the working directory.
  size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  std::string out_path = dir.empty() ? base + ".bcs" : dir + "/" + base + ".bcs";
  // The whole output is built before write_file is called, so a script that fails to compile
  // leaves an existing output file alone.
  std::string text = bcs_text(game, script);
  write_file(out_path, text);
  return out_path;
}

namespace {

// Compiles `text` in a sub-context named after its origin and prints it back; any failure
// leaves the text as it is, with a warning in the log.
template <class Compile, class Print>
std::string verify(GameContext& game, std::string_view text, const char* what, int line, int col,
                   const std::string& file, Compile compile, Print print) {
  std::string name =
      strprintf("%s list near line %d, column %d of %s", what, line, col, file.c_str());
  // Keeps the message beyond the handler, so the warning is logged after the sub-context has
  // closed.
  std::string error;
  {
    ContextScope scope(name, ContextScope::Subframe);
    try {
      // The result is the reprinted list, not the input, so spacing and spelling may differ from
      // `text` even on success.
      return print(compile(game, text));
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  std::string original(text);
  log_only("WARNING: cannot verify %s ~%s~: %s\n", what, original.c_str(), error.c_str());
  return original;
}

}  // namespace

// Supplies verify with the trigger parser and printer; the position given is used to name the
// sub-context.
std::string verify_trigger(GameContext& game, TextState& texts, std::string_view text, int line,
                           int col, const std::string& file) {
  return verify(
      game, text, "trigger", line, col, file,
      [&](GameContext& g, std::string_view t) { return parse_baf_triggers(g, texts, t); },
      [&](const std::vector<Trigger>& list) { return baf_text(game, list); });
}

std::string verify_action(GameContext& game, TextState& texts, std::string_view text, int line,
                          int col, const std::string& file) {
  return verify(
      game, text, "action", line, col, file,
      [&](GameContext& g, std::string_view t) { return parse_baf_actions(g, texts, t); },
      [&](const std::vector<Action>& list) { return baf_text(game, list); });
}

namespace {

// The position of the innermost parse context, or line 0 of no file when there is none.
ParseFrame current_position() {
  // The depth is checked first, so current_context is not asked for a frame when there is none.
  if (context_depth() > 0) return current_context();
  ParseFrame none;
  none.line = 0;
  return none;
}

}  // namespace

std::string verify_trigger(GameContext& game, TextState& texts, std::string_view text) {
  // Read before verify opens its sub-context, which would then be the innermost one and hide the
  // caller's position.
  ParseFrame at = current_position();
  return verify_trigger(game, texts, text, at.line, at.col, at.file);
}

std::string verify_action(GameContext& game, TextState& texts, std::string_view text) {
  ParseFrame at = current_position();
  return verify_action(game, texts, text, at.line, at.col, at.file);
}

}  // namespace tarvo
