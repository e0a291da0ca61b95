/*
 * Converts dialogues between the DLG file image and the in-memory model, in both directions, and
 * keeps the table of links between them. Reading starts at the header, walks the states, follows
 * each state to its range of transitions and follows script indices to their texts; the links
 * found on the way are published only once the last state has decoded. Writing first counts the
 * entries to fix the offset of each table, then fills states, transitions, script tables and text
 * in separate buffers and joins them in that order. Reader and writer must agree on the flag bits:
 * the reader strips those the model expresses through its fields, and the writer sets them again
 * from those fields.
 */
#include "dialogues/dlg.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <numeric>
#include <utility>

#include "base/text.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/timings.h"

namespace tarvo {
namespace {

constexpr std::string_view kSignature = "DLG V1.0";
// The 8-byte signature and eleven 32-bit fields: 8 + 11 * 4 = 52. The state table is written
// directly after it.
constexpr int64_t kHeaderSize = 52;
constexpr int64_t kStateSize = 16;
constexpr int64_t kTransitionSize = kDlgTransitionSize;
// A script table entry is a 32-bit file offset followed by a 32-bit length.
constexpr int64_t kScriptEntrySize = 8;
// Bits 1..16 are always derived from the fields of a Transition.
constexpr int32_t kDerivedLowBits = 0x1F;

// The NUL keeps name and number apart: without it, state 12 of "A" and state 2 of "A1" would both
// give "A12". Upper-casing here makes adding and looking up ignore the case of the name.
std::string link_key(std::string_view dialog, int32_t state) {
  std::string key = upper_ascii(dialog);
  key += '\0';
  key += std::to_string(state);
  return key;
}

// ---------------------------------------------------------------------------------------------
// Reading

// Decoding state of one image. Entries are reached only through indices stored in other
// entries, so a hostile file can make many states share one huge transition range or one
// huge text. `budget` bounds the memory the model may take relative to the image, so such a
// file is abandoned like any other undecodable one instead of exhausting memory.
class DlgReader {
 public:
  // The image is only viewed, so the bytes must outlive the reader; the texts that go into the
  // model are copies.
  DlgReader(std::string name, std::string_view img) : name_(std::move(name)), img_(img) {
    // The fixed 16 MiB lets small files through whatever their shape: a 1000-byte image may take
    // 64000 + 16777216 = 16841216 bytes.
    budget_ = 64 * static_cast<int64_t>(img.size()) + (int64_t{16} << 20);
  }

  Dialog read(DlgLinks* links) {
    Dialog dialog;
    dialog.name = name_;
    if (img_.size() < kSignature.size() || img_.substr(0, kSignature.size()) != kSignature) {
      return dialog;
    }
    // Comes after the signature test, so only an image of 8 to 51 bytes that does begin like a DLG
    // gets the warning; anything shorter or different returns silently.
    if (static_cast<int64_t>(img_.size()) < kHeaderSize) {
      std::fprintf(console(), "WARNING: %s is not a valid DLG file (too small)\n", name_.c_str());
      std::fflush(console());
      return dialog;
    }
    // The four other counts are not consulted: entries are reached through the indices that
    // state and transition entries store.
    const int32_t state_count = read_i32(img_, 8);
    const int64_t state_off = read_i32(img_, 12);
    trans_off_ = read_i32(img_, 20);
    strig_off_ = read_i32(img_, 24);
    ttrig_off_ = read_i32(img_, 32);
    action_off_ = read_i32(img_, 40);
    const int32_t flags = read_i32(img_, 48);

    // Links are held back here because a later state may still fail, and bindings already added to
    // the shared table could not be taken out singly.
    std::vector<std::pair<DlgLink, TransitionTarget>> found_links;
    for (int32_t i = 0; i < state_count; ++i) {
      // One failing state gives up the whole dialogue. Transitions refer to states by position, so
      // dropping just the bad one would shift the numbers of those after it. A fresh Dialog is
      // returned because the current one already holds the earlier states.
      try {
        dialog.states.push_back(read_state(state_off, i, links ? &found_links : nullptr));
      } catch (const std::exception& e) {
        log_and_print("ERROR: problem loading state %d: %s\n", i, e.what());
        Dialog empty;
        empty.name = name_;
        return empty;
      }
    }
    dialog.flags = flags;
    if (links) {
      for (const auto& [from, to] : found_links) links->add(to.dialog, to.state, from);
    }
    return dialog;
  }

