/*
 * Checks reading, querying, editing and writing of KEY images, the index that maps a resource name
 * and type to an archive and a place inside it. Test images come from GameBuilder or are put
 * together by hand, then pass through read_key into a Key value that the lookups, remove_biff and
 * encode_key work on. Expected positions follow from the layout: a 24-byte header, 12 bytes per
 * archive, the names, then 14 bytes per resource. Console output is captured, both to compare
 * messages and to keep the test log quiet. The last part covers ResName, the string type behind
 * resource names, and the files that saving and GameBuilder produce.
 */
#include "resources/key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/output.h"
#include "base/text.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

using test::BuilderResource;
using test::GameBuilder;

// Three archives; the second holds a tileset.
GameBuilder three_archive_game() {
  // Archive and resource order matters, since tests below use fixed positions: archives 0 to 2
  // hold two resources each, so AR0100.TIS is resource 3 and ODD is resource 5. Abc and abc differ
  // only in case, and ODD has a type code without an extension, written as hex.
  GameBuilder g;
  g.add_biff("data\\Items.bif", {{"SW1H01", "ITM", "sword"}, {"Abc", "BCS", "script"}});
  g.add_biff("data\\AREA000A.bif", {{"AR0100", "ARE", "area"}, {"AR0100", "TIS", std::string(5120, 't')}});
  g.add_biff("data\\dlg.bif", {{"abc", "BCS", "lower"}, {"ODD", "0x123", "odd"}});
  return g;
}

// Takes the image first and gives the path a default, because the path matters only to tests that
// compare messages. The capture lives until the return, so the summary line read_key prints stays
// out of the test log.
Key read_image(const std::string& image, const std::string& path = "CHITIN.KEY") {
  ConsoleCapture quiet;
  return read_key(path, image);
}

// Round trip: the builder and encode_key each produce the layout separately, so equal bytes at the
// end mean that they agree on the order of tables, the padding and the packed locations.
TEST(Key, ReadsWhatTheBuilderWrites) {
  GameBuilder g = three_archive_game();
  const std::string image = g.key_image();
  ConsoleCapture cap;
  Key key = read_key("game/CHITIN.KEY", image);
  EXPECT_EQ(cap.text(), "[game/CHITIN.KEY] 3 BIFFs, 6 resources\n");

  ASSERT_EQ(key.biffs.size(), 3u);
  EXPECT_EQ(key.biffs[1].name, "data\\AREA000A.bif");
  EXPECT_EQ(key.biffs[1].locations, 1);
  // The tileset alone has 5120 bytes and the archive also holds the ARE resource, so the recorded
  // length must be larger.
  EXPECT_GT(key.biffs[1].length, 5120);
  ASSERT_EQ(key.resources.size(), 6u);
  const KeyResource& tis = key.resources[3];
  EXPECT_EQ(tis.name, "AR0100");
  EXPECT_EQ(tis.type, 1003);
  EXPECT_EQ(tis.tileset_index, 1);
  EXPECT_EQ(tis.biff_index, 1);
  const KeyResource& odd = key.resources[5];
  EXPECT_EQ(odd.type, 0x123);
  // ODD is the second resource of its archive, and file indices count from 0 within each archive.
  EXPECT_EQ(odd.file_index, 1);
  EXPECT_EQ(odd.biff_index, 2);
  // Writing back gives the canonical layout, byte for byte.
  EXPECT_EQ(encode_key(key), image);
}

// With both tables empty the header is all that remains: 8 bytes of signature and version, then
// two counts and two offsets of 4 bytes each, 8 + 16 = 24.
TEST(Key, EmptyKeyIs24Bytes) {
  Key key = read_image(GameBuilder().key_image());
  EXPECT_TRUE(key.biffs.empty());
  EXPECT_TRUE(key.resources.empty());
  std::string out = encode_key(key);
  EXPECT_EQ(out.size(), 24u);
  EXPECT_EQ(out, encode_key(empty_key()));
}

