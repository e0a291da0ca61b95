// The syntax tree of a TP2 file, as the shared grammar (dparser.y) builds it, and the entries
// of Tarvo.log. Plain records and variants only: the grammar beside them builds
// them and the installer library runs them, so nothing here depends on installer code.
//
// One node kind per construct; every list holds its items in source order. Texts that the
// player sees are TextRefs: @N stays ByTranslation and !N stays Forced in the tree, because
// the language (and so the translation table) is chosen only after the file is parsed; they
// are resolved when used, against the table in force at that moment.
//
// Compound assignments are already plain ones here: `x += e` is Assign{x, Binary(Plus, x, e)}.
// `a != b` is Not(Binary(Equal, a, b)). A missing SUBCOMPONENT expression is the value "1".
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "resources/game.h"  // ScriptStyle
#include "resources/strings.h"

namespace tarvo {

// A visitor made of lambdas, one per alternative: std::visit(Overloaded{...}, node.v).
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

struct Tp2Value;
struct Tp2Patch;
struct Tp2Action;

namespace tp2 {

// An owned, deep-copied pointer, so that recursive nodes stay plain values.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  const T& get() const { return *p_; }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace tp2

// A simple string: the text, and how many EVALUATE_BUFFERs stood before it (each one
// substitutes the text's variables once when the string is used; 0 for a plain string).
struct Tp2String {
  std::string text;
  int evaluate = 0;
};

// ---------------------------------------------------------------- value expressions

namespace tp2 {

// An integer literal or a variable name (decided when evaluated).
struct VString {
  Tp2String s;
};

enum class CompareOp {
  Equal,           // STRING_COMPARE, STR_CMP (case-sensitive)
  EqualCase,       // STRING_COMPARE_CASE (case-insensitive)
  MatchesRegexp,   // STRING_MATCHES_REGEXP, STRING_COMPARE_REGEXP (anchored at the start)
  ContainsRegexp,  // STRING_CONTAINS_REGEXP (anywhere)
};
struct VCompare {
  CompareOp op = CompareOp::Equal;
  Tp2String left;
  Tp2String right;
};

struct VRandom {  // RANDOM ( low high )
  Box<Tp2Value> low;
  Box<Tp2Value> high;
};
struct VFileContainsEvaluated {  // FILE_CONTAINS_EVALUATED ( file pattern )
  Tp2String file;
  Tp2String pattern;
};
struct VFileExists {
  Tp2String file;
};
struct VFileMd5 {
  Tp2String file;
  Tp2String md5;
};
struct VFileExistsInGame {
  Tp2String file;
};
struct VFileSize {  // FILE_SIZE file size (the size as written)
  Tp2String file;
  std::string size;
};
struct VFileContains {
  Tp2String file;
  Tp2String pattern;
};

enum class BinaryOp {
  Or, And,                 // logical
  BOr, BXor, BAnd,         // bitwise
  Equal,                   // =   (!= is Not(Equal))
  Gt, Gte, Lt, Lte,
  Blsl, Blsr, Basr,        // shifts: left, logical right, arithmetic right
  Plus, Minus, Times, Divide,
};
struct VBinary {
  BinaryOp op = BinaryOp::Plus;
  Box<Tp2Value> left;
  Box<Tp2Value> right;
};
// base ** (numerator / divisor); plain `a ** b` has the divisor VString "1".
struct VPower {
  Box<Tp2Value> base;
  Box<Tp2Value> numerator;
  Box<Tp2Value> divisor;
};
struct VNot {  // logical negation
  Box<Tp2Value> operand;
};
struct VBNot {  // bitwise negation
  Box<Tp2Value> operand;
};
struct VChoice {  // cond ? then_value : else_value
  Box<Tp2Value> cond;
  Box<Tp2Value> then_value;
  Box<Tp2Value> else_value;
};

// ---- value forms of today's mods

// $A(k1 k2): the element of array A with that key; the keys are substituted when used.
struct ArrayElem {
  std::string array;
  std::vector<std::string> keys;
};
struct VElement {  // $A(k) read as a value: the key must be one of A's
  ArrayElem elem;
};
struct VVariableIsSet {  // VARIABLE_IS_SET name: 1 when the variable has a value
  Tp2String name;
};
struct VIsAnInt {  // IS_AN_INT name: 1 when its value reads as an integer
  Tp2String name;
};
// STRING_EQUAL / STR_EQ (case_insensitive false), STRING_EQUAL_CASE: 1 when equal, else 0.
struct VStringEqual {
  bool case_insensitive = false;
  Tp2String left;
  Tp2String right;
};
struct VStringLength {  // STRING_LENGTH text, variables substituted
  Tp2String text;
};
// MOD_IS_INSTALLED tp2 component (a number, or ID_OF_LABEL).
struct VModIsInstalled {
  Tp2String tp2_file;
  Box<Tp2Value> component;
};
struct VIdOfLabel {  // ID_OF_LABEL tp2 label
  Tp2String tp2_file;
  Tp2String label;
};
enum class GameTest { Is, Includes, Engine };  // GAME_IS, GAME_INCLUDES, ENGINE_IS
struct VGameIs {
  GameTest test = GameTest::Is;
  Tp2String ids;
};
enum class ReadAtKind { Byte, Short, Long, SByte, SShort, SLong };  // BYTE_AT ... SLONG_AT
struct VAt {
  ReadAtKind kind = ReadAtKind::Byte;
  Box<Tp2Value> offset;
};

}  // namespace tp2

struct Tp2Value {
  std::variant<tp2::VString, tp2::VCompare, tp2::VRandom, tp2::VFileContainsEvaluated,
               tp2::VFileExists, tp2::VFileMd5, tp2::VFileExistsInGame, tp2::VFileSize,
               tp2::VFileContains, tp2::VBinary, tp2::VPower, tp2::VNot, tp2::VBNot,
               tp2::VChoice, tp2::VVariableIsSet, tp2::VIsAnInt, tp2::VStringEqual,
               tp2::VStringLength, tp2::VModIsInstalled, tp2::VIdOfLabel, tp2::VGameIs,
               tp2::VAt, tp2::VElement>
      v;
};

// Print argument of SPRINT/SNPRINT: a TextRef, or EVALUATE_BUFFER and a simple string
// (then `evaluate` of the Tp2String is at least 1).
struct Tp2PrintArg {
  std::variant<TextRef, Tp2String> v;
};

// ---------------------------------------------------------------- copy conditions

namespace tp2 {

struct CondIf {  // the file must contain the pattern
  std::string pattern;
};
struct CondUnless {  // the file must not contain the pattern
  std::string pattern;
};
struct CondIfSizeIs {  // IF_SIZE_IS, I_S_I
  int32_t size = 0;
};
struct CondIfEval {  // non-zero, tested before patching
  Tp2Value value;
};
struct CondButOnlyIfItChanges {};  // also BUT_ONLY
struct CondIfExists {};  // a source that does not exist is skipped without error

}  // namespace tp2

struct Tp2CopyCondition {
  std::variant<tp2::CondIf, tp2::CondUnless, tp2::CondIfSizeIs, tp2::CondIfEval,
               tp2::CondButOnlyIfItChanges, tp2::CondIfExists>
      v;
};

// ---------------------------------------------------------------- patches

namespace tp2 {

struct Say {  // SAY offset text
  Tp2Value offset;
  TextRef text;
};
struct SayEvaluated {
  Tp2Value offset;
  std::string text;
};
struct DescribeItem {
  std::string item;
};
struct Replace {  // REPLACE pattern text
  std::string pattern;
  TextRef text;
};
struct ReplaceTextually {
  std::string pattern;
  std::string replacement;
  bool exact = false;  // EXACT_MATCH: the pattern is a literal text
};
struct ReplaceEvaluate {
  std::string pattern;
  std::vector<Tp2Patch> patches;
  std::string replacement;
};
struct ReplaceBcsBlock {  // REPLACE_BCS_BLOCK, R_B_B (and the _REGEXP form)
  bool regexp = false;
  std::string old_file;
  std::string new_file;
};
struct ApplyBcsPatch {
  std::string patch_file;
};
struct ApplyBcsPatchOrCopy {
  std::string patch_file;
  std::string copy_file;
};

enum class ReadKind { Byte, Short, Long, SByte, SShort };
// READ_BYTE/SHORT/LONG offset var [ELSE default]; READ_SBYTE/SSHORT offset var (no default).
struct Read {
  ReadKind kind = ReadKind::Byte;
  Tp2Value offset;
  std::string var;
  std::optional<Tp2Value> default_value;
};
struct ReadAscii {  // READ_ASCII offset var [ELSE default] [( length )]
  Tp2Value offset;
  std::string var;
  std::optional<std::string> default_value;
  std::optional<Tp2Value> length;
};
struct ReadStrref {  // READ_STRREF offset var [ELSE default]
  Tp2Value offset;
  std::string var;
  std::optional<std::string> default_value;
};
struct Read2daEntry {
  Tp2Value row;
  Tp2Value column;
  Tp2Value required_columns;
  std::string var;
};

enum class WriteKind { Byte, Short, Long };
struct Write {
  WriteKind kind = WriteKind::Byte;
  Tp2Value offset;
  Tp2Value value;
};
// WRITE_ASCII / WRITE_EVALUATED_ASCII offset text [#length]
// (WRITE_ASCIIE is WRITE_EVALUATED_ASCII; `length_value` is the form WRITE_ASCII o t (n).)
struct WriteAscii {
  bool evaluate = false;
  Tp2Value offset;
  std::string text;
  std::optional<int32_t> length;
  std::optional<Tp2Value> length_value;
};
// WRITE_FILE offset file; INSERT_FILE (insert = true) inserts instead of overwriting.
struct WriteFile {
  bool insert = false;
  Tp2Value offset;
  std::string file;
};
struct AppendFile {
  std::string file;
};
struct InsertBytes {
  Tp2Value offset;
  Tp2Value count;
};
struct DeleteBytes {
  Tp2Value offset;
  Tp2Value count;
};
// SET var = value, var = value, and the compound forms (already combined).
struct Assign {
  Tp2String var;
  Tp2Value value;
};
struct LookupIdsSymbolOfInt {  // LOOKUP_IDS_SYMBOL_OF_INT var ids_file value
  std::string var;
  std::string ids_file;
  Tp2Value value;
};
struct AddKnownSpell {
  std::string spell;
  int32_t level = 0;
  std::string type;
};
struct RemoveKnownSpell {
  std::vector<std::string> spells;
};
struct AddMapNote {
  int32_t x = 0;
  int32_t y = 0;
  std::string colour;
  TextRef text;
};
struct AddCreItem {
  std::string item;
  int32_t charges[3] = {0, 0, 0};
  std::string flags;
  std::string slot;
  bool equip = false;
  bool twohanded = false;
};
struct AddStoreItem {
  bool plus = false;  // ADD_STORE_ITEM +
  std::string item;
  int32_t charges[3] = {0, 0, 0};
  std::string flags;
  int32_t stock = 0;
  std::optional<std::string> supply;
};
struct PatchGam {  // PATCH_GAM, ADD_GAME_NPC
  std::string creature;
  std::string area;
  int32_t x = 0;
  int32_t y = 0;
};
struct Set2daEntry {
  Tp2Value row;
  Tp2Value column;
  Tp2Value required_columns;
  Tp2Value value;
};
struct Set2daEntryLater {
  std::string set_name;
  Tp2Value row;
  Tp2Value column;
  Tp2Value value;
};
struct Set2daEntriesNow {
  std::string set_name;
  Tp2Value required_columns;
};
struct While {
  Tp2Value cond;
  std::vector<Tp2Patch> body;
};
struct For {  // FOR ( init ; cond ; step ) BEGIN body END
  std::vector<Tp2Patch> init;
  Tp2Value cond;
  std::vector<Tp2Patch> step;
  std::vector<Tp2Patch> body;
};
struct PatchIf {  // else_patches is empty without ELSE, one patch for `ELSE patch`
  Tp2Value cond;
  std::vector<Tp2Patch> then_patches;
  std::vector<Tp2Patch> else_patches;
};
struct InnerAction {
  std::vector<Tp2Action> actions;
};
struct InnerPatch {  // INNER_PATCH text BEGIN patches END
  std::string buffer;
  std::vector<Tp2Patch> patches;
};
struct InnerPatchFile {  // INNER_PATCH_FILE resource BEGIN patches END
  std::string resource;
  std::vector<Tp2Patch> patches;
};
struct PatchPrint {
  TextRef text;
};
struct Sprint {
  Tp2String var;
  Tp2PrintArg value;
};
struct Snprint {
  Tp2Value length;
  Tp2String var;
  Tp2PrintArg value;
};
enum class ConvertKind { CompileBafToBcs, DecompileBcsToBaf, CompileDToDlg, DecompileDlgToD };
struct Convert {
  ConvertKind kind = ConvertKind::CompileBafToBcs;
};
struct EvaluateBuffer {};

}  // namespace tp2

}  // namespace tarvo
#include "lang/tp2_ext.h"
namespace tarvo {

struct Tp2Patch {
  std::variant<tp2::Say, tp2::SayEvaluated, tp2::DescribeItem, tp2::Replace,
               tp2::ReplaceTextually, tp2::ReplaceEvaluate, tp2::ReplaceBcsBlock,
               tp2::ApplyBcsPatch, tp2::ApplyBcsPatchOrCopy, tp2::Read, tp2::ReadAscii,
               tp2::ReadStrref, tp2::Read2daEntry, tp2::Write, tp2::WriteAscii,
               tp2::WriteFile, tp2::AppendFile, tp2::InsertBytes, tp2::DeleteBytes,
               tp2::Assign, tp2::LookupIdsSymbolOfInt, tp2::AddKnownSpell,
               tp2::RemoveKnownSpell, tp2::AddMapNote, tp2::AddCreItem, tp2::AddStoreItem,
               tp2::PatchGam, tp2::Set2daEntry, tp2::Set2daEntryLater, tp2::Set2daEntriesNow,
               tp2::While, tp2::For, tp2::PatchIf, tp2::InnerAction, tp2::InnerPatch,
               tp2::InnerPatchFile, tp2::PatchPrint, tp2::Sprint, tp2::Snprint, tp2::Convert,
               tp2::EvaluateBuffer, Tp2PatchExt>
      v;
};

// ---------------------------------------------------------------- actions

namespace tp2 {

struct CopyPair {
  std::string from;
  std::string to;
};

enum class CopyKind {
  Files,           // COPY: files of the mod
  Existing,        // COPY_EXISTING: game resources
  ExistingRegexp,  // COPY_EXISTING_REGEXP: game resources matching a pattern
};
// COPY / COPY_EXISTING / COPY_EXISTING_REGEXP [+] [GLOB] pairs patches conditions.
// (COPY_EXISTING takes no GLOB; `glob` is then false.)
struct Copy {
  CopyKind kind = CopyKind::Files;
  bool plus = false;
  bool glob = false;
  std::vector<CopyPair> pairs;
  std::vector<Tp2Patch> patches;
  std::vector<Tp2CopyCondition> conditions;
};
// COPY_RANDOM ( files ) ( files ) ... patches conditions
struct CopyRandom {
  std::vector<std::vector<std::string>> groups;
  std::vector<Tp2Patch> patches;
  std::vector<Tp2CopyCondition> conditions;
};
struct RandomSeed {
  std::string seed;
};
// COMPILE [EVALUATE_BUFFER] files [USING tra_files]
struct Compile {
  bool evaluate = false;
  std::vector<std::string> files;
  std::vector<std::string> using_tra;
};
// An inlined file written in the TP2 text (eight '<' ... eight '>').
struct InlinedFile {
  std::string name;
  std::string contents;
};
struct Mkdir {
  std::vector<std::string> dirs;
};
struct RequireFile {
  std::string file;
  TextRef message;
};
struct ForbidFile {
  std::string file;
  TextRef message;
};
struct Append {
  std::string file;
  std::string text;
  std::vector<Tp2CopyCondition> conditions;
};
// APPEND_COL file values conditions: the values are the words of the text as written (split
// at runs of blanks and tabs, each "$" an empty value; see tp2_column_values).
struct AppendCol {
  std::string file;
  std::vector<std::string> values;
  std::vector<Tp2CopyCondition> conditions;
};
// The column set that ADD_KIT builds (never written in a TP2 file): in every line of the
// table, the word with index `column` becomes that line's value.
struct SetCol {
  std::string file;
  std::vector<std::string> values;
  int32_t column = 0;
};
enum class ExtendKind { Top, Bottom, TopRegexp, BottomRegexp };
// EXTEND_TOP / EXTEND_BOTTOM (EXTEND) / their _REGEXP forms: script, source, patches, USING.
// In the _REGEXP forms `script` is a pattern.
struct Extend {
  ExtendKind kind = ExtendKind::Top;
  std::string script;
  std::string source;
  std::vector<Tp2Patch> patches;
  std::vector<std::string> using_tra;
};
enum class AtKind { Exit, InteractiveExit, Uninstall, InteractiveUninstall };
struct AtCommand {  // AT_EXIT, AT_INTERACTIVE_EXIT, AT_UNINSTALL, AT_INTERACTIVE_UNINSTALL
  AtKind kind = AtKind::Exit;
  std::string command;
};
struct AddMusic {
  std::string name;
  std::string file;
};
struct AddProjectile {
  std::string file;
};
// ADD_KIT name and 13 more strings, then three SAY texts (the kit's texts in order).
struct AddKit {
  std::vector<std::string> fields;  // the 14 strings in source order
  std::vector<TextRef> say;         // the three texts in order
};
struct StringSetItem {
  std::string target;  // the string (number or text) to overwrite
  TextRef text;
};
struct StringSet {
  std::vector<StringSetItem> items;
  std::optional<std::string> using_tra;
};
struct StringSetRange {
  int32_t first = 0;
  int32_t last = 0;
  std::string using_tra;
};
struct Uninstall {
  std::string tp2_file;
  int32_t component = 0;
};
struct Fail {
  TextRef message;
};
struct Print {
  TextRef message;
};
struct ActionIf {  // else_actions is empty without ELSE
  Tp2Value cond;
  std::vector<Tp2Action> then_actions;
  std::vector<Tp2Action> else_actions;
};

}  // namespace tp2

struct Tp2Action {
  std::variant<tp2::Copy, tp2::CopyRandom, tp2::RandomSeed, tp2::Compile, tp2::InlinedFile,
               tp2::Mkdir, tp2::RequireFile, tp2::ForbidFile, tp2::Append, tp2::AppendCol,
               tp2::SetCol, tp2::Extend, tp2::AtCommand, tp2::AddMusic, tp2::AddProjectile, tp2::AddKit,
               tp2::StringSet, tp2::StringSetRange, tp2::Uninstall, tp2::Fail, tp2::Print,
               tp2::ActionIf, Tp2ActionExt>
      v;
};

// ---------------------------------------------------------------- file, languages, components

namespace tp2 {

// Header flags (any order and number, before the first LANGUAGE).
struct AutoTra {
  std::string dir;
};
struct MenuStyle {
  std::string style;
};
struct AskEveryComponent {};
struct Always {
  std::vector<Tp2Action> actions;
};
struct AllowMissing {  // names upper-cased when parsed
  std::vector<std::string> files;
};
struct ScriptStyleFlag {  // SCRIPT_STYLE: BG/BG2/IWD -> BG, IWD2, PST
  ScriptStyle style = ScriptStyle::BG;
};
struct Version {  // VERSION text: log comments become "name: version"
  std::string text;
};
struct Readme {  // README files (variables substituted when used; the first that exists)
  std::vector<std::string> files;
};
struct NoIfEvalBug {};
struct AutoEvalStrings {};  // every string argument is substituted, as with EVALUATE_BUFFER

// Component flags.
struct NoLogRecord {};
struct InstallByDefault {};
struct Deprecated {
  TextRef message;
};
struct Designated {
  int32_t number = 0;
};
// `label` set: written as ID_OF_LABEL tp2 label (the number is found when it is used).
struct ComponentLabelRef {
  std::string tp2_file;
  std::string label;
};
struct RequireComponent {
  std::string tp2_file;
  int32_t component = 0;
  TextRef message;
  std::optional<ComponentLabelRef> label;
};
struct ForbidComponent {
  std::string tp2_file;
  int32_t component = 0;
  TextRef message;
  std::optional<ComponentLabelRef> label;
};
struct RequirePredicate {
  Tp2Value predicate;
  TextRef message;
};
struct Subcomponent {  // SUBCOMPONENT, SUB_COMPONENT; a missing condition is VString "1"
  TextRef group;
  Tp2Value condition;
  bool forced = false;  // FORCED_SUBCOMPONENT: the group's menu cannot be skipped
};
struct Label {  // LABEL: unique within the file
  std::string label;
};
struct Group {  // GROUP text [value]: kept for menus
  TextRef group;
  Tp2Value condition;
};

}  // namespace tp2

struct Tp2HeaderFlag {
  std::variant<tp2::AutoTra, tp2::MenuStyle, tp2::AskEveryComponent, tp2::Always,
               tp2::AllowMissing, tp2::ScriptStyleFlag, tp2::Version, tp2::Readme,
               tp2::NoIfEvalBug, tp2::AutoEvalStrings>
      v;
};

struct Tp2ComponentFlag {
  std::variant<tp2::NoLogRecord, tp2::InstallByDefault, tp2::Deprecated, tp2::Designated,
               tp2::RequireComponent, tp2::ForbidComponent, tp2::RequirePredicate,
               tp2::Subcomponent, tp2::Label, tp2::Group>
      v;
};

struct Tp2Language {
  std::string name;       // shown in the language menu
  std::string directory;  // the language's folder (%LANGUAGE%)
  std::vector<std::string> tra_files;
};

// The actions of a component, used like the list they are. A parsed file keeps only the text
// they were written in (already read once, so known to be valid): a large file of components
// that are never installed then costs little more than its text. The text is read into
// actions the first time they are used, and they stay.
class Tp2ComponentActions {
 public:
  using List = std::vector<Tp2Action>;

