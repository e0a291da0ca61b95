/*
 * Works out which game the mod runs on by comparing resource names with a small text table, and
 * answers the game tests from that. The table is parsed once, on first use, into a list that lives
 * as long as the program. Identification checks the lines against the game's files and stores the
 * winning id in the mod state, so later tests do no file lookups. A test first makes sure that an
 * id is one the table or the list of unlined names knows, and only then compares it with the
 * identified game.
 */
#include "installer/game_id.h"

#include <algorithm>
#include <string_view>

#include "base/error.h"
#include "base/output.h"
#include "base/text.h"
#include "installer/mod_state.h"
#include "installer/values.h"

namespace tarvo {

namespace {

// One line per game: id, the other ids GAME_IS accepts, the further parts GAME_INCLUDES
// accepts, the engine, the resources that must exist, the resources that must not. "@id"
// in a resource list stands for that line's list. A first guess from the resource
// signatures engine projects use, not checked against every real game: correct it here.
constexpr const char* kGameTable = R"(
bg2  | soa  |     | bg2  | START.CHU STARTPOS.2DA STARTARE.2DA KITLIST.2DA SONGLIST.2DA | 25STWEAP.2DA
tob  | bg2  | soa | bg2  | @bg2 25STWEAP.2DA |
bg1  |      |     | bg1  | START.CHU STARTPOS.2DA STARTARE.2DA | KITLIST.2DA EXPTABLE.2DA
iwd  |      |     | iwd  | START.CHU STARTPOS.2DA STARTARE.2DA EXPTABLE.2DA MUSIC.2DA | CHMB1A1.BAM SUBRACES.2DA
how  | iwd  |     | iwd  | @iwd CHMB1A1.BAM TRACKING.2DA | SUBRACES.2DA
iwd2 |      |     | iwd2 | @iwd CHMB1A1.BAM TRACKING.2DA SUBRACES.2DA |
pst  |      |     | pst  | START.CHU STARTPOS.2DA STARTARE.2DA VAR.VAR RESDATA.INI BEAST.INI |
)";

// Games and engines that mods name but that have no line yet (no real game's data has
// been looked at for them): false, with a warning.
const char* const kUnlined[] = {"totsc", "totlm", "bgee", "bg2ee", "iwdee", "pstee", "sod",
                                "eet", "tutu", "tutu_totsc", "bgt", "ca", "iwd_in_bg2", "ee"};

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  for (std::string_view w : split_runs(s, " \t")) out.emplace_back(w);
  return out;
}

// Turns the table text into lines in table order. That order matters twice: an "@id" reference
// finds only lines above its own, and identify_game gives a tie to the earlier line.
std::vector<GameLine> parse_table() {
  std::vector<GameLine> lines;
  for (std::string_view line : split_runs(kGameTable, "\n")) {
    if (words(line).empty()) continue;
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      cells.emplace_back(line.substr(start, bar - start));
    }
    cells.emplace_back(line.substr(start));
    // Pads a short line with empty cells so that cells[5] can be read below. The id and engine
    // cells must hold a word, since at(0) throws on an empty one.
    cells.resize(6);
    GameLine g;
    g.id = words(cells[0]).at(0);
    g.is = words(cells[1]);
    g.is.insert(g.is.begin(), g.id);
    // The third cell only widens the includes: tob ends with is = {tob, bg2} and includes = {tob,
    // bg2, soa}.
    g.includes = g.is;
    for (const std::string& w : words(cells[2])) g.includes.push_back(w);
    g.engine = words(cells[3]).at(0);
    for (const std::string& w : words(cells[4])) {
      if (w[0] == '@') {
        // Copies the other line's list as already expanded, and its absent list is not taken over.
        // So tob gets the five resources of bg2 plus 25STWEAP.2DA, six in all, although bg2 itself
        // forbids that last one.
        for (const GameLine& other : lines) {
          if (other.id == w.substr(1)) {
            g.present.insert(g.present.end(), other.present.begin(), other.present.end());
          }
        }
      } else {
        g.present.push_back(w);
      }
    }
    g.absent = words(cells[5]);
    lines.push_back(std::move(g));
  }
  return lines;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

const std::vector<GameLine>& game_lines() {
  static const std::vector<GameLine> lines = parse_table();
  return lines;
}

const std::string& identify_game(TpEnv& env) {
  if (env.mod == nullptr) throw Error("GAME_IS cannot be used here");
  // An empty string is also a stored answer, so a game that matched nothing is not searched for
  // again.
  if (env.mod->game_id) return *env.mod->game_id;
  const GameLine* best = nullptr;
  for (const GameLine& g : game_lines()) {
    bool ok = true;
    for (const std::string& r : g.present) ok = ok && file_exists_in_game(env, r);
    for (const std::string& r : g.absent) ok = ok && !file_exists_in_game(env, r);
    // The strict comparison means that a later line wins only by requiring more resources than the
    // best one so far.
    if (ok && (best == nullptr || g.present.size() > best->present.size())) best = &g;
  }
  env.mod->game_id = best ? best->id : std::string();
  if (best) {
    log_only("Identified the game as [%s]\n", best->id.c_str());
  } else {
    log_only("The game matches none of the known games\n");
  }
  return *env.mod->game_id;
}

bool game_test(TpEnv& env, tp2::GameTest test, const std::string& ids) {
  const std::string& id = identify_game(env);
  // Stays null when no line matched the game; known ids then test false.
  const GameLine* game = nullptr;
  for (const GameLine& g : game_lines()) {
    if (g.id == id) game = &g;
  }
  bool result = false;
  for (const std::string& raw : words(ids)) {
    const std::string want = lower_ascii(raw);
    bool lined = false;
    for (const GameLine& g : game_lines()) {
      // GAME_IS and GAME_INCLUDES both accept any id in some line's includes as known, whichever
      // game is installed.
      if (test == tp2::GameTest::Engine ? g.engine == want : contains(g.includes, want)) lined = true;
    }
    if (!lined) {
      if (std::find(std::begin(kUnlined), std::end(kUnlined), want) == std::end(kUnlined)) {
        throw Error(strprintf("%s: no game is known as [%s]",
                              test == tp2::GameTest::Engine ? "ENGINE_IS" : "GAME_IS", raw.c_str()));
      }
      // insert().second is true only for a new id, so one id warns once even if it is named by
      // different tests.
      if (env.mod->warned_ids.insert(want).second) {
        log_and_print("WARNING: [%s] cannot be recognised yet: taken as not this game\n",
                      raw.c_str());
      }
      continue;
    }
    // Comes after the check for unknown ids, so a misspelt id is an error even on an unidentified
    // game. The loop also goes on after a match, so that later ids are checked too.
    if (game == nullptr) continue;
    switch (test) {
      case tp2::GameTest::Is: result = result || contains(game->is, want); break;
      case tp2::GameTest::Includes: result = result || contains(game->includes, want); break;
      case tp2::GameTest::Engine: result = result || game->engine == want; break;
    }
  }
  return result;
}

}  // namespace tarvo
