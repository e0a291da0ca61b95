/* Bafparser: the grammar of BAF script source. One grammar serves three entry points (a whole
   script, a bare trigger list, a bare action list), chosen by a start token that the compiler
   hands out before the first real token. Triggers and actions are compiled as soon as they
   are reduced, so that reports about their arguments point near the call. */
%require "3.7"
%language "c++"
%skeleton "lalr1.cc"
%define api.namespace {tarvo::baf_grammar}
%define api.parser.class {BafParser}
%define api.value.type variant
%define api.token.constructor
%define parse.error simple
%expect 0

%param {BafHost& compiler}

%code requires {
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scripts/script.h"

namespace tarvo::baf_grammar {

class BafCompiler;

// What the parser works for. The parser is made once and kept (making one builds its
// whole stack, which cost more than compiling a short trigger), so it holds this slot and
// each compilation puts itself there; the grammar's actions reach the compiler through it.
struct BafHost {
  BafCompiler* current = nullptr;
  operator BafCompiler&() const { return *current; }
};

// One specifier of a bracketed tuple: [EA.GENERAL.RACE...] or a point [x.y].
struct Specifier {
  enum class Kind { Integer, Anyone, Symbol };
  Kind kind = Kind::Integer;
  int32_t number = 0;
  std::string symbol;
};

// A parsed argument, before it is matched to a signature.
struct Arg {
  enum class Kind { Symbol, Integer, String, Tuple, Call };
  Kind kind = Kind::Integer;
  std::string text;                   // Symbol, String, the function name of a Call
  int32_t number = 0;                 // Integer
  std::vector<Specifier> specifiers;  // Tuple
  std::vector<Arg> inner;             // Call: exactly one inner argument
  int depth = 0;                      // functions nested in this argument
};

// No object holds more than five functions; nesting is cut off long before it could
// exhaust the stack (values are built and destroyed recursively).
constexpr int kMaxCallDepth = 64;

struct Call {
  std::string name;
  std::vector<Arg> args;
};

// A text for the string table as written: tilde strings with sounds, or @N.
struct Text {
  bool translation = false;
  int32_t number = 0;
  std::string male, male_sound, female, female_sound;
};

// Supplied by the compiler (baf.cpp).
int32_t compile_text(BafCompiler& compiler, Text& text);
Trigger compile_trigger(BafCompiler& compiler, bool negated, Call& call);
Action compile_action(BafCompiler& compiler, Call& call);
Action compile_override(BafCompiler& compiler, Arg& actor, Call& call);
void too_deeply_nested(BafCompiler& compiler);
void finish_script(BafCompiler& compiler, std::vector<ScriptBlock>& blocks);
void finish_triggers(BafCompiler& compiler, std::vector<Trigger>& triggers);
void finish_actions(BafCompiler& compiler, std::vector<Action>& actions);

}  // namespace tarvo::baf_grammar
}

%code {
namespace tarvo::baf_grammar {
BafParser::symbol_type next_token(BafCompiler& compiler);
void report_syntax_error(BafCompiler& compiler, const std::string& message);
inline BafParser::symbol_type yylex(BafHost& host) { return next_token(host); }
}
}

%token START_SCRIPT START_TRIGGERS START_ACTIONS
%token IF THEN END RESPONSE ANYONE ACTIONOVERRIDE
%token LPAREN RPAREN LBRACKET RBRACKET COMMA DOT BANG HASH
%token <std::string> SYMBOL STRING TILDE_STRING
%token <int32_t> INTEGER TRANS_REF
%token END_OF_INPUT 0

%type <std::vector<ScriptBlock>> blocks
%type <ScriptBlock> block
%type <std::vector<Trigger>> triggers
%type <Trigger> trigger
%type <std::vector<Response>> responses
%type <Response> response
%type <std::vector<Action>> actions
%type <Action> action
%type <Call> call
%type <std::vector<Arg>> args some_args
%type <Arg> arg
%type <std::vector<Specifier>> specifiers some_specifiers
%type <Specifier> specifier
%type <std::string> sound
%type <bool> negation

%%

start
  : START_SCRIPT blocks       { finish_script(compiler, $2); }
  | START_TRIGGERS triggers   { finish_triggers(compiler, $2); }
  | START_ACTIONS actions     { finish_actions(compiler, $2); }
  ;

