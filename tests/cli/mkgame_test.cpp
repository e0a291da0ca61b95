// The game generator tarvo-mkgame: its demo game loads in tarvo and lists what was written,
// every archive entry lies inside its archive, generated scripts survive a decompile and
// compile, and the same seed gives the same bytes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/files.h"
#include "base/output.h"
#include "support/game_builder.h"

namespace tarvo::test {
namespace {

// Runs the generator and tarvo as child processes and checks what they leave on disk. Most tests
// generate a game in a folder of their own with generate() and hand that folder to
// archived_resources(), which uses parse_key() and archive_image() to rebuild a map of resource
// names to bytes. Because that map is read without tarvo's own KEY and archive readers, it can
// serve as the expected value for tarvo's listing and for the script round trip. The remaining
// tests compare generated files byte for byte or look at exit codes and messages. REQUIRE_MKGAME
// has to come first in a test, before anything starts the generator.
struct Result {
  int code = -1;
  std::string out;
};

// Runs `program` with `args` in `cwd`; standard output and error together in `out`.
Result run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  // Output goes to a file rather than a pipe. The parent waits before it reads, so a pipe that
  // filled up would block the child and the wait would never end.
  TempDir io;
  const std::string out_path = io.file("out");
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_in = ::open("/dev/null", O_RDONLY);
    // _exit leaves at once, without the exit handlers and buffered output that the child inherited
    // from the test process; a plain exit would run and flush them a second time.
    if (fd < 0 || null_in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    // With an empty standard input, a program that asks a question sees end of file instead of
    // waiting for a key.
    dup2(null_in, 0);
    // Both streams share one open file and so one write position: messages keep the order they
    // were written in, and neither stream overwrites the other.
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer to the strings in `all`, which must not change from here on. execv takes
    // the program name as the first argument and needs the closing null pointer.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv failed, since a successful call does not return.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  // A child killed by a signal has no exit status. It gives -1, which matches none of the codes
  // the tests expect.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file_bytes(out_path);
  return r;
}

std::string mkgame_binary() {
  // The generator is looked for in the same folder as tarvo. For "/b/tarvo" the cut keeps "/b/";
  // for a path without a slash, npos + 1 wraps to 0 and the bare name is left.
  std::string tarvo = TARVO_BINARY;
  return tarvo.substr(0, tarvo.rfind('/') + 1) + "tarvo-mkgame";
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would carry on.
#define REQUIRE_MKGAME()                                                                  \
  if (access(mkgame_binary().c_str(), X_OK) != 0)                                         \
  GTEST_SKIP() << "tarvo-mkgame is not built (" << mkgame_binary() << "); build it first"

// Generates a game; returns the generator's summary line.
std::string generate(const std::string& out, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--out", out};
  args.insert(args.end(), extra.begin(), extra.end());
  // The generator runs in the root folder, so `out` should be an absolute path; a relative one
  // would be resolved there and not in the test's folder.
  Result r = run(mkgame_binary(), args, "/");
  // A failed run is recorded but does not stop the caller, which still receives the output.
  EXPECT_EQ(r.code, 0) << r.out;
  return r.out;
}

// What a KEY records, read here independently of the program's reader.
struct KeyEntry {
  std::string name;
  int type;
  // Place among the archive's file entries, counted from 0. It is used for every type except
  // tilesets (1003).
  int file_index;
  // Place among the archive's tileset entries, counted from 1, so 1 is subtracted before it is
  // used as an offset.
  int tileset_index;
  // Index into KeyImage::biffs, and so also into the list of images that archived_resources builds
  // in the same order.
  int biff_index;
};
struct KeyImage {
  std::vector<std::string> biffs;
  std::vector<KeyEntry> resources;
};

// Reads the two counts at 8 and 12 and the two table offsets at 16 and 20, then walks both tables
// with fixed strides: 12 bytes for an archive, 14 for a resource.
KeyImage parse_key(const std::string& bytes) {
  KeyImage k;
  EXPECT_EQ(bytes.substr(0, 8), "KEY V1  ");
  const uint32_t n = read_u32(bytes, 8), m = read_u32(bytes, 12);
  const uint32_t biffs = read_u32(bytes, 16), res = read_u32(bytes, 20);
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t at = biffs + 12 * i;
    // The name is taken up to its first zero byte, so a terminator included in the recorded length
    // does not end up in the string.
    const std::string name(slice(bytes, read_u32(bytes, at + 4), read_u16(bytes, at + 8)).data());
    k.biffs.push_back(name);
  }
  for (uint32_t i = 0; i < m; ++i) {
    const int64_t at = res + 14 * i;
    // One 32-bit value packs all three indexes: the low 14 bits are the file, the next 6 the
    // tileset and the top 12 the archive. For example, 0x00204003 gives file 3, tileset 1 and
    // archive 2.
    const uint32_t loc = read_u32(bytes, at + 10);
    // Names shorter than eight characters are padded with zeros, while a full one has no
    // terminator. strnlen handles both, where strlen would run on into the type field.
    k.resources.push_back({std::string(slice(bytes, at, 8).data(), strnlen(slice(bytes, at, 8).data(), 8)),
                           read_u16(bytes, at + 8), static_cast<int>(loc & 0x3FFF),
                           static_cast<int>((loc >> 14) & 0x3F), static_cast<int>(loc >> 20)});
  }
  return k;
}

// The plain image of an archive: the file itself, or its inflated blocks.
std::string archive_image(const std::string& file, bool& compressed) {
  compressed = file.substr(0, 8) == "BIFCV1.0";
  if (!compressed) return file;
  std::string image;
  // Blocks start after the 12-byte header. Each has its inflated size, its packed size and then
  // the packed bytes, so the step to the next block is 8 + packed.
  for (int64_t at = 12; at < static_cast<int64_t>(file.size());) {
    const uint32_t plain = read_u32(file, at), packed = read_u32(file, at + 4);
    std::string block(plain, '\0');
    // uncompress takes the room available in `got` and replaces it with the bytes it produced. The
    // check below catches a block that inflates to less than it declares, which would otherwise
    // leave zeros at its end.
    uLongf got = plain;
    const std::string_view src = slice(file, at + 8, packed);
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(block.data()), &got,
                         reinterpret_cast<const Bytef*>(src.data()), packed), Z_OK);
    EXPECT_EQ(got, plain);
    image += block;
    at += 8 + packed;
  }
  EXPECT_EQ(image.size(), read_u32(file, 8)) << "the header's uncompressed size";
  return image;
}

