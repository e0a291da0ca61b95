/*
 * Checks how translation text becomes numbered TextRef entries, how these are stored and looked
 * up, and how they survive the binary TRB form. The TextState passed along holds the table in
 * force, the queue of strings waiting for a number, and an optional game and collector. Whether a
 * game is set decides the result: without one @N stays symbolic, with one it is resolved during
 * the parse. The game and the translations it needs must therefore be in place before the text is
 * parsed. Console output is captured because the exact messages are part of what is checked.
 */
#include "lang/tra.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "resources/game.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

using test::TempDir;

TlkEntry entry(std::string text, std::string sound = {}) {
  TlkEntry e;
  e.flags = 1;
  e.text = std::move(text);
  e.sound = std::move(sound);
  return e;
}

// The position in the list is the string number the tests expect, so the first entry is #0. The
// index is built only after the entries are in place, because it is made from them.
GameContext make_game(std::vector<TlkEntry> male) {
  GameContext game;
  game.dialog = std::move(male);
  game.dialog_index.build(game.dialog);
  return game;
}

// Arguments alternate text and sound, male pair first. An empty string stands for a part that the
// source does not give.
TextRef lit(std::string male, std::string male_sound, std::string female, std::string female_sound) {
  return TextRef::literal(LiteralText{std::move(male), std::move(male_sound), std::move(female),
                                      std::move(female_sound)});
}

// Parses TRA source under a context named "t.tra".
TraEntries parse(std::string_view text, TextState& state) {
  // The caller owns the state, so its table and queue carry over from one call to the next. Only
  // the context stack is reset, which also clears what a throwing parse left when it skipped
  // pop_context().
  reset_parse_contexts();
  push_context("t.tra");
  TraEntries entries = parse_tra_text(text, state);
  pop_context();
  return entries;
}

TEST(Tra, ParsesEveryTextForm) {
  TextState state;  // no parse game: @N stays @N
  TraEntries entries = parse(
      "// a translation file\n"
      "@1 = ~one~\n"
      "@2 = ~two~ [SND2]\n"
      "@3 = ~male~ ~female~ [FS]\n"
      "@4 = ~m~ [MS] ~f~ [FS]\n"
      "@5 = #12 @6 = @1\n"
      "@7 = ~a~ ^ \"b\" ^ %c%   /* joined */\n"
      "@8 = ~~~~~long ~ text~~~~~ ^ ~!~ [X] ~f1~ ^ ~f2~\n"
      "@-1 = ~negative~\n"
      "@5 = ~again~\n",
      state);
  // A single sound after two texts belongs to the female one, as in @3. Pieces joined with ^ form
  // one text before the sound applies, so @8 gives "long ~ text!" with sound X; its five-tilde
  // quotes let a lone tilde stand inside. Both @5 entries are kept in source order, since the
  // parser does not merge duplicates.
  TraEntries expected = {
      {1, TextRef::literal("one")},
      {2, TextRef::literal("two", "SND2")},
      {3, lit("male", "", "female", "FS")},
      {4, lit("m", "MS", "f", "FS")},
      {5, TextRef::by_index(12)},
      {6, TextRef::by_translation(1)},
      {7, TextRef::literal("abc")},
      {8, lit("long ~ text!", "X", "f1f2", "")},
      {-1, TextRef::literal("negative")},
      {5, TextRef::literal("again")},
  };
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(parse("", state).empty());
  EXPECT_TRUE(parse("  /* nothing */ // here", state).empty());
}

TEST(Tra, TranslationsResolveWhenParsedWithAGame) {
  GameContext game = make_game({entry("Hello"), entry("one")});
  TextState state;
  set_parse_game(state, &game);
  add_translations(state, {{3, TextRef::literal("Hello")}, {4, TextRef::literal("brand new")}});
  // @7 = @3 is resolved now, against what was loaded before; @8 is queued.
  TraEntries entries = parse("@7 = @3 @8 = @4 @9 = ~Hello~", state);
  // "Hello" is already entry 0, so @7 becomes #0. "brand new" is not among the two entries, so it
  // is queued and given the next number, 2. @9 stays a literal although its text exists, because
  // only references are resolved here.
  TraEntries expected = {{7, TextRef::by_index(0)}, {8, TextRef::by_index(2)}, {9, TextRef::literal("Hello")}};
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(state.pending.size(), 1u);

  // A lone TextRef may keep its @N (TP2 files are read that way).
  reset_parse_contexts();
  push_context("t.tp2");
  // The last argument chooses between keeping @3 as written and resolving it at once to the entry
  // holding "Hello".
  EXPECT_EQ(parse_text_ref_text("@3", state, false), TextRef::by_translation(3));
  EXPECT_EQ(parse_text_ref_text("@3", state, true), TextRef::by_index(0));
  pop_context();
}

