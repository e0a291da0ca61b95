// Whole-program runs of the inspection and comparison commands: --cmp, --bcmp, --tlkcmp,
// --string, --strfind, the archive content search and --biff-get.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// Builds small games, string tables and loose files in temporary folders, runs the program on them
// and compares its output and the files it writes with exact expected text. Tests that need no
// game pass --nogame; the two fixtures build one game per test and put --game in front of the
// arguments of each run. Most tests are tables of cases, where a row holds the arguments and the
// text they must produce. Many failures, such as an unknown name or a bad pattern, still expect
// exit code 0, so they are recognised by their messages.
const std::string kVersionLine = "[tarvo] Tarvo version 184\n";

std::string after_version(const Result& r) {
  // Searching backwards from position 0 can match only at the very start. Output without the
  // version line comes back whole, so an exact comparison then fails instead of hiding the
  // difference.
  return r.out.rfind(kVersionLine, 0) == 0 ? r.out.substr(kVersionLine.size()) : r.out;
}

TEST(CliInspect, ByteComparison) {
  struct Case {
    std::string a, b, out;
  };
  // Each differing byte gives one line with its offset and new value: "abcd" to "abcA" differs at
  // offset 3, where 65 is 0x41. Equal files leave just the heading, and different lengths give the
  // size message with no patches. The binary row passes explicit lengths and adds '\0' as a char,
  // because a plain literal would end at the zero byte.
  const std::vector<Case> cases = {
      {"abcd", "abcA", "\t// patches to turn [a] into [b]\n\tWRITE_BYTE 3 65 // 0x41 == 'A'\n"},
      {"abcd", "abcd", "\t// patches to turn [a] into [b]\n"},
      {std::string("\x01\x02", 2), std::string("\xff\x00", 2),
       std::string("\t// patches to turn [a] into [b]\n\tWRITE_BYTE 0 255 // 0xff == '\xff'\n") +
           "\tWRITE_BYTE 1 0 // 0x0 == '" + '\0' + "'\n"},
      {"0123456789", "0123456789ab", "[a] is 10 bytes while [b] is 12 bytes\n"},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps the files of one case out of the next.
    TempDir dir;
    write_file_bytes(dir.file("a"), c.a);
    write_file_bytes(dir.file("b"), c.b);
    Result r = run_in(dir.path(), {"--nogame", "--cmp-from", "a", "--cmp-to", "b"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(after_version(r), c.out);
  }
  // One of the pair alone does nothing.
  TempDir dir;
  write_file_bytes(dir.file("a"), "x");
  EXPECT_EQ(run_in(dir.path(), {"--nogame", "--cmp-from", "a"}).out, kVersionLine);
}

class CliStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<BuilderTlkEntry> male, female;
    for (int i = 0; i < 10; ++i) {
      male.push_back(tlk_entry("text " + std::to_string(i)));
      female.push_back(tlk_entry("text " + std::to_string(i)));
    }
    // Three entries leave the pattern: 3 has a sound in both tables, 4 differs by gender, and 6 is
    // changed in the male table alone, so the female one still says "text 6".
    male[3] = tlk_entry("Beware the DRAGON", "DRAG01");
    female[3] = tlk_entry("Beware the DRAGON", "DRAG01");
    male[4] = tlk_entry("Mister");
    female[4] = tlk_entry("Mistress");
    male[6] = tlk_entry("a dragonfly and a wyvern");
    game_ = builder_.set_tlk(male).set_ftlk(female).build();
  }
  // Takes the arguments by value because it puts the game in front of them, and returns the
  // listing without the loading lines. An empty result means that nothing was listed.
  std::string run_out(std::vector<std::string> args) {
    args.insert(args.begin(), {"--game", game_});
    Result r = run_in(cwd_.path(), args);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string out = after_version(r);
    // The game's loading lines come first; the listing starts at the first "String #".
    const size_t first = out.find("String #");
    return first == std::string::npos ? "" : out.substr(first);
  }
  GameBuilder builder_;
  std::string game_;
  TempDir cwd_;
};

