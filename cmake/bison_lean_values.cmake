# Run after Bison on a generated C++ parser header (-DHEADER=...) and on its source: changes for
# speed that keep what the parser does.
#
# Bison's variant value type clears its whole buffer (as large as the largest semantic type)
# whenever an empty value is made, which happens for every symbol pushed on the parser's
# stack: for the TP2 grammar 480 bytes a token, about a quarter of parsing time. The buffer
# is never read while empty (the parser knows each slot's type from its state), so the
# clearing is dropped.
#
# A symbol is pushed by moving it into an empty one made for it at the top of the stack, and
# a shifted token is first moved into a symbol of its own: each move of a value dispatches on
# the symbol's kind. The empty symbol is made in place instead, a token read is made in the
# look-ahead slot rather than moved there, and a token is moved straight into the stack. Code
# of another shape is left as it is.
string(REGEX REPLACE "\\.hpp$" ".cpp" SOURCE "${HEADER}")

file(READ "${HEADER}" text)
set(original "${text}")
set(cleared "    value_type () YY_NOEXCEPT\n      : yyraw_ ()\n    {}")
set(lean "    value_type () YY_NOEXCEPT\n    {}")
string(REPLACE "${cleared}" "${lean}" text "${text}")
set(pushed "        seq_.push_back (T ());\n        operator[] (0).move (t);\n      }\n")
set(emplaced "        seq_.emplace_back ();\n        seq_.back ().move (t);\n      }\n
      /// Make an element in place on top.
      template <typename... Args>
      void
      emplace (Args&&... args)
      {
        seq_.emplace_back (std::forward<Args> (args)...);
      }\n")
# The stack is made with room for 200 symbols, each as large as the largest semantic type,
# and made by constructing 200 empty ones, which the parse clears at once: writing to every
# page of that room at each parse. The room is reserved instead.
set(filled "        : seq_ (n)\n      {}\n")
set(reserved "      {\n        seq_.reserve (n);\n      }\n")
string(REPLACE "${filled}" "${reserved}" text "${text}")
string(FIND "${text}" "${pushed}" at)
if(NOT at EQUAL -1)
  string(REPLACE "${pushed}" "${emplaced}" text "${text}")
  file(READ "${SOURCE}" code)
  set(shifted "    yypush_ (m, stack_symbol_type (s, std::move (sym)));\n")
  set(direct "    YY_USE (m);\n    yystack_.emplace (s, std::move (sym));\n")
  string(REPLACE "${shifted}" "${direct}" code "${code}")
  # The look-ahead slot is empty when a token is read: the token is made in it.
  string(REGEX REPLACE
         "( +)symbol_type yylookahead \\(yylex \\(([A-Za-z_]+)\\)\\);\n +yyla\\.move \\(yylookahead\\);\n"
         "\\1yyla.~symbol_type ();\n\\1try\n\\1  {\n\\1    ::new (&yyla) symbol_type (yylex (\\2));\n\\1  }\n\\1catch (...)\n\\1  {\n\\1    ::new (&yyla) symbol_type ();\n\\1    throw;\n\\1  }\n"
         code "${code}")
  file(WRITE "${SOURCE}" "${code}")
endif()
if(NOT text STREQUAL original)
  file(WRITE "${HEADER}" "${text}")
endif()
