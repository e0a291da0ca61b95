/*
 * Connects the installer's script and dialogue actions to the BAF, BCS, D and DLG code, working on
 * the text state, D context and settings it was constructed with. D sources go through a queue:
 * queue_d_file parses and appends, compile_queued_d hands over what has gathered, and
 * clear_d_state drops queue and context together. The conversions between D text and DLG bytes
 * work in memory and bypass that queue, though they share the D context.
 */
#include "driver/script_compilers.h"

#include <utility>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/text.h"
#include "base/timings.h"
#include "dialogues/d.h"
#include "dialogues/dlg.h"
#include "lang/d_parse.h"
#include "scripts/baf.h"
#include "scripts/bcs.h"

namespace tarvo::driver {

DecompileSettings decompile_settings(const Settings& s) {
  DecompileSettings d;
  d.comments = s.comments;
  d.from = s.from_comments;
  d.header = s.d_header;
  d.text = s.text;
  d.transref = s.transref;
  d.trans = s.trans;
  d.toplevel = s.toplevel;
  d.transitive = s.transitive;
  d.states = s.dlg_states;
  return d;
}

void DriverCompilers::compile_baf_file(GameContext& game, const std::string& file,
                                       const std::string* contents) {
  try {
    tarvo::compile_baf_file(game, text_, file, "override", contents);
  } catch (const std::exception& e) {
    // Logged here because the file name is known here; the rethrow leaves the caller to decide
    // whether the run goes on.
    log_and_print("ERROR: error compiling [%s]: %s\n", file.c_str(), e.what());
    throw;
  }
}

void DriverCompilers::queue_d_file(const std::string& file, const std::string* contents) {
  try {
    std::vector<DAction> actions;
    if (contents != nullptr) {
      actions = parse_d_text_named(file, *contents);
    } else {
      actions = parse_d(file, text_, d_.labels);
    }
    for (DAction& a : actions) pending_.push_back({file, std::move(a)});
  } catch (...) {
    // One bad file discards the whole queue, including actions from files that parsed earlier, so
    // a half-read set is never compiled.
    clear_d_state();
    throw;
  }
}

void DriverCompilers::compile_queued_d(GameContext& game, const std::string& dir) {
  compile_pending_d(game, text_, d_, pending_, dir);
}

void DriverCompilers::clear_d_state() {
  pending_.clear();
  d_.clear();
}

std::vector<DAction> DriverCompilers::parse_d_text_named(const std::string& name,
                                                         const std::string& text) {
  std::vector<DAction> actions;
  parse_text(name, "parsing .d files", text,
             [&](std::string_view contents) { actions = parse_d_text(contents, text_, d_.labels); });
  return actions;
}

Script DriverCompilers::read_script_text(GameContext& game, const std::string& name,
                                         std::string_view text) {
  // The extension alone decides: "x/foo.baf" is parsed as BAF, while another extension, or none,
  // means BCS.
  if (upper_ascii(split_extension(arch::last_component(name)).second) == "BAF") {
    return parse_baf(game, text_, text, name);
  }
  return timed("parsing .bcs files", [&] { return parse_bcs(text, name); });
}

std::string DriverCompilers::dlg_to_d_text(GameContext& game, const std::string& name,
                                           const std::string& bytes) {
  const Dialog dialog = read_dlg(split_extension(arch::last_component(name)).first, bytes);
  // The settings are a copy: the run's from, comment and text flags are untouched.
  Decompiler d(game, text_);
  d.settings = decompile_settings(settings_);
  // These four are forced off whatever the command line chose; the remaining settings still follow
  // it.
  d.settings.from = false;
  d.settings.comments = false;
  d.settings.text = false;
  d.settings.trans = false;
  std::string out;
  out.reserve(bytes.size());
  emit_d(d, dialog, name, out);
  return out;
}

std::string DriverCompilers::d_text_to_dlg(GameContext& game, const std::string& name,
                                           const std::string& text) {
  // The guard empties the context on a throw as well, so labels and dialogues of this conversion
  // cannot reach the next D compile.
  struct Clear {
    DContext& d;
    ~Clear() { d.clear(); }
  } clear{d_};
  d_.clear();
  std::vector<DAction> actions = parse_d_text_named(name, text);
  // Exactly one action, and a DCreate, is accepted: a text with two actions fails even if both are
  // DCreate.
  if (actions.size() != 1 || !std::holds_alternative<DCreate>(actions.front())) {
    throw Error("COMPILE_D_TO_DLG -- must simply define a DLG");
  }
  std::vector<PendingDAction> one;
  one.push_back({name, std::move(actions.front())});
  process_d_actions(game, text_, d_, one);
  if (d_.loaded.size() != 1) throw Error("COMPILE_D_TO_DLG -- must simply define a DLG");
  std::string out;
  out.reserve(32768);
  write_dlg(d_.loaded.begin()->second, out);
  return out;
}

}  // namespace tarvo::driver
