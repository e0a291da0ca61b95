/* Dparser: the one grammar of D dialogue source, TRA translation files and TP2 installer
   scripts. The three languages share the tokens of Dlexer and the TextRef rules; each has
   its own entry point, chosen by a start token that the scanner wrapper hands out before
   the first real token (see dlexer.h). */
%require "3.7"
%language "c++"
%skeleton "lalr1.cc"
%define api.namespace {tarvo::dparse}
%define api.parser.class {Dparser}
%define api.value.type variant
%define api.token.constructor
%define api.token.prefix {TOK_}
%define parse.error verbose
/* Seven shift/reduce conflicts, all on STRING and all resolved by shifting, as the languages
   intend: a literal TextRef followed by a string takes it as its female text; COPY pairs
   take a following string as another pair rather than an assignment patch; the string lists
   of REMOVE_KNOWN_SPELL and PATCH_INCLUDE and the optional supply of ADD_STORE_ITEM take a
   following string. (The words of today's TP2 text add no other: where a list may end before
   an action, a patch or a flag, the words that begin those are not read as strings.) */
%expect 7

%param {Session& session}
%parse-param {DparseResult& result}

%code requires {
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lang/dlexer.h"
#include "lang/tp2_tree.h"
#include "lang/d_actions.h"
#include "resources/strings.h"

namespace tarvo::dparse {

// Tarvo.log entries are ~file~ #lang #comp [note]: whether a string after a complete entry
// is its note or the next entry's file shows only at the token after it, so the entries are
// assembled token by token here rather than by a rule that would need two lookaheads.
struct InstallLogBuilder {
  std::vector<InstallLogLine> lines;
  int stage = 0;  // 0 file next, 1 language next, 2 component next, 3 complete, 4 held string
  std::string held;
  void add_string(std::string s);
  void add_number(int32_t n);
  void finish();
};

// The flags of REPLACE_TEXTUALLY and COUNT_REGEXP_INSTANCES as they are read.
struct MatchFlags {
  bool case_set = false;
  bool case_sensitive = false;
  bool exact_set = false;
  bool exact = false;
};

// What a parse produces; each entry point fills its own field.
struct DparseResult {
  TraEntries tra;    // START_TRA
  TextRef text_ref;  // START_TEXT_REF
  std::vector<DAction> d;            // START_D: the actions, then the deferred ones
  DParseState* d_state = nullptr;    // START_D: set by the caller
  Tp2File tp2;       // START_TP2
  std::vector<Tp2Action> tp2_actions;  // START_TP2_ACTIONS (a file of actions, INCLUDE)
  std::vector<Tp2Patch> tp2_patches;   // START_TP2_PATCHES (a file of patches, PATCH_INCLUDE)
  std::map<std::string, int> labels;   // TP2: each LABEL and the line it is on
  InstallLogBuilder log;  // START_LOG
};

}  // namespace tarvo::dparse
}

%code {
#include "base/parse_context.h"
#include "base/text.h"

namespace tarvo::dparse {

// The next token: the start token first, then Dlexer's (dlexer.l).
Dparser::symbol_type dlex_next(Session& session);
inline Dparser::symbol_type yylex(Session& session) { return dlex_next(session); }

namespace {

std::string join_pieces(const std::vector<std::string>& reversed) {
  size_t size = 0;
  for (const std::string& piece : reversed) size += piece.size();
  std::string out;
  out.reserve(size);
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) out += *it;
  return out;
}

TextRef make_literal(Session& session, std::string male, std::string male_sound,
                     std::string female, std::string female_sound) {
  TextRef ref = TextRef::literal(LiteralText{std::move(male), std::move(male_sound),
                                             std::move(female), std::move(female_sound)});
  note_literal(*session.state, ref);
  return ref;
}

// A literal read while a tree is dropped (see Session::drop_trees) that no string collector
// takes need not be built.
bool text_dropped(const Session& session) {
  return session.drop_trees && !session.state->collector;
}

// @N is resolved at once when the session asks for it and a game is bound for parsing, so
// the translation table in force at this moment decides; otherwise it stays @N.
TextRef translation_ref(Session& session, int32_t n) {
  TextRef ref = TextRef::by_translation(n);
  if (session.resolve_translations && session.state->parse_game != nullptr) {
    return TextRef::by_index(resolve_text_ref(*session.state->parse_game, *session.state, ref));
  }
  return ref;
}

// ---- TP2 tree helpers ----

// Nesting that deep (values, blocks, forced texts) is no real mod; refusing it keeps the
// recursive work on the tree (copies, destructors, dumps, evaluation) off the end of the
// machine stack. Checked where the parser's stack is deepest: at the innermost reduction.
constexpr size_t kMaxNesting = 4000;

void check_nesting(size_t depth) {
  if (depth > kMaxNesting) parse_error("nesting too deep");
}

Tp2Value vstring(Tp2String s) { return Tp2Value{tp2::VString{std::move(s)}}; }

Tp2Value binary(tp2::BinaryOp op, Tp2Value a, Tp2Value b) {
  return Tp2Value{tp2::VBinary{op, std::move(a), std::move(b)}};
}

// The same in an expression of the source; an empty value in a tree that is dropped.
Tp2Value binary(const Session& session, tp2::BinaryOp op, Tp2Value a, Tp2Value b) {
  if (session.drop_trees) return Tp2Value{};
  return binary(op, std::move(a), std::move(b));
}

// x op= e is x = (x op e), x read as a variable.
Tp2Patch assignment(Tp2String var, std::optional<tp2::BinaryOp> op, Tp2Value value) {
  if (op) value = binary(*op, vstring(var), std::move(value));
  return Tp2Patch{tp2::Assign{std::move(var), std::move(value)}};
}

Tp2Action outer(std::string keyword, Tp2Patch patch) {
  Tp2Action a;
  a.v = Tp2ActionExt{tp2::Outer{std::move(keyword), std::move(patch)}};
  return a;
}

template <class T>
Tp2Action ext_action(T node) {
  Tp2Action a;
  a.v = Tp2ActionExt{std::move(node)};
  return a;
}

template <class T>
Tp2Patch ext_patch(T node) {
  Tp2Patch p;
  p.v = Tp2PatchExt{std::move(node)};
  return p;
}

// $A(k1 k2) read as a variable: A_k1_k2, the keys substituted when it is used.
Tp2String element_string(const tp2::ArrayElem& e) {
  std::string name = e.array;
  for (const std::string& k : e.keys) name += "_" + k;
  return Tp2String{std::move(name), 1};
}

Tp2Patch array_assignment(tp2::ArrayElem e, std::optional<tp2::BinaryOp> op, Tp2Value value) {
  if (op) value = binary(*op, vstring(element_string(e)), std::move(value));
  Tp2Patch p;
  p.v = Tp2PatchExt{tp2::ArrayAssign{std::move(e), std::move(value)}};
  return p;
}

// LOCAL_SET x += 1 reads the x it shadows.
std::optional<Tp2Value> local_value(Tp2String var, std::optional<tp2::BinaryOp> op, Tp2Value value) {
  if (op) value = binary(*op, vstring(std::move(var)), std::move(value));
  return value;
}

// TEXT_SPRINT's text: substituted, never a translation.
Tp2PrintArg plain_text(std::string text) { return Tp2PrintArg{Tp2String{std::move(text), 0}}; }

void note_label(DparseResult& result, const std::string& label) {
  const int line = current_context().line;
  auto [it, fresh] = result.labels.emplace(label, line);
  if (!fresh) {
    parse_error("LABEL [" + label + "] is used twice (first on line " + std::to_string(it->second) + ")");
  }
}

ScriptStyle script_style_of(const std::string& text) {
  std::string u = upper_ascii(text);
  if (u == "BG" || u == "BG2" || u == "IWD") return ScriptStyle::BG;
  if (u == "IWD2") return ScriptStyle::IWD2;
  if (u == "PST") return ScriptStyle::PST;
  parse_error("unknown SCRIPT_STYLE");
}

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// A semantic value moved into the node that owns it: a list is complete there, so the room
// it grew for is given back first (the tree of a large file is made mostly of short lists).
// Not while a whole TP2 file is read: its components keep only the text of their actions,
// and the trees built to check them are dropped.
template <class T>
T&& take(const Session& session, T& value) {
  if constexpr (IsVector<T>::value) {
    if (session.lexer.source == nullptr) value.shrink_to_fit();
  }
  return std::move(value);
}

template <class T>
std::vector<T> prepend(std::type_identity_t<T> item, std::vector<T> list) {
  list.insert(list.begin(), std::move(item));
  return list;
}

template <class T>
std::vector<T> append(std::vector<T> list, std::type_identity_t<T> item) {
  list.push_back(std::move(item));
  return list;
}

}  // namespace
}  // namespace tarvo::dparse
}

/* Entry points. A language's rules hang off `start` behind its start token, and its result
   goes into its own field of DparseResult; D and TP2 files use START_D and START_TP2. */
%token START_TRA START_TEXT_REF START_D START_TP2 START_LOG START_TP2_ACTIONS START_TP2_PATCHES

/* Value-carrying tokens. */
%token <TokenText> STRING SOUND
%token <std::pair<std::string, std::string>> INLINED_FILE
%token <int32_t> STRING_REF TRANS_REF FORCED_STRING_REF

/* Punctuation and operators. */
%token LPAREN RPAREN QUESTION COLON SEMICOLON PLUS MINUS TIMES TIMESTIMES DIVIDE EQUALS GT
%token STRING_CONCAT PLUS_EQUALS MINUS_EQUALS TIMES_EQUALS DIVIDE_EQUALS OR_EQUALS AND_EQUALS
%token GTE LTE EQUALSEQUALS NOTEQUALS LT

/* Keywords (the lexer's table maps 179 texts onto these). */
%token ACTION_IF ADD_CRE_ITEM ADD_KIT ADD_KNOWN_SPELL ADD_MAP_NOTE ADD_MUSIC ADD_PROJECTILE
%token ADD_STATE_TRIGGER ADD_STORE_ITEM ADD_TRANS_ACTION ADD_TRANS_TRIGGER ALLOW_MISSING ALWAYS
%token AND APPEND APPENDI APPEND_COL APPEND_EARLY APPEND_FILE APPLY_BCS_PATCH
%token APPLY_BCS_PATCH_OR_COPY ASK_EVERY_COMPONENT AT_EXIT AT_INTERACTIVE_EXIT
%token AT_INTERACTIVE_UNINSTALL AT_UNINSTALL AUTHOR AUTO_TRA BACKUP BAND BASR BEGIN BLSL BLSR
%token BNOT BOR BUT_ONLY_IF_IT_CHANGES BXOR CHAIN2 CHAIN3 COMPILE COMPILE_BAF_TO_BCS
%token COMPILE_D_TO_DLG COPY COPY_EXISTING COPY_EXISTING_REGEXP COPY_RANDOM COPY_TRANS
%token DECOMPILE_BCS_TO_BAF DECOMPILE_DLG_TO_D DELETE_BYTES DEPRECATED DESCRIBE_ITEM DESIGNATED
%token DO ELSE END EQUIP EVALUATE_BUFFER EXIT EXTEND_BOTTOM EXTEND_BOTTOM_REGEXP EXTEND_TOP
%token EXTEND_TOP_REGEXP EXTERN FAIL FILE_CONTAINS FILE_CONTAINS_EVALUATED FILE_EXISTS
%token FILE_EXISTS_IN_GAME FILE_MD5 FILE_SIZE FLAGS FOR FORBID_COMPONENT FORBID_FILE GLOB GOTO
%token IF IF_EVAL IF_SIZE_IS INNER_ACTION INNER_PATCH INNER_PATCH_FILE INSERT_BYTES INSERT_FILE
%token INSTALL_BY_DEFAULT INTERJECT INTERJECT_COPY_TRANS INTERJECT_COPY_TRANS2 JOURNAL LANGUAGE
%token MENU_STYLE MKDIR NOT NO_LOG_RECORD OR PATCH_GAM PATCH_IF PATCH_PRINT PRINT RANDOM
%token RANDOM_SEED READ_2DA_ENTRY READ_ASCII READ_BYTE READ_LONG READ_SBYTE READ_SHORT
%token READ_SSHORT READ_STRREF REMOVE_KNOWN_SPELL REPLACE REPLACE_ACTION_TEXT
%token REPLACE_ACTION_TEXT_PROCESS REPLACE_ACTION_TEXT_PROCESS_REGEXP REPLACE_ACTION_TEXT_REGEXP
%token REPLACE_BCS_BLOCK REPLACE_BCS_BLOCK_REGEXP REPLACE_EVALUATE REPLACE_SAY
%token REPLACE_STATE_TRIGGER REPLACE_TEXTUALLY REPLACE_TRIGGER_TEXT REPLACE_TRIGGER_TEXT_REGEXP
%token REPLY REQUIRE_COMPONENT REQUIRE_FILE REQUIRE_PREDICATE SAY SAY_EVALUATED SCRIPT_STYLE SET
%token SET_2DA_ENTRIES_NOW SET_2DA_ENTRY SET_2DA_ENTRY_LATER SET_IDS_SYMBOL_OF_INT SET_WEIGHT
%token SNPRINT SOLVED_JOURNAL SPRINT STRING_CONTAINS_REGEXP STRING_EQUAL STRING_EQUAL_CASE
%token STRING_MATCHES_REGEXP STRING_SET STRING_SET_RANGE SUBCOMPONENT THEN TWOHANDED UNINSTALL
%token UNLESS UNSOLVED_JOURNAL USING WEIGHT WHILE WRITE_ASCII WRITE_BYTE WRITE_EVALUATED_ASCII
%token WRITE_FILE WRITE_LONG WRITE_SHORT

