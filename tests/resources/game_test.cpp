/*
 * Builds small games on disk with GameBuilder, turns them into a GameContext with build_game or
 * build_empty_game, and checks what the context holds and what calls on it return. The cases start
 * with finding the key file and string tables, go on to loading resources by name and changing
 * strings, and end with searching archive contents. The helpers at the top capture console and
 * FILE* output, so messages can be compared with expected text. A GameContext changes as it is
 * used: opened archives, modified flags, the text index and the quiet flag carry over between
 * calls. Several tests therefore depend on the order of their steps or build a second context.
 */
#include "resources/game.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

using test::BuilderResource;
using test::BuilderTlkEntry;
using test::GameBuilder;
using test::TempDir;

// Leaving out the second argument gives an entry with an empty sound. That is a real difference in
// lookups, because find_entry and try_find_entry compare the sound as well as the text.
BuilderTlkEntry tb(std::string text, std::string sound = "") {
  BuilderTlkEntry b;
  b.text = std::move(text);
  b.sound = std::move(sound);
  return b;
}

// The number in each text equals the entry's index, so numbered(20, "m") runs from "m0" to "m19".
// The prefix shows which table an entry came from after padding or merging.
std::vector<BuilderTlkEntry> numbered(int n, const std::string& prefix) {
  std::vector<BuilderTlkEntry> v;
  for (int i = 0; i < n; ++i) v.push_back(tb(prefix + std::to_string(i)));
  return v;
}

GameSettings settings_for(const std::string& dir) {
  GameSettings s;
  s.game_dirs = {dir};
  return s;
}

// Builds the game quietly (loading prints progress lines).
GameContext quiet_build(const GameSettings& s) {
  // The capture stays alive until the returned context has been built, so all the progress output
  // falls inside it.
  ConsoleCapture cap;
  return build_game(s);
}

// What f() prints to the console.
template <class F>
std::string printed(F&& f) {
  // The text is handed back only if f returns normally. Callers that expect an exception therefore
  // catch it inside the lambda, or their captured output would be lost.
  ConsoleCapture cap;
  f();
  return cap.text();
}

// Everything written to a FILE* by f(FILE*).
template <class F>
std::string written(F&& f) {
  // The stream belongs to this helper: f may write to it but must not close it, since it is read
  // back and closed below.
  FILE* out = std::tmpfile();
  f(out);
  // A stream that was just written has to be flushed or repositioned before it can be read, and
  // reading must begin at the start to see what f wrote.
  std::fflush(out);
  std::rewind(out);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) s.append(buf, n);
  std::fclose(out);
  return s;
}

// The result is two bytes longer than the plain text, because decode() drops the prefix and it is
// put back in front.
std::string encode_text(std::string_view plain) {
  // The form is its own inverse after the prefix: decoding "FF FF" + x gives x XOR key, so
  // encoding is decode() applied to the prefixed plain text.
  return "\xff\xff" + decode("\xff\xff" + std::string(plain));
}

// ---- building the context ----

TEST(BuildGame, FindsMixedCaseKeyAndTablesAndFillsTheContext) {
  GameBuilder b;
  // The text "a" stands at 0 and 2, so the index check at the end can tell the highest match from
  // the first one.
  b.set_key_file_name("Chitin.KEY").add_file("Dialog.TLK", test::tlk_image({tb("a"), tb("b"), tb("a")}));
  std::string dir = b.build();
  GameSettings s = settings_for(dir);
  s.search_dirs = {"mods", "more"};
  s.biff_name_offset = 8;
  GameContext g = quiet_build(s);
  EXPECT_EQ(g.game_dir, dir);
  EXPECT_EQ(g.dialog_path, dir + "/Dialog.TLK");
  EXPECT_EQ(g.dialog.size(), 3u);
  EXPECT_FALSE(g.dialogf.has_value());
  EXPECT_EQ(g.dialogf_path, "(none)");
  // This order is also the search precedence: the folders from the settings in their given order,
  // then the game's own override folder.
  EXPECT_EQ(g.override_dirs, (std::vector<std::string>{"mods", "more", dir + "/override"}));
  EXPECT_TRUE(g.cd_dirs.empty());
  EXPECT_FALSE(g.dialog_modified);
  EXPECT_EQ(g.biff_name_offset, 8);
  EXPECT_EQ(g.script_style, ScriptStyle::BG);
  EXPECT_EQ(g.dialog_index.highest(g.dialog, "a"), 2);
}

TEST(BuildGame, TakesTheFirstCandidateThatHoldsAKey) {
  TempDir empty;
  GameBuilder first, second;
  first.set_tlk({tb("first")});
  second.set_tlk({tb("second")});
  std::string d1 = first.build(), d2 = second.build();
  GameSettings s;
  // An empty folder and a path that was never created come first; both are passed over without an
  // error. Two real games follow, so the result also shows that the search stops at the first of
  // them.
  s.game_dirs = {empty.path(), empty.file("missing"), d1, d2};
  GameContext g = quiet_build(s);
  EXPECT_EQ(g.game_dir, d1);
  EXPECT_EQ(g.dialog[0].text, "first");
}

TEST(BuildGame, MissingKeyListsTheCandidates) {
  GameBuilder b;
  // The only candidate file merely begins with the key's name. A match on the start of the name
  // would accept it, so the key has to match to its end.
  b.set_key_file_name("chitin.key.bak").set_tlk({tb("x")});
  std::string dir = b.build();
  TempDir other;
  GameSettings s;
  s.game_dirs = {dir, other.path()};
  std::string out = printed([&] {
    try {
      build_game(s);
      ADD_FAILURE() << "built";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Unable to find CHITIN.KEY: run me in an Infinity Engine game directory");
    }
  });
  // The whole output is compared: the candidates are printed in search order, one to a line, while
  // the exception carries a shorter message of its own.
  EXPECT_EQ(out, "\nERROR: Unable to find CHITIN.KEY in:\n\t" + dir + "\n\t" + other.path() + "\n");
}

