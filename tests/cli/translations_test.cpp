// Whole-program runs of translation files: TRA and TRB inputs, --transin, --testtrans,
// --trbify, and new strings reaching the string table only with --tlkout.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// A game whose dialog.tlk holds `texts`, in a folder that lives as long as the object.
struct Game {
  explicit Game(std::initializer_list<const char*> texts) {
    // The position in the list is the entry number, so in {"zero", "Ruby"} Ruby is entry 1. Sounds
    // are left empty.
    std::vector<BuilderTlkEntry> entries;
    for (const char* t : texts) {
      BuilderTlkEntry e;
      e.text = t;
      entries.push_back(e);
    }
    builder.set_tlk(entries);
    dir = builder.build();
  }
  GameBuilder builder;
  std::string dir;
};

TEST(CliTranslations, TesttransNamesTheEntriesThatExistAndLaterFilesWin) {
  Game g{"zero", "Ruby", "Monolith circle"};
  const std::string& game = g.dir;
  // Against the table, @1 is entry 1 and @2 would be entry 2, but b.tra redefines @2 as Ruby. @3
  // has no match.
  write_file_bytes(game + "/a.tra", "@1 = ~Ruby~\n@2 = ~Monolith circle~\n@3 = ~brand new~\n");
  write_file_bytes(game + "/b.tra", "// b overrides a\n@2 = ~Ruby~\n");
  Result r = run_in(game, {"a.tra", "--transin", "missing.tra", "b.tra", "--testtrans"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[a.tra] has 3 translation strings\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[b.tra] has 1 translation strings\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("missing.tra"), std::string::npos) << r.out;  // skipped silently
  // Both numbers resolve to entry 1, which shows that b.tra won. For @3 there is no such line; it
  // counts as the one string not saved.
  EXPECT_NE(r.out.find("@1 is #1\n@2 is #1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("@3 is"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("so 1 strings were not saved.\n"), std::string::npos) << r.out;
}

TEST(CliTranslations, TrbifyWritesAFileThatLoadsLikeItsSource) {
  Game g{"zero", "Ruby"};
  const std::string& game = g.dir;
  // Covers three kinds of entry: a plain text, a reference to a table number and a text with a
  // second variant.
  write_file_bytes(game + "/x.tra", "@7 = ~Ruby~ @8 = #0 @9 = ~Ruby~ ~Rubine~\n");
  Result r = run_in(game, {"--trbify", "x.tra"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  struct stat st;
  ASSERT_EQ(stat((game + "/x.trb").c_str(), &st), 0) << r.out;
  Result from_tra = run_in(game, {"x.tra", "--testtrans"});
  Result from_trb = run_in(game, {"x.trb", "--testtrans"});
  EXPECT_NE(from_trb.out.find("[x.trb] has 3 translation strings\n"), std::string::npos)
      << from_trb.out;
  EXPECT_NE(from_trb.out.find("@7 is #1\n@8 is #0\n"), std::string::npos) << from_trb.out;
  // Cuts off everything before the first result, because the lines above it name the input file
  // and so differ between the two runs.
  auto tail = [](const std::string& s) { return s.substr(s.find("@7 is")); };
  EXPECT_EQ(tail(from_tra.out), tail(from_trb.out));

  // Content that is not in the binary format must stop the run with an error.
  write_file_bytes(game + "/bad.trb", "not a trb file");
  r = run_in(game, {"bad.trb"});
  EXPECT_NE(r.out.find("FATAL ERROR"), std::string::npos) << r.out;
}

TEST(CliTranslations, ASyntaxErrorIsPositioned) {
  Game g{"zero"};
  const std::string& game = g.dir;
  // The equals sign is missing on the second line, and the message must point there. The column is
  // left open by the check.
  write_file_bytes(game + "/e.tra", "@1 = ~ok~\n@2 ~missing equals~\n");
  Result r = run_in(game, {"e.tra"});
  EXPECT_NE(r.out.find("[e.tra] PARSE ERROR at line 2 column"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: parsing [e.tra]: "), std::string::npos) << r.out;
}

TEST(CliTranslations, NewStringsReachTheTableOnlyWithTlkout) {
  Game g{"zero", "Ruby"};
  const std::string& game = g.dir;
  write_file_bytes(game + "/n.tra", "@1 = ~Ruby~\n@2 = ~fresh~\n");
  const std::string before = read_file_bytes(game + "/dialog.tlk");
  // --testtrans resolves every entry: the new text is queued.
  Result r = run_in(game, {"n.tra", "--testtrans"});
  EXPECT_NE(r.out.find("so 1 strings were not saved.\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file_bytes(game + "/dialog.tlk"), before);
  // Writing to dialog.tlk itself replaces the table the run has read, so the next run sees the new
  // text as an existing entry.
  r = run_in(game, {"n.tra", "--testtrans", "--tlkout", "dialog.tlk"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(read_file_bytes(game + "/dialog.tlk"), before);
  // Appending a text that is already present adds nothing, which proves that the earlier run
  // stored it in a form that can be found again.
  r = run_in(game, {"--strapp", "fresh", "--tlkout", "dialog.tlk"});
  EXPECT_EQ(r.out.find("entries added"), std::string::npos) << r.out;  // already there now
}

}  // namespace
}  // namespace tarvo::test
