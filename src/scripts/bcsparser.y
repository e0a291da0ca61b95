/* Bcsparser: the grammar of BCS script text, the line-oriented form the game engine reads.
   Objects come in three layouts, told apart by how many integers precede the name. */
%require "3.7"
%language "c++"
%skeleton "lalr1.cc"
%define api.namespace {tarvo::bcs_grammar}
%define api.parser.class {BcsParser}
%define api.value.type variant
%define api.token.constructor
%define api.token.raw
%define parse.error simple
%expect 3

%param {BcsDriver& driver}

%code requires {
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/script.h"

namespace tarvo::bcs_grammar {
struct BcsDriver;

// A run of integers that the scanner read in one go (its quick mode): `count` values from
// `at` in the driver's `runs`.
struct IntRun {
  uint32_t at;
  uint32_t count;
};
}  // namespace tarvo::bcs_grammar
}

%code provides {
namespace tarvo::bcs_grammar {

// Thrown in quick mode at anything the quick grammar does not take: the text is then read
// again token by token, which reports exactly as a reading of that kind always does. Nothing
// has been printed or written into the parse context when it is thrown.
struct QuickReadFailed {};

class BcsTokenSource {
 public:
  virtual ~BcsTokenSource() = default;
  virtual BcsParser::symbol_type next() = 0;
  // Brings the innermost parse context up to the last token matched.
  virtual void flush_position() = 0;
};

// The records under construction. The grammar's actions build into these rather than pass
// whole triggers and actions up the parser stack, which keeps the stack's values small.
struct BcsDriver {
  std::unique_ptr<BcsTokenSource> lexer;
  // Quick mode: the scanner hands over whole runs of integers (RUN) after a leading QUICK,
  // and the quick rules below take them; any failure throws QuickReadFailed.
  bool quick = false;
  std::vector<int32_t> runs;  // the values of the runs of the block being read
  Script script;
  ScriptBlock block;              // the block being read
  std::vector<Trigger> triggers;  // of the block being read
  std::vector<Action> actions;    // of the response being read
  Trigger tail;                   // the tail of the trigger being read
  std::vector<ObjectSpec> objects;  // objects read and not yet taken, oldest first
  std::vector<int32_t> integers;    // integers of the object being read
  size_t before_name = 0;           // how many of them precede its name
  std::optional<Rect> rect;         // its rectangle
  std::string name;                 // its name
  std::string strings[2];           // the strings of the action being read

  // Before anything that may report: the context must show the current token.
  void flush_position() { lexer->flush_position(); }

  void push_integers(std::initializer_list<int32_t> values) {
    integers.insert(integers.end(), values);
  }

  // The values of a run, checked to be among those read.
  const int32_t* values(IntRun r) const {
    if (r.at > runs.size() || r.count > runs.size() - r.at) throw QuickReadFailed();
    return runs.data() + r.at;
  }

  ObjectSpec take_object() {
    ObjectSpec o = std::move(objects.back());
    objects.pop_back();
    return o;
  }
};

// The records of `scratch`, moved into a vector of their number: the scratch list keeps its
// room for the next block or response, and the script holds no room it does not use.
template <class T>
std::vector<T> take_all(std::vector<T>& scratch) {
  std::vector<T> taken;
  taken.reserve(scratch.size());
  for (T& record : scratch) taken.push_back(std::move(record));
  scratch.clear();
  return taken;
}

inline BcsParser::symbol_type yylex(BcsDriver& driver) { return driver.lexer->next(); }
// A scanner of `text`; in quick mode (driver.quick) it starts with QUICK, hands over runs of
// integers as RUN with their values appended to driver.runs, and throws QuickReadFailed
// where it would report.
std::unique_ptr<BcsTokenSource> make_bcs_lexer(std::string_view text, BcsDriver& driver);

// The object of `before` integers (12, 13 or 14 of them, else a parse error), the optional
// rectangle, the name and the integers after it (extra1, extra2).
ObjectSpec make_object(const int32_t* before, size_t before_count, const std::optional<Rect>& rect,
                       std::string name, const int32_t* after, size_t after_count);
// Reports the missing fourth action integer and goes on.
void report_missing_int3();

}  // namespace tarvo::bcs_grammar
}

%code {
#include "base/parse_context.h"
}

%token SC CR CO TR RS RE AC OB
%token LBRACKET RBRACKET DOT COMMA LPAREN RPAREN BANG
%token <int32_t> INTEGER
%token <std::string_view> STRING
%token END_OF_INPUT 0
%token QUICK
%token <IntRun> RUN

