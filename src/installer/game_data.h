// The game-data actions and the 2DA patches: APPEND_COL and the column set of ADD_KIT write
// 2DA tables column-wise; ADD_MUSIC, ADD_PROJECTILE and ADD_KIT add a song, a projectile or
// a kit by building ordinary APPEND, APPEND_COL, SET_COL and COPY actions and running them
// through the action runner (so every write has its backup, its timing phase and the action
// guard); the patches read and change 2DA cells, look up IDS symbols and describe items.
#pragma once

#include "installer/tp_env.h"
#include "lang/tp2_tree.h"

namespace tarvo {

class ActionRunner;

void append_col(TpEnv& env, const tp2::AppendCol& action);
void set_col(TpEnv& env, const tp2::SetCol& action);
void add_music(TpEnv& env, ActionRunner& runner, const tp2::AddMusic& action);
void add_projectile(TpEnv& env, ActionRunner& runner, const tp2::AddProjectile& action);
void add_kit(TpEnv& env, ActionRunner& runner, const tp2::AddKit& action);

// READ_2DA_ENTRY (read step), SET_2DA_ENTRY, SET_2DA_ENTRY_LATER, SET_2DA_ENTRIES_NOW,
// LOOKUP_IDS_SYMBOL_OF_INT and DESCRIBE_ITEM, for TpEnv::patch_handlers. Stateless: the
// deferred 2DA entries live in the variables.
PatchHandler& game_data_patches();

}  // namespace tarvo
