// Whole-program runs over source files as players' and authors' editors write them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// Checks that a leading byte-order mark changes nothing for translation, script, dialogue and TP2
// sources. The first test runs each source twice, without and with the mark, and compares the
// results; it needs the demo game. The second installs a marked TP2 into a generated game, so it
// runs without that fixture.
const std::string kDemo = fixture_path("gemrb-demo");
const std::string kBom = "\xEF\xBB\xBF";

// Every kind of source file compiles the same with and without a UTF-8 byte-order mark.
TEST(CliSourceFiles, AByteOrderMarkAtTheStartIsSkipped) {
  if (!have_fixture("gemrb-demo/chitin.key")) GTEST_SKIP() << "no fixtures at " << kDemo;
  struct Source {
    std::string name;
    std::string text;
    std::vector<std::string> args;  // after the file
    std::string output;             // what it writes, compared between the two runs
  };
  const std::vector<Source> sources = {
      {"t.tra", "@1 = ~Hello~\n", {"--testtrans"}, ""},
      {"s.baf", "IF\n  Global(\"x\",\"GLOBAL\",1)\nTHEN\n  RESPONSE #100\n    SetGlobal(\"x\",\"GLOBAL\",2)\nEND\n",
       {}, "s.bcs"},
      {"d.d", "BEGIN ~bomdlg~\nIF ~~ THEN BEGIN 0 SAY ~Hi~ IF ~~ THEN EXIT END\n", {}, "BOMDLG.dlg"},
  };
  for (const Source& s : sources) {
    // Index 0 holds the output of the plain run and index 1 that of the marked one.
    std::string outputs[2];
    for (int with_bom = 0; with_bom < 2; ++with_bom) {
      // A fresh directory for each run means the marked run cannot pass on a file left by the
      // plain one.
      TempDir dir;
      write_file_bytes(dir.file(s.name), (with_bom ? kBom : "") + s.text);
      std::vector<std::string> args = {"--game", kDemo, "--out", dir.path(), s.name};
      args.insert(args.end(), s.args.begin(), s.args.end());
      Result r = run_in(dir.path(), args);
      EXPECT_EQ(r.code, 0) << s.name << "\n" << r.out << r.err;
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << s.name << "\n" << r.out;
      // Exit code 0 alone would not show that the file was read, so the parse message is required
      // too.
      EXPECT_NE(r.out.find("[" + s.name + "] parsed"), std::string::npos) << s.name << r.out;
      // The translation file names no output, so both slots stay empty and it is judged by exit
      // code and console alone.
      if (!s.output.empty()) outputs[with_bom] = read_file_bytes(dir.file(s.output));
    }
    EXPECT_EQ(outputs[0], outputs[1]) << s.name;
  }
}

TEST(CliSourceFiles, ATp2FileWithAByteOrderMarkInstalls) {
  GameBuilder builder;
  builder.set_tlk({});
  const std::string game = builder.build();
  // The TP2 copies itself, so copied.txt needs no other input, and its presence shows that the
  // component's actions ran.
  write_file_bytes(game + "/m.tp2",
                   kBom + "BACKUP ~bak~ AUTHOR ~me~\nBEGIN ~one~\nCOPY ~m.tp2~ ~copied.txt~\n");
  Result r = run_in(game, {"--yes", "m.tp2"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("SUCCESSFULLY INSTALLED"), std::string::npos) << r.out;
  EXPECT_TRUE(exists(game + "/copied.txt"));
}

}  // namespace
}  // namespace tarvo::test