/* The words of today's TP2 text (keywords in TP2 text only). Each carries its text, so the
   rules below can read it as a plain string wherever no construct begins with it. */
%token <TokenText> AS IN INT_VAR STR_VAR RET RET_ARRAY CASE_INSENSITIVE CASE_SENSITIVE
%token <TokenText> EXACT_MATCH EVALUATE_REGEXP EXISTING TITLE VERSION README SUPPORT
%token <TokenText> NO_IF_EVAL_BUG AUTO_EVAL_STRINGS LABEL GROUP FORCED_SUBCOMPONENT BUT_ONLY
%token <TokenText> IF_EXISTS VARIABLE_IS_SET IS_AN_INT STR_EQ STR_EQ_CASE MOD_IS_INSTALLED
%token <TokenText> ID_OF_LABEL GAME_IS GAME_INCLUDES ENGINE_IS EVAL STRING_LENGTH BYTE_AT
%token <TokenText> SHORT_AT LONG_AT SBYTE_AT SSHORT_AT SLONG_AT OUTER_SET OUTER_SPRINT
%token <TokenText> OUTER_TEXT_SPRINT ACTION_DEFINE_ARRAY ACTION_DEFINE_ASSOCIATIVE_ARRAY
%token <TokenText> ACTION_PHP_EACH ACTION_FOR_EACH OUTER_FOR OUTER_WHILE INCLUDE LOAD_TRA
%token <TokenText> DEFINE_ACTION_FUNCTION DEFINE_PATCH_FUNCTION LAUNCH_ACTION_FUNCTION
%token <TokenText> DEFINE_ACTION_MACRO DEFINE_PATCH_MACRO LAUNCH_ACTION_MACRO CLEAR_IDS_MAP
%token <TokenText> ACTION_CLEAR_ARRAY OUTER_PATCH_SAVE OUTER_PATCH STRING_SET_EVALUATE
%token <TokenText> APPEND_OUTER WARN ADD_JOURNAL DELETE TEXT_SPRINT DEFINE_ARRAY
%token <TokenText> DEFINE_ASSOCIATIVE_ARRAY PHP_EACH PATCH_FOR_EACH PATCH_INCLUDE
%token <TokenText> LAUNCH_PATCH_FUNCTION LAUNCH_PATCH_MACRO LOCAL_SET LOCAL_SPRINT WRITE_ASCIIE
%token <TokenText> DECOMPILE_AND_PATCH COUNT_2DA_ROWS COUNT_2DA_COLS PRETTY_PRINT_2DA
%token <TokenText> CLEAR_ARRAY INNER_PATCH_SAVE COUNT_REGEXP_INSTANCES PATCH_WARN
%token COMMA DOLLAR ARROW PLUSPLUS MINUSMINUS

/* TP2 value operators, loosest first. NOT and BNOT bind tightest. */
%right QUESTION COLON
%left OR
%left AND
%left BOR
%left BXOR
%left BAND
%left EQUALS NOTEQUALS
%left GT GTE LT LTE
%left BLSL BLSR BASR
%left PLUS MINUS
%left TIMES DIVIDE
%left TIMESTIMES
%precedence NOT BNOT

%type <TokenText> nw_q nw_h nw_c nw_k nw_v nw_a nw_p new_word word lword hword xword
%type <std::vector<std::string>> strings1 hstrings wstrings assoc_keys names ret_names ret_array_names
%type <std::vector<std::pair<std::vector<std::string>, std::string>>> assoc_entries
%type <tp2::ArrayElem> array_elem
%type <tp2::AddJournal> journal_opts
%type <std::vector<TextRef>> journal_texts
%type <std::pair<bool, std::vector<std::string>>> compile_files
%type <Tp2Action> action_if
%type <tp2::DefineFunction> fn_decls
%type <tp2::LaunchFunction> fn_call
%type <std::vector<tp2::FunctionArg>> int_section int_items str_section str_items
%type <std::vector<tp2::FunctionRet>> ret_section ret_array_section ret_items
%type <MatchFlags> match_flags match_flag
%type <Tp2File> tp2_file
%type <std::vector<Tp2HeaderFlag>> header_flags
%type <Tp2HeaderFlag> header_flag
%type <std::vector<Tp2Language>> languages
%type <Tp2Language> language
%type <Tp2ComponentList> components
%type <Tp2Component> component
%type <size_t> actions_start
%type <std::vector<Tp2ComponentFlag>> component_flags
%type <Tp2ComponentFlag> component_flag
%type <std::vector<Tp2Action>> actions
%type <Tp2Action> action
%type <std::vector<Tp2Patch>> patches
%type <Tp2Patch> patch
%type <std::vector<Tp2CopyCondition>> conditions
%type <Tp2CopyCondition> condition
%type <Tp2Value> value
%type <Tp2String> vstring var_name
%type <Tp2PrintArg> print_arg
%type <std::vector<std::string>> strings using_opt
%type <std::vector<tp2::CopyPair>> copy_pairs
%type <std::vector<std::vector<std::string>>> random_groups
%type <std::vector<tp2::StringSetItem>> string_set_items
%type <std::optional<std::string>> string_opt else_string_opt
%type <std::optional<Tp2Value>> else_value_opt length_opt
%type <std::optional<int32_t>> strref_opt
%type <std::optional<tp2::BinaryOp>> assign_op
%type <bool> plus_opt glob_opt
%type <int32_t> integer
%type <std::vector<std::string>> kit_fields
%type <int32_t> cre_item_flags

%type <TextRef> text_ref literal_ref forced_ref forced_body
/* A joined text as its pieces, last piece first (so joining many pieces stays linear). */
%type <std::vector<std::string>> text
%type <std::string> sound_opt

/* ---- D: declarations ---- */

%code requires {
namespace tarvo::dparse {
// A D transition while its features are read, with the number of journal features seen.
struct DTransBuild {
  Transition t;
  int journals = 0;
};
}  // namespace tarvo::dparse
}

%code {
#include "base/error.h"
#include "scripts/baf.h"

namespace tarvo::dparse {
namespace {

std::string d_upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

DParseState& d_state(DparseResult& result) {
  if (result.d_state == nullptr) throw Error("D source parsed without its parse state");
  return *result.d_state;
}

const std::string& d_current(DparseResult& result) {
  DParseState& st = d_state(result);
  if (!st.current) parse_error("No current unit (use BEGIN)");
  return *st.current;
}

// Trigger and action texts are checked and normalised through the script compiler when a
// game is bound (for parsing, or only for scripts); an empty trigger is left as it is.
GameContext* script_game_of(Session& session) {
  return session.state->parse_game ? session.state->parse_game : session.state->script_game;
}
std::string d_trigger(Session& session, const std::string& text) {
  GameContext* game = script_game_of(session);
  if (text.empty() || game == nullptr) return text;
  return verify_trigger(*game, *session.state, text);
}
std::string d_action(Session& session, const std::string& text) {
  GameContext* game = script_game_of(session);
  if (game == nullptr) return text;
  return verify_action(*game, *session.state, text);
}
std::optional<std::string> d_trans_trigger(Session& session, const std::string& text) {
  if (text.empty()) return std::nullopt;
  return d_trigger(session, text);
}

// IF ... label SAY t1 = t2 ...: one state per text, each leading to the next.
std::vector<DialogState> d_say_states(DparseResult& result, std::optional<int32_t> weight,
                                      std::string trigger, std::string label,
                                      std::vector<TextRef> says, std::vector<Transition> ts) {
  std::vector<DialogState> states(says.size());
  for (size_t i = 0; i < says.size(); ++i) {
    DialogState& s = states[i];
    s.say = std::move(says[i]);
    if (i == 0) {
      s.label = std::move(label);
      s.trigger = std::move(trigger);
      s.weight = weight;
    } else {
      s.label = d_state(result).labels->fresh();
      Transition t;
      t.next = TransitionTarget::symbolic(d_current(result), s.label);
      states[i - 1].transitions.push_back(std::move(t));
    }
  }
  states.back().transitions = std::move(ts);
  return states;
}

Transition d_to(TransitionTarget next) {
  Transition t;
  t.next = std::move(next);
  return t;
}

// The lines of one chain block: triggers accumulate down the block.
std::vector<ChainLine> d_block(const std::string& speaker, std::vector<ChainLine> lines) {
  std::optional<std::string> combined;
  for (ChainLine& l : lines) {
    l.speaker = speaker;
    if (l.trigger) {
      if (combined) l.trigger = *combined + "\n" + *l.trigger;
      combined = l.trigger;
    } else {
      l.trigger = combined;
    }
  }
  return lines;
}

void d_finish(DparseResult& result) {
  DParseState& st = d_state(result);
  for (DAction& a : st.deferred) result.d.push_back(std::move(a));
  st.deferred.clear();
}

}  // namespace
}  // namespace tarvo::dparse
}

%type <DAction> d_action
%type <std::vector<DialogState>> d_states d_state
%type <std::vector<TextRef>> d_says
%type <std::vector<Transition>> d_transitions d_chain_ending
%type <Transition> d_transition
%type <DTransBuild> d_if_features d_plus_features
%type <TransitionTarget> d_target
%type <std::optional<int32_t>> d_weight_opt d_position_opt
%type <std::string> d_set_current d_name d_appendi_head
%type <std::vector<std::string>> d_labels d_words
%type <int32_t> d_flags_opt
%type <std::vector<ChainLine>> d_lines d_blocks
%type <ChainLine> d_line
%type <std::optional<std::string>> d_line_trigger_opt d_do_opt d_plus_trigger_opt
%type <std::pair<std::optional<int32_t>, std::optional<std::string>>> d_chain_prefix
%type <std::vector<std::pair<bool, TextRef>>> d_chain2_texts
%type <std::pair<std::string, std::string>> d_interject_head

%%

start:
    START_TRA tra_file
  | START_TEXT_REF text_ref  { result.text_ref = std::move($2); }
  | START_D d_file  { d_finish(result); }
  | START_TP2 tp2_file       { result.tp2 = std::move($2); }
  | START_LOG log_file       { result.log.finish(); }
  | START_TP2_ACTIONS actions  { result.tp2_actions = std::move($2); }
  | START_TP2_PATCHES patches  { result.tp2_patches = std::move($2); }
  ;

/* ---- TRA files: @N = TextRef, any number of times ---- */

tra_file:
    %empty
  | tra_file TRANS_REF EQUALS text_ref  { result.tra.push_back(TraEntry{$2, std::move($4)}); }
  ;

/* ---- TextRef, shared by D, TRA and TP2 ---- */

text:
    STRING                       { $$.push_back(std::move($1)); }
  | STRING STRING_CONCAT text    { $$ = std::move($3); $$.push_back(std::move($1)); }
  ;

sound_opt:
    %empty  { $$ = std::string(); }
  | SOUND   { $$ = std::move($1); }
  ;

text_ref:
    literal_ref  { $$ = std::move($1); }
  | STRING_REF  { $$ = TextRef::by_index($1); }
  | TRANS_REF   { $$ = translation_ref(session, $1); }
  | forced_ref  { $$ = std::move($1); }
  ;

literal_ref:
    text sound_opt
      {
        if (!text_dropped(session)) {
          std::string male = join_pieces($1);
          std::string female = male;
          std::string female_sound = $2;
          $$ = make_literal(session, std::move(male), std::move($2), std::move(female),
                            std::move(female_sound));
        }
      }
  | text sound_opt text sound_opt
      {
        if (!text_dropped(session)) $$ = make_literal(session, join_pieces($1), $2, join_pieces($3), $4);
      }
  ;

