/*
 * Carries out the actions and patches that change a game's 2DA and IDS tables: adding or setting a
 * whole column, reading and writing single cells, and adding music, projectiles and kits. The
 * column actions load a table, pair each of its lines with one value and write the result to the
 * override folder. The ADD_* actions work out the new row numbers first, then build ordinary
 * append, copy and column actions, hand them in order to the ActionRunner, and at the end store a
 * number in a variable for the mod to use. The patches work on a buffer held by the caller,
 * through the handler that game_data_patches returns. Queued cell changes live in the variable
 * store between patches, so set_2da_entry_later has to run before set_2da_entries_now can find
 * anything.
 */
#include "installer/game_data.h"

#include <array>
#include <map>
#include <utility>
#include <vector>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/text.h"
#include "base/timings.h"
#include "base/vars.h"
#include "installer/actions.h"
#include "installer/twoda.h"
#include "installer/values.h"
#include "resources/effects.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "scripts/ids.h"

namespace tarvo {
namespace {

using namespace tp2;

// These two texts are passed to find_2da_row and twoda_cell, so one lookup code can tell a failed
// read from a failed write.
constexpr const char* kReadFailure = "Cannot Read 2DA Entry";
constexpr const char* kSetFailure = "Cannot Set 2DA Entry";

// ---------------------------------------------------------------- column-wise writes

// What tells APPEND_COL and the column set of ADD_KIT apart in their messages.
struct ColumnWrite {
  const char* start;    // the first line printed
  const char* purpose;  // the caller named when the table is loaded
  const char* verb;     // in the mismatch message and the failure: "append" or "set"
  const char* done;     // "Appended text to", "Set text in"
};

// The table named by `file`, or nullopt (after its message) when it is empty or absent.
std::optional<std::string> column_table(TpEnv& env, const ColumnWrite& kind,
                                        const std::string& file) {
  // Printed before the load, so the user sees which step was running even when the table turns out
  // to be empty.
  log_and_print("%s", kind.start);
  auto [name, ext] = split_extension(upper_ascii(file));
  std::string bytes = load_resource(env.game, kind.purpose, true, name, ext).bytes;
  if (bytes.empty()) {
    log_or_print("[%s]: empty or does not exist\n", file.c_str());
    return std::nullopt;
  }
  return bytes;
}

// One value per line of the table, or the mismatch failure; then the table rewritten line by
// line (each line by `write_line`, ended by CR LF) into the override folder.
template <class WriteLine>
void write_columns(const ColumnWrite& kind, const std::string& file, const std::string& bytes,
                   const std::vector<std::string>& values, WriteLine write_line) {
  // The lines above the rows count too, so the caller must supply values for them. add_kit does
  // this by starting its lists with two empty values.
  const std::vector<std::string_view> lines = split_runs(bytes, "\r\n");
  if (lines.size() != values.size()) {
    log_and_print("Cannot %s column-wise because there are %d lines in %s but I was only given "
                  "%d things to append\n",
                  kind.verb, static_cast<int>(lines.size()), file.c_str(),
                  static_cast<int>(values.size()));
    // Thrown before anything is written, so a mismatch leaves the table as it was.
    throw Error(strprintf("cannot %s column-wise to %s", kind.verb, file.c_str()));
  }
  std::string out;
  // The 32 bytes per line are only an estimate of the added text; a longer result still fits, as
  // the string grows.
  out.reserve(bytes.size() + 32 * values.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    write_line(out, lines[i], values[i]);
    // The split removed the old line ends, so every line gets CR LF here, including the last.
    out += "\r\n";
  }
  timed("saving files", [&] { write_file("override/" + file, out); });
  log_or_print("%s [%s] column-wise\n", kind.done, file.c_str());
}

// APPEND_COL's values as it uses them: under AUTO_EVAL_STRINGS its text (the values joined
// again, "$" for an empty one) has its variables substituted before it is split, so that a
// variable may stand for several values.
std::vector<std::string> column_values(const TpEnv& env, const std::vector<std::string>& values) {
  if (!env.auto_eval_strings) return values;
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ' ';
    // A bare empty value would be lost in the joined text: "" and "a" would give " a", a single
    // word, and the count would no longer match the lines.
    text += values[i].empty() ? std::string("$") : values[i];
  }
  return tp2_column_values(string_arg(env, text));
}

// A word of a column set: padded with blanks to 20 characters; a longer one is followed by
// one blank, so that it never runs into the next word.
void padded_word(std::string& out, std::string_view word) {
  out.append(word);
  // A 5-letter word gets 15 blanks, a word of exactly 20 gets one, and an empty word becomes 20
  // blanks.
  out.append(word.size() < 20 ? 20 - word.size() : 1, ' ');
}

// ---------------------------------------------------------------- the actions ADD_* build

Tp2Action append_action(std::string file, std::string text) {
  Tp2Action a;
  a.v = Append{std::move(file), std::move(text), {}};
  return a;
}

// Callers pass `from` as the mod wrote it, because the copy substitutes variables itself; `to` is
// already worked out.
Tp2Action copy_action(std::string from, std::string to) {
  Copy c;
  c.kind = CopyKind::Files;
  c.pairs.push_back({std::move(from), std::move(to)});
  Tp2Action a;
  a.v = std::move(c);
  return a;
}

// Runs the actions in list order. An exception from one stops the rest, and the caller then never
// reaches the line that sets its result variable.
void run_all(ActionRunner& runner, const std::vector<Tp2Action>& actions) {
  for (const Tp2Action& a : actions) runner.run_action(a);
}

// Returns copies rather than views: callers pass the temporary result of string_arg and loop over
// the words after that string is gone.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view w : split_runs(text, " \t")) out.emplace_back(w);
  return out;
}