%type <std::optional<int32_t>> opt_int3
%type <int32_t> strings
%type <int32_t> quick_tail
%type <IntRun> quick_after_name

%%

script
  : %empty
  | SC blocks SC
  | QUICK quick_script
  ;

blocks
  : %empty
  | blocks block
  ;

block
  : CR CO triggers CO RS responses RS CR {
      driver.block.triggers = take_all(driver.triggers);
      driver.script.blocks.push_back(std::move(driver.block));
      driver.block = ScriptBlock{};
    }
  ;

triggers
  : %empty
  | triggers trigger
  ;

trigger
  : TR INTEGER INTEGER trigger_tail object TR {
      Trigger& t = driver.triggers.emplace_back(std::move(driver.tail));
      driver.tail = Trigger{};
      t.id = $2;
      t.int1 = $3;
      t.object = driver.take_object();
    }
  ;

trigger_tail
  : %empty
  | INTEGER INTEGER INTEGER STRING STRING {
      driver.tail.negated = $1 == 1;
      driver.tail.int2 = $2;
      driver.tail.int3 = $3;
      driver.tail.str1 = $4;
      driver.tail.str2 = $5;
    }
  | INTEGER INTEGER INTEGER LBRACKET INTEGER COMMA INTEGER RBRACKET STRING STRING {
      driver.tail.negated = $1 == 1;
      driver.tail.int2 = $2;
      driver.tail.int3 = $3;
      driver.tail.point = Point{$5, $7};
      driver.tail.str1 = $9;
      driver.tail.str2 = $10;
    }
  ;

responses
  : %empty
  | responses response
  ;

response
  : RE INTEGER actions RE {
      Response r;
      r.weight = $2;
      r.actions = take_all(driver.actions);
      driver.block.responses.push_back(std::move(r));
    }
  ;

actions
  : %empty
  | actions action
  ;

action
  : AC INTEGER object object object INTEGER INTEGER INTEGER INTEGER opt_int3 strings AC {
      Action& a = driver.actions.emplace_back();  // built where the response keeps it
      a.id = $2;
      a.obj3 = driver.take_object();
      a.obj2 = driver.take_object();
      a.obj1 = driver.take_object();
      a.int1 = $6;
      a.point = Point{$7, $8};
      a.int2 = $9;
      a.int3 = $10.value_or(0);
      a.str1 = $11 > 0 ? std::move(driver.strings[0]) : a.obj2.name;
      a.str2 = $11 > 1 ? std::move(driver.strings[1]) : a.obj3.name;
    }
  ;

opt_int3
  : %empty { driver.flush_position(); report_missing_int3(); }
  | INTEGER { $$ = $1; }
  ;

strings
  : %empty { $$ = 0; }
  | STRING { driver.strings[0] = $1; $$ = 1; }
  | STRING STRING {
      driver.strings[0] = $1;
      driver.strings[1] = $2;
      $$ = 2;
    }
  ;

object
  : object_head integers OB {
      const int32_t* ints = driver.integers.data();
      size_t before = driver.before_name;
      if (before < 12 || before > 14) driver.flush_position();  // make_object reports
      driver.objects.push_back(make_object(ints, before, driver.rect, std::move(driver.name),
                                           ints + before, driver.integers.size() - before));
      driver.integers.clear();
    }
  ;

// The integers, rectangle and name of an object; the integers after the name follow.
object_head
  : OB integers opt_rect STRING {
      driver.before_name = driver.integers.size();
      driver.name = $4;
    }
  ;

// Integers go straight into the driver: the list itself carries no value. They are taken
// up to four at a time, which spares the parser a reduction for most of them: after one,
// two or three, another INTEGER is shifted rather than the shorter group reduced (the three
// expected conflicts), and a group of any length ends the list where anything else follows.
integers
  : %empty
  | integers INTEGER { driver.integers.push_back($2); }
  | integers INTEGER INTEGER { driver.push_integers({$2, $3}); }
  | integers INTEGER INTEGER INTEGER { driver.push_integers({$2, $3, $4}); }
  | integers INTEGER INTEGER INTEGER INTEGER { driver.push_integers({$2, $3, $4, $5}); }
  ;

// The rectangle goes straight into the driver too.
opt_rect
  : %empty { driver.rect.reset(); }
  | LBRACKET INTEGER DOT INTEGER DOT INTEGER DOT INTEGER RBRACKET {
      driver.rect = Rect{$2, $4, $6, $8};
    }
  ;

