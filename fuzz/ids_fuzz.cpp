// IDS files through both IDS lexers and the IDS grammar: an Error or a map whose lookups find
// what it holds.
#include <string>
#include <string_view>

#include "base/error.h"
#include "fuzz_support.h"
#include "scripts/ids.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  fuzz::reset_between_inputs();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (bool variant2 : {false, true}) {
    try {
      IdsMap map = parse_ids_file_text(in, "FUZZ.IDS", variant2);
      for (const IdsEntry& e : map.entries()) {
        FUZZ_CHECK(map.by_number(e.number) != nullptr);
        if (!e.name.empty()) FUZZ_CHECK(map.by_name(e.name) != nullptr);
      }
    } catch (const Error&) {
    }
    FUZZ_CHECK(context_depth() == 0);
  }
  return 0;
}
