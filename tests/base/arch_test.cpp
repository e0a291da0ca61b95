/*
 * Checks how paths, wildcards, command lines and child processes are handled on the platform the
 * tests run on. The path tests build a small tree in a temporary folder and look names up through
 * a listing cache that outlives a single test. Files put there by the test helper are unknown to
 * that cache, so the tests can tell a fresh listing from a remembered one. The process tests start
 * real shells and judge them by their pipes and exit statuses.
 */
#include "base/arch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/game_builder.h"

namespace tarvo::arch {
namespace {

using test::TempDir;

// The path cache is cleared on both sides of a test, so that one test's listings reach neither the
// next test nor tests outside this fixture.
class ArchFiles : public ::testing::Test {
 protected:
  void SetUp() override { reset_path_cache(); }
  void TearDown() override { reset_path_cache(); }
  void put(const std::string& rel) { test::write_file_bytes(dir.file(rel), rel); }
  TempDir dir;
};

TEST_F(ArchFiles, ResolvePathMatchesEveryComponentWithoutCase) {
  put("Data/Sub/File.Bif");
  put("Data/exact.txt");
  put("Data/EXACT.TXT");
  std::string d = dir.path();
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/data/sub/file.bif", "/Data/Sub/File.Bif"},
      {"/DATA\\SUB\\FILE.BIF", "/Data/Sub/File.Bif"},
      {"/data/sub/", "/Data/Sub/"},
      {"/data/./sub/new/deeper.x", "/Data/./Sub/new/deeper.x"},  // missing tail kept
      {"/data/exact.txt", "/Data/exact.txt"},                   // exact spelling wins
      {"/data/Exact.txt", "/Data/EXACT.TXT"},                   // else first in byte order
      {"/nothing/data", "/nothing/data"},
      // the folder exists as spelled: only the last component is looked up
      {"/Data/Sub/FILE.BIF", "/Data/Sub/File.Bif"},
      {"/Data/Sub/missing.x", "/Data/Sub/missing.x"},
      {"/Data/Exact.txt", "/Data/EXACT.TXT"},
      {"/Data//Sub/file.bif", "/Data/Sub/File.Bif"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_path(d + c.in), d + c.out) << c.in;
  EXPECT_EQ(resolve_path(""), "");
  // whether nothing is there is told only when it was established on the way
  for (const char* in : {"/Data/Sub/missing.x", "/nothing/data", "/data/sub/new/deeper.x"}) {
    EXPECT_TRUE(resolve(d + in).missing) << in;
  }
  for (const char* in : {"/Data/Sub/File.Bif", "/data/sub/file.bif", "/Data/Exact.txt", "/data/sub/"}) {
    EXPECT_FALSE(resolve(d + in).missing) << in;
  }

  // Relative paths resolve against the current folder.
  test::ChdirGuard cd(d);
  EXPECT_EQ(resolve_path("data/SUB/file.bif"), "Data/Sub/File.Bif");
  EXPECT_EQ(resolve_path("./DATA"), "./Data");
}

TEST_F(ArchFiles, CacheFollowsChangesMadeHereAndElsewhere) {
  put("Dir/a.txt");
  std::string d = dir.path();
  // This lookup corrects dir to Dir, finds no B.TXT and leaves a listing of Dir in the cache,
  // which the file created next makes out of date.
  EXPECT_EQ(resolve_path(d + "/dir/B.TXT"), d + "/Dir/B.TXT");  // not there yet
  put("Dir/b.txt");  // created behind the cache's back
  EXPECT_EQ(resolve_path(d + "/dir/B.TXT"), d + "/Dir/b.txt");
  EXPECT_EQ(resolve_path(d + "/Dir/B.TXT"), d + "/Dir/b.txt");
  EXPECT_EQ(resolve_path(d + "/Dir/D.TXT"), d + "/Dir/D.TXT");
  put("Dir/d.txt");
  EXPECT_EQ(resolve_path(d + "/Dir/D.TXT"), d + "/Dir/d.txt");

  // remove_file resolves case by itself, so B.txt removes b.txt. The second call finds nothing and
  // must leave ENOENT in errno for the check that follows.
  ASSERT_TRUE(remove_file(d + "/DIR/B.txt"));
  EXPECT_FALSE(remove_file(d + "/DIR/b.txt"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(resolve_path(d + "/dir/b.TXT"), d + "/Dir/b.TXT");  // gone: kept as written

  // The last argument asks for missing parents as well. New and Deep must land in the existing
  // Dir; the plain stat calls below, which do not resolve case, show that no separate DIR was
  // made.
  ASSERT_TRUE(make_directory(d + "/DIR/New/Deep", 0777, true));
  EXPECT_TRUE(make_directory(d + "/dir/new"));  // exists: fine, nothing new created
  struct stat st;
  EXPECT_EQ(stat((d + "/Dir/New/Deep").c_str(), &st), 0);
  EXPECT_NE(stat((d + "/DIR").c_str(), &st), 0);
  EXPECT_FALSE(make_directory(d + "/no/parents"));
  EXPECT_EQ(parent_of("a/b/c"), "a/b");
  EXPECT_EQ(parent_of("c"), ".");
  EXPECT_EQ(parent_of("/c"), "/");
  EXPECT_EQ(last_component("a\\b/c.itm"), "c.itm");
}

// A folder's modification time has the resolution of a clock tick, so a file that a child
// process adds within the tick of the cached listing leaves that time as it was.
TEST_F(ArchFiles, ListingsAreReadAgainAfterAChildProcess) {
  put("Dir/a.txt");
  const std::string d = dir.path();
  EXPECT_EQ(resolve_path(d + "/Dir/NEW.TXT"), d + "/Dir/NEW.TXT");  // lists Dir
  struct stat before;
  ASSERT_EQ(stat((d + "/Dir").c_str(), &before), 0);
  ASSERT_EQ(run_shell_command("touch '" + d + "/Dir/new.txt'"), 0);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // With the old time put back, comparing modification times would call the cached listing
  // current. The lookup below can succeed only if running the command has itself caused the folder
  // to be read again.
  ASSERT_EQ(utimensat(AT_FDCWD, (d + "/Dir").c_str(), times, 0), 0);  // as if in the same tick
  EXPECT_EQ(resolve_path(d + "/Dir/NEW.TXT"), d + "/Dir/new.txt");
}

// Results keep the pattern's separators and the spelling of its plain parts, while a part matched
// by a wildcard takes the name found on disk.
TEST_F(ArchFiles, GlobExpandsWildcardsInNameOrder) {
  for (const char* f : {"mods/b.itm", "mods/A.ITM", "mods/c.spl", "mods/sub/d.itm", "mods/sub/deeper/e.itm",
                        "mods/z/f.itm", "mods/dir.itm/g.itm"}) {
    put(f);
  }
  test::ChdirGuard cd(dir.path());
  using V = std::vector<std::string>;
  EXPECT_EQ(glob("mods\\*.itm"), (V{"mods\\A.ITM", "mods\\b.itm"}));  // never the folder dir.itm
  EXPECT_EQ(glob("mods/?.ITM"), (V{"mods/A.ITM", "mods/b.itm"}));
  EXPECT_EQ(glob("MODS/*/*.itm"), (V{"MODS/dir.itm/g.itm", "MODS/sub/d.itm", "MODS/z/f.itm"}));
  // Without a wildcard the name comes back although no such file exists; a wildcard pattern that
  // matches nothing gives an empty list instead.
  EXPECT_EQ(glob("no/such.file"), (V{"no/such.file"}));
  EXPECT_EQ(glob("no/*.file"), V{});
  EXPECT_EQ(glob("mods\\**\\*.itm"),
            (V{"mods\\A.ITM", "mods\\b.itm", "mods\\dir.itm\\g.itm", "mods\\sub\\d.itm",
               "mods\\sub\\deeper\\e.itm", "mods\\z\\f.itm"}));
  EXPECT_EQ(glob("mods/**/e.itm"), (V{"mods/sub/deeper/e.itm"}));  // "**" alone searches too
  EXPECT_EQ(glob("MO*/**/e.itm"), (V{"mods/sub/deeper/e.itm"}));  // a wildcard before "**"
  EXPECT_EQ(glob("mods/sub/**"), (V{"mods/sub/d.itm", "mods/sub/deeper/e.itm"}));

  std::string deep = "mods/" + std::string(190, 'x');
  test::make_dirs(dir.file(deep));
  put(deep + "/long-enough.itm");
  EXPECT_THROW(glob("mods/*/*.itm"), Error);
}

// The pattern has to cover the whole name. For a*b*c on aXbYbc the first star can take X and the
// second Yb.
TEST(Wildcards, Match) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.itm", "SW1H01.ITM", true}, {"*.itm", "a.itmx", false}, {"?.b", "a.b", true},
      {"?.b", "ab.b", false},        {"a*b*c", "aXbYbc", true},  {"*", "", true},
      {"*.*", "noext", true},        {"x", "X", true},           {"", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Platform, GameDirCandidates) {
  EXPECT_EQ(game_dir_candidates(), (std::vector<std::string>{".", ".", ".", ".", ".", ".",
                                                             "C:\\Program Files\\Black Isle\\BGII - SoA"}));
  EXPECT_EQ(game_dir_candidates_from({"C:\\Games\\BG2\\BG2Main.exe", "/opt/bg/BGMain.exe"}),
            (std::vector<std::string>{".", "C:\\Games\\BG2", "/opt/bg", "C:\\Program Files\\Black Isle\\BGII - SoA"}));
  EXPECT_EQ(registry_game_dir("BG2Main.Exe"), ".");
}

TEST(Platform, CommandsAndValues) {
  EXPECT_EQ(to_command_path("mymod/readme.txt"), "mymod\\readme.txt");
  EXPECT_EQ(native_command_path("mymod/readme.txt"), "mymod/readme.txt");
  struct Case {
    const char* in;
    const char* out;
  } views[] = {{"VIEW mymod/readme.txt", "xdg-open mymod/readme.txt"},
               {"view x", "xdg-open x"},
               {"ViEw", "xdg-open"},
               {"notepad x", "notepad x"},
               {"VIE", "VIE"}};
  // The word view is replaced in any case and also with nothing after it; VIE is shorter than the
  // word and must pass through unchanged.
  for (const auto& c : views) EXPECT_EQ(rewrite_view(c.in), c.out);
  EXPECT_STREQ(key_path_separator, "\\");
  EXPECT_STREQ(cd_path_line, "^[CH]D[0-9]+.*=\\([^\r\n]*\\)");
  EXPECT_EQ(platform_os(), "unix");
#if defined(__x86_64__)
  EXPECT_EQ(platform_arch(), "amd64");
#endif
}

TEST(Processes, SplitCommandLine) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_command_line("Tarvo-Backup --game bar"), (V{"Tarvo-Backup", "--game", "bar"}));
  EXPECT_EQ(split_command_line("  a  \"b c\" d\"e f\"g "), (V{"a", "b c", "de fg"}));
  // Two backslashes before a quote give one backslash and the quote still opens; a single
  // backslash makes the quote an ordinary character, so the second word begins with it.
  EXPECT_EQ(split_command_line("a\\\\\"b c\" \\\"q"), (V{"a\\b c", "\"q"}));
  EXPECT_EQ(split_command_line("\"\""), (V{""}));
  EXPECT_EQ(split_command_line(""), V{});
}

TEST(Processes, CreateProcessRunsWithTheGivenStreamsAndEnvironment) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The script carries its own quotes, which must be taken off before sh gets it; otherwise sh
  // would look for one command named by the whole string and the exit status would not be 3.
  pid_t pid = create_process("/bin/sh", {"sh", "-c", "\"echo $FOO; exit 3\""}, {"FOO=bar"}, -1, fds[1], -1);
  // The parent's copy of the write end has to go, or the read below would block forever if the
  // child ended without writing.
  close(fds[1]);
  char buf[64] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "bar\n");
  EXPECT_EQ(wait_process(pid), 3);
  EXPECT_THROW(create_process("/no/such/program", {"x"}, {}, -1, -1, -1), Error);
  EXPECT_THROW(exec_program("/no/such/program", {"x"}), Error);
  EXPECT_EQ(run_shell_command("exit 7"), 7);
  EXPECT_EQ(run_shell_command("true"), 0);
}