TEST_F(CliStrings, DisplayByNumberOrRange) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Without a bound the numbers are listed last given first, so 5 then 7 prints 7 before 5. A
  // bound turns --string into a range that ignores the numbers given: --max 2 includes entry 2,
  // and --min 8 runs to the last entry, 9. A bound alone lists nothing, and a number outside the
  // table is reported in the listing without failing the run.
  const std::vector<Case> cases = {
      {{"--string", "5", "--string", "7"}, "String #7 is ~text 7~\nString #5 is ~text 5~\n"},
      {{"--string", "5", "--string", "7", "--max", "2"},
       "String #0 is ~text 0~\nString #1 is ~text 1~\nString #2 is ~text 2~\n"},
      {{"--string", "0", "--min", "8"},
       "String #8 is ~text 8~\nString #9 is ~text 9~\n"},
      {{"--max", "2"}, ""},
      {{"--string", "3"}, "String #3 is ~Beware the DRAGON~ [DRAG01]\n"},
      {{"--string", "4"}, "String #4 is ~Mister~ (MALE)\nString #4 is ~Mistress~ (FEMALE)\n"},
      {{"--string", "99"}, "String #99 is <Invalid Strref 99>\n"},
      {{"--string", "-1"}, "String #-1 is <Invalid Strref -1>\n"},
  };
  // Printing args[1] needs at least two arguments in every row.
  for (const Case& c : cases) EXPECT_EQ(run_out(c.args), c.out) << c.args[0] << c.args[1];
}

TEST_F(CliStrings, SearchIgnoresCaseAndListsEachEntryOnce) {
  EXPECT_EQ(run_out({"--strfind", "dragon"}),
            "String #3 is ~Beware the DRAGON~ [DRAG01]\nString #6 is ~a dragonfly and a wyvern~\n");
  // The C++ literal holds \| for the program, which is alternation. Entry 6 matches both patterns
  // and both halves of the second, yet appears once, and the order is that of the table, not of
  // the patterns.
  EXPECT_EQ(run_out({"--strfind", "wyv", "--strfind", "DRAGON\\|fly"}),
            "String #3 is ~Beware the DRAGON~ [DRAG01]\nString #6 is ~a dragonfly and a wyvern~\n");
  // The sound is not searched.
  EXPECT_EQ(run_out({"--strfind", "DRAG01"}), "");
}

