// The installed-components log: name matching, the queries, the file's lines and reading it.
#include "installer/install_log.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/output.h"

namespace tarvo {
namespace {

TEST(InstallLog, Tp2NamesMatchByLastComponentWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"MYMOD/SETUP-MYMOD.TP2", "setup-mymod.tp2", true},
      {"mymod\\setup-mymod.tp2", "other/SETUP-MYMOD.tp2", true},
      {"setup-mymod.tp2", "setup-mymod2.tp2", false},
      {"a/setup.tp2", "setup.tp2/a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_tp2(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(InstallLog, QueriesFollowTheStatuses) {
  InstallLog log;
  // The entries share one TP2 name but differ in language (2, 1, 0), component (0, 1, 2) and
  // status, so each answer below can be traced to one entry.
  log.entries = {
      {"A/SETUP-A.TP2", 2, 0, std::nullopt, LogStatus::Permanently_Uninstalled},
      {"A/SETUP-A.TP2", 1, 1, std::nullopt, LogStatus::Temporarily_Uninstalled},
      {"A/SETUP-A.TP2", 0, 2, std::nullopt, LogStatus::Installed},
  };
  EXPECT_FALSE(log.is_installed("setup-a.tp2", 0));
  // A temporarily uninstalled component still counts as installed; the permanent status is what
  // ends that.
  EXPECT_TRUE(log.is_installed("setup-a.tp2", 1));
  EXPECT_TRUE(log.is_temporarily_uninstalled("x/setup-a.tp2", 1));
  EXPECT_TRUE(log.is_installed("setup-a.tp2", 2));
  EXPECT_FALSE(log.is_temporarily_uninstalled("setup-a.tp2", 2));
  EXPECT_FALSE(log.is_installed("setup-b.tp2", 2));
  // The permanently uninstalled entry is passed over and the first remaining one decides: language
  // 1, not 2 or 0.
  EXPECT_EQ(log.language_used("SETUP-A.TP2"), 1);
  EXPECT_EQ(log.language_used("setup-b.tp2"), std::nullopt);
}

TEST(InstallLog, LinesOfTheFile) {
  LogEntry e{"mod/setup.tp2", 1, 3, std::string("note"), LogStatus::Installed};
  // CR and LF each become one space, hence the two spaces, so a component name cannot split its
  // entry over two lines.
  EXPECT_EQ(install_log_line(e, "Two\r\nlines"), "~MOD/SETUP.TP2~ #1 #3 // Two  lines\n");
  e.status = LogStatus::Permanently_Uninstalled;
  EXPECT_EQ(install_log_line(e, "N"), "// Recently Uninstalled: ~MOD/SETUP.TP2~ #1 #3 // N\n");
  e.status = LogStatus::Temporarily_Uninstalled;
  EXPECT_EQ(install_log_line(e, "N"), "");
  EXPECT_EQ(note_text(e), "~note~");
}

TEST(InstallLog, LoadingUpperCasesAndAFailureEmptiesTheLog) {
  InstallLog log;
  load_install_log(log, [](const std::string&) {
    return std::vector<InstallLogLine>{{"mod/x.tp2", 0, 4, std::string("n")}};
  });
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].tp2_file, "MOD/X.TP2");
  EXPECT_EQ(log.entries[0].status, LogStatus::Installed);
  ConsoleCapture capture;
  // The log still holds the entry of the first load, so finding it empty afterwards shows that a
  // failed read discards old entries. The error ends as a warning and does not reach the caller.
  load_install_log(
      log,
      [](const std::string&) -> std::vector<InstallLogLine> { throw Error("bad line 3"); },
      "T.log");
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(capture.text(), "WARNING: parsing log [T.log]: bad line 3\n");
}

}  // namespace
}  // namespace tarvo