TEST(Processes, ChildLinesAndEndsWithinATimeLimit) {
  struct Case {
    const char* script;
    LineRead read;
    const char* line;
    bool ends;  // within the limit, without being killed
  };
  // The first case shows that the CR is dropped with the newline and that text on the error pipe
  // is not taken for a line. In the hanging cases exec turns the shell into sleep, so the process
  // waited for is the sleeper itself.
  const std::vector<Case> cases = {
      {"\"printf 'one\\r\\ntwo\\n'; echo noise >&2\"", LineRead::Line, "one", true},
      {"\"printf 'no newline'\"", LineRead::Line, "no newline", true},
      {"\"exit 0\"", LineRead::End, "", true},
      {"\"exec sleep 30\"", LineRead::Timeout, "", false},
      {"\"echo answer; exec sleep 30\"", LineRead::Line, "answer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto out = make_pipe();
    const auto err = make_pipe();
    const pid_t pid = create_process("/bin/sh", {"sh", "-c", c.script}, {}, -1, out[1], err[1]);
    // While the parent holds a write end the pipe cannot reach its end, and the case that just
    // exits would time out.
    close_fd(out[1]);
    close_fd(err[1]);
    // The old content must be cleared when no line arrives: End and Timeout both expect an empty
    // string.
    std::string line = "stale";
    // What should come comes well within a long limit; what hangs is given a short one.
    EXPECT_EQ(read_line_within(out[0], err[0], c.read == LineRead::Timeout ? 300 : 10000, line), c.read);
    EXPECT_EQ(line, c.line);
    close_fd(out[0]);
    close_fd(err[0]);
    // (A child still writing after its pipes were closed may end by SIGPIPE: any status.)
    EXPECT_EQ(wait_process_within(pid, c.ends ? 10000 : 300).has_value(), c.ends);
  }
}

}  // namespace
}  // namespace tarvo::arch
