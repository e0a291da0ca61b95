/*
 * Describes the command line as data: a table with one row per option, a lookup from option name
 * to row, and a reader for integer arguments. A row joins the name, the kind of argument and the
 * help text to an effect and, for the simple effects, a pointer to the Settings member it changes,
 * so most options need no code of their own. The table is built on first use and the lookup index,
 * built from it later, points into its rows, so the table must not change afterwards. The order of
 * the rows matters as well, because section titles are part of the help texts.
 */
#include "driver/options.h"

#include <cctype>
#include <limits>
#include <unordered_map>

namespace tarvo::driver {

const char* const kVersion = "184";
const char* const kVersionRemark = "Tarvo for Linux";

// There is no default case, so a compiler can warn when a new InputKind is not handled. The final
// return serves values outside the enumeration.
const char* input_kind_name(InputKind kind) {
  switch (kind) {
    case InputKind::Baf: return "BAF";
    case InputKind::Bcs: return "BCS";
    case InputKind::D: return "D";
    case InputKind::Dlg: return "DLG";
    case InputKind::Eff: return "EFF";
    case InputKind::Tlk: return "TLK";
    case InputKind::Tp2: return "TP2";
    case InputKind::Tra: return "TRA";
  }
  return "?";
}

namespace {

using S = Settings;

// The helpers from here to heading() each build one kind of row, keeping the argument kind, the
// effect and the type of the Settings member in agreement. A pointer to a member of the wrong type
// does not compile.
OptionSpec flag(const char* name, const char* help, bool S::*f) {
  return {name, ArgKind::None, help, Effect::SetFlag, f};
}
// For options worded as a negation: --noheader clears d_header, so the setting itself keeps a
// positive name.
OptionSpec clear(const char* name, const char* help, bool S::*f) {
  return {name, ArgKind::None, help, Effect::ClearFlag, f};
}
// The fifth place in the braces is the bool pointer that flag() fills, so the other kinds of
// target are assigned by name once the row exists.
OptionSpec text(const char* name, const char* help, std::optional<std::string> S::*t) {
  OptionSpec o{name, ArgKind::Text, help, Effect::SetText};
  o.text = t;
  return o;
}
// The target is a plain integer, which cannot tell an option that was not given from one given
// with the default value. Use opt_int where that difference matters.
OptionSpec integer(const char* name, const char* help, int64_t S::*i) {
  OptionSpec o{name, ArgKind::Int, help, Effect::SetInt};
  o.integer = i;
  return o;
}
// Keeps "not given" apart from every number. --min and --max need this, since an absent limit
// stands for the end of a range that depends on the data, as in traify_tlk.
OptionSpec opt_int(const char* name, const char* help, std::optional<int64_t> S::*i) {
  OptionSpec o{name, ArgKind::Int, help, Effect::SetOptInt};
  o.opt_int = i;
  return o;
}
OptionSpec back(const char* name, const char* help, std::vector<std::string> S::*l) {
  OptionSpec o{name, ArgKind::Text, help, Effect::PushBack};
  o.list = l;
  return o;
}
// Takes the same kind of list as back() and differs just in the effect, so choosing between the
// two decides the order in which repeated options are stored.
OptionSpec front(const char* name, const char* help, std::vector<std::string> S::*l) {
  OptionSpec o{name, ArgKind::Text, help, Effect::PushFront};
  o.list = l;
  return o;
}
// No Settings member goes with such a row, so the code that handles Effect::Special has to know
// the option by its name.
OptionSpec special(const char* name, ArgKind arg, const char* help) {
  return {name, arg, help, Effect::Special};
}
// The empty name marks a row that is a title and not an option; find_option leaves such rows out.
// The help text brings its own line breaks.
OptionSpec heading(const char* help) { return {"", ArgKind::None, help, Effect::Heading}; }

// In a help text the part before the tab names the argument, and is empty for options without one;
// the part after it is the description. Some section titles are rows made by heading(), while
// others hang on the end of the previous section's last help text, as "D Options:" does on
// --ftlkout. A new option must therefore go before such a row, and moving the row moves the title
// with it.
std::vector<OptionSpec> make_table() {
  return {
      // General input options.
      special("--game", ArgKind::Text, "X\tset main game directory to X"),
      flag("--nogame", "\tdo not load any default game files", &S::nogame),
      back("--search", "X\tlook in X for input files (cumulative)", &S::search_dirs),
      text("--tlkin", "X\tuse X as DIALOG.TLK", &S::tlk_path),
      text("--ftlkin", "X\tuse X as DIALOGF.TLK", &S::ftlk_path),
      back("--tlkmerge", "X\tmerge X into loaded DIALOG.TLK", &S::tlkmerge),
      flag("--yes", "\tanswer all TP2 questions with 'Yes'", &S::yes),
      flag("--uninstall", "\tanswer all TP2 questions with 'Uninstall'", &S::uninstall),
      flag("--reinstall", "\treinstall all installed TP2 components", &S::reinstall),
      flag("--ask-every", "\task about every TP2 component", &S::ask_every),
      flag("--noautoupdate", "\tdo not auto-update Tarvo setup files", &S::noautoupdate),
      clear("--noselfupdatemsg", "\tdo not print any self-updating messages", &S::selfupdate_msg),
      flag("--update-all", "\tauto-update all Tarvo setup files", &S::update_all),
      special("--script-style", ArgKind::Text,
              "X\tuse BCS/BAF style X (BG, PST, IWD2)\n\nGeneral Output Options:\n"),
      // General output options.
      text("--backup", "X\tbackup files to directory X before overwriting", &S::backup),
      text("--tlkout", "X\temit X as new DIALOG.TLK", &S::tlkout),
      text("--ftlkout", "X\temit X as new DIALOGF.TLK\n\nD Options:\n", &S::ftlkout),
      // D options.
      back("--transin", "X\tuse translation file X (cumulative)", &S::tra_inputs),
      flag("--testtrans", "\ttest all translations files", &S::testtrans),
      clear("--noheader", "\tdo not emit .D header comments", &S::d_header),
      clear("--nofrom", "\tdo not emit .D \"// from:\" comments", &S::from_comments),
      flag("--full-from", "\tGenerate complete \"// from:\" comments", &S::full_from),
      clear("--nocom", "\tdo not emit ANY .D / .BAF comments", &S::comments),
      flag("--transitive", "\tFollow EXTERN links when making D files", &S::transitive),
      flag("--toplevel", "\tEmit top-level DLG states only", &S::toplevel),
      flag("--text", "\temit string text with refs in comments", &S::text),
      special("--out", ArgKind::Text, "X\temit to file or directory X"),
      special("--append", ArgKind::Text, "X\tappend to file or directory X"),
      text("--traify", "X\tconvert .D file X to use TRAs (use with --out)", &S::traify),
      integer("--traify#", "X\tstart --traify .TRA file at @X", &S::traify_start),
      text("--trbify", "X\tconvert .TRA file X to a TRB (use with --out)", &S::trbify),
      integer("--extract-kits", "X\textract all kits starting with kit #X", &S::extract_kits),
      text("--forceify", "X\tconvert .D file X to use forced strrefs (use with --dout)",
           &S::forceify),
      flag("--transref", "\temit string reference numbers in TRA files", &S::transref),
      flag("--trans", "\temit coupled .D and .TRA files\n\nTLK String Options:\n", &S::trans),
      // TLK string options.
      flag("--traify-tlk",
           "\temit a .TRA file for the given .TLK file (see --textout, --min, --traify#)",
           &S::traify_tlk),
      front("--make-tlk", "X\tmake a .TLK file from .TRA file X (cumulative, see --tlkout)",
            &S::make_tlk),
      special("--string", ArgKind::Int, "X\tdisplay string reference #X (cumulative)"),
      front("--strfind", "X\tdisplay strings that contain X (cumulative, regexp allowed)",
            &S::strfind),
      front("--strapp", "X\tappend string X to DIALOG.TLK (cumulative)\n\nBIFF Options:\n",
            &S::strapp),
      // BIFF options.
      flag("--list-biffs", "\tenumerate all BIFF files in CHITIN.KEY", &S::list_biffs),
      flag("--list-files", "\tenumerate all resource files in CHITIN.KEY", &S::list_files),
      special("--biff", ArgKind::Text, "X\tenumerate contents of BIFF file X (cumulative)"),
      front("--biff-type", "X\texamine all BIFF resources of extension X ... (cumulative)",
            &S::biff_type),
      front("--biff-str", "X\t... and list those containing X (cumulative, regexp allowed)",
            &S::biff_str),
      opt_int("--biff-name", "X\tassume matching items have a strref name at offset X",
              &S::biff_name),
      integer("--biff-value", "X\t... or list those containing value X ...", &S::biff_value),
      integer("--biff-value-at", "X\t... at offset X", &S::biff_value_at),
      front("--biff-get", "X\textract resource X from game BIFFs (cumulative, regexp allowed)",
            &S::biff_get),
      special("--biff-get-rest", ArgKind::Rest,
              "X, Y, ...\textract resources X, Y, ... from game BIFFs (regexp allowed)"),
      text("--make-biff", "X\tmake data\\X.bif from all files in folder X, update CHITIN.KEY",
           &S::make_biff),
      text("--remove-biff",
           "X\tremove references to biff X and its resources, update CHITIN.KEY",
           &S::remove_biff),
      heading("\nARE/ITM/SPL/CRE Options:\n"),
      front("--automate", "X\tautomatically make a TP2 file for ARE/ITM/SPL/CRE files in X",
            &S::automate),
      integer("--automate-min", "X\tminimum strref # for --automate (default is SoA)",
              &S::automate_min),
      front("--list-eff", "X\tlist effects in resource X", &S::eff_inputs),
      // Comparison options.
      heading("\nComparison Options:\n"),
      text("--cmp-from", "X\temit WRITE_BYTEs to turn this file ...", &S::cmp_from),
      text("--cmp-to", "X\t... into this one", &S::cmp_to),
      text("--dcmp-from", "X\temit REPLACEs to turn this DLG file ...", &S::dcmp_from),
      text("--dcmp-to", "X\t... into this one", &S::dcmp_to),
      text("--tcmp-from", "X\tcompare this TRA file (or directory of TRA files)...",
           &S::tcmp_from),
      text("--tcmp-to", "X\t... with this one (or this directory)", &S::tcmp_to),
      text("--bcmp-from", "X\temit APPLY_BCS_PATCH to turn this BCS file...", &S::bcmp_from),
      text("--bcmp-to", "X\t... into this one", &S::bcmp_to),
      text("--bcmp-orig", "X\toriginal file to apply ...", &S::bcmp_orig),
      text("--bcmp-patch", "X\t... this patch to", &S::bcmp_patch),
      text("--tlkcmp-from", "X\temit STRING_SETs to convert this TLK file ...", &S::tlkcmp_from),
      text("--tlkcmp-to", "X\t... into this one", &S::tlkcmp_to),
      flag("--tlkcmp-use-strings", "\tmodifies --tlkcmp behavior", &S::tlkcmp_use_strings),
      opt_int("--min", "X\tlower range for some commands (like --tlkcmp)", &S::min),
      opt_int("--max", "X\tupper range for some commands (like --string)", &S::max),
      // Log and help options.
      heading("\nLog Options:\n"),
      special("--log", ArgKind::Text, "X\tlog output and details to X"),
      special("--autolog", ArgKind::None, "\tlog output and details to TSETUP.DEBUG"),
      special("--logapp", ArgKind::None, "\tappend to log instead of overwriting"),
      flag("--debug-assign", "\tPrint out all values assigned to TP2 variables",
           &S::debug_assign),
      flag("--debug-value", "\tPrint out all value expressions", &S::debug_value),
      flag("--continue", "\tcontinue despite TP2 action errors", &S::continue_on_error),
      heading("\nHelp Options:\n"),
  };
}

}  // namespace

// The reference, and pointers to its rows, stay valid until the program exits, which the index in
// find_option depends on.
const std::vector<OptionSpec>& option_table() {
  static const std::vector<OptionSpec> table = make_table();
  return table;
}

// The match is exact, leading dashes and case included, so "--traify" and "--traify#" are separate
// options. An unknown name gives null, which the caller has to check.
const OptionSpec* find_option(std::string_view name) {
  if (name.empty()) return nullptr;  // headings are not options
  // By name, the first of the table's entries of that name (a command line of thousands of
  // options looks each one up).
  static const std::unordered_map<std::string_view, const OptionSpec*> by_name = [] {
    std::unordered_map<std::string_view, const OptionSpec*> m;
    for (const auto& o : option_table()) {
      // emplace leaves an existing key alone, which is how the first of two rows with one name
      // wins. The keys are views of the names in the table and do not own their text.
      if (*o.name != '\0') m.emplace(o.name, &o);
    }
    return m;
  }();
  const auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

// Reads an optional sign, an optional 0x, 0o or 0b prefix in either case, and then digits up to
// the end of the text. "-0x1F" gives -31. `value` is written on success alone, so a caller's
// default survives a failure.
bool parse_int_arg(std::string_view s, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  // A prefix needs a character after the zero, so "0" by itself is a plain decimal. A leading zero
  // does not mean octal: "010" is ten.
  if (i + 1 < s.size() && s[i] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) i += 2;
  }
  // Turns away texts without digits, such as "", "-" and "0x".
  if (i >= s.size()) return false;
  // Accumulate as a negative number so that the most negative value fits.
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  int64_t acc = 0;
  for (; i < s.size(); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return false;
    }
    // Letters up to f are decoded whatever the base, and this check then refuses those too large
    // for it: "12a" fails in decimal and "0b12" fails at the 2.
    if (d >= base) return false;
    // Tests for overflow before it can happen. Division rounds toward zero, so the limit is exact:
    // in base 10, after the digits 922337203685477580, an 8 is accepted and gives the lowest
    // value, while a 9 is refused.
    if (acc < (lowest + d) / base) return false;
    acc = acc * base - d;
  }
  // The lowest value has no positive counterpart, so negating it would overflow:
  // 9223372036854775808 is refused, but the same digits after a minus sign are accepted.
  if (!negative) {
    if (acc == lowest) return false;
    acc = -acc;
  }
  value = acc;
  return true;
}

}  // namespace tarvo::driver
