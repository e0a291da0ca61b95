#include "driver/resource_commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/output.h"
#include "resources/game.h"
#include "resources/key.h"
#include "support/game_builder.h"

namespace tarvo::driver {
namespace {

// Three archives; the second holds a tileset.
test::GameBuilder three_archive_game() {
  test::GameBuilder g;
  g.add_biff("data\\Items.bif", {{"SW1H01", "ITM", "sword"}, {"Abc", "BCS", "script"}});
  g.add_biff("data\\AREA000A.bif", {{"AR0100", "ARE", "area"}, {"AR0100", "TIS", std::string(5120, 't')}});
  g.add_biff("data\\dlg.bif", {{"abc", "BCS", "lower"}, {"ODD", "0x123", "odd"}});
  return g;
}

Key read_image(const std::string& image) {
  ConsoleCapture quiet;
  return read_key("CHITIN.KEY", image);
}

TEST(InspectKey, Listings) {
  Key key = read_image(three_archive_game().key_image());
  key.biffs[0].length = 1234567890;
  key.biffs[0].locations = 12;
  EXPECT_EQ(test::capture_stream([&](FILE* f) { list_biffs(key, f); }),
            "[data\\Items.bif]\t1234567890 bytes,  12 locations\n"
            "[data\\AREA000A.bif]\t" + strprintf("%9lld", static_cast<long long>(key.biffs[1].length)) +
                " bytes,   1 locations\n"
            "[data\\dlg.bif]\t" + strprintf("%9lld", static_cast<long long>(key.biffs[2].length)) +
                " bytes,   1 locations\n");
  EXPECT_EQ(test::capture_stream([&](FILE* f) { list_files(key, f); }),
            "SW1H01.ITM\nAbc.BCS\nAR0100.ARE\nAR0100.TIS\nabc.BCS\nODD.0x123\n");
  // TIS entries show their tileset number, others their file number; the name must be the
  // whole recorded path, upper-cased.
  EXPECT_EQ(test::capture_stream([&](FILE* f) {
              list_biff_contents(key, f, {"DATA\\AREA000A.BIF", "DATA\\DLG.BIF", "ITEMS.BIF"});
            }),
            "[data\\AREA000A.bif] contains   AR0100.ARE at index 0\n"
            "[data\\AREA000A.bif] contains   AR0100.TIS at index 1\n"
            "[data\\dlg.bif] contains      abc.BCS at index 0\n"
            "[data\\dlg.bif] contains      ODD.0x123 at index 1\n");
  EXPECT_EQ(test::capture_stream([&](FILE* f) { list_biff_contents(key, f, {"AREA000A.BIF"}); }), "");
}

TEST(InspectKey, ListFilesWritesEveryLineWhateverItsLength) {
  // Names of every length up to past the in-place limit (those of files, before a KEY cuts
  // them), one with a NUL (printed up to it), types known and unknown, and more lines than one
  // piece of output holds.
  Key key;
  std::string want;
  const ResType types[] = {1005, 0x123, 0xFFFF, 1};
  for (int i = 0; i < 9000; ++i) {
    std::string name(static_cast<size_t>(1 + i % 24), static_cast<char>('A' + i % 26));
    if (i % 1000 == 7) name[1] = '\0';
    const ResType type = types[i % 4];
    key.resources.push_back({name, type, 0, 0, 0});
    want += std::string(name.c_str()) + "." + ext_of_type(type) + "\n";
  }
  EXPECT_EQ(test::capture_stream([&](FILE* f) { list_files(key, f); }), want);
}

TEST(InspectKey, ListingsSkipResourcesOfArchivesTheKeyLacks) {
  // Game data ships KEYs whose entries point at a missing archive.
  test::GameBuilder g;
  g.add_biff("data\\one.bif", {{"OK", "ITM", "x"}});
  g.add_key_resource("GHOST", "ITM", 7, 0);
  Key key = read_image(g.key_image());
  std::string listing = test::capture_stream([&](FILE* f) {
    list_biff_contents(key, f, {"DATA\\ONE.BIF"});
  });
  EXPECT_EQ(listing, "[data\\one.bif] contains       OK.ITM at index 0\n");
}

TEST(InspectKey, ListingsOfCorruptKeysNeverCrash) {
  // Every byte of a small KEY overwritten with values that stress counts and offsets; each
  // result that reads lists safely.
  test::for_each_byte_corruption(three_archive_game().key_image(), [](const std::string& img) {
    try {
      Key key = read_image(img);
      test::capture_stream([&](FILE* f) {
        list_biffs(key, f);
        list_files(key, f);
        list_biff_contents(key, f, {"DATA\\ITEMS.BIF"});
      });
    } catch (const Error&) {
    }
  });
}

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

// The game `b` describes, with a one-string table, built and loaded.
GameContext built_game(test::GameBuilder& b) {
  b.set_tlk({test::BuilderTlkEntry{"zero", "", 1, 0, 0}});
  GameSettings settings;
  settings.game_dirs = {b.build()};
  return build_game(settings);
}

TEST(InspectExtract, EncodedTablesComeOutDecoded) {
  const std::string plain = "2DA V1.0\n*\nA B\n";
  // Decoding is its own inverse after the two-byte prefix.
  const std::string encoded = "\xff\xff" + decode("\xff\xff" + plain);
  test::GameBuilder b;
  b.add_biff("data\\x.bif", {{"ENC", "2DA", encoded}, {"RAW", "ITM", encoded}});
  ConsoleCapture quiet;
  GameContext game = built_game(b);
  test::TempDir out;
  extract_file_name(game, "enc.2da", out.path());
  EXPECT_EQ(test::read_file_bytes(out.file("enc.2da")), plain);
  // Other types are copied as they are stored.
  extract_resources(game, {"raw"}, out.path());
  EXPECT_EQ(test::read_file_bytes(out.file("RAW.ITM")), encoded);
  EXPECT_NE(quiet.text().find("[" + out.path() + "/RAW.ITM] created from ["), std::string::npos)
      << quiet.text();
}

// Every file holds what a lookup of its name finds: a large entry whole, a tileset's tiles,
// and of a name the KEY lists twice, the later entry.
TEST(InspectExtract, EveryFileHoldsWhatItsNameFinds) {
  for (bool twice : {false, true}) {
    test::GameBuilder b;
    b.add_biff("data\\x.bif", {{"TWICE", "ITM", "first"}, {"ONCE", "ITM", std::string(3 << 20, 'o')}})
        .add_biff("data\\y.bif", {{twice ? "TWICE" : "OTHER", "ITM", "second"},
                                   {"TILES", "TIS", std::string(10, 't'), 5}});
    ConsoleCapture quiet;
    GameContext game = built_game(b);
    test::TempDir out;
    extract_resources(game, {".*"}, out.path());
    EXPECT_EQ(test::read_file_bytes(out.file("TWICE.ITM")), twice ? "second" : "first");
    EXPECT_EQ(test::read_file_bytes(out.file("ONCE.ITM")), std::string(3 << 20, 'o'));
    EXPECT_EQ(test::read_file_bytes(out.file("TILES.TIS")), std::string(10, 't'));
  }
}

}  // namespace
}  // namespace tarvo::driver