/* !N TextRef: entry N is overwritten at once and the text becomes #N (in TP2 text, where @N
   stays unresolved too, it stays Forced and is applied when used). An @M here is handed
   over as @M, so that entry N gets the translation's text rather than the number a new
   string would be queued under. */
forced_ref:
    FORCED_STRING_REF forced_body
      {
        if (session.resolve_translations) {
          force_string(*session.state, $1, $2);
          $$ = TextRef::by_index($1);
        } else {
          // TP2 text: applied when the text is used.
          check_nesting(yystack_.size());
          $$ = TextRef::forced($1, std::move($2));
        }
      }
  ;

forced_body:
    literal_ref  { $$ = std::move($1); }
  | STRING_REF  { $$ = TextRef::by_index($1); }
  | TRANS_REF   { $$ = TextRef::by_translation($1); }
  | forced_ref  { $$ = std::move($1); }
  ;

/* ---- TP2 files ---- */

tp2_file:
    BACKUP word author word header_flags languages components
      {
        $$.backup = take(session, $2);
        $$.author = take(session, $4);
        $$.flags = take(session, $5);
        $$.languages = take(session, $6);
        $$.components = std::move($7);
      }
  ;

author: AUTHOR | SUPPORT {} ;

header_flags:
    %empty  {}
  | header_flags header_flag  { $$ = append(std::move($1), take(session, $2)); }
  ;

header_flag:
    AUTO_TRA word              { $$.v = tp2::AutoTra{take(session, $2)}; }
  | MENU_STYLE word            { $$.v = tp2::MenuStyle{take(session, $2)}; }
  | ASK_EVERY_COMPONENT        { $$.v = tp2::AskEveryComponent{}; }
  | ALWAYS actions END         { $$.v = tp2::Always{take(session, $2)}; }
  | ALLOW_MISSING hstrings
      {
        for (std::string& name : $2) name = upper_ascii(std::move(name));
        $$.v = tp2::AllowMissing{take(session, $2)};
      }
  | SCRIPT_STYLE word          { $$.v = tp2::ScriptStyleFlag{script_style_of($2)}; }
  | VERSION word               { $$.v = tp2::Version{take(session, $2)}; }
  | README hword hstrings      { $$.v = tp2::Readme{prepend(take(session, $2), take(session, $3))}; }
  | NO_IF_EVAL_BUG             { $$.v = tp2::NoIfEvalBug{}; }
  | AUTO_EVAL_STRINGS          { $$.v = tp2::AutoEvalStrings{}; }
  ;

languages:
    %empty  {}
  | languages language  { $$ = append(std::move($1), take(session, $2)); }
  ;

language:
    LANGUAGE word word hstrings  { $$ = Tp2Language{take(session, $2), take(session, $3), take(session, $4)}; }
  ;

components:
    %empty  {}
  | components component
      {
        $1.push_back(std::move($2));
        $$ = std::move($1);
      }
  ;

/* The actions are read here (so that any fault in them is reported now) and then kept as
   their text only, from the end of the token before the first of them to the end of the
   last: each of those tokens is the parser's look-ahead when the rule reduces. */
component:
    BEGIN text_ref component_flags actions_start actions
      {
        session.drop_trees = false;
        $$.name = take(session, $2);
        $$.flags = std::move($3);
        $$.flags.shrink_to_fit();  // kept, unlike the actions' trees
        const std::string_view input = session.lexer.input();
        const size_t end = session.lexer.previous_end;
        std::shared_ptr<const std::string> source = session.lexer.source;
        size_t base = 0;
        if (source != nullptr) {
          base = static_cast<size_t>(input.data() - source->data());
        } else {
          source = std::make_shared<const std::string>(input);
        }
        $$.actions = Tp2ComponentActions::unread(std::move(source), base + $4, end - $4);
      }
  ;

actions_start:
    %empty
      {
        $$ = session.lexer.previous_end;
        session.drop_trees = session.lexer.source != nullptr;
      }
  ;

component_flags:
    %empty  {}
  | component_flags component_flag  { $$ = append(std::move($1), take(session, $2)); }
  ;

component_flag:
    NO_LOG_RECORD                      { $$.v = tp2::NoLogRecord{}; }
  | INSTALL_BY_DEFAULT                 { $$.v = tp2::InstallByDefault{}; }
  | DEPRECATED text_ref                { $$.v = tp2::Deprecated{take(session, $2)}; }
  | DESIGNATED integer                 { $$.v = tp2::Designated{$2}; }
  | REQUIRE_COMPONENT word integer text_ref
      { $$.v = tp2::RequireComponent{take(session, $2), $3, take(session, $4), std::nullopt}; }
  | REQUIRE_COMPONENT word ID_OF_LABEL word word text_ref
      { $$.v = tp2::RequireComponent{take(session, $2), 0, take(session, $6), tp2::ComponentLabelRef{take(session, $4), take(session, $5)}}; }
  | FORBID_COMPONENT word integer text_ref
      { $$.v = tp2::ForbidComponent{take(session, $2), $3, take(session, $4), std::nullopt}; }
  | FORBID_COMPONENT word ID_OF_LABEL word word text_ref
      { $$.v = tp2::ForbidComponent{take(session, $2), 0, take(session, $6), tp2::ComponentLabelRef{take(session, $4), take(session, $5)}}; }
  | REQUIRE_PREDICATE value text_ref   { $$.v = tp2::RequirePredicate{take(session, $2), take(session, $3)}; }
  | SUBCOMPONENT text_ref              { $$.v = tp2::Subcomponent{take(session, $2), vstring(Tp2String{"1", 0})}; }
  | SUBCOMPONENT text_ref value        { $$.v = tp2::Subcomponent{take(session, $2), take(session, $3)}; }
  | FORCED_SUBCOMPONENT text_ref       { $$.v = tp2::Subcomponent{take(session, $2), vstring(Tp2String{"1", 0}), true}; }
  | FORCED_SUBCOMPONENT text_ref value { $$.v = tp2::Subcomponent{take(session, $2), take(session, $3), true}; }
  | GROUP text_ref                     { $$.v = tp2::Group{take(session, $2), vstring(Tp2String{"1", 0})}; }
  | GROUP text_ref value               { $$.v = tp2::Group{take(session, $2), take(session, $3)}; }
  | LABEL word
      {
        note_label(result, $2);
        $$.v = tp2::Label{take(session, $2)};
      }
  ;

/* A number written as a bare word (or any string): "Not An Integer" otherwise. */
integer:
    STRING  { $$ = int_of_word($1.text); }
  ;

strings:
    %empty  {}
  | strings lword  { $$ = append(std::move($1), take(session, $2)); }
  ;

strings1:
    lword          { $$.push_back(take(session, $1)); }
  | strings1 lword  { $$ = append(std::move($1), take(session, $2)); }
  ;

hstrings:
    %empty  {}
  | hstrings hword  { $$ = append(std::move($1), take(session, $2)); }
  ;

/* Strings closed by a keyword (END, BEGIN) or a parenthesis: any word is a string there. */
wstrings:
    %empty  {}
  | wstrings word  { $$ = append(std::move($1), take(session, $2)); }
  ;

using_opt:
    %empty          {}
  | USING strings   { $$ = std::move($2); }
  ;

plus_opt:
    %empty  { $$ = false; }
  | PLUS    { $$ = true; }
  ;

glob_opt:
    %empty  { $$ = false; }
  | GLOB    { $$ = true; }
  ;


/* ---- actions ---- */

actions:
    %empty  { check_nesting(yystack_.size()); }
  | actions action  { $$ = session.drop_trees ? std::move($1) : append(std::move($1), take(session, $2)); }
  ;

copy_pairs:
    %empty  {}
  | copy_pairs lword word
      {
        $$ = session.drop_trees ? std::move($1)
                                : append(std::move($1), tp2::CopyPair{take(session, $2), take(session, $3)});
      }
  ;

random_groups:
    %empty  {}
  | random_groups LPAREN wstrings RPAREN  { $$ = append(std::move($1), take(session, $3)); }
  ;

string_set_items:
    %empty  {}
  | string_set_items lword text_ref
      { $$ = append(std::move($1), tp2::StringSetItem{take(session, $2), take(session, $3)}); }
  ;

string_opt:
    %empty  {}
  | lword   { $$ = std::move($1); }
  ;

kit_fields:
    word word word word word word word word word word word word word word
      {
        $$ = {take(session, $1), take(session, $2), take(session, $3), take(session, $4), take(session, $5),
              take(session, $6), take(session, $7), take(session, $8), take(session, $9), take(session, $10),
              take(session, $11), take(session, $12), take(session, $13), take(session, $14)};
      }
  ;

