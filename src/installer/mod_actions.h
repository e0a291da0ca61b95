// The actions and patches of today's mods beyond the base language (tp2_ext.h): variables
// outside files, arrays and their loops, OUTER_FOR and OUTER_WHILE, INCLUDE and LOAD_TRA,
// functions and macros, and the further actions and patches. The action runner and the patch
// runner hand these nodes here; their run-wide state lives in the ModState of env.mod.
#pragma once

#include <string>

#include "lang/tp2_tree.h"
#include "installer/tp_env.h"

namespace tarvo {

class ActionHost;
class ActionRunner;

// One extended action, inside the runner's guard (nested actions go through `runner`).
void run_action_ext(TpEnv& env, ActionHost& host, ActionRunner& runner, const Tp2ActionExt& action);

// One extended patch on `buffer` (named `file_name` in messages).
void apply_patch_ext(TpEnv& env, const std::string& file_name, std::string& buffer,
                     const Tp2PatchExt& patch);

}  // namespace tarvo
