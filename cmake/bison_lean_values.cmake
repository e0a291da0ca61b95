# Run after Bison on a generated C++ parser header (-DHEADER=...): two changes for speed that
# keep what the parser does.
#
# Bison's variant value type clears its whole buffer (as large as the largest semantic type)
# whenever an empty value is made, which happens for every symbol pushed on the parser's
# stack: for the TP2 grammar 480 bytes a token, about a quarter of parsing time. The buffer
# is never read while empty (the parser knows each slot's type from its state), so the
# clearing is dropped. A header of another shape is left as it is.
file(READ "${HEADER}" text)
set(original "${text}")
set(cleared "    value_type () YY_NOEXCEPT\n      : yyraw_ ()\n    {}")
set(lean "    value_type () YY_NOEXCEPT\n    {}")
string(REPLACE "${cleared}" "${lean}" text "${text}")

# The stack pushes a symbol by making an empty one, moving that into the vector and then
# moving the symbol over it: three moves, each a switch over the symbol's kind, where one
# move-construction into the vector does the same.
set(pushed "        seq_.push_back (T ());\n        operator[] (0).move (t);")
set(moved "        seq_.emplace_back (std::move (t));")
string(REPLACE "${pushed}" "${moved}" text "${text}")

if(NOT text STREQUAL original)
  file(WRITE "${HEADER}" "${text}")
endif()
