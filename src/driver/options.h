// The command line: the option table (as data, in usage order), the run settings it fills,
// the classification of input files by extension, and the usage text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "resources/game.h"

namespace tarvo::driver {

// The input lists that files named on the command line go to.
enum class InputKind { Baf, Bcs, D, Dlg, Eff, Tlk, Tp2, Tra };
const char* input_kind_name(InputKind kind);  // "BAF", "BCS", "D", ...

// A DLG named on the command line: (upper-cased name without extension, "DLG").
struct DlgInput {
  std::string name;
  std::string ext;
};

// Where textual reports and produced files go (--out, --append).
struct OutputTarget {
  std::string dir = ".";  // produced files go here
  std::string file;       // the report file, when one was named
  FILE* channel = stdout; // reports go here
  bool append = false;
  // A --out file is written beside `file` and renamed over it when the run ends, so a crash
  // never leaves a torn report; not open when channel writes `file` directly.
  ReplacingFile replacing;
};

// Every value the command line can set, with its initial value. Lists marked "front" get
// each new value at the front, so they hold their values in reverse command-line order.
struct Settings {
  // General input.
  std::vector<std::string> game_dirs;  // front: candidates put before the platform's ones
  bool nogame = false;
  std::vector<std::string> search_dirs;
  std::optional<std::string> tlk_path;
  std::optional<std::string> ftlk_path;
  std::vector<std::string> tlkmerge;
  bool yes = false;
  bool uninstall = false;
  bool reinstall = false;
  bool ask_every = false;
  bool noautoupdate = false;
  bool selfupdate_msg = true;
  bool update_all = false;
  ScriptStyle script_style = ScriptStyle::BG;

  // General output.
  std::optional<std::string> backup;
  std::optional<std::string> tlkout;
  std::optional<std::string> ftlkout;

  // D.
  bool testtrans = false;
  bool d_header = true;
  bool from_comments = true;
  bool full_from = false;
  bool comments = true;
  bool transitive = false;
  bool toplevel = false;
  bool text = false;
  std::optional<std::string> traify;
  int64_t traify_start = 0;
  std::optional<std::string> trbify;
  int64_t extract_kits = 0;
  std::optional<std::string> forceify;
  bool transref = false;
  bool trans = false;

  // TLK strings.
  bool traify_tlk = false;
  std::vector<std::string> make_tlk;  // front
  std::vector<int64_t> strings;       // front
  std::vector<std::string> strfind;   // front
  std::vector<std::string> strapp;    // front

  // BIFF.
  bool list_biffs = false;
  bool list_files = false;
  std::vector<std::string> biffs;     // front, upper-cased
  std::vector<std::string> biff_type; // front
  std::vector<std::string> biff_str;  // front
  std::optional<int64_t> biff_name;
  int64_t biff_value = 0;
  int64_t biff_value_at = 0;
  std::vector<std::string> biff_get;  // front (also --biff-get-rest)
  std::optional<std::string> make_biff;
  std::optional<std::string> remove_biff;
  std::vector<std::string> automate;  // front
  int64_t automate_min = 62169;

  // Comparisons.
  std::optional<std::string> cmp_from, cmp_to, dcmp_from, dcmp_to, tcmp_from, tcmp_to;
  std::optional<std::string> bcmp_from, bcmp_to, bcmp_orig, bcmp_patch;
  std::optional<std::string> tlkcmp_from, tlkcmp_to;
  bool tlkcmp_use_strings = false;
  std::optional<int64_t> min, max;

  // Log and TP2 debugging.
  bool debug_assign = false;
  bool debug_value = false;
  bool continue_on_error = false;

  // Input files.
  std::vector<std::string> baf_inputs;  // command-line order
  std::vector<std::string> bcs_inputs;  // command-line order
  std::vector<std::string> d_inputs;    // front
  std::vector<DlgInput> dlg_inputs;     // front
  std::vector<std::string> eff_inputs;  // command-line order, then --list-eff at the front
  std::vector<std::string> tp2_inputs;  // command-line order
  std::vector<std::string> tra_inputs;  // command-line order (--transin too)
  std::vector<std::pair<int64_t, int64_t>> dlg_states;  // N-M ranges (N alone: N-N)

  // What the command line named, in command-line order: every option met and the kind of
  // every input file (for the table of work this build does not do yet).
  std::vector<std::string> options_given;
  std::vector<std::pair<InputKind, std::string>> inputs_given;
};

enum class ArgKind { None, Text, Int, Rest };

// What an option does with its argument. Special options are applied by a function of the
// parser (they touch more than one setting or act at once).
enum class Effect {
  Heading,    // prints a heading in the usage text only
  SetFlag,    // flag = true
  ClearFlag,  // flag = false
  SetText,    // text = argument
  SetInt,     // integer = argument
  SetOptInt,  // optional integer = argument
  PushBack,   // list += argument
  PushFront,  // argument + list
  Special,
};

struct OptionSpec {
  const char* name;  // "" for a heading
  ArgKind arg;
  const char* help;  // printed after the name and a space
  Effect effect;
  // The setting it fills; exactly the one that `effect` uses is set.
  bool Settings::*flag = nullptr;
  std::optional<std::string> Settings::*text = nullptr;
  int64_t Settings::*integer = nullptr;
  std::optional<int64_t> Settings::*opt_int = nullptr;
  std::vector<std::string> Settings::*list = nullptr;
};

// The whole table, in usage order (headings included).
const std::vector<OptionSpec>& option_table();
const OptionSpec* find_option(std::string_view name);  // exact, case-sensitive

// An integer argument: decimal with an optional sign, or 0x/0o/0b hexadecimal, octal,
// binary (after the sign). False for anything else or a value that does not fit 64 bits.
bool parse_int_arg(std::string_view text, int64_t& value);

// The usage banner's version remark.
extern const char* const kVersionRemark;
// The program's version number as printed.
extern const char* const kVersion;

// Writes the usage text to `out`. When `term` (the TERM variable, empty when unset) is not
// exactly "xterm", pauses before entries 11, 22, ... and reads one line from `in`.
void print_usage(FILE* out, FILE* in, std::string_view term);
// print_usage(stderr, stdin, getenv("TERM")).
void print_usage();

}  // namespace tarvo::driver
