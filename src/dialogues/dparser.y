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
%expect 0

%param {Session& session}
%parse-param {DparseResult& result}

%code requires {
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dialogues/dlexer.h"
#include "resources/strings.h"

namespace tarvo::dparse {

// What a parse produces; each entry point fills its own field.
struct DparseResult {
  TraEntries tra;    // START_TRA
  TextRef text_ref;  // START_TEXT_REF
};

}  // namespace tarvo::dparse
}

%code {
#include "base/parse_context.h"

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

// @N is resolved at once when the session asks for it and a game is bound for parsing, so
// the translation table in force at this moment decides; otherwise it stays @N.
TextRef translation_ref(Session& session, int32_t n) {
  TextRef ref = TextRef::by_translation(n);
  if (session.resolve_translations && session.state->parse_game != nullptr) {
    return TextRef::by_index(resolve_text_ref(*session.state->parse_game, *session.state, ref));
  }
  return ref;
}

}  // namespace
}  // namespace tarvo::dparse
}

/* Entry points. A language's rules hang off `start` behind its start token, and its result
   goes into its own field of DparseResult; D and TP2 files use START_D and START_TP2. */
%token START_TRA START_TEXT_REF START_D START_TP2

/* Value-carrying tokens. */
%token <std::string> STRING SOUND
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

%type <TextRef> text_ref literal_ref forced_ref forced_body
/* A joined text as its pieces, last piece first (so joining many pieces stays linear). */
%type <std::vector<std::string>> text
%type <std::string> sound_opt

%%

start:
    START_TRA tra_file
  | START_TEXT_REF text_ref  { result.text_ref = std::move($2); }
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
        std::string male = join_pieces($1);
        $$ = make_literal(session, male, $2, male, $2);
      }
  | text sound_opt text sound_opt  { $$ = make_literal(session, join_pieces($1), $2, join_pieces($3), $4); }
  ;

/* !N TextRef: entry N is overwritten at once and the text becomes #N. An @M here is handed
   over as @M, so that entry N gets the translation's text rather than the number a new
   string would be queued under. */
forced_ref:
    FORCED_STRING_REF forced_body
      {
        force_string(*session.state, $1, $2);
        $$ = TextRef::by_index($1);
      }
  ;

forced_body:
    literal_ref  { $$ = std::move($1); }
  | STRING_REF  { $$ = TextRef::by_index($1); }
  | TRANS_REF   { $$ = TextRef::by_translation($1); }
  | forced_ref  { $$ = std::move($1); }
  ;

%%

void tarvo::dparse::Dparser::error(const std::string& message) { tarvo::parse_error(message); }
