// DLG reader and writer: any image reads without an exception into a dialogue that the
// writer accepts; the link table holds one binding per non-exit transition; and one
// write/read pass reaches the canonical form, which then reads and writes back unchanged.
#include <exception>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dialogues/dlg.h"
#include "fuzz_support.h"

using namespace tarvo;

static Dialog read_total(std::string_view bytes, DlgLinks* links) {
  try {
    return read_dlg("fuzz", bytes, links);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_dlg threw: %s\n", e.what());
    FUZZ_CHECK(!"read_dlg is total");
  }
  return {};
}

static std::string write_ok(Dialog& d) {
  try {
    return dlg_image(d);
  } catch (const Error& e) {
    std::fprintf(stderr, "write_dlg refused a loaded dialogue: %s\n", e.what());
    FUZZ_CHECK(!"a loaded dialogue can be written");
  }
  return {};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  std::string_view in(reinterpret_cast<const char*>(data), size);

  DlgLinks links;
  Dialog first = read_total(in, &links);
  FUZZ_CHECK(first.name == "FUZZ");
  size_t non_exit = 0;
  for (size_t i = 0; i < first.states.size(); ++i) {
    const DialogState& s = first.states[i];
    FUZZ_CHECK(s.label == std::to_string(i));
    FUZZ_CHECK(s.say.is_by_index());
    FUZZ_CHECK(s.weight.has_value() == !s.trigger.empty());
    for (const Transition& t : s.transitions) {
      FUZZ_CHECK((t.flags & 0x1F) == 0);
      FUZZ_CHECK(t.next.kind == TransitionTarget::Kind::Exit ||
                 t.next.kind == TransitionTarget::Kind::Absolute);
      FUZZ_CHECK(t.next.dialog.size() <= 8);
      if (!t.next.is_exit()) ++non_exit;
    }
  }
  FUZZ_CHECK(links.size() == non_exit);
  if (first.states.empty()) FUZZ_CHECK(first.flags == 0 || in.size() >= 52);

  std::string image = write_ok(first);
  Dialog second = read_total(image, nullptr);
  FUZZ_CHECK(second.states.size() == first.states.size());
  FUZZ_CHECK(second.flags == first.flags);
  std::string canonical = write_ok(second);
  Dialog third = read_total(canonical, nullptr);
  FUZZ_CHECK(third == second);
  FUZZ_CHECK(write_ok(third) == canonical);
  return 0;
}
