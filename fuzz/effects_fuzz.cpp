// Items, spells and effect files through the effect readers and the item description: an
// Error or records that lie inside the input, and a description of bounded length.
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "fuzz_support.h"
#include "resources/effects.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  try {
    for (const EffectRecord& r : read_item_effects(in)) {
      FUZZ_CHECK(r.position >= 0 && r.position + 48 <= static_cast<int64_t>(size));
      FUZZ_CHECK(r.opcode >= 0 && r.opcode < 65536);
    }
  } catch (const Error&) {
  }
  try {
    FUZZ_CHECK(read_eff_file(in).size() == 1);
  } catch (const Error&) {
  }
  try {
    const std::string text = describe_item(in);
    FUZZ_CHECK(text.size() <= (size_t{1} << 24) + 4096);
  } catch (const Error&) {
  }
  return 0;
}
