#include "driver/resource_commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/output.h"
#include "resources/game.h"
#include "support/game_builder.h"

namespace tarvo::driver {
namespace {

TEST(InspectValueTest, SizeFollowsTheValue) {
  struct Case {
    int64_t value;
    int size;
  };
  const std::vector<Case> cases = {{0, 1},     {255, 1},   {256, 2},  {300, 2},
                                   {65535, 2}, {65536, 4}, {70000, 4}, {-5, 1}};
  for (const Case& c : cases) {
    const ValueTest t = make_value_test(c.value, 10);
    EXPECT_EQ(t.size, c.size) << c.value;
    EXPECT_EQ(t.value, c.value);
    EXPECT_EQ(t.offset, 10);
  }
}

TEST(InspectExtract, EncodedTablesComeOutDecoded) {
  const std::string plain = "2DA V1.0\n*\nA B\n";
  // Decoding is its own inverse after the two-byte prefix.
  const std::string encoded = "\xff\xff" + decode("\xff\xff" + plain);
  test::GameBuilder b;
  b.add_biff("data\\x.bif", {{"ENC", "2DA", encoded}, {"RAW", "ITM", encoded}})
      .set_tlk({test::BuilderTlkEntry{"zero", "", 1, 0, 0}});
  GameSettings settings;
  settings.game_dirs = {b.build()};
  ConsoleCapture quiet;
  GameContext game = build_game(settings);
  test::TempDir out;
  extract_file_name(game, "enc.2da", out.path());
  EXPECT_EQ(test::read_file_bytes(out.file("enc.2da")), plain);
  // Other types are copied as they are stored.
  extract_resources(game, {"raw"}, out.path());
  EXPECT_EQ(test::read_file_bytes(out.file("RAW.ITM")), encoded);
  EXPECT_NE(quiet.text().find("[" + out.path() + "/RAW.ITM] created from ["), std::string::npos)
      << quiet.text();
}

}  // namespace
}  // namespace tarvo::driver
