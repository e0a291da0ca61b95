#include "resources/tlk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

using test::BuilderTlkEntry;
using test::TempDir;

TlkEntry entry(std::string text, std::string sound = "", uint16_t flags = 1, int32_t volume = 0,
               int32_t pitch = 0) {
  TlkEntry e;
  e.flags = flags;
  e.sound = std::move(sound);
  e.volume = volume;
  e.pitch = pitch;
  e.text = std::move(text);
  return e;
}

BuilderTlkEntry tb(std::string text, std::string sound = "") {
  BuilderTlkEntry b;
  b.text = std::move(text);
  b.sound = std::move(sound);
  return b;
}

Tlk texts(const std::vector<std::string>& ts) {
  Tlk t;
  for (const std::string& s : ts) t.push_back(entry(s));
  return t;
}

// Loads through both decoding paths and checks that they agree.
Tlk load_both(const std::string& path) {
  Tlk a = decode_tlk(path, test::read_file_bytes(path));
  Tlk b = load_tlk_by_fields(path);
  EXPECT_EQ(a, b) << path;
  return a;
}

TEST(Tlk, ReadsBuilderImageWithEveryField) {
  TempDir dir;
  std::string path = dir.file("dialog.tlk");
  test::write_file_bytes(path, test::tlk_image({{"Hello", "HELLO1", 3, -5, 7},
                                                {"", "", 0, 0, 0},
                                                {std::string("a\0b\xff", 4), "", 5, 0, -1}}));
  ConsoleCapture cap;
  Tlk t = load_tlk(path);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], entry("Hello", "HELLO1", 3, -5, 7));
  EXPECT_EQ(t[1], entry("", "", 0));
  EXPECT_EQ(t[2], entry(std::string("a\0b\xff", 4), "", 5, 0, -1));
  EXPECT_EQ(cap.text(), "[" + path + "] 3 string entries\n");
  EXPECT_EQ(load_tlk_by_fields(path), t);
}

// Loaded texts share the file's bytes: copies must stay whole after the table is gone, and
// replacing one entry's text must leave every other entry (and copy) as it was.
TEST(Tlk, LoadedTextsOutliveTheirTableAndChangeIndependently) {
  TempDir dir;
  std::string path = dir.file("dialog.tlk");
  test::write_file_bytes(path, test::tlk_image({{"first text", "SND1", 1, 0, 0},
                                                {"second text", "", 1, 0, 0},
                                                {"third", "SOUND8CH", 1, 0, 0}}));
  ConsoleCapture quiet;
  TlkEntry kept;
  TlkText slice;
  {
    Tlk t = load_tlk(path);
    kept = t[0];
    slice = t[2].sound.sub(5, 100);  // cut to the end of the text
    Tlk copy = t;
    copy[1].text = "changed";
    EXPECT_EQ(t[1].text, "second text");
    EXPECT_EQ(copy[1].text, "changed");
    t[0].text.clear();
    EXPECT_EQ(copy[0].text, "first text");
  }
  EXPECT_EQ(kept.text, "first text");
  EXPECT_EQ(kept.sound, "SND1");
  EXPECT_EQ(slice, "8CH");
  EXPECT_EQ(TlkText("abc").sub(4, 1), "");
  EXPECT_EQ(TlkEntry().text, "<NO TEXT>");
}

// A slicer takes its shares up front: slices must survive both the slicer and the text they
// came from, also when more were taken than promised or fewer (the sanitizer run checks the
// block is freed exactly once).
TEST(Tlk, SlicesFromASlicerOutliveItAndTheirText) {
  std::vector<TlkText> kept;
  for (size_t promised : {0, 1, 3, 10}) {
    auto whole = std::make_unique<TlkText>(std::string("abcdefgh"));
    {
      TlkText::Slicer slices(*whole, promised);
      for (size_t i = 0; i < 3; ++i) kept.push_back(slices.take(i, 2));
      whole.reset();
    }
  }
  ASSERT_EQ(kept.size(), 12u);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], std::string("abcdefgh").substr(i % 3, 2));
  TlkText::Slicer none(TlkText(), 5);
  EXPECT_EQ(none.take(0, 0), "");
}