 private:
  // Call this before the allocation it accounts for. The exception ends in the handler of read(),
  // which turns it into the empty dialogue.
  void spend(int64_t n) {
    budget_ -= n;
    if (budget_ < 0) throw Error("its entries describe far more data than the file holds");
  }

  DialogState read_state(int64_t state_off, int32_t i,
                         std::vector<std::pair<DlgLink, TransitionTarget>>* links) {
    spend(static_cast<int64_t>(sizeof(DialogState)));
    const int64_t at = state_off + kStateSize * i;
    DialogState state;
    state.say = TextRef::by_index(read_i32(img_, at));
    // Held in 64 bits so that neither first + k nor the multiplication by the record size below
    // can overflow on extreme stored values.
    const int64_t first = read_i32(img_, at + 4);
    const int32_t count = read_i32(img_, at + 8);
    const int32_t trigger_index = read_i32(img_, at + 12);
    // A negative index means no trigger; the writer stores -1 for that.
    if (trigger_index >= 0) state.trigger = script_text(strig_off_, trigger_index);
    // The weight is the position in the state-trigger table, which encode_dlg sorts by. A trigger
    // that reads as empty gives no weight, so the state counts as one without a trigger when
    // written.
    if (!state.trigger.empty()) state.weight = trigger_index;
    state.label = std::to_string(i);
    for (int32_t k = 0; k < count; ++k) {
      state.transitions.push_back(read_transition(trans_off_ + kTransitionSize * (first + k)));
      // This reference points into the vector and holds only until the next push_back; the link
      // below stores the target in a pair of its own.
      const TransitionTarget& next = state.transitions.back().next;
      if (links && !next.is_exit()) links->push_back({DlgLink{name_, i, k}, next});
    }
    return state;
  }

  Transition read_transition(int64_t at) {
    spend(static_cast<int64_t>(sizeof(Transition)));
    const int32_t stored = read_i32(img_, at);
    const StrRef reply = read_i32(img_, at + 4);
    const StrRef journal = read_i32(img_, at + 8);
    const int32_t trigger_index = read_i32(img_, at + 12);
    const int32_t action_index = read_i32(img_, at + 16);
    const std::string next_dialog = read_text_field(img_, at + 20, 8);
    const int32_t next_state = read_i32(img_, at + 28);

    Transition t;
    // Starts from the stored bits and removes those the model expresses otherwise, so bits without
    // a field here survive a read and a write. With both kind bits set, 64 + 256 = 320, the kind
    // is Unsolved and 256 stays; the writer adds 64 and gives 320 again.
    t.flags = stored;
    JournalKind kind = JournalKind::Journal;
    // Unsolved wins when both kind bits are set; the other bit then stays among the kept ones.
    if (stored & dlg_flags::kUnsolvedJournal) {
      kind = JournalKind::UnsolvedJournal;
      t.flags &= ~dlg_flags::kUnsolvedJournal;
    } else if (stored & dlg_flags::kSolvedJournal) {
      kind = JournalKind::SolvedJournal;
      t.flags &= ~dlg_flags::kSolvedJournal;
    }
    // The writer only ORs bits in, so a low bit left here would stay set after its field was
    // removed from the transition.
    t.flags &= ~kDerivedLowBits;
    // The exit bit decides alone: the name and state number stored in an exit transition are
    // ignored.
    if (stored & dlg_flags::kExit) {
      t.next = TransitionTarget::exit();
    } else {
      t.next = TransitionTarget::absolute(upper_ascii(next_dialog), next_state);
    }
    // Here and below the flag decides whether the field exists at all; the number stored beside a
    // cleared flag is never followed. A set flag with a bad table entry still gives a present but
    // empty text.
    if (stored & dlg_flags::kHasAction) t.action = script_text(action_off_, action_index);
    if (stored & dlg_flags::kHasTrigger) t.trigger = script_text(ttrig_off_, trigger_index);
    if (stored & dlg_flags::kHasJournal) t.journal = JournalEntry{kind, TextRef::by_index(journal)};
    if (stored & dlg_flags::kHasReply) t.reply = TextRef::by_index(reply);
    return t;
  }