action:
    COPY plus_opt glob_opt copy_pairs patches conditions
      { if (!session.drop_trees) $$.v = tp2::Copy{tp2::CopyKind::Files, $2, $3, take(session, $4), take(session, $5), take(session, $6)}; }
  | COPY_EXISTING plus_opt copy_pairs patches conditions
      { if (!session.drop_trees) $$.v = tp2::Copy{tp2::CopyKind::Existing, $2, false, take(session, $3), take(session, $4), take(session, $5)}; }
  | COPY_EXISTING_REGEXP plus_opt glob_opt copy_pairs patches conditions
      { if (!session.drop_trees) $$.v = tp2::Copy{tp2::CopyKind::ExistingRegexp, $2, $3, take(session, $4), take(session, $5), take(session, $6)}; }
  | COPY_RANDOM random_groups patches conditions
      { if (!session.drop_trees) $$.v = tp2::CopyRandom{take(session, $2), take(session, $3), take(session, $4)}; }
  | RANDOM_SEED word                { if (!session.drop_trees) $$.v = tp2::RandomSeed{take(session, $2)}; }
  | COMPILE compile_files using_opt
      { if (!session.drop_trees) $$.v = tp2::Compile{$2.first, std::move($2.second), take(session, $3)}; }
  | INLINED_FILE                      { if (!session.drop_trees) $$.v = tp2::InlinedFile{std::move($1.first), std::move($1.second)}; }
  | MKDIR strings                     { if (!session.drop_trees) $$.v = tp2::Mkdir{take(session, $2)}; }
  | REQUIRE_FILE word text_ref      { if (!session.drop_trees) $$.v = tp2::RequireFile{take(session, $2), take(session, $3)}; }
  | FORBID_FILE word text_ref       { if (!session.drop_trees) $$.v = tp2::ForbidFile{take(session, $2), take(session, $3)}; }
  | APPEND word word conditions   { if (!session.drop_trees) $$.v = tp2::Append{take(session, $2), take(session, $3), take(session, $4)}; }
  | APPEND_COL word word conditions
      { $$.v = tp2::AppendCol{take(session, $2), tp2_column_values($3), take(session, $4)}; }
  | EXTEND_TOP word word patches using_opt
      { if (!session.drop_trees) $$.v = tp2::Extend{tp2::ExtendKind::Top, take(session, $2), take(session, $3), take(session, $4), take(session, $5)}; }
  | EXTEND_BOTTOM word word patches using_opt
      { if (!session.drop_trees) $$.v = tp2::Extend{tp2::ExtendKind::Bottom, take(session, $2), take(session, $3), take(session, $4), take(session, $5)}; }
  | EXTEND_TOP_REGEXP word word patches using_opt
      { if (!session.drop_trees) $$.v = tp2::Extend{tp2::ExtendKind::TopRegexp, take(session, $2), take(session, $3), take(session, $4), take(session, $5)}; }
  | EXTEND_BOTTOM_REGEXP word word patches using_opt
      { if (!session.drop_trees) $$.v = tp2::Extend{tp2::ExtendKind::BottomRegexp, take(session, $2), take(session, $3), take(session, $4), take(session, $5)}; }
  | AT_EXIT word                    { if (!session.drop_trees) $$.v = tp2::AtCommand{tp2::AtKind::Exit, take(session, $2)}; }
  | AT_INTERACTIVE_EXIT word        { if (!session.drop_trees) $$.v = tp2::AtCommand{tp2::AtKind::InteractiveExit, take(session, $2)}; }
  | AT_UNINSTALL word               { if (!session.drop_trees) $$.v = tp2::AtCommand{tp2::AtKind::Uninstall, take(session, $2)}; }
  | AT_INTERACTIVE_UNINSTALL word   { if (!session.drop_trees) $$.v = tp2::AtCommand{tp2::AtKind::InteractiveUninstall, take(session, $2)}; }
  | ADD_MUSIC word word           { if (!session.drop_trees) $$.v = tp2::AddMusic{take(session, $2), take(session, $3)}; }
  | ADD_PROJECTILE word             { if (!session.drop_trees) $$.v = tp2::AddProjectile{take(session, $2)}; }
  | ADD_KIT kit_fields SAY text_ref SAY text_ref SAY text_ref
      {
        tp2::AddKit kit;
        kit.fields = take(session, $2);
        kit.say.reserve(3);
        kit.say.push_back(take(session, $4));
        kit.say.push_back(take(session, $6));
        kit.say.push_back(take(session, $8));
        $$.v = std::move(kit);
      }
  | STRING_SET string_set_items
      { if (!session.drop_trees) $$.v = tp2::StringSet{take(session, $2), std::nullopt}; }
  | STRING_SET string_set_items USING word
      { if (!session.drop_trees) $$.v = tp2::StringSet{take(session, $2), take(session, $4)}; }
  | STRING_SET_RANGE STRING_REF STRING_REF USING word
      { if (!session.drop_trees) $$.v = tp2::StringSetRange{$2, $3, take(session, $5)}; }
  | UNINSTALL word integer          { if (!session.drop_trees) $$.v = tp2::Uninstall{take(session, $2), $3}; }
  | FAIL text_ref                     { if (!session.drop_trees) $$.v = tp2::Fail{take(session, $2)}; }
  | PRINT text_ref                    { if (!session.drop_trees) $$.v = tp2::Print{take(session, $2)}; }
  | action_if  { $$ = std::move($1); }

  /* ---- today's actions ---- */
  | OUTER_SET var_name assign_op value       { $$ = outer($1, assignment(take(session, $2), $3, take(session, $4))); }
  | OUTER_SET array_elem assign_op value    { $$ = outer($1, array_assignment(take(session, $2), $3, take(session, $4))); }
  | OUTER_SPRINT var_name print_arg          { $$ = outer($1, Tp2Patch{tp2::Sprint{take(session, $2), take(session, $3)}}); }
  | OUTER_SPRINT array_elem print_arg       { $$ = outer($1, ext_patch(tp2::ArraySprint{take(session, $2), take(session, $3)})); }
  | OUTER_TEXT_SPRINT var_name word          { $$ = outer($1, Tp2Patch{tp2::Sprint{take(session, $2), plain_text($3)}}); }
  | OUTER_TEXT_SPRINT array_elem word       { $$ = outer($1, ext_patch(tp2::ArraySprint{take(session, $2), plain_text($3)})); }
  | ACTION_DEFINE_ARRAY word BEGIN wstrings END
      { $$ = outer($1, ext_patch(tp2::DefineArray{take(session, $2), take(session, $4)})); }
  | ACTION_DEFINE_ASSOCIATIVE_ARRAY word BEGIN assoc_entries END
      { $$ = outer($1, ext_patch(tp2::DefineAssociativeArray{take(session, $2), take(session, $4)})); }
  | ACTION_CLEAR_ARRAY word                 { $$ = outer($1, ext_patch(tp2::ClearArray{take(session, $2)})); }
  | OUTER_PATCH word BEGIN patches END      { $$ = outer($1, Tp2Patch{tp2::InnerPatch{take(session, $2), take(session, $4)}}); }
  | OUTER_PATCH_SAVE vstring word BEGIN patches END
      { $$ = outer($1, ext_patch(tp2::InnerPatchSave{take(session, $2), take(session, $3), take(session, $5)})); }
  | ACTION_PHP_EACH word AS word ARROW word BEGIN actions END
      { $$ = ext_action(tp2::PhpEach{take(session, $2), take(session, $4), take(session, $6), take(session, $8), {}}); }
  | ACTION_FOR_EACH word IN wstrings BEGIN actions END
      { $$ = ext_action(tp2::ForEach{take(session, $2), take(session, $4), take(session, $6), {}}); }
  | OUTER_FOR LPAREN patches SEMICOLON value SEMICOLON patches RPAREN BEGIN actions END
      { $$ = ext_action(tp2::OuterFor{take(session, $3), take(session, $5), take(session, $7), take(session, $10)}); }
  | OUTER_WHILE value BEGIN actions END     { $$ = ext_action(tp2::OuterWhile{take(session, $2), take(session, $4)}); }
  | INCLUDE strings1                        { $$ = ext_action(tp2::Include{take(session, $2)}); }
  | LOAD_TRA strings1                       { $$ = ext_action(tp2::LoadTra{take(session, $2)}); }
  | DEFINE_ACTION_FUNCTION word fn_decls BEGIN actions END
      {
        $3.name = take(session, $2);
        $3.actions = take(session, $5);
        $$ = ext_action(take(session, $3));
      }
  | DEFINE_PATCH_FUNCTION word fn_decls BEGIN patches END
      {
        $3.patch = true;
        $3.name = take(session, $2);
        $3.patches = take(session, $5);
        $$ = ext_action(take(session, $3));
      }
  | LAUNCH_ACTION_FUNCTION word fn_call END
      {
        $3.name = take(session, $2);
        $$ = ext_action(take(session, $3));
      }
  | DEFINE_ACTION_MACRO word BEGIN actions END
      { $$ = ext_action(tp2::DefineMacro{false, take(session, $2), take(session, $4), {}}); }
  | DEFINE_PATCH_MACRO word BEGIN patches END
      { $$ = ext_action(tp2::DefineMacro{true, take(session, $2), {}, take(session, $4)}); }
  | LAUNCH_ACTION_MACRO word                { $$ = ext_action(tp2::LaunchMacro{false, take(session, $2)}); }
  | CLEAR_IDS_MAP                           { $$ = ext_action(tp2::ClearIdsMap{}); }
  | STRING_SET_EVALUATE value text_ref      { $$ = ext_action(tp2::StringSetEvaluate{take(session, $2), take(session, $3)}); }
  | APPEND_OUTER word word                  { $$ = ext_action(tp2::AppendOuter{take(session, $2), take(session, $3)}); }
  | WARN text_ref                           { $$ = ext_action(tp2::Warn{take(session, $2)}); }
  | DELETE strings1                         { $$ = ext_action(tp2::Delete{take(session, $2)}); }
  | ADD_JOURNAL journal_opts journal_texts using_opt
      {
        $2.texts = take(session, $3);
        $2.using_tra = take(session, $4);
        $$ = ext_action(take(session, $2));
      }
  ;

/* THEN is optional, and ELSE may be followed directly by another ACTION_IF. */
action_if:
    ACTION_IF value then_opt BEGIN actions END
      { if (!session.drop_trees) $$.v = tp2::ActionIf{take(session, $2), take(session, $5), {}}; }
  | ACTION_IF value then_opt BEGIN actions END ELSE BEGIN actions END
      { if (!session.drop_trees) $$.v = tp2::ActionIf{take(session, $2), take(session, $5), take(session, $9)}; }
  | ACTION_IF value then_opt BEGIN actions END ELSE action_if
      {
        std::vector<Tp2Action> single;
        single.push_back(take(session, $8));
        $$.v = tp2::ActionIf{take(session, $2), take(session, $5), std::move(single)};
      }
  ;

/* COMPILE's files, with EVALUATE_BUFFER before them or among them. */
compile_files:
    %empty                         { $$.first = false; }
  | compile_files lword            { $$ = std::move($1); $$.second.push_back(take(session, $2)); }
  | compile_files EVALUATE_BUFFER  { $$ = std::move($1); $$.first = true; }
  ;

/* ADD_JOURNAL [EXISTING] [TITLE (text)] texts */
journal_opts:
    %empty  {}
  | journal_opts EXISTING                        { $$ = std::move($1); $$.existing = true; }
  | journal_opts TITLE LPAREN text_ref RPAREN    { $$ = std::move($1); $$.title = take(session, $4); }
  ;

journal_texts:
    text_ref                 { $$.push_back(take(session, $1)); }
  | journal_texts text_ref   { $$ = append(std::move($1), take(session, $2)); }
  ;

/* k1, k2 => value, in the order written. */
assoc_entries:
    %empty  {}
  | assoc_entries assoc_keys ARROW word  { $$ = append(std::move($1), std::make_pair(take(session, $2), take(session, $4))); }
  ;

assoc_keys:
    word                    { $$.push_back(take(session, $1)); }
  | assoc_keys COMMA word   { $$ = append(std::move($1), take(session, $3)); }
  ;

/* $A(k1 k2) */
array_elem:
    DOLLAR word LPAREN wstrings RPAREN  { $$ = tp2::ArrayElem{take(session, $2), take(session, $4)}; }
  ;

/* DEFINE_*_FUNCTION name [INT_VAR ...] [STR_VAR ...] [RET ...] [RET_ARRAY ...] */
fn_decls:
    int_section str_section ret_names ret_array_names
      {
        $$.int_vars = take(session, $1);
        $$.str_vars = take(session, $2);
        $$.rets = take(session, $3);
        $$.ret_arrays = take(session, $4);
      }
  ;

/* LAUNCH_*_FUNCTION name [INT_VAR ...] [STR_VAR ...] [RET ...] [RET_ARRAY ...] END */
fn_call:
    int_section str_section ret_section ret_array_section
      {
        $$.int_args = take(session, $1);
        $$.str_args = take(session, $2);
        $$.rets = take(session, $3);
        $$.ret_arrays = take(session, $4);
      }
  ;

int_section:
    %empty             {}
  | INT_VAR int_items  { $$ = std::move($2); }
  ;

int_items:
    %empty                          {}
  | int_items STRING                { $$ = append(std::move($1), tp2::FunctionArg{take(session, $2), std::nullopt, std::nullopt}); }
  | int_items STRING EQUALS value   { $$ = append(std::move($1), tp2::FunctionArg{take(session, $2), take(session, $4), std::nullopt}); }
  ;

str_section:
    %empty             {}
  | STR_VAR str_items  { $$ = std::move($2); }
  ;

str_items:
    %empty                          {}
  | str_items STRING                { $$ = append(std::move($1), tp2::FunctionArg{take(session, $2), std::nullopt, std::nullopt}); }
  | str_items STRING EQUALS vstring { $$ = append(std::move($1), tp2::FunctionArg{take(session, $2), std::nullopt, take(session, $4)}); }
  ;

ret_names:
    %empty         {}
  | RET names      { $$ = std::move($2); }
  ;

ret_array_names:
    %empty             {}
  | RET_ARRAY names    { $$ = std::move($2); }
  ;

names:
    %empty         {}
  | names STRING   { $$ = append(std::move($1), take(session, $2)); }
  ;

ret_section:
    %empty          {}
  | RET ret_items   { $$ = std::move($2); }
  ;

ret_array_section:
    %empty                {}
  | RET_ARRAY ret_items   { $$ = std::move($2); }
  ;

ret_items:
    %empty                          {}
  | ret_items STRING                { tp2::FunctionRet r{$2, $2}; $$ = append(std::move($1), std::move(r)); }
  | ret_items STRING EQUALS STRING  { $$ = append(std::move($1), tp2::FunctionRet{take(session, $2), take(session, $4)}); }
  ;

/* The flags of REPLACE_TEXTUALLY and COUNT_REGEXP_INSTANCES. */
match_flags:
    match_flag               { $$ = $1; }
  | match_flags match_flag
      {
        $$ = $1;
        if ($2.case_set) { $$.case_set = true; $$.case_sensitive = $2.case_sensitive; }
        if ($2.exact_set) { $$.exact_set = true; $$.exact = $2.exact; }
      }
  ;

match_flag:
    CASE_SENSITIVE    { $$.case_set = true; $$.case_sensitive = true; }
  | CASE_INSENSITIVE  { $$.case_set = true; $$.case_sensitive = false; }
  | EXACT_MATCH       { $$.exact_set = true; $$.exact = true; }
  | EVALUATE_REGEXP   { $$.exact_set = true; $$.exact = false; }
  ;

conditions:
    %empty  {}
  | conditions condition  { $$ = append(std::move($1), take(session, $2)); }
  ;

condition:
    IF word                  { $$.v = tp2::CondIf{take(session, $2)}; }
  | UNLESS word              { $$.v = tp2::CondUnless{take(session, $2)}; }
  | IF_SIZE_IS integer       { $$.v = tp2::CondIfSizeIs{$2}; }
  | IF_EVAL value            { $$.v = tp2::CondIfEval{take(session, $2)}; }
  | BUT_ONLY_IF_IT_CHANGES   { $$.v = tp2::CondButOnlyIfItChanges{}; }
  | BUT_ONLY                 { $$.v = tp2::CondButOnlyIfItChanges{}; }
  | IF_EXISTS                { $$.v = tp2::CondIfExists{}; }
  ;

/* ---- patches ---- */

