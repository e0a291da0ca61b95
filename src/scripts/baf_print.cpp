#include "scripts/baf_print.h"

#include <cinttypes>
#include <utility>

#include "base/text.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "resources/tlk.h"
#include "scripts/baf.h"
#include "scripts/bcs.h"
#include "scripts/ids.h"

namespace tarvo {
namespace {

std::string decimal(int32_t v) { return strprintf("%" PRId32, v); }

// The symbol of `number` in `ids`; its decimal text when there is none or the file is
// missing or broken.
std::string symbol_or_number(GameContext& game, const char* ids, int32_t number) {
  try {
    return symbol_of_number(game, ids, number);
  } catch (const std::exception&) {
    return decimal(number);
  }
}

bool is_strref_param(const IdsParam& p) {
  std::string u = upper_ascii(p.arg_name);
  return u == "STRREF" || u == "STRINGREF";
}

// One value of the argument pool.
struct PoolValue {
  ArgType type = ArgType::Integer;
  int32_t integer = 0;
  std::string string;
  const ObjectSpec* object = nullptr;
  Point point;
  bool used = false;
};

using Pool = std::vector<PoolValue>;

PoolValue integer_value(int32_t v) {
  PoolValue p;
  p.type = ArgType::Integer;
  p.integer = v;
  return p;
}
PoolValue string_value(std::string s) {
  PoolValue p;
  p.type = ArgType::String;
  p.string = std::move(s);
  return p;
}
PoolValue object_value(const ObjectSpec& o) {
  PoolValue p;
  p.type = ArgType::Object;
  p.object = &o;
  return p;
}
PoolValue point_value(Point pt) {
  PoolValue p;
  p.type = ArgType::Point;
  p.point = pt;
  return p;
}

// A stored area-joined string as (name, area): the area is the first six characters.
std::pair<std::string, std::string> split_area(const std::string& s) {
  if (s.size() >= 6) return {s.substr(6), s.substr(0, 6)};
  return {std::string(), s};
}

void add_strings(Pool& pool, int joined, const std::string& str1, const std::string& str2) {
  if (joined >= 1) {
    auto [name, area] = split_area(str1);
    pool.push_back(string_value(std::move(name)));
    pool.push_back(string_value(std::move(area)));
  } else {
    pool.push_back(string_value(str1));
  }
  if (joined >= 2) {
    auto [name, area] = split_area(str2);
    pool.push_back(string_value(std::move(name)));
    pool.push_back(string_value(std::move(area)));
  } else {
    pool.push_back(string_value(str2));
  }
}

struct Printer {
  GameContext& game;
  const BafPrintOptions& options;

  // ---- entries ----

  // The entry of `number` whose String parameters agree with the record's strings; the
  // newest entry when none agrees.
  IdsEntry choose_entry(const char* ids, const char* kind, int32_t number, const std::string& str1,
                        const std::string& str2) {
    std::vector<IdsEntry> entries = find_all_by_number(game, ids, number);
    if (entries.empty()) {
      log_and_print("Cannot resolve %s 0x%lx\n", kind,
                    static_cast<unsigned long>(static_cast<uint32_t>(number)));
      throw NotFound(strprintf("cannot resolve %s 0x%lx", kind,
                               static_cast<unsigned long>(static_cast<uint32_t>(number))));
    }
    for (IdsEntry& e : entries) {
      int strings = 0;
      for (const IdsParam& p : e.params) strings += p.arg_type == ArgType::String ? 1 : 0;
      bool rejected = (strings >= 1 && str1.empty()) || (strings >= 2 && str2.empty()) ||
                      (strings == 0 && (!str1.empty() || !str2.empty()));
      if (!rejected) return std::move(e);
    }
    return std::move(entries.front());
  }

  // ---- values ----

  std::string object_form(const ObjectSpec& o) {
    struct Field {
      const char* ids;
      int32_t value;
    };
    std::vector<Field> fields;
    switch (game.script_style) {
      case ScriptStyle::BG:
        fields = {{"EA", o.ea},         {"GENERAL", o.general}, {"RACE", o.race},
                  {"CLASS", o.class_},  {"SPECIFIC", o.specific}, {"GENDER", o.gender},
                  {"ALIGN", o.alignment}};
        break;
      case ScriptStyle::IWD2:
        fields = {{"EA", o.ea},           {"GENERAL", o.general},   {"RACE", o.race},
                  {"SUBRACE", o.subrace}, {"CLASS", o.class_},      {"SPECIFIC", o.specific},
                  {"GENDER", o.gender},   {"ALIGNMNT", o.alignment}};
        break;
      case ScriptStyle::PST:
        fields = {{"EA", o.ea},         {"FACTION", o.faction},   {"TEAM", o.team},
                  {"GENERAL", o.general}, {"RACE", o.race},       {"CLASS", o.class_},
                  {"SPECIFIC", o.specific}, {"GENDER", o.gender}, {"ALIGN", o.alignment}};
        break;
    }
    size_t last = fields.size();
    while (last > 0 && fields[last - 1].value == 0) --last;
    std::string inner;
    if (last > 0) {
      inner = "[";
      for (size_t i = 0; i < last; ++i) {
        if (i > 0) inner += '.';
        inner += fields[i].value == 0 ? std::string("0")
                                      : symbol_or_number(game, fields[i].ids, fields[i].value);
      }
      inner += ']';
    } else if (!o.name.empty()) {
      inner = "\"" + o.name + "\"";
    }
    for (int32_t function : o.identifiers) {
      if (function == 0) continue;
      std::string name = symbol_or_number(game, "OBJECT", function);
      inner = inner.empty() ? name : name + "(" + inner + ")";
    }
    return inner.empty() ? std::string("[ANYONE]") : inner;
  }