TEST(Tlk, SaveThenLoadGivesTheSameEntries) {
  Tlk t = {entry("First", "SND0001", 7, 1, 2), entry(""), entry("~\"%", "", 0, -100, 100),
           entry(std::string(300, 'x') + "\r\n", "EIGHTCHR")};
  std::string image = encode_tlk(t);
  EXPECT_EQ(image.substr(0, 8), "TLK V1  ");
  EXPECT_EQ(read_u16(image, 8), 0);  // language identifier
  EXPECT_EQ(read_u32(image, 10), 4u);
  EXPECT_EQ(read_u32(image, 14), 18u + 26u * 4u);
  // text offsets run from 0 over the texts before each entry
  EXPECT_EQ(read_u32(image, 18 + 18), 0u);
  EXPECT_EQ(read_u32(image, 18 + 26 + 18), 5u);
  EXPECT_EQ(read_u32(image, 18 + 52 + 18), 5u);
  EXPECT_EQ(read_u32(image, 18 + 78 + 18), 8u);

  TempDir dir;
  std::string path = dir.file("out.tlk");
  {
    ConsoleCapture cap;
    write_tlk(path, t);
    EXPECT_EQ(cap.text(), "[" + path + "] created, 4 string entries\n");
  }
  EXPECT_EQ(test::read_file_bytes(path), image);
  ConsoleCapture quiet;
  EXPECT_EQ(load_both(path), t);
}

TEST(Tlk, LoadedTableChangedAndSavedOverItsOwnFile) {
  // A file with a gap between texts, a text shared by two entries and a sound field with bytes
  // after its NUL: what the table reads from the file is saved the way a decoded one was.
  Tlk t = {entry("one", "SND1"), entry("two"), entry(""), entry("four", "S4", 3, 5, -5)};
  std::string image = encode_tlk(t);
  const size_t data = 18 + 26 * 4;
  image.replace(18 + 26 + 18, 4, bytes_of_i32(0));  // entry 1 shares entry 0's text...
  image.replace(18 + 26 + 22, 4, bytes_of_i32(2));  // ...partly: "on"
  image.replace(18 + 2 + 5, 3, std::string("xyz"));  // after the NUL of "SND1"
  image.insert(data + 3, "GAP");                     // bytes no entry uses
  image.replace(18 + 78 + 18, 4, bytes_of_i32(3 + 3 + 3));
  TempDir dir;
  const std::string path = dir.file("dialog.tlk");
  test::write_file_bytes(path, image);

  ConsoleCapture quiet;
  Tlk loaded = load_tlk(path);
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(loaded.text(1), "on");
  EXPECT_EQ(loaded.sound(0), "SND1");
  const std::string lazy = encode_tlk(loaded);  // before any entry is decoded
  Tlk decoded;
  for (size_t i = 0; i < loaded.size(); ++i) decoded.push_back(TlkEntry(loaded[i]));
  EXPECT_EQ(lazy, encode_tlk(decoded));
  EXPECT_EQ(encode_tlk(loaded), lazy);

  // Changed, grown and saved over the file it reads from.
  loaded[2].text = "three";
  loaded.push_back(entry("five", "S5"));
  decoded[2].text = "three";
  decoded.push_back(entry("five", "S5"));
  write_tlk_no_backup(path, loaded);
  EXPECT_EQ(test::read_file_bytes(path), encode_tlk(decoded));
  EXPECT_EQ(loaded[3].text, "four");  // still reads the bytes it was loaded from
  EXPECT_EQ(load_tlk(path), decoded);

  loaded.resize(2);
  EXPECT_EQ(loaded, Tlk(decoded.begin(), decoded.begin() + 2));
  loaded.resize(3);
  EXPECT_EQ(loaded[2], TlkEntry{});
}