TEST(Tra, MissingTranslationFailsTheParse) {
  GameContext game = make_game({entry("x")});
  TextState state;
  set_parse_game(state, &game);
  ConsoleCapture capture;
  // The failure is NotFound and not ParseError, and the exact match below shows that no syntax
  // report is printed with it.
  EXPECT_THROW(parse("@1 = ~a~ @2 = @99", state), NotFound);
  EXPECT_EQ(capture.text(), "ERROR: No translation provided for @99\n");
}

TEST(Tra, ForcedStrings) {
  GameContext game = make_game({entry("zero"), entry("one")});
  TextState state;
  set_parse_game(state, &game);
  // The dialog entry is overwritten during the parse itself, and what remains in the translation
  // is a plain reference to #1.
  TraEntries entries = parse("@1 = !1 ~Text~ [S]", state);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, TextRef::by_index(1));
  EXPECT_EQ(game.dialog[1].text, "Text");
  EXPECT_EQ(game.dialog[1].sound, "S");
  // The replaced entry is recorded, so the old text "one" can still be found after the change.
  ASSERT_EQ(game.set_strings.size(), 1u);
  EXPECT_EQ(game.set_strings[0].old_male.text, "one");

  // !N then #M copies entry M; nested forms work from the inside out.
  entries = parse("@2 = !0 !1 #1", state);
  // The inner !1 #1 copies entry 1 onto itself, then !0 copies entry 1 into entry 0. Both steps
  // are recorded, which brings the count from 1 to 3.
  EXPECT_EQ(entries[0].text, TextRef::by_index(0));
  EXPECT_EQ(game.dialog[0].text, "Text");
  EXPECT_EQ(game.set_strings.size(), 3u);

  // !N @M gives entry N the translation's text; nothing is queued on the way.
  add_translations(state, {{3, TextRef::literal("Translated")}, {4, TextRef::by_translation(3)}});
  // @4 leads to @3, which holds the text, so the chain is followed to its end. Resolving @4 like
  // an ordinary reference would have queued "Translated" as a new string.
  entries = parse("@3 = !1 @4", state);
  EXPECT_EQ(entries[0].text, TextRef::by_index(1));
  EXPECT_EQ(game.dialog[1].text, "Translated");
  EXPECT_TRUE(state.pending.empty());

  TextState no_game;
  try {
    parse("@1 = !1 ~x~", no_game);
    // Reached only if the parse did not throw; without it the test would pass silently in that
    // case.
    ADD_FAILURE() << "!N without a game";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "cannot set strings at this point: no game loaded");
  }
}

TEST(Tra, CollectorSeesEveryLiteralOnce) {
  TextState state;
  // The collector is optional and empty by default, so nothing is gathered until it is created
  // here.
  state.collector.emplace();
  parse("@1 = ~a~ @2 = ~b~ @3 = ~a~ @4 = #3 @5 = ~a~ ~b~", state);
  // The second ~a~ is dropped and does not move the first one forward, so "a" stays last. ~a~ ~b~
  // counts as a different literal because its female text differs, and #3 is no literal at all.
  std::vector<TextRef> expected = {lit("a", "", "b", ""), TextRef::literal("b"), TextRef::literal("a")};
  EXPECT_EQ(state.collector->newest_first(), expected);
}

