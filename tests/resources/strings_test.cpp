/*
 * Checks how text references become numbers in the game's string table. A reference is a literal,
 * a table index or a translation number; resolve_text_ref looks a literal up in the table, then in
 * the queue of TextState, and queues it if neither has it. Queued texts get the numbers after the
 * end of the table, and commit_pending_strings appends them in that order, so numbers handed out
 * earlier stay valid. Other tests cover nested translation tables, the display forms of texts,
 * overwriting of entries with a log of the old ones, and a collector of literals.
 */
#include "resources/strings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "resources/game.h"

namespace tarvo {
namespace {

// Table entries made here carry flags 1, whereas entries written by the code under test carry 7,
// so the flags show which entries were added or overwritten.
TlkEntry entry(std::string text, std::string sound = {}) {
  TlkEntry e;
  e.flags = 1;
  e.text = std::move(text);
  e.sound = std::move(sound);
  return e;
}

// A game with only string tables (no files involved).
GameContext make_game(std::vector<TlkEntry> male, std::optional<std::vector<TlkEntry>> female = {}) {
  // The index is built from the table after it has moved into the game. Changing game.dialog by
  // hand afterwards would leave the index out of step.
  GameContext game;
  game.dialog = std::move(male);
  game.dialog_index.build(game.dialog);
  if (female) game.dialogf = std::move(*female);
  return game;
}

// The argument order is male text, male sound, female text, female sound. TextRef::literal, by
// contrast, uses the male text for the female one too.
TextRef lit(std::string male, std::string male_sound, std::string female, std::string female_sound) {
  return TextRef::literal(LiteralText{std::move(male), std::move(male_sound), std::move(female),
                                      std::move(female_sound)});
}

// The table has six entries, so 6 means that nothing matched and the text was queued as the first
// new one. Male text and sound must both match exactly, and among equal entries the highest index
// wins: plain "Dup" is at 2 and 4, and 4 is returned.
TEST(Strings, LiteralResolution) {
  std::vector<TlkEntry> table = {entry("Hello"),      entry("Hello", "HELLO1"), entry("Dup"),
                                 entry("other"),      entry("Dup"),             entry("Dup", "S")};
  struct Case {
    const char* what;
    TextRef ref;
    StrRef expected;
  };
  const std::vector<Case> cases = {
      {"text without sound", TextRef::literal("Hello"), 0},
      {"sound must match", TextRef::literal("Hello", "HELLO1"), 1},
      {"newest of equal entries", TextRef::literal("Dup"), 4},
      {"newest with that sound", TextRef::literal("Dup", "S"), 5},
      {"female ignored without a female table", lit("Hello", "", "whatever", "X"), 0},
      {"case matters", TextRef::literal("hello"), 6},
      {"sound alone differs", TextRef::literal("Hello", "OTHER"), 6},
  };
  for (const Case& c : cases) {
    // A new game and state for each case, because a queued miss would shift the number that the
    // next miss gets.
    GameContext game = make_game(table);
    TextState state;
    EXPECT_EQ(resolve_text_ref(game, state, c.ref), c.expected) << c.what;
  }
}

// With a female table, an entry counts only if male and female text and sound all match. For "Hi"
// with "Hey" the search passes over entry 1, whose female text is "Ho", and settles on entry 0. A
// result of 3 is the first number after the table.
TEST(Strings, FemaleTableMustMatchToo) {
  std::vector<TlkEntry> male = {entry("Hi"), entry("Hi"), entry("Hi", "M")};
  std::vector<TlkEntry> female = {entry("Hey"), entry("Ho"), entry("Hey", "F")};
  struct Case {
    TextRef ref;
    StrRef expected;
  };
  const std::vector<Case> cases = {
      {lit("Hi", "", "Hey", ""), 0},
      {lit("Hi", "", "Ho", ""), 1},
      {lit("Hi", "M", "Hey", "F"), 2},
      {lit("Hi", "M", "Hey", ""), 3},  // female sound differs: new
      {lit("Hi", "", "Hi", ""), 3},    // no entry has female text "Hi": new
  };
  for (const Case& c : cases) {
    GameContext game = make_game(male, female);
    TextState state;
    EXPECT_EQ(resolve_text_ref(game, state, c.ref), c.expected) << describe(c.ref);
  }
  // A female table shorter than the male one: entries past its end never match.
  GameContext game = make_game(male, std::vector<TlkEntry>{entry("Hey")});
  // Entry 1 has the male text "Hi" but no female counterpart, so the text is queued as number 3.
  TextState state;
  EXPECT_EQ(resolve_text_ref(game, state, lit("Hi", "", "Ho", "")), 3);
}

// The table holds two entries, so queued texts are numbered from 2. A repeated text gets its
// earlier number, and "b" is found in the table without touching the queue.
TEST(Strings, QueuedTextsGetOneNumberEach) {
  GameContext game = make_game({entry("a"), entry("b")});
  TextState state;
  set_parse_game(state, &game);
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::literal("new")), 2);
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::literal("new")), 2);
  // The queue keeps female texts apart even though this game has no female table, where matching
  // against the table would ignore them. So "neu" makes a second entry next to the plain "new".
  EXPECT_EQ(resolve_text_ref(game, state, lit("new", "", "neu", "")), 3);
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::literal("b")), 1);
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::literal("new", "SND")), 4);
  ASSERT_EQ(state.pending.size(), 3u);
  // Queue position is the number minus the table size: number 3 is position 1.
  EXPECT_EQ(state.pending.queue()[1].female, "neu");
  EXPECT_EQ(text_of_strref(game, state, 3), "new");

  // Committing appends in queue order, so the provisional numbers become real.
  ConsoleCapture capture;
  commit_pending_strings(game, state);
  // Nine characters are the three male texts "new" of 3 each. The female "neu" is not counted, as
  // the game has no table for it.
  EXPECT_EQ(capture.text(), "9 characters, 3 entries added to DIALOG.TLK\n");
  ASSERT_EQ(game.dialog.size(), 5u);
  EXPECT_EQ(game.dialog[3].text, "new");
  EXPECT_EQ(game.dialog[4].sound, "SND");
  EXPECT_EQ(game.dialog[4].flags, 7);
  EXPECT_TRUE(state.pending.empty());
  // The same reference gives 4 as before the commit, now from the table. The next new text gets 5,
  // the new table size.
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::literal("new", "SND")), 4);
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::literal("later")), 5);
}

