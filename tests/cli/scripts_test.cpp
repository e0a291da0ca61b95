// Whole-program runs of script compiling (BAF inputs) and decompiling (BCS inputs).
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

const std::string kDemo = fixture_path("gemrb-demo");

bool have_demo() { return have_fixture("gemrb-demo/chitin.key"); }

std::vector<std::string> files_with_ext(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // The strict size test keeps the subtraction from wrapping and drops a file named only by
      // the extension. For "ar0100.bcs" and ".bcs" the tail is compared from index 6 and "ar0100"
      // is stored. The match is case-sensitive.
      if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
        out.push_back(name.substr(0, name.size() - ext.size()));
      }
    }
    closedir(d);
  }
  return out;
}

TEST(CliScripts, DemoSourcesCompileToTheShippedScripts) {
  if (!have_demo()) GTEST_SKIP() << "no fixtures at " << kDemo;
  TempDir dir;
  std::vector<std::string> args = {"--game", kDemo, "--out", dir.path()};
  for (const char* name : {"ar0100", "cav0end", "scene01"}) {
    args.push_back(kDemo + "/override/source/" + name + ".baf");
  }
  Result r = run_in(dir.path(), args);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const char* name : {"ar0100", "cav0end", "scene01"}) {
    EXPECT_EQ(read_file_bytes(dir.file(std::string(name) + ".bcs")),
              read_file_bytes(kDemo + "/override/" + name + ".bcs"))
        << name;
  }
}

TEST(CliScripts, EveryDemoScriptDecompilesAndCompilesBackToItsBytes) {
  if (!have_demo()) GTEST_SKIP() << "no fixtures at " << kDemo;
  const std::vector<std::string> names = files_with_ext(kDemo + "/override", ".bcs");
  // An unreadable directory also gives an empty list, and without this check the loops below would
  // compare nothing.
  ASSERT_FALSE(names.empty());
  for (const char* style : {"BG", "PST", "IWD2"}) {
    TempDir dir;
    std::vector<std::string> decompile = {"--game", kDemo, "--script-style", style, "--out",
                                          dir.path()};
    for (const auto& n : names) decompile.push_back(kDemo + "/override/" + n + ".bcs");
    Result r = run_in(dir.path(), decompile);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // The demo game lacks some IDS files: their lookups report, but every script prints.
    ASSERT_EQ(r.out.find("problem printing"), std::string::npos) << style << r.out;

    TempDir back;
    std::vector<std::string> compile = {"--game", kDemo, "--script-style", style, "--out",
                                        back.path()};
    for (const auto& n : names) compile.push_back(dir.file(n + ".baf"));
    r = run_in(back.path(), compile);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // For PST and IWD2 the test ends at a clean exit from both runs; bytes are compared for BG
    // alone.
    if (std::string(style) != "BG") continue;  // other styles write other object layouts
    for (const auto& n : names) {
      EXPECT_EQ(read_file_bytes(back.file(n + ".bcs")),
                read_file_bytes(kDemo + "/override/" + n + ".bcs"))
          << n;
    }
  }
}

TEST(CliScripts, NocomLeavesNoComments) {
  if (!have_demo()) GTEST_SKIP() << "no fixtures at " << kDemo;
  TempDir dir;
  Result r = run_in(dir.path(), {"--game", kDemo, "--nocom", "--out", dir.path(),
                                 kDemo + "/override/ar0100.bcs"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(read_file_bytes(dir.file("ar0100.baf")).find("//"), std::string::npos);
}

TEST(CliScripts, ABrokenScriptIsReportedAndWritesNothing) {
  if (!have_demo()) GTEST_SKIP() << "no fixtures at " << kDemo;
  TempDir dir;
  // The parenthesis after True is never closed. This file is named first on the command line, so
  // the valid good.baf shows whether the run went on after the failure.
  write_file_bytes(dir.file("bad.baf"), "IF\n  True(\nTHEN\n  RESPONSE #100\n    NoAction()\nEND\n");
  write_file_bytes(dir.file("good.baf"), "IF\n  True()\nTHEN\n  RESPONSE #100\n    NoAction()\nEND\n");
  Result r = run_in(dir.path(), {"--game", kDemo, "bad.baf", "good.baf"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("ERROR: problem loading [bad.baf]: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nFATAL ERROR: "), std::string::npos) << r.out;
  struct stat st;
  // A nonzero result from stat means no such output was left behind.
  EXPECT_NE(stat(dir.file("bad.bcs").c_str(), &st), 0);
  EXPECT_NE(stat(dir.file("good.bcs").c_str(), &st), 0);  // the run stopped at the first failure
}

// A broken IDS file is reported once, not once for every value of a script that names it.
TEST(CliScripts, ABrokenIdsFileIsReportedOncePerRun) {
  if (!have_demo()) GTEST_SKIP() << "no fixtures at " << kDemo;
  TempDir dir;
  std::string baf;
  // Twenty identical blocks make twenty uses of the same speed value, so a report per value would
  // be counted 20 times instead of once.
  for (int i = 0; i < 20; ++i) {
    baf += "IF\n  True()\nTHEN\n  RESPONSE #100\n    MoveViewPoint([10.10],0)\nEND\n";
  }
  write_file_bytes(dir.file("v.baf"), baf);
  // This compile must come before the broken SCROLL.IDS is written, so that only the second run
  // can meet it.
  Result r = run_in(dir.path(), {"--game", kDemo, "v.baf"});
  ASSERT_TRUE(exists(dir.file("v.bcs"))) << r.out;
  // The decompiler names the speed through SCROLL.IDS, which is broken here.
  write_file_bytes(dir.file("SCROLL.IDS"), "IDS V1.0\n0 SLOW\nbroken\"line\n");
  make_dirs(dir.file("out"));
  // The search option is what brings the temporary directory's SCROLL.IDS into the lookup.
  r = run_in(dir.path(), {"--game", kDemo, "--search", dir.path(), "v.bcs", "--out", "out"});
  EXPECT_EQ(count(r.out, "LEXER ERROR"), 1u) << r.out;
}

}  // namespace
}  // namespace tarvo::test
