/*
 * Tests reading of plain and block-compressed archives, and the building of new ones. Most reading
 * tests make an image in memory, write it to a temporary folder, open it with open_biff and
 * compare extracted entries with the bytes that went in. OpenArchive keeps the folder, path and
 * open archive together, while ConsoleCapture lets a test compare the exact messages. The damage
 * tests patch fields or bytes of a sound image at fixed offsets and expect an Error or a warning.
 * The make_biff tests work inside a temporary current folder and check the archive, the returned
 * key and the log against each other.
 */
#include "resources/biff.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/output.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

using test::BuilderResource;
using test::GameBuilder;
using test::TempDir;

// Bytes that differ at every position, so that a misplaced range shows.
std::string pattern(size_t n, unsigned seed) {
  // A shorter pattern with the same seed is a prefix of a longer one, since n sets only the
  // length. The tileset check in FilesTilesetsAndUnknownTypes relies on this: it compares with
  // pattern(10240, 2) after writing pattern(10340, 2).
  std::string s(n, '\0');
  // Unsigned arithmetic wraps by definition, so the same seed gives the same bytes on every run.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// Files and tilesets are mixed here, but the archive numbers each kind on its own. TAIL, at
// position 4 in this list, is therefore file 3, while AR0100 and SMALLTIL, at 3 and 5, are
// tilesets 0 and 1. The last field is the tile size; AR0100 leaves it out and gets 5120.
std::vector<BuilderResource> sample_resources() {
  return {
      {"SMALL", "ITM", pattern(10, 1)},
      {"BIG", "CRE", pattern(25000, 2)},
      {"EMPTY", "BCS", ""},
      {"AR0100", "TIS", pattern(3 * 5120, 3)},
      {"TAIL", "2DA", pattern(77, 4)},
      {"SMALLTIL", "TIS", pattern(2 * 64, 5), 64},
  };
}

// A file holding `image`, opened quietly.
struct OpenArchive {
  // The order of these members matters: path is initialised from dir, and destruction runs
  // backwards, so the archive goes before the folder that holds its file.
  TempDir dir;
  std::string path;
  Biff biff;
  explicit OpenArchive(const std::string& image) : path(dir.file("test.bif")) {
    test::write_file_bytes(path, image);
    // The capture ends with the constructor, so the line printed on opening does not end up in a
    // capture that the test starts later.
    ConsoleCapture quiet;
    biff = open_biff(path);
  }
};

// Shared by the plain and compressed tests, so both forms must give the same entries from the same
// resources. A failed ASSERT returns from this helper alone, and the calling test runs on.
void expect_sample_contents(Biff& biff) {
  const auto res = sample_resources();
  ASSERT_EQ(biff.files.size(), 4u);
  ASSERT_EQ(biff.tilesets.size(), 2u);
  EXPECT_EQ(extract_file(biff, 0), res[0].bytes);
  EXPECT_EQ(extract_file(biff, 1), res[1].bytes);
  EXPECT_EQ(extract_file(biff, 2), "");
  EXPECT_EQ(extract_file(biff, 3), res[4].bytes);
  EXPECT_EQ(extract_tileset(biff, 0), res[3].bytes);
  EXPECT_EQ(extract_tileset(biff, 1), res[5].bytes);
  EXPECT_EQ(biff.files[1].type, 1009);
  // A file's locator is its plain index. A tileset's is its index plus one, shifted left by 14
  // bits, so tileset 1 has 2 << 14 = 32768 below.
  EXPECT_EQ(biff.files[3].locator, 3u);
  EXPECT_EQ(biff.tilesets[0].tile_count, 3);
  EXPECT_EQ(biff.tilesets[0].tile_size, 5120);
  EXPECT_EQ(biff.tilesets[1].locator, 2u << 14);
  EXPECT_EQ(biff.tilesets[1].tile_size, 64);
}

TEST(Biff, PlainArchiveOpensAndExtracts) {
  TempDir dir;
  const std::string path = dir.file("data/x.bif");
  const std::string image = test::plain_biff_image(sample_resources());
  test::write_file_bytes(path, image);
  ConsoleCapture cap;
  Biff biff = open_biff(path);
  EXPECT_EQ(cap.text(), "[" + path + "] " + std::to_string(image.size()) + " bytes, 4 files, 2 tilesets\n");
  EXPECT_FALSE(biff.compressed);
  expect_sample_contents(biff);
}

// The file is written as Data/Items.BIF and asked for as data/items.bif, so both the folder and
// the file name must be matched without regard to case.
TEST(Biff, ArchivePathsIgnoreCase) {
  TempDir dir;
  test::write_file_bytes(dir.file("Data/Items.BIF"), test::plain_biff_image(sample_resources()));
  ConsoleCapture cap;
  Biff biff = open_biff(dir.file("data/items.bif"));
  EXPECT_EQ(biff.name, dir.file("data/items.bif"));  // messages name the path asked for
  EXPECT_EQ(extract_file(biff, 0), sample_resources()[0].bytes);
}

TEST(Biff, CompressedArchiveOpensAndExtracts) {
  // The sample image is 124 bytes of header and tables plus 40575 of data, 40699 in all. That
  // makes 407 blocks of 100 bytes, 10 blocks of 4096, or a single block of 1 MB, so entries are
  // read both across many blocks and from inside one.
  for (int64_t block : {int64_t{100}, int64_t{4096}, int64_t{1} << 20}) {
    SCOPED_TRACE(block);
    TempDir dir;
    const std::string path = dir.file("c.bif");
    const std::string image = test::compressed_biff_image(sample_resources(), block);
    test::write_file_bytes(path, image);
    ConsoleCapture cap;
    Biff biff = open_biff(path);
    // The byte count is the size of the compressed file on disk, not of the image it unpacks to.
    EXPECT_EQ(cap.text(), "[" + path + "] " + std::to_string(image.size()) +
                              " bytes (compressed), 4 files, 2 tilesets\n");
    EXPECT_TRUE(biff.compressed);
    expect_sample_contents(biff);
  }
}

// With no entries the image is just its 20-byte header, so the tables have no length and must
// still pass the bounds checks, in both forms.
TEST(Biff, EmptyArchives) {
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    TempDir dir;
    const std::string path = dir.file("e.bif");
    test::write_file_bytes(path, compressed ? test::compressed_biff_image({}) : test::plain_biff_image({}));
    ConsoleCapture cap;
    Biff biff = open_biff(path);
    EXPECT_NE(cap.text().find(", 0 files, 0 tilesets\n"), std::string::npos);
    EXPECT_TRUE(biff.files.empty());
    EXPECT_TRUE(biff.tilesets.empty());
  }
}

