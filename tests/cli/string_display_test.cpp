// Whole-program runs that display string-table texts holding any byte.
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

}  // namespace
}  // namespace tarvo::test
