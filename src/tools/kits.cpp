/*
 * Writes TP2 text that adds a game's kits, together with the files that text needs. extract_kits
 * loads the shared tables, runs extract_kit on each KITLIST line that qualifies, saves the spells
 * collected on the way and has automate write patches for the folder. The order matters:
 * extract_kit fills the list that save_spells reads, and automate lists the folder both have
 * written to. The spell list and its set span all kits, so a spell that several kits grant is
 * saved once. The first kit that fails ends the run.
 */
#include "tools/kits.h"

#include <exception>
#include <unordered_set>
#include <utility>

#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/regex.h"
#include "base/text.h"
#include "tools/automate.h"

namespace tarvo {

namespace {

constexpr const char* kPurpose = "extract kit";
// Written in place of a table line that was not found, so that the gap stands out in the TP2 text.
constexpr const char* kMissingLine = "!XXX YOU MUST FIX ME XXX!";

struct Table {
  std::string name;  // as it was looked up
  std::vector<TableLine> lines;
};

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  for (std::string_view w : split_runs(line, " \t")) words.emplace_back(w);
  return words;
}

std::vector<TableLine> load_table(GameContext& game, const std::string& name) {
  return table_lines(load_resource(game, kPurpose, true, name, "2DA").bytes);
}

// Throws instead of falling back to 0; within a kit, that ends the run through the handler in
// extract_kits.
int64_t integer_of(const std::string& word) {
  int64_t v = 0;
  if (!parse_int_literal(word, &v)) throw Error("not an integer: " + word);
  return v;
}

// A name read from a table that becomes a file name in the output folder: it must stay in
// that folder.
bool is_plain_file_name(std::string_view name) {
  // The length 3 is given because the third character is a NUL, at which a plain C string would
  // end.
  return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The words of a column, each written as " %s ".
std::string spaced(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += " " + w + " ";
  return out;
}

std::string say_line(const GameContext& game, const std::string& word) {
  const StrRef n = static_cast<StrRef>(integer_of(word));
  const std::string male = display(game.dialog, n, true);
  const std::string female = game.dialogf ? display(*game.dialogf, n, true) : std::string();
  // The second string is written only when it adds something: a female text that is missing, empty
  // or equal to the male one is left out.
  if (female.empty() || female == male) return "SAY " + male + "\n";
  return "SAY " + male + " " + female + "\n";
}

// Every table that KITTABLE.2DA names, most recently found first; a name found in several
// cells is kept once per cell.
std::vector<Table> kit_tables(GameContext& game, const std::vector<TableLine>& kittable) {
  std::vector<Table> found;
  for (const TableLine& line : kittable) {
    if (line.words.size() < 8) continue;
    for (const std::string& word : line.words) {
      game.quiet_next_failure = true;
      try {
        found.push_back({word, load_table(game, word)});
      } catch (const Error&) {
        // Not a table: most cells hold numbers or other names.
      }
    }
  }
  return {found.rbegin(), found.rend()};
}

// kit is built from the tables that kittable names, so it can be filled only after kittable.
struct KitTables {
  std::vector<TableLine> kitlist, clasweap, abclasrq, abclsmod, abdcdsrq, abdcscrq, alignmnt,
      dualclas, kittable, weapprof, stweap, luabbr;
  std::vector<Table> kit;
};

// One kit's ADD_KIT text, appended to `text`; its abilities table is written into `dir` and
// the spells it grants are added to `spells`.
void extract_kit(GameContext& game, const KitTables& t, const std::vector<std::string>& w,
                 const std::string& dir, std::string& text, std::vector<std::string>& spells,
                 std::unordered_set<std::string>& known_spells) {
  // w is a KITLIST line in words and needs at least 9 of them, since w[8] is read; extract_kits
  // checks this. The parts of ADD_KIT are told apart by position, so the order of the appends
  // below must stay. text grows step by step, which leaves the finished parts with the caller if
  // something throws.
  const std::string& name = w[1];
  const int64_t number = integer_of(w[0]);
  log_and_print("Kit.extract: Processing %s\n", name.c_str());
  text += "ADD_KIT ~" + name + "~\n";
  text += "~" + find_line(t.clasweap, name) + "~\n";
  text += "~" + name + spaced(find_column(t.weapprof, name, "WEAPPROF.2DA")) + "~\n";
  for (const auto* table : {&t.abclasrq, &t.abclsmod, &t.abdcdsrq, &t.abdcscrq, &t.alignmnt,
                            &t.dualclas}) {
    text += "~" + find_line(*table, name) + "~\n";
  }

  const std::string& abilities = w[5];
  if (!is_plain_file_name(abilities)) {
    throw Error("the abilities table [" + abilities + "] is not a plain file name");
  }
  std::string bytes;
  try {
    bytes = load_resource(game, kPurpose, true, abilities, "2DA").bytes;
  } catch (const Error&) {
    // The fallback table is still saved under the kit's own table name, so path is the same either
    // way.
    bytes = load_resource(game, kPurpose, true, "clabfi01", "2DA").bytes;
  }
  const std::string path = strprintf("%s/%s.2DA", dir.c_str(), abilities.c_str());
  text += "~" + path + "~\n";
  write_file_no_backup(path, bytes);
  for (const TableLine& line : table_lines(bytes)) {
    for (const std::string& word : line.words) {
      // A word such as GA_SPWI101 has its underscore in third place, and substr(3) gives SPWI101.
      // insert reports false for a spell seen before, in this kit or an earlier one, so spells
      // stays free of repeats and in the order found.
      if (word.size() > 4 && word[2] == '_' && known_spells.insert(word.substr(3)).second) {
        spells.push_back(word.substr(3));
      }
    }
  }

  text += "~";
  for (const Table& table : t.kit) {
    for (const TableLine& line : table.lines) {
      int64_t v = 0;
      // A table belongs to the kit when the second word of one of its lines is the kit's number.
      // Lines without an integer there are passed over, and the break names the table once however
      // many lines match.
      if (line.words.size() >= 2 && parse_int_literal(line.words[1], &v) && v == number) {
        text += " " + table.name + " ";
        break;
      }
    }
  }
  text += "~\n";
  text += "~" + w[7] + " " + w[8] + "~\n";
  const std::vector<std::string> abbr = words_of(find_line(t.luabbr, name));
  text += "~" + (abbr.size() >= 2 ? abbr[1] : std::string("Fi0")) + "~\n";
  text += "~" + spaced(find_column(t.stweap, name, "25STWEAP.2DA")) + "~\n";
  for (int i : {2, 3, 4}) text += say_line(game, w[static_cast<size_t>(i)]);
  text += "\n\n/**************************************************************************/\n\n";
}

// The spells of the kits' abilities tables, each saved as dir/NAME.SPL; one that cannot be
// loaded or written is left out.
void save_spells(GameContext& game, const std::vector<std::string>& spells, const std::string& dir) {
  for (const std::string& spell : spells) {
    if (!is_plain_file_name(spell)) {
      log_and_print("Kit.extract: skipping spell [%s]: not a plain file name\n", spell.c_str());
      continue;
    }
    try {
      const std::string bytes = load_resource(game, kPurpose, true, spell, "SPL").bytes;
      write_file_no_backup(strprintf("%s/%s.SPL", dir.c_str(), spell.c_str()), bytes);
    } catch (const NotFound&) {
      // load_resource has said why.
    } catch (const Error& e) {
      log_and_print("Kit.extract: cannot save spell [%s]: %s\n", spell.c_str(), e.what());
    }
  }
}

}  // namespace

std::vector<TableLine> table_lines(std::string_view text) {
  std::vector<TableLine> lines;
  for (std::string_view line : split_runs(text, "\r\n")) {
    // The whole line is kept beside its words because find_line matches and returns the text,
    // while find_column counts words.
    lines.push_back({std::string(line), words_of(line)});
  }
  return lines;
}

std::string find_line(const std::vector<TableLine>& table, const std::string& name) {
  // name serves as a regular expression matched at the start of each line, and the first match in
  // table order is returned whole.
  const Regex re = Regex::get(name);
  for (const TableLine& line : table) {
    if (re.matches_prefix(line.text)) return line.text;
  }
  log_and_print("Kit.extract: cannot find line starting with ~%s~\n", name.c_str());
  return kMissingLine;
}

std::vector<std::string> find_column(const std::vector<TableLine>& table, const std::string& name,
                                     const std::string& table_name) {
  std::vector<std::string> out;
  size_t column = 0;
  bool known = false;
  for (size_t n = 0; n < table.size(); ++n) {
    const std::vector<std::string>& words = table[n].words;
    if (known) {
      if (column >= words.size()) {
        throw Error(strprintf("%s: line %zu has %zu entries, too few for the column of %s",
                              table_name.c_str(), n + 1, words.size(), name.c_str()));
      }
      out.push_back(words[column]);
      continue;
    }
    for (size_t i = 0; i < words.size(); ++i) {
      if (words[i] == name) {
        // Rows begin with a label that the heading line has no entry for, so values stand one
        // place to the right: under the heading "A B", B is entry 1, and in the row "x 5 7" its
        // value 7 is entry 2. Rows are collected only from the next line on.
        column = i + 1;
        known = true;
      }
    }
  }
  // Empty when no line holds name; spaced then adds nothing between the tildes.
  return out;
}

void extract_kits(GameContext& game, int64_t first, FILE* out, const std::string& dir) {
  KitTables t;
  const std::pair<std::vector<TableLine>*, const char*> tables[] = {
      {&t.kitlist, "KITLIST"},   {&t.clasweap, "CLASWEAP"}, {&t.abclasrq, "ABCLASRQ"},
      {&t.abclsmod, "ABCLSMOD"}, {&t.abdcdsrq, "ABDCDSRQ"}, {&t.abdcscrq, "ABDCSCRQ"},
      {&t.alignmnt, "ALIGNMNT"}, {&t.dualclas, "DUALCLAS"}, {&t.kittable, "KITTABLE"},
      {&t.weapprof, "WEAPPROF"}, {&t.stweap, "25STWEAP"},   {&t.luabbr, "LUABBR"},
  };
  // All twelve tables are required. An Error here passes straight to the caller, before any output
  // and without becoming KitExtractionFailed.
  for (const auto& [lines, name] : tables) *lines = load_table(game, name);
  t.kit = kit_tables(game, t.kittable);

  std::vector<std::string> spells;
  std::unordered_set<std::string> known_spells;
  for (const TableLine& line : t.kitlist) {
    if (line.words.size() < 9) continue;
    std::string text;
    try {
      // first itself is excluded: with first at 30, kit 31 is taken and kit 30 is not.
      if (integer_of(line.words[0]) <= first) continue;
      extract_kit(game, t, line.words, dir, text, spells, known_spells);
    } catch (const std::exception& e) {
      // The failing kit's finished parts are still written. The throw below then skips save_spells
      // and automate, while abilities tables already written stay in dir.
      fwrite(text.data(), 1, text.size(), out);
      fflush(out);
      log_and_print("\nKit.extract: ~%s~\n\t%s\n\n", line.text.c_str(), e.what());
      throw KitExtractionFailed(e.what());
    }
    fwrite(text.data(), 1, text.size(), out);
  }
  save_spells(game, spells, dir);
  // A minimum of 0 gives a SAY line to each string field whose number is above 0 and within the
  // game's strings. The 2DA files in dir are only reported as not automated.
  automate(game, {dir}, 0, out);
}

}  // namespace tarvo