TEST(Tlk, TextsLaidOutAgainstEntryOrderAreSavedInEntryOrder) {
  // Entry 0's text lies after entry 1's in the file: the saved table puts them in entry
  // order, as it does for texts that are not a file's.
  std::string image = encode_tlk(Tlk{entry("BBBB"), entry("AAA"), entry("CC")});
  image.replace(18 + 18, 4, bytes_of_i32(4));       // entry 0: "AAA"
  image.replace(18 + 26 + 18, 4, bytes_of_i32(0));  // entry 1: "BBBB"
  image.replace(18 + 26 + 22, 4, bytes_of_i32(4));
  image.replace(18 + 22, 4, bytes_of_i32(3));
  TempDir dir;
  const std::string path = dir.file("dialog.tlk");
  test::write_file_bytes(path, image);
  ConsoleCapture quiet;
  Tlk loaded = load_tlk(path);
  ASSERT_EQ(loaded.text(0), "AAA");
  ASSERT_EQ(loaded.text(1), "BBBB");
  loaded.push_back(entry("DD"));
  EXPECT_EQ(encode_tlk(loaded),
            encode_tlk(Tlk{entry("AAA"), entry("BBBB"), entry("CC"), entry("DD")}));
}

// Texts of a loaded file are saved once each, shared bytes and all: where texts overlap, the
// stretch they cover goes out whole at the first entry that uses it, and an empty text's
// offset is where the text data stands after everything placed before it.
TEST(Tlk, LoadedTextsAreSavedOncePerStretchTheyCover) {
  struct Case {
    const char* name;
    std::string data;                             // the file's text data
    std::vector<std::pair<uint32_t, uint32_t>> texts;  // (offset, length) of each entry
    std::string saved;                            // the saved text data
    std::vector<uint32_t> offsets;                // and the saved offsets
  };
  const std::vector<Case> cases = {
      {"apart, with a gap", "abcGAPde", {{0, 3}, {6, 2}}, "abcde", {0, 3}},
      {"against entry order", "deabc", {{2, 3}, {0, 2}}, "abcde", {0, 3}},
      {"one text inside another", "onetwo", {{0, 3}, {0, 2}, {3, 3}}, "onetwo", {0, 0, 3}},
      {"overlapping", "abcdef", {{0, 4}, {2, 4}}, "abcdef", {0, 2}},
      {"empty texts between", "abcd", {{0, 2}, {7, 0}, {2, 2}, {0, 0}}, "abcd", {0, 2, 2, 4}},
      {"empty text before a later overlap", "abcdef", {{0, 3}, {9, 0}, {2, 4}}, "abcdef", {0, 6, 2}},
  };
  TempDir dir;
  const std::string path = dir.file("dialog.tlk");
  for (const Case& c : cases) {
    const uint32_t n = static_cast<uint32_t>(c.texts.size());
    std::string image = "TLK V1  " + std::string(2, '\0') + bytes_of_i32(n) + bytes_of_i32(18 + 26 * n);
    for (const auto& [off, len] : c.texts) {
      image += std::string(1, '\1') + std::string(17, '\0') + bytes_of_i32(off) + bytes_of_i32(len);
    }
    image += c.data;
    test::write_file_bytes(path, image);
    ConsoleCapture quiet;
    const std::string saved = encode_tlk(load_tlk(path));
    EXPECT_EQ(saved.substr(18 + 26 * n), c.saved) << c.name;
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(read_u32(saved, 18 + 26 * i + 18), c.offsets[i]) << c.name << " entry " << i;
    }
  }
}

TEST(Tlk, EmptyTableLoadsAsTheDefaultEntry) {
  TempDir dir;
  std::string path = dir.file("empty.tlk");
  test::write_file_bytes(path, test::tlk_image({}));
  ConsoleCapture cap;
  Tlk t = load_tlk(path);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text, "<NO TEXT>");
  EXPECT_EQ(t[0], default_tlk_entry());
  EXPECT_EQ(cap.text(), "[" + path + "] 0 string entries\n[" + path + "] creating default entry #0\n");
  EXPECT_EQ(load_tlk_by_fields(path), t);
}