TEST(CliInspect, StringTableComparison) {
  TempDir dir;
  std::vector<BuilderTlkEntry> a, b;
  for (int i = 0; i < 15; ++i) {
    a.push_back(tlk_entry("same " + std::to_string(i)));
    b.push_back(tlk_entry("same " + std::to_string(i)));
  }
  // Entry 12 keeps its text and changes only its sound, which must still count as a difference.
  b[12] = tlk_entry("same 12", "NEWSND");
  // The tildes and quotes show that texts are printed as they are: the expected line is ~new ~2~~,
  // with nothing escaped.
  b[2] = tlk_entry("new ~2~");
  a[2] = tlk_entry("old \"2\"");
  // Entry 15 exists only in b. It shows in the entry counts and the warning, but no STRING_SET is
  // expected for it.
  b.push_back(tlk_entry("extra"));
  write_file_bytes(dir.file("a.tlk"), tlk_image(a));
  write_file_bytes(dir.file("b.tlk"), tlk_image(b));
  struct Case {
    std::vector<std::string> extra;
    std::string out;
  };
  const std::string warning =
      "[a.tlk] 15 string entries\n[b.tlk] 16 string entries\n"
      "WARNING: a.tlk has 15 entries, b.tlk has 16 entries\n";
  // The translation number is 1000000 plus the entry number, so entry 2 becomes @1000002. With
  // --tlkcmp-use-strings the old text from a.tlk replaces the entry number. Both bounds are
  // inclusive, and a minimum above the maximum leaves the two headings with nothing under them.
  const std::vector<Case> cases = {
      {{},
       warning +
           "// TP2 File\n\tSTRING_SET 2 @1000002\n\tSTRING_SET 12 @1000012\n\n// TRA File\n"
           "@1000002 = ~new ~2~~ []\n@1000012 = ~same 12~ [NEWSND]\n"},
      {{"--tlkcmp-use-strings", "--min", "3"},
       warning + "// TP2 File\n\tSTRING_SET ~same 12~ @1000012\n\n// TRA File\n"
                 "@1000012 = ~same 12~ [NEWSND]\n"},
      {{"--tlkcmp-use-strings", "--max", "2"},
       warning + "// TP2 File\n\tSTRING_SET ~old \"2\"~ @1000002\n\n// TRA File\n"
                 "@1000002 = ~new ~2~~ []\n"},
      {{"--min", "5", "--max", "4"}, warning + "// TP2 File\n\n// TRA File\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--nogame", "--tlkcmp-from", "a.tlk", "--tlkcmp-to", "b.tlk"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Result r = run_in(dir.path(), args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(after_version(r), c.out);
  }
  // A range reaching past a table stops the run before anything is compared.
  for (std::vector<std::string> range : {std::vector<std::string>{"--max", "15"},
                                         std::vector<std::string>{"--min", "-1"}}) {
    // 15 is a valid entry of b.tlk but one past the last entry of a.tlk, 14, so the shorter table
    // is enough to refuse the range.
    std::vector<std::string> args = {"--nogame", "--tlkcmp-from", "a.tlk", "--tlkcmp-to", "b.tlk"};
    args.insert(args.end(), range.begin(), range.end());
    Result r = run_in(dir.path(), args);
    EXPECT_TRUE(contains(r.out, "\nFATAL ERROR: --tlkcmp range ")) << r.out;
    EXPECT_FALSE(contains(r.out, "STRING_SET")) << r.out;
  }
}

// A game with archived items, a tileset and a 2DA.
class CliArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string itm1(0x20, '\0'), itm2(0x20, '\0');
    // Stores 300 as a 16-bit value, low byte first: 300 is 1 * 256 + 44, so byte 10 is 44 and byte
    // 11 is 1. The content search looks for it at offset 10.
    itm1[10] = static_cast<char>(300 & 0xff);
    itm1[11] = static_cast<char>(300 >> 8);
    // SW1H02.ITM exists twice with different lengths, 32 bytes in the archive and 13 in the
    // override folder, so a size tells which copy was extracted. SW1H01 and Sw1h01 differ in case
    // and type.
    builder_
        .add_biff("data\\items.bif",
                  {{"SW1H01", "ITM", itm1},
                   {"SW1H02", "ITM", itm2},
                   {"Sw1h01", "SPL", "spell bytes"},
                   {"POTN08", "ITM", "potion with a Dragon"},
                   {"ENC", "2DA", "2DA V1.0\nplain text\n"},
                   {"TILES", "TIS", std::string(10, 't'), 5}})
        .add_override("SW1H02.ITM", "override copy")
        .set_tlk({tlk_entry("zero")});
    game_ = builder_.build();
  }
  Result run(std::vector<std::string> args) {
    // Output goes to a folder apart from the working one, so the tests read extracted files from
    // out_ only.
    args.insert(args.begin(), {"--game", game_, "--out", out_.path()});
    return run_in(cwd_.path(), args);
  }
  GameBuilder builder_;
  std::string game_;
  TempDir cwd_, out_;
};

