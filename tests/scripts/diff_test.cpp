#include "scripts/diff.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

// "L1\nL2\n..." for the numbers given.
std::string lines(std::initializer_list<int> numbers) {
  std::string out;
  for (int n : numbers) out += "L" + std::to_string(n) + "\n";
  return out;
}

std::string range(int from, int to) {
  std::string out;
  for (int n = from; n <= to; ++n) out += "L" + std::to_string(n) + "\n";
  return out;
}

TEST(Diff, UnifiedTextOfSmallChanges) {
  struct Case {
    std::string from, to;
    int context;
    std::string diff;
  };
  const std::vector<Case> cases = {
      {"a\nb\nc\n", "a\nb\nc\n", 3, ""},
      {"a\nb\nc\n", "a\nB\nc\n", 1, "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"a\nb\nc\n", "a\nB\nc\n", 0, "@@ -2,1 +2,1 @@\n-b\n+B\n"},
      // An empty side: its start is the line before the change.
      {"", "x\n", 3, "@@ -0,0 +1,1 @@\n+x\n"},
      {"a\nb\n", "a\n", 0, "@@ -2,1 +1,0 @@\n-b\n"},
      // A last line without a line end.
      {"a\nb", "a\nb\n", 3, "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      // Changes 2 * context lines apart share a hunk; further apart they do not.
      {range(1, 6), lines({1, 20, 3, 4, 50, 6}), 1,
       "@@ -1,6 +1,6 @@\n L1\n-L2\n+L20\n L3\n L4\n-L5\n+L50\n L6\n"},
      {range(1, 7), lines({1, 20, 3, 4, 5, 60, 7}), 1,
       "@@ -1,3 +1,3 @@\n L1\n-L2\n+L20\n L3\n@@ -5,3 +5,3 @@\n L5\n-L6\n+L60\n L7\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_diff(c.from, c.to, c.context), c.diff) << c.from << "->" << c.to;
  }
}

// Random texts over a few distinct lines (so that the edit script has real choices), with
// and without a last line end: every diff applies forwards to give the new text and in
// reverse to give the old one, with nothing rejected.
TEST(Diff, EveryDiffAppliesBothWays) {
  std::mt19937 rng(1234);
  auto random_text = [&]() {
    std::string out;
    const int n = static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) out += std::string(1, static_cast<char>('a' + rng() % 4)) + "\n";
    if (!out.empty() && rng() % 4 == 0) out.pop_back();
    if (rng() % 8 == 0) out += "\r\n";
    return out;
  };
  for (int i = 0; i < 400; ++i) {
    const std::string a = random_text(), b = random_text();
    const int context = static_cast<int>(rng() % 4);
    const std::string d = make_diff(a, b, context);
    const PatchOutcome forward = apply_patch(a, d);
    ASSERT_EQ(forward.text, b) << "case " << i << "\n" << d;
    ASSERT_EQ(forward.rejects, "") << "case " << i;
    const PatchOutcome back = apply_patch(b, d, true);
    ASSERT_EQ(back.text, a) << "case " << i << "\n" << d;
    ASSERT_EQ(back.rejects, "") << "case " << i;
  }
}

TEST(Diff, LargeTextsDiffQuickly) {
  std::string a, b;
  for (int i = 0; i < 100000; ++i) {
    a += "IF True() THEN RESPONSE #" + std::to_string(i) + "\n";
    b += "IF True() THEN RESPONSE #" + std::to_string(i % 1000 == 0 ? -i : i) + "\n";
  }
  const std::string d = make_diff(a, b, 20);
  EXPECT_EQ(apply_patch(a, d).text, b);
}

TEST(Diff, HunksFindTheirPlaceAfterOtherChanges) {
  const std::string base = range(1, 60);
  std::string changed = base;
  changed.replace(changed.find("L30\n"), 4, "NEW\n");
  const std::string near_start = lines({1, 2}) + "X\n" + range(3, 60);
  // Blocks added at the top move every hunk, also the one made at the start of the text.
  const std::string moved = "T1\nT2\n" + near_start;
  const PatchResult r = do_patch(moved, make_diff(base, changed, 20), false);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.text.substr(0, 6), "T1\nT2\n");
  EXPECT_NE(r.text.find("L29\nNEW\nL31\n"), std::string::npos);
  const PatchResult start = do_patch(moved, make_diff(near_start, range(1, 60), 20), false);
  EXPECT_EQ(start.failed, 0);
  EXPECT_EQ(start.already_applied, 0);
  EXPECT_EQ(start.text, "T1\nT2\n" + range(1, 60));
}

TEST(DoPatch, CountsFailedAndAlreadyAppliedChunks) {
  const std::string a = range(1, 100);
  std::string b = a;
  b.replace(b.find("L50\n"), 4, "FIFTY\n");
  b += "END\n";  // an addition at the very end: its hunk has no trailing context
  b.insert(0, "TOP\n");
  const std::string patch = make_diff(a, b, 20);
  ConsoleCapture quiet;

  struct Case {
    const char* what;
    std::string base;
    std::string text;
    int failed, already;
  };
  std::string half = a;  // the middle change made, the others not
  half.replace(half.find("L50\n"), 4, "FIFTY\n");
  std::string broken = a;  // the middle hunk's context is gone
  broken.replace(broken.find("L45\n"), 4, "XX\n");
  std::string broken_patched = b;
  broken_patched.replace(broken_patched.find("L45\n"), 4, "XX\n");
  broken_patched.replace(broken_patched.find("FIFTY\n"), 6, "L50\n");
  const std::vector<Case> cases = {
      {"fresh", a, b, 0, 0},
      {"all there", b, b, 0, 3},
      {"some there", half, b, 0, 1},
      {"one fails, the others apply", broken, broken_patched, 1, 0},
      {"empty patch", a, a, 0, 0},
  };
  for (const Case& c : cases) {
    const PatchResult r = do_patch(c.base, std::string(c.what) == "empty patch" ? "" : patch, false);
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.failed, c.failed) << c.what;
    EXPECT_EQ(r.already_applied, c.already) << c.what;
  }
}

