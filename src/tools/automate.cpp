#include "tools/automate.h"

#include <algorithm>
#include <exception>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/text.h"

namespace tarvo {

namespace {

constexpr int64_t kEffectBlockSize = 48;
constexpr int kDisplayStringOpcode = 139;
constexpr int64_t kRegionSize = 196;
constexpr int64_t kRegionTextField = 100;

struct Field {
  int64_t offset;
  std::string name;  // a predefined offset name, or the offset in hexadecimal
};

Field hex_field(int64_t offset) { return {offset, strprintf("0x%llx", static_cast<long long>(offset))}; }

// The positions of the effect blocks of an ITM or SPL image that show a string, in file
// order. The blocks are as many 48-byte blocks as fit between the effect-blocks offset and
// the end of the image; one that lies outside the image reads as all zeros, so it never
// shows a string (and a hostile negative offset costs nothing).
std::vector<int64_t> display_string_blocks(std::string_view bytes) {
  const std::string_view sig = slice(bytes, 0, 8);
  if (sig != "ITM V1  " && sig != "ITM V2.0" && sig != "SPL V1  ") {
    throw Error(strprintf("not a valid SPL/ITM file (unknown signature [%s])",
                          std::string(sig).c_str()));
  }
  const int64_t first = read_i32(bytes, 106);
  const int64_t count = (static_cast<int64_t>(bytes.size()) - first) / kEffectBlockSize;
  std::vector<int64_t> out;
  for (int64_t i = first < 0 ? (kEffectBlockSize - 1 - first) / kEffectBlockSize : 0; i < count; ++i) {
    const int64_t block = first + kEffectBlockSize * i;
    if (read_u16(bytes, block) == kDisplayStringOpcode) out.push_back(block);
  }
  return out;
}

// The string fields of the image, in the order their SAY lines are written. An ARE image of
// an unknown version gets its note in `sink` and no fields.
std::vector<Field> string_fields(const std::string& kind, std::string_view bytes,
                                 std::string& sink) {
  std::vector<Field> fields;
  if (kind == "ITM" || kind == "SPL") {
    fields = {{8, "NAME1"}, {12, "NAME2"}, {80, "UNIDENTIFIED_DESC"}};
    if (kind == "ITM") fields.push_back({84, "DESC"});
    try {
      for (int64_t block : display_string_blocks(bytes)) fields.push_back(hex_field(block + 4));
    } catch (const Error& e) {
      log_and_print("%s\n", e.what());
    }
  } else if (kind == "CRE") {
    fields = {{8, "NAME1"}, {12, "NAME2"}};
    for (int64_t o = 164; o <= 560; o += 4) fields.push_back(hex_field(o));
  } else if (kind == "STO") {
    fields = {{12, "NAME2"}};
  } else if (kind == "ARE") {
    const std::string_view sig = slice(bytes, 0, 8);
    int64_t count_at = 0;
    if (sig == "AREAV1.0") {
      count_at = 90;
    } else if (sig == "AREAV9.1") {
      count_at = 106;
    } else {
      sink += strprintf("  // %s files not supported\n", std::string(sig).c_str());
      return fields;
    }
    const int64_t count = read_u16(bytes, count_at);
    const int64_t first = read_i32(bytes, count_at + 2);
    for (int64_t i = 0; i < count; ++i) fields.push_back(hex_field(first + kRegionSize * i + kRegionTextField));
  }
  return fields;
}

bool automated_kind(const std::string& kind) {
  return kind == "ARE" || kind == "CRE" || kind == "ITM" || kind == "SPL" || kind == "STO";
}

}  // namespace

void append_say_lines(const GameContext& game, const std::string& kind, std::string_view bytes,
                      int64_t minimum, std::string& sink) {
  for (const Field& f : string_fields(kind, bytes, sink)) {
    const int64_t v = read_i32(bytes, f.offset);
    if (v <= minimum || v <= 0 || v >= static_cast<int64_t>(game.dialog.size())) continue;
    const StrRef n = static_cast<StrRef>(v);
    const std::string female = game.dialogf ? display(*game.dialogf, n, true) : std::string();
    sink += "  SAY " + f.name + " " + display(game.dialog, n, true) + " " + female + "\n";
  }
}

void automate(const GameContext& game, const std::vector<std::string>& dirs, int64_t minimum,
              FILE* out) {
  for (const std::string& dir : dirs) {
    if (is_regular_file(dir)) continue;
    if (!is_directory(dir)) throw Error("cannot list the folder [" + dir + "] for --automate");
    for (const std::string& entry : list_directory(dir)) {
      const std::string path = dir + "/" + entry;
      if (file_size(path) <= 0 || is_directory(path)) continue;
      const std::string kind = upper_ascii(split_extension(path).second);
      if (!automated_kind(kind)) {
        log_and_print("Not automating [%s]\n", path.c_str());
        continue;
      }
      std::string sink;
      try {
        // A name with a tilde in it gets other delimiters, so that the TP2 text stays valid.
        sink = strprintf("\nCOPY %-30s %-30s\n", quote(path).c_str(),
                         quote("override/" + entry).c_str());
        append_say_lines(game, kind, load_file(path), minimum, sink);
        fwrite(sink.data(), 1, sink.size(), out);
      } catch (const std::exception& e) {
        fwrite(sink.data(), 1, sink.size(), out);
        fflush(out);
        log_and_print("Error automating [%s] : %s \n", path.c_str(), e.what());
      }
    }
  }
  fflush(out);
}

}  // namespace tarvo