// Entries read in any order, again and again, come back whole: from blocks kept since an
// earlier read, and after older blocks made room for newer ones (six 1.5 MB blocks are more
// than the archive keeps).
TEST(Biff, RecentBlocksAreKeptAndMakeRoomInTurn) {
  std::vector<BuilderResource> res;
  for (int i = 0; i < 6; ++i) res.push_back({"E" + std::to_string(i), "ITM", pattern(1500000, i)});
  // The tables take 20 + 6 * 16 = 116 bytes, so no entry lines up with a block. Entry 0 covers
  // 116..1500116 and needs blocks 0 and 1; each later entry likewise straddles two.
  OpenArchive a(test::compressed_biff_image(res, 1500000));
  for (int i : {0, 1, 0, 2, 3, 4, 5, 0, 5, 1, 4, 4, 2}) {
    EXPECT_EQ(extract_file(a.biff, i), res[static_cast<size_t>(i)].bytes) << i;
    // The bound is the larger of the cache limit and one block, because the block being read must
    // be held even if it is bigger than the limit.
    EXPECT_LE(a.biff.inflated_bytes, std::max<int64_t>(Biff::kBlockCacheBytes, 1500000));
  }
  // Dropping all but the latest keeps the last block of entry 2, and the blocks know it.
  const int64_t end_of_2 = int64_t{a.biff.files[2].offset} + a.biff.files[2].size;
  keep_latest_block_only(a.biff);
  ASSERT_EQ(a.biff.inflated.size(), 1u);
  const BiffBlock& kept = a.biff.blocks[a.biff.inflated[0].index];
  EXPECT_TRUE(kept.image_offset < end_of_2 && end_of_2 <= kept.image_offset + kept.size);
  EXPECT_EQ(a.biff.inflated_bytes, static_cast<int64_t>(a.biff.inflated[0].data.size()));
  for (size_t b = 0; b < a.biff.blocks.size(); ++b) {
    // A block's cached field is its place in the inflated list, or -1 when its data is not held.
    // Dropping entries moves the survivor to place 0, and a stale place here would make a later
    // read use the wrong data.
    EXPECT_EQ(a.biff.blocks[b].cached, b == a.biff.inflated[0].index ? 0 : -1) << b;
  }
  // Reading on shows that the dropped blocks are inflated again when needed and that the one kept
  // is still usable.
  for (int i : {2, 5, 3, 2}) EXPECT_EQ(extract_file(a.biff, i), res[static_cast<size_t>(i)].bytes) << i;
}

TEST(Biff, CompressedRangesWithinAndAcrossBlocks) {
  // Blocks of 100 bytes: SMALL (10 bytes at 116) lies inside block 1; TAIL spans blocks.
  std::vector<BuilderResource> res = {{"SMALL", "ITM", pattern(10, 7)}, {"SPAN", "ITM", pattern(250, 8)}};
  OpenArchive a(test::compressed_biff_image(res, 100));
  // The header takes 20 bytes and the two file entries 16 each, so the data starts at 52. SMALL is
  // 52..62, inside block 0, and the whole image is 312 bytes long.
  ASSERT_EQ(a.biff.files[0].offset, 20 + 2 * 16);
  EXPECT_EQ(extract_file(a.biff, 0), res[0].bytes);
  EXPECT_EQ(extract_file(a.biff, 1), res[1].bytes);  // 62..312: blocks 0 to 3
  // Arbitrary ranges of the image, including ones ending exactly on block edges.
  const std::string image = test::plain_biff_image(res);
  struct Range {
    int64_t start, len;
  } ranges[] = {{0, 0}, {0, 1}, {99, 2}, {100, 100}, {150, 0}, {0, 312}, {311, 1}, {312, 0}, {199, 101}};
  // {99, 2} takes one byte from each side of a block edge, {100, 100} is exactly block 1, and
  // {199, 101} ends on the edge at 300. {312, 0} starts at the very end, which is allowed for an
  // empty range.
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.start);
    std::string got;
    int pieces = 0;
    read_image_range(a.biff, r.start, r.len, [&](std::string_view p) {
      got.append(p);
      ++pieces;
    });
    EXPECT_EQ(got, image.substr(static_cast<size_t>(r.start), static_cast<size_t>(r.len)));
    // Rounding the length up to whole blocks gives the pieces of an aligned range, and a start
    // inside a block can add one more. For {99, 2} that is 101 / 100 + 1 = 2.
    EXPECT_LE(pieces, (r.len + 99) / 100 + 1);
  }
  // 300 + 13 = 313 is one byte past the image.
  EXPECT_THROW(read_image_range(a.biff, 300, 13, [](std::string_view) {}), Error);
}

