// Compressed BIFF archives built from a mutated image cut into blocks, some of them damaged
// (see bifc_encoding.h): walking, inflating and extracting give an Error or exact bytes.
#include "bifc_encoding.h"
#include "biff_exercise.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  static fuzz::MemFile file;
  std::string archive =
      fuzz::decode_bifc_input(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::exercise_biff(file.write(archive));
  return 0;
}
