// Script diffs and patches: unified diffs between two texts (line by line), applying such a
// diff forwards or in reverse with the hunks that did not apply handed back, and the patch
// operation of APPLY_BCS_PATCH and --bcmp-orig/--bcmp-patch that tells hunks that fail apart
// from hunks that are already present.
//
// Lines keep their line end ("\n"; a "\r" before it is an ordinary byte of the line). A last
// line without a line end is written as in every unified diff, followed by the line
// "\\ No newline at end of file".
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// The unified diff that turns `old_text` into `new_text`, with `context` lines of context
// around every change (hunks closer than 2 * context lines are merged). Hunk headers always
// carry both counts: "@@ -a,b +c,d @@". Equal texts give the empty text.
std::string make_diff(std::string_view old_text, std::string_view new_text, int context);

struct PatchOutcome {
  std::string text;     // the text with every hunk that applied
  std::string rejects;  // the hunks that did not apply, as unified-diff text
};

// Applies the hunks of `patch` (unified-diff text; lines outside hunks such as "---"/"+++"
// headers are ignored) to `text`, in reverse when `reverse` (the hunk's new side is looked
// for and its old side put back). Each hunk is looked for near its recorded place (moved by
// the shift of the hunk before it), never overlapping an earlier hunk; a hunk with less
// context on one side than on the other must lie at that end of the text. Throws Error for a
// malformed hunk (a header without its lines, a count that does not fit).
PatchOutcome apply_patch(std::string_view text, std::string_view patch, bool reverse = false);

// make_diff(old_text, new_text, context) written unchanged to `patch_file` (through
// open_for_writing, binary: backed up when a backup period is active). On failure prints
// "create_patch: couldn't create patch: %s\n" and throws NotFound with the failure's text.
void create_patch(std::string_view old_text, std::string_view new_text,
                  const std::string& patch_file, int context);

struct PatchResult {
  std::string text;         // the base text with every hunk that applied
  int failed = 0;           // hunks that apply neither forwards nor in reverse
  int already_applied = 0;  // hunks whose change the base text already has
};

// Applies `patch` to `base` and sorts the rejected hunks: a hunk that applies in reverse to
// the base is already applied ("*** CHUNK ALREADY APPLIED:\n"), any other failed
// ("!!! FAILED PATCH CHUNK:\n"); with `verbose` each message is followed by the hunk, every
// line indented by four spaces and without carriage returns. Messages go through
// log_or_print. A non-zero failed count is not an error here: callers decide. Throws
// NotFound after "do_patch: chunk from Xdiff.diff has wrong format." when the rejected text
// cannot be cut into header/body pairs.
PatchResult do_patch(std::string_view base, std::string_view patch, bool verbose);

}  // namespace tarvo
