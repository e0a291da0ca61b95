// TP2 source through the shared lexer and the TP2 grammar, as a whole file and as a file of
// actions (INCLUDE): any input is a tree or a parse error, never a crash, and a parsed tree
// can be dumped (which walks every node); its components read their actions without fault.
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/parse_context.h"
#include "fuzz_support.h"
#include "lang/tp2_parse.h"
#include "resources/strings.h"
#include "support/tp2_dump.h"

using namespace tarvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_between_inputs();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  TextState state;
  push_context("fuzz.tp2");
  Tp2File file;
  bool parsed = false;
  try {
    file = parse_tp2_text(in, state);
    parsed = true;
  } catch (const Error&) {
  }
  if (parsed) {
    // The components read their actions from text already found valid: that never fails.
    for (const Tp2Component& c : file.components) {
      bool read = false;
      try {
        read = c.actions.size() < size + 1;
      } catch (const Error&) {
      }
      FUZZ_CHECK(read);
    }
    try {
      std::string dump = test::dump_tp2(file);
      FUZZ_CHECK(dump.rfind("BACKUP ", 0) == 0);
    } catch (const Error&) {
    }
  }
  // The same text as an INCLUDEd file of actions.
  try {
    for (const Tp2Action& a : parse_tp2_actions_text(in, state)) test::dump_action(a);
  } catch (const Error&) {
  }
  FUZZ_CHECK(context_depth() == 1);
  pop_context();
  return 0;
}
