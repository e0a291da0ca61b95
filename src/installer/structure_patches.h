// The patches that edit the binary structures of game files: known spells and items of
// creatures (CRE), items for sale in stores (STO), map notes of areas (ARE), and a creature
// added to the starting game and to every saved game (BALDUR.GAM).
//
// Each patch recognises its file by the first 8 bytes (stores have no test) and keeps the
// file's own offset and count fields right when it inserts or removes records. It relies on
// the usual order of the file's sections, so before it changes anything it checks that the
// file is long enough for every field and section it touches and that the sections it
// shifts (or leaves in place) really lie where the insertion or removal moves (or keeps)
// them; a file laid out otherwise is refused with an error naming it, never half-shifted.
// Names that go into 8-byte fields must fit them.
//
// The CRE, STO and ARE patches change only the buffer. PATCH_GAM yields the buffer (the
// creature file being copied) unchanged: it writes the starting game to override/baldur.gam
// through the backups, so uninstalling the component takes it back, and rewrites the
// BALDUR.GAM of every saved game in save/ and mpsave/ directly, since those are the
// player's files and keep changing after the install.
#pragma once

#include <string>

#include "installer/tp_env.h"
#include "lang/tp2_tree.h"

namespace tarvo {

void apply_structure_patch(TpEnv& env, const std::string& file, std::string& buf,
                           const tp2::AddKnownSpell& patch);
void apply_structure_patch(TpEnv& env, const std::string& file, std::string& buf,
                           const tp2::RemoveKnownSpell& patch);
void apply_structure_patch(TpEnv& env, const std::string& file, std::string& buf,
                           const tp2::AddCreItem& patch);
void apply_structure_patch(TpEnv& env, const std::string& file, std::string& buf,
                           const tp2::AddStoreItem& patch);
void apply_structure_patch(TpEnv& env, const std::string& file, std::string& buf,
                           const tp2::AddMapNote& patch);
void apply_structure_patch(TpEnv& env, const std::string& file, std::string& buf,
                           const tp2::PatchGam& patch);

}  // namespace tarvo
