// The inspection and comparison commands (see resource_commands.h).
#include "base/text.h"
#include "driver/resource_commands.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <map>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/regex.h"
#include "resources/biff.h"
#include "resources/key.h"
#include "resources/tlk.h"
#include "dialogues/dlg.h"
#include "scripts/diff.h"

namespace tarvo::driver {

namespace {

// A resource given on the command line: split into base and extension, loaded with override.
LoadedResource load_named(GameContext& game, const char* purpose, const std::string& name) {
  const auto [base, ext] = split_extension(name);
  return load_resource(game, purpose, true, base, ext);
}

// The display of entry n of `table` with quotes; numbers outside the table (also those too
// big for a StrRef) are invalid.
std::string display_any(const Tlk& table, int64_t n) {
  if (n < 0 || n >= static_cast<int64_t>(table.size())) {
    return strprintf("<Invalid Strref %" PRId64 ">", n);
  }
  return display(table, static_cast<StrRef>(n), true);
}

// "String #%d is %s%s\n" with every byte of the text, a NUL included (printf's %s would
// stop at one and drop the closing delimiter).
void put_string_line(FILE* out, int64_t n, const std::string& text, const char* suffix) {
  std::string line = strprintf("String #%" PRId64 " is ", n);
  line.append(text).append(suffix).push_back('\n');
  fwrite(line.data(), 1, line.size(), out);
}

void show_string(const GameContext& game, int64_t n, FILE* out) {
  const std::string m = display_any(game.dialog, n);
  const std::string f = game.dialogf ? display_any(*game.dialogf, n) : std::string();
  if (!f.empty() && f != m) {
    put_string_line(out, n, m, " (MALE)");
    put_string_line(out, n, f, " (FEMALE)");
  } else {
    put_string_line(out, n, m, "");
  }
}

// "[%s] created from [%s]\n" for an extracted file, to the log and the console like
// log_and_print but without flushing either: an extraction prints a line per file, and a
// write per line would cost as much as the file's own. A terminal still shows each line at
// once (standard output is line-buffered there); extract_resources flushes at its end, and
// any error line, written and flushed through the same streams, comes out in order.
void print_created(const std::string& path, const std::string& from) {
  // The names up to a NUL, as printf's %s shows them; the line in one piece of memory.
  const size_t path_size = std::strlen(path.c_str()), from_size = std::strlen(from.c_str());
  static constexpr std::string_view kMiddle = "] created from [";
  std::string line;
  line.reserve(1 + path_size + kMiddle.size() + from_size + 2);
  line.append("[").append(path.data(), path_size).append(kMiddle).append(from.data(), from_size).append("]\n");
  if (FILE* log = log_stream()) fwrite(line.data(), 1, line.size(), log);
  fwrite(line.data(), 1, line.size(), console());
}

void flush_output() {
  if (FILE* log = log_stream()) fflush(log);
  fflush(console());
}

// A name that stays inside the folder it is written to: one path component.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

void list_biffs(const Key& key, FILE* out) {
  for (const BiffEntry& b : key.biffs) {
    fprintf(out, "[%s]\t%9lld bytes, %3d locations\n", b.name.c_str(),
            static_cast<long long>(b.length), b.locations);
  }
  fflush(out);
}

void list_files(const Key& key, FILE* out) {
  // One formatted print per resource cost more than reading the whole KEY: the lines are
  // put together in one buffer, with copies of a fixed size where they fit, and written in
  // large pieces.
  constexpr size_t kPiece = size_t{1} << 16;
  struct Ext {
    char text[8] = {};  // NUL-padded when it fits
    std::string whole;
  };
  std::string lines(kPiece, '\0');
  size_t used = 0;
  std::map<ResType, Ext> exts;
  const Ext* ext = nullptr;  // of the type of the resource before
  ResType ext_type = 0;
  for (const KeyResource& r : key.resources) {
    if (ext == nullptr || r.type != ext_type) {
      auto e = exts.find(r.type);
      if (e == exts.end()) {
        Ext x;
        x.whole = ext_of_type(r.type);
        std::memcpy(x.text, x.whole.data(), std::min(x.whole.size(), sizeof x.text));
        e = exts.emplace(r.type, std::move(x)).first;
      }
      ext = &e->second;
      ext_type = r.type;
    }
    const char* name = r.name.c_str();  // up to a NUL, as printed with %s
    const size_t n = std::strlen(name), e = ext->whole.size(), line = n + e + 2;
    if (lines.size() - used < line + 32) {
      fwrite(lines.data(), 1, used, out);
      used = 0;
      if (lines.size() < line + 32) lines.resize(line + 32);
    }
    char* at = lines.data() + used;
    if (r.name.size() <= ResName::kInPlace) {
      std::memcpy(at, name, ResName::kInPlace + 1);
    } else {
      std::memcpy(at, name, n);
    }
    at[n] = '.';
    if (e <= sizeof ext->text) {
      std::memcpy(at + n + 1, ext->text, sizeof ext->text);
    } else {
      std::memcpy(at + n + 1, ext->whole.data(), e);
    }
    at[line - 1] = '\n';
    used += line;
  }
  fwrite(lines.data(), 1, used, out);
  fflush(out);
}

void list_biff_contents(const Key& key, FILE* out, const std::vector<std::string>& names) {
  // Which archives match, computed once: the listing is one pass over the resources.
  std::vector<bool> wanted(key.biffs.size(), false);
  for (size_t i = 0; i < key.biffs.size(); ++i) {
    for (const std::string& n : names) {
      if (same_archive_name(key.biffs[i].name, n)) wanted[i] = true;
    }
  }
  for (const KeyResource& r : key.resources) {
    if (r.biff_index < 0 || static_cast<size_t>(r.biff_index) >= wanted.size() ||
        !wanted[static_cast<size_t>(r.biff_index)]) {
      continue;
    }
    const bool tis = r.type == 1003;
    fprintf(out, "[%s] contains %8s.%3s at index %d\n",
            key.biffs[static_cast<size_t>(r.biff_index)].name.c_str(), r.name.c_str(),
            ext_of_type(r.type).c_str(), tis ? r.tileset_index : r.file_index);
  }
  fflush(out);
}

void compare_bytes(const std::string& from, const std::string& to, FILE* out) {
  const std::string a = load_file(from);
  const std::string b = load_file(to);
  if (a.size() != b.size()) {
    log_and_print("[%s] is %d bytes while [%s] is %d bytes\n", from.c_str(),
                  static_cast<int>(a.size()), to.c_str(), static_cast<int>(b.size()));
    return;
  }
  fprintf(out, "\t// patches to turn [%s] into [%s]\n", from.c_str(), to.c_str());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const unsigned char byte = static_cast<unsigned char>(b[i]);
    fprintf(out, "\tWRITE_BYTE %d %d // 0x%x == '%c'\n", static_cast<int>(i), byte, byte, byte);
  }
  fflush(out);
}

void compare_dialogs(Decompiler& d, const std::string& from, const std::string& to, FILE* out) {
  auto read = [&](const std::string& name) {
    const LoadedResource r = load_named(d.game, "DLG compare command", name);
    return read_dlg(arch::last_component(split_extension(name).first), r.bytes,
                    d.settings.from ? &d.links : nullptr);
  };
  const Dialog a = read(from);
  const Dialog b = read(to);
  std::string text;
  text.reserve(32768);
  emit_d_replace(d, a, b, text);
  fwrite(text.data(), 1, text.size(), out);
  fflush(out);
}

void create_script_patch(GameContext& game, const std::string& from, const std::string& to,
                         FILE* out) {
  const LoadedResource a = load_named(game, "BCS patch command", from);
  const LoadedResource b = load_named(game, "BCS patch command", to);
  const std::string patch_file = to + ".patch";
  try {
    create_patch(a.bytes, b.bytes, patch_file, 20);
    fprintf(out, "// TP2 patch to turn %s into %s.  For example using:\n", from.c_str(), to.c_str());
    fprintf(out, "COPY_EXISTING ~%s~ ~override/%s~\n", from.c_str(), from.c_str());
    fprintf(out, "\tAPPLY_BCS_PATCH ~%s~\n", patch_file.c_str());
    fflush(out);
  } catch (const std::exception& e) {
    fprintf(console(), "Failed to create patch for [%s] to [%s] : %s\n", from.c_str(), to.c_str(),
            e.what());
    fflush(console());
  }
}

void apply_script_patch(GameContext& game, const std::string& orig, const std::string& patch) {
  const LoadedResource o = load_named(game, "BCS patch compare command", orig);
  const LoadedResource p = load_named(game, "BCS patch compare command", patch);
  try {
    const PatchResult r = do_patch(o.bytes, p.bytes, true);
    if (r.failed > 0) {
      log_and_print("ERROR: Cannot apply patch %s (%d bad chunks).\n", patch.c_str(), r.failed);
      throw Error("Cannot Apply Patch");
    }
    if (r.already_applied > 0) {
      log_and_print("WARNING: %d chunks in patch file %s already applied.\n", r.already_applied,
                    patch.c_str());
    }
    if (r.text == o.bytes) {
      log_and_print("File %s unchanged by patch %s.\n", orig.c_str(), patch.c_str());
    } else {
      const std::string name = orig + ".new";
      auto file = open_for_writing_no_backup(name, true);
      log_and_print("Saving new file to %s\n", name.c_str());
      file->write(r.text);
      file->close();
    }
  } catch (const std::exception& e) {
    fprintf(console(), "Failed to patch file [%s] with patch [%s] : %s\n", orig.c_str(),
            patch.c_str(), e.what());
    fflush(console());
  }
}

void compare_tlks(const std::string& from, const std::string& to, bool use_strings,
                  std::optional<int64_t> min, std::optional<int64_t> max, FILE* out) {
  const Tlk a = load_tlk(from);
  const Tlk b = load_tlk(to);
  const int64_t na = static_cast<int64_t>(a.size()), nb = static_cast<int64_t>(b.size());
  if (na != nb) {
    log_and_print("WARNING: %s has %d entries, %s has %d entries\n", from.c_str(),
                  static_cast<int>(na), to.c_str(), static_cast<int>(nb));
  }
  const int64_t lo = min.value_or(0);
  const int64_t hi = max.value_or(std::min(na, nb) - 1);
  if (lo <= hi && (lo < 0 || hi >= std::min(na, nb))) {
    throw Error(strprintf("--tlkcmp range %" PRId64 " to %" PRId64
                          " reaches outside the string tables ([%s] has %d entries, [%s] has "
                          "%d entries)",
                          lo, hi, from.c_str(), static_cast<int>(na), to.c_str(),
                          static_cast<int>(nb)));
  }
  std::vector<size_t> changed;
  for (int64_t i = lo; i <= hi; ++i) {
    const size_t k = static_cast<size_t>(i);
    if (a.text(k) != b.text(k) || a.sound(k) != b.sound(k)) changed.push_back(k);
  }
  fprintf(out, "// TP2 File\n");
  for (size_t i : changed) {
    const int n = static_cast<int>(i);
    if (use_strings) {
      fprintf(out, "\tSTRING_SET %s @%d\n", quote(a[i].text).c_str(), n + 1000000);
    } else {
      fprintf(out, "\tSTRING_SET %d @%d\n", n, n + 1000000);
    }
  }
  fflush(out);
  fprintf(out, "\n// TRA File\n");
  for (size_t i : changed) {
    std::string line = strprintf("@%d = ~", static_cast<int>(i) + 1000000);
    line.append(b[i].text.view()).append("~ [").append(b[i].sound).append("]\n");
    fwrite(line.data(), 1, line.size(), out);
  }
  fflush(out);
}

void display_strings(const GameContext& game, const std::vector<int64_t>& numbers,
                     std::optional<int64_t> min, std::optional<int64_t> max, FILE* out) {
  if (numbers.empty()) return;
  if (min || max) {
    const int64_t lo = min.value_or(0);
    const int64_t hi = max.value_or(static_cast<int64_t>(game.dialog.size()) - 1);
    for (int64_t n = lo; n <= hi; ++n) {
      show_string(game, n, out);
      if (n == hi) break;  // hi may be the largest number
    }
  } else {
    for (int64_t n : numbers) show_string(game, n, out);
  }
  fflush(out);
}

void find_strings(const GameContext& game, const std::vector<std::string>& patterns, FILE* out) {
  if (patterns.empty()) return;
  std::vector<Regex> res;
  res.reserve(patterns.size());
  for (const std::string& p : patterns) res.push_back(Regex::get(p, RegexFlags::ignore_case));
  for (size_t i = 0; i < game.dialog.size(); ++i) {
    std::string_view text = game.dialog.text(i);
    if (std::any_of(res.begin(), res.end(), [&](const Regex& r) { return r.found_in(text); })) {
      put_string_line(out, static_cast<int64_t>(i),
                      display(game.dialog, static_cast<StrRef>(i), true), "");
    }
  }
  fflush(out);
}

ValueTest make_value_test(int64_t value, int64_t offset) {
  ValueTest t;
  t.value = value;
  t.offset = offset;
  t.size = value > 65535 ? 4 : value > 255 ? 2 : 1;
  return t;
}

void search_archives(GameContext& game, const std::vector<std::string>& types,
                     const std::vector<std::string>& patterns, int64_t value, int64_t offset,
                     FILE* out) {
  if (!types.empty() && !patterns.empty()) {
    search_biff_text(game, out, types, patterns);
  } else if (!types.empty() && offset != 0) {
    search_biff_value(game, out, types, make_value_test(value, offset));
  } else if (!types.empty() || !patterns.empty()) {
    log_and_print(
        "WARNING: Please specify both --biff-type EXT and (--biff-str STRING or --biff-short-at "
        "OFFSET)\n");
  }
  fflush(out);
}

namespace {

// extract_file_name; `listed`, when given, is the KEY resource that `file` names (its name and
// extension joined), and `archives` serves the loop over the KEY that found it.
void extract_one(GameContext& game, const std::string& file, const std::string& dir,
                 const KeyResource* listed, KeyArchives* archives) {
  // The name comes from the KEY or the command line; either way the file goes into `dir`.
  if (!is_plain_file_name(file)) {
    throw Error("the file name must not name a folder");
  }
  // A listed resource's file is its name, '.', and its type's extension (which holds no dot).
  const auto [base, ext] =
      listed ? std::pair(std::string(file, 0, listed->name.size()), file.substr(listed->name.size() + 1))
             : split_extension(file);
  const std::string out_path = dir + "/" + file;
  if (is_text_table(ext)) {
    // Through the game context, which decodes encoded tables; the KEY is searched as for
    // every other type (the name as given, then upper-cased).
    const LoadedResource r = load_resource(game, "--biff-get", false, base, ext);
    auto out = open_for_writing(out_path, true);
    out->close_with(r.bytes);
    print_created(out_path, r.path);
    return;
  }
  // A resource of the KEY is what a lookup of its name finds when every name is there once;
  // its archive, checked and opened, comes from the loop's table.
  const KeyResource* res = listed && archives && archives->names_unique() ? listed : nullptr;
  KeyArchives::Archive* archive = res ? archives->of(*res) : nullptr;
  ResourceLocation loc;
  if (archive != nullptr) {
    loc.file_index = res->file_index;
    loc.tileset_index = res->tileset_index;
  } else {
    loc = resource_location(game.key, base, ext);
    res = &find_resource(game.key, base, ext);
  }
  static const ResType tis = type_of_ext("TIS");
  const bool is_tileset = res->type == tis;
  if (is_tileset && loc.tileset_index < 1) {
    throw Error(strprintf("resource %s has tileset number %d (they start at 1)", file.c_str(),
                          loc.tileset_index));
  }
  std::string where;
  Biff* biff = nullptr;
  if (archive != nullptr) {
    biff = &archives->open(*archive);
  } else {
    biff = &open_cached_biff(game, loc.biff_path);
    where = game.game_dir + "/" + loc.biff_path;
  }
  // The new file replaces an old one only once the whole entry is copied.
  auto out = open_for_writing(out_path, true);
  biff->reading = file;
  struct Done {
    Biff& biff;
    ~Done() { biff.reading.clear(); }
  } done{*biff};
  write_entry(*biff, is_tileset ? loc.tileset_index - 1 : loc.file_index, is_tileset, *out,
              game.entry_buffer);
  print_created(out_path, archive ? archive->where : where);
}

}  // namespace

void extract_file_name(GameContext& game, const std::string& file, const std::string& dir) {
  extract_one(game, file, dir, nullptr, nullptr);
}

void extract_resources(GameContext& game, const std::vector<std::string>& patterns,
                       const std::string& dir) {
  KeyArchives archives(game);
  auto extract = [&](const std::string& file, const KeyResource* listed) {
    try {
      extract_one(game, file, dir, listed, &archives);
    } catch (const std::exception& e) {
      fprintf(console(), "[%s] --biff-get error: %s\n", file.c_str(), e.what());
      fflush(console());
    }
  };
  // The output folder changes only through the extraction's own writes, which keep its cached
  // listing current: each output path is resolved from that listing alone.
  arch::TrustedListings trusted;
  for (const std::string& pattern : patterns) {
    try {
      const Regex re = Regex::get(pattern, RegexFlags::ignore_case);
      bool matched = false;
      for (const KeyResource& res : game.key.resources) {
        const std::string name = res.name + "." + ext_of_type(res.type);
        if (!re.matches_prefix(name)) continue;
        matched = true;
        extract(name, &res);
      }
      if (!matched) extract(pattern, nullptr);
    } catch (const std::exception& e) {
      log_and_print("\nERROR: %s\n", e.what());
    }
  }
  flush_output();
}

// ---- steps ------------------------------------------------------------------------------

void step_list_biffs(Run& run) {
  if (run.settings.list_biffs) list_biffs(run.current_game().key, run.channel());
}

void step_list_files(Run& run) {
  if (run.settings.list_files) list_files(run.current_game().key, run.channel());
}

void step_biff_contents(Run& run) {
  if (!run.settings.biffs.empty()) {
    list_biff_contents(run.current_game().key, run.channel(), run.settings.biffs);
  }
}

void step_cmp(Run& run) {
  const Settings& s = run.settings;
  if (s.cmp_from && s.cmp_to) compare_bytes(*s.cmp_from, *s.cmp_to, run.channel());
}

void step_dcmp(Run& run) {
  const Settings& s = run.settings;
  if (!s.dcmp_from || !s.dcmp_to) return;
  Decompiler d = make_decompiler(run);
  compare_dialogs(d, *s.dcmp_from, *s.dcmp_to, run.channel());
}

void step_bcmp(Run& run) {
  const Settings& s = run.settings;
  if (s.bcmp_from && s.bcmp_to) {
    create_script_patch(run.current_game(), *s.bcmp_from, *s.bcmp_to, run.channel());
  }
}

void step_bcmp_apply(Run& run) {
  const Settings& s = run.settings;
  if (s.bcmp_orig && s.bcmp_patch) apply_script_patch(run.current_game(), *s.bcmp_orig, *s.bcmp_patch);
}

void step_tlkcmp(Run& run) {
  const Settings& s = run.settings;
  if (s.tlkcmp_from && s.tlkcmp_to) {
    compare_tlks(*s.tlkcmp_from, *s.tlkcmp_to, s.tlkcmp_use_strings, s.min, s.max, run.channel());
  }
}

void step_string(Run& run) {
  const Settings& s = run.settings;
  if (!s.strings.empty()) display_strings(run.current_game(), s.strings, s.min, s.max, console());
}

void step_strfind(Run& run) {
  if (!run.settings.strfind.empty()) find_strings(run.current_game(), run.settings.strfind, console());
}

void step_biff_search(Run& run) {
  const Settings& s = run.settings;
  if (s.biff_type.empty() && s.biff_str.empty()) return;
  search_archives(run.current_game(), s.biff_type, s.biff_str, s.biff_value, s.biff_value_at,
                  run.channel());
}

void step_biff_get(Run& run) {
  if (!run.settings.biff_get.empty()) {
    extract_resources(run.current_game(), run.settings.biff_get, run.out.dir);
  }
}

}  // namespace tarvo::driver
