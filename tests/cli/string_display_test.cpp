// Whole-program runs that display string-table texts holding any byte, and that save them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

TEST(CliStringDisplay, ATextWithANulByteIsShownWhole) {
  std::vector<BuilderTlkEntry> entries = texts({"zero"});
  BuilderTlkEntry e;
  e.text = std::string("ab\0cd", 5);
  entries.push_back(e);
  GameBuilder builder;
  builder.set_tlk(entries);
  const std::string game = builder.build();
  const std::string line = std::string("String #1 is ~ab\0cd~\n", 21);
  Result r = run_in(game, {"--string", "1"});
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  r = run_in(game, {"--strfind", "cd"});
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

// A target that is no regular file (a device that takes no writes) is refused before anything
// is installed, never reported as saved.
TEST(CliStringDisplay, ATableIsNeverSavedToSomethingThatIsNoFile) {
  GameBuilder builder;
  builder.set_tlk(texts({"zero"}));
  const std::string game = builder.build();
  write_file_bytes(game + "/mod.tp2", "BACKUP ~bk~ AUTHOR ~me~\nBEGIN ~one~\n"
                                      "COPY ~mod.tp2~ ~copied.txt~\nSTRING_SET 0 ~changed~\n");
  Result r = run_in(game, {"--yes", "mod.tp2", "--tlkout", "/dev/full"});
  EXPECT_NE(r.out.find("ERROR: The file [/dev/full] cannot be written to."), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("created"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SUCCESSFULLY INSTALLED"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(game + "/copied.txt"));
}

}  // namespace
}  // namespace tarvo::test