// A reader must follow the offsets in the header and not assume an order of the tables. The
// canonical form must also be stable: encoding, reading and encoding again gives the same bytes.
TEST(Key, NonCanonicalLayoutIsWrittenCanonically) {
  // Resource table first, then names, then the archive table, with junk in between.
  std::string img = "KEY V1  ";
  // The fields are archive count, resource count, archive table offset and resource table offset.
  // The third is 0 for now and is patched once the table's position is known.
  img += bytes_of_i32(2) + bytes_of_i32(2) + bytes_of_i32(0) + bytes_of_i32(24);
  img += fixed_field("ONE", 8) + bytes_of_u16(1005) + bytes_of_i32(0);
  // A location packs the file index into the low 14 bits, the tileset index into the next 6 and
  // the archive index into the top 12. Here (1 << 20) | 3 means archive 1, file 3.
  img += fixed_field("TWO", 8) + bytes_of_u16(1009) + bytes_of_i32((1 << 20) | 3);
  img += "junk";
  const int64_t name_a = static_cast<int64_t>(img.size());
  // The explicit length 14 keeps the embedded NUL and the three bytes after it: 10 characters, the
  // NUL and "pad". Without the length the string would end at the NUL.
  img += std::string("data\\a.bif\0pad", 14);
  const int64_t name_b = static_cast<int64_t>(img.size());
  img += std::string("b.bif\0", 6);
  const int64_t table = static_cast<int64_t>(img.size());
  // An archive entry is 12 bytes: file length, name offset, name length and location flags. The
  // name length is 14 here, so it covers the padding as well.
  img += bytes_of_i32(100) + bytes_of_i32(name_a) + bytes_of_u16(14) + bytes_of_u16(4);
  img += bytes_of_i32(200) + bytes_of_i32(name_b) + bytes_of_u16(6) + bytes_of_u16(2);
  // Offset 16 is the archive table field left at 0 above. Resources take bytes 24 to 51, junk ends
  // at 56, the names at 70 and 76, so the value written is 76.
  write_i32(img, 16, table);

  Key key = read_image(img);
  ASSERT_EQ(key.biffs.size(), 2u);
  EXPECT_EQ(key.biffs[0].name, "data\\a.bif");  // cut at the NUL
  EXPECT_EQ(key.biffs[1].length, 200);

  Key again = read_image(encode_key(key));
  EXPECT_EQ(encode_key(again), encode_key(key));
  const std::string out = encode_key(key);
  // From here on the offsets are those of the canonical layout: the table starts at 24, so entry 0
  // has its name offset at 28, name length at 32 and flags at 34. Two entries of 12 bytes end at
  // 48.
  EXPECT_EQ(read_u32(out, 16), 24u);
  EXPECT_EQ(read_u32(out, 28), 48u);                      // first name right after the table
  EXPECT_EQ(out.substr(48, 11), std::string("data\\a.bif\0", 11));
  EXPECT_EQ(read_u16(out, 32), 11u);                      // written length counts the NUL
  // "data\a.bif" takes 11 bytes with its NUL and "b.bif" takes 6, so the resource table starts at
  // 65.
  EXPECT_EQ(read_u32(out, 20), 48u + 11 + 6);             // resources after the last name
  EXPECT_EQ(read_u16(out, 34), 4u);                       // location flags kept
  EXPECT_EQ(again.resources[1].name, "TWO");
  EXPECT_EQ(again.resources[1].file_index, 3);
  EXPECT_EQ(again.resources[1].biff_index, 1);
}

// Codes and extensions must map both ways. A code without an extension becomes upper-case hex
// without padding, so 0 gives "0x0", and type_of_ext ignores the case of its argument.
TEST(Key, TypeTable) {
  EXPECT_EQ(res_type_table().size(), 31u);
  struct Case {
    int code;
    const char* ext;
  } cases[] = {{1, "BMP"}, {6, "PLT"}, {1003, "TIS"}, {1012, "2DA"}, {1017, "BS"},
               {1100, "BAH"}, {2051, "SRC"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ext_of_type(c.code), c.ext);
    EXPECT_EQ(type_of_ext(c.ext), c.code);
  }
  EXPECT_EQ(type_of_ext("itm"), 1005);
  EXPECT_EQ(ext_of_type(0x3FF), "0x3FF");
  EXPECT_EQ(ext_of_type(0), "0x0");
  EXPECT_EQ(ext_of_type(0xABCD), "0xABCD");

  ConsoleCapture cap;
  EXPECT_THROW(type_of_ext("txt"), NotFound);
  EXPECT_EQ(cap.text(), "ERROR: unknown resource extension [TXT]\n");
  // 7 is a marker: a failed try_type_of_ext must leave the output as it was, which the loop below
  // checks after every miss.
  ResType code = 7;
  // Only the whole extension, in any case, names a type: no prefix, no longer name.
  for (std::string_view miss : {std::string_view(""), std::string_view("B"), std::string_view("TI"),
                                std::string_view("BSS"), std::string_view("TISX"),
                                std::string_view("TIS "), std::string_view("TIS\0", 4),
                                std::string_view("T\0S", 3)}) {
    EXPECT_FALSE(try_type_of_ext(miss, code)) << miss;
    EXPECT_EQ(code, 7);
  }
  for (std::string_view hit : {"tIs", "bs", "2da", "Src"}) {
    EXPECT_TRUE(try_type_of_ext(hit, code)) << hit;
    EXPECT_EQ(ext_of_type(code), upper_ascii(hit));
  }
}

