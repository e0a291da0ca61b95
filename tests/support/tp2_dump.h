// Readable dumps of TP2 trees, for tests and fuzzing.
#pragma once

#include <string>

#include "lang/tp2_tree.h"

namespace tarvo::test {

// One line per node, indented by two spaces per level, for tests and fuzzing, e.g.
//   COPY_EXISTING
//     pair ~a.itm~ ~override~
//     WRITE_BYTE 0x10 (x + 1)
// Values print as fully parenthesised infix: (a + (b * c)), (NOT (a = b)).
std::string dump_value(const Tp2Value& value);
std::string dump_text_ref(const TextRef& ref);  // describe(), with !N shown as "!N body"
std::string dump_patch(const Tp2Patch& patch, int indent = 0);
std::string dump_action(const Tp2Action& action, int indent = 0);
std::string dump_tp2(const Tp2File& file);

}  // namespace tarvo::test