TEST(Tlk, TextOutsideTheFileGetsEmptyTextAndAnErrorLine) {
  std::string image = test::tlk_image({tb("one"), tb("two"), tb("three")});
  // entry 1: offset far past the end; entry 2: length runs past the end
  write_i32(image, 18 + 26 + 18, 1000);
  write_i32(image, 18 + 52 + 22, 50);
  TempDir dir;
  std::string path = dir.file("bad.tlk");
  test::write_file_bytes(path, image);
  int64_t data = 18 + 26 * 3;
  int64_t size = static_cast<int64_t>(image.size());
  std::string expected = strprintf("[%s] error with string entry 1: %lld + 1000 3 %lld\n", path.c_str(),
                                   static_cast<long long>(data), static_cast<long long>(size)) +
                         strprintf("[%s] error with string entry 2: %lld + 6 50 %lld\n", path.c_str(),
                                   static_cast<long long>(data), static_cast<long long>(size)) +
                         "[" + path + "] 3 string entries\n";
  for (int by_fields = 0; by_fields < 2; ++by_fields) {
    ConsoleCapture cap;
    Tlk t = by_fields ? load_tlk_by_fields(path) : load_tlk(path);
    EXPECT_EQ(cap.text(), expected);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].text, "one");
    EXPECT_EQ(t[1].text, "");
    EXPECT_EQ(t[2].text, "");
  }
}

TEST(Tlk, MalformedFilesFailWithAClearError) {
  std::string good = test::tlk_image({tb("abc"), tb("defg")});
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // substring of the error text
  };
  std::string wrong_sig = good;
  wrong_sig[3] = 'X';
  std::string big_count = good;
  write_i32(big_count, 10, 1000);
  std::string huge_count = good;
  write_i32(huge_count, 10, -1);  // 4294967295 entries
  const std::vector<Case> cases = {
      {"empty", "", "not a valid TLK file (too small)"},
      {"seven bytes", "TLK V1 ", "not a valid TLK file (too small)"},
      {"wrong signature", wrong_sig, "not a valid TLK file (wrong sig)"},
      {"signature only", "TLK V1  ", "TLK header is truncated"},
      {"header cut", good.substr(0, 15), "TLK header is truncated"},
      {"table cut", good.substr(0, 18 + 26 + 10), "past the end of the file"},
      {"count too big", big_count, "past the end of the file"},
      {"count 2^32-1", huge_count, "past the end of the file"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.file("t.tlk");
    test::write_file_bytes(path, c.bytes);
    for (int by_fields = 0; by_fields < 2; ++by_fields) {
      ConsoleCapture cap;
      try {
        by_fields ? load_tlk_by_fields(path) : load_tlk(path);
        ADD_FAILURE() << c.name << ": loaded";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
        if (std::string(c.error).find("TLK file") == std::string::npos) {
          EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << c.name;
        }
      }
      EXPECT_NE(cap.text().find("ERROR unmarshaling TLK file [" + path + "]"), std::string::npos)
          << c.name << ": " << cap.text();
    }
  }
}

TEST(Tlk, MissingFileFails) {
  TempDir dir;
  ConsoleCapture cap;
  EXPECT_THROW(load_tlk(dir.file("nothing.tlk")), Error);
  EXPECT_NE(cap.text().find("ERROR unmarshaling TLK file ["), std::string::npos);
}

TEST(Tlk, FileOverTheInMemoryLimitIsDecodedFieldByField) {
  // Two entries, the second text long enough to push the file over the limit.
  std::string big(static_cast<size_t>(kMaxFileSize), 'z');
  big[0] = 'A';
  TempDir dir;
  std::string path = dir.file("big.tlk");
  test::write_file_bytes(path, test::tlk_image({tb("small", "S1"), tb(big)}));
  ConsoleCapture cap;
  Tlk t = load_tlk(path);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], entry("small", "S1"));
  EXPECT_EQ(t[1].text.size(), big.size());
  EXPECT_TRUE(t[1].text == big);
  EXPECT_EQ(cap.text(), "[" + path + "] 2 string entries\n");
}

TEST(Tlk, NewEntries) {
  auto [m, f] = new_entries("He", "MSND", "She", "FSND");
  EXPECT_EQ(m, entry("He", "MSND", 7));
  EXPECT_EQ(f, entry("She", "FSND", 7));
}

