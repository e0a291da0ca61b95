// The driver's side of the installer's script and dialogue actions: COMPILE, EXTEND_* and the
// conversion patches reach the BAF and D compilers through this implementation of
// ScriptCompilers. The D compiler's state is the run's (Run::d_compiler); the queue of D
// actions waiting for one COMPILE to finish lives here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dialogues/d_compile.h"
#include "dialogues/d_emit.h"
#include "driver/options.h"
#include "installer/script_actions.h"
#include "resources/strings.h"

namespace tarvo::driver {

struct Run;

// The decompiler settings the command line chose (--nocom, --nofrom, --text, ...).
DecompileSettings decompile_settings(const Settings& settings);

class DriverCompilers : public ScriptCompilers {
 public:
  DriverCompilers(TextState& text, DContext& d, const Settings& settings)
      : text_(text), d_(d), settings_(settings) {}

  void compile_baf_file(GameContext& game, const std::string& file,
                        const std::string* contents) override;
  void queue_d_file(const std::string& file, const std::string* contents) override;
  void compile_queued_d(GameContext& game, const std::string& dir) override;
  void clear_d_state() override;
  Script read_script_text(GameContext& game, const std::string& name,
                          std::string_view text) override;
  std::string dlg_to_d_text(GameContext& game, const std::string& name,
                            const std::string& bytes) override;
  std::string d_text_to_dlg(GameContext& game, const std::string& name,
                            const std::string& text) override;

  size_t queued() const { return pending_.size(); }

 private:
  // D source held in memory, parsed under `name` (phase "parsing .d files").
  std::vector<DAction> parse_d_text_named(const std::string& name, const std::string& text);

  TextState& text_;
  DContext& d_;
  const Settings& settings_;
  std::vector<PendingDAction> pending_;
};

}  // namespace tarvo::driver