TEST_F(CliArchives, ExtractionByPatternFromTheArchivesOnly) {
  // The pattern ignores case and matches part of the name in any type, so it takes two items and a
  // spell. The files keep the spelling of the archived names.
  Result r = run({"--biff-get", "sw1h"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(read_file_bytes(out_.file("SW1H01.ITM")).size(), 0x20u);
  // The archive's copy, not the override one.
  EXPECT_EQ(read_file_bytes(out_.file("SW1H02.ITM")).size(), 0x20u);
  EXPECT_EQ(read_file_bytes(out_.file("Sw1h01.SPL")), "spell bytes");
  EXPECT_TRUE(contains(r.out, "[" + out_.path() + "/SW1H01.ITM] created from [" + game_ +
                                  "/data/items.bif]\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "POTN08"));
}

TEST_F(CliArchives, ExtractionOfSingleNames) {
  // Lower-case names find the upper-case resources, and the files get the stored spelling. The
  // unknown name is reported while the other two are still extracted.
  Result r = run({"--biff-get", "tiles.tis", "--biff-get", "enc.2da", "--biff-get", "nothing.itm"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(read_file_bytes(out_.file("TILES.TIS")), std::string(10, 't'));
  EXPECT_EQ(read_file_bytes(out_.file("ENC.2DA")), "2DA V1.0\nplain text\n");
  EXPECT_TRUE(contains(r.out, "[nothing.itm] --biff-get error: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "[" + out_.path() + "/ENC.2DA] created from [")) << r.out;
}

TEST(CliInspect, FailedExtractionLeavesFilesAsTheyWere) {
  // GHOST points past the end of its archive.
  GameBuilder b;
  const std::string game = b.add_biff("data\\x.bif", {{"REAL", "ITM", "real"}})
                               .add_key_resource("GHOST", "ITM", 0, 99)
                               .set_tlk({tlk_entry("zero")})
                               .build();
  TempDir out_;
  // No --out is given in this run, so extraction goes to the working folder, where this file
  // already has the name GHOST would get.
  write_file_bytes(out_.file("GHOST.ITM"), "keep me");
  Result r = run_in(out_.path(), {"--game", game, "--biff-get", "ghost", "--biff-get", "bad\\(",
                                  "--biff-get", "nothing/../x.2da"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // The old content must survive: a failed read may neither empty nor remove the existing file.
  EXPECT_EQ(read_file_bytes(out_.file("GHOST.ITM")), "keep me");
  EXPECT_TRUE(contains(r.out, "[GHOST.ITM] --biff-get error: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "[nothing/../x.2da] --biff-get error: ")) << r.out;
  // A pattern that does not compile is reported and the others still run.
  EXPECT_TRUE(contains(r.out, "\nERROR: \\( group not closed by \\)\n")) << r.out;
}

TEST(CliInspect, ExtractionStaysInTheOutputFolder) {
  // A KEY name with a folder in it is not written outside the output folder.
  GameBuilder b;
  const std::string game = b.add_biff("data\\x.bif", {{"../EVIL", "ITM", "outside"}})
                               .set_tlk({tlk_entry("zero")})
                               .build();
  // The output folder sits one level down, so a write through ../ would land in top, where the
  // test can look for it.
  TempDir top;
  make_dirs(top.file("out"));
  Result r = run_in(top.path(), {"--game", game, "--out", "out", "--biff-get", "\\.\\./"});
  EXPECT_TRUE(contains(r.out, "[../EVIL.ITM] --biff-get error: ")) << r.out;
  // The exception from reading stands for the file being absent.
  EXPECT_THROW(read_file_bytes(top.file("EVIL.ITM")), std::runtime_error);
}

TEST_F(CliArchives, ContentSearchByTextOrValue) {
  const std::string warning =
      "WARNING: Please specify both --biff-type EXT and (--biff-str STRING or --biff-short-at "
      "OFFSET)\n";
  struct Case {
    std::vector<std::string> args;
    std::string expect;  // part of the output
    bool warned;
  };
  // Text is a pattern, so Drag.n finds Dragon. A value of 0 is a real search and matches the zero
  // bytes of SW1H01. An offset of 0 expects the warning even though the value and the offset are
  // both on the command line.
  const std::vector<Case> cases = {
      {{"--biff-type", "ITM", "--biff-str", "Drag.n"}, "  POTN08.ITM in [", false},
      {{"--biff-type", "ITM", "--biff-value", "300", "--biff-value-at", "10"}, "  SW1H01.ITM in [",
       false},
      {{"--biff-type", "ITM", "--biff-value", "0", "--biff-value-at", "5"}, "SW1H01.ITM in [",
       false},
      {{"--biff-type", "ITM"}, "", true},
      {{"--biff-type", "ITM", "--biff-value", "7", "--biff-value-at", "0"}, "", true},
      {{"--biff-str", "dragon"}, "", true},
  };
  for (const Case& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(contains(r.out, warning), c.warned) << c.args[0] << r.out;
    if (!c.expect.empty()) {
      // Reading args[3] is in range only because each row with expected text has at least four
      // arguments; the two-argument rows leave it empty.
      EXPECT_TRUE(contains(r.out, c.expect)) << c.args[3] << r.out;
    }
  }
}

TEST(CliInspect, ScriptPatchCreationAndApplication) {
  std::string from, to;
  for (int i = 0; i < 60; ++i) {
    from += "IF\nTrue()\nTHEN\nRESPONSE #" + std::to_string(i) + "\nEND\n";
    // Only block 30 differs, with response 99 in place of 30, so the patch needs a single chunk in
    // the middle of a long script.
    to += "IF\nTrue()\nTHEN\nRESPONSE #" + std::to_string(i == 30 ? 99 : i) + "\nEND\n";
  }
  GameBuilder b;
  b.add_override("OLD.BCS", from).add_override("NEW.BCS", to);
  // OTHER.BCS shares too little with the patched script for the chunk to be placed, which gives
  // the failing case below.
  b.add_override("OTHER.BCS", "IF\nFalse()\nTHEN\nEND\n").set_tlk({tlk_entry("zero")});
  const std::string game = b.build();

  Result made = run_in(game, {"--bcmp-from", "old.bcs", "--bcmp-to", "new.bcs"});
  EXPECT_EQ(made.code, 0) << made.out << made.err;
  EXPECT_TRUE(contains(made.out, "// TP2 patch to turn old.bcs into new.bcs.  For example using:\n"
                                 "COPY_EXISTING ~old.bcs~ ~override/old.bcs~\n"
                                 "\tAPPLY_BCS_PATCH ~new.bcs.patch~\n"))
      << made.out;
  const std::string patch = read_file_bytes(game + "/new.bcs.patch");
  // The patch starts directly with a chunk header, with no file names above it.
  EXPECT_EQ(patch.rfind("@@ -", 0), 0u) << patch;
  // In the override folder the patch can be named as a game resource, patch.txt, in the runs
  // below.
  write_file_bytes(game + "/override/PATCH.TXT", patch);

  struct Case {
    std::string orig;
    std::string expect;
    bool saved;
  };
  // The same patch meets a script it fits, one that already has the change and one it cannot fit.
  // All three runs exit with 0, so the message tells them apart.
  const std::vector<Case> cases = {
      {"old.bcs", "Saving new file to old.bcs.new\n", true},
      {"new.bcs",
       "WARNING: 1 chunks in patch file patch.txt already applied.\nFile new.bcs unchanged by "
       "patch patch.txt.\n",
       false},
      {"other.bcs",
       "ERROR: Cannot apply patch patch.txt (1 bad chunks).\nFailed to patch file [other.bcs] "
       "with patch [patch.txt] : Cannot Apply Patch\n",
       false},
  };
  for (const Case& c : cases) {
    Result r = run_in(game, {"--bcmp-orig", c.orig, "--bcmp-patch", "patch.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, c.expect)) << r.out;
    if (c.saved) {
      EXPECT_EQ(read_file_bytes(game + "/" + c.orig + ".new"), to);
    }
  }
  // A resource that cannot be found ends the run.
  Result missing = run_in(game, {"--bcmp-from", "old.bcs", "--bcmp-to", "nope.bcs"});
  EXPECT_TRUE(contains(missing.out, "\nFATAL ERROR: resource [nope.bcs] not found for 'BCS patch "
                                    "command'\n"))
      << missing.out;
  // A patch that cannot be written is reported and the run goes on.
  write_file_bytes(game + "/override/nowhere/x.bcs", "IF\nTrue()\nTHEN\nEND\n");
  // The patch is named after the target, nowhere/x.bcs.patch, relative to the working folder. Only
  // override has a folder called nowhere, so the write fails. The --string at the end proves that
  // later commands still run.
  Result unwritable =
      run_in(game, {"--bcmp-from", "old.bcs", "--bcmp-to", "nowhere/x.bcs", "--string", "0"});
  EXPECT_TRUE(contains(unwritable.out, "create_patch: couldn't create patch: ")) << unwritable.out;
  EXPECT_TRUE(contains(unwritable.out, "Failed to create patch for [old.bcs] to [nowhere/x.bcs] : "))
      << unwritable.out;
  EXPECT_TRUE(contains(unwritable.out, "String #0 is ~zero~\n")) << unwritable.out;
}

TEST(CliInspect, ScriptPatchBetweenRealScripts) {
  const std::string demo = fixture_path("gemrb-demo");
  if (!have_fixture("gemrb-demo/chitin.key")) GTEST_SKIP() << "no fixtures at " << demo;
  TempDir cwd;
  Result made = run_in(cwd.path(), {"--game", demo, "--bcmp-from", "ar0100.bcs", "--bcmp-to",
                                    "cav0end.bcs"});
  // Stops here on failure, because the second run needs the patch this one writes.
  ASSERT_TRUE(contains(made.out, "\tAPPLY_BCS_PATCH ~cav0end.bcs.patch~\n")) << made.out;
  // Here the patch is named by a path into the working folder, not looked up in the override
  // folder as in the test above.
  Result applied = run_in(cwd.path(), {"--game", demo, "--bcmp-orig", "ar0100.bcs",
                                       "--bcmp-patch", "./cav0end.bcs.patch"});
  EXPECT_TRUE(contains(applied.out, "Saving new file to ar0100.bcs.new\n")) << applied.out;
  // Applying the patch must give the target script back byte for byte, even between two scripts
  // that were not made from each other by the test.
  EXPECT_EQ(read_file_bytes(cwd.file("ar0100.bcs.new")),
            read_file_bytes(demo + "/override/cav0end.bcs"));
}

}  // namespace
}  // namespace tarvo::test
