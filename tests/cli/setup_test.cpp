// Whole-program runs under setup names: copies of the built tarvo named setup-NAME in a
// generated game folder, beside small stand-in programs (shell scripts) that answer the
// version query as other versions, or badly. The checks are on what each copy holds
// afterwards, the console, the exit code and the game.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

const char* kMod = "BACKUP ~mymod/backup~\nAUTHOR ~me~\nBEGIN ~Only~\n  STRING_SET 1 ~one by mymod~\n";

// A stand-in copy: a script that prints `first_line` (when not empty) and then runs `rest`.
std::string stand_in(const std::string& first_line, const std::string& rest = "") {
  std::string s = "#!/bin/sh\n";
  if (!first_line.empty()) s += "echo '" + first_line + "'\n";
  return s + rest;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.add_biff("data\\items.bif", {res("SW1H01", "ITM", std::string(16, 'a'))});
    builder_.set_tlk(texts({"zero", "one", "two"}));
    dir_ = builder_.build();
  }

  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  std::string file(const std::string& rel) const { return read_file_bytes(path(rel)); }
  // A new file at `rel` (never written through an existing link).
  void put(const std::string& rel, const std::string& bytes, mode_t mode = 0644) {
    unlink(path(rel).c_str());
    write_file_bytes(path(rel), bytes);
    chmod(path(rel).c_str(), mode);
  }

  // The built program under `name`: a link to it (the program replaces copies by renaming
  // over them, never by writing into them), or a copy where links cannot be made.
  void copy_of_tarvo(const std::string& name) {
    unlink(path(name).c_str());
    if (link(TARVO_BINARY, path(name).c_str()) != 0) put(name, tarvo_bytes(), 0755);
  }
  // The built program with one byte more: the same version, other contents.
  void other_build_of_tarvo(const std::string& name) { put(name, tarvo_bytes() + "\n", 0755); }
  static const std::string& tarvo_bytes() {
    static const std::string bytes = read_file_bytes(TARVO_BINARY);
    return bytes;
  }

  // Runs the copy `name` of the game folder as a player would start it.
  Result setup(const std::string& name, std::vector<std::string> args = {}, std::string input = "",
               std::vector<std::string> env = {}) {
    Invocation inv;
    inv.cwd = dir_;
    inv.program = path(name);
    inv.argv0 = "./" + name;
    inv.args = std::move(args);
    inv.input = std::move(input);
    inv.env = std::move(env);
    return run(inv);
  }

  GameBuilder builder_;
  std::string dir_;
};

