// TRB images: any bytes give an Error or entries that encode to an image that decodes back
// to the same entries.
#include <string>
#include <string_view>

#include "base/error.h"
#include "lang/tra.h"
#include "fuzz_support.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  TraEntries entries;
  try {
    entries = decode_trb("fuzz.trb", in);
  } catch (const Error&) {
    return 0;
  }
  std::string image = encode_trb(entries);
  FUZZ_CHECK(decode_trb("again.trb", image) == entries);
  return 0;
}
