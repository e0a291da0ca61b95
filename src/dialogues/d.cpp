#include "dialogues/d.h"

#include "base/timings.h"
#include "lang/d_parse.h"

namespace tarvo {

std::vector<std::string> compile_d_files(GameContext& game, TextState& texts, DContext& ctx,
                                         const std::vector<std::string>& paths,
                                         const std::string& dir) {
  struct Clear {
    DContext& ctx;
    ~Clear() { ctx.clear(); }
  } clear{ctx};
  ctx.clear();
  std::vector<PendingDAction> pending;
  for (const std::string& path : paths) {
    for (DAction& a : parse_d(path, texts, ctx.labels)) pending.push_back({path, std::move(a)});
  }
  timed("process .D files", [&] { process_d_actions(game, texts, ctx, pending); });
  return write_loaded_dialogs(ctx, dir);
}

}  // namespace tarvo