TEST(BuildGame, MissingDialogTlkFails) {
  GameBuilder b;
  // As with the key, a file that only begins with the table's name must not be taken for it.
  b.add_file("dialog.tlk.old", test::tlk_image({tb("x")}));
  std::string dir = b.build();
  std::string out = printed([&] {
    try {
      build_game(settings_for(dir));
      ADD_FAILURE() << "built";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Unable to find DIALOG.TLK");
    }
  });
  // Other progress output may come before this message, so it is searched for rather than compared
  // whole. The path shown is the plain lower-case name that was looked for.
  EXPECT_NE(out.find("\nERROR: Unable to find DIALOG.TLK in:\n\t" + dir +
                     "/dialog.tlk\n\nPlease run this program in your Infinity Engine game directory.\n"),
            std::string::npos)
      << out;
}

TEST(BuildGame, TablePathsFromTheSettingsWin) {
  GameBuilder b;
  // The game has both tables of its own, so the result shows precedence and not just a fallback
  // for missing files.
  b.set_tlk({tb("game male")}).set_ftlk({tb("game female")});
  b.add_file("lang/m.tlk", test::tlk_image({tb("given male")}));
  b.add_file("lang/f.tlk", test::tlk_image({tb("given female")}));
  std::string dir = b.build();
  GameSettings s = settings_for(dir);
  s.tlk_path = dir + "/lang/m.tlk";
  s.ftlk_path = dir + "/lang/f.tlk";
  GameContext g = quiet_build(s);
  EXPECT_EQ(g.dialog[0].text, "given male");
  ASSERT_TRUE(g.dialogf.has_value());
  EXPECT_EQ((*g.dialogf)[0].text, "given female");
  EXPECT_EQ(g.dialogf_path, dir + "/lang/f.tlk");
}

TEST(BuildGame, UnequalTablesArePadded) {
  struct Case {
    int male, female;
    bool male_padded;
  };
  // Each table is the shorter one once. With 20 and 30 entries, 30 - 20 = 10 are missing, and
  // indexes 20 to 29 are copied from the longer table. Index 25 therefore lies in the padding,
  // while index 5 still holds the table's own text.
  for (Case c : {Case{20, 30, true}, Case{30, 20, false}}) {
    GameBuilder b;
    b.set_tlk(numbered(c.male, "m")).set_ftlk(numbered(c.female, "f"));
    std::string dir = b.build();
    std::string out;
    GameContext g;
    {
      // Both the context and the printed text are needed here, so this captures directly instead
      // of calling quiet_build.
      ConsoleCapture cap;
      g = build_game(settings_for(dir));
      out = cap.text();
    }
    ASSERT_TRUE(g.dialogf.has_value());
    EXPECT_EQ(g.dialog.size(), 30u);
    EXPECT_EQ(g.dialogf->size(), 30u);
    std::string shorter = c.male_padded ? dir + "/dialog.tlk" : dir + "/dialogf.tlk";
    EXPECT_NE(out.find("*** " + shorter + " has 10 too few entries, padding.\n"), std::string::npos) << out;
    // Only the table that grew is marked as modified; the longer one is unchanged.
    EXPECT_EQ(g.dialog_modified, c.male_padded);
    EXPECT_EQ(g.dialogf_modified, !c.male_padded);
    // the padding copies the other table's surplus entries
    EXPECT_EQ(g.dialog[25].text, c.male_padded ? "f25" : "m25");
    EXPECT_EQ((*g.dialogf)[25].text, c.male_padded ? "f25" : "m25");
    EXPECT_EQ(g.dialog[5].text, "m5");
    // The index has to cover the padded entries too. In the first case "f25" can be found in the
    // main table only if indexing includes what padding added.
    EXPECT_EQ(g.dialog_index.highest(g.dialog, c.male_padded ? "f25" : "m25"), 25);
  }
}

TEST(BuildGame, CdPathsComeFromTheIniFiles) {
  TempDir cds;
  std::string cd_a = cds.file("cdA"), cd_b = cds.file("cdB"), hd = cds.file("hd");
  GameBuilder b;
  b.set_tlk({tb("x")});
  // Only the HD0 and CD1 lines count. The CD1 value holds two paths split at the semicolon, and
  // the trailing semicolon adds no empty path. A lower-case key and a key that does not begin its
  // line are both ignored, yet the upper-case extension of the file itself is accepted.
  b.add_file("Baldur.INI", "[Alias]\r\nHD0:=" + hd + "\r\nCD1:=" + cd_a + ";" + cd_b +
                               ";\r\nhd2:=lowercase ignored\nXCD3:=not at line start\n");
  b.add_file("notes.txt", "CD4:=not an ini\n");
  std::string dir = b.build();
  GameContext g = quiet_build(settings_for(dir));
  // The paths come out in the reverse of the order read: hd, cdA, cdB in the file become cdB, cdA,
  // hd. Since archives are looked for along this list, the order decides which copy is used.
  EXPECT_EQ(g.cd_dirs, (std::vector<std::string>{cd_b, cd_a, hd}));
}