// ---- quick mode ----
// The same language where every run of integers is one RUN token: fewer tokens for the
// parser to shift, most of all in objects. A run of a count the token-by-token rules would
// not take, or anything else they would report, throws QuickReadFailed; what is read builds
// exactly what those rules build.

quick_script
  : %empty
  | SC quick_blocks SC
  ;

quick_blocks
  : %empty
  | quick_blocks quick_block
  ;

quick_block
  : CR CO quick_triggers CO RS quick_responses RS CR {
      driver.block.triggers = take_all(driver.triggers);
      driver.script.blocks.push_back(std::move(driver.block));
      driver.block = ScriptBlock{};
      driver.runs.clear();  // no run is read past the closing CR
    }
  ;

quick_triggers
  : %empty
  | quick_triggers quick_trigger
  ;

// TR, two integers, or five and the strings (and a point), the object, TR.
quick_trigger
  : TR RUN quick_tail quick_object TR {
      if ($2.count != ($3 == 0 ? 2u : 5u)) throw QuickReadFailed();
      const int32_t* v = driver.values($2);
      if ($3 != 0) {
        driver.tail.negated = v[2] == 1;
        driver.tail.int2 = v[3];
        driver.tail.int3 = v[4];
      }
      Trigger& t = driver.triggers.emplace_back(std::move(driver.tail));
      driver.tail = Trigger{};
      t.id = v[0];
      t.int1 = v[1];
      t.object = driver.take_object();
    }
  ;

quick_tail
  : %empty { $$ = 0; }
  | STRING STRING {
      driver.tail.str1 = $1;
      driver.tail.str2 = $2;
      $$ = 1;
    }
  | LBRACKET RUN COMMA RUN RBRACKET STRING STRING {
      if ($2.count != 1 || $4.count != 1) throw QuickReadFailed();
      driver.tail.point = Point{*driver.values($2), *driver.values($4)};
      driver.tail.str1 = $6;
      driver.tail.str2 = $7;
      $$ = 2;
    }
  ;

quick_responses
  : %empty
  | quick_responses quick_response
  ;

quick_response
  : RE RUN quick_actions RE {
      if ($2.count != 1) throw QuickReadFailed();
      Response r;
      r.weight = *driver.values($2);
      r.actions = take_all(driver.actions);
      driver.block.responses.push_back(std::move(r));
    }
  ;

quick_actions
  : %empty
  | quick_actions quick_action
  ;

// Five integers after the objects: four (the fourth defaulted, with a report) is left to
// the token-by-token rules.
quick_action
  : AC RUN quick_object quick_object quick_object RUN strings AC {
      if ($2.count != 1 || $6.count != 5) throw QuickReadFailed();
      const int32_t* v = driver.values($6);
      Action& a = driver.actions.emplace_back();
      a.id = *driver.values($2);
      a.obj3 = driver.take_object();
      a.obj2 = driver.take_object();
      a.obj1 = driver.take_object();
      a.int1 = v[0];
      a.point = Point{v[1], v[2]};
      a.int2 = v[3];
      a.int3 = v[4];
      a.str1 = $7 > 0 ? std::move(driver.strings[0]) : a.obj2.name;
      a.str2 = $7 > 1 ? std::move(driver.strings[1]) : a.obj3.name;
    }
  ;

quick_object
  : OB RUN opt_quick_rect STRING quick_after_name OB {
      if ($2.count < 12 || $2.count > 14) throw QuickReadFailed();
      driver.objects.push_back(make_object(driver.values($2), $2.count, driver.rect,
                                           std::string($4), driver.values($5), $5.count));
    }
  ;

quick_after_name
  : %empty { $$ = IntRun{0, 0}; }
  | RUN { $$ = $1; }
  ;

opt_quick_rect
  : %empty { driver.rect.reset(); }
  | LBRACKET RUN DOT RUN DOT RUN DOT RUN RBRACKET {
      if ($2.count != 1 || $4.count != 1 || $6.count != 1 || $8.count != 1) {
        throw QuickReadFailed();
      }
      driver.rect = Rect{*driver.values($2), *driver.values($4), *driver.values($6),
                         *driver.values($8)};
    }
  ;

%%

void tarvo::bcs_grammar::BcsParser::error(const std::string& message) {
  if (driver.quick) throw QuickReadFailed();
  driver.flush_position();
  tarvo::parse_error(message);
}