// Lookup first tries name and extension exactly as given, then upper-cases both and tries once
// more. "sw1h01.itm" is found by the second try, while "Abc.bcs" becomes "ABC.BCS", which is not
// recorded.
TEST(Key, FindResourceCaseRules) {
  Key key = read_image(three_archive_game().key_image());
  struct Case {
    const char* name;
    const char* ext;
    int found_biff;  // -1: not found
  } cases[] = {
      {"Abc", "BCS", 0},                      // as recorded
      {"Abc", "bcs", -1}, {"ABC", "BCS", -1},  // the second try upper-cases the query only
      {"abc", "BCS", 2}, {"abc", "bcs", -1},   // recorded lower case: only with the extension as stored
      {"sw1h01", "itm", 0}, {"Sw1H01", "Itm", 0}, {"SW1H01", "ITM", 0},
      {"SW1H01", "SPL", -1}, {"SW1H0", "ITM", -1}, {"ODD", "0x123", 2}, {"", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "." + c.ext);
    const KeyResource* r = try_find_resource(key, c.name, c.ext);
    if (c.found_biff < 0) {
      // The two lookups differ in how they report a miss: try_find_resource returns null,
      // find_resource throws.
      EXPECT_EQ(r, nullptr);
      EXPECT_THROW(find_resource(key, c.name, c.ext), NotFound);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->biff_index, c.found_biff);
    }
  }
}

// Two archives record the same name and type. The lookup answers with the later one, archive 1,
// but the list of names keeps both entries, so duplicates are not merged on reading.
TEST(Key, LaterDuplicateWins) {
  GameBuilder g;
  g.add_biff("a.bif", {{"DUP", "ITM", "first"}});
  g.add_biff("b.bif", {{"DUP", "ITM", "second"}});
  Key key = read_image(g.key_image());
  EXPECT_EQ(find_resource(key, "DUP", "ITM").biff_index, 1);
  EXPECT_EQ(resource_names(key), (std::vector<std::string>{"DUP.ITM", "DUP.ITM"}));
}

TEST(Key, ResourceLocationAndNames) {
  Key key = read_image(three_archive_game().key_image());
  ResourceLocation loc = resource_location(key, "AR0100", "TIS");
  // The recorded backslash becomes a forward slash in the path.
  EXPECT_EQ(loc.biff_path, "data/AREA000A.bif");
  // A tileset is located by its tileset index, which is 1 for the first one in the archive. Its
  // file index stays 0 even though it was added after the ARE resource.
  EXPECT_EQ(loc.tileset_index, 1);
  EXPECT_EQ(loc.file_index, 0);
  EXPECT_EQ(resource_location(key, "ODD", "0x123").file_index, 1);
  EXPECT_THROW(resource_location(key, "NOPE", "ITM"), NotFound);
  EXPECT_EQ(resource_names(key),
            (std::vector<std::string>{"SW1H01.ITM", "Abc.BCS", "AR0100.ARE", "AR0100.TIS",
                                      "abc.BCS", "ODD.0x123"}));
}