TEST(BuildGame, ArchiveIsLookedForOnTheCdPathsFirst) {
  TempDir cds;
  std::string cd = cds.file("cd2");
  GameBuilder b;
  // At first the game folder has the only copy of the archive, so the first load must fall through
  // the CD path to it.
  b.set_tlk({tb("x")}).add_biff("data\\items.bif", {{"SWORD", "ITM", "in game dir"}});
  b.add_file("baldur.ini", "CD2:=" + cd + "\n");
  std::string dir = b.build();
  GameContext g = quiet_build(settings_for(dir));
  {
    ConsoleCapture cap;
    EXPECT_EQ(load_resource(g, "test", true, "SWORD", "ITM").bytes, "in game dir");
  }
  // a copy of the archive on the CD path takes precedence (for a fresh context)
  test::write_file_bytes(cd + "/data/items.bif", test::plain_biff_image({{"SWORD", "ITM", "on the cd"}}));
  // the CD paths found and tried are logged
  TempDir logs;
  // The log has to be open before the context is built, because the possible CD paths are logged
  // while building. It is closed before being read back, so that everything written has reached
  // the file.
  open_log(logs.file("run.log"), {"tarvo"});
  // The first context has already opened this archive and keeps it in its cache, so a new context
  // is needed for the CD path to be tried again.
  GameContext g2 = quiet_build(settings_for(dir));
  LoadedResource r = load_resource(g2, "test", true, "SWORD", "ITM");
  close_log();
  EXPECT_EQ(r.bytes, "on the cd");
  // The path still names the archive in the game folder although the bytes came from the CD copy.
  // Callers cannot use it to tell which copy was read.
  EXPECT_EQ(r.path, dir + "/data/items.bif");
  std::string log = test::read_file_bytes(logs.file("run.log"));
  EXPECT_NE(log.find("Possible HD/CD Path: [" + cd + "]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("BIFF may be in hard-drive CD-path [" + cd + "/data/items.bif]\n"), std::string::npos)
      << log;
}

TEST(BuildGame, EmptyGame) {
  GameSettings s;
  s.search_dirs = {"mods"};
  GameContext g = build_empty_game(s);
  // Without a game, the path fields hold readable placeholders instead of empty strings. They are
  // not paths and turn up as they are in messages.
  EXPECT_EQ(g.game_dir, " -- NO GAME -- ");
  EXPECT_TRUE(g.key.resources.empty());
  EXPECT_TRUE(g.cd_dirs.empty());
  EXPECT_EQ(g.override_dirs, std::vector<std::string>{"mods"});
  EXPECT_TRUE(g.dialog.empty());
  EXPECT_EQ(g.dialog_path, " -- NO DIALOG.TLK -- ");
  EXPECT_EQ(g.dialogf_path, " -- NO DIALOGF.TLK -- ");
  EXPECT_FALSE(g.dialogf.has_value());

  TempDir dir;
  test::write_file_bytes(dir.file("my.tlk"), test::tlk_image({tb("mine")}));
  // A table named in the settings is loaded even when there is no game folder.
  s.tlk_path = dir.file("my.tlk");
  ConsoleCapture cap;
  GameContext g2 = build_empty_game(s);
  ASSERT_EQ(g2.dialog.size(), 1u);
  EXPECT_EQ(g2.dialog_path, dir.file("my.tlk"));
  EXPECT_EQ(g2.dialog_index.highest(g2.dialog, "mine"), 0);

  std::string out = printed([&] { EXPECT_THROW(load_resource(g, "x", true, "NONE", "ITM"), NotFound); });
  // The message is built as the game folder plus "/chitin.key", so the placeholder appears in
  // front of the file name.
  EXPECT_NE(out.find("\t[ -- NO GAME -- /chitin.key]\n"), std::string::npos) << out;
}

TEST(BuildGame, RealDemoGame) {
  // The demo game may be absent where the tests run; the test is then skipped and not counted as a
  // failure.
  if (!test::have_fixture("gemrb-demo/chitin.key")) GTEST_SKIP() << "no fixtures";
  std::string dir = test::fixture_path("gemrb-demo");
  GameContext g = quiet_build(settings_for(dir));
  EXPECT_EQ(g.dialog.size(), 115u);
  ConsoleCapture cap;
  LoadedResource r = load_resource(g, "test", true, "RIDDLER", "DLG");
  EXPECT_EQ(r.path, dir + "/override/RIDDLER.DLG");
  EXPECT_EQ(r.bytes.substr(0, 8), "DLG V1.0");
  // every KEY entry points at archive 0 of none: loose files are the only source
  EXPECT_THROW(load_resource(g, "test", false, "RIDDLER", "DLG"), Error);
}

TEST(FindInDir, MatchesFromTheStartWithoutRegardToCase) {
  TempDir dir;
  test::write_file_bytes(dir.file("DialogF.tlk.old"), "x");
  test::write_file_bytes(dir.file("xchitin.key"), "x");
  // The name is a pattern tied to the start of the file name but open at the end, so "dialogf.tlk"
  // also finds "DialogF.tlk.old". Callers that need the whole name have to anchor it with "$", as
  // the next case does.
  EXPECT_EQ(find_in_dir(dir.path(), "dialogf.tlk"), dir.file("DialogF.tlk.old"));
  // Nothing matches: the name the pattern stands for, never the pattern.
  EXPECT_EQ(find_in_dir(dir.path(), "^dialogf.tlk$"), dir.path() + "/dialogf.tlk");
  // "xchitin.key" holds the name but does not begin with it, so it is no match.
  EXPECT_EQ(find_in_dir(dir.path(), "chitin.key"), dir.path() + "/chitin.key");
  // A folder that cannot be listed is handled like one without a match: the joined path comes back
  // and nothing is thrown.
  EXPECT_EQ(find_in_dir(dir.file("absent"), "x"), dir.file("absent") + "/x");
  EXPECT_EQ(find_in_dir(dir.path(), "data/x.bif"), dir.path() + "/data/x.bif");
  // An unclosed bracket is not a valid pattern. It must not throw; the text is taken as a plain
  // name.
  EXPECT_EQ(find_in_dir(dir.path(), "bad[name"), dir.path() + "/bad[name");
}

// ---- load_resource ----

class LoadResource : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.set_tlk({tb("zero"), tb("one")});
    // SW1H01 exists here, in override and in mods, each time with different text, so the bytes
    // alone show which source answered. OTHER is in the archive and in override, and the remaining
    // names are in archives only.
    b_.add_biff("data\\items.bif",
                {{"SW1H01", "ITM", "archived"},
                 {"OTHER", "ITM", "other archived"},
                 {"TILES", "TIS", std::string(10, 'A') + std::string(10, 'B'), 10},
                 {"TILES2", "TIS", std::string(10, 'C'), 10},
                 {"ENC", "2DA", encode_text("2DA V1.0\nplain\n")},
                 {"RAW", "ITM", "\xff\xff\x01\x02"}});
    // The values repeat every 251 bytes, which does not divide the block size of 4096. Byte 4096
    // is 4096 % 251 = 80 and not 0, so data taken from the wrong block would not match.
    std::string spread(10000, '\0');
    for (size_t i = 0; i < spread.size(); ++i) spread[i] = static_cast<char>(i % 251);
    b_.add_biff("data\\packed.bif", {{"PACKED", "ITM", std::string(20000, 'p')}, {"SPREAD", "SPL", spread}},
                true, 4096);
    b_.add_override("SW1H01.ITM", "override");
    b_.add_override("OTHER.itm", "other override");
    b_.add_file("mods/SW1H01.ITM", "from mods");
    dir_ = b_.build();
    GameSettings s = settings_for(dir_);
    // Naming the mods folder in the settings places it ahead of override in the search.
    s.search_dirs = {dir_ + "/mods"};
    game_ = quiet_build(s);
  }

  // Captures the messages of one lookup. The fixed purpose text is what the failure messages
  // quote.
  LoadedResource load(const std::string& name, const std::string& ext, bool allow_override = true) {
    ConsoleCapture cap;
    return load_resource(game_, "test purpose", allow_override, name, ext);
  }

  GameBuilder b_;
  std::string dir_;
  GameContext game_;
};