// FILE_EXISTS file AND FILE_CONTAINS file pattern, as a mod would write it.
bool exists_and_contains(TpEnv& env, const std::string& file, const std::string& pattern) {
  Tp2Value exists;
  exists.v = VFileExists{Tp2String{file}};
  Tp2Value contains;
  contains.v = VFileContains{Tp2String{file}, Tp2String{pattern}};
  Tp2Value both;
  both.v = VBinary{BinaryOp::And, std::move(exists), std::move(contains)};
  return eval_value(env, both) != 0;
}

// ---------------------------------------------------------------- the patches

// The new text of a cell: the value as a number when it is one, else a simple string's
// text with its variables substituted; anything else fails with the conversion message.
std::string cell_text(TpEnv& env, const Tp2Value& value) {
  // Puts error reporting back on however the function is left, by return or by exception. It sets
  // the flag to true, not to its earlier value.
  struct Restore {
    TpEnv& env;
    ~Restore() { env.report_conversion_errors = true; }
  } restore{env};
  // The first try is quiet because a value that is no number may still be plain text for the cell.
  env.report_conversion_errors = false;
  try {
    // The number is written in decimal, so a value that evaluates to 16 gives "16" however the mod
    // wrote it.
    return std::to_string(eval_value(env, value));
  } catch (const Error&) {
    if (const auto* s = std::get_if<VString>(&value.v)) {
      return env.vars.substitute_vars(simple_string(env, s->s));
    }
  }
  // Neither a number nor a simple string: evaluate once more with reporting on, so that the user
  // sees the conversion message as the error leaves the function.
  env.report_conversion_errors = true;
  return std::to_string(eval_value(env, value));
}