  // The text of entry `index` of the script table at `table`; an entry that is not inside
  // the image, or that describes bytes outside it, is reported and read as empty.
  std::string script_text(int64_t table, int32_t index) {
    const int64_t size = static_cast<int64_t>(img_.size());
    const int64_t entry = table + kScriptEntrySize * index;
    if (entry >= 0 && entry <= size - kScriptEntrySize) {
      const int64_t off = read_i32(img_, entry);
      const int64_t len = read_i32(img_, entry + 4);
      // Comparing len with size - off avoids adding two file values. In a 100-byte image, offset
      // 90 with length 10 passes and length 11 does not; offset 100 passes only with length 0.
      if (off >= 0 && len >= 0 && off <= size && len <= size - off) {
        spend(len);
        return std::string(img_.substr(static_cast<size_t>(off), static_cast<size_t>(len)));
      }
    }
    log_and_print("WARNING: %s has an invalid trigger/action (%d), defaulting to \"\"\n",
                  name_.c_str(), index);
    return {};
  }

  std::string name_;
  std::string_view img_;
  int64_t trans_off_ = 0;
  int64_t strig_off_ = 0;
  int64_t ttrig_off_ = 0;
  int64_t action_off_ = 0;
  int64_t budget_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Writing

struct DlgCounts {
  int64_t states = 0;
  int64_t transitions = 0;
  int64_t state_triggers = 0;
  int64_t transition_triggers = 0;
  int64_t actions = 0;
};

bool has_letter_or_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Only a text already resolved to a number can be stored, since the file has room for just a
// 32-bit reference.
StrRef strref_of(const TextRef& ref) {
  if (ref.is_literal()) throw Error("tlk_ify: ls");
  if (ref.is_by_translation()) throw Error("tlk_ify: ts");
  return ref.number();
}

void put_i32(std::string& buf, int64_t x) { buf += bytes_of_i32(x); }

// The script tables and the text area they point into.
class TextArea {
 public:
  // `start` is the file offset where the text area will begin, so the entries hold offsets from
  // the start of the image. With start 196, a first text of 10 stored bytes gets (196, 10) and the
  // next one begins at 206.
  TextArea(int64_t start, size_t reserve) : start_(start) { text_.reserve(reserve); }

  // Stores `text` (with its line breaks after ")" made "\r\n") and its entry in `table`.
  void add(std::string& table, std::string_view text) {
    std::string stored = break_after_parens(text, "\r\n");
    put_i32(table, start_ + static_cast<int64_t>(text_.size()));
    // The length is that of the converted text, which can differ from the one passed in.
    put_i32(table, static_cast<int64_t>(stored.size()));
    text_ += stored;
  }
  int64_t end() const { return start_ + static_cast<int64_t>(text_.size()); }
  const std::string& text() const { return text_; }

 private:
  int64_t start_;
  std::string text_;
};

struct Encoded {
  std::string image;
  DlgCounts counts;
};

// Builds the image completely before returning it, so a throw on the way leaves no partial output.
// The counting conditions here must match those under which entries are added below.
Encoded encode_dlg(Dialog& dialog) {
  // 1. Counts and the layout that follows from them.
  DlgCounts pre;
  pre.states = static_cast<int64_t>(dialog.states.size());
  for (const DialogState& s : dialog.states) {
    pre.transitions += static_cast<int64_t>(s.transitions.size());
    if (!s.trigger.empty()) ++pre.state_triggers;
    for (const Transition& t : s.transitions) {
      if (t.trigger) ++pre.transition_triggers;
      if (t.action) ++pre.actions;
    }
  }
  // For 2 states, 3 transitions, 1 state trigger, no transition triggers and 1 action the offsets
  // are 52, 84, 180, 188, 188 and 196; an empty table shares its offset with the next one.
  const int64_t state_off = kHeaderSize;
  const int64_t trans_off = state_off + kStateSize * pre.states;
  const int64_t strig_off = trans_off + kTransitionSize * pre.transitions;
  const int64_t ttrig_off = strig_off + kScriptEntrySize * pre.state_triggers;
  const int64_t action_off = ttrig_off + kScriptEntrySize * pre.transition_triggers;
  const int64_t text_off = action_off + kScriptEntrySize * pre.actions;

  // 2. A written dialogue's states are known by their numbers.
  for (size_t i = 0; i < dialog.states.size(); ++i) dialog.states[i].label = std::to_string(i);

  std::string states, transitions, strig, ttrig, actions;
  states.reserve(static_cast<size_t>(kStateSize * pre.states));
  transitions.reserve(static_cast<size_t>(kTransitionSize * pre.transitions));
  strig.reserve(static_cast<size_t>(kScriptEntrySize * pre.state_triggers));
  ttrig.reserve(static_cast<size_t>(kScriptEntrySize * pre.transition_triggers));
  actions.reserve(static_cast<size_t>(kScriptEntrySize * pre.actions));
  TextArea area(text_off, 50 * dialog.states.size());

  // 3. The state-trigger table in weight order: the game tries state triggers in table order,
  // so a state keeps its place among them whatever its number.
  std::vector<size_t> order(dialog.states.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // States with a weight come first, lowest weight first, then unweighted states with a trigger in
  // number order, then the rest. If state 0 has an unweighted trigger, state 1 weight 5, state 2
  // no trigger and state 3 weight 2, the order is 3, 1, 0, 2. Equal weights compare as equivalent,
  // and the stable sort then keeps them in number order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const DialogState& x = dialog.states[a];
    const DialogState& y = dialog.states[b];
    if (x.weight && y.weight) return *x.weight < *y.weight;
    if (x.weight || y.weight) return x.weight.has_value();
    if (x.trigger.empty() != y.trigger.empty()) return !x.trigger.empty();
    return !x.trigger.empty() && a < b;
  });
  // Maps a state number to its place in the sorted table; in that example it becomes 2, 1, -1, 0.
  // The -1 remains for states without a trigger.
  std::vector<int64_t> strig_index(dialog.states.size(), -1);
  DlgCounts n;
  for (size_t s : order) {
    if (dialog.states[s].trigger.empty()) continue;
    strig_index[s] = n.state_triggers++;
    area.add(strig, dialog.states[s].trigger);
  }