// Every resource of the game's KEY, "NAME.EXT" -> bytes, read from the archives.
std::map<std::string, std::string> archived_resources(const std::string& game, int& compressed_count) {
  // Covers the types the generator is expected to write. A type that is not listed fails the check
  // near the end of the loop and stays out of the result.
  static const std::map<int, std::string> exts = {
      {1003, "TIS"}, {1004, "MOS"}, {1005, "ITM"}, {1006, "SPL"}, {1007, "BCS"}, {1008, "IDS"},
      {1009, "CRE"}, {1010, "ARE"}, {1012, "2DA"}, {1014, "STO"}, {1000, "BAM"}, {4, "WAV"},
      {1001, "WED"}, {1019, "VVC"}, {1021, "PRO"}};
  const KeyImage key = parse_key(read_file_bytes(game + "/CHITIN.KEY"));
  std::vector<std::string> images;
  compressed_count = 0;
  // Taken by value because the name is changed: the KEY separates folders with backslashes, which
  // are not separators on this system.
  for (std::string name : key.biffs) {
    std::replace(name.begin(), name.end(), '\\', '/');
    bool compressed = false;
    // One image is added for each archive, in KEY order, which is what allows biff_index to be
    // used directly below.
    images.push_back(archive_image(read_file_bytes(game + "/" + name), compressed));
    compressed_count += compressed ? 1 : 0;
    EXPECT_EQ(images.back().substr(0, 8), "BIFFV1  ") << name;
  }
  std::map<std::string, std::string> out;
  for (const KeyEntry& r : key.resources) {
    // at() throws for an archive number beyond the list, which fails the test instead of reading
    // past the end.
    const std::string& image = images.at(static_cast<size_t>(r.biff_index));
    // The number of file entries, the number of tileset entries and the offset at which the file
    // entries begin; the tileset entries follow directly after them.
    const uint32_t nf = read_u32(image, 8), nt = read_u32(image, 12), table = read_u32(image, 16);
    std::string bytes;
    if (r.type == 1003) {
      EXPECT_GE(r.tileset_index, 1);
      EXPECT_LE(static_cast<uint32_t>(r.tileset_index), nt) << r.name;
      // Skips all the 16-byte file entries and then the earlier 20-byte tileset entries. With 3
      // file entries, tileset 2 lies at table + 48 + 20.
      const int64_t at = table + 16 * nf + 20 * (r.tileset_index - 1);
      // A tileset entry records a tile count and a tile size, not a total. The product is taken in
      // 64 bits so that it cannot wrap.
      bytes = std::string(slice(image, read_u32(image, at + 4),
                                int64_t{read_u32(image, at + 8)} * read_u32(image, at + 12)));
    } else {
      EXPECT_LT(static_cast<uint32_t>(r.file_index), nf) << r.name;
      const int64_t at = table + 16 * r.file_index;
      // The archive repeats the type in its own entry, so an index that leads to the wrong entry
      // shows up here when the types differ.
      EXPECT_EQ(read_u16(image, at + 12), r.type) << r.name;
      bytes = std::string(slice(image, read_u32(image, at + 4), read_u32(image, at + 8)));
    }
    const auto ext = exts.find(r.type);
    EXPECT_NE(ext, exts.end()) << r.name << " has type " << r.type;
    if (ext != exts.end()) out[r.name + "." + ext->second] = bytes;
  }
  // Two resources with the same name and type would share one map key, leaving the map smaller
  // than the KEY's list.
  EXPECT_EQ(out.size(), key.resources.size()) << "every (name, type) once";
  return out;
}