patches:
    %empty  { check_nesting(yystack_.size()); }
  | patches patch  { $$ = session.drop_trees ? std::move($1) : append(std::move($1), take(session, $2)); }
  ;

else_value_opt:
    %empty      {}
  | ELSE value  { $$ = std::move($2); }
  ;

else_string_opt:
    %empty       {}
  | ELSE word    { $$ = std::move($2); }
  ;

length_opt:
    %empty               {}
  | LPAREN value RPAREN  { $$ = std::move($2); }
  ;

strref_opt:
    %empty      {}
  | STRING_REF  { $$ = $1; }
  ;

assign_op:
    EQUALS         {}
  | PLUS_EQUALS    { $$ = tp2::BinaryOp::Plus; }
  | MINUS_EQUALS   { $$ = tp2::BinaryOp::Minus; }
  | TIMES_EQUALS   { $$ = tp2::BinaryOp::Times; }
  | DIVIDE_EQUALS  { $$ = tp2::BinaryOp::Divide; }
  | OR_EQUALS      { $$ = tp2::BinaryOp::BOr; }
  | AND_EQUALS     { $$ = tp2::BinaryOp::BAnd; }
  ;

print_arg:
    text_ref                 { $$.v = take(session, $1); }
  | new_word                 { $$.v = make_literal(session, $1, "", $1, ""); }
  | EVAL vstring             { $2.evaluate += 1; $$.v = take(session, $2); }
  | EVALUATE_BUFFER vstring  { $2.evaluate += 1; $$.v = take(session, $2); }
  ;

patch:
    SAY value text_ref                 { if (!session.drop_trees) $$.v = tp2::Say{take(session, $2), take(session, $3)}; }
  | SAY_EVALUATED value word         { if (!session.drop_trees) $$.v = tp2::SayEvaluated{take(session, $2), take(session, $3)}; }
  | DESCRIBE_ITEM word               { if (!session.drop_trees) $$.v = tp2::DescribeItem{take(session, $2)}; }
  | REPLACE word text_ref            { if (!session.drop_trees) $$.v = tp2::Replace{take(session, $2), take(session, $3)}; }
  | REPLACE_TEXTUALLY xword word      { if (!session.drop_trees) $$.v = tp2::ReplaceTextually{take(session, $2), take(session, $3)}; }
  | REPLACE_TEXTUALLY match_flags xword word
      { if (!session.drop_trees) $$.v = tp2::ReplaceTextually{take(session, $3), take(session, $4), $2.exact}; }
  | REPLACE_EVALUATE word BEGIN patches END word
      { if (!session.drop_trees) $$.v = tp2::ReplaceEvaluate{take(session, $2), take(session, $4), take(session, $6)}; }
  | REPLACE_BCS_BLOCK word word    { if (!session.drop_trees) $$.v = tp2::ReplaceBcsBlock{false, take(session, $2), take(session, $3)}; }
  | REPLACE_BCS_BLOCK_REGEXP word word
      { if (!session.drop_trees) $$.v = tp2::ReplaceBcsBlock{true, take(session, $2), take(session, $3)}; }
  | APPLY_BCS_PATCH word             { if (!session.drop_trees) $$.v = tp2::ApplyBcsPatch{take(session, $2)}; }
  | APPLY_BCS_PATCH_OR_COPY word word
      { if (!session.drop_trees) $$.v = tp2::ApplyBcsPatchOrCopy{take(session, $2), take(session, $3)}; }
  | READ_BYTE value word else_value_opt
      { if (!session.drop_trees) $$.v = tp2::Read{tp2::ReadKind::Byte, take(session, $2), take(session, $3), take(session, $4)}; }
  | READ_SHORT value word else_value_opt
      { if (!session.drop_trees) $$.v = tp2::Read{tp2::ReadKind::Short, take(session, $2), take(session, $3), take(session, $4)}; }
  | READ_LONG value word else_value_opt
      { if (!session.drop_trees) $$.v = tp2::Read{tp2::ReadKind::Long, take(session, $2), take(session, $3), take(session, $4)}; }
  | READ_SBYTE value word
      { if (!session.drop_trees) $$.v = tp2::Read{tp2::ReadKind::SByte, take(session, $2), take(session, $3), std::nullopt}; }
  | READ_SSHORT value word
      { if (!session.drop_trees) $$.v = tp2::Read{tp2::ReadKind::SShort, take(session, $2), take(session, $3), std::nullopt}; }
  | READ_ASCII value word else_string_opt length_opt
      { if (!session.drop_trees) $$.v = tp2::ReadAscii{take(session, $2), take(session, $3), take(session, $4), take(session, $5)}; }
  | READ_STRREF value word else_string_opt
      { if (!session.drop_trees) $$.v = tp2::ReadStrref{take(session, $2), take(session, $3), take(session, $4)}; }
  | READ_2DA_ENTRY value value value word
      { $$.v = tp2::Read2daEntry{take(session, $2), take(session, $3), take(session, $4), take(session, $5)}; }
  | WRITE_BYTE value value   { if (!session.drop_trees) $$.v = tp2::Write{tp2::WriteKind::Byte, take(session, $2), take(session, $3)}; }
  | WRITE_SHORT value value  { if (!session.drop_trees) $$.v = tp2::Write{tp2::WriteKind::Short, take(session, $2), take(session, $3)}; }
  | WRITE_LONG value value   { if (!session.drop_trees) $$.v = tp2::Write{tp2::WriteKind::Long, take(session, $2), take(session, $3)}; }
  | WRITE_ASCII value word strref_opt
      { if (!session.drop_trees) $$.v = tp2::WriteAscii{false, take(session, $2), take(session, $3), $4, std::nullopt}; }
  | WRITE_ASCII value word LPAREN value RPAREN
      { if (!session.drop_trees) $$.v = tp2::WriteAscii{false, take(session, $2), take(session, $3), std::nullopt, take(session, $5)}; }
  | WRITE_EVALUATED_ASCII value word strref_opt
      { if (!session.drop_trees) $$.v = tp2::WriteAscii{true, take(session, $2), take(session, $3), $4, std::nullopt}; }
  | WRITE_EVALUATED_ASCII value word LPAREN value RPAREN
      { if (!session.drop_trees) $$.v = tp2::WriteAscii{true, take(session, $2), take(session, $3), std::nullopt, take(session, $5)}; }
  | WRITE_ASCIIE value word strref_opt
      { if (!session.drop_trees) $$.v = tp2::WriteAscii{true, take(session, $2), take(session, $3), $4, std::nullopt}; }
  | WRITE_ASCIIE value word LPAREN value RPAREN
      { if (!session.drop_trees) $$.v = tp2::WriteAscii{true, take(session, $2), take(session, $3), std::nullopt, take(session, $5)}; }
  | WRITE_FILE value word   { if (!session.drop_trees) $$.v = tp2::WriteFile{false, take(session, $2), take(session, $3)}; }
  | INSERT_FILE value word  { if (!session.drop_trees) $$.v = tp2::WriteFile{true, take(session, $2), take(session, $3)}; }
  | APPEND_FILE word        { if (!session.drop_trees) $$.v = tp2::AppendFile{take(session, $2)}; }
  | INSERT_BYTES value value  { if (!session.drop_trees) $$.v = tp2::InsertBytes{take(session, $2), take(session, $3)}; }
  | DELETE_BYTES value value  { if (!session.drop_trees) $$.v = tp2::DeleteBytes{take(session, $2), take(session, $3)}; }
  | SET var_name assign_op value  { $$ = assignment(take(session, $2), $3, take(session, $4)); }
  | STRING assign_op value       { $$ = assignment(Tp2String{take(session, $1), 0}, $2, take(session, $3)); }
  | SET_IDS_SYMBOL_OF_INT word word value
      { if (!session.drop_trees) $$.v = tp2::LookupIdsSymbolOfInt{take(session, $2), take(session, $3), take(session, $4)}; }
  | ADD_KNOWN_SPELL word STRING_REF word
      { if (!session.drop_trees) $$.v = tp2::AddKnownSpell{take(session, $2), $3, take(session, $4)}; }
  | REMOVE_KNOWN_SPELL strings  { if (!session.drop_trees) $$.v = tp2::RemoveKnownSpell{take(session, $2)}; }
  | ADD_MAP_NOTE STRING_REF STRING_REF word text_ref
      { if (!session.drop_trees) $$.v = tp2::AddMapNote{$2, $3, take(session, $4), take(session, $5)}; }
  | ADD_CRE_ITEM word STRING_REF STRING_REF STRING_REF word word cre_item_flags
      {
        tp2::AddCreItem item;
        item.item = take(session, $2);
        item.charges[0] = $3;
        item.charges[1] = $4;
        item.charges[2] = $5;
        item.flags = take(session, $6);
        item.slot = take(session, $7);
        item.equip = ($8 & 1) != 0;
        item.twohanded = ($8 & 2) != 0;
        $$.v = std::move(item);
      }
  | ADD_STORE_ITEM plus_opt word STRING_REF STRING_REF STRING_REF word STRING_REF string_opt
      {
        tp2::AddStoreItem item;
        item.plus = $2;
        item.item = take(session, $3);
        item.charges[0] = $4;
        item.charges[1] = $5;
        item.charges[2] = $6;
        item.flags = take(session, $7);
        item.stock = $8;
        item.supply = take(session, $9);
        $$.v = std::move(item);
      }
  | PATCH_GAM word word STRING_REF STRING_REF
      { if (!session.drop_trees) $$.v = tp2::PatchGam{take(session, $2), take(session, $3), $4, $5}; }
  | SET_2DA_ENTRY value value value value
      { $$.v = tp2::Set2daEntry{take(session, $2), take(session, $3), take(session, $4), take(session, $5)}; }
  | SET_2DA_ENTRY_LATER word value value value
      { $$.v = tp2::Set2daEntryLater{take(session, $2), take(session, $3), take(session, $4), take(session, $5)}; }
  | SET_2DA_ENTRIES_NOW word value
      { $$.v = tp2::Set2daEntriesNow{take(session, $2), take(session, $3)}; }
  | WHILE value BEGIN patches END  { if (!session.drop_trees) $$.v = tp2::While{take(session, $2), take(session, $4)}; }
  | FOR LPAREN patches SEMICOLON value SEMICOLON patches RPAREN BEGIN patches END
      { if (!session.drop_trees) $$.v = tp2::For{take(session, $3), take(session, $5), take(session, $7), take(session, $10)}; }
  | PATCH_IF value then_opt BEGIN patches END
      { if (!session.drop_trees) $$.v = tp2::PatchIf{take(session, $2), take(session, $5), {}}; }
  | PATCH_IF value then_opt BEGIN patches END ELSE BEGIN patches END
      { if (!session.drop_trees) $$.v = tp2::PatchIf{take(session, $2), take(session, $5), take(session, $9)}; }
  | PATCH_IF value then_opt BEGIN patches END ELSE patch
      {
        std::vector<Tp2Patch> single;
        single.push_back(take(session, $8));
        $$.v = tp2::PatchIf{take(session, $2), take(session, $5), std::move(single)};
      }
  | INNER_ACTION BEGIN actions END  { if (!session.drop_trees) $$.v = tp2::InnerAction{take(session, $3)}; }
  | INNER_PATCH word BEGIN patches END
      { if (!session.drop_trees) $$.v = tp2::InnerPatch{take(session, $2), take(session, $4)}; }
  | INNER_PATCH_FILE word BEGIN patches END
      { if (!session.drop_trees) $$.v = tp2::InnerPatchFile{take(session, $2), take(session, $4)}; }
  | PATCH_PRINT text_ref              { if (!session.drop_trees) $$.v = tp2::PatchPrint{take(session, $2)}; }
  | SPRINT var_name print_arg          { if (!session.drop_trees) $$.v = tp2::Sprint{take(session, $2), take(session, $3)}; }
  | SNPRINT value vstring print_arg   { if (!session.drop_trees) $$.v = tp2::Snprint{take(session, $2), take(session, $3), take(session, $4)}; }
  | COMPILE_BAF_TO_BCS    { if (!session.drop_trees) $$.v = tp2::Convert{tp2::ConvertKind::CompileBafToBcs}; }
  | DECOMPILE_BCS_TO_BAF  { if (!session.drop_trees) $$.v = tp2::Convert{tp2::ConvertKind::DecompileBcsToBaf}; }
  | COMPILE_D_TO_DLG      { if (!session.drop_trees) $$.v = tp2::Convert{tp2::ConvertKind::CompileDToDlg}; }
  | DECOMPILE_DLG_TO_D    { if (!session.drop_trees) $$.v = tp2::Convert{tp2::ConvertKind::DecompileDlgToD}; }
  | EVALUATE_BUFFER       { $$.v = tp2::EvaluateBuffer{}; }

  /* ---- today's patches ---- */
  | SET array_elem assign_op value     { $$ = array_assignment(take(session, $2), $3, take(session, $4)); }
  | array_elem assign_op value         { $$ = array_assignment(take(session, $1), $2, take(session, $3)); }
  | SPRINT array_elem print_arg        { $$ = ext_patch(tp2::ArraySprint{take(session, $2), take(session, $3)}); }
  | TEXT_SPRINT var_name word           { $$.v = tp2::Sprint{take(session, $2), plain_text($3)}; }
  | TEXT_SPRINT array_elem word        { $$ = ext_patch(tp2::ArraySprint{take(session, $2), plain_text($3)}); }
  | PLUSPLUS STRING                    { $$ = assignment(Tp2String{$2, 0}, tp2::BinaryOp::Plus, vstring(Tp2String{"1", 0})); }
  | MINUSMINUS STRING                  { $$ = assignment(Tp2String{$2, 0}, tp2::BinaryOp::Minus, vstring(Tp2String{"1", 0})); }
  | LOCAL_SET var_name assign_op value
      { $$ = ext_patch(tp2::LocalVar{$2, local_value(take(session, $2), $3, take(session, $4)), std::nullopt}); }
  | LOCAL_SPRINT var_name print_arg     { $$ = ext_patch(tp2::LocalVar{take(session, $2), std::nullopt, take(session, $3)}); }
  | DEFINE_ARRAY word BEGIN wstrings END
      { $$ = ext_patch(tp2::DefineArray{take(session, $2), take(session, $4)}); }
  | DEFINE_ASSOCIATIVE_ARRAY word BEGIN assoc_entries END
      { $$ = ext_patch(tp2::DefineAssociativeArray{take(session, $2), take(session, $4)}); }
  | CLEAR_ARRAY word                   { $$ = ext_patch(tp2::ClearArray{take(session, $2)}); }
  | PHP_EACH word AS word ARROW word BEGIN patches END
      { $$ = ext_patch(tp2::PhpEach{take(session, $2), take(session, $4), take(session, $6), {}, take(session, $8)}); }
  | PATCH_FOR_EACH word IN wstrings BEGIN patches END
      { $$ = ext_patch(tp2::ForEach{take(session, $2), take(session, $4), {}, take(session, $6)}); }
  | PATCH_INCLUDE strings1             { $$ = ext_patch(tp2::Include{take(session, $2)}); }
  | LAUNCH_PATCH_FUNCTION word fn_call END
      {
        $3.patch = true;
        $3.name = take(session, $2);
        $$ = ext_patch(take(session, $3));
      }
  | LAUNCH_PATCH_MACRO word            { $$ = ext_patch(tp2::LaunchMacro{true, take(session, $2)}); }
  | DECOMPILE_AND_PATCH BEGIN patches END  { $$ = ext_patch(tp2::DecompileAndPatch{take(session, $3)}); }
  | COUNT_2DA_ROWS value word          { $$ = ext_patch(tp2::Count2daRows{take(session, $2), take(session, $3)}); }
  | COUNT_2DA_COLS word                { $$ = ext_patch(tp2::Count2daCols{take(session, $2)}); }
  | PRETTY_PRINT_2DA                   { $$ = ext_patch(tp2::PrettyPrint2da{}); }
  | INNER_PATCH_SAVE vstring word BEGIN patches END
      { $$ = ext_patch(tp2::InnerPatchSave{take(session, $2), take(session, $3), take(session, $5)}); }
  | COUNT_REGEXP_INSTANCES xword word  { $$ = ext_patch(tp2::CountRegexpInstances{false, false, take(session, $2), take(session, $3)}); }
  | COUNT_REGEXP_INSTANCES match_flags xword word
      { $$ = ext_patch(tp2::CountRegexpInstances{$2.case_sensitive, $2.exact, take(session, $3), take(session, $4)}); }
  | PATCH_WARN text_ref                { $$ = ext_patch(tp2::Warn{take(session, $2)}); }
  ;