TEST_F(LoadResource, SearchFoldersThenOverrideThenArchive) {
  LoadedResource r = load("SW1H01", "ITM");
  EXPECT_EQ(r.bytes, "from mods");
  EXPECT_EQ(r.path, dir_ + "/mods/SW1H01.ITM");
  // the override file is found whatever the case of its name
  r = load("other", "itm");
  EXPECT_EQ(r.bytes, "other override");
  // With overrides off, both loose sources are passed over: the mods folder as well as the
  // override folder.
  r = load("SW1H01", "ITM", false);
  EXPECT_EQ(r.bytes, "archived");
  EXPECT_EQ(r.path, dir_ + "/data/items.bif");
  // the KEY is consulted exactly, then upper-cased
  EXPECT_EQ(load("sw1h01", "itm", false).bytes, "archived");
}

TEST_F(LoadResource, ArchivesAreOpenedOnceAndCompressedOnesRead) {
  EXPECT_EQ(load("OTHER", "ITM", false).bytes, "other archived");
  EXPECT_EQ(load("SW1H01", "ITM", false).bytes, "archived");
  // Two resources from the same archive leave a single cache entry.
  EXPECT_EQ(game_.biff_cache.size(), 1u);
  EXPECT_EQ(load("PACKED", "ITM").bytes, std::string(20000, 'p'));
  EXPECT_EQ(game_.biff_cache.size(), 2u);
  // The cache key is the archive's name relative to the game, with the KEY's backslash turned into
  // a slash.
  EXPECT_TRUE(game_.biff_cache.count("data/packed.bif"));
}

// Blocks kept across archives stay few: two archives read in turn keep their recent blocks;
// once a third brings the blocks kept past two archives' worth, the others keep their latest
// one alone, and their entries still read whole.
TEST(LoadResourceBlocks, ArchivesLeftBehindKeepTheirLatestBlockAlone) {
  // Entries of three blocks each: every archive keeps about three blocks, three archives
  // more than two archives' worth.
  const int64_t block = Biff::kBlockCacheBytes / 4;
  // With three blocks to an entry and four blocks to an archive's worth, two archives' worth is
  // eight. Archives one and two keep about six blocks together, and the third brings that to about
  // nine, which is over the limit.
  const size_t size = static_cast<size_t>(block) * 3;
  // Each entry has its own letter, so a block kept for one entry or archive and used for another
  // would show in the bytes.
  const std::string a(size, 'a'), b2(size, 'b'), c(size, 'c'), d(size, 'd');
  GameBuilder b;
  b.set_tlk({tb("zero")});
  b.add_biff("data\\one.bif", {{"A", "ITM", a}, {"B", "ITM", b2}}, true, block);
  b.add_biff("data\\two.bif", {{"C", "ITM", c}}, true, block);
  b.add_biff("data\\three.bif", {{"D", "ITM", d}}, true, block);
  GameContext game = quiet_build(settings_for(b.build()));
  ConsoleCapture cap;
  EXPECT_EQ(load_resource(game, "t", false, "A", "ITM").bytes, a);
  EXPECT_EQ(load_resource(game, "t", false, "B", "ITM").bytes, b2);
  EXPECT_EQ(load_resource(game, "t", false, "C", "ITM").bytes, c);
  // These references are used after more archives have been opened, so adding to biff_cache must
  // not move the elements it already holds.
  const Biff& one = game.biff_cache.at("data/one.bif");
  const Biff& two = game.biff_cache.at("data/two.bif");
  EXPECT_EQ(load_resource(game, "t", false, "D", "ITM").bytes, d);
  const Biff& three = game.biff_cache.at("data/three.bif");
  EXPECT_GE(one.inflated.size(), 2u);  // two archives' worth when three was reached
  EXPECT_GE(two.inflated.size(), 2u);
  // Back to the first: three archives' worth, so the other two keep their latest block.
  EXPECT_EQ(load_resource(game, "t", false, "A", "ITM").bytes, a);
  EXPECT_GE(one.inflated.size(), 2u);
  for (const Biff* left : {&two, &three}) {
    // Stops the test here if the list has another size, because back() on an empty list is
    // undefined.
    ASSERT_EQ(left->inflated.size(), 1u);
    // The byte counter has to shrink along with the list. If it kept the size of the dropped
    // blocks, later trimming would work from a wrong total.
    EXPECT_EQ(left->inflated_bytes, static_cast<int64_t>(left->inflated.back().data.size()));
  }
  // Most blocks of these entries were dropped, so they have to be unpacked again from the archive,
  // and the bytes must still be complete.
  EXPECT_EQ(load_resource(game, "t", false, "C", "ITM").bytes, c);
  EXPECT_EQ(load_resource(game, "t", false, "D", "ITM").bytes, d);
}

TEST_F(LoadResource, TilesetNumbersStartAtOne) {
  // The archive holds two tilesets. Counting them from zero would give the other one's bytes or an
  // error, so both are read.
  EXPECT_EQ(load("TILES", "TIS").bytes, std::string(10, 'A') + std::string(10, 'B'));
  EXPECT_EQ(load("TILES2", "TIS").bytes, std::string(10, 'C'));
}

TEST_F(LoadResource, EncodedTablesAreDecoded) {
  EXPECT_EQ(load("ENC", "2DA").bytes, "2DA V1.0\nplain\n");
  // only 2DA and IDS are decoded
  EXPECT_EQ(load("RAW", "ITM").bytes, "\xff\xff\x01\x02");
  // a loose encoded IDS, and the two-byte file that is only the prefix
  test::write_file_bytes(dir_ + "/override/X.IDS", encode_text("IDS V1.0\n0 A\n"));
  // The prefix alone is not enough to count as encoded, so these two bytes come back unchanged
  // instead of as an empty text.
  test::write_file_bytes(dir_ + "/override/TWO.2DA", "\xff\xff");
  // Both files were written after the context was built. Path lookups are cached in arch, so the
  // cache is cleared to let them be found.
  arch::reset_path_cache();
  EXPECT_EQ(load("X", "IDS").bytes, "IDS V1.0\n0 A\n");
  EXPECT_EQ(load("TWO", "2DA").bytes, "\xff\xff");
}

