/*
 * Exercises reading and writing of binary DLG images, and the links recorded while reading. Input
 * images come from RawDlg, which computes its own offsets, and written images are taken apart
 * again by header(), state_field(), trans_field() and script_text(). The fixture's read() and
 * write() put the messages of the latest call into `console`, so a message has to be checked
 * before the next call. Several tests close the circle: a written image must read back as the same
 * model, and writing that model again must give the same bytes.
 */
#include "dialogues/dlg.h"

#include <gtest/gtest.h>


#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/output.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

// ---------------------------------------------------------------------------------------------
// A DLG image built field by field, independent of the writer. Script texts are stored in
// table order (state triggers, transition triggers, actions) after the tables.

struct RawState {
  // Stored as 16 bytes in this order. `first` counts through the transitions of the whole file,
  // not of the state, and a `trigger` of -1 means none.
  int32_t say = 0, first = 0, count = 0, trigger = -1;
};
struct RawTrans {
  // Stored as 32 bytes: five integers, an 8-byte name and the target state. The flag bits say
  // which fields count: 1 reply, 2 trigger, 4 action, 8 exit, 16 journal. The other numbers are
  // written whether or not their bit is set.
  int32_t flags = 0, reply = -1, journal = 0, trigger = 0, action = 0;
  std::string next;
  int32_t state = 0;
};
struct RawDlg {
  std::vector<RawState> states;
  std::vector<RawTrans> trans;
  std::vector<std::string> strig, ttrig, actions;
  int32_t flags = 0;

  // The signature takes 8 bytes and eleven 4-byte header fields take 44, which makes 52. Each
  // later table starts where the one before it ends, so for two_states() they begin at 52, 84,
  // 148, 164 and 172.
  int64_t state_off() const { return 52; }
  int64_t trans_off() const { return state_off() + 16 * static_cast<int64_t>(states.size()); }
  int64_t strig_off() const { return trans_off() + 32 * static_cast<int64_t>(trans.size()); }
  int64_t ttrig_off() const { return strig_off() + 8 * static_cast<int64_t>(strig.size()); }
  int64_t action_off() const { return ttrig_off() + 8 * static_cast<int64_t>(ttrig.size()); }

  std::string bytes() const {
    auto i32 = [](int64_t x) { return bytes_of_i32(x); };
    std::string tables, texts;
    // Texts start after the last table, at 180 for two_states(). Offsets in the script tables
    // count from the start of the image, so this has to be known before the first entry is made.
    int64_t text_off = action_off() + 8 * static_cast<int64_t>(actions.size());
    for (const auto* list : {&strig, &ttrig, &actions}) {
      for (const std::string& t : *list) {
        // The entry is made before its text is appended, because the current length of `texts` is
        // where that text will start. With two_states(), `A()` lies at 180, `B()` at 183, `T()` at
        // 186 and `Act()` at 189, with lengths 3, 3, 3 and 5.
        tables += i32(text_off + static_cast<int64_t>(texts.size())) + i32(static_cast<int64_t>(t.size()));
        texts += t;
      }
    }
    // The header is not uniform: states and transitions store count before offset, while the three
    // script tables store offset before count. Tests that patch bytes or call header() depend on
    // this order.
    std::string out = "DLG V1.0" + i32(static_cast<int64_t>(states.size())) + i32(state_off()) +
                      i32(static_cast<int64_t>(trans.size())) + i32(trans_off()) + i32(strig_off()) +
                      i32(static_cast<int64_t>(strig.size())) + i32(ttrig_off()) +
                      i32(static_cast<int64_t>(ttrig.size())) + i32(action_off()) +
                      i32(static_cast<int64_t>(actions.size())) + i32(flags);
    for (const RawState& s : states) out += i32(s.say) + i32(s.first) + i32(s.count) + i32(s.trigger);
    for (const RawTrans& t : trans) {
      // The name always fills 8 bytes, which keeps the entry at 32 bytes and the following state
      // number in place.
      out += i32(t.flags) + i32(t.reply) + i32(t.journal) + i32(t.trigger) + i32(t.action) +
             fixed_field(t.next, 8) + i32(t.state);
    }
    return out + tables + texts;
  }
};

// Two states: state 0 (trigger "B()", weight 1) says #10 and replies #11 to FOO 1 with an
// action; state 1 (trigger "A()", weight 0) says #20 and exits.
RawDlg two_states() {
  RawDlg r;
  r.flags = 7;
  // The trigger indices are crossed on purpose: state 0 uses entry 1 and state 1 entry 0. The
  // weights therefore differ from the state numbers, and a reader that mixed them up would be
  // caught.
  r.states = {{10, 0, 1, 1}, {20, 1, 1, 0}};
  r.trans = {{1 | 2 | 4, 11, 0, 0, 0, "foo", 1}, {8, -1, 0, 0, 0, "", 0}};
  r.strig = {"A()", "B()"};
  r.ttrig = {"T()"};
  r.actions = {"Act()"};
  return r;
}

class DlgTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_output(); }

  // Without `links` the transitions are read but nothing is recorded about where they lead.
  Dialog read(std::string_view name, std::string_view bytes, DlgLinks* links = nullptr) {
    ConsoleCapture capture;
    Dialog d = read_dlg(name, bytes, links);
    console = capture.text();
    return d;
  }
  // Takes the dialogue by non-const reference because writing changes its state labels. The
  // console text is kept on failure too, before the exception goes on to the caller.
  std::string write(Dialog& d) {
    ConsoleCapture capture;
    try {
      std::string out = dlg_image(d);
      console = capture.text();
      return out;
    } catch (...) {
      console = capture.text();
      throw;
    }
  }

  std::string console;
};

// The text index is 1 in each state, since tests that use this look at triggers, weights and
// transitions instead. The arguments `""` and `{}` give a state without trigger and weight.
DialogState state_with(std::string trigger, std::optional<int32_t> weight,
                       std::vector<Transition> ts = {}) {
  DialogState s;
  s.say = TextRef::by_index(1);
  s.trigger = std::move(trigger);
  s.weight = weight;
  s.transitions = std::move(ts);
  return s;
}

// Fields of a written image.
int32_t header(const std::string& img, int field) { return read_i32(img, 8 + 4 * field); }
int32_t state_field(const std::string& img, int state, int field) {
  // Goes through the offset stored in the header instead of assuming 52, so a wrong offset in the
  // image shows up as wrong field values.
  return read_i32(img, header(img, 1) + 16 * state + 4 * field);
}
int32_t trans_field(const std::string& img, int trans, int field) {
  return read_i32(img, header(img, 3) + 32 * trans + 4 * field);
}
// Text of entry `index` of the script table whose offset is header field `table_field`.
std::string script_text(const std::string& img, int table_field, int index) {
  // An entry is a pair of offset and length, 8 bytes in all. The index is not checked against the
  // table's count.
  int32_t entry = header(img, table_field) + 8 * index;
  return std::string(slice(img, read_i32(img, entry), read_i32(img, entry + 4)));
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST_F(DlgTest, ReadsEveryField) {
  Dialog d = read("Mixed", two_states().bytes());
  EXPECT_EQ(console, "[MIXED.DLG] loaded\n");
  // The name comes from the caller, since the image does not hold it, and is upper-cased.
  EXPECT_EQ(d.name, "MIXED");
  EXPECT_EQ(d.flags, 7);
  ASSERT_EQ(d.states.size(), 2u);

  const DialogState& s0 = d.states[0];
  EXPECT_EQ(s0.say, TextRef::by_index(10));
  EXPECT_EQ(s0.trigger, "B()");
  // The weight is not stored as such: it is the state's index into the state-trigger table, here 1
  // for `B()`.
  EXPECT_EQ(s0.weight, 1);
  EXPECT_EQ(s0.label, "0");
  ASSERT_EQ(s0.transitions.size(), 1u);
  const Transition& t = s0.transitions[0];
  // The stored flags were 1 | 2 | 4, but those bits only say that a reply, trigger and action are
  // present. Once the optional fields express that, the bits are dropped, so that they cannot
  // contradict the fields.
  EXPECT_EQ(t.flags, 0);
  EXPECT_EQ(t.reply, TextRef::by_index(11));
  EXPECT_EQ(t.trigger, "T()");
  EXPECT_EQ(t.action, "Act()");
  EXPECT_FALSE(t.journal);
  EXPECT_EQ(t.next, TransitionTarget::absolute("FOO", 1));  // "foo" + NULs, upper-cased

  const DialogState& s1 = d.states[1];
  EXPECT_EQ(s1.weight, 0);
  EXPECT_EQ(s1.label, "1");
  ASSERT_EQ(s1.transitions.size(), 1u);
  EXPECT_EQ(s1.transitions[0], Transition{});  // exit, nothing else
}

TEST_F(DlgTest, TransitionFlagsFoldIntoFields) {
  struct Case {
    int32_t stored;
    int32_t kept;
    std::optional<JournalKind> journal;
    int32_t written;  // flags written back (the exit bit included)
  };
  // The journal needs bit 16. Bits 64 and 256 then choose unsolved or solved, and bits with no
  // field of their own stay in `flags`.
  const Case cases[] = {
      {16, 0, JournalKind::Journal, 16 | 8},
      {16 | 256, 0, JournalKind::SolvedJournal, 16 | 256 | 8},
      {16 | 64, 0, JournalKind::UnsolvedJournal, 16 | 64 | 8},
      // Unsolved wins; the solved bit stays among the kept ones and is written back.
      {16 | 64 | 256, 256, JournalKind::UnsolvedJournal, 16 | 64 | 256 | 8},
      {0x400 | 32 | 128, 0x400 | 32 | 128, std::nullopt, 0x400 | 32 | 128 | 8},
      // A kind bit without the journal bit is consumed all the same.
      {64, 0, std::nullopt, 8},
  };
  for (const Case& c : cases) {
    RawDlg r;
    r.states = {{1, 0, 1, -1}};
    // The exit bit is added to every case because the entries name no target. The journal number
    // is 77 throughout, so whether a journal appears depends on the flags alone.
    r.trans = {{c.stored | 8, -1, 77, 0, 0, "", 0}};
    Dialog d = read("x", r.bytes());
    ASSERT_EQ(d.states.size(), 1u) << c.stored;
    const Transition& t = d.states[0].transitions[0];
    EXPECT_EQ(t.flags, c.kept) << c.stored;
    if (c.journal) {
      ASSERT_TRUE(t.journal) << c.stored;
      EXPECT_EQ(t.journal->kind, *c.journal) << c.stored;
      EXPECT_EQ(t.journal->text, TextRef::by_index(77));
    } else {
      EXPECT_FALSE(t.journal) << c.stored;
    }
    // Written back, the stored bits come out as they went in.
    std::string img = write(d);
    // For 16 | 64 | 256 the unsolved journal gives back 16 | 64, the kept flags add 256 and the
    // exit adds 8, which makes 344. A lone 64 is dropped in reading and comes out as just 8.
    EXPECT_EQ(trans_field(img, 0, 0), c.written) << c.stored;
  }
}

TEST_F(DlgTest, RejectedImagesGiveTheEmptyDialogue) {
  std::string header = RawDlg{}.bytes();  // 52 bytes, no states
  RawDlg one_state;
  one_state.states = {{1, 0, 0, -1}};
  // The flags and the state make this differ from an empty dialogue, so the comparison below would
  // fail if the wrong signature were accepted.
  one_state.flags = 3;
  std::string wrong = one_state.bytes();
  wrong[7] = '1';
  struct Case {
    std::string bytes;
    std::string console;
  };
  // Two checks follow each other. Data without the exact 8-byte signature gives an empty dialogue
  // with no warning, and data that has it but is shorter than 52 bytes gives a warning. The
  // lengths 40 and 51 fall short of the limit, and the full header just meets it.
  const Case cases[] = {
      {"", "[ABC.DLG] loaded\n"},
      {"DLG V1.", "[ABC.DLG] loaded\n"},
      {wrong, "[ABC.DLG] loaded\n"},  // signature "DLG V1.1": no message at all
      {header.substr(0, 40), "WARNING: ABC is not a valid DLG file (too small)\n[ABC.DLG] loaded\n"},
      {header.substr(0, 51), "WARNING: ABC is not a valid DLG file (too small)\n[ABC.DLG] loaded\n"},
      {header, "[ABC.DLG] loaded\n"},
  };
  for (const Case& c : cases) {
    Dialog d = read("abc", c.bytes);
    EXPECT_EQ(d, (Dialog{"ABC", {}, 0})) << c.bytes.size();
    EXPECT_EQ(console, c.console) << c.bytes.size();
  }
}

TEST_F(DlgTest, UndecodableStateAbandonsTheFile) {
  // Header, one transition (to FOO 1) at 52, one state at 84: 100 bytes, tables last so that
  // every corruption below points past the end.
  const std::string base = "DLG V1.0" + bytes_of_i32(1) + bytes_of_i32(84) + bytes_of_i32(1) +
                           bytes_of_i32(52) + std::string(24, '\0') + bytes_of_i32(9) +
                           bytes_of_i32(0) + bytes_of_i32(-1) + bytes_of_i32(0) + bytes_of_i32(0) +
                           bytes_of_i32(0) + std::string("FOO\0\0\0\0\0", 8) + bytes_of_i32(1) +
                           bytes_of_i32(5) + bytes_of_i32(0) + bytes_of_i32(1) + bytes_of_i32(-1);
  ASSERT_EQ(base.size(), 100u);
  // The unbroken image has to read first, otherwise the failures below could come from the image
  // itself and not from the change made to it.
  ASSERT_EQ(read("ok", base).states.size(), 1u);
  struct Case {
    const char* what;
    std::function<void(std::string&)> corrupt;
    int state;
  };
  // In this image byte 8 holds the state count, 12 the state offset and 20 the transition offset,
  // and the state entry starts at 84. With a count of 2, state 1 would begin at 84 + 16 = 100,
  // exactly the end, so state 0 decodes and state 1 fails. Even the huge count must fail at that
  // same state. A first transition of -2 points to 52 - 64 = -12.
  const Case cases[] = {
      {"state count past the end", [](std::string& b) { write_i32(b, 8, 2); }, 1},
      {"huge state count", [](std::string& b) { write_i32(b, 8, 0x7FFFFFFF); }, 1},
      {"negative state offset", [](std::string& b) { write_i32(b, 12, -16); }, 0},
      {"transitions past the end", [](std::string& b) { write_i32(b, 84 + 8, 5); }, 0},
      {"negative first transition", [](std::string& b) { write_i32(b, 84 + 4, -2); }, 0},
      {"transition offset past the end", [](std::string& b) { write_i32(b, 20, 1 << 30); }, 0},
  };
  for (const Case& c : cases) {
    std::string bytes = base;
    c.corrupt(bytes);
    // In the cases that fail at state 1, state 0 with its link to FOO 1 has already been decoded.
    // The empty link store shows that links are added only once the whole file has been read.
    DlgLinks links;
    Dialog d = read("bad", bytes, &links);
    EXPECT_EQ(d, (Dialog{"BAD", {}, 0})) << c.what;
    std::string prefix = "ERROR: problem loading state " + std::to_string(c.state) + ": ";
    EXPECT_EQ(console.substr(0, prefix.size()), prefix) << c.what << "\n" << console;
    EXPECT_NE(console.find("outside"), std::string::npos) << c.what;
    EXPECT_EQ(links.size(), 0u) << c.what;  // nothing recorded for an abandoned file
  }
}

TEST_F(DlgTest, InvalidScriptEntriesReadAsEmpty) {
  // Each case breaks one script reference of two_states(); the rest of the file still reads.
  struct Case {
    const char* what;
    std::function<void(RawDlg&, std::string&)> corrupt;
    int index;  // in the message
  };
  // The patched bytes are, in order, the trigger index of state 0, the length of the `B()` entry,
  // the length of the `T()` entry, the offset of the `Act()` entry, and the header's action-table
  // offset at 8 + 4 * 8 = 40. Each break affects one lookup only, so exactly one warning is
  // expected.
  const Case cases[] = {
      {"state trigger index past the table",
       [](RawDlg&, std::string& b) { write_i32(b, 52 + 12, 1000000); }, 1000000},
      {"state trigger text past the end",
       [](RawDlg& r, std::string& b) { write_i32(b, r.strig_off() + 8 + 4, 1 << 20); }, 1},
      {"transition trigger with negative length",
       [](RawDlg& r, std::string& b) { write_i32(b, r.ttrig_off() + 4, -1); }, 0},
      {"action text at a negative offset",
       [](RawDlg& r, std::string& b) { write_i32(b, r.action_off(), -5); }, 0},
      {"action table far beyond the image",
       [](RawDlg&, std::string& b) { write_i32(b, 40, 0x7FFFFFF0); }, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    RawDlg r = two_states();
    // The image is built afresh for each case, so that the breaks do not add up.
    std::string bytes = r.bytes();
    cases[i].corrupt(r, bytes);
    Dialog d = read("bad", bytes);
    ASSERT_EQ(d.states.size(), 2u) << cases[i].what;
    EXPECT_EQ(console, "WARNING: BAD has an invalid trigger/action (" +
                           std::to_string(cases[i].index) +
                           "), defaulting to \"\"\n[BAD.DLG] loaded\n")
        << cases[i].what;
    const DialogState& s0 = d.states[0];
    const Transition& t = s0.transitions[0];
    // A broken state trigger leaves the state without trigger and weight. A broken transition
    // trigger or action stays present with an empty text, because its flag bit was set; comparing
    // the optional with `""` would fail if it were absent.
    switch (i) {
      case 0:
      case 1:
        EXPECT_EQ(s0.trigger, "");
        EXPECT_FALSE(s0.weight);  // no text, no weight
        break;
      case 2: EXPECT_EQ(t.trigger, ""); break;  // present (flag set), but empty
      default: EXPECT_EQ(t.action, ""); break;
    }
  }
}

TEST_F(DlgTest, NegativeStateTriggerIndexIsNoTrigger) {
  RawDlg r = two_states();
  // Every other negative index is to be treated like the usual -1, with no warning, unlike an
  // index past the end of the table.
  r.states[0].trigger = -7;
  Dialog d = read("x", r.bytes());
  EXPECT_EQ(d.states[0].trigger, "");
  EXPECT_FALSE(d.states[0].weight);
  EXPECT_EQ(console, "[X.DLG] loaded\n");
}

TEST_F(DlgTest, OverlappingEntriesCannotExhaustMemory) {
  // 3000 states that all point at the same 2000 transitions: a 160 KB image that would decode
  // into six million transitions.
  RawDlg r;
  r.trans.assign(2000, RawTrans{8, -1, 0, 0, 0, "", 0});
  // Each state's range lies inside the transition table, so a bounds check on single states finds
  // nothing wrong. The reader must also limit the total that it decodes.
  r.states.assign(3000, RawState{1, 0, 2000, -1});
  Dialog d = read("loop", r.bytes());
  EXPECT_TRUE(d.states.empty());
  // Only the start of the message is compared, which leaves the number of the state at which the
  // limit strikes open.
  EXPECT_EQ(console.rfind("ERROR: problem loading state ", 0), 0u) << console.substr(0, 200);
}

TEST_F(DlgTest, RecordsFromLinksWhenAsked) {
  RawDlg r = two_states();
  // This becomes transition 2 of the file. State 1 starts at transition 1, so raising its count to
  // 2 makes the new one its second.
  r.trans.push_back({0, -1, 0, 0, 0, "BAR", 4});
  r.states[1].count = 2;  // state 1: exit, then BAR 4
  std::string bytes = r.bytes();

  DlgLinks links;
  read("foo", bytes, &links);
  EXPECT_EQ(links.size(), 2u);  // exits are not links
  EXPECT_EQ(links.links_to("foo", 1), (std::vector<DlgLink>{{"FOO", 0, 0}}));
  // The last number is the position within the state, 1 here, not the file-wide index 2. The
  // lookup of `foo` above also shows that the case of the name does not matter.
  EXPECT_EQ(links.links_to("BAR", 4), (std::vector<DlgLink>{{"FOO", 1, 1}}));
  EXPECT_TRUE(links.links_to("BAR", 0).empty());

  // Reading again adds the bindings again; the newest come first.
  read("other", bytes, &links);
  // The source is the name passed to read(), so the same bytes read as `other` give separate
  // links. Nothing removes duplicates at this level.
  EXPECT_EQ(links.links_to("BAR", 4), (std::vector<DlgLink>{{"OTHER", 1, 1}, {"FOO", 1, 1}}));
  EXPECT_EQ(links.size(), 4u);

  read("foo", bytes);  // recording off
  EXPECT_EQ(links.size(), 4u);
  links.clear();
  EXPECT_EQ(links.size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(DlgTest, WritesTheLayoutFromScratch) {
  Dialog d = read("mixed", two_states().bytes());
  std::string img = write(d);
  // The counts come from the model: two state triggers, but one transition trigger and one action,
  // since the exit of state 1 has neither.
  EXPECT_EQ(console, "[MIXED.DLG] saved\t2 states, 2 trans, 2 strig, 1 ttrig, 1 actions\n");

  EXPECT_EQ(img.substr(0, 8), "DLG V1.0");
  // counts and offsets: states, transitions, state triggers, transition triggers, actions.
  const int32_t want[] = {2, 52, 2, 52 + 32, 52 + 32 + 64, 2, 52 + 32 + 64 + 16, 1,
                          52 + 32 + 64 + 24, 1, 7};
  for (int f = 0; f < 11; ++f) EXPECT_EQ(header(img, f), want[f]) << "header field " << f;
  // The text area: state triggers in table order, then per transition trigger and action.
  const int32_t text_off = 52 + 32 + 64 + 32;
  // `A()` comes first although it belongs to state 1, because its weight of 0 puts it first in the
  // table.
  EXPECT_EQ(img.substr(text_off), "A()B()T()Act()");
  EXPECT_EQ(read_i32(img, header(img, 4)), text_off);

  // State entries: say, first transition, count, state-trigger index.
  EXPECT_EQ((std::vector<int32_t>{state_field(img, 0, 0), state_field(img, 0, 1), state_field(img, 0, 2),
                                  state_field(img, 0, 3)}),
            (std::vector<int32_t>{10, 0, 1, 1}));
  EXPECT_EQ((std::vector<int32_t>{state_field(img, 1, 0), state_field(img, 1, 1), state_field(img, 1, 2),
                                  state_field(img, 1, 3)}),
            (std::vector<int32_t>{20, 1, 1, 0}));
  // Transition entries; the target field holds the name padded with NULs, then the state.
  EXPECT_EQ(img.substr(header(img, 3) + 20, 12), std::string("FOO\0\0\0\0\0", 8) + bytes_of_i32(1));
  // Skips the first entry and the flags of the second. What remains is a reply of -1 and then 24
  // zero bytes: journal, trigger, action, the 8-byte name and the target state.
  EXPECT_EQ(img.substr(header(img, 3) + 32 + 4, 28), bytes_of_i32(-1) + std::string(24, '\0'));
  EXPECT_EQ(trans_field(img, 1, 0), 8);

  // Read back: the same model; written again: the same bytes.
  Dialog again = read("mixed", img);
  // The comparison covers the weights too, so it holds only if the writer assigns trigger indices
  // that read back as the same weights.
  EXPECT_EQ(again, d);
  EXPECT_EQ(write(again), img);
}

TEST_F(DlgTest, EmptyDialogueWritesAHeader) {
  // With no entries every table has size zero, so all five offsets are 52. The flags are still
  // written.
  Dialog d{"EMPTY", {}, 5};
  std::string img = write(d);
  EXPECT_EQ(img, "DLG V1.0" + bytes_of_i32(0) + bytes_of_i32(52) + bytes_of_i32(0) +
                     bytes_of_i32(52) + bytes_of_i32(52) + bytes_of_i32(0) + bytes_of_i32(52) +
                     bytes_of_i32(0) + bytes_of_i32(52) + bytes_of_i32(0) + bytes_of_i32(5));
  EXPECT_EQ(console, "[EMPTY.DLG] saved\t0 states, 0 trans, 0 strig, 0 ttrig, 0 actions\n");
}

TEST_F(DlgTest, StateTriggersAreOrderedByWeight) {
  struct Case {
    const char* what;
    std::vector<DialogState> states;
    std::vector<int32_t> index;  // state-trigger index written for each state
  };
  // Only states with a trigger get an index. Those with a weight come first in order of weight,
  // the others follow by state number, and ties keep the state order. With weights 5, 1, 5, 5,
  // `B()` gets 0, and `A()`, `C()` and `D()` get 1, 2 and 3.
  const Case cases[] = {
      {"no weights: triggered states in number order",
       {state_with("", {}), state_with("A()", {}), state_with("B()", {})}, {-1, 0, 1}},
      {"weights reverse the order", {state_with("A()", 2), state_with("B()", 0)}, {1, 0}},
      {"a weighted state comes before an unweighted one",
       {state_with("A()", {}), state_with("B()", 3)}, {1, 0}},
      {"equal weights keep their order",
       {state_with("A()", 5), state_with("B()", 1), state_with("C()", 5), state_with("D()", 5)},
       {1, 0, 2, 3}},
      {"a weight without a trigger takes no index",
       {state_with("", 0), state_with("A()", 1), state_with("B()", {})}, {-1, 0, 1}},
  };
  // Enough states that a sort that is not stable would show: weights 1, 0, 1, 0...
  Case many{"many equal weights", {}, {}};
  for (int i = 0; i < 64; ++i) {
    many.states.push_back(state_with("S" + std::to_string(i) + "()", 1 - i % 2));
    // Odd states have weight 0 and fill indices 0 to 31, and even ones have weight 1 and follow
    // from 32. State 3 thus gets 1, and state 2 gets 33.
    many.index.push_back(i % 2 ? i / 2 : 32 + i / 2);
  }
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back(many);
  for (const Case& c : all) {
    Dialog d{"W", c.states, 0};
    std::string img = write(d);
    std::vector<int32_t> got;
    for (size_t i = 0; i < c.states.size(); ++i) {
      got.push_back(state_field(img, static_cast<int>(i), 3));
      // The table entry at that index holds this state's trigger.
      if (got.back() >= 0) {
        EXPECT_EQ(script_text(img, 4, got.back()), c.states[i].trigger) << c.what;
      }
    }
    EXPECT_EQ(got, c.index) << c.what;
  }
}

TEST_F(DlgTest, StateTriggerOrderSurvivesARoundTrip) {
  // Triggers stored in the order C, A, B for states 0, 1, 2.
  RawDlg r;
  r.states = {{1, 0, 0, 2}, {2, 0, 0, 0}, {3, 0, 0, 1}};
  // State 0 points at entry 2, `A()`, so its weight is 2, and states 1 and 2 get 0 and 1. Writing
  // has to sort by these weights to arrive at the same three indices again.
  r.strig = {"B()", "C()", "A()"};
  Dialog d = read("x", r.bytes());
  EXPECT_EQ(d.states[0].weight, 2);
  EXPECT_EQ(d.states[0].trigger, "A()");
  std::string img = write(d);
  EXPECT_EQ(state_field(img, 0, 3), 2);
  EXPECT_EQ(state_field(img, 1, 3), 0);
  EXPECT_EQ(state_field(img, 2, 3), 1);
  EXPECT_EQ(read("x", img), d);
}

TEST_F(DlgTest, WrittenFlagsFollowTheModel) {
  // Applies a change to a default transition, which is an exit with nothing else, so each case
  // shows the effect of one field on top of the exit bit 8.
  auto with = [](auto f) {
    Transition t;
    f(t);
    return t;
  };
  const TextRef j = TextRef::by_index(5);
  struct Case {
    const char* what;
    Transition t;
    int32_t flags;
    int actions;  // entries in the action table
  };
  // A trigger sets its bit merely by being present, even when empty. An action is always stored in
  // the table, but bit 4 also needs real content: `  x` sets it, while blanks or `();` do not. A
  // target in a dialogue removes the exit bit.
  const Case cases[] = {
      {"bare exit", Transition{}, 8, 0},
      {"reply", with([](Transition& t) { t.reply = TextRef::by_index(3); }), 1 | 8, 0},
      {"trigger", with([](Transition& t) { t.trigger = "X()"; }), 2 | 8, 0},
      {"empty trigger counts", with([](Transition& t) { t.trigger = ""; }), 2 | 8, 0},
      {"action", with([](Transition& t) { t.action = "  x"; }), 4 | 8, 1},
      {"action of blanks is stored without its bit", with([](Transition& t) { t.action = "  "; }), 8, 1},
      {"action of punctuation", with([](Transition& t) { t.action = "();"; }), 8, 1},
      {"absolute target", with([](Transition& t) { t.next = TransitionTarget::absolute("A", 0); }), 0, 0},
      {"journal", with([&](Transition& t) { t.journal = JournalEntry{JournalKind::Journal, j}; }), 16 | 8, 0},
      {"solved journal", with([&](Transition& t) { t.journal = JournalEntry{JournalKind::SolvedJournal, j}; }),
       16 | 256 | 8, 0},
      {"unsolved journal",
       with([&](Transition& t) { t.journal = JournalEntry{JournalKind::UnsolvedJournal, j}; }), 16 | 64 | 8, 0},
      {"kept bits", with([](Transition& t) { t.flags = 32 | 0x1000; }), 32 | 0x1000 | 8, 0},
  };
  for (const Case& c : cases) {
    Dialog d{"F", {state_with("", {}, {c.t})}, 0};
    std::string img = write(d);
    EXPECT_EQ(trans_field(img, 0, 0), c.flags) << c.what;
    EXPECT_EQ(header(img, 9), c.actions) << c.what;
    // The values for a missing text differ by field: -1 for the reply, but 0 for the journal.
    EXPECT_EQ(trans_field(img, 0, 1), c.t.reply ? 3 : -1) << c.what;
    EXPECT_EQ(trans_field(img, 0, 2), c.t.journal ? 5 : 0) << c.what;
  }
}

TEST_F(DlgTest, TextIndicesRunAcrossStates) {
  Transition a, b, c;
  a.trigger = "T0()";
  a.action = "A0()";
  b.action = "A1()";
  c.trigger = "T1()";
  // Three transitions in two states: the first has both texts, the second only an action and the
  // third only a trigger. The two counters therefore move apart and must not start again at state
  // 1.
  Dialog d{"R", {state_with("S()", {}, {a}), state_with("", {}, {b, c})}, 0};
  std::string img = write(d);
  EXPECT_EQ(console, "[R.DLG] saved\t2 states, 3 trans, 1 strig, 2 ttrig, 2 actions\n");
  // (trigger index, action index) per transition: 0 where there is none.
  EXPECT_EQ(trans_field(img, 0, 3), 0);
  EXPECT_EQ(trans_field(img, 0, 4), 0);
  EXPECT_EQ(trans_field(img, 1, 4), 1);
  EXPECT_EQ(trans_field(img, 2, 3), 1);
  EXPECT_EQ(state_field(img, 1, 1), 1);  // first transition of state 1
  EXPECT_EQ(state_field(img, 1, 2), 2);
  // The three tables have 1 + 2 + 2 = 5 entries of 8 bytes, so the texts start 40 bytes after the
  // first table. They follow the transitions, trigger before action, and are not grouped by table
  // as in RawDlg.
  EXPECT_EQ(img.substr(header(img, 4) + 8 * 5), "S()T0()A0()A1()T1()");
  EXPECT_EQ(script_text(img, 8, 1), "A1()");
  EXPECT_EQ(script_text(img, 6, 1), "T1()");
}

TEST_F(DlgTest, LineBreaksAfterParentheses) {
  // A break replaces the whole run of white space after a closing parenthesis, also at the end of
  // the text. Where no blank follows, as in `b)c`, nothing is inserted, so text that already has
  // its breaks stays the same.
  const std::pair<const char*, const char*> cases[] = {
      {"True() Global(\"x\",\"GLOBAL\",1)", "True()\r\nGlobal(\"x\",\"GLOBAL\",1)"},
      {"A()", "A()"},
      {"A() ", "A()\r\n"},
      {"A()\n\n \t B()\r\n", "A()\r\nB()\r\n"},
      {"A()\r\nB()", "A()\r\nB()"},
      {"  A()", "  A()"},  // blanks not after ")" stay
      {"a b)c ) d", "a b)c )\r\nd"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(break_after_parens(in, "\r\n"), out) << in;
    // The same input is used as a state trigger and a transition trigger, to show that the writer
    // applies the rule to both and not just the function on its own.
    Transition t;
    t.trigger = in;
    Dialog d{"B", {state_with(in, {}, {t})}, 0};
    std::string img = write(d);
    EXPECT_EQ(script_text(img, 4, 0), out) << in;
    EXPECT_EQ(script_text(img, 6, 0), out) << in;
  }
  EXPECT_EQ(break_after_parens("A()  B()", "\n"), "A()\nB()");
}

TEST_F(DlgTest, UnresolvedTextsAndTargetsAreRefused) {
  auto literal = TextRef::literal("Hello");
  auto translation = TextRef::by_translation(4);
  struct Case {
    const char* what;
    std::function<void(Dialog&)> change;
    const char* error;
  };
  // An image can hold only table numbers and numbered states, so a literal or translated text and
  // a symbolic or copied target have to be resolved before writing. The cases cover say, reply,
  // journal and target, since each is converted at its own place.
  const Case cases[] = {
      {"literal say", [&](Dialog& d) { d.states[1].say = literal; }, "tlk_ify: ls"},
      {"translated say", [&](Dialog& d) { d.states[0].say = translation; }, "tlk_ify: ts"},
      {"literal reply", [&](Dialog& d) { d.states[0].transitions[0].reply = literal; }, "tlk_ify: ls"},
      {"translated journal",
       [&](Dialog& d) { d.states[1].transitions[0].journal = JournalEntry{JournalKind::Journal, translation}; },
       "tlk_ify: ts"},
      {"symbolic target",
       [](Dialog& d) { d.states[1].transitions[0].next = TransitionTarget::symbolic("FOO", "a"); },
       "emit_dlg symbolic transition"},
      {"copy-trans target",
       [](Dialog& d) { d.states[0].transitions[0].next = TransitionTarget::copy_trans("FOO", "a"); },
       "unresolved COPY_TRANS"},
  };
  for (const Case& c : cases) {
    Dialog d = read("x", two_states().bytes());
    c.change(d);
    // The preset content shows that a failed write leaves the caller's string alone, so a partial
    // image is never handed over.
    std::string sink = "kept";
    ConsoleCapture capture;
    try {
      write_dlg(d, sink);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.what;
    }
    EXPECT_EQ(sink, "kept") << c.what;  // nothing written
    EXPECT_EQ(capture.text(), "") << c.what;
  }
}

TEST_F(DlgTest, ALongTargetNameIsWrittenCutWithAWarning) {
  Dialog d = read("x", two_states().bytes());
  // The name has nine characters and its field eight. The cut must not shift what follows, which
  // the state number 3, read back intact, confirms.
  d.states[1].transitions[0].next = TransitionTarget::absolute("NINECHARS", 3);
  ConsoleCapture capture;
  std::string image = dlg_image(d);
  EXPECT_NE(capture.text().find("WARNING: [X.DLG] state 1: target dialogue name [NINECHARS] is "
                                "longer than 8 characters; written as [NINECHAR]\n"),
            std::string::npos)
      << capture.text();
  Dialog back = read("x", image);
  EXPECT_EQ(back.states[1].transitions[0].next, TransitionTarget::absolute("NINECHAR", 3));
}

TEST_F(DlgTest, WritingRelabelsStates) {
  Dialog d{"L", {state_with("", {}), state_with("", {})}, 0};
  d.states[0].label = "greeting";
  d.states[1].label = "!chain_3";
  // Writing replaces the labels by the state numbers in the caller's own object. The reader sets
  // labels the same way, which is why a dialogue compares equal to its image read back.
  write(d);
  EXPECT_EQ(d.states[0].label, "0");
  EXPECT_EQ(d.states[1].label, "1");
}

// ---------------------------------------------------------------------------------------------
// Real data

// White space runs made one blank, none at the ends.
std::string squeeze(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool space = c == ' ' || c == '\r' || c == '\n' || c == '\t';
    if (space) {
      // A blank is added only after a non-blank character, which drops leading white space and
      // leaves at most one blank at the end for the last step to remove.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST_F(DlgTest, RiddlerFixture) {
  const std::string path = test::fixture_path("gemrb-demo/override/riddler.dlg");
  // The file is optional test data, so the test is skipped and does not fail where it is not
  // installed.
  if (!test::have_fixture("gemrb-demo/override/riddler.dlg"))
    GTEST_SKIP() << "no fixtures at " << path;
  const std::string bytes = test::read_file_bytes(path);
  Dialog d = read("riddler", bytes);
  EXPECT_EQ(console, "[RIDDLER.DLG] loaded\n");
  EXPECT_EQ(d.flags, 7);
  ASSERT_EQ(d.states.size(), 16u);

  // say numbers, transition counts, weights.
  const StrRef says[] = {9, 17, 19, 22, 24, 27, 35, 41, 46, 51, 56, 61, 68, 69, 70, 15};
  const size_t counts[] = {7, 1, 2, 1, 2, 7, 5, 4, 4, 4, 4, 4, 1, 1, 1, 1};
  size_t total = 0;
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(d.states[i].say, TextRef::by_index(says[i])) << i;
    EXPECT_EQ(d.states[i].transitions.size(), counts[i]) << i;
    EXPECT_EQ(d.states[i].label, std::to_string(i));
    // Only the first and the last state have a trigger. Their weights are therefore 0 and 1,
    // although their numbers are 0 and 15.
    if (i != 0 && i != 15) {
      EXPECT_EQ(d.states[i].trigger, "") << i;
      EXPECT_FALSE(d.states[i].weight) << i;
    }
    total += counts[i];
    for (const Transition& t : d.states[i].transitions) EXPECT_EQ(t.flags, 0) << i;
  }
  EXPECT_EQ(total, 49u);
  // Scripts are compared with their white space squeezed, so the checks do not depend on how the
  // file breaks its lines.
  EXPECT_EQ(squeeze(d.states[0].trigger), "GlobalLT(\"Riddles\",\"GLOBAL\",7)");
  EXPECT_EQ(d.states[0].weight, 0);
  EXPECT_EQ(squeeze(d.states[15].trigger), "GlobalGT(\"Riddles\",\"GLOBAL\",6)");
  EXPECT_EQ(d.states[15].weight, 1);

  const std::vector<Transition>& t0 = d.states[0].transitions;
  EXPECT_EQ(t0[0].reply, TextRef::by_index(10));
  EXPECT_EQ(squeeze(t0[0].trigger.value_or("?")), "NumTimesTalkedTo(1)");
  EXPECT_EQ(t0[0].next, TransitionTarget::absolute("RIDDLER", 1));
  EXPECT_EQ(squeeze(t0[3].trigger.value_or("?")),
            "Global(\"SeenBlockade\",\"GLOBAL\",1) Global(\"Riddles\",\"GLOBAL\",0)");
  EXPECT_EQ(t0[3].next, TransitionTarget::absolute("RIDDLER", 4));
  EXPECT_EQ(t0[6].reply, TextRef::by_index(16));
  EXPECT_FALSE(t0[6].trigger);
  EXPECT_FALSE(t0[6].action);
  EXPECT_TRUE(t0[6].next.is_exit());

  const Transition& act = d.states[4].transitions[0];
  EXPECT_EQ(act.reply, TextRef::by_index(25));
  EXPECT_EQ(squeeze(act.action.value_or("?")), "SetGlobal(\"Riddles\",\"GLOBAL\",1)");
  EXPECT_EQ(act.next, TransitionTarget::absolute("RIDDLER", 5));

  const Transition& quiet_exit = d.states[12].transitions[0];
  EXPECT_FALSE(quiet_exit.reply);
  EXPECT_TRUE(quiet_exit.next.is_exit());
  // The four empty values are the optional fields; a transition with nothing but a target must
  // equal this exactly, including its flags of 0.
  EXPECT_EQ(d.states[13].transitions[0], (Transition{0, {}, {}, {}, {}, TransitionTarget::absolute("RIDDLER", 5)}));

  const Transition& last = d.states[14].transitions[0];
  EXPECT_EQ(last.reply, TextRef::by_index(71));
  EXPECT_EQ(squeeze(last.action.value_or("?")),
            "SetGlobal(\"Riddles\",\"GLOBAL\",8) StartCutSceneMode() StartCutScene(\"scene01\")");
  EXPECT_TRUE(last.next.is_exit());

  // Written by us and read back: the same model, and a second write gives the same bytes.
  Dialog copy = d;
  std::string img = write(copy);
  EXPECT_EQ(console, "[RIDDLER.DLG] saved\t16 states, 49 trans, 2 strig, 12 ttrig, 8 actions\n");
  EXPECT_EQ(img.size(), bytes.size());  // same texts, only their order differs
  Dialog again = read("riddler", img);
  // The script texts are compared unsqueezed here, so this also shows that the writer's line-break
  // rule leaves the texts of this file unchanged.
  EXPECT_EQ(again, d);
  EXPECT_EQ(write(again), img);
}

}  // namespace
}  // namespace tarvo
