// BIFF archives as raw files (plain "BIFFV1  " and compressed "BIFCV1.0" alike): opening and
// extracting every entry gives an Error or the bytes the tables promise, never a crash.
#include "biff_exercise.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  static fuzz::MemFile file;
  fuzz::exercise_biff(file.write(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