std::vector<std::string> listed_files(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    // Lines that open with a bracket are tarvo's messages. Any other line that is not empty counts
    // as a name, so unexpected output disturbs the count the caller checks.
    if (!line.empty() && line[0] != '[') names.push_back(line);
  }
  return names;
}

TEST(Mkgame, DemoGameLoadsAndListsEveryResourceItWrote) {
  REQUIRE_MKGAME();
  TempDir dir;
  const std::string game = dir.file("game");
  const std::string summary = generate(game, {"--size", "demo", "--female"});
  int archives = 0, compressed = 0, resources = 0, strings = 0;
  long long bytes = 0;
  // The generator's own figures are read from its summary and become the expected values for both
  // the archives and tarvo's listing. All five must parse, or the comparisons below would run
  // against zeros.
  ASSERT_EQ(sscanf(summary.c_str() + summary.find("] ") + 2,
                   "%d archives (%d compressed, %lld bytes), %d resources, %d strings", &archives,
                   &compressed, &bytes, &resources, &strings), 5) << summary;
  // Guards the test's reach: without a compressed archive, the inflating branch of archive_image
  // would not be exercised.
  EXPECT_GE(archives, 2);
  EXPECT_GE(compressed, 1);

  int compressed_seen = 0;
  const std::map<std::string, std::string> archived = archived_resources(game, compressed_seen);
  EXPECT_EQ(compressed_seen, compressed);
  EXPECT_EQ(static_cast<int>(archived.size()), resources);

  Result r = run(TARVO_BINARY, {"--game", game, "--list-files"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(tarvo::strprintf("%d BIFFs, %d resources", archives, resources)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(tarvo::strprintf("dialog.tlk] %d string entries", strings)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(tarvo::strprintf("dialogf.tlk] %d string entries", strings)), std::string::npos) << r.out;
  std::vector<std::string> listed = listed_files(r.out);
  std::set<std::string> listed_set(listed.begin(), listed.end());
  // Equal counts, together with each archived name being found below, mean that the listing has no
  // extra name and no duplicate.
  EXPECT_EQ(listed.size(), archived.size());
  std::set<std::string> exts;
  for (const auto& [name, content] : archived) {
    EXPECT_TRUE(listed_set.count(name)) << name;
    EXPECT_FALSE(content.empty()) << name;
    exts.insert(name.substr(name.find('.') + 1));
  }
  for (const char* ext : {"ITM", "SPL", "CRE", "STO", "ARE", "WED", "TIS", "MOS", "BCS", "IDS",
                          "2DA", "BAM", "WAV", "VVC", "PRO"}) {
    EXPECT_TRUE(exts.count(ext)) << "no " << ext << " written";
  }
  for (const char* ids : {"ACTION", "TRIGGER", "OBJECT", "EA", "GENERAL", "RACE", "CLASS",
                          "SPECIFIC", "GENDER", "ALIGN"}) {
    EXPECT_TRUE(archived.count(std::string(ids) + ".IDS")) << ids;
  }
  // Signatures in the games' syntax, and some tables in the encoded text form.
  EXPECT_NE(archived.at("ACTION.IDS").find("CreateCreature(S:NewObject*,P:Location*,I:Face*)"), std::string::npos);
  EXPECT_NE(archived.at("TRIGGER.IDS").find("Global(S:Name*,S:Area*,I:Value*)"), std::string::npos);
  int encoded = 0;
  // Tables in the encoded form are recognised by their first two bytes, both 0xFF.
  for (const auto& [name, content] : archived) encoded += content.compare(0, 2, "\xFF\xFF") == 0 ? 1 : 0;
  EXPECT_GE(encoded, 2);
  // Loose files exist, one of them a changed copy of an archived item.
  EXPECT_EQ(read_file_bytes(game + "/override/IT00001.ITM").substr(0, 8), "ITM V1  ");
  // The loose copy must differ from the archived item; an identical one could not show which of
  // the two a program had read.
  EXPECT_NE(read_file_bytes(game + "/override/IT00001.ITM"), archived.at("IT00001.ITM"));
}

TEST(Mkgame, GeneratedScriptsDecompileAndCompileBackToTheSameBytes) {
  REQUIRE_MKGAME();
  TempDir dir;
  const std::string game = dir.file("game");
  generate(game);
  int compressed = 0;
  const std::map<std::string, std::string> archived = archived_resources(game, compressed);
  // Both command lines are built in one pass. The inputs of the second are the files the first run
  // is expected to write, so the runs cannot change places.
  std::vector<std::string> bcs_args = {"--game", game, "--out", dir.file("baf")};
  std::vector<std::string> baf_args = {"--game", game, "--out", dir.file("bcs")};
  make_dirs(dir.file("baf"));
  make_dirs(dir.file("bcs"));
  std::vector<std::string> scripts;
  for (const auto& [name, content] : archived) {
    // The length test comes first because size() - 4 would wrap for a shorter name and substr
    // would throw.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".BCS") continue;
    const std::string stem = name.substr(0, name.size() - 4);
    write_file_bytes(dir.file("orig/" + stem + ".bcs"), content);
    bcs_args.push_back(dir.file("orig/" + stem + ".bcs"));
    baf_args.push_back(dir.file("baf/" + stem + ".baf"));
    scripts.push_back(stem);
  }
  // With no scripts found, the final loop would compare nothing and the test would pass.
  ASSERT_GE(scripts.size(), 5u);
  Result r = run(TARVO_BINARY, bcs_args, dir.path());
  ASSERT_EQ(r.code, 0) << r.out;
  // Looked for in addition to the exit status, so an error that is reported while the program
  // still ends with 0 is caught as well.
  ASSERT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  r = run(TARVO_BINARY, baf_args, dir.path());
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  for (const std::string& stem : scripts) {
    EXPECT_EQ(read_file_bytes(dir.file("bcs/" + stem + ".bcs")), archived.at(stem + ".BCS")) << stem;
  }
}

TEST(Mkgame, ScriptsCompileAgainstEveryGeneratedSymbolTable) {
  REQUIRE_MKGAME();
  TempDir dir;
  const std::string game = dir.file("game");
  generate(game);
  // Each line uses symbols from one or more generated tables, so a table that is absent or cannot
  // be read should leave a symbol unresolved.
  write_file_bytes(dir.file("sym.baf"),
                   "IF\n"
                   "  TimeOfDay(NIGHT)\n"
                   "  Allegiance([ENEMY.HUMANOID.DRAKE.WARDEN.MERCHANT.FEMALE.CHAOTIC_EVIL],ENEMY)\n"
                   "  CheckStatGT(Player1,10,LORE)\n"
                   "  AttackedBy(NearestEnemyOf(Myself),RANGED)\n"
                   "THEN\n"
                   "  RESPONSE #100\n"
                   "    SetGlobalTimer(\"tv_t\",\"GLOBAL\",ONE_DAY)\n"
                   "    AddJournalEntry(12,QUEST)\n"
                   "    ChangeAIScript(\"SC00001\",DEFAULT)\n"
                   "END\n");
  Result r = run(TARVO_BINARY, {"--game", game, dir.file("sym.baf"), "--out", dir.path()}, dir.path());
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  const std::string bcs = read_file_bytes(dir.file("sym.bcs"));
  struct Case {
    const char* text;
    const char* what;
  };
  // Fragments of the compiled text, in which symbols have become numbers and scope and variable
  // name are joined: ONE_DAY appears as 7200, and "tv_t" with "GLOBAL" as GLOBALtv_t.
  const Case cases[] = {
      {"TR\n16407 2 0 0 0 ", "TimeOfDay(NIGHT), from the encoded TIMEODAY"},
      {"255 1 104 40 2 2 51 0 ", "the EA GENERAL RACE CLASS SPECIFIC GENDER ALIGN tuple"},
      {"TR\n16406 10 0 18 0 ", "CheckStatGT with a STATS value"},
      {"0 0 0 0 0 0 0 1 12 0 0 0 \"\"OB", "OBJECT functions, innermost first"},
      {"7200 0 0 0 0\"GLOBALtv_t\"", "SetGlobalTimer: GTIMES and the joined scope"},
      {"12 0 0 1 0\"\"", "AddJournalEntry(12,QUEST), from the encoded JOURNAL"},
      {"7 0 0 0 0\"SC00001\"", "ChangeAIScript with a SCRLEV value"},
  };
  for (const Case& c : cases) EXPECT_NE(bcs.find(c.text), std::string::npos) << c.what << "\n" << bcs;
}

TEST(Mkgame, SameSeedGivesTheSameBytesAndAnotherSeedAnotherGame) {
  REQUIRE_MKGAME();
  TempDir dir;
  // The first two games differ only in their folder, so an output path that leaked into the data
  // would show up as a difference between them.
  generate(dir.file("a"), {"--seed", "7", "--female"});
  generate(dir.file("b"), {"--seed", "7", "--female"});
  generate(dir.file("c"), {"--seed", "8", "--female"});
  std::vector<std::string> files = {"CHITIN.KEY", "dialog.tlk", "dialogf.tlk"};
  for (const char* sub : {"data", "override"}) {
    std::vector<std::string> entries;
    for (const std::string& e : tarvo::list_directory(dir.file(std::string("a/") + sub))) {
      if (e != "." && e != "..") entries.push_back(std::string(sub) + "/" + e);
    }
    // An empty folder would add no files, and the comparison below would pass without having
    // looked at it.
    ASSERT_FALSE(entries.empty()) << sub;
    files.insert(files.end(), entries.begin(), entries.end());
  }
  for (const std::string& f : files) {
    EXPECT_EQ(read_file_bytes(dir.file("a/" + f)), read_file_bytes(dir.file("b/" + f))) << f;
  }
  // Shows that the seed has an effect; a generator that ignored it would still pass the comparison
  // of the first two games.
  EXPECT_NE(read_file_bytes(dir.file("a/dialog.tlk")), read_file_bytes(dir.file("c/dialog.tlk")));
  EXPECT_NE(read_file_bytes(dir.file("a/data/Tables00.bif")), read_file_bytes(dir.file("c/data/Tables00.bif")));
  // The female table has the male one's numbering.
  EXPECT_EQ(read_file_bytes(dir.file("a/dialog.tlk")).substr(10, 4), read_file_bytes(dir.file("a/dialogf.tlk")).substr(10, 4));
  // No temporary files are left behind.
  for (const std::string& f : files) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

TEST(Mkgame, BadCommandLinesFailWithAMessageAndWriteNothing) {
  REQUIRE_MKGAME();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  TempDir dir;
  // The cases can share one folder name because none of them may create it. An unknown size ends
  // with 1, while a malformed number or wrong options end with 2.
  const std::vector<Case> cases = {
      {{"--out", dir.file("g"), "--size", "huge"}, 1, "ERROR: unknown size [huge] (demo, half or large)\n"},
      {{"--out", dir.file("g"), "--seed", "12x"}, 2, "ERROR: --seed wants a number, not [12x]\n"},
      {{"--size", "demo"}, 2, "usage: tarvo-mkgame"},
      {{"--out", dir.file("g"), "--bogus"}, 2, "usage: tarvo-mkgame"},
      {{"--out"}, 2, "usage: tarvo-mkgame"},
  };
  for (const Case& c : cases) {
    Result r = run(mkgame_binary(), c.args, dir.path());
    EXPECT_EQ(r.code, c.code) << c.message;
    // Only the start of the output is compared, so the message must come first but more text, such
    // as the rest of the usage, may follow.
    EXPECT_EQ(r.out.substr(0, c.message.size()), c.message);
    EXPECT_NE(access(dir.file("g").c_str(), F_OK), 0) << "nothing is written: " << c.message;
  }
  // An output folder that cannot be created.
  write_file_bytes(dir.file("file"), "x");
  // The parent in this path is a regular file, so no folder can be made below it.
  Result r = run(mkgame_binary(), {"--out", dir.file("file/game")}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.substr(0, 7), "ERROR: ") << r.out;
}

}  // namespace
}  // namespace tarvo::test