TEST_F(SetupTest, NewestCopyReplacesOlderOnesThenTheModIsInstalled) {
  copy_of_tarvo("setup-mymod");
  put("mymod/mymod.tp2", kMod);
  const std::string old = stand_in("[x] Tarvo version 180");
  put("setup-old", old, 0744);
  put("Setup-Old2.EXE", old, 0755);  // same bytes: asked once
  copy_of_tarvo("setup-twin");       // same bytes as the running copy: not asked
  put("setup-old.tp2", "not a copy");
  Result r = setup("setup-mymod", {"--yes"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "Queried"), 1u) << r.out;
  EXPECT_NE(r.out.find("\n{Setup-Old2.EXE} Queried (pid = "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" version = 180 query done.\n"
                       "Newest Tarvo is version 184, updating!\n"
                       "Tarvo files in version order:\n"
                       "  [setup-twin] version 184\n"
                       "  [setup-mymod] version 184\n"
                       "  [setup-old] version 180\n"
                       "  [Setup-Old2.EXE] version 180\n"
                       "\tCopying [setup-twin] -> [setup-old]: true\n"
                       "\tCopying [setup-twin] -> [Setup-Old2.EXE]: true\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(file("setup-old") == tarvo_bytes());
  EXPECT_TRUE(file("Setup-Old2.EXE") == tarvo_bytes());
  EXPECT_EQ(mode_of(path("setup-old")), 0755u);  // runnable by whoever may read it
  EXPECT_EQ(file("setup-old.tp2"), "not a copy");
  // Then the run goes on: mymod.tp2 found, installed, its string saved to dialog.tlk.
  EXPECT_NE(r.out.find("SUCCESSFULLY INSTALLED [Only]"), std::string::npos) << r.out;
  EXPECT_NE(file("Tarvo.log").find("~MYMOD/MYMOD.TP2~ #0 #0 // Only"), std::string::npos);
  EXPECT_NE(file("dialog.tlk").find("one by mymod"), std::string::npos);
  EXPECT_NE(file("SETUP-MYMOD.DEBUG").find("Newest Tarvo is version 184"), std::string::npos);
}

TEST_F(SetupTest, OlderRunningCopyHandsOverToTheNewest) {
  copy_of_tarvo("setup-mymod");
  put("mymod.tp2", kMod);
  // The newest copy answers the query, and records how it was run otherwise.
  const std::string newest = stand_in("[x] Tarvo version 190",
                                      "[ \"$1\" = --game ] && exit 0\n"
                                      "{ printf '%s|' \"$0\" \"$@\"; echo; env | grep '^tarvo' | sort; } > handed.txt\n"
                                      "exit 3\n");
  put("setup-new", newest, 0755);
  for (const bool messages : {true, false}) {
    SCOPED_TRACE(messages);
    put("setup-old", stand_in("Tarvo version 100"), 0755);
    copy_of_tarvo("setup-mymod");
    std::vector<std::string> args = {"--yes", "my mod.tp2"};
    if (!messages) args.push_back("--noselfupdatemsg");
    Result r = setup("setup-mymod", args);
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("Tarvo files in version order:\n"
                         "  [setup-new] version 190\n"
                         "  [setup-mymod] version 184\n"
                         "  [setup-old] version 100\n"
                         "\tCopying [setup-new] -> [setup-mymod]: true\n"
                         "\tCopying [setup-new] -> [setup-old]: true\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(file("setup-mymod"), newest);
    EXPECT_EQ(file("setup-old"), newest);
    std::string handed = "./setup-new|--yes|my mod.tp2|";
    if (!messages) handed += "--noselfupdatemsg|";
    handed += std::string("\ntarvoautoupdate=setup-mymod\ntarvoautoupdatesilent=") +
              (messages ? "0" : "1") + "\n";
    EXPECT_EQ(file("handed.txt"), handed);
    EXPECT_FALSE(exists(path("Tarvo.log")));  // the older copy installed nothing
  }
}

TEST_F(SetupTest, OnBehalfUpdateReplacesTheCopyThatHandedOver) {
  copy_of_tarvo("setup-new");
  const std::string copying = "Auto-Updating on behalf of [setup-mymod]\n"
                              "\tCopying [./setup-new] -> [setup-mymod]: true\n"
                              "\nAuto-Updating on behalf of [setup-mymod] (done)\n";
  const std::string banner = "\tin this directory. Please RE-RUN setup-mymod\n";
  struct Case {
    std::vector<std::string> env;
    bool banner;
  };
  const std::vector<Case> cases = {
      {{"tarvoautoupdate=setup-mymod"}, true},
      {{"tarvoautoupdate=setup-mymod", "tarvoautoupdatesilent=0"}, true},
      {{"tarvoautoupdate=setup-mymod", "tarvoautoupdatesilent=1"}, false},
      {{"tarvoautoupdate=setup-mymod", "tarvoautoupdatesilent=yes"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.back());
    put("setup-mymod", stand_in("Tarvo version 100"), 0755);
    Result r = setup("setup-new", {"--yes"}, "", c.env);
    EXPECT_EQ(r.code, 3);
    const std::string head = "[./setup-new] Tarvo version 184\n" + copying;
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.out.find(banner) != std::string::npos, c.banner) << r.out;
    if (!c.banner) {
      EXPECT_EQ(r.out, head);
    }
    EXPECT_TRUE(file("setup-mymod") == tarvo_bytes());
  }
  // A value naming anything but a file of this folder is not followed: the run goes on.
  Result r = setup("setup-new", {"--nogame", "--noautoupdate", "--yes"}, "",
                   {"tarvoautoupdate=../setup-mymod"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("Auto-Updating"), std::string::npos) << r.out;
}

TEST_F(SetupTest, CopiesAtOneVersionAreOnlyAsked) {
  copy_of_tarvo("setup-mymod");
  other_build_of_tarvo("setup-other");  // really run and asked
  put("mymod.tp2", kMod);
  Result r = setup("setup-mymod", {"--yes"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const std::string start = "[./setup-mymod] Tarvo version 184\n{setup-other} Queried (pid = ";
  ASSERT_EQ(r.out.substr(0, start.size()), start) << r.out;
  EXPECT_NE(r.out.find(" version = 184 query done.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Newest"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Copying"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SUCCESSFULLY INSTALLED [Only]"), std::string::npos) << r.out;
  EXPECT_TRUE(file("setup-other") == tarvo_bytes() + "\n");
}

TEST_F(SetupTest, CopiesThatDoNotAnswerProperlyAreLeftAlone) {
  copy_of_tarvo("setup-mymod");
  put("mymod.tp2", kMod);
  put("setup-old", stand_in("Tarvo version 180"), 0755);
  struct Bad {
    const char* name;
    std::string bytes;
    mode_t mode;
    std::string warning;
  };
  const std::vector<Bad> bad = {
      {"setup-garbage", stand_in("hello there"), 0755, "[setup-garbage] printed no version number"},
      {"setup-huge", stand_in("Tarvo version 99999999999"), 0755, "[setup-huge] printed no version number"},
      {"setup-silent", stand_in(""), 0755, "[setup-silent] ended without printing a version line"},
      {"setup-hangs", stand_in("", "exec sleep 60\n"), 0755,
       "[setup-hangs] did not answer in time and was stopped"},
      {"setup-lingers", stand_in("Tarvo version 200", "exec sleep 60\n"), 0755,
       "[setup-lingers] did not end in time after answering and was stopped"},
      {"setup-notes", "plain text", 0644, "cannot ask [setup-notes] for its version ("},
  };
  for (const Bad& b : bad) put(b.name, b.bytes, b.mode);
  Result r = setup("setup-mymod", {"--yes"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const size_t at = r.out.find("WARNING: " + b.warning);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": it is left alone.\n", at), std::string::npos);
    EXPECT_EQ(file(b.name), b.bytes);
    EXPECT_EQ(r.out.find(std::string("[") + b.name + "] version"), std::string::npos);
  }
  // The good old copy is still brought up to date, and the mod installed.
  EXPECT_NE(r.out.find("\tCopying [setup-mymod] -> [setup-old]: true\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SUCCESSFULLY INSTALLED [Only]"), std::string::npos) << r.out;
}

// Sets or clears the immutable attribute (which even root cannot write through).
bool set_immutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

TEST_F(SetupTest, CopyThatCannotBeReplacedStopsTheRunBeforeTheGame) {
  copy_of_tarvo("setup-mymod");
  put("mymod.tp2", kMod);
  const std::string old = stand_in("Tarvo version 180");
  put("setup-a", old, 0755);
  put("setup-b", old + "\n", 0755);
  if (!set_immutable(path("setup-a"), true)) GTEST_SKIP() << "no immutable files here";
  struct Unlock {
    std::string path;
    ~Unlock() { set_immutable(path, false); }
  } unlock{path("setup-a")};
  Result r = setup("setup-mymod");
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("\tCopying [setup-mymod] -> [setup-b]: true\n"
                       "\tCopying [setup-mymod] -> [setup-a]: false\n"
                       "ERROR: Cannot perform auto-update, exiting!\n\tcannot write [setup-a]: "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(file("setup-a"), old);
  EXPECT_FALSE(exists(path("Tarvo.log")));
  EXPECT_EQ(r.out.find("Press ENTER"), std::string::npos);
}

TEST_F(SetupTest, FindsTheTp2OfItsName) {
  struct Case {
    const char* program;
    std::vector<std::string> files;
    std::vector<std::string> args;
    const char* installed;  // the TP2 in Tarvo.log, nullptr: none
  };
  const std::vector<Case> cases = {
      {"setup-foo", {"foo/foo.tp2"}, {}, "FOO/FOO.TP2"},
      {"setup-foo", {"foo/setup-foo.tp2", "foo/foo.tp2"}, {}, "FOO/SETUP-FOO.TP2"},
      {"setup-foo", {"foo.tp2", "foo/foo.tp2"}, {}, "FOO.TP2"},
      {"setup-foo", {"Setup-Foo.tp2", "foo.tp2"}, {}, "SETUP-FOO.TP2"},
      {"setup--foo-bar", {"foo.tp2", "bar.tp2"}, {}, "FOO.TP2"},
      {"MYSETUP", {"mysetup.tp2"}, {}, "MYSETUP.TP2"},
      {"setup-foo", {"foo.tp2", "bar.tp2"}, {"bar.tp2"}, "BAR.TP2"},  // no search
      {"setup-foo", {"foo.tp2"}, {"nothing.TP2"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.files.front());
    GameBuilder builder;
    builder.set_tlk(texts({"zero", "one"}));
    dir_ = builder.build();
    copy_of_tarvo(c.program);
    put("setup-old", stand_in("Tarvo version 180"), 0755);
    for (const std::string& f : c.files) put(f, "BACKUP ~bk~ AUTHOR ~me~ BEGIN ~" + f + "~\n");
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--noautoupdate", "--yes"});
    Result r = setup(c.program, args);
    EXPECT_EQ(r.code, c.installed ? 0 : 1) << r.out << r.err;  // a TP2 named but not there
    EXPECT_EQ(r.out.find("Queried"), std::string::npos) << r.out;
    EXPECT_EQ(file("setup-old"), stand_in("Tarvo version 180"));
    if (c.installed) {
      EXPECT_NE(file("Tarvo.log").find(std::string("~") + c.installed + "~ #0 #0"), std::string::npos)
          << file("Tarvo.log");
      EXPECT_EQ(count(file("Tarvo.log"), " #0 #0 "), 1u);
    } else {
      EXPECT_FALSE(exists(path("Tarvo.log")));
    }
  }
}

TEST_F(SetupTest, WithoutItsTp2TheRunSaysSoAndWaits) {
  copy_of_tarvo("setup-foo");
  Result r = setup("setup-foo", {"--noautoupdate"}, "\n");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "[./setup-foo] Tarvo version 184\n"
            "\n\n** ERROR ** [SETUP-FOO.TP2] not found.\nMake sure that you have unpacked the archive "
            "correctly and\nthat you are not trying to run this file from inside an archive."
            "\nPress ENTER to exit.\n");
  // No arguments at all: setup-program mode, not the prompt for arguments.
  r = setup("setup-foo", {}, "\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("Enter arguments"), std::string::npos);
  EXPECT_NE(r.out.find("[SETUP-FOO.TP2] not found."), std::string::npos);
}

TEST_F(SetupTest, UpdateAllUpdatesTheCopiesAndEnds) {
  const std::string newest = stand_in("Tarvo version 190");
  put("setup-b", newest, 0755);
  put("setup-a", stand_in("Tarvo version 180"), 0755);
  Invocation inv;  // the program itself, from outside this folder
  inv.cwd = dir_;
  inv.args = {"--update-all", "--string", "1"};
  Result r = run(inv);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Tarvo files in version order:\n  [setup-b] version 190\n  [setup-a] version 180\n"
                       "\tCopying [setup-b] -> [setup-a]: true\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(file("setup-a"), newest);
  // Nothing else is done, and no hand-over: the running program has no file here to update.
  EXPECT_EQ(r.out.find("String #1"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(path("tarvo")));
}

}  // namespace
}  // namespace tarvo::test
