// Whole-program runs on game folders laid out as Linux players have them: the Enhanced
// Editions' lang/ folders, stray copies of the string tables, and CD paths of games installed
// through a Windows layer.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// A table with one string, so that asking for string 0 tells which table was loaded.
std::string table(const char* text) { return tlk_image(texts({text})); }

TEST(CliGameFolders, EnhancedEditionTablesAreFoundInTheLanguageFolder) {
  struct Case {
    std::vector<std::string> languages;  // folders of lang/ that hold a dialog.tlk
    std::string expected;                // the text of string 0, or "" for the error
  };
  // With several languages en_US wins, a single folder is taken whatever its name, and two folders
  // without en_US are refused as ambiguous.
  const std::vector<Case> cases = {
      {{"de_DE", "en_US", "fr_FR"}, "en_US"},
      {{"de_DE"}, "de_DE"},
      {{"de_DE", "fr_FR"}, ""},
  };
  for (const Case& c : cases) {
    GameBuilder builder;
    for (const std::string& l : c.languages) {
      // Each table's text is its folder's name, which lets the expected string double as the
      // expected folder in the checks below.
      builder.add_file("lang/" + l + "/dialog.tlk", table(l.c_str()));
      builder.add_file("lang/" + l + "/dialogf.tlk", table((l + " female").c_str()));
    }
    const std::string game = builder.build();
    Result r = run_in(game, {"--string", "0"});
    if (c.expected.empty()) {
      EXPECT_NE(r.out.find("[./lang] holds the string tables of several languages: de_DE, "
                           "fr_FR\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("FATAL ERROR"), std::string::npos) << r.out;
      // --tlkin still chooses.
      r = run_in(game, {"--tlkin", "lang/fr_FR/dialog.tlk", "--string", "0"});
      EXPECT_NE(r.out.find("String #0 is ~fr_FR~"), std::string::npos) << r.out;
      // The checks after this branch need a chosen language, and an ambiguous game has none.
      continue;
    }
    EXPECT_NE(r.out.find("String #0 is ~" + c.expected + "~"), std::string::npos) << r.out;
    // The female table must come from the same folder as the male one.
    EXPECT_NE(r.out.find("lang/" + c.expected + "/dialogf.tlk"), std::string::npos) << r.out;
  }
}

TEST(CliGameFolders, AMissingTableIsNamedAsAPath) {
  // No string table is set, so the lookup has nothing to find.
  GameBuilder builder;
  const std::string game = builder.build();
  Result r = run_in(game, {"--string", "0"});
  EXPECT_NE(r.out.find("ERROR: Unable to find DIALOG.TLK in:\n\t./dialog.tlk\n"),
            std::string::npos)
      << r.out;
  // A caret would mean that a search pattern had been printed in place of a path.
  EXPECT_EQ(r.out.find('^'), std::string::npos) << r.out;
}

TEST(CliGameFolders, AStrayCopyOfTheFemaleTableIsNotLoaded) {
  GameBuilder builder;
  builder.set_tlk(texts({"one"}));
  // Three strings against one in dialog.tlk: if the copy were taken for the female table, the two
  // would differ in length and the output would speak of padding.
  builder.add_file("dialogF.tlk.bak", tlk_image(texts({"a", "b", "c"})));
  const std::string game = builder.build();
  const std::string before = read_file_bytes(game + "/dialog.tlk");
  // Writes the table over itself; the bytes read beforehand show whether the round trip changed
  // anything.
  Result r = run_in(game, {"--tlkout", "dialog.tlk"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("padding"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("dialogF.tlk.bak"), std::string::npos) << r.out;
  EXPECT_EQ(read_file_bytes(game + "/dialog.tlk"), before);
}

TEST(CliGameFolders, WindowsCdPathsAreFoundUnderTheGameFolder) {
  GameBuilder builder;
  builder.set_tlk(texts({"zero"}));
  // The archive is registered under data and then moved, so the plain lookup in data has to fail
  // before the CD path is tried.
  builder.add_biff("data\\cdone.bif", {res("SWORD", "ITM", "sword bytes")});
  const std::string game = builder.build();
  // rename does not create folders, so the target must exist first.
  make_dirs(game + "/CD2/data");
  ASSERT_EQ(std::rename((game + "/data/cdone.bif").c_str(),
                        (game + "/CD2/data/cdone.bif").c_str()),
            0);
  // The drive path does not exist here. The archive can be found because the path's last folder,
  // CD2, is also a folder of the game. The line is kept in a variable because the error below must
  // quote it unchanged.
  const std::string ini_line = "CD2:=C:\\GOG Games\\Baldur's Gate 2\\CD2\\";
  write_file_bytes(game + "/baldur.ini", "[Alias]\r\n" + ini_line + "\r\n");
  make_dirs(game + "/out");
  Result r = run_in(game, {"--biff-get", "sword.itm", "--out", "out"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // The output file takes the upper-case resource name, although the request was in lower case.
  EXPECT_EQ(read_file_bytes(game + "/out/SWORD.ITM"), "sword bytes") << r.out;

  // Still missing: the error names the INI line that sent us looking.
  remove_tree(game + "/CD2");
  // The same request again, now with the archive gone from both places.
  r = run_in(game, {"--biff-get", "sword.itm", "--out", "out"});
  EXPECT_NE(r.out.find("[baldur.ini]: " + ini_line), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarvo::test
