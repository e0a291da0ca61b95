// CHITIN.KEY reader: any image either fails with an Error or gives a key whose every
// resource can be located, whose listings print, and whose canonical image reads back equal.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"
#include "driver/resource_commands.h"
#include "fuzz_support.h"
#include "resources/key.h"

using namespace tarvo;

static bool same_key(const Key& a, const Key& b) {
  if (a.biffs.size() != b.biffs.size() || a.resources.size() != b.resources.size()) return false;
  for (size_t i = 0; i < a.biffs.size(); ++i) {
    const BiffEntry &x = a.biffs[i], &y = b.biffs[i];
    if (x.length != y.length || x.name != y.name || x.locations != y.locations) return false;
  }
  for (size_t i = 0; i < a.resources.size(); ++i) {
    const KeyResource &x = a.resources[i], &y = b.resources[i];
    if (x.name != y.name || x.type != y.type || x.file_index != y.file_index ||
        x.tileset_index != y.tileset_index || x.biff_index != y.biff_index)
      return false;
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Key key;
  try {
    key = read_key("fuzz.key", in);
  } catch (const Error&) {
    return 0;
  }
  for (const KeyResource& r : key.resources) {
    // The lookup finds an entry of that name and type (the last of equal pairs).
    const KeyResource* found = try_find_resource(key, r.name, ext_of_type(r.type));
    FUZZ_CHECK(found != nullptr && found->name == r.name && found->type == r.type);
    try {
      ResourceLocation loc = resource_location(key, r.name, ext_of_type(r.type));
      FUZZ_CHECK(is_safe_archive_path(loc.biff_path));
    } catch (const Error&) {
    }
  }
  static FILE* null = std::fopen("/dev/null", "w");
  driver::list_biffs(key, null);
  driver::list_files(key, null);

  std::string image;
  try {
    image = encode_key(key);
  } catch (const Error&) {
    return 0;  // names too long for the format: refused, never written half
  }
  Key again = read_key("again.key", image);
  FUZZ_CHECK(same_key(key, again));
  FUZZ_CHECK(encode_key(again) == image);
  return 0;
}