TEST(Tlk, QuoteChoosesTheFirstDelimiterTheTextAllows) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "~plain~"},
      {"", "~~"},
      {"a~b", "\"a~b\""},
      {"a~b\"c", "%a~b\"c%"},
      {"~\"%", "~~~~~~\"%~~~~~"},
      {"~~~~\"%", "~~~~~~~~~\"%~~~~~"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote(text), quoted) << text;
  try {
    quote("x~~~~~\"%");
    ADD_FAILURE() << "quoted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "cannot put Tarvo quotes around x~~~~~\"%");
  }
}

TEST(Tlk, DisplayForms) {
  Tlk t = {entry("Hello"), entry("Say ~hi~", "HI01"), entry("two\r\nlines\n\n", "SND")};
  EXPECT_EQ(display(t, -1, true), "<Invalid Strref -1>");
  EXPECT_EQ(display(t, 3, false), "<Invalid Strref 3>");
  EXPECT_EQ(display(t, 0, true), "~Hello~");
  EXPECT_EQ(display(t, 0, false), "Hello");
  EXPECT_EQ(display(t, 1, true), "\"Say ~hi~\" [HI01]");
  EXPECT_EQ(display(t, 1, false), "Say ~hi~");
  EXPECT_EQ(display_one_line(t, 2), "~twolines~ [SND]");
  EXPECT_EQ(display_one_line(t, 7), "<Invalid Strref 7>");

  EXPECT_EQ(display_short(entry("abcdefghij"), 10), "~abcdefghij~");
  EXPECT_EQ(display_short(entry("abcdefghijk"), 10), "~abcdefg...~");
  EXPECT_EQ(display_short(entry("abcdef", "SND"), 2), "~...~");
}

TEST(Tlk, FindEntryComparesTextSoundAndFemaleEntry) {
  Tlk male = {entry("Hello"), entry("Hello", "SND"), entry("Other"), entry("Hello"), entry("Hi")};
  Tlk female = {entry("Hello"), entry("Hello", "SND"), entry("Other"), entry("Hey"), entry("Hey")};
  DialogIndex index;
  index.build(male);

  // newest first; without a female table only the male text and sound count
  EXPECT_EQ(find_entry("Hello", "", "x", "y", male, nullptr, index), 3);
  EXPECT_EQ(find_entry("Hello", "SND", "", "", male, nullptr, index), 1);
  // with a female table its entry must match too
  EXPECT_EQ(find_entry("Hello", "", "Hello", "", male, &female, index), 0);
  EXPECT_EQ(find_entry("Hello", "", "Hey", "", male, &female, index), 3);
  EXPECT_EQ(find_entry("Hi", "", "Hey", "", male, &female, index), 4);
  EXPECT_THROW(find_entry("Hi", "", "Hi", "", male, &female, index), NotFound);
  EXPECT_THROW(find_entry("Hello", "OTHER", "", "", male, nullptr, index), NotFound);
  EXPECT_THROW(find_entry("Absent", "", "", "", male, nullptr, index), NotFound);
  // a female table shorter than the male one never matches past its end
  Tlk short_female = {entry("Hello")};
  EXPECT_THROW(find_entry("Hi", "", "Hi", "", male, &short_female, index), NotFound);
}

TEST(Tlk, IndexFollowsAppendsAndChanges) {
  Tlk t = texts({"a", "b", "a", "", ""});
  DialogIndex index;
  index.build(t);
  EXPECT_EQ(index.all(t, "a"), (std::vector<StrRef>{2, 0}));
  EXPECT_EQ(index.all(t, ""), (std::vector<StrRef>{4, 3}));
  EXPECT_EQ(index.highest(t, "b"), 1);
  EXPECT_EQ(index.highest(t, "c"), -1);
  EXPECT_EQ(index.highest(t, std::string_view()), 4);

  // appended entries are found without a rebuild, newest first
  for (const char* s : {"c", "a", "c"}) t.push_back(entry(s));
  index.append(t);
  EXPECT_EQ(index.size(), 8u);
  EXPECT_EQ(index.all(t, "a"), (std::vector<StrRef>{6, 2, 0}));
  EXPECT_EQ(index.all(t, "c"), (std::vector<StrRef>{7, 5}));

  // an entry whose text changed moves to the chain of its new text, in number order
  t[0].text = "c";
  index.update(t, 0);
  t[6].text = "c";  // changed without telling the index: never reported under its old text
  EXPECT_EQ(index.all(t, "a"), (std::vector<StrRef>{2}));
  EXPECT_EQ(index.all(t, "c"), (std::vector<StrRef>{7, 5, 0}));
  t[6].text = "b";
  index.update(t, 6);
  EXPECT_EQ(index.all(t, "b"), (std::vector<StrRef>{6, 1}));
  EXPECT_EQ(index.all(t, "a"), (std::vector<StrRef>{2}));

  // a table that shrank is indexed afresh rather than read past its end
  t.resize(3);
  index.append(t);
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.all(t, "c"), (std::vector<StrRef>{0}));
}