  Tp2ComponentActions() = default;
  Tp2ComponentActions(List actions)  // NOLINT: implicit on purpose
      : list_(std::make_unique<List>(std::move(actions))) {}
  Tp2ComponentActions(const Tp2ComponentActions& o)
      : list_(o.list_ ? std::make_unique<List>(*o.list_) : nullptr),
        source_(o.source_),
        from_(o.from_),
        size_(o.size_) {}
  Tp2ComponentActions(Tp2ComponentActions&&) noexcept = default;
  Tp2ComponentActions& operator=(const Tp2ComponentActions& o) {
    if (this != &o) *this = Tp2ComponentActions(o);
    return *this;
  }
  Tp2ComponentActions& operator=(Tp2ComponentActions&&) noexcept = default;
  ~Tp2ComponentActions() = default;
  Tp2ComponentActions& operator=(List actions) {
    list_ = std::make_unique<List>(std::move(actions));
    source_.reset();
    return *this;
  }
  // Actions still to be read from the `size` bytes at `from` in `text` (TP2 actions and
  // nothing else); the text is shared with the other components of the file. (The scanner
  // takes no input of 2 GB or more, so offsets within it fit 32 bits.)
  static Tp2ComponentActions unread(std::shared_ptr<const std::string> text, size_t from,
                                    size_t size) {
    Tp2ComponentActions a;
    a.source_ = std::move(text);
    a.from_ = static_cast<uint32_t>(from);
    a.size_ = static_cast<uint32_t>(size);
    return a;
  }

