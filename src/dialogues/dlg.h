// Dialogues: the "DLG V1.0" file format with its reader and writer, over the in-memory model
// of lang/dialog.h.
//
// The reader is total: any bytes give a Dialog (a broken file reads as a dialogue without
// states, after a message). The writer lays the file out from scratch on every save; it
// refuses a dialogue whose texts or targets are not yet resolved to numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lang/dialog.h"
#include "resources/strings.h"

namespace tarvo {

// The size of one transition record of the file.
constexpr int64_t kDlgTransitionSize = 32;

// Transition flag bits of the file. The ones named here are derived from the other fields of
// a Transition; every other bit is kept in Transition::flags as it was read.
namespace dlg_flags {
constexpr int32_t kHasReply = 1;
constexpr int32_t kHasTrigger = 2;
constexpr int32_t kHasAction = 4;
constexpr int32_t kExit = 8;
constexpr int32_t kHasJournal = 16;
constexpr int32_t kUnsolvedJournal = 64;
constexpr int32_t kSolvedJournal = 256;
}  // namespace dlg_flags

// One transition that leads into a state: (source dialogue, source state, transition index).
struct DlgLink {
  std::string dialog;
  int32_t state = 0;
  int32_t transition = 0;
  bool operator==(const DlgLink&) const = default;
};

// The "from" links for the decompiler's comments: every non-exit transition of every DLG read
// while recording is on, keyed by its target. Run state: the run owns one and hands it to
// read_dlg when the from flag is on. Bindings are never removed; reading a file again adds
// its links again.
class DlgLinks {
 public:
  // Records a transition of `from` that leads to (dialog, state); names are upper-cased.
  void add(std::string_view dialog, int32_t state, DlgLink from);
  // Every binding of (dialog, state), the most recently added first.
  std::vector<DlgLink> links_to(std::string_view dialog, int32_t state) const;
  size_t size() const { return count_; }
  void clear();

 private:
  std::unordered_map<std::string, std::vector<DlgLink>> map_;  // "NAME\0state" -> oldest first
  size_t count_ = 0;
};

// Decodes a DLG image. Never throws for bad bytes: a wrong signature gives the empty dialogue
// silently; a short file, "WARNING: %s is not a valid DLG file (too small)\n" on the console
// and the empty dialogue; an undecodable state, "ERROR: problem loading state %d: %s\n" and
// the empty dialogue (name upper-cased, no states, flags 0). A script text whose table entry
// lies outside the image is reported and read as empty. With `links`, every non-exit
// transition is recorded there (only when the whole file decodes). Timed as
// "unmarshal DLG"; prints "[%s.DLG] loaded\n" afterwards.
Dialog read_dlg(std::string_view name, std::string_view bytes, DlgLinks* links = nullptr);

// Appends the complete DLG image of `dialog` to `sink` (timed as "marshal DLG") and prints
// "[%s.DLG] saved\t..." with the counts. Relabels every state with its number (in place).
// Throws Error, appending nothing, when a say/reply/journal text is not a ByIndex ("tlk_ify:
// ls", "tlk_ify: ts"), a target is not Exit/Absolute ("emit_dlg symbolic transition",
// "unresolved COPY_TRANS"), or when the image would be larger than kMaxFileSize (no reader
// would take it). A target dialogue name longer than its 8-byte field is written
// cut, after a warning naming the dialogue, the state and the name.
void write_dlg(Dialog& dialog, std::string& sink);
// The same into a new string.
std::string dlg_image(Dialog& dialog);

// `text` with every ")" followed by a run of carriage returns, line feeds, tabs and blanks
// replaced by ")" and `line_end`. The writer stores script texts with "\r\n"; the decompiler
// prints them with "\n".
std::string break_after_parens(std::string_view text, std::string_view line_end);

}  // namespace tarvo
