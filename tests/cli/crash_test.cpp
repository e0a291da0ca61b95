// Installs that are killed or run out of disk space part-way: a preloaded fault-injection
// library (tests/shim) kills tarvo right after its k-th file-system change, or makes its k-th
// and every later write fail with ENOSPC, for every k of a three-component mod that copies,
// patches, appends and changes strings. After it, a plain run must bring the game back to a
// consistent state: `--yes` gives the game a clean install gives, `--uninstall` the pristine
// game byte for byte (dialog.tlk: every original string, appended ones may stay).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

const char* kMod =
    "BACKUP ~crash/backup~ AUTHOR ~me@example.com~\n"
    "BEGIN ~Copy~\n"
    "  COPY ~crash/new.itm~ ~override~\n"
    "  COPY ~crash/new.itm~ ~override/Exist.itm~\n"
    "BEGIN ~Patch~\n"
    "  COPY_EXISTING ~sw1h01.itm~ ~override~ WRITE_BYTE 0 65\n"
    "  COPY_EXISTING ~EXIST.ITM~ ~override~ WRITE_BYTE 1 66\n"
    "  APPEND ~test.2da~ ~NEW 1 2~\n"
    "BEGIN ~Strings~\n"
    "  STRING_SET 1 ~one changed~\n"
    "  COPY_EXISTING ~sw1h01.itm~ ~override~ SAY 4 ~a new string~\n"
    "  COPY_EXISTING ~sw1h02.itm~ ~override~ WRITE_BYTE 2 67\n"
    "  APPEND ~test.2da~ ~MORE 3 4~\n";

const std::vector<std::string> kOriginalStrings = {"zero", "one", "two", "three"};

void make_game(const std::string& dir) {
  GameBuilder b;
  b.add_biff("data\\items.bif", {res("SW1H01", "ITM", std::string(16, 'a')),
                                 res("SW1H02", "ITM", std::string(16, 'b'))});
  b.set_tlk(texts({"zero", "one", "two", "three"}));
  b.add_override("Exist.itm", "EXISTING ITEM...");
  b.add_override("Test.2DA", "2DA V1.0\n*\n   A B\nOLD 0 0\n");
  b.add_file("crash/new.itm", "NEW ITEM BYTES..");
  b.add_file("crash/setup-crash.tp2", kMod);
  b.build_into(dir);
}

Result tarvo(const std::string& dir, const std::string& mode_arg, std::vector<std::string> env = {}) {
  Invocation inv;
  inv.cwd = dir;
  inv.args = {"--game", ".", "--tlkout", "dialog.tlk", mode_arg, "crash/setup-crash.tp2"};
  // Every run has the shim (without a fault it only skips the flushes to disk).
  inv.env = with_fault_shim(std::move(env));
  return run(inv);
}

std::vector<std::string> fault(const char* mode, long k) {
  return {std::string("TARVO_FAULT_MODE=") + mode, "TARVO_FAULT_AT=" + std::to_string(k)};
}