  std::string integer_form(const IdsParam& p, int32_t v) {
    if (!p.ids_file.empty()) return symbol_or_number(game, p.ids_file.c_str(), v);
    if (options.strref_printer && is_strref_param(p)) return options.strref_printer(v);
    return decimal(v);
  }

  std::string arguments(const IdsEntry& entry, Pool& pool) {
    std::string out;
    bool first = true;
    for (const IdsParam& p : entry.params) {
      PoolValue* value = nullptr;
      for (PoolValue& v : pool) {
        if (!v.used && v.type == p.arg_type) {
          value = &v;
          break;
        }
      }
      if (value == nullptr) throw Error("cannot find an argument of the right type");
      value->used = true;
      if (!first) out += ',';
      first = false;
      switch (p.arg_type) {
        case ArgType::Integer: out += integer_form(p, value->integer); break;
        case ArgType::String: out += "\"" + value->string + "\""; break;
        case ArgType::Point:
          out += strprintf("[%" PRId32 ".%" PRId32 "]", value->point.x, value->point.y);
          break;
        case ArgType::Object: out += object_form(*value->object); break;
        case ArgType::Action: break;  // the pool never holds actions
      }
    }
    return out;
  }

  // ---- comments ----

  std::string strref_text(int32_t strref) { return display_one_line(game.dialog, strref); }

  // The name of resource NAME.EXT: the string at `offset` in its bytes, else NAME itself.
  std::string resource_name(const std::string& name, const char* ext, int64_t offset) {
    // Only plain resource names are looked up: a script string must not make the printer
    // read an arbitrary file by path.
    if (name.empty() || name.size() > 8 || name.find_first_of("/\\:.") != std::string::npos) {
      return name;
    }
    try {
      game.quiet_next_failure = true;
      LoadedResource res = load_resource(game, "printing BAF", true, name, ext);
      if (static_cast<int64_t>(res.bytes.size()) < offset + 4) return name;
      return strref_text(read_i32(res.bytes, offset));
    } catch (const std::exception&) {
      game.quiet_next_failure = false;
      return name;
    }
  }

  std::string comment(const std::string& text) { return "  // " + text; }

  std::string trigger_comments(const IdsEntry& entry, const Trigger& t) {
    if (!options.comments) return "";
    if (entry.name == "Dead") return comment(resource_name(t.str1, "CRE", 12));
    if (entry.name == "HasItem" || entry.name == "PartyHasItem") {
      return comment(resource_name(t.str1, "ITM", 12));
    }
    if (!t.object.name.empty()) return comment(resource_name(t.object.name, "CRE", 12));
    return "";
  }

  std::string action_comments(const IdsEntry& entry, const Action& a) {
    if (!options.comments) return "";
    std::string out;
    for (const IdsParam& p : entry.params) {
      if (is_strref_param(p)) {
        out += comment(strref_text(a.int1));
        break;
      }
    }
    const std::string& n = entry.name;
    if (n == "AddSpecialAbility" || n == "ApplySpellRES" || n == "ForceSpellRES" ||
        n == "ReallyForceSpellRES" || n == "SpellRES") {
      out += comment(resource_name(a.str1, "SPL", 8));
    } else if (n == "CreateCreature" || n == "CreateCreatureObject" ||
               n == "CreateCreatureObjectDoor" || n == "CreateCreatureObjectOffScreen" ||
               n == "CreateCreatureOffScreen" || n == "CutSceneId") {
      out += comment(resource_name(a.str1, "CRE", 12));
    } else if (n == "CreateItem" || n == "DestroyItem" || n == "GiveItem" ||
               n == "GiveItemCreate" || n == "UseItem") {
      out += comment(resource_name(a.str1, "ITM", 12));
    } else if (n == "MarkSpellAndObject") {
      for (size_t i = 0; i + 4 <= a.str1.size(); i += 4) {
        out += "\n      // " + spell_name(a.str1.substr(i, 4));
      }
    }
    return out;
  }

