// Unified diffs: a text and a patch (split at the first NUL byte) through the applier
// forwards and in reverse, and the diff of the text and the patch's result applied back. Any
// input is a result or an Error, never a crash; a diff we make always applies, both ways.
#include <string>
#include <string_view>

#include "base/error.h"
#include "fuzz_support.h"
#include "scripts/diff.h"

using namespace tarvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto [text, patch] = fuzz::split_once(in, std::string_view("\0", 1));
  std::string patched(text);
  for (bool reverse : {false, true}) {
    try {
      PatchOutcome out = apply_patch(text, patch, reverse);
      if (!reverse) patched = std::move(out.text);
    } catch (const Error&) {
    }
  }
  try {
    do_patch(text, patch, true);
  } catch (const Error&) {
  }
  // Our own diff between the text and what the patch made of it goes both ways cleanly.
  for (int context : {0, 3}) {
    const std::string diff = make_diff(text, patched, context);
    PatchOutcome forward = apply_patch(text, diff);
    FUZZ_CHECK(forward.rejects.empty());
    FUZZ_CHECK(forward.text == patched);
    PatchOutcome back = apply_patch(patched, diff, true);
    FUZZ_CHECK(back.rejects.empty());
    FUZZ_CHECK(back.text == text);
  }
  return 0;
}
