// Whole-program runs over the names a KEY gives its archives and resources: every separator
// and case that real KEY files use.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// The Mac form, a leading backslash and a ".." that stays inside all name files under the
// game folder.
TEST(CliArchiveNames, EveryFormOfAnArchivePathOpensUnderTheGameFolder) {
  GameBuilder builder;
  builder.set_tlk(texts({"zero"}));
  builder.add_biff(":data:plain0.bif", {res("ONE", "ITM", "one")});
  builder.add_biff("\\data\\one3.bif", {res("TWO", "ITM", "two")});
  builder.add_biff("data\\..\\data\\two.bif", {res("THREE", "ITM", "three")});
  const std::string game = builder.build();
  make_dirs(game + "/out");
  Result r = run_in(game, {"--biff-get", "one.itm", "--biff-get", "two.itm", "--biff-get", "three.itm",
                            "--out", "out"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_FALSE(has(r.out, "leaves the game folder")) << r.out;
  EXPECT_EQ(read_file_bytes(game + "/out/ONE.ITM"), "one") << r.out;
  EXPECT_EQ(read_file_bytes(game + "/out/TWO.ITM"), "two") << r.out;
  EXPECT_EQ(read_file_bytes(game + "/out/THREE.ITM"), "three") << r.out;

  // Archives named with either separator, in any case.
  r = run_in(game, {"--biff", "data/ONE3.bif"});
  EXPECT_TRUE(has(r.out, "[\\data\\one3.bif] contains      TWO.ITM at index 0")) << r.out;
  r = run_in(game, {"--remove-biff", "data/plain0.bif"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Removing references to 1 resources in [DATA/PLAIN0.BIF]")) << r.out;
  r = run_in(game, {"--list-biffs"});
  EXPECT_FALSE(has(r.out, "plain0")) << r.out;
  EXPECT_TRUE(has(r.out, "one3")) << r.out;
}

// What climbs above the game folder is still refused.
TEST(CliArchiveNames, AnArchivePathAboveTheGameFolderIsRefused) {
  GameBuilder builder;
  builder.set_tlk(texts({"zero"}));
  builder.add_key_resource("ESCAPE", "ITM", 0, 0);
  builder.add_biff("data\\..\\..\\escape.bif", {});
  const std::string game = builder.build();
  Result r = run_in(game, {"--biff-get", "escape.itm"});
  EXPECT_TRUE(has(r.out, "leaves the game folder")) << r.out;
}

// Names recorded in lower case: one rule for every type.
TEST(CliArchiveNames, LowerCaseNamesExtractWhateverTheirType) {
  GameBuilder builder;
  builder.set_tlk(texts({"zero"}));
  builder.add_biff("data\\lower.bif", {res("lowitm", "ITM", "item"), res("lower2da", "2DA", "2DA V1.0\n"),
                                       res("lowerids", "IDS", "IDS V1.0\n0 X\n")});
  const std::string game = builder.build();
  make_dirs(game + "/out");
  Result r = run_in(game, {"--biff-get", ".*", "--out", "out"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_FALSE(has(r.out, "not found")) << r.out;
  EXPECT_EQ(read_file_bytes(game + "/out/lowitm.ITM"), "item") << r.out;
  EXPECT_EQ(read_file_bytes(game + "/out/lower2da.2DA"), "2DA V1.0\n") << r.out;
  EXPECT_EQ(read_file_bytes(game + "/out/lowerids.IDS"), "IDS V1.0\n0 X\n") << r.out;
}

TEST(CliArchiveNames, MakeBiffWarnsRefusesAndReplaces) {
  GameBuilder builder;
  builder.set_tlk(texts({"zero"}));
  builder.add_biff("data\\old.bif", {res("OLD", "ITM", "old")});
  const std::string game = builder.build();
  const std::string key = read_file_bytes(game + "/CHITIN.KEY");

  // A folder that is not there adds nothing.
  Result r = run_in(game, {"--make-biff", "nothere"});
  EXPECT_TRUE(has(r.out, "[nothere] is not a folder")) << r.out;
  EXPECT_EQ(read_file_bytes(game + "/CHITIN.KEY"), key);
  EXPECT_FALSE(exists(game + "/data/nothere.bif"));

  // A name the KEY cannot hold whole is said on the console.
  write_file_bytes(game + "/new/LongName123.2da", "2DA V1.0\n");
  write_file_bytes(game + "/new/SHORT.ITM", "short");
  r = run_in(game, {"--make-biff", "new"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "WARNING: [new/LongName123.2da]: the name [LongName123] is longer than 8 "
                         "characters; the KEY records it as [LONGNAME]\n"))
      << r.out;

  // Made again from a changed folder: one archive, holding what the folder holds now.
  std::remove((game + "/new/SHORT.ITM").c_str());
  r = run_in(game, {"--make-biff", "new"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  r = run_in(game, {"--list-biffs"});
  EXPECT_EQ(count(r.out, "new.bif"), 1u) << r.out;
  r = run_in(game, {"--list-files"});
  EXPECT_FALSE(has(r.out, "SHORT")) << r.out;
  EXPECT_TRUE(has(r.out, "LONGNAME")) << r.out;
  EXPECT_TRUE(has(r.out, "OLD")) << r.out;
}

// An entry larger than what a file collects in memory streams to its temporary file; when
// the archive ends inside it, the file extracted before is left as it was, with no
// temporary file beside it.
TEST(CliArchiveNames, ALargeEntryStreamsAndAFailedOneLeavesTheOldFile) {
  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
  GameBuilder builder;
  builder.set_tlk(texts({"zero"}));
  builder.add_biff("data\\big.bif", {res("BIG", "ITM", big)});
  const std::string game = builder.build();
  make_dirs(game + "/out");
  Result r = run_in(game, {"--biff-get", "big.itm", "--out", "out"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_EQ(read_file_bytes(game + "/out/BIG.ITM"), big) << r.out;

  const std::string archive = read_file_bytes(game + "/data/big.bif");
  write_file_bytes(game + "/data/big.bif", archive.substr(0, archive.size() - 1000));
  r = run_in(game, {"--biff-get", "big.itm", "--out", "out"});
  EXPECT_TRUE(has(r.out, "--biff-get error")) << r.out;
  EXPECT_EQ(read_file_bytes(game + "/out/BIG.ITM"), big);
  EXPECT_EQ(snapshot_tree(game + "/out").size(), 1u);
}

}  // namespace
}  // namespace tarvo::test