// One entry is in the table, so text i must get number 1 + i however often the queue's index
// grows. Every third text has a sound, which makes the sound part of the key.
TEST(Strings, ManyQueuedTextsKeepTheirNumbersAndReachBothTables) {
  GameContext game = make_game({entry("a")}, std::vector<TlkEntry>{entry("a")});
  TextState state;
  set_parse_game(state, &game);
  constexpr int kCount = 5000;  // the queue's index grows many times over
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(resolve_text_ref(game, state, lit("m" + n, i % 3 ? "" : "S" + n, "f" + n, "")), 1 + i);
  }
  // Looks up a sample from the end backwards. Each text must be found again under its first number
  // and not be queued twice.
  for (int i = kCount - 1; i >= 0; i -= 7) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(resolve_text_ref(game, state, lit("m" + n, i % 3 ? "" : "S" + n, "f" + n, "")), 1 + i);
  }
  // Same male text as number 2 but another female one, so it is a new entry, the last of the
  // queue, at 5001.
  EXPECT_EQ(resolve_text_ref(game, state, lit("m1", "", "other", "")), 1 + kCount);
  ConsoleCapture capture;
  commit_pending_strings(game, state);
  // One original entry, 5000 from the loop and the extra one. Both tables must grow by the same
  // amount, since an index refers to the same entry in both.
  ASSERT_EQ(game.dialog.size(), static_cast<size_t>(kCount + 2));
  ASSERT_EQ(game.dialogf->size(), static_cast<size_t>(kCount + 2));
  for (int i : {0, 1, 2, 3, 4999}) {
    const std::string n = std::to_string(i);
    const TlkEntry& m = game.dialog[static_cast<size_t>(1 + i)];
    const TlkEntry& f = (*game.dialogf)[static_cast<size_t>(1 + i)];
    EXPECT_EQ(m.text, "m" + n);
    EXPECT_EQ(m.sound, i % 3 ? "" : "S" + n);
    EXPECT_EQ(f.text, "f" + n);
    EXPECT_EQ(f.sound, "");
    EXPECT_EQ(m.flags, 7);
  }
  EXPECT_EQ((*game.dialogf)[kCount + 1].text, "other");
  // The committed texts are found like any other.
  EXPECT_EQ(resolve_text_ref(game, state, lit("m4999", "", "f4999", "")), kCount);
}