  std::string spell_name(const std::string& digits) {
    int32_t number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return "???";
      number = number * 10 + (c - '0');
    }
    try {
      return find_by_number(game, "SPELL", number).name;
    } catch (const std::exception&) {
      return "???";
    }
  }

  // ---- lines ----

  // The trigger line without indentation; `name` receives the chosen entry's name.
  std::string trigger_line(const Trigger& t, std::string* name = nullptr) {
    IdsEntry entry = choose_entry("TRIGGER", "trigger", t.id, t.str1, t.str2);
    Pool pool;
    pool.reserve(9);
    pool.push_back(integer_value(t.int1));
    pool.push_back(integer_value(t.int2));
    pool.push_back(integer_value(t.int3));
    pool.push_back(point_value(t.point));
    add_strings(pool, joined_string_count(game.script_style, t.id), t.str1, t.str2);
    pool.push_back(object_value(t.object));
    std::string line = t.negated ? "!" : "";
    line += entry.name + "(" + arguments(entry, pool) + ")";
    line += trigger_comments(entry, t);
    line += '\n';
    if (name) *name = entry.name;
    return line;
  }

  std::string action_line(const Action& a) {
    IdsEntry entry = choose_entry("ACTION", "action", a.id, a.str1, a.str2);
    Pool pool;
    pool.reserve(10);
    pool.push_back(object_value(a.obj2));
    pool.push_back(object_value(a.obj3));
    pool.push_back(integer_value(a.int1));
    pool.push_back(point_value(a.point));
    pool.push_back(integer_value(a.int2));
    pool.push_back(integer_value(a.int3));
    add_strings(pool, joined_string_count(game.script_style, a.id), a.str1, a.str2);
    bool override = object_is_present(a.obj1);
    std::string line;
    if (override) line = "ActionOverride(" + object_form(a.obj1) + ",";
    line += entry.name + "(" + arguments(entry, pool) + ")";
    if (override) line += ')';
    line += action_comments(entry, a);
    line += '\n';
    return line;
  }

  void script(std::string& out, const Script& s) {
    for (const ScriptBlock& block : s.blocks) {
      out += "IF\n";
      int32_t or_open = 0;  // triggers left in the current OR group
      for (const Trigger& t : block.triggers) {
        std::string name;
        std::string line = trigger_line(t, &name);
        out += or_open > 0 ? "    " : "  ";
        out += line;
        if (or_open > 0) --or_open;
        if (upper_ascii(name) == "OR") or_open = t.int1;
      }
      out += "THEN\n";
      for (const Response& r : block.responses) {
        out += strprintf("  RESPONSE #%" PRId32 "\n", r.weight);
        for (const Action& a : r.actions) {
          out += "    ";
          out += action_line(a);
        }
      }
      out += "END\n\n";
    }
  }
};

}  // namespace

void print_baf(GameContext& game, std::string& sink, const Script& script,
               const BafPrintOptions& options) {
  std::string out;
  Printer{game, options}.script(out, script);
  sink += out;
}

void print_baf(GameContext& game, std::string& sink, const std::vector<Action>& actions,
               const BafPrintOptions& options) {
  std::string out;
  Printer printer{game, options};
  for (const Action& a : actions) out += printer.action_line(a);
  sink += out;
}

void print_baf(GameContext& game, std::string& sink, const std::vector<Trigger>& triggers,
               const BafPrintOptions& options) {
  std::string out;
  Printer printer{game, options};
  for (const Trigger& t : triggers) out += printer.trigger_line(t);
  sink += out;
}

std::string baf_text(GameContext& game, const Script& script, const BafPrintOptions& options) {
  std::string out;
  print_baf(game, out, script, options);
  return out;
}

std::string baf_text(GameContext& game, const std::vector<Action>& actions,
                     const BafPrintOptions& options) {
  std::string out;
  print_baf(game, out, actions, options);
  return out;
}

std::string baf_text(GameContext& game, const std::vector<Trigger>& triggers,
                     const BafPrintOptions& options) {
  std::string out;
  print_baf(game, out, triggers, options);
  return out;
}

std::string baf_output_path(const std::string& bcs_path, const std::string& dir) {
  std::string base = split_extension(bcs_path).first;
  size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base.erase(0, slash + 1);
  return dir.empty() ? base + ".baf" : dir + "/" + base + ".baf";
}

std::string decompile_bcs_file(GameContext& game, const std::string& bcs_path,
                               const std::string& dir, const BafPrintOptions& options) {
  Script script = load_bcs_file(bcs_path);
  std::string text = baf_text(game, script, options);
  std::string out_path = baf_output_path(bcs_path, dir);
  write_file(out_path, text);
  return out_path;
}

}  // namespace tarvo