TEST(Biff, CompressedReadsOnlyOverlappingBlocks) {
  // Image: tables 0..68, A 68..108, B 108..208, C 208..368, in blocks of 100 bytes. The last
  // block is corrupt: A and B extract without touching it.
  std::vector<BuilderResource> res = {{"A", "ITM", pattern(40, 1)}, {"B", "ITM", pattern(100, 2)},
                                      {"C", "ITM", pattern(160, 3)}};
  std::string img = test::compressed_biff_image(res, 100);
  // The compressed file starts with an 8-byte signature and a 4-byte image size, so the first
  // block header is at 12. Each header holds the uncompressed size and then the compressed size;
  // adding 8 plus the latter steps to the next header, and three steps reach block 3.
  int64_t at = 12;
  for (int b = 0; b < 3; ++b) at += 8 + read_u32(img, at + 4);
  // The damage starts two bytes into the compressed data, so the zlib stream header stays intact
  // and inflating gets under way before it fails. The size at at + 4 lies before the changed
  // bytes, so the loop can go on reading it.
  for (int64_t i = at + 8 + 2; i < at + 8 + read_u32(img, at + 4); ++i) img[i] = static_cast<char>(img[i] ^ 0x5A);
  OpenArchive a(img);
  EXPECT_EQ(a.biff.blocks.size(), 1u);  // opening walked only as far as the tables
  ConsoleCapture cap;
  EXPECT_EQ(extract_file(a.biff, 0), res[0].bytes);
  // A is 68..108 and crosses into block 1, so the walk goes on by one header and no further.
  EXPECT_EQ(a.biff.blocks.size(), 2u);
  EXPECT_EQ(extract_file(a.biff, 1), res[1].bytes);
  EXPECT_EQ(cap.text(), "");
  std::string c = extract_file(a.biff, 2);  // goes on with what zlib produced
  EXPECT_EQ(c.size(), 160u);
  // C starts at 208, so its first 92 bytes come from the sound block 2 (200..300). The other 68
  // come from the damaged block, whose bytes are not predicted here; only the full length of 160
  // is required.
  EXPECT_EQ(c.substr(0, 92), res[2].bytes.substr(0, 92));
  EXPECT_EQ(cap.text(), "Tarvo: ZLIB: Warning! Problem decompressing block. [file 2] in [" +
                            a.biff.name + "] is damaged (the block at offset " +
                            std::to_string(at) + ").\n");
  EXPECT_TRUE(a.biff.read_damaged);
  ASSERT_EQ(a.biff.blocks.size(), 4u);
  EXPECT_EQ(a.biff.blocks[3].image_offset, 300);
  // The last block is short: the image ends at 368, 68 bytes after this block starts.
  EXPECT_EQ(a.biff.blocks[3].size, 68);
  // A lies in blocks already walked, so going back to it must leave the list at four and not add
  // the same blocks again.
  EXPECT_EQ(extract_file(a.biff, 0), res[0].bytes);  // straight back to the first blocks
  EXPECT_EQ(a.biff.blocks.size(), 4u);
}

// A part of an entry uses every block of the entry: a damaged block past the part still
// warns, as a read of the whole entry does.
TEST(Biff, EntryPartsWarnAboutTheWholeEntry) {
  std::vector<BuilderResource> res = {{"A", "ITM", pattern(40, 1)}, {"C", "ITM", pattern(260, 3)}};
  std::string img = test::compressed_biff_image(res, 100);  // C: 92..352, blocks 0 to 3
  int64_t at = 12;
  for (int b = 0; b < 3; ++b) at += 8 + read_u32(img, at + 4);
  for (int64_t i = at + 8 + 2; i < at + 8 + read_u32(img, at + 4); ++i) img[i] = static_cast<char>(img[i] ^ 0x5A);
  OpenArchive a(img);
  ConsoleCapture cap;
  std::string part;
  // The arguments after the tileset flag are the start within the entry and the length. The result
  // is the size of the whole entry, 40, not of the part.
  EXPECT_EQ(read_entry_part(a.biff, 0, false, 12, 4, part), 40);
  EXPECT_EQ(part, res[0].bytes.substr(12, 4));
  // A is 52..92, wholly in block 0, so the damaged block 3 does not concern it.
  EXPECT_FALSE(a.biff.read_damaged);
  // C starts at 92, so this part is 182..202 of the image. Those bytes are sound, yet the warning
  // below must appear because C runs on into block 3.
  EXPECT_EQ(read_entry_part(a.biff, 1, false, 90, 20, part), 260);  // across blocks 1 and 2
  EXPECT_EQ(part, res[1].bytes.substr(90, 20));
  EXPECT_TRUE(a.biff.read_damaged);
  EXPECT_EQ(cap.text(), "Tarvo: ZLIB: Warning! Problem decompressing block. [file 1] in [" +
                            a.biff.name + "] is damaged (the block at offset " +
                            std::to_string(at) + ").\n");
  // 38 + 4 goes past the 40 bytes of A, so the part is cut to its last 2 bytes. They replace what
  // the string held from the previous read.
  EXPECT_EQ(read_entry_part(a.biff, 0, false, 38, 4, part), 40);  // cut at the end
  EXPECT_EQ(part, res[0].bytes.substr(38));
  EXPECT_THROW(read_entry_part(a.biff, 5, false, 0, 4, part), Error);
}

