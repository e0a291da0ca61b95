// The generator's invented content: symbol tables, texts and the binary and text formats of
// items, spells, creatures, stores, areas, scripts and tables.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mkgame.h"
#include "resources/tlk.h"

namespace tarvo::mkgame {

// The names a game's resources are known by, so that contents can refer to each other.
struct World {
  std::vector<std::string> items, spells, creatures, stores, areas, scripts, sounds,
      animations, effects, tables;
  int strings = 0;  // string-table entries
};

// The names of the resources of a game of `size`.
World make_world(const GameSize& size);

// One IDS file: its resource name and text (header line first).
struct IdsFile {
  std::string name;
  std::string text;
  bool encoded = false;  // shipped in the encoded text form
};
// Every IDS table the game holds, ACTION and TRIGGER with signatures.
std::vector<IdsFile> ids_files();

// The tables in which a kit has a line, a column or an entry (KITLIST.2DA, WEAPPROF.2DA,
// 25STWEAP.2DA, KIT.IDS ...), each holding the game's one kit, TVWARDEN: (NAME.EXT, text).
std::vector<std::pair<std::string, std::string>> kit_tables();

// An invented word and sentence (plain ASCII letters, blanks and punctuation).
std::string word(Rng& rng);
std::string sentence(Rng& rng, int min_words, int max_words);

// The string tables: entry i of the female table is entry i of the male one with its
// gendered words changed. Sounds name entries of `world.sounds`.
Tlk make_tlk(const World& world, uint64_t seed, bool female);

std::string make_item(const World& world, Rng& rng);
std::string make_spell(const World& world, Rng& rng);
std::string make_creature(const World& world, Rng& rng, const std::string& script);
std::string make_store(const World& world, Rng& rng);
std::string make_area(const World& world, Rng& rng, const std::string& name);
std::string make_wed(const std::string& name, int64_t tiles);
// BCS text in the layout the script writer produces (BG style).
std::string make_script(const World& world, Rng& rng, int blocks);
// A 2DA table of invented rows and columns.
std::string make_2da(Rng& rng, int rows, int columns);
// The header of a bulk resource of `ext` (BAM, WAV, MOS, VVC, PRO) of `size` bytes.
std::string bulk_header(const std::string& ext, int64_t size);

}  // namespace tarvo::mkgame
