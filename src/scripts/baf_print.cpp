#include "scripts/baf_print.h"

#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "base/arch.h"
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

void put_decimal(std::string& out, int32_t v) {
  char buf[16];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

// `text` equals the upper-case `keyword` when upper-cased.
bool upper_equals(std::string_view text, std::string_view keyword) {
  if (text.size() != keyword.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}

bool is_strref_param(const IdsParam& p) {
  return upper_equals(p.arg_name, "STRREF") || upper_equals(p.arg_name, "STRINGREF");
}

// One value of the argument pool.
struct PoolValue {
  ArgType type = ArgType::Integer;
  int32_t integer = 0;
  std::string_view string;
  const ObjectSpec* object = nullptr;
  Point point;
  bool used = false;
};

// The values a record offers its signature's parameters, in the order they are handed out.
struct Pool {
  std::array<PoolValue, 10> values;
  size_t size = 0;

  void integer(int32_t v) {
    PoolValue& p = values[size++];
    p.type = ArgType::Integer;
    p.integer = v;
  }
  void string(std::string_view s) {
    PoolValue& p = values[size++];
    p.type = ArgType::String;
    p.string = s;
  }
  void object(const ObjectSpec& o) {
    PoolValue& p = values[size++];
    p.type = ArgType::Object;
    p.object = &o;
  }
  void point(Point pt) {
    PoolValue& p = values[size++];
    p.type = ArgType::Point;
    p.point = pt;
  }

  // A stored area-joined string as name, then area: the area is the first six characters.
  void joined(std::string_view s) {
    if (s.size() >= 6) {
      string(s.substr(6));
      string(s.substr(0, 6));
    } else {
      string(std::string_view());
      string(s);
    }
  }
  void strings(int joined_count, const std::string& str1, const std::string& str2) {
    if (joined_count >= 1) {
      joined(str1);
    } else {
      string(str1);
    }
    if (joined_count >= 2) {
      joined(str2);
    } else {
      string(str2);
    }
  }
};

struct Printer {
  Printer(GameContext& g, const BafPrintOptions& o) : game(g), options(o) {}

  GameContext& game;
  const BafPrintOptions& options;

  UsedIdsMaps maps{game};
  // Comment texts of the resources named so far, by extension and name (see resource_name).
  std::unordered_map<std::string, std::string> resource_names;
  std::string key;      // scratch for resource_names' keys
  std::string scratch;  // the inside of the object being printed

  const IdsMap& ids_map(std::string_view ids) { return maps.get(ids); }

  // The map, or nullptr when the file is missing or broken.
  const IdsMap* ids_map_or_null(std::string_view ids) {
    try {
      return &ids_map(ids);
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  // The symbol of `number` in `ids`; its decimal text when there is none or the file is
  // missing or broken. A decimal text is written into `buf`.
  std::string_view symbol_or_number(std::string_view ids, int32_t number, char (&buf)[16]) {
    if (const IdsMap* map = ids_map_or_null(ids)) {
      if (const IdsEntry* e = map->by_number(number)) return e->name;
    }
    auto end = std::to_chars(buf, buf + sizeof buf, number).ptr;
    return std::string_view(buf, static_cast<size_t>(end - buf));
  }

  void put_symbol_or_number(std::string& out, std::string_view ids, int32_t number) {
    char buf[16];
    out += symbol_or_number(ids, number, buf);
  }

  // ---- entries ----

  // The entry of `number` whose String parameters agree with the record's strings; the
  // newest entry when none agrees.
  const IdsEntry& choose_entry(const char* ids, const char* kind, int32_t number,
                               const std::string& str1, const std::string& str2) {
    const IdsEntry* entry = ids_map(ids).by_number_preferring(number, [&](const IdsEntry& e) {
      int strings = 0;
      for (const IdsParam& p : e.params) strings += p.arg_type == ArgType::String ? 1 : 0;
      bool rejected = (strings >= 1 && str1.empty()) || (strings >= 2 && str2.empty()) ||
                      (strings == 0 && (!str1.empty() || !str2.empty()));
      return !rejected;
    });
    if (entry == nullptr) {
      log_and_print("Cannot resolve %s 0x%lx\n", kind,
                    static_cast<unsigned long>(static_cast<uint32_t>(number)));
      throw NotFound(strprintf("cannot resolve %s 0x%lx", kind,
                               static_cast<unsigned long>(static_cast<uint32_t>(number))));
    }
    return *entry;
  }

  // ---- values ----

  void object_form(std::string& out, const ObjectSpec& o) {
    std::span<const ObjectField> fields = object_fields(game.script_style);
    size_t last = fields.size();
    while (last > 0 && o.*(fields[last - 1].field) == 0) --last;
    scratch.clear();
    if (last > 0) {
      scratch += '[';
      for (size_t i = 0; i < last; ++i) {
        if (i > 0) scratch += '.';
        int32_t value = o.*(fields[i].field);
        if (value == 0) {
          scratch += '0';
        } else {
          put_symbol_or_number(scratch, fields[i].ids, value);
        }
      }
      scratch += ']';
    } else if (!o.name.empty()) {
      scratch += '"';
      scratch += o.name;
      scratch += '"';
    }
    // Each function wraps what the ones before it made, F(inner); one that finds nothing to
    // wrap is the text itself.
    std::string_view core = scratch;
    std::array<std::string_view, 5> wraps;
    char buffers[5][16];
    size_t wrap_count = 0;
    for (size_t i = 0; i < o.identifiers.size(); ++i) {
      if (o.identifiers[i] == 0) continue;
      std::string_view name = symbol_or_number("OBJECT", o.identifiers[i], buffers[i]);
      if (core.empty() && wrap_count == 0) {
        core = name;
      } else {
        wraps[wrap_count++] = name;
      }
    }
    if (core.empty() && wrap_count == 0) {
      out += "[ANYONE]";
      return;
    }
    for (size_t i = wrap_count; i-- > 0;) {
      out += wraps[i];
      out += '(';
    }
    out += core;
    out.append(wrap_count, ')');
  }

  void integer_form(std::string& out, const IdsParam& p, int32_t v) {
    if (!p.ids_file.empty()) {
      // The name ends at a NUL, as a C string would.
      put_symbol_or_number(out, p.ids_file.c_str(), v);
    } else if (options.strref_printer && is_strref_param(p)) {
      out += options.strref_printer(v);
    } else {
      put_decimal(out, v);
    }
  }

  void arguments(std::string& out, const IdsEntry& entry, Pool& pool) {
    bool first = true;
    for (const IdsParam& p : entry.params) {
      PoolValue* value = nullptr;
      for (size_t i = 0; i < pool.size; ++i) {
        PoolValue& v = pool.values[i];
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
        case ArgType::Integer: integer_form(out, p, value->integer); break;
        case ArgType::String:
          out += '"';
          out += value->string;
          out += '"';
          break;
        case ArgType::Point:
          out += '[';
          put_decimal(out, value->point.x);
          out += '.';
          put_decimal(out, value->point.y);
          out += ']';
          break;
        case ArgType::Object: object_form(out, *value->object); break;
        case ArgType::Action: break;  // the pool never holds actions
      }
    }
  }

  // ---- comments ----

  std::string strref_text(int32_t strref) { return display_one_line(game.dialog, strref); }

  // The name of resource NAME.EXT: the string at `offset` in its bytes, else NAME itself.
  // Each resource is looked up once per print: its text is kept unless the lookup said
  // something (a damaged archive block warns on every read, an archive that cannot be
  // opened reports it every time), so that a repeated name repeats those messages.
  const std::string& resource_name(const std::string& name, const char* ext, int64_t offset) {
    key.assign(ext);
    key += ':';
    key += name;
    if (auto it = resource_names.find(key); it != resource_names.end()) return it->second;
    bool keep = true;
    std::string text = look_up_name(name, ext, offset, keep);
    if (!keep) {
      scratch_name = std::move(text);
      return scratch_name;
    }
    return resource_names.emplace(key, std::move(text)).first->second;
  }
  std::string scratch_name;  // a name that resource_name did not keep

  // The folders a lookup looks in (override, the current one) change only through other
  // programs, and nothing is written while a script prints: each folder's listing is brought
  // up to date once, at the first lookup, and trusted for the rest of the print, so that a
  // name no folder holds costs no look at the file system.
  std::optional<arch::TrustedListings> trusted;
  KeyArchives archives{game};  // the KEY does not change while a script prints
  void trust_folders() {
    if (trusted) return;
    for (const std::string& d : game.override_dirs) arch::resolve(d + "/" + kListingProbe);
    arch::resolve(kListingProbe);
    trusted.emplace();
  }
  static constexpr const char* kListingProbe = "-.-";

  std::string look_up_name(const std::string& name, const char* ext, int64_t offset, bool& keep) {
    // Only plain resource names are looked up: a script string must not make the printer
    // read an arbitrary file by path.
    if (name.empty() || name.size() > 8 || name.find_first_of("/\\:.") != std::string::npos) {
      return name;
    }
    trust_folders();
    try {
      game.quiet_next_failure = true;
      ResourcePart res =
          read_resource_part(game, "printing BAF", true, name, ext, offset, 4, &archives);
      keep = !res.damaged;
      if (res.bytes.size() < 4) return name;
      return strref_text(read_i32(res.bytes, 0));
    } catch (const NotFound&) {
      game.quiet_next_failure = false;
      return name;
    } catch (const std::exception&) {
      game.quiet_next_failure = false;
      keep = false;
      return name;
    }
  }

  void comment(std::string& out, std::string_view text) {
    out += "  // ";
    out += text;
  }

  void trigger_comments(std::string& out, const IdsEntry& entry, const Trigger& t) {
    if (!options.comments) return;
    const std::string_view n = entry.name;  // compared by length first
    if (n == "Dead") {
      comment(out, resource_name(t.str1, "CRE", 12));
    } else if (n == "HasItem" || n == "PartyHasItem") {
      comment(out, resource_name(t.str1, "ITM", 12));
    } else if (!t.object.name.empty()) {
      comment(out, resource_name(t.object.name, "CRE", 12));
    }
  }

  void action_comments(std::string& out, const IdsEntry& entry, const Action& a) {
    if (!options.comments) return;
    for (const IdsParam& p : entry.params) {
      if (is_strref_param(p)) {
        comment(out, strref_text(a.int1));
        break;
      }
    }
    const std::string_view n = entry.name;  // compared by length first
    if (n == "AddSpecialAbility" || n == "ApplySpellRES" || n == "ForceSpellRES" ||
        n == "ReallyForceSpellRES" || n == "SpellRES") {
      comment(out, resource_name(a.str1, "SPL", 8));
    } else if (n == "CreateCreature" || n == "CreateCreatureObject" ||
               n == "CreateCreatureObjectDoor" || n == "CreateCreatureObjectOffScreen" ||
               n == "CreateCreatureOffScreen" || n == "CutSceneId") {
      comment(out, resource_name(a.str1, "CRE", 12));
    } else if (n == "CreateItem" || n == "DestroyItem" || n == "GiveItem" ||
               n == "GiveItemCreate" || n == "UseItem") {
      comment(out, resource_name(a.str1, "ITM", 12));
    } else if (n == "MarkSpellAndObject") {
      for (size_t i = 0; i + 4 <= a.str1.size(); i += 4) {
        out += "\n      // ";
        out += spell_name(std::string_view(a.str1).substr(i, 4));
      }
    }
  }

  std::string_view spell_name(std::string_view digits) {
    int32_t number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return "???";
      number = number * 10 + (c - '0');
    }
    if (const IdsMap* map = ids_map_or_null("SPELL")) {
      if (const IdsEntry* e = map->by_number(number)) return e->name;
    }
    return "???";
  }

  // ---- lines ----

  // The trigger line without indentation; returns the chosen entry.
  const IdsEntry& trigger_line(std::string& out, const Trigger& t) {
    const IdsEntry& entry = choose_entry("TRIGGER", "trigger", t.id, t.str1, t.str2);
    Pool pool;
    pool.integer(t.int1);
    pool.integer(t.int2);
    pool.integer(t.int3);
    pool.point(t.point);
    pool.strings(joined_string_count(game.script_style, t.id), t.str1, t.str2);
    pool.object(t.object);
    if (t.negated) out += '!';
    out += entry.name;
    out += '(';
    arguments(out, entry, pool);
    out += ')';
    trigger_comments(out, entry, t);
    out += '\n';
    return entry;
  }

  void action_line(std::string& out, const Action& a) {
    const IdsEntry& entry = choose_entry("ACTION", "action", a.id, a.str1, a.str2);
    Pool pool;
    pool.object(a.obj2);
    pool.object(a.obj3);
    pool.integer(a.int1);
    pool.point(a.point);
    pool.integer(a.int2);
    pool.integer(a.int3);
    pool.strings(joined_string_count(game.script_style, a.id), a.str1, a.str2);
    bool override = object_is_present(a.obj1);
    if (override) {
      out += "ActionOverride(";
      object_form(out, a.obj1);
      out += ',';
    }
    out += entry.name;
    out += '(';
    arguments(out, entry, pool);
    out += ')';
    if (override) out += ')';
    action_comments(out, entry, a);
    out += '\n';
  }

  void script(std::string& out, const Script& s) {
    for (const ScriptBlock& block : s.blocks) {
      out += "IF\n";
      int32_t or_open = 0;  // triggers left in the current OR group
      for (const Trigger& t : block.triggers) {
        out += or_open > 0 ? "    " : "  ";
        const IdsEntry& entry = trigger_line(out, t);
        if (or_open > 0) --or_open;
        if (upper_equals(entry.name, "OR")) or_open = t.int1;
      }
      out += "THEN\n";
      for (const Response& r : block.responses) {
        out += "  RESPONSE #";
        put_decimal(out, r.weight);
        out += '\n';
        for (const Action& a : r.actions) {
          out += "    ";
          action_line(out, a);
        }
      }
      out += "END\n\n";
    }
  }
};

// More than the BAF text of a script is likely to need, comments included, so that it is
// written without growing (and copying) the buffer; the pages never written cost nothing.
constexpr ScriptTextSizes kBafSizes{0, 24, 80, 24, 160};

// Runs `print` into `sink`, appending nothing when it fails.
template <class Print>
void print_into(std::string& sink, Print print) {
  if (!sink.empty()) {
    std::string out;
    print(out);
    sink += out;
    return;
  }
  try {
    print(sink);
  } catch (...) {
    sink.clear();
    throw;
  }
}

}  // namespace

void print_baf(GameContext& game, std::string& sink, const Script& script,
               const BafPrintOptions& options) {
  Printer printer(game, options);
  print_into(sink, [&](std::string& out) {
    out.reserve(out.size() + script_text_size(script, kBafSizes));
    printer.script(out, script);
  });
}

void print_baf(GameContext& game, std::string& sink, const std::vector<Action>& actions,
               const BafPrintOptions& options) {
  Printer printer(game, options);
  print_into(sink, [&](std::string& out) {
    for (const Action& a : actions) printer.action_line(out, a);
  });
}

void print_baf(GameContext& game, std::string& sink, const std::vector<Trigger>& triggers,
               const BafPrintOptions& options) {
  Printer printer(game, options);
  print_into(sink, [&](std::string& out) {
    for (const Trigger& t : triggers) printer.trigger_line(out, t);
  });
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