TEST(Tra, SyntaxErrorsNamePosition) {
  struct Case {
    std::string input;
    std::string report;  // after "\n[t.tra] PARSE ERROR at line "
  };
  const std::vector<Case> cases = {
      {"@1 ~a~", "1 column 3-5\nNear Text: ~a~\n"},
      {"@1 = ~a~\n@2 =", "2 column 4-4\nNear Text: =\n"},
      {"~a~", "1 column 0-2\nNear Text: ~a~\n"},
      {"@1 = ~a~ ~b~ ~c~", "1 column 13-15\nNear Text: ~c~\n"},
      {"@1 = ~a~ ^", "1 column 9-9\nNear Text: ^\n"},
      {"@1 = [SND]", "1 column 5-9\nNear Text: [SND]\n"},
      {"@1 = BEGIN", "1 column 5-9\nNear Text: BEGIN\n"},
  };
  for (const Case& c : cases) {
    TextState state;
    ConsoleCapture capture;
    EXPECT_THROW(parse(c.input, state), ParseError) << c.input;
    std::string expected = "\n[t.tra] PARSE ERROR at line " + c.report;
    // Only the start of the output is compared, so further lines after the report are allowed.
    EXPECT_EQ(capture.text().substr(0, expected.size()), expected) << c.input;
  }
}

TEST(Tra, LoadingFilesAddsToTheTableInForce) {
  TempDir dir;
  std::string first = dir.file("first.tra");
  std::string second = dir.file("second.TRA");
  test::write_file_bytes(first, "@1 = ~one~ @2 = ~two~ @2 = ~deux~");
  test::write_file_bytes(second, "@1 = ~uno~\n");
  TextState state;
  {
    ConsoleCapture capture;
    // The count is of entries in the file, so the repeated @2 is included: 3, not 2. In the table
    // the later text, "deux", wins.
    EXPECT_EQ(load_translation_file(first, state), 3u);
    EXPECT_EQ(capture.text(), "[" + first + "] parsed\n[" + first + "] has 3 translation strings\n");
  }
  EXPECT_EQ(translation_of(state, 2), TextRef::literal("deux"));
  {
    ConsoleCapture capture;
    load_translation_file(second, state);
  }
  EXPECT_EQ(translation_of(state, 1), TextRef::literal("uno"));
  // The second file has no @2, so the one from the first file stays: loading adds to the table and
  // does not replace it.
  EXPECT_EQ(translation_of(state, 2), TextRef::literal("deux"));
  {
    // Missing inputs are skipped without a word.
    ConsoleCapture capture;
    // Loading the first file again puts "one" back over "uno", as the file loaded last wins for a
    // number.
    load_translation_files({dir.file("missing.tra"), first}, state);
    EXPECT_EQ(capture.text(), "[" + first + "] parsed\n[" + first + "] has 3 translation strings\n");
  }
  EXPECT_EQ(translation_of(state, 1), TextRef::literal("one"));

  // A broken file reports and adds nothing.
  std::string broken = dir.file("broken.tra");
  test::write_file_bytes(broken, "@7 = ~seven~\n@8 = ~eight");
  ConsoleCapture capture;
  EXPECT_THROW(load_translation_file(broken, state), ParseError);
  EXPECT_NE(capture.text().find("[" + broken + "] LEXER ERROR at line 2 column 6-6"), std::string::npos);
  EXPECT_NE(capture.text().find("ERROR: parsing [" + broken + "]: invalid character [~]\n"),
            std::string::npos);
  EXPECT_EQ(translations_in_force(state)->find(7), nullptr);
}

TEST(Tra, TestTranslationsReport) {
  GameContext game = make_game({entry("Hello"), entry("one")});
  TextState state;
  // @1 matches entry 0 by its text and @3 names entry 1 directly. #999 is outside the two-entry
  // game and is left out of the report. @2 is new text and is queued; @5 leads to the same text
  // and must not queue it again.
  add_translations(state, {{4, TextRef::by_index(999)},
                           {1, TextRef::literal("Hello")},
                           {2, TextRef::literal("New")},
                           {3, TextRef::by_index(1)},
                           {5, TextRef::by_translation(2)}});
  std::string out = test::capture_stream([&](FILE* f) { test_translations(game, state, f); });
  EXPECT_EQ(out, "@1 is #0\n@3 is #1\n");
  EXPECT_EQ(state.pending.size(), 1u);  // "New", once
}