  // 4. States and transitions in number order.
  for (size_t s = 0; s < dialog.states.size(); ++s) {
    const DialogState& state = dialog.states[s];
    put_i32(states, strref_of(state.say));
    // The running total is the index of this state's first transition, because transitions are
    // appended state by state: if state 0 has two, state 1 starts at 2.
    put_i32(states, n.transitions);
    put_i32(states, static_cast<int64_t>(state.transitions.size()));
    put_i32(states, strig_index[s]);
    ++n.states;
    for (const Transition& t : state.transitions) {
      int32_t flags = t.flags;
      if (t.reply) flags |= dlg_flags::kHasReply;
      if (t.trigger) flags |= dlg_flags::kHasTrigger;
      // With the flag off, read_dlg does not bring such an action back.
      if (t.action && has_letter_or_digit(*t.action)) flags |= dlg_flags::kHasAction;
      if (t.next.is_exit()) flags |= dlg_flags::kExit;
      if (t.journal) {
        flags |= dlg_flags::kHasJournal;
        if (t.journal->kind == JournalKind::SolvedJournal) flags |= dlg_flags::kSolvedJournal;
        if (t.journal->kind == JournalKind::UnsolvedJournal) flags |= dlg_flags::kUnsolvedJournal;
      }
      put_i32(transitions, flags);
      // The -1 and 0 written for absent fields are fillers; the reader goes by the flags and does
      // not use them.
      put_i32(transitions, t.reply ? strref_of(*t.reply) : -1);
      put_i32(transitions, t.journal ? strref_of(t.journal->text) : 0);
      if (t.trigger) {
        put_i32(transitions, n.transition_triggers++);
        area.add(ttrig, *t.trigger);
      } else {
        put_i32(transitions, 0);
      }
      // An action without letters or digits is still stored, only its flag stays off.
      if (t.action) {
        // It has to be stored because the layout counted each action present, whatever its text.
        put_i32(transitions, n.actions++);
        area.add(actions, *t.action);
      } else {
        put_i32(transitions, 0);
      }
      switch (t.next.kind) {
        case TransitionTarget::Kind::Exit:
          // Zeros for the 8-byte name and the 4-byte state number, which keep the record at 32
          // bytes.
          transitions.append(12, '\0');
          break;
        case TransitionTarget::Kind::Absolute:
          if (t.next.dialog.size() > 8) {
            // The field holds 8 bytes: the game will look for the cut name.
            log_and_print("WARNING: [%s.DLG] state %d: target dialogue name [%s] is longer "
                          "than 8 characters; written as [%s]\n",
                          dialog.name.c_str(), static_cast<int>(s), t.next.dialog.c_str(),
                          t.next.dialog.substr(0, 8).c_str());
          }
          transitions += fixed_field(t.next.dialog, 8);
          put_i32(transitions, t.next.state);
          break;
        case TransitionTarget::Kind::Symbolic:
          throw Error("emit_dlg symbolic transition");
        case TransitionTarget::Kind::CopyTrans:
          throw Error("unresolved COPY_TRANS");
      }
      ++n.transitions;
    }
  }

