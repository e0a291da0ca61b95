// A stack of small overlapping components installed, uninstalled and re-installed in random
// order (fixed seeds), answering the component questions as a player would. Every run must
// leave Tarvo.log listing exactly what was installed, and uninstalling everything at the end
// must give back the pristine game byte for byte (dialog.tlk: every original string).
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

constexpr int kComponents = 40;
const std::set<int> kFailing = {7, 23};
const std::vector<std::string> kStrings = {"zero", "one", "two", "three", "four"};

// Two actions per component, chosen so that many components write the same files: new files
// under names in several cases, archived items, an override item, a table, new and changed
// strings.
std::string action(int i, int kind) {
  const std::string n = std::to_string(i);
  switch (kind % 6) {
    case 0: return "  COPY ~stack/f" + std::to_string(i % 5) + ".itm~ ~override/" +
                   (i % 2 ? "SHARED" : "shared") + std::to_string(i % 3) + (i % 4 ? ".itm" : ".ITM") +
                   "~\n";
    case 1: return "  COPY_EXISTING ~" + std::string(i % 2 ? "SW1H0" : "sw1h0") +
                   std::to_string(1 + i % 3) + ".itm~ ~override~ WRITE_BYTE " +
                   std::to_string(i % 16) + " " + std::to_string(65 + i) + "\n";
    case 2: return "  COPY_EXISTING ~" + std::string(i % 2 ? "EXIST.ITM" : "exist.itm") +
                   "~ ~override~ WRITE_BYTE " + std::to_string(i % 12) + " " + std::to_string(97 + i % 26) + "\n";
    case 3: return "  APPEND ~test.2da~ ~ROW" + n + " " + n + " 1~\n";
    case 4: return "  COPY_EXISTING ~sw1h02.itm~ ~override~ SAY 4 ~text of " + n + "~\n";
    default: return "  STRING_SET " + std::to_string(i % 5) + " ~set by " + n + "~\n";
  }
}

std::string stack_mod() {
  std::string tp2 = "BACKUP ~stack/backup~ AUTHOR ~me@example.com~\n";
  for (int i = 0; i < kComponents; ++i) {
    tp2 += "BEGIN ~C" + std::to_string(i) + "~\n" + action(i, i) + action(i, i * 7 + 3);
    if (kFailing.count(i)) tp2 += "  FAIL ~component " + std::to_string(i) + " never installs~\n";
  }
  return tp2;
}

void make_game(const std::string& dir) {
  GameBuilder b;
  b.add_biff("data\\items.bif", {res("SW1H01", "ITM", std::string(16, 'a')),
                                 res("SW1H02", "ITM", std::string(16, 'b')),
                                 res("SW1H03", "ITM", std::string(16, 'c'))});
  b.set_tlk(texts({"zero", "one", "two", "three", "four"}));
  b.add_override("Exist.itm", "EXISTING ITEM...");
  b.add_override("Test.2DA", "2DA V1.0\n*\n   A B\nOLD 0 0\n");
  for (int i = 0; i < 5; ++i) b.add_file("stack/f" + std::to_string(i) + ".itm", std::string(16, char('0' + i)));
  b.add_file("stack/setup-stack.tp2", stack_mod());
  b.build_into(dir);
}

std::set<std::string> listed(const std::string& dir) {
  const std::vector<std::string> names = logged_component_names(dir);
  return {names.begin(), names.end()};
}

Result tarvo(const std::string& dir, const std::string& answers, bool uninstall_all = false) {
  Invocation inv;
  inv.cwd = dir;
  inv.args = {"--game", ".", "--tlkout", "dialog.tlk", "--ask-every", "stack/setup-stack.tp2"};
  if (uninstall_all) inv.args.push_back("--uninstall");
  inv.input = answers;
  // The fault library without a fault only skips the flushes to disk.
  inv.env = with_fault_shim();
  return run(inv);
}

TEST(StackTest, RandomInstallsUninstallsAndReinstallsEndInThePristineGame) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    TempDir t;
    make_game(t.path());
    Snapshot pristine = snapshot_tree(t.path(), {"stack"});
    std::mt19937 rng(seed);
    std::set<int> installed;
    for (int run_no = 0; run_no < 6; ++run_no) {
      // One answer per component, in file order: a failing component is asked again after
      // its error, and then left alone.
      std::string answers;
      std::set<int> expected = installed;
      bool any_failure = false;
      for (int i = 0; i < kComponents; ++i) {
        const unsigned roll = rng() % 6;
        if (installed.count(i)) {
          if (roll == 0) {
            answers += "R\n";
          } else if (roll == 1) {
            answers += "U\n";
            expected.erase(i);
          } else {
            answers += "N\n";
          }
        } else if (roll < 2) {
          answers += "Y\n";
          if (kFailing.count(i)) {
            answers += "N\n";
            any_failure = true;
          } else {
            expected.insert(i);
          }
        } else {
          answers += "N\n";
        }
      }
      const Result r = tarvo(t.path(), answers + "\n");
      const std::string what = "seed " + std::to_string(seed) + ", run " + std::to_string(run_no);
      EXPECT_EQ(r.code, any_failure ? 1 : 0) << what << "\n" << r.out;
      std::set<std::string> names;
      for (int i : expected) names.insert("C" + std::to_string(i));
      ASSERT_EQ(listed(t.path()), names) << what << "\n" << r.out;
      installed = expected;
    }
    const Result r = tarvo(t.path(), "", true);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(listed(t.path()).empty());
    Snapshot after = snapshot_tree(t.path(), {"stack", "Tarvo.log"});
    const std::vector<std::string> strings = tlk_texts(after["dialog.tlk"]);
    ASSERT_GE(strings.size(), kStrings.size());
    EXPECT_EQ(std::vector<std::string>(strings.begin(), strings.begin() + 5), kStrings)
        << "seed " << seed;
    after.erase("dialog.tlk");
    pristine.erase("dialog.tlk");
    EXPECT_EQ(after, pristine) << "seed " << seed;
    // Nothing is left in the backup folders.
    for (const auto& [path, bytes] : snapshot_tree(t.path() + "/stack/backup")) {
      EXPECT_EQ(path.rfind("<dir> ", 0), 0u) << "seed " << seed << ": " << path;
    }
  }
}

}  // namespace
}  // namespace tarvo::test
