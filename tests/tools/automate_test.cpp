// TP2 generation from a folder of resources: the COPY line, the SAY lines of each kind's
// string fields with the minimum and table bounds, and the files passed over or refused.
#include "tools/automate.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/error.h"
#include "base/output.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

using test::ChdirGuard;
using test::TempDir;
using test::capture_stream;
using test::write_file_bytes;

// Entry i of the male table says "mI", of the female one "fI".
GameContext strings(size_t n, bool female) {
  GameContext g;
  for (size_t i = 0; i < n; ++i) {
    TlkEntry e;
    e.flags = 1;
    e.text = "m" + std::to_string(i);
    g.dialog.push_back(e);
  }
  if (female) {
    // Copying the male table first keeps both the same length with the same flags, so only the
    // texts differ.
    g.dialogf = g.dialog;
    for (size_t i = 0; i < n; ++i) (*g.dialogf)[i].text = "f" + std::to_string(i);
  }
  return g;
}

// Builds a zero-filled record with `sig` at offset 0, then writes each (offset, value) pair as 32
// bits in list order. Where two pairs overlap, the later one wins.
std::string image(size_t size, std::string_view sig, std::vector<std::pair<int64_t, int64_t>> fields) {
  std::string b(size, '\0');
  b.replace(0, sig.size(), sig);
  for (auto [at, v] : fields) write_i32(b, at, v);
  return b;
}

// An ITM or SPL with effect blocks (opcode, parameter 1) after its 114-byte header.
std::string item(std::string_view sig, std::vector<std::pair<int64_t, int64_t>> fields,
                 std::vector<std::pair<int, int>> effects, size_t tail = 0) {
  // Effect blocks are 48 bytes each; `tail` adds zero bytes after the last one, too few for
  // another block when below 48.
  std::string b = image(114 + 48 * effects.size() + tail, sig, std::move(fields));
  // Offset 106 holds where the effect blocks start, here straight after the header. The first
  // block's opcode is then at 114 and its parameter at 118 (0x76).
  write_i32(b, 106, 114);
  for (size_t i = 0; i < effects.size(); ++i) {
    write_u16(b, 114 + 48 * static_cast<int64_t>(i), effects[i].first);
    write_i32(b, 114 + 48 * static_cast<int64_t>(i) + 4, effects[i].second);
  }
  return b;
}

struct Outcome {
  std::string out;
  std::string console;
};

// automate over the folder "d" holding `files`, run in a fresh folder.
Outcome automate_files(const GameContext& game, const std::vector<std::pair<std::string, std::string>>& files,
                   int64_t minimum, std::vector<std::string> dirs = {"d"}) {
  // Locals are destroyed in reverse order, so `cd` goes before `temp`, the folder it entered.
  TempDir temp;
  ChdirGuard cd(temp.path());
  test::make_dirs("d");
  for (const auto& [name, bytes] : files) write_file_bytes("d/" + name, bytes);
  ConsoleCapture console;
  Outcome r;
  r.out = capture_stream([&](FILE* out) { automate(game, dirs, minimum, out); });
  r.console = console.text();
  return r;
}

TEST(Automate, OnlyStringsAboveTheMinimumGetSayLines) {
  // 70001 entries make 70000 the last valid index. Entry 1000 exists too, so only the minimum can
  // keep it out.
  const GameContext game = strings(70001, false);
  const Outcome r = automate_files(game, {{"a.itm", item("ITM V1  ", {{8, 70000}, {84, 1000}}, {})}},
                               62169);
  // Both names are padded to 30 columns, and without a female table each SAY line carries one
  // text.
  EXPECT_EQ(r.out,
            "\nCOPY ~d/a.itm~                      ~override/a.itm~              \n"
            "  SAY NAME1 ~m70000~ \n");
  EXPECT_EQ(r.console, "");
}

