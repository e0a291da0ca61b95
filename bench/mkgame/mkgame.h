// tarvo-mkgame: writes a complete, invented game folder (CHITIN.KEY, plain and compressed
// archives, string tables, IDS and 2DA tables, items, spells, creatures, stores, areas,
// scripts and an override folder) from a seed and a size, for the demo and the benchmarks.
// The same seed and size always give the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/key.h"

namespace tarvo::mkgame {

// How much of everything a game holds.
struct GameSize {
  int archives = 3;  // a third of them block-compressed
  int strings = 200;
  int items = 20;
  int spells = 10;
  int creatures = 12;
  int stores = 2;
  int areas = 2;
  int scripts = 10;
  int tables = 6;    // 2DA tables besides the named ones
  int animations = 10;  // BAM
  int sounds = 10;      // WAV
  int effects = 4;      // VVC and PRO
  int tiles_min = 4;    // tiles of 5120 bytes per area tileset
  int tiles_max = 8;
  int64_t sound_bytes = 4000;      // average WAV size
  int64_t animation_bytes = 3000;  // average BAM size
  int overrides = 4;  // loose files in override/
};

// "demo", "half" or "large"; throws Error for another name.
GameSize size_named(std::string_view name);

struct Options {
  std::string out;
  GameSize size;
  uint64_t seed = 1;
  bool female = false;  // also write dialogf.tlk
};

// What was written (for the summary line and the tests).
struct Summary {
  int archives = 0;
  int compressed_archives = 0;
  int64_t archive_bytes = 0;   // on disk
  int resources = 0;           // in the KEY
  int strings = 0;
  std::vector<std::string> key_names;       // "NAME.EXT" in KEY order
  std::vector<std::string> override_files;  // file names in override/
};

// Writes the game into options.out (created if missing; existing files of the same names
// are replaced). Throws Error on any failure to write.
Summary generate(const Options& options);

// One BCS script of `blocks` blocks over the names of the game `options` describes (for the
// script benchmarks).
std::string make_big_script(const Options& options, int blocks);

// ---- pieces shared by the generator's files ----

// A small fast generator (splitmix64); the same seed gives the same sequence everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); 0 when n <= 0.
  int64_t below(int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
  // Uniform in [lo, hi].
  int64_t range(int64_t lo, int64_t hi) { return lo + below(hi - lo + 1); }
  bool chance(int percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<size_t>(below(static_cast<int64_t>(v.size())))]; }

 private:
  uint64_t state_;
};

// A seed for item `index` of kind `kind`, independent of the order things are made in.
uint64_t derive_seed(uint64_t seed, uint64_t kind, uint64_t index);

// Receives bytes in order.
using Sink = std::function<void(std::string_view)>;

// One resource to be archived. Small resources carry their bytes; bulk ones (art, sound)
// carry a header and a size, and the rest is generated while the archive is written.
struct Planned {
  std::string name;
  ResType type = 0;
  std::string bytes;        // the whole content, or the header of a bulk resource
  int64_t size = 0;         // total size
  uint64_t fill_seed = 0;   // for the bytes after `bytes`
  bool tileset = false;     // TIS: stored as a tileset of 5120-byte tiles
};

// Writes the content of `r` to `sink` in pieces of at most 64 KiB.
void emit_content(const Planned& r, const Sink& sink);

// Archive writers: the image (header, tables, data) streamed to `path` through a temporary
// file that replaces it at the end. `biff_index` goes into the locators as the games do.
// Return the size of the file written.
int64_t write_plain_biff(const std::string& path, const std::vector<const Planned*>& resources,
                         int biff_index);
int64_t write_compressed_biff(const std::string& path,
                              const std::vector<const Planned*>& resources, int biff_index);

// Whole small files, through a temporary file and a rename.
void write_whole_file(const std::string& path, std::string_view bytes);

// The encoded text form of 2DA and IDS files: 0xFF 0xFF, then the text XORed with the key.
std::string encode_text(std::string_view text);

}  // namespace tarvo::mkgame