TEST_F(LoadResource, ExplicitPathsNeverConsultTheKey) {
  // "./loose" is resolved against the current folder, so the test has to stand in the game folder
  // for that name to exist.
  test::ChdirGuard cd(dir_);
  test::write_file_bytes(dir_ + "/loose.itm", "loose");
  EXPECT_EQ(load("./loose", "itm").bytes, "loose");
  // The path comes back as it was given plus the extension; it is not made absolute.
  EXPECT_EQ(load("./loose", "itm").path, "./loose.itm");
  EXPECT_EQ(load(dir_ + "/loose", "itm").bytes, "loose");
  // listed in the KEY and in override, but "./SW1H01.ITM" is not in this folder
  std::string out = printed([&] {
    EXPECT_THROW(load_resource(game_, "test purpose", true, "./SW1H01", "ITM"), Error);
  });
  // The failure must come from the file and not from a KEY lookup, so the usual report of a
  // missing resource is not printed.
  EXPECT_EQ(out.find("ERROR locating resource"), std::string::npos) << out;
}

TEST_F(LoadResource, CurrentFolderIsTheLastResort) {
  TempDir elsewhere;
  test::write_file_bytes(elsewhere.file("LOOSE.ITM"), "current folder");
  // This file shares its name with an archived resource. It must stay unused, because the current
  // folder counts only after the KEY has nothing to offer.
  test::write_file_bytes(elsewhere.file("SW1H01.ITM"), "not this");
  test::ChdirGuard cd(elsewhere.path());
  LoadedResource r = load("LOOSE", "ITM");
  EXPECT_EQ(r.bytes, "current folder");
  // A hit in the current folder has no folder in front of its path.
  EXPECT_EQ(r.path, "LOOSE.ITM");
  EXPECT_EQ(load("SW1H01", "ITM", false).bytes, "archived");
}

TEST_F(LoadResource, MissingResourceMessagesAndQuietFailure) {
  const std::string lines = "\nERROR locating resource for 'test purpose'\nResource [NOPE.ITM] not found in KEY file:\n\t[" +
                            dir_ + "/chitin.key]\n";
  auto attempt = [&] {
    return printed([&] {
      try {
        load_resource(game_, "test purpose", true, "NOPE", "ITM");
        ADD_FAILURE() << "loaded";
      } catch (const NotFound& e) {
        EXPECT_STREQ(e.what(), "resource [NOPE.ITM] not found for 'test purpose'");
      }
    });
  };
  EXPECT_EQ(attempt(), lines);
  // The flag silences only the console: the same NotFound is still thrown and checked inside
  // attempt(). One failure uses the flag up, so the third attempt prints again.
  game_.quiet_next_failure = true;
  EXPECT_EQ(attempt(), "");
  EXPECT_FALSE(game_.quiet_next_failure);
  EXPECT_EQ(attempt(), lines);
  // a successful lookup clears the flag too
  game_.quiet_next_failure = true;
  load("SW1H01", "ITM");
  // If the flag outlived a successful lookup, it would hide the message of some later, unrelated
  // failure.
  EXPECT_FALSE(game_.quiet_next_failure);
}

// A part of a resource is that part of what the whole lookup finds, from every source and
// across compressed blocks, cut at the resource's end; a missing one fails the same way.
TEST_F(LoadResource, PartsAreThePartsOfTheWholeLookup) {
  struct Case {
    const char* name;
    const char* ext;
    bool allow_override;
    int64_t offset, len;
  } cases[] = {
      {"SW1H01", "ITM", true, 2, 4},      // search folder
      {"OTHER", "ITM", true, 0, 100},     // override, cut at the end
      {"SW1H01", "ITM", false, 3, 4},     // plain archive
      {"SPREAD", "SPL", true, 4090, 12},  // across compressed blocks
      {"SPREAD", "SPL", true, 9998, 4},   // cut at the end
      {"SPREAD", "SPL", true, 20000, 4},  // past the end
      {"TILES", "TIS", true, 8, 4},
      {"ENC", "2DA", true, 0, 8},         // decoded first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.offset));
    // The complete resource is loaded first with the same override setting, and serves as the
    // reference for bytes, size and path.
    const LoadedResource whole = load(c.name, c.ext, c.allow_override);
    ConsoleCapture cap;
    const ResourcePart part =
        read_resource_part(game_, "test purpose", c.allow_override, c.name, c.ext, c.offset, c.len);
    // The size is that of the entire resource and not of the part. For ENC it is the decoded
    // length: "2DA V1.0\nplain\n" has 15 bytes, while the stored form has 17.
    EXPECT_EQ(part.size, static_cast<int64_t>(whole.bytes.size()));
    // substr throws when the start lies past the end, as with offset 20000 in the 10000 bytes of
    // SPREAD. The start is capped at 10000, which gives an empty part; substr shortens the length
    // by itself.
    const size_t from = std::min(static_cast<size_t>(c.offset), whole.bytes.size());
    EXPECT_EQ(part.bytes, whole.bytes.substr(from, static_cast<size_t>(c.len)));
    EXPECT_EQ(part.path, whole.path);
    EXPECT_FALSE(part.damaged);
  }
  std::string said = printed([&] {
    EXPECT_THROW(read_resource_part(game_, "test purpose", true, "NOPE", "ITM", 0, 4), NotFound);
  });
  EXPECT_NE(said.find("Resource [NOPE.ITM] not found in KEY file:"), std::string::npos);
}

TEST_F(LoadResource, InstallerAbsentNamesGiveEmptyBytes) {
  // The name is listed in lower case and asked for in upper case, so the comparison ignores case.
  game_.installer_absent = {"nope.itm"};
  LoadedResource r = load("NOPE", "ITM");
  EXPECT_EQ(r.bytes, "");
  // The caller gets no exception for such a name, so empty bytes with this path are the only sign
  // that nothing was found.
  EXPECT_EQ(r.path, "(resource not found)");
  // names the KEY lists are still loaded
  game_.installer_absent.push_back("SW1H01.ITM");
  // The list matters only when the KEY does not know the name; it does not hide existing
  // resources.
  EXPECT_EQ(load("SW1H01", "ITM", false).bytes, "archived");
}