// An index built only when first asked holds, by then, the table as it is: appends and
// changes made before that are all in it.
TEST(Tlk, DeferredIndexIndexesTheTableOfItsFirstLookup) {
  Tlk t = texts({"a", "b"});
  DialogIndex index;
  index.build(t);
  index.build_when_needed();
  EXPECT_EQ(index.size(), 0u);
  t.push_back(entry("a"));
  index.append(t);
  t[1].text = "a";
  index.update(t, 1);
  EXPECT_EQ(index.all(t, "a"), (std::vector<StrRef>{2, 1, 0}));
  EXPECT_EQ(index.size(), 3u);
  // from then on it follows the table as a built one does
  t.push_back(entry("b"));
  index.append(t);
  EXPECT_EQ(index.highest(t, "b"), 3);
}

// The index built when needed hashes a length at a time. Whatever order lengths are first
// looked up in, and whatever was appended or changed (to a length looked up or not) before,
// every lookup must give what a scan of the table gives. Long texts share one group; enough
// appends of unseen lengths regroup the waiting entries.
// Every entry whose text is `text`, highest number first, by looking at each: what the index
// must find.
std::vector<StrRef> scan(const Tlk& t, std::string_view text) {
  std::vector<StrRef> out;
  for (size_t i = t.size(); i-- > 0;) {
    if (t.text(i) == text) out.push_back(static_cast<StrRef>(i));
  }
  return out;
}

TEST(Tlk, IndexBuiltWhenNeededAgreesWithAScan) {
  const std::string long_a(5000, 'a');
  const std::string long_b(5001, 'a');
  auto text_of = [&](unsigned k) {
    switch (k % 7) {
      case 0: return long_a;
      case 1: return long_b;
      default: return std::string(k % 13, 'x') + std::to_string(k % 5);
    }
  };
  Tlk t;
  for (unsigned k = 0; k < 300; ++k) t.push_back(entry(text_of(k)));
  // texts of lengths looked up only at the end, when most of the table has been hashed
  auto filler = [](unsigned k) { return std::string(40 + k % 20, 'f') + std::to_string(k % 3); };
  for (unsigned k = 0; k < 4000; ++k) t.push_back(entry(filler(k)));
  DialogIndex index;
  index.build_when_needed();
  std::vector<std::string> probes = {long_b, "xx2", "", long_a, "3", "xxxxxxxxxxxx4", "absent"};
  unsigned seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 10000; };
  for (int round = 0; round < 12; ++round) {
    for (size_t p = 0; p <= static_cast<size_t>(round) % probes.size(); ++p) {
      ASSERT_EQ(index.all(t, probes[p]), scan(t, probes[p])) << "round " << round << " " << p;
    }
    // appends, many of lengths never looked up in the last rounds (they wait, then regroup)
    for (unsigned k = 0; k < 40; ++k) t.push_back(entry(text_of(next())));
    if (round == 6) {
      for (unsigned k = 0; k < 6000; ++k) t.push_back(entry(std::string(20 + k % 9, 'y')));
      probes.push_back(std::string(24, 'y'));
    }
    index.append(t);
    for (int c = 0; c < 30; ++c) {
      const StrRef n = static_cast<StrRef>(next() % t.size());
      t[static_cast<size_t>(n)].text = text_of(next());
      index.update(t, n);
    }
    probes.push_back(text_of(next()));
  }
  for (const std::string& p : probes) EXPECT_EQ(index.all(t, p), scan(t, p));
  for (unsigned k = 0; k < 60; ++k) probes.push_back(filler(k));
  for (const std::string& p : probes) EXPECT_EQ(index.all(t, p), scan(t, p));
  // then a whole index, following appends and changes as any
  for (unsigned k = 0; k < 50; ++k) t.push_back(entry(k % 2 ? filler(k) : text_of(k)));
  index.append(t);
  for (StrRef n = 0; n < 40; ++n) {
    t[static_cast<size_t>(n * 97)].text = filler(static_cast<unsigned>(n));
    index.update(t, n * 97);
  }
  for (const std::string& p : probes) EXPECT_EQ(index.all(t, p), scan(t, p));
}

