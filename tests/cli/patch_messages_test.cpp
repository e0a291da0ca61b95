// Whole-program runs of patches that fail: the messages name the file being made.
#include <string>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "support/run_tarvo.h"

namespace tarvo::test {
namespace {

// Installs two components whose patches touch offset 100 of a 4-byte source, so a failed write and
// a failed read are both checked in the output of one run.
TEST(CliPatchMessages, AnOutOfBoundsPatchNamesTheDestination) {
  GameBuilder builder;
  builder.set_tlk(texts({"zero"}));
  const std::string game = builder.build();
  write_file_bytes(game + "/mod/src.itm", "1234");
  write_file_bytes(game + "/mod.tp2",
                   "BACKUP ~mod/backup~ AUTHOR ~me~\n"
                   "BEGIN ~write~ COPY ~mod/src.itm~ ~override/dst.itm~ WRITE_LONG 100 0\n"
                   "BEGIN ~read~ COPY ~mod/src.itm~ ~override~ READ_LONG 100 x\n");
  Result r = run_in(game, {"--yes", "mod.tp2"});
  EXPECT_NE(r.out.find("offset 100 of 4-byte file override/dst.itm\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("override/dst.itm: write out of bounds"), std::string::npos) << r.out;
  // COPY to a folder keeps the source's own name, hence override/src.itm.
  EXPECT_NE(r.out.find("from offset 100 of 4-byte file override/src.itm\n"), std::string::npos)
      << r.out;
  // The trailing colon and space limit the check to messages that blame the source, so its path
  // may still appear elsewhere.
  EXPECT_EQ(r.out.find("mod/src.itm: "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarvo::test