TEST(LoadResourceErrors, BrokenArchivesFailWithTheArchiveNamed) {
  GameBuilder b;
  b.set_tlk({tb("x")});
  b.add_biff("data\\gone.bif", {{"GONE", "ITM", "x"}});
  b.add_biff("data\\escape.bif", {{"ESCAPE", "ITM", "x"}});
  b.add_biff("data\\ok.bif", {{"OK", "ITM", "x"}});
  // Three archives are listed, numbered 0 to 2, so archive 7 does not exist. The entry after it
  // points into ok.bif, number 2, but gives tileset 0, where numbering starts at one.
  b.add_key_resource("NOWHERE", "ITM", 7, 0);
  b.add_key_resource("BADTIS", "TIS", 2, 0, 0);
  std::string dir = b.build();
  // Deleted only after the build, so the KEY still lists an archive that is no longer on disk.
  test::remove_tree(dir + "/data/gone.bif");
  GameContext g = quiet_build(settings_for(dir));
  g.key.biffs[1].name = "..\\escape.bif";  // a KEY that points out of the game folder
  struct Case {
    const char* name;
    const char* ext;
    std::string in_message;
  };
  const std::vector<Case> cases = {
      {"GONE", "ITM", "gone.bif"},
      {"ESCAPE", "ITM", "leaves the game folder"},
      {"NOWHERE", "ITM", "BIFF 7"},
      {"BADTIS", "TIS", "tileset number 0"},
  };
  for (const Case& c : cases) {
    ConsoleCapture cap;
    try {
      load_resource(g, "test", true, c.name, c.ext);
      ADD_FAILURE() << c.name << " loaded";
    } catch (const NotFound& e) {
      // A resource the KEY lists but whose archive cannot be read must not be reported as
      // NotFound, or callers would treat a damaged game as one that merely lacks the resource. The
      // first matching handler runs, so this case is caught ahead of the general one.
      ADD_FAILURE() << c.name << ": reported as missing: " << e.what();
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.in_message), std::string::npos) << c.name << ": " << e.what();
    }
  }
  EXPECT_FALSE(test::read_file_bytes(dir + "/data/ok.bif").empty());

  // Parts read through archives checked once say and give what lookups of their own do, at
  // the first read of an archive and at the next ones.
  auto outcome = [&](const char* name, const char* ext, KeyArchives* archives) {
    // Bytes, path and size, or else the error text, are joined with the console output into one
    // string. A single comparison then covers everything a caller could notice.
    ConsoleCapture cap;
    std::string got;
    try {
      const ResourcePart p = read_resource_part(g, "test", true, name, ext, 0, 4, archives);
      got = p.bytes + "|" + p.path + "|" + std::to_string(p.size);
    } catch (const std::exception& e) {
      got = std::string("error: ") + e.what();
    }
    return got + "|" + cap.text();
  };
  // One object serves both rounds. The first round makes it check each archive, and the second
  // uses what it remembers, including the failures.
  KeyArchives archives(g);
  for (int round = 0; round < 2; ++round) {
    for (const char* name : {"GONE", "ESCAPE", "NOWHERE", "OK", "NOTLISTED"}) {
      EXPECT_EQ(outcome(name, "ITM", &archives), outcome(name, "ITM", nullptr)) << name;
    }
    EXPECT_EQ(outcome("BADTIS", "TIS", &archives), outcome("BADTIS", "TIS", nullptr));
  }
  // The comparisons above would also hold if both ways failed alike, so this confirms that OK
  // really loads: one byte "x" and size 1.
  EXPECT_NE(outcome("OK", "ITM", &archives).find("x|" + dir + "/data/ok.bif|1|"), std::string::npos);
}

TEST(Encoded, FixtureFilesDecodeByteForByte) {
  if (!test::have_fixture("encoded/sample.2da")) GTEST_SKIP() << "no fixtures";
  for (std::string ext : {"2da", "ids"}) {
    std::string plain = test::read_file_bytes(test::fixture_path("encoded/sample." + ext));
    std::string enc = test::read_file_bytes(test::fixture_path("encoded/sample_encrypted." + ext));
    ASSERT_TRUE(is_encoded(enc));
    EXPECT_FALSE(is_encoded(plain));
    EXPECT_EQ(decode(enc), plain) << ext;
    EXPECT_EQ(decode(enc).size(), enc.size() - 2);
  }
}

TEST(Encoded, NeedsThePrefixAndOneMoreByte) {
  EXPECT_FALSE(is_encoded("\xff\xff"));
  // The length is given because the literal contains a zero byte; without it the string would end
  // after two bytes and the test would check the wrong input.
  EXPECT_TRUE(is_encoded(std::string("\xff\xff\x00", 3)));
  EXPECT_FALSE(is_encoded(std::string("\xff\xfe\x00", 3)));
  EXPECT_FALSE(is_encoded(""));
  // key byte 64 wraps to key byte 0
  std::string plain(130, 'q');
  // 130 bytes are more than twice the 64-byte key, so the wrap is crossed two times.
  EXPECT_EQ(decode(encode_text(plain)), plain);
  // Zero XOR a key byte is that key byte, so decoding zeros lays the key bare. The 65th byte shows
  // where it starts over.
  std::string key = decode("\xff\xff" + std::string(65, '\0'));
  EXPECT_EQ(key[64], key[0]);
  // The cast is needed because char may be signed; 0x88 would then read as a negative number and
  // not compare equal.
  EXPECT_EQ(static_cast<unsigned char>(key[0]), 0x88);
}

// ---- strings ----

TEST(AddStrings, AppendsIndexesAndMarksTheTables) {
  GameBuilder b;
  b.set_tlk({tb("zero"), tb("one"), tb("two")}).set_ftlk({tb("zero"), tb("eins"), tb("zwei")});
  std::string dir = b.build();
  GameContext g = quiet_build(settings_for(dir));
  // Each pair holds the main table's entry first and the female table's entry second. Both halves
  // get the same index, which keeps the two tables aligned.
  std::vector<std::pair<TlkEntry, TlkEntry>> pending = {new_entries("Hello", "SND", "Hallo", ""),
                                                        new_entries("four", "", "vier", "")};
  std::string out = printed([&] { add_strings(g, pending); });
  // Only the main table's texts are counted: "Hello" and "four" give 5 + 4 = 9.
  EXPECT_EQ(out, "9 characters, 2 entries added to DIALOG.TLK\n");
  ASSERT_EQ(g.dialog.size(), 5u);
  ASSERT_EQ(g.dialogf->size(), 5u);
  // Three entries existed before, so the pending ones land at 3 and 4 in the order given.
  EXPECT_EQ(g.dialog[3], pending[0].first);
  EXPECT_EQ((*g.dialogf)[4], pending[1].second);
  EXPECT_TRUE(g.dialog_modified);
  EXPECT_TRUE(g.dialogf_modified);
  EXPECT_EQ(find_entry("Hello", "SND", "Hallo", "", g.dialog, g.female(), g.dialog_index), 3);
  EXPECT_EQ(g.dialog_index.highest(g.dialog, "four"), 4);
}