  const List& list() const { return held(); }
  List& list() { return held(); }
  operator const List&() const { return list(); }  // NOLINT: implicit on purpose
  operator List&() { return list(); }              // NOLINT: implicit on purpose

  List::const_iterator begin() const { return list().begin(); }
  List::const_iterator end() const { return list().end(); }
  List::iterator begin() { return list().begin(); }
  List::iterator end() { return list().end(); }
  size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  const Tp2Action& at(size_t i) const { return list().at(i); }
  Tp2Action& at(size_t i) { return list().at(i); }
  const Tp2Action& operator[](size_t i) const { return list()[i]; }
  Tp2Action& operator[](size_t i) { return list()[i]; }
  const Tp2Action& front() const { return list().front(); }
  const Tp2Action& back() const { return list().back(); }
  void push_back(Tp2Action action) { list().push_back(std::move(action)); }

 private:
  // The list, read from the text first if it has not been yet.
  List& held() const {
    if (source_) {
      read();
    } else if (!list_) {
      list_ = std::make_unique<List>();
    }
    return *list_;
  }
  void read() const;  // tp2_parse.cpp

  // Null until there is a list (a component whose actions are never used holds none).
  mutable std::unique_ptr<List> list_;
  mutable std::shared_ptr<const std::string> source_;  // null once read
  uint32_t from_ = 0;
  uint32_t size_ = 0;
};

struct Tp2Component {
  TextRef name;
  std::vector<Tp2ComponentFlag> flags;
  Tp2ComponentActions actions;
};

// The components of a file in order, used like a vector of them. They are kept in blocks
// that never move once allocated: a file of thousands of components grows without copying
// those read so far (and without holding them twice while it does), and a component's
// address stays the same.
class Tp2ComponentList {
  static constexpr size_t kBlock = 128;
  using Block = std::vector<Tp2Component>;

