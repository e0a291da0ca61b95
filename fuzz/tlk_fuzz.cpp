// String tables: the in-memory decoder and the field-by-field reader (used for files too big
// to load whole) must agree on every image, and a decoded table must survive writing back.
#include <string>
#include <string_view>

#include "base/error.h"
#include "fuzz_support.h"
#include "resources/tlk.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  static fuzz::MemFile file;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string& path = file.write(in);

  Tlk whole;
  bool whole_ok = true;
  try {
    whole = decode_tlk(path, in);
  } catch (const Error&) {
    whole_ok = false;
  }
  Tlk by_fields;
  bool fields_ok = true;
  try {
    by_fields = load_tlk_by_fields(path);
  } catch (const Error&) {
    fields_ok = false;
  }
  FUZZ_CHECK(whole_ok == fields_ok);
  if (!whole_ok) return 0;
  FUZZ_CHECK(whole == by_fields);
  FUZZ_CHECK(load_tlk(path) == whole);
  FUZZ_CHECK(!whole.empty());

  std::string image = encode_tlk(whole);
  FUZZ_CHECK(decode_tlk("again.tlk", image) == whole);

  DialogIndex index;
  index.build(whole);
  DialogIndex lazy;  // indexes only the lengths looked up
  lazy.build_when_needed();
  for (size_t i = 0; i < whole.size() && i < 64; ++i) {
    StrRef found = index.highest(whole, whole[i].text);
    FUZZ_CHECK(found >= static_cast<StrRef>(i) && whole[static_cast<size_t>(found)].text == whole[i].text);
    FUZZ_CHECK(lazy.highest(whole, whole.text(i)) == found);
    try {
      (void)display(whole, static_cast<StrRef>(i), true);
      (void)display_short(whole[i], 20);
    } catch (const Error&) {
      // a text holding every quote delimiter cannot be quoted: refused with a message
    }
  }
  // The entries looked at above are kept decoded now: saved the same way all the same.
  FUZZ_CHECK(encode_tlk(whole) == image);
  return 0;
}