// Translation tables form a stack and lookups use the top one. The numbers of tables matter below:
// pushes and pops are balanced so that the stack is empty after the second of the three pops.
TEST(Strings, TranslationsAndTheStack) {
  GameContext game = make_game({entry("zero"), entry("one")});
  TextState state;
  add_translations(state, {{1, TextRef::literal("one")},
                           {2, TextRef::by_translation(1)},
                           {3, TextRef::by_index(0)},
                           {4, TextRef::literal("first")},
                           {4, TextRef::literal("zero")}});
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::by_translation(1)), 1);
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::by_translation(2)), 1);  // @2 = @1
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::by_translation(3)), 0);
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::by_translation(4)), 0);  // later binding wins
  // An index is passed through as it is, without a check against the size of the table.
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::by_index(12345)), 12345);

  // The copy starts with the bindings in force, so @3 still resolves, while the new binding of @1
  // changes the copy and disappears with it.
  push_translations_copy(state);
  add_translations(state, {{1, TextRef::by_index(0)}});
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::by_translation(1)), 0);
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::by_translation(3)), 0);  // copied
  pop_translations(state);
  EXPECT_EQ(resolve_text_ref(game, state, TextRef::by_translation(1)), 1);  // restored

  // Unlike the copy, this starts empty and hides the table below: @3 is unknown although the outer
  // table binds it.
  push_translations(state);
  {
    ConsoleCapture capture;
    EXPECT_THROW(resolve_text_ref(game, state, TextRef::by_translation(3)), NotFound);
    EXPECT_EQ(capture.text(), "ERROR: No translation provided for @3\n");
  }
  pop_translations(state);
  pop_translations(state);
  pop_translations(state);  // harmless on an empty stack
  EXPECT_EQ(translations_in_force(state), nullptr);
  {
    ConsoleCapture capture;
    EXPECT_THROW(resolve_text_ref(game, state, TextRef::by_translation(1)), NotFound);
  }
  // With nothing on the stack to copy, the push still creates a table, so the pointer is not null
  // but the table is empty.
  push_translations_copy(state);  // an empty table
  ASSERT_NE(translations_in_force(state), nullptr);
  EXPECT_EQ(translations_in_force(state)->size(), 0u);
}

// @1 refers to @2 and @2 back to @1. Resolving, displaying and setting a string each follow
// translations, so each must stop with an Error instead of recursing without end.
TEST(Strings, TranslationCycleIsAnErrorNotACrash) {
  GameContext game = make_game({entry("x")});
  TextState state;
  add_translations(state, {{1, TextRef::by_translation(2)}, {2, TextRef::by_translation(1)}});
  EXPECT_THROW(resolve_text_ref(game, state, TextRef::by_translation(1)), Error);
  EXPECT_THROW(text_of_text_ref(game, state, TextRef::by_translation(1)), Error);
  EXPECT_THROW(set_string(game, state, 0, TextRef::by_translation(2), true), Error);
}