TEST(Key, ArchiveIndexOutOfRangeFailsOnLookupOnly) {
  // Game data ships KEYs whose entries point at a missing archive (the resources live in
  // override/): reading must work, locating must fail clearly.
  GameBuilder g;
  g.add_biff("data\\one.bif", {{"OK", "ITM", "x"}});
  // Adds a bare entry for archive 7, file 0, although the KEY lists a single archive with index 0.
  g.add_key_resource("GHOST", "ITM", 7, 0);
  Key key = read_image(g.key_image(), "my/chitin.key");
  ASSERT_EQ(key.resources.size(), 2u);
  try {
    resource_location(key, "GHOST", "ITM");
    FAIL() << "no error";
  } catch (const NotFound&) {
    // This handler must stand before the one for Error: NotFound is also an Error and would
    // otherwise be caught there, hiding the difference this test is about.
    FAIL() << "must not look like a missing resource";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "[my/chitin.key]: resource GHOST.ITM is in BIFF 7, but the KEY lists 1 BIFFs");
  }
}

// The path is judged by how deep each step leads. "data\..\a.bif" goes one down and one up and
// stays inside, while "data\..\..\a.bif" climbs above the start. Backslash, slash and colon all
// separate, "..x" is an ordinary name, and an empty path or one that ends in ".." names no file.
TEST(Key, ArchivePathsThatLeaveTheGameFolderAreRefused) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"data\\a.bif", true},      {"data:a.bif", true},        {"a.bif", true},
      {"data/..x/a.bif", true},   {":data:a.bif", true},       {"\\data\\a.bif", true},
      {"/etc/passwd", true},      {"data\\..\\a.bif", true},   {"data:..:a.bif", true},
      {"..\\a.bif", false},       {"data\\..\\..\\a.bif", false}, {"data/..", false},
      {"\\..\\a.bif", false},     {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameBuilder g;
    // The archive has no resources of its own, so the entry added next gives resource_location
    // something to find in archive 0.
    g.add_biff(c.name, {});
    g.add_key_resource("RES", "ITM", 0, 0);
    Key key = read_image(g.key_image());
    // The predicate and the lookup are checked against the same expectation, so that they cannot
    // drift apart.
    EXPECT_EQ(is_safe_archive_path(archive_path(key.biffs[0])), c.safe);
    if (c.safe) {
      EXPECT_NO_THROW(resource_location(key, "RES", "ITM"));
    } else {
      try {
        resource_location(key, "RES", "ITM");
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("leaves the game folder"), std::string::npos);
      }
    }
  }
}