  template <class List, class T>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Tp2Component;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;
    Iter() = default;
    Iter(List* list, size_t i) : list_(list), i_(i) {}
    T& operator*() const { return (*list_)[i_]; }
    T* operator->() const { return &(*list_)[i_]; }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++i_;
      return old;
    }
    bool operator==(const Iter& o) const { return i_ == o.i_; }

   private:
    List* list_ = nullptr;
    size_t i_ = 0;
  };

 public:
  using value_type = Tp2Component;
  using iterator = Iter<Tp2ComponentList, Tp2Component>;
  using const_iterator = Iter<const Tp2ComponentList, const Tp2Component>;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Tp2Component& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const Tp2Component& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  Tp2Component& at(size_t i) { return (*this)[checked(i)]; }
  const Tp2Component& at(size_t i) const { return (*this)[checked(i)]; }
  Tp2Component& front() { return (*this)[0]; }
  const Tp2Component& front() const { return (*this)[0]; }
  Tp2Component& back() { return (*this)[size_ - 1]; }
  const Tp2Component& back() const { return (*this)[size_ - 1]; }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  void push_back(Tp2Component c) {
    if (size_ % kBlock == 0) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(std::move(c));
    ++size_;
  }

 private:
  size_t checked(size_t i) const {
    if (i >= size_) throw std::out_of_range("Tp2ComponentList::at");
    return i;
  }

  std::vector<Block> blocks_;  // each full but the last, which holds the rest
  size_t size_ = 0;
};

struct Tp2File {
  std::string file;  // the path it was parsed from
  std::string backup;
  std::string author;
  std::vector<Tp2HeaderFlag> flags;
  std::vector<Tp2Language> languages;
  Tp2ComponentList components;
};

// One line of Tarvo.log: ~TP2 file~ #language #component [// note].
struct InstallLogLine {
  std::string tp2_file;
  int32_t language = 0;
  int32_t component = 0;
  std::optional<std::string> note;
};

// The keyword that starts a node, for messages ("COPY_EXISTING", "PATCH_IF"...).
const char* tp2_keyword(const Tp2Action& action);
const char* tp2_keyword(const Tp2Patch& patch);

// The values of an APPEND_COL text: its words at runs of blanks and tabs, "$" standing for
// an empty value.
std::vector<std::string> tp2_column_values(const std::string& text);

}  // namespace tarvo
