/*
 * Turns a parsed tree of Tp2 structures into indented text, one node per line with nested lists
 * two spaces deeper, so that two trees can be compared as strings. The public functions at the end
 * create a Dumper, let it walk the tree and return the text it gathered. Inside it, actions and
 * patches call each other, because each can contain the other, and what they print goes through
 * line() into one shared string. Values are rendered by dump_value, a separate recursion that
 * returns a string for the caller to place within its own line.
 */
#include "support/tp2_dump.h"

#include <string>
#include <variant>

#include "base/output.h"
#include "base/text.h"

namespace tarvo::test {

namespace {

// Decides whether a string may be printed without quotes. The characters #, - and . count only
// after the first position, so a-1 is a word while -1 comes out as ~-1~. An empty string is not a
// word, which makes it show up as ~~ instead of vanishing from the line. Bytes outside ASCII match
// none of the ranges and so force quotes.
bool is_word(const std::string& s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              c == '_' || (i > 0 && (c == '#' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

// A string as it could be written back: ~text~, or "text"/%text% when it holds a tilde.
std::string quoted(const std::string& s) {
  // The delimiters are tried in a fixed order, so the same text gets the same quotes each time:
  // abc gives ~abc~, a~b gives "a~b", and a text holding both a tilde and a double quote falls
  // through to percent signs.
  if (s.find('~') == std::string::npos) return "~" + s + "~";
  if (s.find('"') == std::string::npos) return "\"" + s + "\"";
  return "%" + s + "%";
}

// Puts one EVALUATE_BUFFER before the text for each count in s.evaluate: 0 leaves the text as it
// is, 2 gives the word twice. The caller passes the text already quoted or bare, since vstr and
// print_arg differ on that point.
std::string evaluated(const Tp2String& s, std::string text) {
  std::string out;
  for (int i = 0; i < s.evaluate; ++i) out += "EVALUATE_BUFFER ";
  return out + text;
}

// Strings of the language: bare when they are a word, quoted otherwise.
std::string word_or_quoted(const std::string& s) { return is_word(s) ? s : quoted(s); }
// The usual way to print a Tp2String: bare when it is a word, with its evaluation count kept
// visible. A variable x with evaluate 1 prints as EVALUATE_BUFFER x.
std::string vstr(const Tp2String& s) { return evaluated(s, word_or_quoted(s.text)); }

// Column values as an APPEND_COL text would give them ("$" for an empty one).
std::string column_text(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    // Testing out for emptiness is enough to place the separators, because an empty value is
    // written as $ and so the text is never empty after the first round. The values a, empty, b
    // give "a $ b". An empty value and a literal $ look the same in the dump.
    if (!out.empty()) out += ' ';
    out += v.empty() ? "$" : v;
  }
  return out;
}

const char* binary_name(tp2::BinaryOp op) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when an operator is added. The question mark after the switch is reached only by a value that
  // none of the cases name.
  switch (op) {
    case tp2::BinaryOp::Or: return "OR";
    case tp2::BinaryOp::And: return "AND";
    case tp2::BinaryOp::BOr: return "BOR";
    case tp2::BinaryOp::BXor: return "BXOR";
    case tp2::BinaryOp::BAnd: return "BAND";
    case tp2::BinaryOp::Equal: return "=";
    case tp2::BinaryOp::Gt: return ">";
    case tp2::BinaryOp::Gte: return ">=";
    case tp2::BinaryOp::Lt: return "<";
    case tp2::BinaryOp::Lte: return "<=";
    case tp2::BinaryOp::Blsl: return "BLSL";
    case tp2::BinaryOp::Blsr: return "BLSR";
    case tp2::BinaryOp::Basr: return "BASR";
    case tp2::BinaryOp::Plus: return "+";
    case tp2::BinaryOp::Minus: return "-";
    case tp2::BinaryOp::Times: return "*";
    case tp2::BinaryOp::Divide: return "/";
  }
  return "?";
}

const char* compare_name(tp2::CompareOp op) {
  // Built like binary_name: each enumerator has its own case, and a question mark stands for a
  // value outside them.
  switch (op) {
    case tp2::CompareOp::Equal: return "STRING_COMPARE";
    case tp2::CompareOp::EqualCase: return "STRING_COMPARE_CASE";
    case tp2::CompareOp::MatchesRegexp: return "STRING_MATCHES_REGEXP";
    case tp2::CompareOp::ContainsRegexp: return "STRING_CONTAINS_REGEXP";
  }
  return "?";
}

// Collects the dump of one tree. Each method takes the depth at which its node starts and hands
// depth plus one to the nested lists. Being members of one class lets the methods call others
// defined further down, which the mutual recursion of actions and patches needs.
class Dumper {
 public:
  // Grows only through line() and is read by the dump functions once the walk is over. A Dumper
  // used for a second tree would append to the text of the first.
  std::string out;

  void line(int indent, const std::string& text) {
    // Depth is counted in levels of two spaces and must not be negative, as the cast to size_t
    // would turn -1 into an enormous count. Only the start of the text is indented: line breaks
    // inside a string are copied unchanged, so its later lines begin at the left edge.
    out.append(static_cast<size_t>(indent) * 2, ' ');
    out += text;
    out += '\n';
  }

  void patches(const std::vector<Tp2Patch>& list, int indent) {
    for (const Tp2Patch& p : list) patch(p, indent);
  }
  void actions(const std::vector<Tp2Action>& list, int indent) {
    for (const Tp2Action& a : list) action(a, indent);
  }
  void conditions(const std::vector<Tp2CopyCondition>& list, int indent) {
    for (const Tp2CopyCondition& c : list) condition(c, indent);
  }
  // Prints a heading at the given depth and the list one level below it. With an empty list the
  // heading still appears alone, so callers that want no trace of an empty branch have to test for
  // that first.
  void labelled(const char* label, const std::vector<Tp2Patch>& list, int indent) {
    line(indent, label);
    patches(list, indent + 1);
  }
  // The overload for action lists. Callers such as the loops and conditionals use the same name
  // for both kinds, and the element type of the list picks the right walk.
  void labelled(const char* label, const std::vector<Tp2Action>& list, int indent) {
    line(indent, label);
    actions(list, indent + 1);
  }

  void condition(const Tp2CopyCondition& c, int indent) {
    // The Overloaded set has no catch-all lambda, so adding an alternative to the variant stops
    // the build here until it gets its own output. The other visits in this code work the same
    // way.
    std::visit(Overloaded{
                   [&](const tp2::CondIf& x) { line(indent, "IF " + quoted(x.pattern)); },
                   [&](const tp2::CondUnless& x) { line(indent, "UNLESS " + quoted(x.pattern)); },
                   [&](const tp2::CondIfSizeIs& x) {
                     line(indent, strprintf("IF_SIZE_IS %d", static_cast<int>(x.size)));
                   },
                   [&](const tp2::CondIfEval& x) { line(indent, "IF_EVAL " + dump_value(x.value)); },
                   [&](const tp2::CondButOnlyIfItChanges&) { line(indent, "BUT_ONLY_IF_IT_CHANGES"); },
                   [&](const tp2::CondIfExists&) { line(indent, "IF_EXISTS"); },
               },
               c.v);
  }

  void patch(const Tp2Patch& p, int indent) {
    // The leading word is taken from the node through tp2_keyword, not from the struct that
    // matches below, which lets one lambda serve kinds that share a struct. Assign is an exception
    // and prints SET itself; extended patches are passed on to ext_patch, which looks up its own
    // keyword.
    const std::string kw = tp2_keyword(p);
    auto v = [](const Tp2Value& x) { return dump_value(x); };
    auto q = [](const std::string& s) { return quoted(s); };
    std::visit(
        Overloaded{
            [&](const tp2::Say& x) { line(indent, kw + " " + v(x.offset) + " " + dump_text_ref(x.text)); },
            [&](const tp2::SayEvaluated& x) { line(indent, kw + " " + v(x.offset) + " " + q(x.text)); },
            [&](const tp2::DescribeItem& x) { line(indent, kw + " " + q(x.item)); },
            [&](const tp2::Replace& x) { line(indent, kw + " " + q(x.pattern) + " " + dump_text_ref(x.text)); },
            [&](const tp2::ReplaceTextually& x) {
              // Both branches bring their own surrounding spaces, so exactly one space separates
              // the words whether or not EXACT_MATCH is present.
              line(indent, kw + (x.exact ? " EXACT_MATCH " : " ") + q(x.pattern) + " " + q(x.replacement));
            },
            [&](const tp2::ReplaceEvaluate& x) {
              line(indent, kw + " " + q(x.pattern) + " " + q(x.replacement));
              patches(x.patches, indent + 1);
            },
            [&](const tp2::ReplaceBcsBlock& x) { line(indent, kw + " " + q(x.old_file) + " " + q(x.new_file)); },
            [&](const tp2::ApplyBcsPatch& x) { line(indent, kw + " " + q(x.patch_file)); },
            [&](const tp2::ApplyBcsPatchOrCopy& x) { line(indent, kw + " " + q(x.patch_file) + " " + q(x.copy_file)); },
            [&](const tp2::Read& x) {
              std::string s = kw + " " + v(x.offset) + " " + x.var;
              // The ELSE part appears only when a default was given, so a read without a default
              // differs from one whose default is 0. Here the default is a value expression; the
              // string reads below quote theirs.
              if (x.default_value) s += " ELSE " + v(*x.default_value);
              line(indent, s);
            },
            [&](const tp2::ReadAscii& x) {
              std::string s = kw + " " + v(x.offset) + " " + x.var;
              if (x.default_value) s += " ELSE " + q(*x.default_value);
              // The length is an expression and goes in parentheses after the default, which keeps
              // it apart from the variable name and from the ELSE text.
              if (x.length) s += " (" + v(*x.length) + ")";
              line(indent, s);
            },
            [&](const tp2::ReadStrref& x) {
              std::string s = kw + " " + v(x.offset) + " " + x.var;
              if (x.default_value) s += " ELSE " + q(*x.default_value);
              line(indent, s);
            },
            [&](const tp2::Read2daEntry& x) {
              line(indent, kw + " " + v(x.row) + " " + v(x.column) + " " + v(x.required_columns) + " " + x.var);
            },
            [&](const tp2::Write& x) { line(indent, kw + " " + v(x.offset) + " " + v(x.value)); },
            [&](const tp2::WriteAscii& x) {
              std::string s = kw + " " + v(x.offset) + " " + q(x.text);
              // A length can be held in two ways, and the dump keeps them distinct: a plain number
              // 8 prints as #8, while a length given as an expression prints in parentheses, as
              // (8).
              if (x.length) s += strprintf(" #%d", static_cast<int>(*x.length));
              if (x.length_value) s += " (" + v(*x.length_value) + ")";
              line(indent, s);
            },
            [&](const tp2::WriteFile& x) { line(indent, kw + " " + v(x.offset) + " " + q(x.file)); },
            [&](const tp2::AppendFile& x) { line(indent, kw + " " + q(x.file)); },
            [&](const tp2::InsertBytes& x) { line(indent, kw + " " + v(x.offset) + " " + v(x.count)); },
            [&](const tp2::DeleteBytes& x) { line(indent, kw + " " + v(x.offset) + " " + v(x.count)); },
            [&](const tp2::Assign& x) { line(indent, "SET " + vstr(x.var) + " = " + v(x.value)); },
            [&](const tp2::LookupIdsSymbolOfInt& x) {
              line(indent, kw + " " + x.var + " " + q(x.ids_file) + " " + v(x.value));
            },
            [&](const tp2::AddKnownSpell& x) {
              line(indent, kw + " " + q(x.spell) + strprintf(" #%d ", static_cast<int>(x.level)) + q(x.type));
            },
            [&](const tp2::RemoveKnownSpell& x) {
              std::string s = kw;
              for (const std::string& sp : x.spells) s += " " + q(sp);
              line(indent, s);
            },
            [&](const tp2::AddMapNote& x) {
              line(indent, kw + strprintf(" #%d #%d ", static_cast<int>(x.x), static_cast<int>(x.y)) +
                               q(x.colour) + " " + dump_text_ref(x.text));
            },
            [&](const tp2::AddCreItem& x) {
              std::string s = kw + " " + q(x.item);
              // Each charge gets its own # number, so how many were given can be read from the
              // line: 1, 0, 0 gives #1 #0 #0. The quoted flags that follow mark where the charges
              // end.
              for (int32_t c : x.charges) s += strprintf(" #%d", static_cast<int>(c));
              s += " " + q(x.flags) + " " + q(x.slot);
              if (x.equip) s += " EQUIP";
              if (x.twohanded) s += " TWOHANDED";
              line(indent, s);
            },
            [&](const tp2::AddStoreItem& x) {
              std::string s = kw + (x.plus ? " + " : " ") + q(x.item);
              for (int32_t c : x.charges) s += strprintf(" #%d", static_cast<int>(c));
              // The stock uses the same # form as the charges and is told apart by position alone:
              // in "#5 #0 ~F~ #2" the numbers before the flags are charges and the 2 after them is
              // the stock. Moving the flags would make the line ambiguous.
              s += " " + q(x.flags) + strprintf(" #%d", static_cast<int>(x.stock));
              if (x.supply) s += " " + q(*x.supply);
              line(indent, s);
            },
            [&](const tp2::PatchGam& x) {
              line(indent, kw + " " + q(x.creature) + " " + q(x.area) +
                               strprintf(" #%d #%d", static_cast<int>(x.x), static_cast<int>(x.y)));
            },
            [&](const tp2::Set2daEntry& x) {
              line(indent, kw + " " + v(x.row) + " " + v(x.column) + " " + v(x.required_columns) + " " + v(x.value));
            },
            [&](const tp2::Set2daEntryLater& x) {
              // The set name is printed here and by Set2daEntriesNow, which is what links the two
              // in the dump. Nothing is gathered up: each entry stays on the line where the tree
              // has it.
              line(indent, kw + " " + q(x.set_name) + " " + v(x.row) + " " + v(x.column) + " " + v(x.value));
            },
            [&](const tp2::Set2daEntriesNow& x) { line(indent, kw + " " + q(x.set_name) + " " + v(x.required_columns)); },
            [&](const tp2::While& x) {
              line(indent, kw + " " + v(x.cond));
              patches(x.body, indent + 1);
            },
            [&](const tp2::For& x) {
              line(indent, kw + " " + v(x.cond));
              // The three headings are printed even when their lists are empty, so a loop has the
              // same shape in each dump and a patch can't be mistaken for part of a neighbouring
              // section.
              labelled("INIT", x.init, indent + 1);
              labelled("STEP", x.step, indent + 1);
              labelled("DO", x.body, indent + 1);
            },
            [&](const tp2::PatchIf& x) {
              line(indent, kw + " " + v(x.cond));
              labelled("THEN", x.then_patches, indent + 1);
              // The ELSE heading is dropped for an empty list. A conditional with an empty ELSE
              // therefore dumps the same as one without any, and a comparison of dumps can't tell
              // them apart.
              if (!x.else_patches.empty()) labelled("ELSE", x.else_patches, indent + 1);
            },
            [&](const tp2::InnerAction& x) {
              line(indent, kw);
              // The walk crosses from patches to actions here. The depth carries on from the
              // enclosing patch, so the nesting stays visible across the change.
              actions(x.actions, indent + 1);
            },
            [&](const tp2::InnerPatch& x) {
              line(indent, kw + " " + q(x.buffer));
              patches(x.patches, indent + 1);
            },
            [&](const tp2::InnerPatchFile& x) {
              line(indent, kw + " " + q(x.resource));
              patches(x.patches, indent + 1);
            },
            [&](const tp2::PatchPrint& x) { line(indent, kw + " " + dump_text_ref(x.text)); },
            [&](const tp2::Sprint& x) { line(indent, kw + " " + vstr(x.var) + " " + print_arg(x.value)); },
            [&](const tp2::Snprint& x) {
              line(indent, kw + " " + v(x.length) + " " + vstr(x.var) + " " + print_arg(x.value));
            },
            [&](const tp2::Convert&) { line(indent, kw); },
            [&](const tp2::EvaluateBuffer&) { line(indent, kw); },
            [&](const Tp2PatchExt& x) { ext_patch(x, indent); },
        },
        p.v);
  }

  // Every item brings its own leading space, so the result can be added straight to a keyword: a
  // and b give " ~a~ ~b~", and an empty list adds nothing, not even a trailing space.
  std::string names(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& i : items) s += " " + quoted(i);
    return s;
  }
  // Writes an array element with its keys quoted even when they are plain words: array t with keys
  // 1 and 2 gives $t(~1~ ~2~). The VElement case of dump_value builds the same form on its own, so
  // a change to one has to be made in both.
  static std::string elem(const tp2::ArrayElem& e) {
    std::string s = "$" + word_or_quoted(e.array) + "(";
    for (size_t i = 0; i < e.keys.size(); ++i) s += (i ? " " : "") + quoted(e.keys[i]);
    return s + ")";
  }
  // Prints one line per argument, each repeating the section word. An argument with neither a
  // value nor a text prints as its bare name, which is how a parameter declared without a default
  // looks. An integer argument n of 5 gives INT_VAR n = 5.
  void function_args(const char* section, const std::vector<tp2::FunctionArg>& args, int indent) {
    for (const tp2::FunctionArg& a : args) {
      std::string s = std::string(section) + " " + a.name;
      if (a.value) s += " = " + dump_value(*a.value);
      if (a.text) s += " = " + vstr(*a.text);
      line(indent, s);
    }
  }

  // The constructs of today's mods. (The kinds that are actions and patches alike print the
  // keyword of the list they are in.)
  void each(const std::string& kw, const tp2::PhpEach& x, int indent) {
    line(indent, kw + " " + word_or_quoted(x.array) + " AS " + x.key_var + " => " + x.value_var);
    actions(x.actions, indent + 1);
    patches(x.patches, indent + 1);
  }
  // Handles both the action and the patch form of the loop. Both bodies are walked, actions first,
  // and an empty one adds no lines.
  void each(const std::string& kw, const tp2::ForEach& x, int indent) {
    line(indent, kw + " " + x.var + " IN" + names(x.items));
    actions(x.actions, indent + 1);
    patches(x.patches, indent + 1);
  }
  void launch(const std::string& kw, const tp2::LaunchFunction& x, int indent) {
    line(indent, kw + " " + word_or_quoted(x.name));
    // The sections come out in this fixed order, so calls that differ only in how their sections
    // were ordered relative to each other give the same text. Within a section the order of the
    // tree is kept.
    function_args("INT_VAR", x.int_args, indent + 1);
    function_args("STR_VAR", x.str_args, indent + 1);
    for (const tp2::FunctionRet& r : x.rets) line(indent + 1, "RET " + r.name + " = " + r.from);
    for (const tp2::FunctionRet& r : x.ret_arrays) line(indent + 1, "RET_ARRAY " + r.name + " = " + r.from);
  }

  void ext_patch(const Tp2PatchExt& p, int indent) {
    const std::string kw = tp2_keyword(p);
    std::visit(
        Overloaded{
            [&](const tp2::PhpEach& x) { each(kw, x, indent); },
            [&](const tp2::ForEach& x) { each(kw, x, indent); },
            [&](const tp2::Include& x) { line(indent, kw + names(x.files)); },
            [&](const tp2::LaunchFunction& x) { launch(kw, x, indent); },
            [&](const tp2::LaunchMacro& x) { line(indent, kw + " " + word_or_quoted(x.name)); },
            [&](const tp2::LocalVar& x) {
              // The two forms differ in their punctuation: a numeric value follows an equals sign,
              // while a text follows the name directly. With neither of them set, no line is
              // written.
              if (x.value) line(indent, kw + " " + vstr(x.var) + " = " + dump_value(*x.value));
              if (x.text) line(indent, kw + " " + vstr(x.var) + " " + print_arg(*x.text));
            },
            [&](const tp2::Warn& x) { line(indent, kw + " " + dump_text_ref(x.text)); },
            [&](const tp2::DefineArray& x) { line(indent, kw + " " + word_or_quoted(x.array) + names(x.values)); },
            [&](const tp2::DefineAssociativeArray& x) {
              line(indent, kw + " " + word_or_quoted(x.array));
              // The substr drops the leading space that names() puts before the first key, since
              // the line already starts at its indent. Keys a and b with value c give ~a~ ~b~ =>
              // ~c~. An entry needs at least one key, because substr(1) on an empty string throws.
              for (const auto& [keys, value] : x.entries) line(indent + 1, names(keys).substr(1) + " => " + quoted(value));
            },
            [&](const tp2::ArrayAssign& x) { line(indent, "SET " + elem(x.elem) + " = " + dump_value(x.value)); },
            [&](const tp2::ArraySprint& x) { line(indent, "SPRINT " + elem(x.elem) + " " + print_arg(x.value)); },
            [&](const tp2::ClearArray& x) { line(indent, kw + " " + word_or_quoted(x.array)); },
            [&](const tp2::DecompileAndPatch& x) {
              line(indent, kw);
              patches(x.patches, indent + 1);
            },
            [&](const tp2::Count2daRows& x) { line(indent, kw + " " + dump_value(x.required_columns) + " " + x.var); },
            [&](const tp2::Count2daCols& x) { line(indent, kw + " " + x.var); },
            [&](const tp2::PrettyPrint2da&) { line(indent, kw); },
            [&](const tp2::InnerPatchSave& x) {
              line(indent, kw + " " + vstr(x.var) + " " + quoted(x.text));
              patches(x.patches, indent + 1);
            },
            [&](const tp2::CountRegexpInstances& x) {
              // The parentheses around the conditionals are needed, as + binds tighter than ?: and
              // would otherwise be taken as part of the condition.
              line(indent, kw + (x.case_sensitive ? " CASE_SENSITIVE" : "") + (x.exact ? " EXACT_MATCH" : "") +
                               " " + quoted(x.pattern) + " " + x.var);
            },
        },
        p.v);
  }

  // The counterpart of ext_patch for actions. Kinds that exist in both lists share launch and
  // each, and differ only in the keyword looked up here and passed in.
  void ext_action(const Tp2ActionExt& a, int indent) {
    const std::string kw = tp2_keyword(a);
    std::visit(
        Overloaded{
            [&](const tp2::Outer& x) {
              line(indent, kw);
              // A single patch is held through a pointer, which must be set. It is printed one
              // level below the wrapping keyword, so it can't be confused with a patch standing in
              // a list of its own.
              patch(*x.patch, indent + 1);
            },
            [&](const tp2::OuterFor& x) {
              line(indent, kw + " " + dump_value(x.cond));
              labelled("INIT", x.init, indent + 1);
              labelled("STEP", x.step, indent + 1);
              labelled("DO", x.body, indent + 1);
            },
            [&](const tp2::OuterWhile& x) {
              line(indent, kw + " " + dump_value(x.cond));
              actions(x.body, indent + 1);
            },
            [&](const tp2::Include& x) { line(indent, kw + names(x.files)); },
            [&](const tp2::LoadTra& x) { line(indent, kw + names(x.files)); },
            [&](const tp2::DefineFunction& x) {
              line(indent, kw + " " + word_or_quoted(x.name));
              function_args("INT_VAR", x.int_vars, indent + 1);
              function_args("STR_VAR", x.str_vars, indent + 1);
              // A definition lists only the names it returns, whereas launch prints pairs with an
              // equals sign. The parameters and returns come before the body and at the same
              // depth, told apart by their section words.
              for (const std::string& r : x.rets) line(indent + 1, "RET " + r);
              for (const std::string& r : x.ret_arrays) line(indent + 1, "RET_ARRAY " + r);
              actions(x.actions, indent + 1);
              patches(x.patches, indent + 1);
            },
            [&](const tp2::DefineMacro& x) {
              line(indent, kw + " " + word_or_quoted(x.name));
              actions(x.actions, indent + 1);
              patches(x.patches, indent + 1);
            },
            [&](const tp2::LaunchFunction& x) { launch(kw, x, indent); },
            [&](const tp2::LaunchMacro& x) { line(indent, kw + " " + word_or_quoted(x.name)); },
            [&](const tp2::PhpEach& x) { each(kw, x, indent); },
            [&](const tp2::ForEach& x) { each(kw, x, indent); },
            [&](const tp2::Warn& x) { line(indent, kw + " " + dump_text_ref(x.text)); },
            [&](const tp2::ClearIdsMap&) { line(indent, kw); },
            [&](const tp2::StringSetEvaluate& x) {
              line(indent, kw + " " + dump_value(x.number) + " " + dump_text_ref(x.text));
            },
            [&](const tp2::AppendOuter& x) { line(indent, kw + " " + quoted(x.file) + " " + quoted(x.text)); },
            [&](const tp2::AddJournal& x) {
              std::string s = kw + (x.existing ? " EXISTING" : "");
              // Parentheses enclose the title because the entry texts that follow are text
              // references too; without them the end of the title would rest on the TITLE word
              // alone.
              if (x.title) s += " TITLE (" + dump_text_ref(*x.title) + ")";
              for (const TextRef& t : x.texts) s += " " + dump_text_ref(t);
              if (!x.using_tra.empty()) s += " USING" + names(x.using_tra);
              line(indent, s);
            },
            [&](const tp2::Delete& x) { line(indent, kw + names(x.files)); },
        },
        a.v);
  }

  // A label takes precedence over the number, which is then left out of the dump. Both results
  // start and end with a space because the callers join them directly between the file name and
  // the message: component 3 gives " 3 ".
  static std::string component_ref(int32_t n, const std::optional<tp2::ComponentLabelRef>& label) {
    if (label) return " ID_OF_LABEL " + quoted(label->tp2_file) + " " + quoted(label->label) + " ";
    return strprintf(" %d ", static_cast<int>(n));
  }

  // Prints either a text reference or a string. Unlike vstr, the string is quoted even when it is
  // a single word, so hello with evaluate 1 gives EVALUATE_BUFFER ~hello~ and stays distinct from
  // the variable name printed before it.
  static std::string print_arg(const Tp2PrintArg& a) {
    if (const auto* t = std::get_if<TextRef>(&a.v)) return dump_text_ref(*t);
    const Tp2String& s = std::get<Tp2String>(a.v);
    return evaluated(s, quoted(s.text));
  }

  void action(const Tp2Action& a, int indent) {
    const std::string kw = tp2_keyword(a);
    auto q = [](const std::string& s) { return quoted(s); };
    auto list = [&](const std::vector<std::string>& items) {
      std::string s;
      for (const std::string& i : items) s += " " + q(i);
      return s;
    };
    std::visit(
        Overloaded{
            [&](const tp2::Copy& x) {
              std::string s = kw;
              if (x.plus) s += " +";
              if (x.glob) s += " GLOB";
              line(indent, s);
              // Each source and target pair has its own line, followed by the patches and then the
              // conditions, all at the same depth. Conditions are recognised by their keywords,
              // not by a heading.
              for (const tp2::CopyPair& p : x.pairs) line(indent + 1, q(p.from) + " " + q(p.to));
              patches(x.patches, indent + 1);
              conditions(x.conditions, indent + 1);
            },
            [&](const tp2::CopyRandom& x) {
              line(indent, kw);
              // The group's list already begins with a space, so files a and b print as ( ~a~ ~b~
              // ), and an empty group still shows as a pair of parentheses.
              for (const auto& g : x.groups) line(indent + 1, "(" + list(g) + " )");
              patches(x.patches, indent + 1);
              conditions(x.conditions, indent + 1);
            },
            [&](const tp2::RandomSeed& x) { line(indent, kw + " " + q(x.seed)); },
            [&](const tp2::Compile& x) {
              std::string s = kw + (x.evaluate ? " EVALUATE_BUFFER" : "") + list(x.files);
              if (!x.using_tra.empty()) s += " USING" + list(x.using_tra);
              line(indent, s);
            },
            [&](const tp2::InlinedFile& x) {
              line(indent, kw + " " + q(x.name) + " " + q(x.contents));
            },
            [&](const tp2::Mkdir& x) { line(indent, kw + list(x.dirs)); },
            [&](const tp2::RequireFile& x) { line(indent, kw + " " + q(x.file) + " " + dump_text_ref(x.message)); },
            [&](const tp2::ForbidFile& x) { line(indent, kw + " " + q(x.file) + " " + dump_text_ref(x.message)); },
            [&](const tp2::Append& x) {
              line(indent, kw + " " + q(x.file) + " " + q(x.text));
              conditions(x.conditions, indent + 1);
            },
            [&](const tp2::AppendCol& x) {
              // The column values are joined first and then quoted as one text, so a, empty, b
              // appear as ~a $ b~. A value that itself contains a space can't be told from two
              // values.
              line(indent, kw + " " + q(x.file) + " " + q(column_text(x.values)));
              conditions(x.conditions, indent + 1);
            },
            [&](const tp2::SetCol& x) {
              line(indent, kw + " " + q(x.file) + " " + q(column_text(x.values)) +
                               strprintf(" %d", static_cast<int>(x.column)));
            },
            [&](const tp2::Extend& x) {
              std::string s = kw + " " + q(x.script) + " " + q(x.source);
              if (!x.using_tra.empty()) s += " USING" + list(x.using_tra);
              line(indent, s);
              patches(x.patches, indent + 1);
            },
            [&](const tp2::AtCommand& x) { line(indent, kw + " " + q(x.command)); },
            [&](const tp2::AddMusic& x) { line(indent, kw + " " + q(x.name) + " " + q(x.file)); },
            [&](const tp2::AddProjectile& x) { line(indent, kw + " " + q(x.file)); },
            [&](const tp2::AddKit& x) {
              line(indent, kw + list(x.fields));
              for (const TextRef& t : x.say) line(indent + 1, "SAY " + dump_text_ref(t));
            },
            [&](const tp2::StringSet& x) {
              std::string s = kw;
              if (x.using_tra) s += " USING " + q(*x.using_tra);
              line(indent, s);
              for (const tp2::StringSetItem& i : x.items) line(indent + 1, q(i.target) + " " + dump_text_ref(i.text));
            },
            [&](const tp2::StringSetRange& x) {
              line(indent, kw + strprintf(" #%d #%d USING ", static_cast<int>(x.first), static_cast<int>(x.last)) +
                               q(x.using_tra));
            },
            [&](const tp2::Uninstall& x) {
              line(indent, kw + " " + q(x.tp2_file) + strprintf(" %d", static_cast<int>(x.component)));
            },
            [&](const tp2::Fail& x) { line(indent, kw + " " + dump_text_ref(x.message)); },
            [&](const tp2::Print& x) { line(indent, kw + " " + dump_text_ref(x.message)); },
            [&](const tp2::ActionIf& x) {
              line(indent, kw + " " + dump_value(x.cond));
              labelled("THEN", x.then_actions, indent + 1);
              if (!x.else_actions.empty()) labelled("ELSE", x.else_actions, indent + 1);
            },
            [&](const Tp2ActionExt& x) { ext_action(x, indent); },
        },
        a.v);
  }

  // Header flags are written at the left edge with their keywords spelled out here. ALWAYS is the
  // one that carries actions, and these are printed one level below it.
  void header_flag(const Tp2HeaderFlag& f) {
    std::visit(Overloaded{
                   [&](const tp2::AutoTra& x) { line(0, "AUTO_TRA " + quoted(x.dir)); },
                   [&](const tp2::MenuStyle& x) { line(0, "MENU_STYLE " + quoted(x.style)); },
                   [&](const tp2::AskEveryComponent&) { line(0, "ASK_EVERY_COMPONENT"); },
                   [&](const tp2::Always& x) { labelled("ALWAYS", x.actions, 0); },
                   [&](const tp2::AllowMissing& x) {
                     std::string s = "ALLOW_MISSING";
                     for (const std::string& n : x.files) s += " " + quoted(n);
                     line(0, s);
                   },
                   [&](const tp2::ScriptStyleFlag& x) {
                     // Any style other than BG and IWD2 prints as PST, so a new style needs a
                     // branch of its own to be visible in the dump.
                     line(0, std::string("SCRIPT_STYLE ") +
                                 (x.style == ScriptStyle::BG     ? "BG"
                                  : x.style == ScriptStyle::IWD2 ? "IWD2"
                                                                 : "PST"));
                   },
                   [&](const tp2::Version& x) { line(0, "VERSION " + quoted(x.text)); },
                   [&](const tp2::Readme& x) { line(0, "README" + names(x.files)); },
                   [&](const tp2::NoIfEvalBug&) { line(0, "NO_IF_EVAL_BUG"); },
                   [&](const tp2::AutoEvalStrings&) { line(0, "AUTO_EVAL_STRINGS"); },
               },
               f.v);
  }

  void component_flag(const Tp2ComponentFlag& f, int indent) {
    std::visit(
        Overloaded{
            [&](const tp2::NoLogRecord&) { line(indent, "NO_LOG_RECORD"); },
            [&](const tp2::InstallByDefault&) { line(indent, "INSTALL_BY_DEFAULT"); },
            [&](const tp2::Deprecated& x) { line(indent, "DEPRECATED " + dump_text_ref(x.message)); },
            [&](const tp2::Designated& x) { line(indent, strprintf("DESIGNATED %d", static_cast<int>(x.number))); },
            [&](const tp2::RequireComponent& x) {
              // No spaces are written around component_ref because its result contains them on
              // both sides.
              line(indent, "REQUIRE_COMPONENT " + quoted(x.tp2_file) + component_ref(x.component, x.label) +
                               dump_text_ref(x.message));
            },
            [&](const tp2::ForbidComponent& x) {
              line(indent, "FORBID_COMPONENT " + quoted(x.tp2_file) + component_ref(x.component, x.label) +
                               dump_text_ref(x.message));
            },
            [&](const tp2::Label& x) { line(indent, "LABEL " + quoted(x.label)); },
            [&](const tp2::Group& x) {
              line(indent, "GROUP " + dump_text_ref(x.group) + " " + dump_value(x.condition));
            },
            [&](const tp2::RequirePredicate& x) {
              line(indent, "REQUIRE_PREDICATE " + dump_value(x.predicate) + " " + dump_text_ref(x.message));
            },
            [&](const tp2::Subcomponent& x) {
              line(indent, std::string(x.forced ? "FORCED_SUBCOMPONENT " : "SUBCOMPONENT ") +
                               dump_text_ref(x.group) + " " + dump_value(x.condition));
            },
        },
        f.v);
  }
};

}  // namespace

// Renders an expression on one line. Binary operations are wrapped in parentheses, so the shape of
// the tree shows without knowing any precedence: 1 + 2 * 3 parsed the usual way gives (1 + (2 *
// 3)). Operands held by pointer are dereferenced without a test, so a node must have all its
// children set.
std::string dump_value(const Tp2Value& value) {
  return std::visit(
      Overloaded{
          [](const tp2::VString& x) { return vstr(x.s); },
          [](const tp2::VCompare& x) {
            return "(" + vstr(x.left) + " " + compare_name(x.op) + " " + vstr(x.right) + ")";
          },
          [](const tp2::VRandom& x) {
            return "RANDOM(" + dump_value(*x.low) + " " + dump_value(*x.high) + ")";
          },
          [](const tp2::VFileContainsEvaluated& x) {
            return "FILE_CONTAINS_EVALUATED(" + vstr(x.file) + " " + vstr(x.pattern) + ")";
          },
          [](const tp2::VFileExists& x) { return "FILE_EXISTS(" + vstr(x.file) + ")"; },
          [](const tp2::VFileMd5& x) { return "FILE_MD5(" + vstr(x.file) + " " + vstr(x.md5) + ")"; },
          [](const tp2::VFileExistsInGame& x) { return "FILE_EXISTS_IN_GAME(" + vstr(x.file) + ")"; },
          [](const tp2::VFileSize& x) {
            return "FILE_SIZE(" + vstr(x.file) + " " + word_or_quoted(x.size) + ")";
          },
          [](const tp2::VFileContains& x) {
            return "FILE_CONTAINS(" + vstr(x.file) + " " + vstr(x.pattern) + ")";
          },
          [](const tp2::VBinary& x) {
            return "(" + dump_value(*x.left) + " " + binary_name(x.op) + " " + dump_value(*x.right) + ")";
          },
          [](const tp2::VPower& x) {
            // The exponent is a fraction held as two expressions, and both are printed even when
            // the divisor is 1: 2 to the power 3 over 1 gives (2 ** (3 1)).
            return "(" + dump_value(*x.base) + " ** (" + dump_value(*x.numerator) + " " +
                   dump_value(*x.divisor) + "))";
          },
          [](const tp2::VNot& x) { return "(NOT " + dump_value(*x.operand) + ")"; },
          [](const tp2::VBNot& x) { return "(BNOT " + dump_value(*x.operand) + ")"; },
          [](const tp2::VChoice& x) {
            return "(" + dump_value(*x.cond) + " ? " + dump_value(*x.then_value) + " : " +
                   dump_value(*x.else_value) + ")";
          },
          [](const tp2::VVariableIsSet& x) { return "VARIABLE_IS_SET(" + vstr(x.name) + ")"; },
          [](const tp2::VIsAnInt& x) { return "IS_AN_INT(" + vstr(x.name) + ")"; },
          [](const tp2::VStringEqual& x) {
            // The spelling with _CASE is the one that ignores case, which is easy to read the
            // wrong way round.
            return "(" + vstr(x.left) + (x.case_insensitive ? " STRING_EQUAL_CASE " : " STRING_EQUAL ") +
                   vstr(x.right) + ")";
          },
          [](const tp2::VStringLength& x) { return "STRING_LENGTH(" + vstr(x.text) + ")"; },
          [](const tp2::VModIsInstalled& x) {
            return "MOD_IS_INSTALLED(" + vstr(x.tp2_file) + " " + dump_value(*x.component) + ")";
          },
          [](const tp2::VIdOfLabel& x) { return "ID_OF_LABEL(" + vstr(x.tp2_file) + " " + vstr(x.label) + ")"; },
          [](const tp2::VGameIs& x) {
            // Is and Includes are tested by name and the remaining kind falls through to
            // ENGINE_IS, so another kind added to the enum would print under that keyword too.
            const char* kw = x.test == tp2::GameTest::Is         ? "GAME_IS"
                             : x.test == tp2::GameTest::Includes ? "GAME_INCLUDES"
                                                                 : "ENGINE_IS";
            return std::string(kw) + "(" + vstr(x.ids) + ")";
          },
          [](const tp2::VElement& x) {
            std::string s = "$" + word_or_quoted(x.elem.array) + "(";
            for (size_t i = 0; i < x.elem.keys.size(); ++i) s += (i ? " " : "") + quoted(x.elem.keys[i]);
            return s + ")";
          },
          [](const tp2::VAt& x) {
            static const char* const names[] = {"BYTE_AT", "SHORT_AT", "LONG_AT", "SBYTE_AT", "SSHORT_AT", "SLONG_AT"};
            // The kind is used directly as an index, so the enumerators must be numbered from 0 in
            // the order of the table. Reordering them would print wrong names, and one added
            // without a table entry would read past its end.
            return std::string(names[static_cast<int>(x.kind)]) + "(" + dump_value(*x.offset) + ")";
          },
      },
      value.v);
}

// Hands over to describe, so the form in which text references appear throughout the dump is
// decided there.
std::string dump_text_ref(const TextRef& ref) { return describe(ref); }

// Dumps a single patch with a fresh Dumper; indent is the depth of its first line, and nested
// patches go deeper from there. The result ends with a line break.
std::string dump_patch(const Tp2Patch& patch, int indent) {
  Dumper d;
  d.patch(patch, indent);
  return d.out;
}

std::string dump_action(const Tp2Action& action, int indent) {
  Dumper d;
  d.action(action, indent);
  return d.out;
}

std::string dump_tp2(const Tp2File& file) {
  Dumper d;
  // The backup and author lines are written even when the strings are empty, then showing ~~.
  // After them come the flags, languages and components in groups, so how a flag was placed
  // relative to a language is not shown, only the order within each group.
  d.line(0, "BACKUP " + quoted(file.backup));
  d.line(0, "AUTHOR " + quoted(file.author));
  for (const Tp2HeaderFlag& f : file.flags) d.header_flag(f);
  for (const Tp2Language& l : file.languages) {
    std::string s = "LANGUAGE " + quoted(l.name) + " " + quoted(l.directory);
    for (const std::string& t : l.tra_files) s += " " + quoted(t);
    d.line(0, s);
  }
  for (const Tp2Component& c : file.components) {
    d.line(0, "BEGIN " + dump_text_ref(c.name));
    // Flags and actions share one depth below BEGIN, flags first. Component numbers are not
    // computed here; a number shows up only where a DESIGNATED flag carries it.
    for (const Tp2ComponentFlag& f : c.flags) d.component_flag(f, 1);
    d.actions(c.actions, 1);
  }
  return d.out;
}

}  // namespace tarvo::test