// Evaluates all arguments before touching the buffer, then tries to replace the one cell in place,
// and rewrites the whole table only when that does not work.
void set_2da_entry(TpEnv& env, std::string& buf, const Set2daEntry& x) {
  const int32_t row = eval_value(env, x.row);
  const int32_t column = eval_value(env, x.column);
  const int32_t required = eval_value(env, x.required_columns);
  const std::string text = cell_text(env, x.value);
  const TwodaWords lines = twoda_words(buf);
  const std::optional<size_t> at = find_2da_row(lines, row, required, kSetFailure);
  std::map<std::pair<size_t, size_t>, std::string> cells;
  if (at) {
    // The word itself is not needed; the call is made for its check of the column, which must come
    // before the cast to size_t below.
    twoda_cell(lines, *at, column, kSetFailure);
    if (std::optional<std::string> done = replace_2da_cell_in_place(buf, *at, column, text)) {
      buf = std::move(*done);
      return;
    }
    cells[{*at, static_cast<size_t>(column)}] = text;
  }
  // Also reached when no row was found. `cells` is then empty, so the table is laid out again with
  // no cell replaced.
  log_or_print("WARNING: Fast SET_2DA_ENTRY failed, falling back on old method...\n");
  // The width covers the new text as well: with a longest word of 8 and a text of 12, it is 12.
  std::string out = rewrite_2da(lines, cells, std::max(text.size(), longest_2da_word(lines)));
  buf = std::move(out);
}

// Queues a cell change in variables without looking at any table. For a set S that is still empty,
// the first call sets S0r, S0c and S0v (row, column, text) and S = 1; the second sets S1r, S1c,
// S1v and S = 2. set_2da_entries_now relies on exactly these names.
void set_2da_entry_later(TpEnv& env, const Set2daEntryLater& x) {
  const int32_t row = eval_value(env, x.row);
  const int32_t column = eval_value(env, x.column);
  const std::string text = cell_text(env, x.value);
  VarStore& v = env.vars;
  const std::string set_name = string_arg(env, x.set_name);
  const std::string count_key = "%" + set_name + "%";
  // A set never used before has no counter and starts at 0.
  const int32_t k = v.has_var(count_key) ? v.get_var_int(count_key) : 0;
  const std::string p = set_name + std::to_string(k);
  v.set_var_int(p + "r", row);
  v.set_var_int(p + "c", column);
  v.set_var_string(p + "v", text);
  // The counter goes up last, so an entry is counted only once its three parts are stored. The
  // unsigned sum avoids signed overflow.
  v.set_var_int(set_name, static_cast<int32_t>(static_cast<uint32_t>(k) + 1u));
}

// Applies all queued changes of a set in one rewrite of the table. The arguments are evaluated
// outside the try block, so their errors do reach the caller, unlike those of the queue.
void set_2da_entries_now(TpEnv& env, std::string& buf, const Set2daEntriesNow& x) {
  const int32_t required = eval_value(env, x.required_columns);
  const TwodaWords lines = twoda_words(buf);
  VarStore& v = env.vars;
  const std::string set_name = string_arg(env, x.set_name);
  std::string out;
  try {
    const int32_t n = v.get_var_int("%" + set_name + "%");
    // The set is emptied before its entries are read, so the next queued change starts again at
    // index 0 even if this patch gives up below.
    v.set_var_int(set_name, 0);
    std::map<std::pair<int64_t, int64_t>, std::string> queued;  // (row, column) -> text
    for (int32_t i = 0; i < n; ++i) {
      const std::string p = "%" + set_name + std::to_string(i);
      const int32_t row = v.get_var_int(p + "r%");
      const int32_t column = v.get_var_int(p + "c%");
      // When two entries name the same cell, the later one wins, as it replaces the text in the
      // map.
      queued[{row, column}] = v.substitute_vars(p + "v%");
    }
    std::map<std::pair<size_t, size_t>, std::string> cells;
    int64_t row = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Lines with fewer than `required` words are not counted as rows. With required = 3 and
      // lines of 2, 1, 3 and 4 words, the third line is row 0 and the fourth is row 1.
      if (static_cast<int64_t>(lines[i].size()) < required) continue;
      for (size_t j = 0; j < lines[i].size(); ++j) {
        // Only cells that exist are looked up, so an entry with a negative or too large row or
        // column matches nothing and is dropped without a message.
        auto it = queued.find({row, static_cast<int64_t>(j)});
        if (it != queued.end()) cells[{i, j}] = it->second;
      }
      ++row;
    }
    out = rewrite_2da(lines, cells, std::max<size_t>(4, longest_2da_word(lines)));
  } catch (const Error&) {
    return;  // an unknown set or a broken queue leaves the table as it was
  }
  buf = std::move(out);
}