TEST(Biff, CorruptBlockOutcomes) {
  const std::string image = test::plain_biff_image({{"DATA", "ITM", pattern(300, 9)}});
  auto with_block = [&](const std::function<void(std::string&)>& change) {
    // With the whole image in one block, opening has to inflate it just to see the tables. Each
    // failure below is therefore reported as an archive that cannot be loaded, before any entry is
    // extracted.
    std::string img = test::compress_image(image, 1 << 20);  // one block
    change(img);
    return img;
  };
  struct Case {
    const char* what;
    std::string img;
    const char* console;      // printed to the console (besides the ERROR lines)
    const char* error;        // part of the error text; nullptr: extraction succeeds
  } cases[] = {
      {"stated size larger", with_block([](std::string& s) { write_i32(s, 12, read_u32(s, 12) + 5); }),
       "", "wrong uncompressed size"},
      {"stated size smaller", with_block([](std::string& s) { write_i32(s, 12, read_u32(s, 12) - 5); }),
       "uncompress 1\n", "uncompress"},
      {"truncated block", with_block([](std::string& s) { s.resize(s.size() - 3); }), "", "goes past the end"},
      {"block claims gigabytes", with_block([](std::string& s) { write_i32(s, 12, 0x7FFFFFFF); }), "",
       "corrupt block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("z.bif");
    test::write_file_bytes(path, c.img);
    ConsoleCapture cap;
    try {
      Biff biff = open_biff(path);
      std::string got = extract_file(biff, 0);
      EXPECT_EQ(c.error, nullptr) << "extraction succeeded";
      EXPECT_EQ(got.size(), 300u);
      EXPECT_EQ(cap.text().find("ERROR"), std::string::npos);
    } catch (const Error& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_NE(cap.text().find("ERROR: BIFF [" + path + "] cannot be loaded: "), std::string::npos)
          << cap.text();
    }
    EXPECT_EQ(cap.text().substr(0, std::string(c.console).size()), c.console);
  }
}

TEST(Biff, MalformedArchivesFailClearly) {
  const std::string good = test::plain_biff_image(sample_resources());
  // Patches one header field in a copy, leaving the good image for the next case. Offset 8 is the
  // file count, 12 the tileset count and 16 the table offset.
  auto with_u32 = [&](int64_t off, uint32_t v) {
    std::string s = good;
    write_i32(s, off, v);
    return s;
  };
  struct Case {
    const char* what;
    std::string image;
    const char* message;  // part of the error text
  } cases[] = {
      {"empty file", "", "BIFF file signature unsupported: "},
      {"wrong signature", "BIFFV2  " + good.substr(8), "BIFF file signature unsupported: BIFFV2  "},
      {"short header", good.substr(0, 12), "read 12 of 20 bytes from ["},
      {"file count past end", with_u32(8, 0x01000000), "go past the end of the file"},
      {"tileset count past end", with_u32(12, 0xFFFFFFFF), "go past the end of the file"},
      {"table offset past end", with_u32(16, 0xFFFFFFF0), "go past the end of the file"},
      {"compressed header only", "BIFCV1.0" + bytes_of_i32(100), "past the end of the decompressed archive"},
      {"compressed tables past image", test::compress_image(with_u32(8, 0x10000), 4096),
       "past the end of the decompressed archive"},
      {"compressed block header cut", test::compress_image(good, 4096).substr(0, 12 + 5), "is truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("bad.bif");
    test::write_file_bytes(path, c.image);
    ConsoleCapture cap;
    try {
      open_biff(path);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // The whole console text is compared, so a failed open must print its one error line and
      // nothing of the usual summary.
      EXPECT_EQ(cap.text(), "ERROR: BIFF [" + path + "] cannot be loaded: " + e.what() + "\n");
    }
  }
  ConsoleCapture quiet;
  EXPECT_THROW(open_biff("/nonexistent/dir/x.bif"), Error);
}

TEST(Biff, EntriesOutsideTheDataFail) {
  std::string img = test::plain_biff_image({{"A", "ITM", "abcd"}, {"T", "TIS", pattern(5120, 1)}});
  // The offset field is 4 bytes into the file entry. The image is 5180 bytes, so A's four bytes
  // now run from 5178 to 5182, two past the end.
  write_i32(img, 20 + 4, static_cast<uint32_t>(img.size()) - 2);                // file 0 past end
  // The tileset entry follows the single 16-byte file entry, with the tile count at 8 and the tile
  // size at 12. Taken as signed 32-bit numbers both would be -1, with the harmless-looking product
  // 1; taken as unsigned, the product is about 1.8e19, more than a signed 64-bit number holds.
  write_i32(img, 20 + 16 + 8, 0xFFFFFFFF);                                       // huge tile count
  write_i32(img, 20 + 16 + 12, 0xFFFFFFFF);                                      // huge tile size
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    // Opening must still succeed, as the tables themselves lie within the file. An entry's own
    // range is checked when that entry is read.
    OpenArchive a(compressed ? test::compress_image(img, 64) : img);
    ConsoleCapture cap;
    EXPECT_THROW(extract_file(a.biff, 0), Error);
    EXPECT_NE(cap.text().find("ERROR: BIFF [" + a.path + "]: unable to extract file 0\n"), std::string::npos);
    EXPECT_THROW(extract_tileset(a.biff, 0), Error);
    EXPECT_NE(cap.text().find("ERROR: BIFF [" + a.path + "]: unable to extract tileset 0\n"), std::string::npos);
    EXPECT_THROW(copy_entry(a.biff, 0, false, [](std::string_view) {}), Error);
    EXPECT_NE(cap.text().find("ERROR: BIFF [" + a.path + "]: unable to extract-copy file 0\n"), std::string::npos);
  }
}

// The plain reader gives read_entry's bytes for every sound entry, one buffer serving entries
// of every size (one larger than the room it starts with included), and declines, quietly,
// every read that read_entry answers with an error or that it does not do itself.
TEST(Biff, PlainEntriesReadAsReadEntryReadsThem) {
  std::vector<BuilderResource> res = sample_resources();
  // The size is 5 MB and 3 bytes, which makes this file 4, after the four sample files.
  res.push_back({"HUGE", "CRE", pattern((size_t{5} << 20) + 3, 6)});
  OpenArchive a(test::plain_biff_image(res));
  EntryBuffer buffer;
  std::string expected;
  for (bool tileset : {false, true}) {
    const size_t n = tileset ? a.biff.tilesets.size() : a.biff.files.size();
    // Entry 0 comes again after the huge one, so a small read into a buffer that has grown and
    // holds old bytes must still return just its own 10.
    for (int i : {0, 1, 2, 3, 4, 0}) {
      if (static_cast<size_t>(i) >= n) continue;
      SCOPED_TRACE(testing::Message() << (tileset ? "tileset " : "file ") << i);
      std::optional<std::string_view> got = read_plain_entry(a.biff, i, tileset, buffer);
      ASSERT_TRUE(got.has_value());
      // The view returned by the plain reader may point into buffer, so read_entry is given a
      // separate string to fill; sharing one would let the second read overwrite the first result.
      EXPECT_EQ(*got, read_entry(a.biff, i, tileset, expected));
      EXPECT_FALSE(a.biff.read_damaged);
    }
  }

  std::string img = test::plain_biff_image({{"A", "ITM", "abcd"}, {"T", "TIS", pattern(5120, 1)}});
  write_i32(img, 20 + 4, static_cast<uint32_t>(img.size()) - 2);  // file 0 past the end
  write_i32(img, 20 + 16 + 8, 0xFFFFFFFF);                         // tileset 0: a huge size
  write_i32(img, 20 + 16 + 12, 0xFFFFFFFF);
  OpenArchive bad(img);
  OpenArchive packed(test::compressed_biff_image(sample_resources(), 4096));
  struct Case {
    // The reference lets several cases use the same open archive. They cover a range past the end,
    // a huge tileset, indexes too high and negative, and a compressed archive, which this reader
    // leaves to read_entry.
    Biff& biff;
    int index;
    bool tileset;
  } declined[] = {{bad.biff, 0, false}, {bad.biff, 0, true},     {a.biff, 7, false},
                  {a.biff, -1, false},  {a.biff, 2, true},       {packed.biff, 0, false}};
  for (const Case& c : declined) {
    SCOPED_TRACE(testing::Message() << c.index << (c.tileset ? " tileset" : " file"));
    ConsoleCapture cap;
    EXPECT_FALSE(read_plain_entry(c.biff, c.index, c.tileset, buffer).has_value());
    // Being declined is not an error, since the caller can still turn to read_entry, which reports
    // the problem itself. A message here would make it appear twice.
    EXPECT_EQ(cap.text(), "");
  }
  // A descriptor that cannot be read (the archive closed under it) is declined too.
  a.biff.handle.reset(-1);
  EXPECT_FALSE(read_plain_entry(a.biff, 0, false, buffer).has_value());
  // An optional without a value never equals a view, so this also proves that the empty entry was
  // accepted and not declined.
  EXPECT_EQ(read_plain_entry(a.biff, 2, false, buffer), std::string_view());  // empty: no read
}

TEST(Biff, RandomCorruptionsNeverCrash) {
  // Bytes of the header, the tables and the first block header overwritten; every entry is
  // then extracted. Each step either works or fails with Error.
  const std::vector<BuilderResource> res = {{"A", "ITM", pattern(300, 1)}, {"T", "TIS", pattern(128, 2), 64}};
  for (bool compressed : {false, true}) {
    const std::string good = compressed ? test::compressed_biff_image(res, 128) : test::plain_biff_image(res);
    TempDir dir;
    const std::string path = dir.file("f.bif");
    // For the plain image the first 80 bytes are the 20-byte header, 36 bytes of tables and the
    // start of the data. For the compressed one they are the 12-byte file header, the first block
    // header and part of its data.
    for (size_t pos = 0; pos < std::min<size_t>(good.size(), 80); ++pos) {
      // Put in the top byte of a little-endian field, 0x80 and 0xFF set the sign bit, while 0x00
      // and 0x01 give small counts and offsets.
      for (unsigned char v : {0x00, 0x01, 0x80, 0xFF}) {
        std::string img = good;
        img[pos] = static_cast<char>(v);
        test::write_file_bytes(path, img);
        ConsoleCapture quiet;
        try {
          Biff biff = open_biff(path);
          // A changed count can claim a great many entries, so no more than four of each kind are
          // tried for each image.
          for (size_t i = 0; i < biff.files.size() && i < 4; ++i) {
            try {
              extract_file(biff, static_cast<int>(i));
            } catch (const Error&) {
            }
          }
          for (size_t i = 0; i < biff.tilesets.size() && i < 4; ++i) {
            try {
              copy_entry(biff, static_cast<int>(i), true, [](std::string_view) {});
            } catch (const Error&) {
            }
          }
        } catch (const Error&) {
        }
      }
    }
  }
}

TEST(Biff, IndexChecks) {
  OpenArchive a(test::plain_biff_image(sample_resources()));
  const std::string p = a.path;
  struct Case {
    int index;
    bool tileset;
    std::string message;
    const char* error;
  } cases[] = {
      {4, false, "ERROR: BIFF [" + p + "] has file entries 0--3, cannot extract file at entry 4 (this BIFF and your KEY file don't match)\n", "invalid biff file entry"},
      {-1, false, "ERROR: BIFF [" + p + "] has file entries 0--3, cannot extract file at entry -1 (this BIFF and your KEY file don't match)\n", "invalid biff file entry"},
      {2, true, "ERROR: BIFF [" + p + "] has tileset entries 0--1, cannot extract tileset at entry 2 (this BIFF and your KEY file don't match)\n", "invalid biff tileset entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // The first round extracts and the second copies. Both must give the same text, so the index
    // check has to come before anything particular to either way of reading.
    for (int op = 0; op < 2; ++op) {
      ConsoleCapture cap;
      try {
        if (op == 0) {
          c.tileset ? extract_tileset(a.biff, c.index) : extract_file(a.biff, c.index);
        } else {
          copy_entry(a.biff, c.index, c.tileset, [](std::string_view) {});
        }
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      EXPECT_EQ(cap.text(), c.message);
    }
  }
}

TEST(Biff, CopyEntryStreamsInPieces) {
  const auto res = sample_resources();
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    OpenArchive a(compressed ? test::compressed_biff_image(res, 4096) : test::plain_biff_image(res));
    std::string got;
    std::vector<size_t> pieces;
    copy_entry(a.biff, 1, false, [&](std::string_view p) {
      got.append(p);
      pieces.push_back(p.size());
    });
    EXPECT_EQ(got, res[1].bytes);
    // A compressed entry is handed on block by block, so no piece is larger than a 4096-byte
    // block. A plain one comes in reads of at most 10240 bytes: 25000 = 10240 + 10240 + 4520.
    for (size_t n : pieces) EXPECT_LE(n, compressed ? 4096u : 10240u);
    if (!compressed) {
      EXPECT_EQ(pieces, (std::vector<size_t>{10240, 10240, 4520}));
    }

    // Tilesets, and the FILE* form.
    std::string via_file = test::capture_stream([&](FILE* f) { copy_entry(a.biff, 0, true, f); });
    EXPECT_EQ(via_file, res[3].bytes);
  }
}

// Block headers are read ahead of the walk; an archive cut short after it was opened fails at
// the first header past the end as a read of that header alone does.
TEST(Biff, HeadersReadAheadStopAtTheFileEnd) {
  std::vector<BuilderResource> res = {{"A", "ITM", pattern(40, 1)}, {"B", "ITM", pattern(9000, 2)}};
  OpenArchive a(test::compressed_biff_image(res, 100));
  EXPECT_EQ(extract_file(a.biff, 1), res[1].bytes);  // about 90 headers, several reads
  OpenArchive cut(test::compressed_biff_image(res, 100));
  // Opening walked just far enough for the tables, so this is where the next header starts: the
  // last known block's position, its 8-byte header and its compressed data.
  const int64_t at = cut.biff.blocks.back().file_offset + 8 + cut.biff.blocks.back().compressed_size;
  // The file is cut while the archive is open, so the descriptor stays valid and simply finds less
  // data. The cut leaves 140 bytes after the last walked block; the walk goes on from there until
  // a header would start beyond the end, where 0 of its 8 bytes can be read.
  ASSERT_EQ(truncate(cut.path.c_str(), at + 5 * (8 + 20)), 0);
  ConsoleCapture quiet;
  try {
    extract_file(cut.biff, 1);
    ADD_FAILURE() << "read past the end";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("read 0 of 8 bytes from [" + cut.path + "]"),
              std::string::npos)
        << e.what();
  }
}

TEST(Biff, MovedArchiveKeepsWorking) {
  OpenArchive a(test::compressed_biff_image(sample_resources(), 512));
  Biff moved = std::move(a.biff);
  // The moved-from archive must give up its descriptor. If both objects kept it, destroying one
  // would close the file under the other.
  EXPECT_EQ(a.biff.handle.get(), -1);
  // File 3 is TAIL, which was not read before the move, so the block walk has to continue
  // correctly in the new object.
  EXPECT_EQ(extract_file(moved, 3), sample_resources()[4].bytes);
  ConsoleCapture quiet;
  EXPECT_THROW(extract_file(a.biff, 0), Error);  // no entries left in the moved-from one
}

// ---- make_biff ----

Key read_key_quietly(const std::string& image) {
  ConsoleCapture quiet;
  return read_key("CHITIN.KEY", image);
}

// Runs `f` with a log open in `dir`; returns the log's text after the header.
std::string with_log(const TempDir& dir, const std::function<void()>& f) {
  const std::string log = dir.file("test.log");
  open_log(log, {"tarvo"});
  try {
    f();
  } catch (...) {
    // The log is closed on this path too, or a throwing f would leave it open for the tests that
    // follow.
    close_log();
    throw;
  }
  close_log();
  std::string text = test::read_file_bytes(log);
  // The header ends with the arguments given to open_log, here just "tarvo". The search text is 7
  // characters long, so the body starts 7 further on; if it is not found, the whole log is
  // returned.
  size_t body = text.find(" tarvo\n");
  return body == std::string::npos ? text : text.substr(body + 7);
}

TEST(MakeBiff, FilesTilesetsAndUnknownTypes) {
  TempDir dir;
  // The paths below are relative, so the test runs with the temporary folder as the current one.
  // The guard is declared after dir and is therefore destroyed before it.
  test::ChdirGuard cd(dir.path());
  test::write_file_bytes("mymod/A.ITM", pattern(300, 1));
  test::write_file_bytes("mymod/b.tis", pattern(10240 + 100, 2));
  test::write_file_bytes("mymod/notes.txt", "read me");
  test::write_file_bytes("mymod/empty.itm", "");
  test::make_dirs("mymod/sub.itm");  // a folder is not an input
  test::make_dirs("data");
  const Key old = read_key_quietly(GameBuilder().add_biff("data\\old.bif", {{"OLD", "ITM", "o"}}).key_image());

  ConsoleCapture cap;
  // Declared outside because with_log returns the log text, so the lambda has to hand the key back
  // by assignment.
  Key key;
  std::string log = with_log(dir, [&] {
    key = make_biff(old, "data/mymod.bif",
                    {"mymod/A.ITM", "mymod/b.tis", "mymod/notes.txt", "mymod/empty.itm", "mymod/sub.itm",
                     "mymod/missing.itm"});
  });
  // Two of the six inputs are taken: the text file has an unknown type, and the empty file, the
  // folder and the absent file add nothing to the count. The total is 300 + 10340 = 10640, so the
  // 100 bytes after the last whole tile are counted.
  EXPECT_EQ(cap.text(),
            "ERROR: unknown resource extension [TXT]\n"
            "[data/mymod.bif] will contain 2 resources totalling 10640 bytes\n");
  EXPECT_NE(log.find("WARNING: Not including [mymod/notes.txt]: unknown resource type\n"), std::string::npos);
  EXPECT_NE(log.find("[data/mymod.bif] incorporating [mymod/A.ITM]\n[data/mymod.bif] incorporating [mymod/b.tis]\n"),
            std::string::npos);

  ASSERT_EQ(key.biffs.size(), 2u);
  // The key stores the path with a backslash, although the archive was named with a slash. Reading
  // the location back at the end of the test gives the slash again.
  EXPECT_EQ(key.biffs[1].name, "data\\mymod.bif");
  EXPECT_EQ(key.biffs[1].locations, 1);
  const std::string written = test::read_file_bytes("data/mymod.bif");
  EXPECT_EQ(key.biffs[1].length, static_cast<int64_t>(written.size()));
  // The header takes 20 bytes, the one file entry 16, the one tileset entry 20, and the data the
  // rest.
  EXPECT_EQ(written.size(), 20u + 16 + 20 + 10640);
  ASSERT_EQ(key.resources.size(), 3u);
  EXPECT_EQ(key.resources[0].name, "A");
  EXPECT_EQ(key.resources[0].type, 1005);
  EXPECT_EQ(key.resources[0].file_index, 0);
  EXPECT_EQ(key.resources[0].biff_index, 1);
  EXPECT_EQ(key.resources[1].name, "OLD");
  EXPECT_EQ(key.resources[2].name, "B");
  // Tileset indexes in the key count from one, which matches the locator 1 << 14 below. The file
  // index of a tileset stays 0.
  EXPECT_EQ(key.resources[2].tileset_index, 1);
  EXPECT_EQ(key.resources[2].file_index, 0);
  // The returned key has an empty lookup, so the search by name at the end is made on a key read
  // back from the encoded bytes.
  EXPECT_TRUE(key.lookup.empty());

  ConsoleCapture quiet;
  Biff biff = open_biff("data/mymod.bif");
  ASSERT_EQ(biff.files.size(), 1u);
  ASSERT_EQ(biff.tilesets.size(), 1u);
  EXPECT_EQ(biff.tilesets[0].tile_count, 2);  // 10340 bytes: two whole tiles
  EXPECT_EQ(biff.tilesets[0].locator, 1u << 14);
  EXPECT_EQ(extract_file(biff, 0), pattern(300, 1));
  EXPECT_EQ(extract_tileset(biff, 0), pattern(10240, 2));
  // The written archive and key agree when read back.
  Key back = read_key_quietly(encode_key(key));
  EXPECT_EQ(resource_location(back, "B", "TIS").biff_path, "data/mymod.bif");
}

TEST(MakeBiff, NewResourcesReplaceOldOnes) {
  TempDir dir;
  test::ChdirGuard cd(dir.path());
  GameBuilder g;
  // Resources are matched by name without regard to case, and by type. Both sw1h02.ITM and
  // SW1H01.ITM here are replaced, while the SPL named SW1H01 in the second archive survives.
  g.add_biff("data\\base.bif", {{"SW1H01", "ITM", "1"}, {"KEEP", "ITM", "2"}, {"sw1h02", "ITM", "3"}});
  g.add_biff("data\\more.bif", {{"SW1H01", "SPL", "4"}});
  const Key old = read_key_quietly(g.key_image());
  test::write_file_bytes("new/sw1h01.itm", "new1");
  test::write_file_bytes("new/SW1H02.ITM", "new2");
  test::write_file_bytes("new/NEWONE.ITM", "new3");
  test::make_dirs("data");

  ConsoleCapture quiet;
  Key key;
  std::string log = with_log(dir, [&] {
    key = make_biff(old, "data/new.bif", {"new/sw1h01.itm", "new/SW1H02.ITM", "new/NEWONE.ITM"});
  });
  // The type is logged in hexadecimal: ITM is 1005, or 3ed. The old entries are walked from the
  // last to the first, so sw1h02 is reported before SW1H01.
  EXPECT_NE(log.find("KEY: Duplicate: sw1h02.3ed\nKEY: Duplicate: SW1H01.3ed\n"), std::string::npos) << log;
  std::vector<std::string> names;
  for (const KeyResource& r : key.resources) names.push_back(r.name + "." + ext_of_type(r.type) + "@" + std::to_string(r.biff_index));
  // Walked from the end: the new resources first, then the survivors in reverse order.
  EXPECT_EQ(names, (std::vector<std::string>{"NEWONE.ITM@2", "SW1H02.ITM@2", "SW1H01.ITM@2",
                                             "SW1H01.SPL@1", "KEEP.ITM@0"}));
}

TEST(MakeBiff, OnlyEmptyFilesGiveAnEmptyArchive) {
  TempDir dir;
  test::ChdirGuard cd(dir.path());
  test::write_file_bytes("m/A.ITM", "");
  test::make_dirs("data");
  ConsoleCapture cap;
  Key key = make_biff(empty_key(), "data/m.bif", {"m/A.ITM"});
  EXPECT_EQ(cap.text(), "[data/m.bif] will contain 0 resources totalling 0 bytes\n");
  // The empty input is left out, but the archive is still written, as a bare 20-byte header, and
  // still gets its place in the key.
  EXPECT_EQ(test::read_file_bytes("data/m.bif"), test::plain_biff_image({}));
  ASSERT_EQ(key.biffs.size(), 1u);
  EXPECT_EQ(key.biffs[0].length, 20);
  EXPECT_TRUE(key.resources.empty());
}

TEST(MakeBiff, MissingDataFolderFailsWithoutDebris) {
  TempDir dir;
  test::ChdirGuard cd(dir.path());
  test::write_file_bytes("m/A.ITM", "x");
  ConsoleCapture quiet;
  // No data folder was made here. make_biff does not create one but throws, and the input file
  // must come through unchanged.
  EXPECT_THROW(make_biff(empty_key(), "data/m.bif", {"m/A.ITM"}), Error);
  EXPECT_EQ(test::read_file_bytes("m/A.ITM"), "x");
}

TEST(MakeBiff, FromFolderWritesArchiveAndKey) {
  TempDir dir;
  test::ChdirGuard cd(dir.path());
  test::write_file_bytes("pack/X.ITM", "xx");
  test::write_file_bytes("pack/Y.SPL", "yyy");
  test::make_dirs("Data");  // found whatever its case
  ConsoleCapture quiet;
  Key key = make_biff_from_folder(empty_key(), "pack");
  // Reading CHITIN.KEY from the current folder shows that the key was saved as well as returned.
  // Both are encoded before comparing, so the check covers the stored form.
  Key written = read_key_quietly(test::read_file_bytes("CHITIN.KEY"));
  EXPECT_EQ(encode_key(written), encode_key(key));
  ASSERT_EQ(written.biffs.size(), 1u);
  EXPECT_EQ(written.biffs[0].name, "data\\pack.bif");
  Biff biff = open_biff("Data/pack.bif");
  const KeyResource& y = find_resource(written, "Y", "SPL");
  // The file index is looked up in the saved key and not assumed, so this proves that key and
  // archive agree on which entry is which.
  EXPECT_EQ(extract_file(biff, y.file_index), "yyy");
  EXPECT_EQ(extract_file(biff, find_resource(written, "X", "ITM").file_index), "xx");
}

}  // namespace
}  // namespace tarvo