// Each case damages one field of a valid image and expects an error that names the file and the
// part at fault. The valid image has 190 bytes: header 24, three archive entries 36, names 46, six
// resources 84.
TEST(Key, MalformedImagesFailClearly) {
  const std::string good = three_archive_game().key_image();
  // Returns a changed copy, so the cases do not affect each other. Offsets 8 and 12 are the two
  // counts, 16 and 20 the two table offsets.
  auto with_u32 = [&](int64_t off, uint32_t v) {
    std::string s = good;
    write_i32(s, off, v);
    return s;
  };
  // The name offset sits 4 bytes into the first archive entry. The names follow the table, so it
  // is 24 + 36 = 60 here.
  const int64_t first_name_off = read_u32(good, 24 + 4);
  struct Case {
    const char* what;
    std::string image;
    const char* message_part;
  } cases[] = {
      {"empty", "", "not a valid KEY file (wrong sig)"},
      {"short signature", "KEY V1", "not a valid KEY file (wrong sig)"},
      {"wrong signature", "KEY V2  " + good.substr(8), "not a valid KEY file (wrong sig)"},
      {"truncated header", good.substr(0, 20), "[bad.key]: KEY header is truncated (20 of 24 bytes)"},
      {"archive count past end", with_u32(8, 0x10000000), "[bad.key]: KEY archive table"},
      {"resource count past end", with_u32(12, 0xFFFFFFFF), "[bad.key]: KEY resource table"},
      {"archive table past end", with_u32(16, static_cast<uint32_t>(good.size()) - 4), "[bad.key]: KEY archive table"},
      {"resource table past end", with_u32(20, 0xFFFFFFF0), "[bad.key]: KEY resource table"},
      {"name offset past end", with_u32(24 + 4, 0xFFFFFFFF), "[bad.key]: KEY name of archive 0"},
      {"name length past end",
       [&] {
         // The smallest length that runs over the end: 190 - 60 + 1 = 131 bytes from offset 60
         // reach one byte too far.
         std::string s = good;
         write_u16(s, 24 + 8, good.size() - first_name_off + 1);
         return s;
       }(),
       "[bad.key]: KEY name of archive 0"},
      {"truncated resource table", good.substr(0, good.size() - 1), "[bad.key]: KEY resource table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // The path "bad.key" is what the expected messages show in brackets.
      read_image(c.image, "bad.key");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(Key, RandomCorruptionsNeverCrash) {
  // Every byte of a small KEY overwritten with values that stress counts and offsets; each
  // result either reads (and then locates safely) or fails with Error.
  test::for_each_byte_corruption(three_archive_game().key_image(), [](const std::string& img) {
    // Anything other than an Error escapes the lambda and fails the test.
    try {
      Key key = read_image(img);
      for (const KeyResource& r : key.resources) {
        // The inner try keeps one entry that cannot be located from ending the loop, so the
        // entries after it are tried as well.
        try {
          resource_location(key, r.name, ext_of_type(r.type));
        } catch (const Error&) {
        }
      }
    } catch (const Error&) {
    }
  });
}

// Removal returns a new Key. Archive 0 goes with its two resources, so later archive indices drop
// by one: AR0100 moves from 1 to 0 and ODD from 2 to 1, while file indices stay, because the
// archives themselves do not change.
TEST(Key, RemoveBiff) {
  Key key = read_image(three_archive_game().key_image());
  ConsoleCapture cap;
  // The name is compared without regard to case, and the message prints it in upper case.
  Key out = remove_biff(key, "Data\\Items.BIF");
  EXPECT_EQ(cap.text(), "Removing references to 2 resources in [DATA\\ITEMS.BIF]\n");
  ASSERT_EQ(out.biffs.size(), 2u);
  EXPECT_EQ(out.biffs[0].name, "data\\AREA000A.bif");
  ASSERT_EQ(out.resources.size(), 4u);
  EXPECT_EQ(out.resources[0].name, "AR0100");
  EXPECT_EQ(out.resources[0].biff_index, 0);
  EXPECT_EQ(out.resources[2].name, "abc");
  EXPECT_EQ(out.resources[3].biff_index, 1);
  EXPECT_EQ(out.resources[3].file_index, 1);
  // The original is untouched and still answers lookups.
  EXPECT_EQ(key.biffs.size(), 3u);
  EXPECT_EQ(find_resource(key, "SW1H01", "ITM").biff_index, 0);

  // The inner handler compares the text and then rethrows, so that EXPECT_THROW can check the type
  // as well.
  EXPECT_THROW(
      {
        try {
          remove_biff(key, "Items.bif");  // only the whole recorded path matches
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "BIFF not found in KEY (try --list-biffs)");
          throw;
        }
      },
      Error);
}

// "x.bif" and "X.BIF" count as equal, and the later one, archive 2, is removed. C.ITM goes with
// it, while A.ITM in the first archive stays.
TEST(Key, RemoveBiffTakesTheLastOfEqualNames) {
  GameBuilder g;
  g.add_biff("x.bif", {{"A", "ITM", "a"}});
  g.add_biff("y.bif", {{"B", "ITM", "b"}});
  g.add_biff("X.BIF", {{"C", "ITM", "c"}});
  ConsoleCapture quiet;
  Key out = remove_biff(read_image(g.key_image()), "x.bif");
  ASSERT_EQ(out.biffs.size(), 2u);
  EXPECT_EQ(out.biffs[0].name, "x.bif");
  EXPECT_EQ(resource_names(out), (std::vector<std::string>{"A.ITM", "B.ITM"}));
}

// The limits follow from the packed 32-bit location: 14 bits give file indices up to 16383, 6 bits
// tileset indices up to 63 and 12 bits archive indices up to 4095. One more must be refused, since
// it would spill into the neighbouring field.
TEST(Key, EncodeRefusesLocationsThatDoNotFit) {
  Key key;
  key.biffs.push_back({10, "a.bif", 1});
  key.resources.push_back({"BIG", 1005, 16384, 0, 0});
  EXPECT_THROW(encode_key(key), Error);
  key.resources[0] = {"BIG", 1005, 0, 64, 0};
  EXPECT_THROW(encode_key(key), Error);
  // All three fields at their maximum must survive the round trip. Archive 4095 does not exist in
  // this key, which neither writing nor reading objects to.
  key.resources[0] = {"BIG", 1005, 16383, 63, 4095};
  key.resources.push_back({"LONGNAME9", 1005, 0, 0, 0});
  Key back = read_image(encode_key(key));
  EXPECT_EQ(back.resources[0].file_index, 16383);
  EXPECT_EQ(back.resources[0].tileset_index, 63);
  EXPECT_EQ(back.resources[0].biff_index, 4095);
  EXPECT_EQ(back.resources[1].name, "LONGNAME");  // cut at 8 bytes
}

TEST(Key, NameFieldsEndAtTheirFirstNul) {
  // Bytes after the NUL of a name field are padding, whatever they hold.
  struct Case {
    std::string field;  // 8 bytes
    std::string name;
  } cases[] = {
      {std::string("AB\0XYZ\xff\x01", 8), "AB"},
      {std::string("\0ABCDEFG", 8), ""},
      {"ABCDEFGH", "ABCDEFGH"},
      {std::string("\x80\xff\x01\x7f\0\0\0\0", 8), "\x80\xff\x01\x7f"},
      {std::string("SEVEN_7\0", 8), "SEVEN_7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameBuilder g;
    g.add_biff("a.bif", {{"PLACE", "ITM", "x"}});
    std::string image = g.key_image();
    const int64_t res_off = read_u32(image, 20);
    // The name is the first field of a resource entry, so 8 bytes at the start of the table
    // replace the name of the single resource and leave its type and location alone.
    image.replace(static_cast<size_t>(res_off), 8, c.field);
    const Key key = read_image(image);
    ASSERT_EQ(key.resources.size(), 1u);
    EXPECT_EQ(key.resources[0].name, c.name);
    // The size is compared too, as bytes kept after the NUL would not show in a comparison of C
    // strings.
    EXPECT_EQ(key.resources[0].name.size(), c.name.size());
    EXPECT_EQ(std::string(key.resources[0].name.c_str()), c.name);
    EXPECT_NE(try_find_resource(key, c.name, "ITM"), nullptr);
  }
}

TEST(ResName, KeepsShortAndLongNamesThroughCopiesAndAssignments) {
  // Up to 15 bytes live in the object, longer ones on the heap: every way between them.
  const std::vector<std::string> names = {"", "A", "SW1H01", "ABCDEFGH", std::string(15, 'x'),
                                          std::string(16, 'y'), "A_NAME_FROM_A_LONG_FILE_NAME"};
  // The seven names have 0, 1, 6, 8, 15, 16 and 28 bytes, so the pairs cover both sides of the
  // 15-byte limit in each direction, and equal names as well.
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      SCOPED_TRACE(a + " / " + b);
      ResName x(a), y(b);
      EXPECT_EQ(x.size(), a.size());
      EXPECT_EQ(std::string(x.c_str()), a);
      EXPECT_EQ(x == y, a == b);
      EXPECT_EQ(x < y, a < b);
      ResName copy = x;
      copy = y;
      EXPECT_EQ(copy, b);
      EXPECT_EQ(x, a);  // the source of the copy is unchanged
      ResName moved = std::move(copy);
      EXPECT_EQ(moved, b);
      // The target already holds b here, so a move assignment has to replace an earlier value,
      // whether in place or on the heap.
      moved = std::move(x);
      EXPECT_EQ(moved, a);
      moved = b;
      EXPECT_EQ(moved.view(), b);
      EXPECT_EQ(moved + ".ITM", b + ".ITM");
    }
  }
  ResName self(std::string(20, 'z'));
  const ResName& alias = self;
  self = alias;  // a name assigned to itself stays
  EXPECT_EQ(self, std::string(20, 'z'));
  ResName part("ABCDEFGH");
  // Source and target overlap: three bytes from position 2 of "ABCDEFGH" move to the front.
  part.assign(part.data() + 2, 3);  // from its own bytes
  EXPECT_EQ(part, "CDE");
  ResName big(std::string(30, 'q'));
  // The bytes must be copied out before the heap block that holds them is released.
  big.assign(big.data() + 1, 4);  // from its own heap bytes, to an in-place name
  EXPECT_EQ(big, "qqqq");
}

// Removing dlg.bif takes two of the six resources. The summary is searched for within the output,
// because remove_biff prints its own line before it.
TEST(Key, SaveKeyWritesTheFile) {
  test::TempDir dir;
  Key key = read_image(three_archive_game().key_image());
  ConsoleCapture cap;
  save_key(remove_biff(key, "data\\dlg.bif"), dir.file("CHITIN.KEY"));
  EXPECT_NE(cap.text().find("KEY saved (2 biffs, 4 resources)\n"), std::string::npos);
  Key back = read_image(test::read_file_bytes(dir.file("CHITIN.KEY")));
  EXPECT_EQ(resource_names(back),
            (std::vector<std::string>{"SW1H01.ITM", "Abc.BCS", "AR0100.ARE", "AR0100.TIS"}));
}

TEST(Key, RemoveBiffCommandWritesKeyInCurrentFolder) {
  test::TempDir dir;
  // The command writes CHITIN.KEY to the current folder, so the test moves into the temporary one.
  // The guard is declared after the folder and so is destroyed before it.
  test::ChdirGuard cd(dir.path());
  Key key = read_image(three_archive_game().key_image());
  ConsoleCapture cap;
  EXPECT_THROW(remove_biff_command(key, "data\\none.bif"), Error);
  EXPECT_THROW(test::read_file_bytes("CHITIN.KEY"), std::runtime_error);  // nothing written
  remove_biff_command(key, "DATA\\AREA000A.BIF");
  Key back = read_image(test::read_file_bytes("CHITIN.KEY"));
  EXPECT_EQ(back.biffs.size(), 2u);
  // abc.BCS was in archive 2 and moves down to 1 once AREA000A.bif is gone.
  EXPECT_EQ(find_resource(back, "abc", "BCS").biff_index, 1);
  EXPECT_EQ(key.biffs.size(), 3u);
}

// Checks the builder itself, since other tests rely on its files: the recorded archive length must
// equal the size on disk, and the string table must have the right offsets.
TEST(Key, GameBuilderLaysOutAGameFolder) {
  GameBuilder g = three_archive_game();
  g.add_override("sw1h01.itm", "loose").set_tlk({{"Hello", "SND1"}, {"", ""}, {"World", ""}});
  const std::string dir = g.build();
  Key key = read_image(test::read_file_bytes(dir + "/CHITIN.KEY"));
  EXPECT_EQ(key.biffs[1].length,
            static_cast<int64_t>(test::read_file_bytes(dir + "/data/AREA000A.bif").size()));
  EXPECT_EQ(test::read_file_bytes(dir + "/override/sw1h01.itm"), "loose");
  const std::string tlk = test::read_file_bytes(dir + "/dialog.tlk");
  EXPECT_EQ(tlk.substr(0, 8), "TLK V1  ");
  EXPECT_EQ(read_u32(tlk, 10), 3u);
  // The string table has an 18-byte header and 26 bytes per entry, so the texts start at 18 + 78 =
  // 96.
  EXPECT_EQ(read_u32(tlk, 14), 18u + 3 * 26);
  EXPECT_EQ(read_text_field(tlk, 18 + 2, 8), "SND1");
  // Text offsets count from the start of the text area, not of the file. "Hello" has 5 bytes and
  // the second text none, so "World" starts at 5, which is byte 101 of the file.
  EXPECT_EQ(read_u32(tlk, 18 + 2 * 26 + 18), 5u);  // third text after "Hello" and ""
  EXPECT_EQ(tlk.substr(read_u32(tlk, 14) + 5, 5), "World");
}

TEST(Key, RealGameKey) {
  if (!test::have_fixture("gemrb-demo/chitin.key")) GTEST_SKIP() << "fixtures not available";
  const std::string path = test::fixture_path("gemrb-demo/chitin.key");
  std::string bytes = test::read_file_bytes(path);
  Key key = read_image(bytes, path);
  EXPECT_EQ(key.biffs.size(), 0u);
  EXPECT_EQ(key.resources.size(), 212u);
  // Compares two encodings rather than the file itself, whose own layout need not be the canonical
  // one.
  EXPECT_EQ(encode_key(read_image(encode_key(key))), encode_key(key));
  EXPECT_EQ(static_cast<int>(resource_names(key).size()), 212);
}

}  // namespace
}  // namespace tarvo