// The same over a table read from a file, where the index reads the file's records and the
// entries changed since (kept decoded) side by side.
TEST(Tlk, IndexOverALoadedFileAgreesWithAScan) {
  auto text_of = [](unsigned k) { return std::string(k % 11, 'a' + static_cast<char>(k % 3)); };
  Tlk made;
  for (unsigned k = 0; k < 3000; ++k) made.push_back(entry(text_of(k)));
  TempDir dir;
  const std::string path = dir.file("dialog.tlk");
  test::write_file_bytes(path, encode_tlk(made));
  ConsoleCapture quiet;
  Tlk t = load_tlk(path);
  for (size_t n : {0u, 5u, 17u, 2999u}) t[n].text = text_of(static_cast<unsigned>(n) + 1);
  DialogIndex index;
  index.build_when_needed();
  const std::vector<std::string> probes = {text_of(4), text_of(1), "", text_of(6), text_of(18),
                                           text_of(10), "absent"};
  for (const std::string& p : probes) ASSERT_EQ(index.all(t, p), scan(t, p)) << p;
  for (unsigned k = 0; k < 500; ++k) t.push_back(entry(text_of(k * 7)));
  index.append(t);
  t[8].text = text_of(4);
  index.update(t, 8);
  for (const std::string& p : probes) EXPECT_EQ(index.all(t, p), scan(t, p)) << p;
}

TEST(Tlk, IndexOfManyEntriesGrowsAndFindsEach) {
  Tlk t;
  DialogIndex index;
  index.build(t);
  for (int i = 0; i < 5000; ++i) t.push_back(entry("text " + std::to_string(i % 1000)));
  for (StrRef first = 0; first < 5000; first += 500) {
    Tlk part(t.begin(), t.begin() + first + 500);
    index.append(part);
  }
  for (int k = 0; k < 1000; k += 97) {
    std::vector<StrRef> all = index.all(t, "text " + std::to_string(k));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front(), 4000 + k);
    EXPECT_EQ(all.back(), k);
  }
}

TEST(Tlk, MergeReplacesOnlyTheCommonNumbers) {
  auto table = [](int n, const std::string& prefix) {
    Tlk t;
    for (int i = 0; i < n; ++i) t.push_back(entry(prefix + std::to_string(i)));
    return t;
  };
  Tlk into = table(20, "old");
  merge_tlk(into, table(10, "new"));
  ASSERT_EQ(into.size(), 20u);
  EXPECT_EQ(into[9].text, "new9");
  EXPECT_EQ(into[10].text, "old10");

  into = table(20, "old");
  merge_tlk(into, table(30, "new"));
  ASSERT_EQ(into.size(), 20u);
  EXPECT_EQ(into[19].text, "new19");
}

TEST(Tlk, RealTableRoundTrips) {
  if (!test::have_fixture("gemrb-demo/dialog.tlk")) GTEST_SKIP() << "no fixtures";
  std::string path = test::fixture_path("gemrb-demo/dialog.tlk");
  ConsoleCapture cap;
  Tlk t = load_both(path);
  EXPECT_EQ(t.size(), 115u);
  EXPECT_EQ(cap.text().find("error with string entry"), std::string::npos);
  TempDir dir;
  test::write_file_bytes(dir.file("copy.tlk"), encode_tlk(t));
  EXPECT_EQ(load_tlk(dir.file("copy.tlk")), t);
}

}  // namespace
}  // namespace tarvo