then_opt:
    %empty
  | THEN
  ;

/* EQUIP 1, TWOHANDED 2. */
cre_item_flags:
    %empty          { $$ = 0; }
  | EQUIP           { $$ = 1; }
  | TWOHANDED       { $$ = 2; }
  | EQUIP TWOHANDED { $$ = 3; }
  ;


/* ---- the words of today's TP2 text, by where they can begin something ---- */

/* words that begin nothing */
nw_q:
    AS  { $$ = std::move($1); }
  | IN  { $$ = std::move($1); }
  | INT_VAR  { $$ = std::move($1); }
  | STR_VAR  { $$ = std::move($1); }
  | RET  { $$ = std::move($1); }
  | RET_ARRAY  { $$ = std::move($1); }
  | CASE_INSENSITIVE  { $$ = std::move($1); }
  | CASE_SENSITIVE  { $$ = std::move($1); }
  | EXACT_MATCH  { $$ = std::move($1); }
  | EVALUATE_REGEXP  { $$ = std::move($1); }
  | EXISTING  { $$ = std::move($1); }
  | TITLE  { $$ = std::move($1); }
  ;
/* header flags */
nw_h:
    VERSION  { $$ = std::move($1); }
  | README  { $$ = std::move($1); }
  | SUPPORT  { $$ = std::move($1); }
  | NO_IF_EVAL_BUG  { $$ = std::move($1); }
  | AUTO_EVAL_STRINGS  { $$ = std::move($1); }
  ;
/* component flags */
nw_c:
    LABEL  { $$ = std::move($1); }
  | GROUP  { $$ = std::move($1); }
  | FORCED_SUBCOMPONENT  { $$ = std::move($1); }
  ;
/* copy conditions */
nw_k:
    BUT_ONLY  { $$ = std::move($1); }
  | IF_EXISTS  { $$ = std::move($1); }
  ;
/* value forms (EVAL, the prefix of a simple string, and the infix STRING_EQUAL and
   STRING_EQUAL_CASE, which may follow any value, are strings nowhere) */
nw_v:
    VARIABLE_IS_SET  { $$ = std::move($1); }
  | IS_AN_INT  { $$ = std::move($1); }
  | MOD_IS_INSTALLED  { $$ = std::move($1); }
  | ID_OF_LABEL  { $$ = std::move($1); }
  | GAME_IS  { $$ = std::move($1); }
  | GAME_INCLUDES  { $$ = std::move($1); }
  | ENGINE_IS  { $$ = std::move($1); }
  | STRING_LENGTH  { $$ = std::move($1); }
  | BYTE_AT  { $$ = std::move($1); }
  | SHORT_AT  { $$ = std::move($1); }
  | LONG_AT  { $$ = std::move($1); }
  | SBYTE_AT  { $$ = std::move($1); }
  | SSHORT_AT  { $$ = std::move($1); }
  | SLONG_AT  { $$ = std::move($1); }
  ;
/* actions */
nw_a:
    OUTER_SET  { $$ = std::move($1); }
  | OUTER_SPRINT  { $$ = std::move($1); }
  | OUTER_TEXT_SPRINT  { $$ = std::move($1); }
  | ACTION_DEFINE_ARRAY  { $$ = std::move($1); }
  | ACTION_DEFINE_ASSOCIATIVE_ARRAY  { $$ = std::move($1); }
  | ACTION_PHP_EACH  { $$ = std::move($1); }
  | ACTION_FOR_EACH  { $$ = std::move($1); }
  | OUTER_FOR  { $$ = std::move($1); }
  | OUTER_WHILE  { $$ = std::move($1); }
  | INCLUDE  { $$ = std::move($1); }
  | LOAD_TRA  { $$ = std::move($1); }
  | DEFINE_ACTION_FUNCTION  { $$ = std::move($1); }
  | DEFINE_PATCH_FUNCTION  { $$ = std::move($1); }
  | LAUNCH_ACTION_FUNCTION  { $$ = std::move($1); }
  | DEFINE_ACTION_MACRO  { $$ = std::move($1); }
  | DEFINE_PATCH_MACRO  { $$ = std::move($1); }
  | LAUNCH_ACTION_MACRO  { $$ = std::move($1); }
  | CLEAR_IDS_MAP  { $$ = std::move($1); }
  | ACTION_CLEAR_ARRAY  { $$ = std::move($1); }
  | OUTER_PATCH_SAVE  { $$ = std::move($1); }
  | OUTER_PATCH  { $$ = std::move($1); }
  | STRING_SET_EVALUATE  { $$ = std::move($1); }
  | APPEND_OUTER  { $$ = std::move($1); }
  | WARN  { $$ = std::move($1); }
  | ADD_JOURNAL  { $$ = std::move($1); }
  | DELETE  { $$ = std::move($1); }
  ;
/* patches */
nw_p:
    TEXT_SPRINT  { $$ = std::move($1); }
  | DEFINE_ARRAY  { $$ = std::move($1); }
  | DEFINE_ASSOCIATIVE_ARRAY  { $$ = std::move($1); }
  | PHP_EACH  { $$ = std::move($1); }
  | PATCH_FOR_EACH  { $$ = std::move($1); }
  | PATCH_INCLUDE  { $$ = std::move($1); }
  | LAUNCH_PATCH_FUNCTION  { $$ = std::move($1); }
  | LAUNCH_PATCH_MACRO  { $$ = std::move($1); }
  | LOCAL_SET  { $$ = std::move($1); }
  | LOCAL_SPRINT  { $$ = std::move($1); }
  | WRITE_ASCIIE  { $$ = std::move($1); }
  | DECOMPILE_AND_PATCH  { $$ = std::move($1); }
  | COUNT_2DA_ROWS  { $$ = std::move($1); }
  | COUNT_2DA_COLS  { $$ = std::move($1); }
  | PRETTY_PRINT_2DA  { $$ = std::move($1); }
  | CLEAR_ARRAY  { $$ = std::move($1); }
  | INNER_PATCH_SAVE  { $$ = std::move($1); }
  | COUNT_REGEXP_INSTANCES  { $$ = std::move($1); }
  | PATCH_WARN  { $$ = std::move($1); }
  ;

/* One of the words of today's TP2 text, as a string. */
new_word:
    nw_q  { $$ = std::move($1); }
  | nw_h  { $$ = std::move($1); }
  | nw_c  { $$ = std::move($1); }
  | nw_k  { $$ = std::move($1); }
  | nw_v  { $$ = std::move($1); }
  | nw_a  { $$ = std::move($1); }
  | nw_p  { $$ = std::move($1); }
  ;

/* A string wherever exactly one must stand: any new word is a string there. */
word:
    STRING  { $$ = std::move($1); }
  | nw_q  { $$ = std::move($1); }
  | nw_h  { $$ = std::move($1); }
  | nw_c  { $$ = std::move($1); }
  | nw_k  { $$ = std::move($1); }
  | nw_v  { $$ = std::move($1); }
  | nw_a  { $$ = std::move($1); }
  | nw_p  { $$ = std::move($1); }
  | EVAL    { $$ = std::move($1); }
  ;

/* A string that may end a list or an optional part, after which an action, a patch or a
   copy condition may begin: the words that begin those are not strings here. */
lword:
    STRING  { $$ = std::move($1); }
  | nw_q  { $$ = std::move($1); }
  | nw_h  { $$ = std::move($1); }
  | nw_c  { $$ = std::move($1); }
  | nw_v  { $$ = std::move($1); }
  ;

/* The same where header flags may follow (the header, the language lines). */
hword:
    STRING  { $$ = std::move($1); }
  | nw_q  { $$ = std::move($1); }
  | nw_c  { $$ = std::move($1); }
  | nw_v  { $$ = std::move($1); }
  ;

/* A string after the optional flags of a patch: the flag words are not strings there. */
xword:
    STRING  { $$ = std::move($1); }
  | nw_h  { $$ = std::move($1); }
  | nw_c  { $$ = std::move($1); }
  | nw_k  { $$ = std::move($1); }
  | nw_v  { $$ = std::move($1); }
  | nw_a  { $$ = std::move($1); }
  | nw_p  { $$ = std::move($1); }
  | EVAL  { $$ = std::move($1); }
  ;


/* The variable a SET, SPRINT and their kin assign: a simple string, or a word of today's TP2
   text that begins nothing there (SET LABEL = 1). */
var_name:
    vstring  { $$ = std::move($1); }
  | nw_c     { $$ = Tp2String{take(session, $1), 0}; }
  ;

/* ---- values ---- */