blocks
  : %empty                    { }
  | blocks block              { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

block
  : IF triggers THEN responses END {
      $$.triggers = std::move($2);
      $$.responses = std::move($4);
    }
  ;

triggers
  : %empty                    { }
  | triggers trigger          { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

trigger
  : negation call             { $$ = compile_trigger(compiler, $1, $2); }
  ;

negation
  : %empty                    { $$ = false; }
  | BANG                      { $$ = true; }
  ;

responses
  : %empty                    { }
  | responses response        { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

response
  : RESPONSE HASH INTEGER actions {
      $$.weight = $3;
      $$.actions = std::move($4);
    }
  ;

actions
  : %empty                    { }
  | actions action            { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

action
  : call                      { $$ = compile_action(compiler, $1); }
  | ACTIONOVERRIDE LPAREN arg COMMA call RPAREN { $$ = compile_override(compiler, $3, $5); }
  | ACTIONOVERRIDE LPAREN arg COMMA call        { $$ = compile_override(compiler, $3, $5); }
  ;

call
  : SYMBOL LPAREN args RPAREN { $$.name = std::move($1); $$.args = std::move($3); }
  ;

args
  : %empty                    { }
  | some_args                 { $$ = std::move($1); }
  ;

some_args
  : arg                       { $$.push_back(std::move($1)); }
  | some_args COMMA arg       { $$ = std::move($1); $$.push_back(std::move($3)); }
  ;

arg
  : SYMBOL                    { $$.kind = Arg::Kind::Symbol; $$.text = std::move($1); }
  | SYMBOL LPAREN RPAREN {
      // Name() stands for Name(Myself).
      $$.kind = Arg::Kind::Call;
      $$.depth = 1;
      $$.text = std::move($1);
      Arg myself;
      myself.kind = Arg::Kind::Symbol;
      myself.text = "Myself";
      $$.inner.push_back(std::move(myself));
    }
  | SYMBOL LPAREN arg RPAREN {
      if ($3.depth >= kMaxCallDepth) too_deeply_nested(compiler);
      $$.depth = $3.depth + 1;
      $$.kind = Arg::Kind::Call;
      $$.text = std::move($1);
      $$.inner.push_back(std::move($3));
    }
  | INTEGER                   { $$.kind = Arg::Kind::Integer; $$.number = $1; }
  | STRING                    { $$.kind = Arg::Kind::String; $$.text = std::move($1); }
  | TILDE_STRING sound {
      Text text;
      text.male = text.female = std::move($1);
      text.male_sound = text.female_sound = std::move($2);
      $$.kind = Arg::Kind::Integer;
      $$.number = compile_text(compiler, text);
    }
  | TILDE_STRING sound TILDE_STRING sound {
      Text text;
      text.male = std::move($1);
      text.male_sound = std::move($2);
      text.female = std::move($3);
      text.female_sound = std::move($4);
      $$.kind = Arg::Kind::Integer;
      $$.number = compile_text(compiler, text);
    }
  | TRANS_REF {
      Text text;
      text.translation = true;
      text.number = $1;
      $$.kind = Arg::Kind::Integer;
      $$.number = compile_text(compiler, text);
    }
  | LBRACKET specifiers RBRACKET { $$.kind = Arg::Kind::Tuple; $$.specifiers = std::move($2); }
  ;

sound
  : %empty                    { }
  | LBRACKET SYMBOL RBRACKET  { $$ = std::move($2); }
  ;

specifiers
  : %empty                    { }
  | some_specifiers           { $$ = std::move($1); }
  ;

some_specifiers
  : specifier                 { $$.push_back(std::move($1)); }
  | some_specifiers DOT specifier { $$ = std::move($1); $$.push_back(std::move($3)); }
  ;

specifier
  : INTEGER                   { $$.kind = Specifier::Kind::Integer; $$.number = $1; }
  | ANYONE                    { $$.kind = Specifier::Kind::Anyone; }
  | SYMBOL                    { $$.kind = Specifier::Kind::Symbol; $$.symbol = std::move($1); }
  ;

%%

void tarvo::baf_grammar::BafParser::error(const std::string& message) {
  report_syntax_error(compiler, message);
}
