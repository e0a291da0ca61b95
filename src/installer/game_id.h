// Which game a mod is installed on (GAME_IS, GAME_INCLUDES, ENGINE_IS): found once per run
// from resources that only that game has, through a table kept as data (kGameTable in
// game_id.cpp: one line per game, the resources that must exist and those that must not).
#pragma once

#include <string>
#include <vector>

#include "installer/tp_env.h"
#include "lang/tp2_tree.h"

namespace tarvo {

struct GameLine {
  std::string id;
  std::vector<std::string> is;        // the ids GAME_IS accepts for it (its own first)
  std::vector<std::string> includes;  // the ids GAME_INCLUDES accepts for it
  std::string engine;                 // for ENGINE_IS
  std::vector<std::string> present;   // resources that must exist
  std::vector<std::string> absent;    // resources that must not
};

// The table, parsed.
const std::vector<GameLine>& game_lines();

// The id of the game env.game is (the matching line that requires the most resources), or ""
// when no line matches. Printed to the log when first found.
const std::string& identify_game(TpEnv& env);

// GAME_IS / GAME_INCLUDES / ENGINE_IS over the blank-separated ids. An id with no line that
// names a known game (totsc, the Enhanced Editions, the conversions...) is false, with a
// warning the first time; an id nobody knows is an error naming it.
bool game_test(TpEnv& env, tp2::GameTest test, const std::string& ids);

}  // namespace tarvo