TEST(Tra, TrbRoundTrip) {
  using namespace std::string_literals;
  TraEntries entries = {
      {1, TextRef::literal("one")},
      {-7, lit("m\0x\xff"s, "MS", "", "")},
      {3, TextRef::by_index(-1)},
      {4, TextRef::by_translation(1073741823)},
      {1, lit("", "", "", "")},
  };
  EXPECT_EQ(decode_trb("x.trb", encode_trb(entries)), entries);
  EXPECT_TRUE(decode_trb("x.trb", encode_trb({})).empty());

  TempDir dir;
  std::string tra = dir.file("setup.tra");
  test::write_file_bytes(tra, "@1 = ~one~ @2 = ~m~ [S] ~f~ @3 = #4");
  TextState state;
  std::string written;
  {
    ConsoleCapture capture;
    // Parses the source, writes the image beside it and returns the path of the new file.
    written = trbify(tra, state);
    EXPECT_NE(capture.text().find("[" + tra + "] has 3 translation strings\n"), std::string::npos);
  }
  EXPECT_EQ(written, dir.file("setup.trb"));
  // A .TRB input (any case) is read back without parsing.
  std::string upper = dir.file("SETUP.TRB");
  test::write_file_bytes(upper, test::read_file_bytes(written));
  TextState loaded;
  ConsoleCapture capture;
  EXPECT_EQ(load_translation_file(upper, loaded), 3u);
  // The "parsed" line seen when loading TRA source is missing, which shows that the image was read
  // directly.
  EXPECT_EQ(capture.text(), "[" + upper + "] has 3 translation strings\n");
  EXPECT_EQ(translation_of(loaded, 2), lit("m", "S", "f", ""));
  EXPECT_EQ(translation_of(loaded, 3), TextRef::by_index(4));
}

TEST(Tra, TrbPaths) {
  EXPECT_EQ(trb_path_for("a/b.tra"), "a/b.trb");
  EXPECT_EQ(trb_path_for("x.y.TRA"), "x.y.trb");
  EXPECT_EQ(trb_path_for("noext"), "noext.trb");
  // The dot in a directory name is not an extension, so .trb is appended and nothing is cut off.
  EXPECT_EQ(trb_path_for("dir.x/file"), "dir.x/file.trb");
}

TEST(Tra, BadTrbFilesAreErrors) {
  std::string good = encode_trb({{1, TextRef::literal("one", "S")}, {2, TextRef::by_index(3)}});
  // Every truncation of a valid image fails cleanly.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_THROW(decode_trb("t.trb", good.substr(0, n)), Error) << "length " << n;
  }
  std::string trailing = good + "x";
  std::string version = good;
  version[8] = 2;
  std::string form = good;
  form[16 + 4] = 9;  // the first entry's form byte
  std::string huge_count = good;
  // The count sits at bytes 12 to 15, low byte first, and becomes 2147483647. The reader must run
  // out of bytes and report that, not reserve room for so many entries.
  huge_count[12] = '\xff';
  huge_count[13] = '\xff';
  huge_count[14] = '\xff';
  huge_count[15] = '\x7f';
  std::string huge_text = good;
  // The first entry starts at 16, with four bytes of number and one of form, so its text length
  // begins at 21. With all bits set, the length is 4294967295, and a bounds check that adds it to
  // an offset in 32 bits would wrap around.
  huge_text[21] = '\xff';
  huge_text[22] = '\xff';
  huge_text[23] = '\xff';
  huge_text[24] = '\xff';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TLK V1  \0\0\0\0\0\0\0\0", "[t.trb] is not a valid TRB file: no TRB header"},
      {trailing, "[t.trb] is not a valid TRB file: bytes after the last entry"},
      {version, "[t.trb] is not a valid TRB file: unknown version 2"},
      {form, "[t.trb] is not a valid TRB file: unknown text form in entry 0"},
      {huge_count, "[t.trb] is not a valid TRB file: truncated"},
      {huge_text, "[t.trb] is not a valid TRB file: truncated"},
  };
  for (const auto& [bytes, message] : cases) {
    try {
      decode_trb("t.trb", bytes);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  TempDir dir;
  ConsoleCapture capture;
  // Reading one TRB file directly treats a missing file as an error, unlike
  // load_translation_files, which skips it.
  EXPECT_THROW(read_trb(dir.file("missing.trb")), Error);
}

}  // namespace
}  // namespace tarvo