TEST(DoPatch, ReportsEachRejectedChunk) {
  const std::string patch = "--- a\n+++ b\n@@ -1,2 +1,2 @@\n x\r\n-y\n+z\n";
  struct Case {
    std::string base;
    bool verbose;
    std::string printed;
  };
  const std::string chunk = "    @@ -1,2 +1,2 @@\n     x\n    -y\n    +z\n\n";
  const std::vector<Case> cases = {
      {"x\r\nz\n", false, "*** CHUNK ALREADY APPLIED:\n"},
      {"x\r\nz\n", true, "*** CHUNK ALREADY APPLIED:\n" + chunk},
      {"q\nr\n", true, "!!! FAILED PATCH CHUNK:\n" + chunk},
  };
  for (const Case& c : cases) {
    ConsoleCapture capture;
    do_patch(c.base, patch, c.verbose);
    EXPECT_EQ(capture.text(), c.printed) << c.base;
  }
}

TEST(ApplyPatch, MalformedHunksAreErrors) {
  for (const char* patch : {
           "@@ -1,2 +1,2 @@\n a\n",              // ends early
           "@@ -1,1 +1,2 @@\n a\n-b\n",            // more removed lines than the header says
           "@@ -1,1 +1,1 @@\n-a\n?b\n",           // a line of no kind
           "@@ -1,2 +1,2 @@\n\\ No newline at end of file\n a\n b\n",
       }) {
    EXPECT_THROW(apply_patch("a\nb\n", patch), Error) << patch;
  }
  // Lines outside hunks are not hunks: nothing to apply.
  EXPECT_EQ(apply_patch("a\n", "diff a b\n@@ bogus\n").text, "a\n");
}

TEST(CreatePatch, WritesTheDiffOrFailsWithNotFound) {
  test::TempDir dir;
  create_patch("a\nb\n", "a\nc\n", dir.file("x.bcs.patch"), 20);
  EXPECT_EQ(test::read_file_bytes(dir.file("x.bcs.patch")), "@@ -1,2 +1,2 @@\n a\n-b\n+c\n");

  ConsoleCapture capture;
  EXPECT_THROW(create_patch("a\n", "b\n", dir.file("missing/x.patch"), 20), NotFound);
  EXPECT_EQ(capture.text().rfind("create_patch: couldn't create patch: ", 0), 0u) << capture.text();
}

}  // namespace
}  // namespace tarvo
