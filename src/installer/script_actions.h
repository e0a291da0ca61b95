// The script and dialogue actions and patches: COMPILE, EXTEND_TOP / EXTEND_BOTTOM (and
// their _REGEXP forms), REPLACE_BCS_BLOCK(_REGEXP), APPLY_BCS_PATCH(_OR_COPY) and the buffer
// conversions COMPILE_BAF_TO_BCS, DECOMPILE_BCS_TO_BAF, COMPILE_D_TO_DLG, DECOMPILE_DLG_TO_D.
//
// The D and BAF compilers are reached through ScriptCompilers, which the driver implements
// (it owns the D compiler's state for the run); the installer only declares what it needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/tp2_tree.h"
#include "installer/tp_env.h"
#include "scripts/script.h"

namespace tarvo {

class ActionHost;

// The compile operations the driver supplies to the installer.
class ScriptCompilers {
 public:
  virtual ~ScriptCompilers() = default;
  // Compiles the BAF file into override/NAME.bcs (NAME: its base name) through
  // open_for_writing. A failure prints "ERROR: error compiling [%s]: %s\n" and passes on.
  // With `contents` (COMPILE EVALUATE_BUFFER: the file with its variables substituted),
  // those are compiled under the file's name instead of its bytes; likewise for D files.
  virtual void compile_baf_file(GameContext& game, const std::string& file,
                                const std::string* contents) = 0;
  // Parses the D file and queues its actions for compile_queued_d. A failure clears the
  // D compiler's state (the queue included) and passes on.
  virtual void queue_d_file(const std::string& file, const std::string* contents) = 0;
  // Compiles every queued action together, writes the dialogues into `dir` and empties the
  // queue (also after a failure).
  virtual void compile_queued_d(GameContext& game, const std::string& dir) = 0;
  // Forgets the queued actions and the D compiler's state (a COMPILE that failed midway).
  virtual void clear_d_state() = 0;
  // A ".BAF" name (any case) compiles `text` as BAF source, anything else reads it as BCS
  // text. Failures are reported by the parsers and passed on.
  virtual Script read_script_text(GameContext& game, const std::string& name,
                                  std::string_view text) = 0;
  // DECOMPILE_DLG_TO_D: the DLG bytes as D source, without from, comment and text
  // decorations.
  virtual std::string dlg_to_d_text(GameContext& game, const std::string& name,
                                    const std::string& bytes) = 0;
  // COMPILE_D_TO_DLG: D source that must define exactly one new dialogue, as DLG bytes.
  virtual std::string d_text_to_dlg(GameContext& game, const std::string& name,
                                    const std::string& text) = 0;
};

// What COMPILE and EXTEND read from the TP2 run besides the TpEnv.
struct ScriptActionContext {
  TpEnv& env;
  ActionHost& host;
  const Tp2File& tp2;  // its AUTO_TRA header flags
};

// COMPILE and EXTEND_*: see script_actions.cpp. Without env.compilers they fail with
// "<KEYWORD> is not supported in this build".
// `action` holds a tp2::Compile / a tp2::Extend.
void run_compile(const ScriptActionContext& cx, const Tp2Action& action);
void run_extend(const ScriptActionContext& cx, const Tp2Action& action);

// The patches of this file, for TpEnv::patch_handlers.
class ScriptPatches : public PatchHandler {
 public:
  bool apply(TpEnv& env, const std::string& file_name, std::string& buffer,
             const Tp2Patch& patch) override;
};

// "%s" in `text` replaced by the chosen language's directory (USING and AUTO_TRA names);
// the text as written when no language was chosen (`directory` null).
std::string with_language_dir(const std::string& text, const std::string* directory);

// The body of a BCS text between its first line ("SC") and its closing "SC" line; an empty
// text stays empty. Prints "ERROR: not a BCS script\n" and throws Error("not a BCS script")
// for a text with no line feed or no "S".
std::string strip_bcs_frame(const std::string& text);

}  // namespace tarvo