TEST(Automate, StringFieldsOfEachKind) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;  // the lines after the COPY line
  };
  // In f.are the 32-bit write at 90 also covers 92 and 93, so the pair for 92 must follow it or
  // the 200 would be lost. The expected lines are at 200 + 100 = 300 (0x12c) and 196 bytes
  // further, 496 (0x1f0). AREAV9.1 has the same two values 16 bytes later, at 106 and 108. In
  // a.itm the effect with opcode 12 gets no line, and the 47 spare bytes are one short of a fourth
  // block.
  const std::vector<Case> cases = {
      {"a.itm",
       item("ITM V2.0", {{8, 3}, {12, 4}, {80, 5}, {84, 6}}, {{139, 7}, {12, 8}, {139, 9}}, 47),
       "  SAY NAME1 ~m3~ ~f3~\n  SAY NAME2 ~m4~ ~f4~\n  SAY UNIDENTIFIED_DESC ~m5~ ~f5~\n"
       "  SAY DESC ~m6~ ~f6~\n  SAY 0x76 ~m7~ ~f7~\n  SAY 0xd6 ~m9~ ~f9~\n"},
      // Spells have no DESC; numbers at or below the minimum (2) or past the table are left.
      {"b.SPL", item("SPL V1  ", {{8, 2}, {12, 3}, {80, 20}, {84, 4}}, {{139, 19}}),
       "  SAY NAME2 ~m3~ ~f3~\n  SAY 0x76 ~m19~ ~f19~\n"},
      // A wrong signature loses the effect lines only.
      {"c.itm", item("ITM V9  ", {{8, 5}}, {{139, 6}}), "  SAY NAME1 ~m5~ ~f5~\n"},
      {"d.cre", image(0x2d4, "CRE V1.0", {{12, 3}, {164, 4}, {560, 5}, {564, 6}}),
       "  SAY NAME2 ~m3~ ~f3~\n  SAY 0xa4 ~m4~ ~f4~\n  SAY 0x230 ~m5~ ~f5~\n"},
      {"e.sto", image(0x9c, "STORV1.0", {{8, 3}, {12, 4}}), "  SAY NAME2 ~m4~ ~f4~\n"},
      {"f.are", image(600, "AREAV1.0", {{90, 2}, {92, 200}, {300, 7}, {496, 8}}),
       "  SAY 0x12c ~m7~ ~f7~\n  SAY 0x1f0 ~m8~ ~f8~\n"},
      {"g.are", image(600, "AREAV9.1", {{106, 1}, {108, 200}, {90, 1}, {300, 9}}),
       "  SAY 0x12c ~m9~ ~f9~\n"},
      {"h.are", image(600, "AREAV2.0", {{90, 1}, {92, 200}, {300, 9}}),
       "  // AREAV2.0 files not supported\n"},
  };
  const GameContext game = strings(20, true);
  for (const Case& c : cases) {
    const Outcome r = automate_files(game, {{c.name, c.bytes}}, 2);
    const std::string copy = strprintf("\nCOPY %-30s %-30s\n", ("~d/" + std::string(c.name) + "~").c_str(),
                                       ("~override/" + std::string(c.name) + "~").c_str());
    EXPECT_EQ(r.out, copy + c.says) << c.name;
  }
  // The loop compares only the generated text, so the signature message is checked in a separate
  // run.
  EXPECT_EQ(automate_files(game, {{"c.itm", cases[2].bytes}}, 2).console,
            "not a valid SPL/ITM file (unknown signature [ITM V9  ])\n");
}

TEST(Automate, AtMostOneHundredAndTwoLinesForACreature) {
  std::vector<std::pair<int64_t, int64_t>> fields = {{8, 1}, {12, 1}};
  // Fills 103 slots, one before the creature's string range and two after it. Offsets 164 to 560
  // in steps of 4 are 100 slots, and with the two names that gives 102 lines.
  for (int64_t o = 160; o <= 568; o += 4) fields.push_back({o, 1});
  const Outcome r = automate_files(strings(2, false), {{"x.cre", image(0x2d4, "CRE V1.0", fields)}}, 0);
  EXPECT_EQ(test::count(r.out, "  SAY "), 102u);
  EXPECT_EQ(test::count(r.out, "  SAY 0xa4 ~m1~ \n"), 1u);
  EXPECT_EQ(test::count(r.out, "  SAY 0x230 ~m1~ \n"), 1u);
}

TEST(Automate, FilesPassedOverRefusedOrBroken) {
  const GameContext game = strings(10, false);
  TempDir temp;
  ChdirGuard cd(temp.path());
  // A directory whose name ends like a resource, to show that the extension alone does not get it
  // processed.
  test::make_dirs("d/sub.itm");
  write_file_bytes("d/old.BAK", "x");
  write_file_bytes("d/empty.itm", "");
  // Nine bytes: the signature and one byte of the 32-bit field at offset 8, so the file breaks off
  // inside its first string field.
  write_file_bytes("d/short.cre", "CRE V1.0\x05");
  write_file_bytes("plain", "x");
  ConsoleCapture console;
  const std::string out = capture_stream([&](FILE* f) { automate(game, {"plain", "d"}, 0, f); });
  // The COPY line is already written when reading fails, so it stays in the output with no SAY
  // lines, and the error goes to the console instead of ending the run.
  EXPECT_EQ(out, "\nCOPY ~d/short.cre~                  ~override/short.cre~          \n");
  const std::string text = console.text();
  EXPECT_NE(text.find("Not automating [d/old.BAK]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Error automating [d/short.cre] : "), std::string::npos) << text;
  // The subdirectory, the empty file and the plain file given as a folder are passed over without
  // any message, unlike the .BAK file.
  EXPECT_EQ(text.find("sub.itm"), std::string::npos) << text;
  EXPECT_EQ(text.find("empty.itm"), std::string::npos) << text;
  EXPECT_EQ(text.find("plain"), std::string::npos) << text;
  // A path that does not exist throws, whereas "plain", which exists but is no folder, did not.
  EXPECT_THROW(capture_stream([&](FILE* f) { automate(game, {"nowhere"}, 0, f); }), Error);
}

}  // namespace
}  // namespace tarvo
