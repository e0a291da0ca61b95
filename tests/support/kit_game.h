// A small game with kit tables, for the kit extraction tests: two kits in KITLIST.2DA,
// BERSERKER (row 1) and WIZSLAYER (row 2), each with its lines in every table that ADD_KIT
// touches, kit tables named by KITTABLE.2DA, abilities tables, a spell they grant and the
// string table with the kits' names.
#pragma once

#include <string>

#include "support/game_builder.h"

namespace tarvo::test {

// The tables of the game as 2DA texts, with or without WIZSLAYER's rows and columns.
struct KitGameOptions {
  bool with_wizslayer = true;
  bool female = true;  // a dialogf.tlk whose entry 5 differs from the male one
};

// Adds the tables (as override files), KIT.IDS, the abilities tables, SPCL123.SPL and the
// string tables to `builder`.
void add_kit_game(GameBuilder& builder, const KitGameOptions& options = {});

// The 2DA text WIZSLAYER's abilities table holds.
std::string wizslayer_abilities();

}  // namespace tarvo::test
