/* Idsparser: the grammar of IDS symbol tables. An optional leading symbol (a version mark),
   then entries: a number, a name made of zero or more symbols joined without separator, and
   for ACTION/TRIGGER an optional parenthesised signature. */
%require "3.7"
%language "c++"
%skeleton "lalr1.cc"
%define api.namespace {tarvo::ids_grammar}
%define api.parser.class {IdsParser}
%define api.value.type variant
%define api.token.constructor
%define parse.error simple
/* Two shift/reduce conflicts, both resolved by shifting: a symbol after a parameter's first
   name extends that name (rather than starting an empty second name before an absent "*"),
   and a symbol after the second name extends it (rather than ending the parameter). */
%expect 2

%param {IdsDriver& driver}

%code requires {
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/ids.h"

namespace tarvo::ids_grammar {

struct IdsDriver;

}  // namespace tarvo::ids_grammar
}

%code provides {
namespace tarvo::ids_grammar {

// A scanner over one IDS text (one of the two lexical variants).
class IdsTokenSource {
 public:
  virtual ~IdsTokenSource() = default;
  virtual IdsParser::symbol_type next() = 0;
};

struct IdsDriver {
  std::unique_ptr<IdsTokenSource> lexer;
  std::vector<IdsEntry> entries;
};

inline IdsParser::symbol_type yylex(IdsDriver& driver) { return driver.lexer->next(); }
// The scanner of an IDS text (idslexer.l); `iwd2` for the IWD2 variant of symbols.
std::unique_ptr<IdsTokenSource> make_ids_lexer(std::string_view text, bool iwd2);
}  // namespace tarvo::ids_grammar
}

%code {
#include "base/parse_context.h"
}

%token <std::string> SYMBOL
%token <int32_t> NUMBER
%token LPAREN RPAREN COLON STAR COMMA
%token END_OF_INPUT 0

%type <std::string> name
%type <IdsParam> param
%type <std::vector<IdsParam>> params signature
%type <ArgType> type
%type <IdsEntry> entry

%%

file
  : entries
  | SYMBOL entries
  ;

entries
  : %empty
  | entries entry { driver.entries.push_back(std::move($2)); }
  ;

entry
  : NUMBER name signature {
      $$.number = $1;
      $$.name = std::move($2);
      $$.params = std::move($3);
    }
  ;

signature
  : %empty { }
  | LPAREN params RPAREN { $$ = std::move($2); }
  ;

name
  : %empty { }
  | name SYMBOL { $$ = std::move($1); $$ += $2; }
  ;

params
  : %empty { }
  | params param { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

param
  : type COLON name opt_star name opt_comma {
      $$.arg_type = $1;
      $$.arg_name = std::move($3);
      $$.ids_file = std::move($5);
    }
  ;

opt_star : %empty | STAR ;
opt_comma : %empty | COMMA ;

type
  : NUMBER { $$ = ArgType::Object; }
  | SYMBOL {
      if ($1 == "O") $$ = ArgType::Object;
      else if ($1 == "A") $$ = ArgType::Action;
      else if ($1 == "P") $$ = ArgType::Point;
      else if ($1 == "S") $$ = ArgType::String;
      else if ($1 == "I") $$ = ArgType::Integer;
      else tarvo::parse_error("unknown argument type [" + $1 + "]");
    }
  ;

%%

void tarvo::ids_grammar::IdsParser::error(const std::string& message) {
  tarvo::parse_error(message);
}