vstring:
    STRING
      {
        check_nesting(yystack_.size());
        if (!session.drop_trees) $$ = Tp2String{take(session, $1), 0};
      }
  | EVALUATE_BUFFER vstring  { $$ = std::move($2); $$.evaluate += 1; }
  | EVAL vstring             { $$ = std::move($2); $$.evaluate += 1; }
  | nw_q                     { $$ = Tp2String{take(session, $1), 0}; }
  | nw_h                     { $$ = Tp2String{take(session, $1), 0}; }
  ;

value:
    vstring                            { if (!session.drop_trees) $$ = vstring(take(session, $1)); }
  | array_elem                         { if (!session.drop_trees) $$.v = tp2::VElement{take(session, $1)}; }
  | LPAREN value RPAREN                { $$ = std::move($2); }
  | vstring STRING_EQUAL vstring       { if (!session.drop_trees) $$.v = tp2::VCompare{tp2::CompareOp::Equal, take(session, $1), take(session, $3)}; }
  | vstring STRING_EQUAL_CASE vstring  { if (!session.drop_trees) $$.v = tp2::VCompare{tp2::CompareOp::EqualCase, take(session, $1), take(session, $3)}; }
  | vstring STRING_MATCHES_REGEXP vstring
      { if (!session.drop_trees) $$.v = tp2::VCompare{tp2::CompareOp::MatchesRegexp, take(session, $1), take(session, $3)}; }
  | vstring STRING_CONTAINS_REGEXP vstring
      { if (!session.drop_trees) $$.v = tp2::VCompare{tp2::CompareOp::ContainsRegexp, take(session, $1), take(session, $3)}; }
  | RANDOM LPAREN value value RPAREN   { if (!session.drop_trees) $$.v = tp2::VRandom{take(session, $3), take(session, $4)}; }
  | FILE_CONTAINS_EVALUATED LPAREN vstring vstring RPAREN
      { if (!session.drop_trees) $$.v = tp2::VFileContainsEvaluated{take(session, $3), take(session, $4)}; }
  | FILE_EXISTS vstring                { if (!session.drop_trees) $$.v = tp2::VFileExists{take(session, $2)}; }
  | FILE_MD5 vstring vstring           { $$.v = tp2::VFileMd5{take(session, $2), take(session, $3)}; }
  | FILE_EXISTS_IN_GAME vstring        { if (!session.drop_trees) $$.v = tp2::VFileExistsInGame{take(session, $2)}; }
  | FILE_SIZE vstring word           { if (!session.drop_trees) $$.v = tp2::VFileSize{take(session, $2), take(session, $3)}; }
  | FILE_CONTAINS vstring vstring      { if (!session.drop_trees) $$.v = tp2::VFileContains{take(session, $2), take(session, $3)}; }
  | value OR value      { $$ = binary(session, tp2::BinaryOp::Or, take(session, $1), take(session, $3)); }
  | value AND value     { $$ = binary(session, tp2::BinaryOp::And, take(session, $1), take(session, $3)); }
  | value BOR value     { $$ = binary(session, tp2::BinaryOp::BOr, take(session, $1), take(session, $3)); }
  | value BXOR value    { $$ = binary(session, tp2::BinaryOp::BXor, take(session, $1), take(session, $3)); }
  | value BAND value    { $$ = binary(session, tp2::BinaryOp::BAnd, take(session, $1), take(session, $3)); }
  | value EQUALS value  { $$ = binary(session, tp2::BinaryOp::Equal, take(session, $1), take(session, $3)); }
  | value NOTEQUALS value
      { $$.v = tp2::VNot{binary(session, tp2::BinaryOp::Equal, take(session, $1), take(session, $3))}; }
  | value GT value      { $$ = binary(session, tp2::BinaryOp::Gt, take(session, $1), take(session, $3)); }
  | value GTE value     { $$ = binary(session, tp2::BinaryOp::Gte, take(session, $1), take(session, $3)); }
  | value LT value      { $$ = binary(session, tp2::BinaryOp::Lt, take(session, $1), take(session, $3)); }
  | value LTE value     { $$ = binary(session, tp2::BinaryOp::Lte, take(session, $1), take(session, $3)); }
  | value BLSL value    { $$ = binary(session, tp2::BinaryOp::Blsl, take(session, $1), take(session, $3)); }
  | value BLSR value    { $$ = binary(session, tp2::BinaryOp::Blsr, take(session, $1), take(session, $3)); }
  | value BASR value    { $$ = binary(session, tp2::BinaryOp::Basr, take(session, $1), take(session, $3)); }
  | value PLUS value    { $$ = binary(session, tp2::BinaryOp::Plus, take(session, $1), take(session, $3)); }
  | value MINUS value   { $$ = binary(session, tp2::BinaryOp::Minus, take(session, $1), take(session, $3)); }
  | value TIMES value   { $$ = binary(session, tp2::BinaryOp::Times, take(session, $1), take(session, $3)); }
  | value DIVIDE value  { $$ = binary(session, tp2::BinaryOp::Divide, take(session, $1), take(session, $3)); }
  | value TIMESTIMES value
      { $$.v = tp2::VPower{take(session, $1), take(session, $3), vstring(Tp2String{"1", 0})}; }
  | value TIMESTIMES LPAREN value value RPAREN
      { if (!session.drop_trees) $$.v = tp2::VPower{take(session, $1), take(session, $4), take(session, $5)}; }
  | NOT value           { if (!session.drop_trees) $$.v = tp2::VNot{take(session, $2)}; }
  | BNOT value          { if (!session.drop_trees) $$.v = tp2::VBNot{take(session, $2)}; }
  | value QUESTION value COLON value
      { if (!session.drop_trees) $$.v = tp2::VChoice{take(session, $1), take(session, $3), take(session, $5)}; }

  /* ---- today's value forms ---- */
  | VARIABLE_IS_SET vstring            { if (!session.drop_trees) $$.v = tp2::VVariableIsSet{take(session, $2)}; }
  | VARIABLE_IS_SET array_elem         { $$.v = tp2::VVariableIsSet{element_string($2)}; }
  | IS_AN_INT vstring                  { if (!session.drop_trees) $$.v = tp2::VIsAnInt{take(session, $2)}; }
  | IS_AN_INT array_elem               { $$.v = tp2::VIsAnInt{element_string($2)}; }
  | vstring STR_EQ vstring             { if (!session.drop_trees) $$.v = tp2::VStringEqual{false, take(session, $1), take(session, $3)}; }
  | vstring STR_EQ_CASE vstring        { if (!session.drop_trees) $$.v = tp2::VStringEqual{true, take(session, $1), take(session, $3)}; }
  | STRING_LENGTH vstring              { if (!session.drop_trees) $$.v = tp2::VStringLength{take(session, $2)}; }
  /* The component is a number, ID_OF_LABEL ... or any value in parentheses; the form binds as
     tightly as NOT, so MOD_IS_INSTALLED f 0 && x is (MOD_IS_INSTALLED f 0) && x. */
  | MOD_IS_INSTALLED vstring value %prec NOT
      { if (!session.drop_trees) $$.v = tp2::VModIsInstalled{take(session, $2), take(session, $3)}; }
  | ID_OF_LABEL vstring vstring        { if (!session.drop_trees) $$.v = tp2::VIdOfLabel{take(session, $2), take(session, $3)}; }
  | GAME_IS vstring                    { if (!session.drop_trees) $$.v = tp2::VGameIs{tp2::GameTest::Is, take(session, $2)}; }
  | GAME_INCLUDES vstring              { if (!session.drop_trees) $$.v = tp2::VGameIs{tp2::GameTest::Includes, take(session, $2)}; }
  | ENGINE_IS vstring                  { if (!session.drop_trees) $$.v = tp2::VGameIs{tp2::GameTest::Engine, take(session, $2)}; }
  | BYTE_AT value %prec NOT            { if (!session.drop_trees) $$.v = tp2::VAt{tp2::ReadAtKind::Byte, take(session, $2)}; }
  | SHORT_AT value %prec NOT           { if (!session.drop_trees) $$.v = tp2::VAt{tp2::ReadAtKind::Short, take(session, $2)}; }
  | LONG_AT value %prec NOT            { if (!session.drop_trees) $$.v = tp2::VAt{tp2::ReadAtKind::Long, take(session, $2)}; }
  | SBYTE_AT value %prec NOT           { if (!session.drop_trees) $$.v = tp2::VAt{tp2::ReadAtKind::SByte, take(session, $2)}; }
  | SSHORT_AT value %prec NOT          { if (!session.drop_trees) $$.v = tp2::VAt{tp2::ReadAtKind::SShort, take(session, $2)}; }
  | SLONG_AT value %prec NOT           { if (!session.drop_trees) $$.v = tp2::VAt{tp2::ReadAtKind::SLong, take(session, $2)}; }
  ;

/* ---- Tarvo.log: ~file~ #language #component [note], repeated ---- */

log_file:
    %empty
  | log_file STRING      { result.log.add_string(std::move($2)); }
  | log_file STRING_REF  { result.log.add_number($2); }
  ;


/* ---- D files: actions that create and change dialogues ---- */

d_file:
    %empty
  | d_file d_action  { result.d.push_back(std::move($2)); }
  ;

/* A dialogue name that becomes the current dialogue. */
d_set_current:
    STRING  { $$ = d_upper($1); d_state(result).current = $$; }
  ;

d_name:
    STRING  { $$ = d_upper($1); }
  ;

d_action:
    BEGIN d_set_current d_flags_opt d_states
      {
        Dialog d;
        d.name = $2;
        d.flags = $3;
        d.states = std::move($4);
        $$ = DCreate{std::move(d)};
      }
  | APPEND d_set_current d_states END
      {
        $$ = DAppend{{$2, std::move($3)}};
        d_state(result).current.reset();
      }
  | APPEND_EARLY d_set_current d_states END
      {
        $$ = DAppendEarly{{$2, std::move($3)}};
        d_state(result).current.reset();
      }
  | EXTEND_TOP d_set_current d_labels d_position_opt d_transitions END
      {
        $$ = DExtendTop{{$2, std::move($3), $4, std::move($5)}};
        d_state(result).current.reset();
      }
  | EXTEND_BOTTOM d_set_current d_labels d_position_opt d_transitions END
      {
        $$ = DExtendBottom{{$2, std::move($3), $4, std::move($5)}};
        d_state(result).current.reset();
      }
  | REPLACE d_set_current d_states END
      {
        $$ = DReplace{{$2, std::move($3)}};
        d_state(result).current.reset();
      }
  | REPLACE_SAY STRING STRING text_ref  { $$ = DReplaceSay{$2, $3, std::move($4)}; }
  | REPLACE_STATE_TRIGGER d_set_current STRING STRING d_labels
      {
        std::vector<std::string> labels{$3};
        labels.insert(labels.end(), $5.begin(), $5.end());
        $$ = DReplaceStateTrigger{{$2, std::move(labels), d_trigger(session, $4)}};
        d_state(result).current.reset();
      }
  | ADD_STATE_TRIGGER d_set_current STRING STRING d_labels
      {
        std::vector<std::string> labels{$3};
        labels.insert(labels.end(), $5.begin(), $5.end());
        $$ = DAddStateTrigger{{$2, std::move(labels), d_trigger(session, $4)}};
        d_state(result).current.reset();
      }
  | ADD_TRANS_TRIGGER d_set_current STRING STRING d_labels
      {
        std::vector<std::string> labels{$3};
        labels.insert(labels.end(), $5.begin(), $5.end());
        $$ = DAddTransTrigger{$2, std::move(labels), d_trigger(session, $4), {}};
        d_state(result).current.reset();
      }
  | ADD_TRANS_TRIGGER d_set_current STRING STRING d_labels DO d_words
      {
        std::vector<std::string> labels{$3};
        labels.insert(labels.end(), $5.begin(), $5.end());
        $$ = DAddTransTrigger{$2, std::move(labels), d_trigger(session, $4), std::move($7)};
        d_state(result).current.reset();
      }
  | ADD_TRANS_ACTION d_set_current BEGIN d_labels END BEGIN d_words END STRING
      {
        std::vector<int32_t> numbers;
        for (const std::string& w : $7) numbers.push_back(int_of_word(w));
        $$ = DAddTransAction{$2, std::move($4), std::move(numbers), d_action(session, $9)};
        d_state(result).current.reset();
      }
  | SET_WEIGHT STRING STRING STRING_REF  { $$ = DSetWeight{$2, $3, $4}; }
  | CHAIN3 d_chain_prefix d_set_current STRING d_lines d_blocks d_chain_ending
      {
        DChain3 c;
        c.entry_weight = $2.first;
        c.entry_trigger = std::move($2.second);
        c.dialog = $3;
        c.label = $4;
        c.lines = d_block($3, std::move($5));
        c.lines.insert(c.lines.end(), $6.begin(), $6.end());
        c.ending = std::move($7);
        $$ = std::move(c);
      }
  | INTERJECT d_interject_head STRING d_blocks d_chain_ending
      {
        DChain3 c;
        c.dialog = $2.first;
        c.label = $2.second;
        c.lines = std::move($4);
        c.ending = std::move($5);
        c.variable = $3;
        $$ = std::move(c);
      }
  | INTERJECT_COPY_TRANS d_interject_head STRING d_blocks END
      {
        DChain3 c;
        c.dialog = $2.first;
        c.label = $2.second;
        c.lines = std::move($4);
        c.ending = {d_to(TransitionTarget::copy_trans($2.first, $2.second))};
        c.variable = $3;
        $$ = std::move(c);
      }
  | INTERJECT_COPY_TRANS2 d_interject_head STRING d_blocks END
      {
        DChain3 c;
        c.dialog = $2.first;
        c.label = $2.second;
        c.lines = std::move($4);
        c.ending = {d_to(TransitionTarget::copy_trans($2.first, $2.second))};
        c.variable = $3;
        c.copy_trans2 = true;
        $$ = std::move(c);
      }
  | REPLACE_TRIGGER_TEXT d_name STRING STRING  { $$ = DReplaceTriggerText{$2, $3, $4, false}; }
  | REPLACE_TRIGGER_TEXT_REGEXP d_name STRING STRING  { $$ = DReplaceTriggerText{$2, $3, $4, true}; }
  | REPLACE_ACTION_TEXT d_name STRING STRING d_words
      {
        std::vector<std::string> names{$2};
        names.insert(names.end(), $5.begin(), $5.end());
        $$ = DReplaceActionText{std::move(names), $3, $4, false};
      }
  | REPLACE_ACTION_TEXT_REGEXP d_name STRING STRING d_words
      {
        std::vector<std::string> names{$2};
        names.insert(names.end(), $5.begin(), $5.end());
        $$ = DReplaceActionText{std::move(names), $3, $4, true};
      }
  | REPLACE_ACTION_TEXT_PROCESS d_name STRING STRING d_words
      {
        std::vector<std::string> names{$2};
        names.insert(names.end(), $5.begin(), $5.end());
        $$ = DReplaceActionText{std::move(names), $3, d_action(session, $4), false};
      }
  | REPLACE_ACTION_TEXT_PROCESS_REGEXP d_name STRING STRING d_words
      {
        std::vector<std::string> names{$2};
        names.insert(names.end(), $5.begin(), $5.end());
        $$ = DReplaceActionText{std::move(names), $3, d_action(session, $4), true};
      }
  ;

