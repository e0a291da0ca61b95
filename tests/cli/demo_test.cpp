// The demo (demo/run.sh, what `make demo` runs): generates the demo game, installs every
// component of the demo mod in each of its languages, uninstalls them all and compares the
// game with its pristine copy. The comparison is also redone here, independently of the
// script, so that a script that checks too little cannot pass.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

std::string build_dir() {
  const std::string tarvo = TARVO_BINARY;
  return tarvo.substr(0, tarvo.rfind('/'));
}

// demo/run.sh of the source tree this test was compiled from.
std::string demo_script() {
  std::string here = __FILE__;  // .../tests/cli/demo_test.cpp
  for (int i = 0; i < 3 && here.rfind('/') != std::string::npos; ++i) here.resize(here.rfind('/'));
  return here + "/demo/run.sh";
}

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

Result run_demo(const std::vector<std::string>& args, const std::string& cwd) {
  Invocation inv;
  inv.program = "/bin/bash";
  inv.argv0 = "bash";
  inv.args = {demo_script()};
  inv.args.insert(inv.args.end(), args.begin(), args.end());
  inv.cwd = cwd;
  return run(inv);
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

#define REQUIRE_DEMO()                                                                    \
  if (!executable(TARVO_BINARY) || !executable(build_dir() + "/tarvo-mkgame"))            \
    GTEST_SKIP() << "tarvo or tarvo-mkgame is not built (" << TARVO_BINARY << ")";         \
  if (access(demo_script().c_str(), R_OK) != 0)                                           \
  GTEST_SKIP() << "no demo script at " << demo_script()

TEST(Demo, InstallsEverythingInEachLanguageAndGivesTheGameBack) {
  REQUIRE_DEMO();
  struct Case {
    const char* language;
    const char* chosen;     // the engine's line for the chosen language
    const char* item_name;  // the lantern's new name, from that language's TRA file
  } cases[] = {
      {"0", "Using Language [English]", "~Tarvo's Lantern~"},
      {"1", "Using Language [Suomi (Finnish)]", "~Tarvon lyhty~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    TempDir dir;
    // Started from an unrelated folder: the script finds the repository and build itself.
    const Result r = run_demo({"--build", build_dir(), "--dir", dir.path(), "--language", c.language},
                              dir.path());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nDEMO PASSED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.chosen), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("String #201 is ") + c.item_name), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DisplayStringHead(Myself,4)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| BEGIN ~TVGUARD~"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| 2  TVLANTERN 203 204 205 CLABLT01 2 0x00004000 43\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("| 0x4002 TVLANTERN\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| IT00005: 3 in stock, unlimited 0\n"), std::string::npos) << r.out;

    // Redone here: the game holds the same files, byte for byte, as its pristine copy
    // (besides the mod's own files, its setup program with the log it wrote, and the
    // install log), and dialog.tlk is the pristine table with the added strings after it.
    const std::string game = dir.file("demo-game");
    const std::string pristine = dir.file("demo-pristine");
    const std::vector<std::string> skip = {"TarvoDemo",  "TarvoDemo.tp2",   "Tarvo.log",
                                           "dialog.tlk", "setup-TarvoDemo", "SETUP-TARVODEMO.DEBUG"};
    EXPECT_TRUE(exists(game + "/SETUP-TARVODEMO.DEBUG")) << "not installed by its setup program";
    const Snapshot before = snapshot_tree(pristine, skip);
    const Snapshot after = snapshot_tree(game, skip);
    EXPECT_TRUE(before.count("CHITIN.KEY") && before.count("<dir> override") &&
                before.count("<dir> data"));
    EXPECT_EQ(after, before);

    const std::string p = read_file_bytes(pristine + "/dialog.tlk");
    const std::string g = read_file_bytes(game + "/dialog.tlk");
    const uint32_t count = u32_at(p, 10), p_data = u32_at(p, 14), g_data = u32_at(g, 14);
    ASSERT_EQ(u32_at(g, 10), count + 6) << "the mod adds six strings (three are the kit's)";
    EXPECT_EQ(g.substr(0, 10), p.substr(0, 10));
    EXPECT_EQ(g.substr(18, count * 26), p.substr(18, count * 26));
    EXPECT_EQ(g.substr(g_data, p.size() - p_data), p.substr(p_data));

    // What was installed was logged, and is logged as removed.
    const std::string log = read_file_bytes(game + "/Tarvo.log");
    EXPECT_NE(log.find("// Recently Uninstalled: ~TARVODEMO.TP2~ #" + std::string(c.language) +
                       " #6 // "),
              std::string::npos)
        << log;
  }
}

TEST(Demo, MissingProgramsOrBadArgumentsFailClearly) {
  REQUIRE_DEMO();
  TempDir dir;
  Result r = run_demo({"--build", dir.path(), "--dir", dir.file("out")}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("DEMO FAILED: " + dir.path() + "/tarvo is missing: run 'make build'"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(r.out.find("DEMO PASSED"), std::string::npos);

  r = run_demo({"--build", build_dir(), "--dir", dir.file("out"), "--language", "7"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the language must be 0 (English) or 1 (Suomi), not '7'"),
            std::string::npos)
      << r.err;

  r = run_demo({"--what"}, dir.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("usage: bash demo/run.sh"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::test
