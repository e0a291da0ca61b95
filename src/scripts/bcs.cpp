/*
 * Turns the text of compiled scripts into a Script and writes a Script back as such text. Reading
 * goes through read_bcs, which joins a driver, a lexer and a generated parser; parse_bcs_text runs
 * it in quick mode first and token by token if that gives up. Writing starts in write_bcs and goes
 * down through blocks, triggers, actions and objects, each put_ function appending to the same
 * string. Reading and writing meet in the object layouts: the integer order in make_object has to
 * match that in put_object.
 */
#include "scripts/bcs.h"

#include <charconv>
#include <utility>

#include "base/error.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/timings.h"
#include "bcsparser.tab.hpp"

namespace tarvo {

namespace bcs_grammar {

// Builds an object from the integers `v` of one OB list, whose count alone tells the layout; no
// script style is asked for. Fields that a layout lacks keep the defaults of ObjectSpec, as do
// `rect` when absent and the extras when `after` is short.
ObjectSpec make_object(const int32_t* v, size_t count, const std::optional<Rect>& rect,
                       std::string name, const int32_t* after, size_t after_count) {
  ObjectSpec o;
  size_t ids = 0;  // where identifiers 1 to 5 start
  switch (count) {
    case 12:  // BG
      o.ea = v[0], o.general = v[1], o.race = v[2], o.class_ = v[3], o.specific = v[4];
      o.gender = v[5], o.alignment = v[6];
      ids = 7;
      break;
    case 13:  // IWD2
      o.ea = v[0], o.general = v[1], o.race = v[2], o.subrace = v[3], o.specific = v[4];
      o.gender = v[5], o.alignment = v[6], o.class_ = v[7];
      ids = 8;
      break;
    case 14:  // PST
      o.ea = v[0], o.faction = v[1], o.team = v[2], o.general = v[3], o.race = v[4];
      o.class_ = v[5], o.specific = v[6], o.gender = v[7], o.alignment = v[8];
      ids = 9;
      break;
    default:
      parse_error(strprintf("OB list has %d entries", static_cast<int>(count)));
  }
  // Each layout ends in five identifiers: 12 - 7, 13 - 8 and 14 - 9 all leave 5, so the last read,
  // v[ids + 4], is the final entry.
  for (size_t i = 0; i < 5; ++i) o.identifiers[i] = v[ids + i];
  if (rect) o.rect = *rect;
  o.name = std::move(name);
  if (after_count > 0) o.extra1 = after[0];
  if (after_count > 1) o.extra2 = after[1];
  return o;
}

void report_missing_int3() {
  try {
    parse_error("non-optional ACTION parameter omitted, defaulting to 0");
  } catch (const ParseError&) {
    // Reported; the value defaults to 0 and reading goes on.
  }
}

}  // namespace bcs_grammar

namespace {

// One reading of `text`, quick (runs of integers as one token each: see bcsparser.y) or
// token by token.
Script read_bcs(std::string_view text, bool quick) {
  bcs_grammar::BcsDriver driver;
  driver.quick = quick;
  driver.lexer = bcs_grammar::make_bcs_lexer(text, driver);
  bcs_grammar::BcsParser parser(driver);
  int failed;
  try {
    failed = parser.parse();
  } catch (const bcs_grammar::QuickReadFailed&) {
    // A quick reading that gives up leaves without flush_position, since parse_bcs_text starts
    // again from the beginning with a new driver.
    throw;
  } catch (...) {
    driver.flush_position();
    throw;
  }
  // Tested before the flush for the same reason: a syntax error in quick mode only asks for the
  // second reading, which decides whether it is an error at all.
  if (failed != 0 && quick) throw bcs_grammar::QuickReadFailed();
  driver.flush_position();
  if (failed != 0) throw ParseError("syntax error");
  return std::move(driver.script);
}

}  // namespace

Script parse_bcs_text(std::string_view text) {
  // Scripts as the game and the compiler write them read quickly; anything else (damaged
  // text, a defaulted action integer, integers apart in unusual ways) is read again token by
  // token, which reports as it always does.
  try {
    // Only QuickReadFailed leads to the second reading; other exceptions from the quick one pass
    // straight to the caller.
    return read_bcs(text, true);
  } catch (const bcs_grammar::QuickReadFailed&) {
  }
  return read_bcs(text, false);
}

Script parse_bcs_text_token_by_token(std::string_view text) { return read_bcs(text, false); }

Script parse_bcs(std::string_view text, const std::string& file_name) {
  ContextScope scope(file_name);
  return parse_bcs_text(text);
}

Script load_bcs_file(const std::string& path) {
  return parse_file(path, "parsing .bcs files",
                    [](std::string_view contents) { return parse_bcs_text(contents); });
}

namespace {

// Writes `v` in decimal at `p`; returns the end. Room for 11 characters is needed.
char* format_int(char* p, int32_t v) {
  // A shortcut for single digits, with the same result as to_chars. The longest value,
  // -2147483648, fills the 11 characters; no terminating zero is written.
  if (v >= 0 && v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  return std::to_chars(p, p + 11, v).ptr;
}

void put_int(std::string& out, int32_t v) {
  char buf[16];
  out.append(buf, static_cast<size_t>(format_int(buf, v) - buf));
}

// Each integer followed by one space.
void put_ints(std::string& out, std::initializer_list<int32_t> values) {
  // Room for 16 values of at most 11 characters and a space. The longest list passed here, a PST
  // object, has 14; nothing checks the length, so a list of more than 16 needs a larger buffer.
  char buf[16 * 12];
  char* p = buf;
  for (int32_t v : values) {
    p = format_int(p, v);
    *p++ = ' ';
  }
  out.append(buf, static_cast<size_t>(p - buf));
}

void put_quoted(std::string& out, const std::string& s) {
  out += '"';
  out += s;
  out += '"';
}

void put_rect(std::string& out, const Rect& r) {
  // At most 4 * 11 characters of numbers, three dots and two brackets: 49 of the 50.
  char buf[4 * 12 + 2];
  char* p = buf;
  *p++ = '[';
  p = format_int(p, r.x1);
  *p++ = '.';
  p = format_int(p, r.y1);
  *p++ = '.';
  p = format_int(p, r.x2);
  *p++ = '.';
  p = format_int(p, r.y2);
  *p++ = ']';
  out.append(buf, static_cast<size_t>(p - buf));
}

// Writes only what the layout of `style` holds; a BG object, for example, drops its rectangle,
// subrace and extras. put_ints leaves a space at its end, so what follows adds none.
void put_object(std::string& out, ScriptStyle style, const ObjectSpec& o) {
  const auto& id = o.identifiers;
  out += "OB\n";
  switch (style) {
    case ScriptStyle::BG:
      put_ints(out, {o.ea, o.general, o.race, o.class_, o.specific, o.gender, o.alignment, id[0],
                     id[1], id[2], id[3], id[4]});
      put_quoted(out, o.name);
      out += "OB\n";
      break;
    case ScriptStyle::IWD2:
      put_ints(out, {o.ea, o.general, o.race, o.subrace, o.specific, o.gender, o.alignment,
                     o.class_, id[0], id[1], id[2], id[3], id[4]});
      put_rect(out, o.rect);
      out += ' ';
      put_quoted(out, o.name);
      out += ' ';
      put_ints(out, {o.extra1, o.extra2});
      out += "OB\n";
      break;
    case ScriptStyle::PST:
      put_ints(out, {o.ea, o.faction, o.team, o.general, o.race, o.class_, o.specific, o.gender,
                     o.alignment, id[0], id[1], id[2], id[3], id[4]});
      put_rect(out, o.rect);
      out += ' ';
      put_quoted(out, o.name);
      out += "OB\n";
      break;
  }
}

// The point appears only in PST, with a comma between its numbers where a rectangle has dots.
void put_trigger(std::string& out, ScriptStyle style, const Trigger& t) {
  out += "TR\n";
  put_ints(out, {t.id, t.int1, t.negated ? 1 : 0, t.int2, t.int3});
  if (style == ScriptStyle::PST) {
    out += '[';
    put_int(out, t.point.x);
    out += ',';
    put_int(out, t.point.y);
    out += "] ";
  }
  put_quoted(out, t.str1);
  out += ' ';
  put_quoted(out, t.str2);
  out += ' ';
  put_object(out, style, t.object);
  out += "TR\n";
}

void put_action(std::string& out, ScriptStyle style, const Action& a) {
  out += "AC\n";
  // No space follows the id: action 30 starts as "30OB".
  put_int(out, a.id);
  put_object(out, style, a.obj1);
  put_object(out, style, a.obj2);
  put_object(out, style, a.obj3);
  put_ints(out, {a.int1, a.point.x, a.point.y, a.int2});
  // Written apart from the other integers because put_ints would leave a space between it and the
  // opening quote.
  put_int(out, a.int3);
  put_quoted(out, a.str1);
  out += ' ';
  put_quoted(out, a.str2);
  out += " AC\n";
}

// About the size of the text of a script, so that it is written without growing the buffer.
constexpr ScriptTextSizes kBcsSizes{6, 18, 100, 10, 240};

}  // namespace

void write_bcs(ScriptStyle style, std::string& out, const Script& script) {
  // reserve takes a total capacity, so the text already in `out` is counted too.
  out.reserve(out.size() + script_text_size(script, kBcsSizes));
  out += "SC\n";
  for (const ScriptBlock& block : script.blocks) {
    out += "CR\nCO\n";
    for (const Trigger& t : block.triggers) put_trigger(out, style, t);
    out += "CO\nRS\n";
    for (const Response& r : block.responses) {
      out += "RE\n";
      // The weight shares its line with the first action, as in "100AC", or with the closing mark,
      // "100RE", when there are no actions.
      put_int(out, r.weight);
      for (const Action& a : r.actions) put_action(out, style, a);
      out += "RE\n";
    }
    out += "RS\nCR\n";
  }
  out += "SC\n";
}

void write_bcs(GameContext& game, std::string& sink, const Script& script) {
  timed("marsmahl BCS", [&] { write_bcs(game.script_style, sink, script); });
}

std::string bcs_text(ScriptStyle style, const Script& script) {
  std::string out;
  write_bcs(style, out, script);
  return out;
}

std::string bcs_text(GameContext& game, const Script& script) {
  std::string out;
  write_bcs(game, out, script);
  return out;
}

}  // namespace tarvo