TEST(AddStrings, WithoutAFemaleTable) {
  GameContext g = build_empty_game(GameSettings{});
  std::string out = printed([&] { add_strings(g, {new_entries("a", "", "b", "")}); });
  EXPECT_EQ(out, "1 characters, 1 entries added to DIALOG.TLK\n");
  EXPECT_EQ(g.dialog.size(), 1u);
  // The second half of the pair is dropped; adding strings does not create a female table.
  EXPECT_FALSE(g.dialogf.has_value());
  EXPECT_FALSE(g.dialogf_modified);
  EXPECT_TRUE(g.dialog_modified);
}

TEST(ReplaceEntry, KeepsTheIndexRight) {
  GameBuilder b;
  b.set_tlk({tb("same"), tb("same"), tb("other")}).set_ftlk({tb("f0"), tb("f1"), tb("f2")});
  std::string dir = b.build();
  GameContext g = quiet_build(settings_for(dir));
  auto [m, f] = new_entries("new", "SND", "neu", "");
  replace_entry(g, 1, m, f);
  EXPECT_EQ(g.dialog[1], m);
  EXPECT_EQ((*g.dialogf)[1], f);
  EXPECT_TRUE(g.dialog_modified);
  EXPECT_TRUE(g.dialogf_modified);
  // "same" stood at 0 and 1. Once entry 1 is replaced, the index must forget the old text there
  // and keep 0, or lookups would return an entry that now says something else.
  EXPECT_EQ(g.dialog_index.all(g.dialog, "same"), std::vector<StrRef>{0});
  EXPECT_EQ(try_find_entry("new", "SND", "neu", "", g.dialog, g.female(), g.dialog_index), 1);
  // The texts match entry 1 but the sound does not, and that is enough to count as not found.
  EXPECT_EQ(try_find_entry("new", "", "neu", "", g.dialog, g.female(), g.dialog_index), -1);
  // Valid indexes are 0 to 2. An index equal to the size is refused, so replacing cannot be used
  // to append, and negative ones are refused too.
  EXPECT_THROW(replace_entry(g, 3, m, f), Error);
  EXPECT_THROW(replace_entry(g, -1, m, f), Error);
}

TEST(TlkMerge, ReplacesCommonEntriesAndReindexes) {
  GameBuilder b;
  b.set_tlk(numbered(20, "old"));
  // The new table has 10 entries against 20, so 0 to 9 are replaced and 10 to 19 stay; the table
  // does not shrink to the shorter length.
  b.add_file("new.tlk", test::tlk_image(numbered(10, "new")));
  std::string dir = b.build();
  GameContext g = quiet_build(settings_for(dir));
  ConsoleCapture cap;
  tlk_merge(g, dir + "/new.tlk");
  EXPECT_EQ(g.dialog.size(), 20u);
  EXPECT_EQ(g.dialog[9].text, "new9");
  EXPECT_EQ(g.dialog[10].text, "old10");
  EXPECT_TRUE(g.dialog_modified);
  EXPECT_EQ(g.dialog_index.highest(g.dialog, "new3"), 3);
  // The replaced texts have to leave the index, not just gain new neighbours.
  EXPECT_EQ(g.dialog_index.highest(g.dialog, "old3"), -1);
}

// ---- content searches ----

class SearchBiff : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ITEM resources share a layout: four letters, a four-byte little-endian number at offset
    // 4, then text. The archived ITEMC has 7 and no needle, while its override has 1 and a needle,
    // so a hit on ITEMC proves that the override was read.
    std::string a = "AAAA" + std::string("\x01\x00\x00\x00", 4) + "Needle here";
    std::string c = "CCCC" + std::string("\x07\x00\x00\x00", 4) + "nothing";
    std::string d = "DDDD" + std::string("\xff\xff\xff\xff", 4) + "NEEDLE";
    b_.set_tlk({tb("zero"), tb("one ~x~", "SND")});
    b_.add_biff("data\\a.bif", {{"ITEMA", "ITM", a}, {"SPELL", "SPL", "needle"}, {"ITEMC", "ITM", c}});
    b_.add_biff("data\\b.bif", {{"ITEMD", "ITM", d}, {"SHORT", "ITM", "ab"}});
    b_.add_override("ITEMC.ITM", "CCCC" + std::string("\x01\x00\x00\x00", 4) + "needle in override");
    dir_ = b_.build();
    game_ = quiet_build(settings_for(dir_));
  }

  template <class F>
  std::string run(F&& f) {
    // Console messages are captured and discarded; only what the search writes to the FILE* is
    // returned.
    ConsoleCapture cap;
    return written(f);
  }

  GameBuilder b_;
  std::string dir_;
  GameContext game_;
};

TEST_F(SearchBiff, TextSearchIgnoresCaseAndSeesOverrides) {
  // The type is given in lower case and the text is a regular expression, so "ne+dle" also has to
  // find "Needle" and "NEEDLE".
  std::string out = run([&](FILE* f) { search_biff_text(game_, f, {"itm"}, {"ne+dle"}); });
  EXPECT_EQ(out,
            "   ITEMA.ITM in [data\\a.bif] matches\n"
            "   ITEMC.ITM in [data\\a.bif] matches\n"
            "   ITEMD.ITM in [data\\b.bif] matches\n");
  // One matching pattern is enough. SPELL begins with "needle", ITEMC's override contains "in
  // over", and in ITEMA the word starts only at offset 8, so "^needle" does not match there.
  out = run([&](FILE* f) { search_biff_text(game_, f, {"SPL", "ITM"}, {"^needle", "in over"}); });
  EXPECT_EQ(out,
            "   SPELL.SPL in [data\\a.bif] matches\n"
            "   ITEMC.ITM in [data\\a.bif] matches\n");
}

