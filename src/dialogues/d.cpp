/*
 * Turns D files into written dialogues in two halves: parsing gathers the actions of all files
 * into one list, each with its path for error messages, and the second half applies and saves
 * them.
 */
#include "dialogues/d.h"

#include "base/timings.h"
#include "lang/d_parse.h"

namespace tarvo {

std::vector<std::string> compile_pending_d(GameContext& game, TextState& texts, DContext& ctx,
                                           std::vector<PendingDAction>& pending,
                                           const std::string& dir) {
  struct Clear {
    DContext& ctx;
    std::vector<PendingDAction>& pending;
    ~Clear() {
      // Runs on return and on a throw alike, after the list of written paths has been built.
      ctx.clear();
      pending.clear();
    }
  } clear{ctx, pending};
  timed("process .D files", [&] { process_d_actions(game, texts, ctx, pending); });
  return write_loaded_dialogs(ctx, dir);
}

std::vector<std::string> compile_d_files(GameContext& game, TextState& texts, DContext& ctx,
                                         const std::vector<std::string>& paths,
                                         const std::string& dir) {
  ctx.clear();
  std::vector<PendingDAction> pending;
  try {
    for (const std::string& path : paths) {
      for (DAction& a : parse_d(path, texts, ctx.labels)) pending.push_back({path, std::move(a)});
    }
  } catch (...) {
    // No cleanup guard exists yet while parsing, so a failed parse must clear here.
    ctx.clear();
    throw;
  }
  return compile_pending_d(game, texts, ctx, pending, dir);
}

}  // namespace tarvo
