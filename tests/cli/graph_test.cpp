// tarvo-graph run as an author would: the demo game's riddler dialogue by name and as a
// file, every state and transition in the graph, SVG through dot where Graphviz is installed,
// and the errors.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// The program is expected beside tarvo, under the same path with this suffix.
const std::string kGraph = std::string(TARVO_BINARY) + "-graph";

// Runs the program in cwd, so relative names in args and --out resolve there. The fixed argv0
// keeps the build path out of the messages that the tests compare.
Result graph(const std::string& cwd, std::vector<std::string> args) {
  Invocation inv;
  inv.program = kGraph;
  inv.argv0 = "tarvo-graph";
  inv.cwd = cwd;
  inv.args = std::move(args);
  return run(inv);
}

// Reads a little-endian number; the caller makes sure that four bytes exist at the offset. Going
// through uint8_t stops a signed char from spreading its sign bit, and the top byte is widened
// before the shift so that it cannot overflow an int. The bytes 2C 01 00 00 give 300.
uint32_t u32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

TEST(GraphProgram, RiddlerHasEveryStateAndTransition) {
  if (!have_fixture("gemrb-demo/override/riddler.dlg")) GTEST_SKIP() << "no gemrb-demo fixture";
  TempDir dir;
  const std::string game = fixture_path("gemrb-demo");
  const Result by_name = graph(dir.path(), {"--game", game, "riddler", "--out", "r.dot"});
  ASSERT_EQ(by_name.code, 0) << by_name.err;
  // With --out the graph goes to the file and standard output stays empty.
  EXPECT_EQ(by_name.out, "");
  const std::string dot = read_file_bytes(dir.file("r.dot"));
  // The file's own counts: states at 8, transitions at 16.
  const std::string dlg = read_file_bytes(fixture_path("gemrb-demo/override/riddler.dlg"));
  const uint32_t states = u32(dlg, 8), transitions = u32(dlg, 16);
  // Guards the loop below, which would pass without checking anything if the count were 0.
  ASSERT_GT(states, 10u);
  for (uint32_t s = 0; s < states; ++s) {
    // The pattern includes the indent and the label, so it matches where a state is defined and
    // not where an arrow points to it.
    EXPECT_EQ(count(dot, "    \"RIDDLER:" + std::to_string(s) + "\" [label=\"" + std::to_string(s) + ": "), 1u) << s;
  }
  // States count from 0, so the number equal to the count must not exist. The closing quote keeps
  // a longer number from matching.
  EXPECT_EQ(count(dot, "    \"RIDDLER:" + std::to_string(states) + "\""), 0u);
  EXPECT_EQ(count(dot, " -> "), transitions);
  EXPECT_NE(dot.find("Greetings, <CHARNAME>."), std::string::npos) << dot;

  // The same file named by path, without a game, to standard output.
  const Result by_file = graph(dir.path(), {"--nogame", fixture_path("gemrb-demo/override/riddler.dlg")});
  ASSERT_EQ(by_file.code, 0) << by_file.err;
  EXPECT_EQ(count(by_file.out, " -> "), transitions);
  // Without a game there is no string table, so the label shows a string number after # in place
  // of the text.
  EXPECT_NE(by_file.out.find("\"RIDDLER:0\" [label=\"0: #"), std::string::npos) << by_file.out;

  // Placed last so that the checks that do not need Graphviz have already run.
  if (std::system("command -v dot >/dev/null 2>&1") != 0) GTEST_SKIP() << "Graphviz's dot is not installed";
  const Result svg = graph(dir.path(), {"--game", game, "--svg", "riddler"});
  ASSERT_EQ(svg.code, 0) << svg.err;
  EXPECT_NE(svg.out.find("<svg"), std::string::npos);
  // Graphviz marks each edge it draws with this class, so the picture can be counted like the
  // text.
  EXPECT_EQ(count(svg.out, "class=\"edge\""), transitions);
}

TEST(GraphProgram, Errors) {
  TempDir dir;
  write_file_bytes(dir.file("bad.dlg"), "not a dialogue");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Mistakes in the command line return 2, failures while working return 1. A bare name such as
  // missing is looked up as the resource MISSING.DLG, while bad.dlg is read as a file and rejected
  // for its content.
  const std::vector<Case> cases = {
      {{}, 2, "tarvo-graph: no dialogue named.\nusage: tarvo-graph"},
      {{"--bogus", "x"}, 2, "tarvo-graph: unknown option `--bogus'.\n"},
      {{"--nogame", "bad.dlg"}, 1, "tarvo-graph: [bad.dlg] is not a DLG V1.0 file\n"},
      {{"--nogame", "missing"}, 1, "tarvo-graph: resource [MISSING.DLG] not found for 'dialogue graph'\n"},
      {{"--game", dir.path(), "x"}, 1, "tarvo-graph: Unable to find CHITIN.KEY"},
  };
  for (const Case& c : cases) {
    const Result r = graph(dir.path(), c.args);
    EXPECT_EQ(r.code, c.code) << c.err;
    // The expected text may be just the beginning of a longer message, such as the usage.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.err;
  }
}

}  // namespace
}  // namespace tarvo::test