TEST(SearchBiffNames, AKeyNameThatReadsLikeAPathIsSkippedNotOpened) {
  GameBuilder b;
  b.set_tlk({tb("zero")});
  // A separator or colon anywhere in the name, up to its eighth byte.
  const std::vector<std::string> paths = {"../SECR", "A\\B", "C:", ":D", "ABCDEFG/", "x\\"};
  // Bytes one bit away from those characters are no separators.
  std::vector<BuilderResource> resources = {{"PLAIN", "ITM", "needle"}, {"P.-_\xAE\xDD\xBB", "ITM", "needle"}};
  for (const std::string& p : paths) resources.push_back({p, "ITM", "needle"});
  b.add_biff("data\\a.bif", resources);
  const std::string dir = b.build();
  // A real file with matching text lies where "../SECR" would lead. If the name were used as a
  // path, this file could be read and reported as a match.
  test::write_file_bytes(dir + "/../SECR.ITM", "needle outside the game");
  GameContext game = quiet_build(settings_for(dir));
  ConsoleCapture cap;
  std::string out = written([&](FILE* f) { search_biff_text(game, f, {"ITM"}, {"needle"}); });
  // Names are right-aligned to eight bytes, so the seven-byte name gets one space in front.
  EXPECT_EQ(out, "   PLAIN.ITM in [data\\a.bif] matches\n P.-_\xAE\xDD\xBB.ITM in [data\\a.bif] matches\n");
  for (const std::string& p : paths) {
    EXPECT_NE(cap.text().find("WARNING: skipping KEY resource [" + p + ".ITM]: not a plain resource name\n"),
              std::string::npos)
        << p;
  }
  // The file was written outside the game's folder, so it has to be removed separately.
  std::remove((dir + "/../SECR.ITM").c_str());
}

// Every resource reads as a lookup of its name would: an override in another case wins,
// encoded tables come decoded, and a name the KEY lists twice reads the later entry both times.
TEST(SearchBiffReads, EachResourceReadsAsItsLookupWould) {
  GameBuilder b;
  b.set_tlk({tb("zero")});
  // LOWER must not match, since its override holds no needle. ENC matches only once decoded, and
  // BIG only if all its 70006 bytes are read, because the needle stands at the very end.
  b.add_biff("data\\a.bif", {{"LOWER", "ITM", "archived needle"},
                              {"ENC", "2DA", encode_text("table needle")},
                              {"BIG", "ITM", std::string(70000, 'x') + "needle"},
                              {"SMALL", "ITM", "needle"}});
  b.add_biff("data\\b.bif", {{"PACKED", "ITM", "packed needle"}}, true, 4096);
  b.add_override("lower.itm", "overridden");
  GameContext game = quiet_build(settings_for(b.build()));
  ConsoleCapture cap;
  std::string out = written([&](FILE* f) { search_biff_text(game, f, {"ITM", "2DA"}, {"needle$"}); });
  EXPECT_EQ(out,
            "     ENC.2DA in [data\\a.bif] matches\n"
            "     BIG.ITM in [data\\a.bif] matches\n"
            "   SMALL.ITM in [data\\a.bif] matches\n"
            "  PACKED.ITM in [data\\b.bif] matches\n");

  GameBuilder twice;
  twice.set_tlk({tb("zero")});
  twice.add_biff("data\\a.bif", {{"TWICE", "ITM", "first needle"}, {"PLAIN", "ITM", "needle"}});
  // The KEY lists TWICE two times, and this later entry has no needle. Both mentions read these
  // bytes, so TWICE does not appear at all, even though its first entry would match.
  twice.add_biff("data\\b.bif", {{"TWICE", "ITM", "second"}});
  GameContext dup = quiet_build(settings_for(twice.build()));
  out = written([&](FILE* f) { search_biff_text(dup, f, {"ITM"}, {"needle"}); });
  EXPECT_EQ(out, "   PLAIN.ITM in [data\\a.bif] matches\n");
}

TEST_F(SearchBiff, NameOffsetShowsTheString) {
  // The number at offset 4 is now read as a string reference. It is 1 for ITEMA and for ITEMC's
  // override, which gives the second string, and four FF bytes for ITEMD, which read as -1 and are
  // shown as invalid.
  game_.biff_name_offset = 4;
  std::string out = run([&](FILE* f) { search_biff_text(game_, f, {"ITM"}, {"needle"}); });
  EXPECT_EQ(out,
            "   ITEMA.ITM in [data\\a.bif] matches [\"one ~x~\" [SND]]\n"
            "   ITEMC.ITM in [data\\a.bif] matches [\"one ~x~\" [SND]]\n"
            "   ITEMD.ITM in [data\\b.bif] matches [<Invalid Strref -1>]\n");
}

TEST_F(SearchBiff, ValueSearch) {
  struct Case {
    ValueTest test;
    std::string expected;
  };
  // Each test holds a value, an offset and a size in bytes. Four FF bytes match -1 and a single FF
  // matches 255, so the wide value is signed and the single byte is not. The order is
  // little-endian: "ab" is the bytes 61 62 and reads as 0x6261. In the last case the value would
  // need bytes 1 and 2 of a two-byte resource, which counts as no match and not as an error.
  const std::vector<Case> cases = {
      {{1, 4, 1}, "   ITEMA.ITM in [data\\a.bif] matches\n   ITEMC.ITM in [data\\a.bif] matches\n"},
      {{0x4444, 0, 2}, "   ITEMD.ITM in [data\\b.bif] matches\n"},
      {{-1, 4, 4}, "   ITEMD.ITM in [data\\b.bif] matches\n"},
      {{255, 4, 1}, "   ITEMD.ITM in [data\\b.bif] matches\n"},
      {{0x6261, 0, 2}, "   SHORT.ITM in [data\\b.bif] matches\n"},
      {{0x6261, 1, 2}, ""},  // past the end of the 2-byte resource
  };
  for (const Case& c : cases) {
    std::string out = run([&](FILE* f) { search_biff_value(game_, f, {"ITM"}, c.test); });
    EXPECT_EQ(out, c.expected) << c.test.value << "@" << c.test.offset;
  }
}

}  // namespace
}  // namespace tarvo
