// The authoring tools on hostile bytes. The first byte selects: 0-4 the SAY lines of an ARE,
// CRE, ITM, SPL or STO image (only Error may escape, and only string numbers inside the
// table are written); 5 a DLG image drawn as DOT; anything else one text as a DOT string. DOT
// text must be UTF-8 without control bytes but line ends, with every quoted string closed
// on its line.
#include <string>
#include <string_view>

#include "base/error.h"
#include "dialogues/dlg.h"
#include "fuzz_support.h"
#include "tools/automate.h"
#include "tools/dlg_graph.h"

using namespace tarvo;

namespace {

const GameContext& strings() {
  static const GameContext game = [] {
    GameContext g;
    for (int i = 0; i < 16; ++i) {
      TlkEntry e;
      e.text = "s" + std::to_string(i);
      g.dialog.push_back(e);
    }
    return g;
  }();
  return game;
}

void check_dot(std::string_view dot) {
  FUZZ_CHECK(text_as_utf8(dot) == dot);
  bool in_string = false;
  for (size_t i = 0; i < dot.size(); ++i) {
    const auto b = static_cast<unsigned char>(dot[i]);
    FUZZ_CHECK(b >= 0x20 || b == '\n');
    FUZZ_CHECK(b != 0x7F);
    if (b == '\n') FUZZ_CHECK(!in_string);
    if (in_string && b == '\\') {
      ++i;  // the escaped byte
      FUZZ_CHECK(i < dot.size() && dot[i] != '\n');
    } else if (b == '"') {
      in_string = !in_string;
    }
  }
  FUZZ_CHECK(!in_string);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const char* const kinds[] = {"ARE", "CRE", "ITM", "SPL", "STO"};
  if (data[0] < 5) {
    std::string sink;
    try {
      append_say_lines(strings(), kinds[data[0]], in, 0, sink);
    } catch (const Error&) {
    }
    FUZZ_CHECK(sink.find("<Invalid") == std::string::npos);
  } else if (data[0] == 5) {
    check_dot(dialogs_dot({read_dlg("FUZZ", in)}, strings().dialog));
  } else {
    const std::string s = dot_string(in);
    FUZZ_CHECK(s.size() >= 2 && s.front() == '"' && s.back() == '"');
    check_dot(s);
  }
  return 0;
}