  // 6. The layout was fixed from the counts; a different number of entries would make every
  // offset after them wrong.
  if (n.transitions != pre.transitions) throw Error("trans count mismatch");
  if (n.state_triggers != pre.state_triggers) throw Error("strig count mismatch");
  if (n.transition_triggers != pre.transition_triggers) throw Error("ttrig count mismatch");
  if (n.actions != pre.actions) throw Error("action count mismatch");
  // The texts come last, so area.end() is also the size of the whole image. The table entries are
  // already encoded by now, but the throw discards them.
  if (area.end() > INT32_MAX) throw Error("DLG image too large for its 32-bit offsets");

  Encoded out;
  out.counts = n;
  std::string& img = out.image;
  img.reserve(static_cast<size_t>(area.end()));
  // The field order is uneven: for states and transitions the count precedes the offset, for the
  // three script tables the offset precedes the count. DlgReader::read picks fields by fixed
  // position, such as 12 for the state offset and 48 for the flags, so both must change together.
  img += kSignature;
  put_i32(img, n.states);
  put_i32(img, state_off);
  put_i32(img, n.transitions);
  put_i32(img, trans_off);
  put_i32(img, strig_off);
  put_i32(img, n.state_triggers);
  put_i32(img, ttrig_off);
  put_i32(img, n.transition_triggers);
  put_i32(img, action_off);
  put_i32(img, n.actions);
  put_i32(img, dialog.flags);
  img += states;
  img += transitions;
  img += strig;
  img += ttrig;
  img += actions;
  img += area.text();
  return out;
}

}  // namespace

void DlgLinks::add(std::string_view dialog, int32_t state, DlgLink from) {
  from.dialog = upper_ascii(from.dialog);
  map_[link_key(dialog, state)].push_back(std::move(from));
  // Counts bindings, not distinct targets: two transitions into the same state add 2.
  ++count_;
}

std::vector<DlgLink> DlgLinks::links_to(std::string_view dialog, int32_t state) const {
  auto it = map_.find(link_key(dialog, state));
  if (it == map_.end()) return {};
  // Returns a reversed copy, so later calls to add or clear do not affect the caller's list.
  return std::vector<DlgLink>(it->second.rbegin(), it->second.rend());
}

void DlgLinks::clear() {
  map_.clear();
  count_ = 0;
}

Dialog read_dlg(std::string_view name, std::string_view bytes, DlgLinks* links) {
  // The reader uses the name as given, so it is upper-cased here for the model, the messages and
  // the recorded links alike.
  std::string upper_name = upper_ascii(name);
  Dialog dialog = timed("unmarshal DLG", [&] { return DlgReader(upper_name, bytes).read(links); });
  log_or_print("[%s.DLG] loaded\n", dialog.name.c_str());
  return dialog;
}

void write_dlg(Dialog& dialog, std::string& sink) {
  Encoded e = timed("marshal DLG", [&] { return encode_dlg(dialog); });
  // Checked before the append, so the sink stays as it was when this throws.
  if (static_cast<int64_t>(e.image.size()) > kMaxFileSize) {
    // Every reader of game files refuses it, this program's own included.
    throw Error(strprintf("[%s.DLG] would be %lld bytes: larger than a DLG file can be (%lld "
                          "bytes)",
                          dialog.name.c_str(), static_cast<long long>(e.image.size()),
                          static_cast<long long>(kMaxFileSize)));
  }
  sink += e.image;
  log_or_print("[%s.DLG] saved\t%d states, %d trans, %d strig, %d ttrig, %d actions\n",
               dialog.name.c_str(), static_cast<int>(e.counts.states),
               static_cast<int>(e.counts.transitions), static_cast<int>(e.counts.state_triggers),
               static_cast<int>(e.counts.transition_triggers), static_cast<int>(e.counts.actions));
}

std::string dlg_image(Dialog& dialog) {
  std::string out;
  write_dlg(dialog, out);
  return out;
}

// White space is touched only after a parenthesis: with "\r\n", "A() \n\tB()" becomes
// "A()\r\nB()", while "A()B()" stays on one line. Nesting is not looked at, so the blank in "f(g()
// )" becomes a line end too. When `line_end` itself consists of the skipped characters, a second
// pass changes nothing, so texts do not grow over repeated saves.
std::string break_after_parens(std::string_view text, std::string_view line_end) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i++];
    out += c;
    if (c != ')') continue;
    size_t j = i;
    while (j < text.size() &&
           (text[j] == '\r' || text[j] == '\n' || text[j] == '\t' || text[j] == ' ')) {
      ++j;
    }
    if (j > i) {
      out += line_end;
      i = j;
    }
  }
  return out;
}

}  // namespace tarvo