// The game folder without the folders a removal leaves empty, and Tarvo.log without its
// comment lines ("// Recently Uninstalled" says what a run did, not what is installed).
Snapshot game_files(const std::string& dir) {
  Snapshot s = snapshot_tree(dir);
  for (auto it = s.begin(); it != s.end();) {
    const bool empty_backup_dir = it->first.rfind("<dir> crash/backup", 0) == 0;
    it = empty_backup_dir ? s.erase(it) : std::next(it);
  }
  if (s.count("Tarvo.log")) {
    std::string entries;
    const std::string& text = s["Tarvo.log"];
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      if (text.compare(pos, 2, "//") != 0) entries += text.substr(pos, end - pos) + "\n";
      pos = end + 1;
    }
    s["Tarvo.log"] = entries;
  }
  return s;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_game(pristine_dir_.path());
    pristine_ = game_files(pristine_dir_.path());
    make_game(clean_dir_.path());
    Result r = tarvo(clean_dir_.path(), "--yes");
    ASSERT_EQ(r.code, 0) << r.out;
    clean_ = game_files(clean_dir_.path());
    ASSERT_NE(clean_, pristine_);
  }

  long count_changes(const std::string& dir, const std::string& mode_arg, bool writes) {
    TempDir counts;  // outside the game folder, which is compared whole
    const std::string count_file = counts.file("fault-count");
    Result r = tarvo(dir, mode_arg,
                     {"TARVO_FAULT_MODE=count", "TARVO_FAULT_COUNT_FILE=" + count_file});
    EXPECT_EQ(r.code, 0) << r.out;
    long changes = 0, write_count = 0;
    sscanf(read_file_bytes(count_file).c_str(), "%ld %ld", &changes, &write_count);
    return writes ? write_count : changes;
  }

  // After whatever the faulty run left: --yes gives the clean install, --uninstall the
  // pristine game.
  // Returns what the --yes run printed.
  std::string expect_recovers(const std::string& dir, const std::string& what) {
    Result yes = tarvo(dir, "--yes");
    EXPECT_EQ(yes.code, 0) << what << "\n" << yes.out;
    Snapshot installed = game_files(dir);
    EXPECT_EQ(installed, clean_) << what << "\n" << yes.out;
    Result un = tarvo(dir, "--uninstall");
    EXPECT_EQ(un.code, 0) << what << "\n" << un.out;
    Snapshot after = game_files(dir);
    const std::vector<std::string> strings = tlk_texts(after["dialog.tlk"]);
    EXPECT_EQ(std::vector<std::string>(strings.begin(),
                                       strings.begin() + std::min<size_t>(strings.size(), 4)),
              kOriginalStrings)
        << what;
    after.erase("dialog.tlk");
    after.erase("Tarvo.log");
    Snapshot pristine = pristine_;
    pristine.erase("dialog.tlk");
    EXPECT_EQ(after, pristine) << what << "\n" << un.out;
    return yes.out;
  }

  void for_every_fault(const char* mode);

  TempDir pristine_dir_, clean_dir_;
  Snapshot pristine_, clean_;
};

bool has_name(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// For both phases (installing everything, and uninstalling a clean install) and every k up
// to the number of changes (kill) or writes (enospc) the phase makes: the faulty run, its
// checks, then the recovery.
void CrashTest::for_every_fault(const char* mode) {
  const bool kill = std::string(mode) == "kill";
  for (const char* phase : {"--yes", "--uninstall"}) {
    const bool uninstalling = std::string(phase) == "--uninstall";
    auto prepare = [&](const std::string& dir) {
      make_game(dir);
      if (uninstalling) {
        Result r = tarvo(dir, "--yes");
        ASSERT_EQ(r.code, 0) << r.out;
      }
    };
    long total = 0;
    {
      TempDir probe;
      prepare(probe.path());
      total = count_changes(probe.path(), phase, !kill);
    }
    ASSERT_GT(total, 5);
    int rolled_back = 0, finished = 0;
    for (long k = 1; k <= total; ++k) {
      TempDir t;
      prepare(t.path());
      Result r = tarvo(t.path(), phase, fault(mode, k));
      const std::string what = std::string(phase) + ", " + mode + " at " + std::to_string(k) +
                               " of " + std::to_string(total);
      if (kill) {
        ASSERT_EQ(r.code, 128 + 9) << what << "\n" << r.out;
      } else {
        // A full disk is never reported as success, and the log says what really happened.
        EXPECT_EQ(r.code, 1) << what << "\n" << r.out;
        const std::vector<std::string> now = logged_component_names(t.path());
        for (const char* c : {"Copy", "Patch", "Strings"}) {
          const std::string name = c;
          if (r.out.find("SUCCESSFULLY INSTALLED [" + name + "]") != std::string::npos) {
            EXPECT_TRUE(has_name(now, name)) << what << ": " << name << "\n" << r.out;
          }
          if (r.out.find("SUCCESSFULLY REMOVED [" + name + "]") != std::string::npos) {
            EXPECT_FALSE(has_name(now, name)) << what << ": " << name << "\n" << r.out;
          }
        }
      }
      const std::string recovery = expect_recovers(t.path(), what);
      if (HasFailure()) return;
      rolled_back += contains(recovery, "was interrupted: rolling it back\n");
      finished += contains(recovery, "was interrupted: finishing it\n");
    }
    // The recovery ran, and named what it did.
    if (kill) {
      EXPECT_GT(uninstalling ? finished : rolled_back, 0) << phase;
    }
  }
}

TEST_F(CrashTest, KilledAfterAnyChangeOfAnInstallOrAnUninstall) { for_every_fault("kill"); }

TEST_F(CrashTest, DiskFullFromAnyWriteOfAnInstallOrAnUninstall) { for_every_fault("enospc"); }

}  // namespace
}  // namespace tarvo::test