// Splits the patches by whether they may change the buffer: read_step gets it const, apply gets it
// writable. Both return false for a patch they do not handle, and true once they have dealt with
// it.
class GameDataPatches : public PatchHandler {
 public:
  bool read_step(TpEnv& env, const std::string&, const std::string& buffer,
                 const Tp2Patch& patch) override {
    const auto* x = std::get_if<Read2daEntry>(&patch.v);
    if (x == nullptr) return false;
    const int32_t row = eval_value(env, x->row);
    const int32_t column = eval_value(env, x->column);
    const int32_t required = eval_value(env, x->required_columns);
    const TwodaWords lines = twoda_words(buffer);
    // When no row is found the variable keeps its old value, yet the patch still counts as
    // handled.
    if (std::optional<size_t> at = find_2da_row(lines, row, required, kReadFailure)) {
      env.vars.set_var_string(string_arg(env, x->var), twoda_cell(lines, *at, column, kReadFailure));
    }
    return true;
  }

  bool apply(TpEnv& env, const std::string&, std::string& buffer,
             const Tp2Patch& patch) override {
    if (const auto* x = std::get_if<Set2daEntry>(&patch.v)) {
      set_2da_entry(env, buffer, *x);
    } else if (const auto* x = std::get_if<Set2daEntryLater>(&patch.v)) {
      // This branch and the two that only set a variable leave the buffer alone.
      set_2da_entry_later(env, *x);
    } else if (const auto* x = std::get_if<Set2daEntriesNow>(&patch.v)) {
      set_2da_entries_now(env, buffer, *x);
    } else if (const auto* x = std::get_if<LookupIdsSymbolOfInt>(&patch.v)) {
      const int32_t number = eval_value(env, x->value);
      const std::string ids = env.vars.substitute_vars(x->ids_file);
      env.vars.set_var_string(string_arg(env, x->var), symbol_of_number(env.game, ids, number));
    } else if (const auto* x = std::get_if<DescribeItem>(&patch.v)) {
      env.vars.set_var_string(string_arg(env, x->item), describe_item(buffer));
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

// ---------------------------------------------------------------- actions

void append_col(TpEnv& env, const AppendCol& a) {
  static constexpr ColumnWrite kind{"Appending to files column-wise ...\n", "APPEND_COLUMN",
                                    "append", "Appended text to"};
  const std::string file = string_arg(env, a.file);
  const std::optional<std::string> bytes = column_table(env, kind, file);
  if (!bytes) return;
  const std::string subject = "cols to [" + file + "]";
  // The conditions are tested on the table as loaded, before any column is added.
  if (!append_conditions_hold(env, *bytes, a.conditions, subject, subject)) return;
  write_columns(kind, file, *bytes, column_values(env, a.values),
                [](std::string& out, std::string_view line, const std::string& value) {
                  // The old line is kept as it is, spacing included; an empty value adds just the
                  // blank.
                  out.append(line);
                  out += ' ';
                  out += value;
                });
}

// Unlike append_col, uses the file name and the values exactly as given, with no substitution
// here; add_kit substitutes its values before it builds the action.
void set_col(TpEnv& env, const SetCol& a) {
  static constexpr ColumnWrite kind{"Setting game text column-wise ...\n", "SET_COLUMN", "set",
                                    "Set text in"};
  const std::optional<std::string> bytes = column_table(env, kind, a.file);
  if (!bytes) return;
  write_columns(kind, a.file, *bytes, a.values,
                [&](std::string& out, std::string_view line, const std::string& value) {
                  const std::vector<std::string_view> words = split_runs(line, " \t");
                  // Words are counted from 0, the row name included, and a negative column is
                  // taken as 0.
                  const auto column = static_cast<size_t>(std::max<int32_t>(a.column, 0));
                  for (size_t j = 0; j < words.size(); ++j) {
                    // Every word of the line is padded anew, so the old spacing is lost. With
                    // column 2, "A b c d" keeps A, b and d, and c gives way to the value.
                    padded_word(out, j == column ? std::string_view(value) : words[j]);
                  }
                  // A line too short for the column gets the value after its last word, whatever
                  // the distance. For the short lines at the top of a table, an empty value adds
                  // only blanks.
                  if (words.size() <= column) padded_word(out, value);
                });
}

// (Under AUTO_EVAL_STRINGS the actions these build substitute the names once more, as
// APPEND and COPY always do; a substituted name holds no further variables in practice.)
void add_music(TpEnv& env, ActionRunner& runner, const AddMusic& a) {
  const std::string name = string_arg(env, a.name);
  log_and_print("Adding %s Music ...\n", name.c_str());
  const int32_t n = next_2da_row_number(env.game, "SONGLIST.2DA");
  // Only the last part of the path is kept: "mymod/audio/x.mus" is listed as "x.mus" and copied to
  // "music/x.mus".
  const std::string file = arch::last_component(string_arg(env, a.file));
  run_all(runner, {append_action("SONGLIST.2DA", strprintf("%d %s %s", n, name.c_str(),
                                                             file.c_str())),
                   copy_action(a.file, "music/" + file)});
  env.vars.set_var_int(name, n);
  log_and_print("Added %s Music\n", name.c_str());
}

// Names the projectile after its file: for "mymod/fire.pro" with 300 as the next number,
// PROJECTL.IDS gets "300 fire", the file goes to "override/fire.pro" and the variable "fire"
// becomes 301.
void add_projectile(TpEnv& env, ActionRunner& runner, const AddProjectile& a) {
  const std::string path = string_arg(env, a.file);
  log_and_print("Adding projectile file %s ...\n", path.c_str());
  const std::string file = arch::last_component(path);
  const std::string base = split_extension(file).first;
  const int32_t n = next_2da_row_number(env.game, "PROJECTL.IDS");
  run_all(runner, {append_action("PROJECTL.IDS", strprintf("%d %s", n, base.c_str())),
                   copy_action(a.file, "override/" + file)});
  // The variable is one more than the number written to PROJECTL.IDS.
  env.vars.set_var_int(base, static_cast<int32_t>(static_cast<uint32_t>(n) + 1u));
  log_and_print("Added projectile file %s\n", path.c_str());
}

void add_kit(TpEnv& env, ActionRunner& runner, const AddKit& kit) {
  // Checked first because the code below indexes fields up to f[13].
  if (kit.fields.size() != 14) {
    throw Error(strprintf("ADD_KIT needs 14 texts before its strings, not %d",
                          static_cast<int>(kit.fields.size())));
  }
  const auto& f = kit.fields;  // f[i] is field i + 1 of the kit description
  const std::string name = string_arg(env, f[0]);
  log_and_print("Adding %s Kit ...\n", name.c_str());
  // A kit already listed is skipped, not failed: the action returns normally, changes no table and
  // leaves the kit's variable unset.
  if (exists_and_contains(env, "override/kitlist.2da", name)) {
    log_and_print("\n\nERROR: Kit [%s] already present! Skipping!\n\n", name.c_str());
    return;
  }
  static constexpr std::array<const char*, 3> kWhich = {"lower", "mixed", "help"};
  std::array<StrRef, 3> strings{};
  for (size_t i = 0; i < 3; ++i) {
    try {
      strings[i] = resolve_text_ref(env.game, env.text, kit.say[i]);
    } catch (const Error&) {
      log_and_print("ERROR: cannot resolve KIT %s string\n", kWhich[i]);
      throw Error("resolve");
    }
  }

  // Every number is worked out before any file changes.
  const int32_t n = next_2da_row_number(env.game, "KITLIST.2DA");
  // Must be read before the list runs, since the list itself adds a column to WEAPPROF.2DA. The
  // number goes into the KITLIST.2DA line and also places the 25STWEAP.2DA column.
  const int32_t w = count_2da_columns(env.game, "WEAPPROF.2DA");
  const std::string abilities = upper_ascii(arch::last_component(string_arg(env, f[9])));
  // For "mymod/clabx.2da", `abilities` is "CLABX.2DA", the name of the copy in override, and `b`
  // is "CLABX", the name written to KITLIST.2DA.
  const std::string b = split_extension(abilities).first;
  std::vector<std::pair<std::string, int32_t>> tables;
  for (const std::string& t : words_of(string_arg(env, f[10]))) {
    // Each table is kept with its own next row number, which the line appended to it further down
    // needs beside the kit number.
    tables.emplace_back(t, next_2da_row_number(env.game, t + ".2DA"));
  }

  std::vector<Tp2Action> list;
  // Fields such as this one go in unsubstituted, as the append does that itself. Those that must
  // be split or measured here go through string_arg first.
  list.push_back(append_action("CLASWEAP.2DA", f[1]));
  {
    // The two empty values stand for the first two lines of the table, so the words of f[2] plus
    // two must equal its line count, or write_columns throws.
    AppendCol col{"WEAPPROF.2DA", {"", ""}, {}};
    for (std::string& word : words_of(string_arg(env, f[2]))) col.values.push_back(std::move(word));
    list.emplace_back().v = std::move(col);
  }
  list.push_back(append_action("ABCLASRQ.2DA", f[3]));
  list.push_back(append_action("ABDCDSRQ.2DA", f[5]));
  list.push_back(append_action("ABDCSCRQ.2DA", f[6]));
  list.push_back(append_action("ALIGNMNT.2DA", f[7]));
  list.push_back(copy_action(f[9], "override/" + abilities));
  list.push_back(append_action(
      "KITLIST.2DA", strprintf("%d  %s %d %d %d %s %d %s", n, name.c_str(), strings[0], strings[1],
                               strings[2], b.c_str(), w, f[11].c_str())));
  list.push_back(append_action("LUABBR.2DA", strprintf("%s     %s", name.c_str(), f[12].c_str())));
  {
    // Two lines left blank, then the kit's name as the head of the column, then the values from
    // f[13]; the total must again match the table's line count.
    SetCol col{"25STWEAP.2DA", {"", "", name}, static_cast<int32_t>(static_cast<uint32_t>(w) + 1u)};
    for (const std::string& v : tp2_column_values(string_arg(env, f[13]))) col.values.push_back(v);
    list.emplace_back().v = std::move(col);
  }
  // The IDS number is the row number plus 0x4000: row 32 gives 0x4020.
  list.push_back(append_action("KIT.IDS", strprintf("0x%x %s", static_cast<unsigned>(n) + 0x4000u,
                                                     name.c_str())));
  list.push_back(append_action("ABCLSMOD.2DA", f[4]));
  list.push_back(append_action("DUALCLAS.2DA", f[8]));
  for (const auto& [t, m] : tables) {
    // With 12 as the table's next row and 40 as the kit number, the line is "12  40".
    list.push_back(append_action(t + ".2DA", strprintf("%d  %d", m, n)));
  }
  {
    // Games without these two tables install the kit without them.
    std::vector<std::string> absent = {"LUABBR.2DA", "25STWEAP.2DA"};
    // Tables already marked absent stay in the list, so the guard adds to them instead of dropping
    // them.
    absent.insert(absent.end(), env.game.installer_absent.begin(), env.game.installer_absent.end());
    // The guard lives only for this block, so the two extra names count as absent just while the
    // list runs.
    AbsentGuard guard(env.game, std::move(absent));
    run_all(runner, list);
  }
  // Set only after the whole list has run, so the variable never names a kit that was half added.
  env.vars.set_var_int(name, n);
  log_and_print("Added %s Kit\n", name.c_str());
  clear_ids_cache(env.game);  // KIT.IDS changed
}

// Returns the one handler, made on the first call and kept until the program ends, so a caller may
// hold on to the reference.
PatchHandler& game_data_patches() {
  static GameDataPatches handler;  // no state of its own
  return handler;
}

}  // namespace tarvo