// An index shows the table entry in delimiters, with its sound in brackets; a text that contains a
// tilde is put in double quotes instead. A literal shows its bare male text, and a translation
// shows whatever its target would.
TEST(Strings, DisplayTexts) {
  GameContext game = make_game({entry("plain"), entry("voiced", "SND"), entry("a~b")});
  TextState state;
  add_translations(state, {{7, TextRef::literal("seven")}, {8, TextRef::by_index(1)}});
  // The table ends at 2, so this text becomes number 3. It has to be queued before the cases run,
  // as one of them displays it by that number.
  resolve_text_ref(game, state, TextRef::literal("queued"));  // #3

  struct Case {
    TextRef ref;
    std::string text;
  };
  const std::vector<Case> cases = {
      {TextRef::by_index(0), "~plain~"},
      {TextRef::by_index(1), "~voiced~ [SND]"},
      {TextRef::by_index(2), "\"a~b\""},
      {TextRef::by_index(99), "<Invalid Strref 99>"},
      {TextRef::by_index(-1), "<Invalid Strref -1>"},
      {TextRef::by_index(3), "~queued~"},
      {lit("male", "S", "female", ""), "male"},
      {TextRef::by_translation(7), "seven"},
      {TextRef::by_translation(8), "~voiced~ [SND]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of_text_ref(game, state, c.ref), c.text) << describe(c.ref);
  }
  ConsoleCapture capture;
  EXPECT_THROW(text_of_text_ref(game, state, TextRef::by_translation(9)), NotFound);
  EXPECT_EQ(capture.text(), "ERROR: No translation provided for @9\n");

  // text_of_strref gives the bare text, without delimiters or sound. Number 4 lies beyond both the
  // table and the one queued text.
  EXPECT_EQ(text_of_strref(game, state, 1), "voiced");
  EXPECT_EQ(text_of_strref(game, state, 3), "queued");
  EXPECT_EQ(text_of_strref(game, state, 4), "<Invalid Strref 4>");
}

// Overwriting changes both tables, marks both as modified and logs the old entries, so that the
// earlier texts remain available. Later steps build on the entries changed by earlier ones.
TEST(Strings, SetStringOverwritesAndLogs) {
  GameContext game = make_game({entry("zero"), entry("one", "S1"), entry("two")},
                               std::vector<TlkEntry>{entry("fzero"), entry("fone"), entry("ftwo")});
  TextState state;
  set_string(game, state, 1, lit("uno", "U", "una", "UF"), false);
  EXPECT_EQ(game.dialog[1], (TlkEntry{7, "U", 0, 0, "uno"}));
  EXPECT_EQ((*game.dialogf)[1], (TlkEntry{7, "UF", 0, 0, "una"}));
  EXPECT_TRUE(game.dialog_modified);
  EXPECT_TRUE(game.dialogf_modified);
  ASSERT_EQ(game.set_strings.size(), 1u);
  EXPECT_EQ(game.set_strings[0].index, 1);
  EXPECT_EQ(game.set_strings[0].old_male.text, "one");
  EXPECT_EQ(game.set_strings[0].old_female.text, "fone");

  // The text index follows the change.
  EXPECT_EQ(resolve_text_ref(game, state, lit("uno", "U", "una", "UF")), 1);
  // The old text has left the index along with its entry, so it now counts as new and is queued
  // after the three entries.
  EXPECT_EQ(resolve_text_ref(game, state, lit("one", "S1", "fone", "")), 3);

  // #M copies both entries of M; the newest change is first in the log.
  set_string(game, state, 2, TextRef::by_index(0), true);
  EXPECT_EQ(game.dialog[2].text, "zero");
  EXPECT_EQ((*game.dialogf)[2].text, "fzero");
  ASSERT_EQ(game.set_strings.size(), 2u);
  EXPECT_EQ(game.set_strings[0].index, 2);
  EXPECT_EQ(game.set_strings[1].index, 1);

  add_translations(state, {{5, TextRef::literal("cinq")}});
  // References to table entries are disallowed here, but the translation leads to a literal, so it
  // passes. That literal has no female text of its own, so both tables get "cinq".
  set_string(game, state, 0, TextRef::by_translation(5), false);
  EXPECT_EQ(game.dialog[0].text, "cinq");
  EXPECT_EQ((*game.dialogf)[0].text, "cinq");
}

// Checks must come before any change: on failure the table, the log and the modified mark stay as
// they were. The printed range ends at the table size, 2, which is itself out of range. The number
// printed is the one at fault, the source index in the second case and the target index in the
// third and fourth.
TEST(Strings, SetStringFailuresChangeNothing) {
  struct Case {
    StrRef n;
    TextRef ref;
    bool allow_strref;
    std::string printed;
    std::string error;
  };
  const std::vector<Case> cases = {
      {0, TextRef::by_index(1), false, "", "SET_STRING does not allow #strrefs"},
      {0, TextRef::by_index(2), true, "SET_STRING 2 out of range 0 -- 2\n", "SET_STRING out of range"},
      {2, TextRef::literal("x"), true, "SET_STRING 2 out of range 0 -- 2\n", "SET_STRING out of range"},
      {-1, TextRef::literal("x"), true, "SET_STRING -1 out of range 0 -- 2\n", "SET_STRING out of range"},
      {0, TextRef::by_translation(4), true, "ERROR: No translation provided for @4\n",
       "No translation provided for @4"},
  };
  for (const Case& c : cases) {
    // Each case gets its own game, so a change made by one could not hide in the next.
    GameContext game = make_game({entry("zero"), entry("one")});
    TextState state;
    ConsoleCapture capture;
    try {
      set_string(game, state, c.n, c.ref, c.allow_strref);
      ADD_FAILURE() << "no failure for " << describe(c.ref);
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_EQ(capture.text(), c.printed);
    EXPECT_EQ(game.dialog[0].text, "zero");
    EXPECT_TRUE(game.set_strings.empty());
    EXPECT_FALSE(game.dialog_modified);
  }
}

// force_string takes no game as an argument and uses the one given to set_parse_game. Without it
// the call must end in an Error that explains the reason.
TEST(Strings, ForceStringNeedsTheParseGame) {
  GameContext game = make_game({entry("zero"), entry("one")});
  TextState state;
  try {
    force_string(state, 1, TextRef::literal("x"));
    ADD_FAILURE() << "force_string without a game";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "cannot set strings at this point: no game loaded");
  }
  set_parse_game(state, &game);
  force_string(state, 1, TextRef::by_index(0));  // #M is allowed here
  EXPECT_EQ(game.dialog[1].text, "zero");
  EXPECT_EQ(game.set_strings.size(), 1u);
}

// A text already in the table is reused and queues nothing; a new one is queued once however often
// it is appended. The queued literal has the same text for male and female.
TEST(Strings, AppendStringReusesOrQueuesOnce) {
  GameContext game = make_game({entry("there")});
  TextState state;
  append_string(game, state, "there");
  EXPECT_TRUE(state.pending.empty());
  append_string(game, state, "new");
  append_string(game, state, "new");
  ASSERT_EQ(state.pending.size(), 1u);
  EXPECT_EQ(state.pending.queue()[0], (LiteralText{"new", "", "new", ""}));
}

// The batch of --strapp: each text as append_string would take it, in order.
TEST(Strings, AppendStringsQueuesAsOneByOne) {
  GameContext game = make_game({entry("there"), entry("again")});
  TextState state;
  // With two table entries, "b", "a" and "c" become 2, 3 and 4. The second "b" and the two texts
  // from the table add nothing.
  append_strings(game, state, {"b", "there", "a", "b", "again", "c"});
  ASSERT_EQ(state.pending.size(), 3u);
  EXPECT_EQ(state.pending.queue()[0], (LiteralText{"b", "", "b", ""}));
  EXPECT_EQ(state.pending.queue()[2], (LiteralText{"c", "", "c", ""}));
  EXPECT_EQ(state.pending.find(LiteralText{"a", "", "a", ""}), 3);  // numbered after the table
  append_strings(game, state, {"there"});
  EXPECT_EQ(state.pending.size(), 3u);
}

// A repeated literal keeps its first place: "a" comes again after "b" but still counts as the
// oldest. The one with female text "f" is a different literal, so it is kept as well and stands
// first as the newest.
TEST(Strings, CollectorKeepsEachLiteralOnce) {
  StringCollector collector;
  collector.add(TextRef::literal("a"));
  collector.add(TextRef::by_index(3));  // not a literal
  collector.add(TextRef::literal("b"));
  collector.add(TextRef::literal("a"));
  collector.add(lit("a", "", "f", ""));
  std::vector<TextRef> expected = {lit("a", "", "f", ""), TextRef::literal("b"), TextRef::literal("a")};
  EXPECT_EQ(collector.newest_first(), expected);
}

}  // namespace
}  // namespace tarvo