d_flags_opt:
    %empty  { $$ = 0; }
  | STRING  { $$ = int_of_word($1.text); }
  ;

d_labels:
    %empty            { $$ = {}; }
  | d_labels STRING   { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

d_words:
    %empty           { $$ = {}; }
  | d_words STRING   { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

d_position_opt:
    %empty      { $$ = std::nullopt; }
  | STRING_REF  { $$ = $1; }
  ;

d_weight_opt:
    %empty             { $$ = std::nullopt; }
  | WEIGHT STRING_REF  { $$ = $2; }
  ;

d_then_opt: %empty | THEN ;
d_begin_opt: %empty | BEGIN ;

/* ---- states ---- */

d_states:
    %empty             { $$ = {}; }
  | d_states d_state
      {
        $$ = std::move($1);
        for (DialogState& s : $2) $$.push_back(std::move(s));
      }
  ;

d_state:
    IF d_weight_opt STRING d_then_opt d_begin_opt STRING SAY d_says d_transitions END
      {
        $$ = d_say_states(result, $2, d_trigger(session, $3), $6, std::move($8), std::move($9));
      }
  | d_appendi_head d_states END
      {
        DParseState& st = d_state(result);
        st.deferred.insert(st.deferred.begin(), DAppend{{st.current.value_or(""), std::move($2)}});
        if ($1.empty()) {
          st.current.reset();
        } else {
          st.current = $1;
        }
        $$ = {};
      }
  | CHAIN2 d_name STRING d_chain2_texts END d_name STRING
      {
        DChain c;
        c.dialog = $2;
        c.label = $3;
        const std::string other = d_current(result);
        bool first_speaker = true;
        for (auto& [switch_after, text] : $4) {
          c.lines.emplace_back(first_speaker ? $2 : other, std::move(text));
          if (switch_after) first_speaker = !first_speaker;
        }
        c.exit_dialog = $6;
        c.exit_label = $7;
        DParseState& st = d_state(result);
        st.deferred.insert(st.deferred.begin(), std::move(c));
        $$ = {};
      }
  ;

/* APPENDI NAME: NAME is current while its states are read; the saved current dialogue
   comes back afterwards ("" for none). */
d_appendi_head:
    APPENDI STRING
      {
        DParseState& st = d_state(result);
        $$ = st.current.value_or("");
        st.current = d_upper($2);
      }
  ;

d_says:
    text_ref                 { $$ = {}; $$.push_back(std::move($1)); }
  | d_says EQUALS text_ref   { $$ = std::move($1); $$.push_back(std::move($3)); }
  ;

/* Each text and whether the speaker changes after it (== rather than =). */
d_chain2_texts:
    text_ref                                { $$ = {}; $$.emplace_back(false, std::move($1)); }
  | d_chain2_texts EQUALS text_ref          { $$ = std::move($1); $$.emplace_back(false, std::move($3)); }
  | d_chain2_texts EQUALSEQUALS text_ref
      {
        $$ = std::move($1);
        $$.back().first = true;
        $$.emplace_back(false, std::move($3));
      }
  ;

/* ---- transitions ---- */

d_transitions:
    %empty                        { $$ = {}; }
  | d_transitions d_transition    { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

d_transition:
    IF STRING d_then_opt d_if_features d_target
      {
        $$ = std::move($4.t);
        $$.trigger = d_trans_trigger(session, $2);
        $$.next = std::move($5);
      }
  | PLUS d_plus_trigger_opt PLUS text_ref d_plus_features d_target
      {
        $$ = std::move($5.t);
        if (!$$.reply) $$.reply = std::move($4);
        $$.trigger = std::move($2);
        $$.next = std::move($6);
      }
  | COPY_TRANS STRING STRING  { $$ = d_to(TransitionTarget::copy_trans($2, $3)); }
  ;

d_plus_trigger_opt:
    %empty  { $$ = std::nullopt; }
  | STRING  { $$ = d_trans_trigger(session, $1); }
  ;

d_if_features:
    %empty  { $$ = DTransBuild{}; }
  | d_if_features REPLY text_ref  { $$ = std::move($1); $$.t.reply = std::move($3); }
  | d_if_features DO STRING       { $$ = std::move($1); $$.t.action = d_action(session, $3); }
  | d_if_features JOURNAL text_ref
      {
        $$ = std::move($1);
        if ($$.journals++ > 0) report_parse_error("PARSE", "You may only have one JOURNAL per transition.  Recovering.");
        $$.t.journal = JournalEntry{JournalKind::Journal, std::move($3)};
      }
  | d_if_features SOLVED_JOURNAL text_ref
      {
        $$ = std::move($1);
        if ($$.journals++ > 0) report_parse_error("PARSE", "You may only have one JOURNAL per transition.  Recovering.");
        $$.t.journal = JournalEntry{JournalKind::SolvedJournal, std::move($3)};
      }
  | d_if_features UNSOLVED_JOURNAL text_ref
      {
        $$ = std::move($1);
        if ($$.journals++ > 0) report_parse_error("PARSE", "You may only have one JOURNAL per transition.  Recovering.");
        $$.t.journal = JournalEntry{JournalKind::UnsolvedJournal, std::move($3)};
      }
  | d_if_features FLAGS STRING  { $$ = std::move($1); $$.t.flags = int_of_word($3.text); }
  ;

/* The reply of a + transition stays unless a REPLY feature replaces it. */
d_plus_features:
    %empty  { $$ = DTransBuild{}; }
  | d_plus_features REPLY text_ref  { $$ = std::move($1); $$.t.reply = std::move($3); }
  | d_plus_features DO STRING       { $$ = std::move($1); $$.t.action = d_action(session, $3); }
  | d_plus_features JOURNAL text_ref
      { $$ = std::move($1); $$.t.journal = JournalEntry{JournalKind::Journal, std::move($3)}; }
  | d_plus_features SOLVED_JOURNAL text_ref
      { $$ = std::move($1); $$.t.journal = JournalEntry{JournalKind::SolvedJournal, std::move($3)}; }
  | d_plus_features UNSOLVED_JOURNAL text_ref
      { $$ = std::move($1); $$.t.journal = JournalEntry{JournalKind::UnsolvedJournal, std::move($3)}; }
  | d_plus_features FLAGS STRING  { $$ = std::move($1); $$.t.flags = int_of_word($3.text); }
  ;

d_target:
    GOTO STRING           { $$ = TransitionTarget::symbolic(d_current(result), $2); }
  | PLUS STRING           { $$ = TransitionTarget::symbolic(d_current(result), $2); }
  | EXTERN STRING STRING  { $$ = TransitionTarget::symbolic(d_upper($2), $3); }
  | EXIT                  { $$ = TransitionTarget::exit(); }
  ;

/* ---- chains ---- */

d_chain_prefix:
    %empty                                   { $$ = {std::nullopt, std::nullopt}; }
  | IF d_weight_opt STRING THEN              { $$ = {$2, d_trigger(session, $3)}; }
  ;

d_interject_head:
    d_set_current STRING  { $$ = {$1, $2}; }
  ;

d_lines:
    d_line                   { $$ = {}; $$.push_back(std::move($1)); }
  | d_lines EQUALS d_line    { $$ = std::move($1); $$.push_back(std::move($3)); }
  ;

d_line:
    d_line_trigger_opt text_ref d_do_opt
      {
        $$ = ChainLine{};
        $$.serial = d_state(result).labels->next_serial++;
        $$.trigger = std::move($1);
        $$.text = std::move($2);
        $$.action = std::move($3);
      }
  ;

d_line_trigger_opt:
    %empty                    { $$ = std::nullopt; }
  | IF STRING d_then_opt      { $$ = d_trans_trigger(session, $2); }
  ;

d_do_opt:
    %empty     { $$ = std::nullopt; }
  | DO STRING  { $$ = d_action(session, $2); }
  ;

d_blocks:
    %empty  { $$ = {}; }
  | d_blocks EQUALSEQUALS d_name d_lines
      {
        $$ = std::move($1);
        for (ChainLine& l : d_block($3, std::move($4))) $$.push_back(std::move(l));
      }
  ;

d_chain_ending:
    END STRING STRING         { $$ = {d_to(TransitionTarget::symbolic(d_upper($2), $3))}; }
  | EXTERN STRING STRING      { $$ = {d_to(TransitionTarget::symbolic(d_upper($2), $3))}; }
  | COPY_TRANS STRING STRING  { $$ = {d_to(TransitionTarget::copy_trans(d_upper($2), $3))}; }
  | EXIT                      { $$ = {d_to(TransitionTarget::exit())}; }
  | END d_transitions         { $$ = std::move($2); }
  ;

%%

void tarvo::dparse::Dparser::error(const std::string& message) { tarvo::parse_error(message); }

namespace tarvo::dparse {

void InstallLogBuilder::add_string(std::string s) {
  switch (stage) {
    case 0:
      lines.push_back(InstallLogLine{std::move(s), 0, 0, std::nullopt});
      stage = 1;
      return;
    case 3:
      held = std::move(s);
      stage = 4;
      return;
    case 4:
      // The held string was the last entry's note; this one starts the next entry.
      lines.back().note = std::move(held);
      lines.push_back(InstallLogLine{std::move(s), 0, 0, std::nullopt});
      stage = 1;
      return;
    default:
      parse_error("expected #number in log entry");
  }
}

void InstallLogBuilder::add_number(int32_t n) {
  switch (stage) {
    case 1:
      lines.back().language = n;
      stage = 2;
      return;
    case 2:
      lines.back().component = n;
      stage = 3;
      return;
    case 4:
      // The held string was the file of a new entry after all.
      lines.push_back(InstallLogLine{std::move(held), n, 0, std::nullopt});
      stage = 2;
      return;
    default:
      parse_error("expected ~file~ in log entry");
  }
}

void InstallLogBuilder::finish() {
  if (stage == 1 || stage == 2) parse_error("incomplete log entry");
  if (stage == 4) lines.back().note = std::move(held);
  stage = 0;
}

}  // namespace tarvo::dparse
