// Plans a game (names, contents, which archive holds what), then writes it: archives
// streamed one after another, the KEY, the string tables and the override folder.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/bytes.h"
#include "base/error.h"
#include "base/output.h"
#include "content.h"
#include "mkgame.h"
#include "resources/key.h"
#include "resources/tlk.h"

namespace tarvo::mkgame {
namespace {

// Plans a whole game as lists of resources, splits them into archives, then writes archives, KEY,
// string tables and loose override files. make_world fixes the names first, so that contents made
// later can refer to each other. Contents are drawn from seeds that derive_seed gives per
// resource, so one resource's draws do not shift another's. Art and sound are planned as a header,
// a size and a fill seed, and emit_content makes the remaining bytes on demand, which keeps them
// out of memory. The KEY is written after the archives because it records their lengths on disk.
constexpr int64_t kTileSize = 5120;
// Keep this a multiple of 8: emit_content makes filler in 8-byte steps, and another size would cut
// a draw short at each chunk end and change the bytes.
constexpr size_t kFillChunk = 64 * 1024;

// The key of the encoded text form (a fact of the games' file format).
constexpr unsigned char kTextKey[64] = {
    0x88, 0xa8, 0x8f, 0xba, 0x8a, 0xd3, 0xb9, 0xf5, 0xed, 0xb1, 0xcf, 0xea, 0xaa, 0xe4, 0xb5, 0xfb,
    0xeb, 0x82, 0xf9, 0x90, 0xca, 0xc9, 0xb5, 0xe7, 0xdc, 0x8e, 0xb7, 0xac, 0xee, 0xf7, 0xe0, 0xca,
    0x8e, 0xea, 0xca, 0x80, 0xce, 0xc5, 0xad, 0xb7, 0xc4, 0xd0, 0x84, 0x93, 0xd5, 0xf0, 0xeb, 0xc8,
    0xb4, 0x9d, 0xcc, 0xaf, 0xa5, 0x95, 0xba, 0x99, 0x87, 0xd2, 0x9d, 0xe3, 0x91, 0xba, 0x90, 0xca};

// Kinds of seeds (derive_seed's second argument).
enum Kind : uint64_t {
  // These values feed derive_seed, so reordering or inserting kinds changes the content of
  // existing seeds; add new ones at the end.
  kStrings = 1,
  kItem,
  kSpell,
  kCreature,
  kStore,
  kArea,
  kScript,
  kTable,
  kAnimation,
  kSound,
  kEffect,
  kFill,
  kOverride,
};

// Makes one level only, so the parent must exist; generate therefore creates the output folder
// before its subfolders. An existing folder is accepted.
void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    throw Error("cannot create folder " + path + ": " + strerror(errno));
  }
}

// Pads with zeros to at least digits places: IT, 7, 5 gives IT00007.
std::string numbered(const char* prefix, int i, int digits) {
  return strprintf("%s%0*d", prefix, digits, i);
}

// A resource's group decides its archive's name; groups are archived in this order.
struct Group {
  const char* label;
  std::vector<Planned> resources;
};

}  // namespace

// While index stays below 2^40, kind and index share no bits, so under one seed each pair starts
// the generator in a different state. Its mixing maps different states to different outputs, so
// the derived seeds differ too.
uint64_t derive_seed(uint64_t seed, uint64_t kind, uint64_t index) {
  Rng r(seed * 0x100000001B3ULL ^ (kind << 40) ^ index);
  r.next();
  return r.next();
}

// The key runs over the text alone, not the two marker bytes: text bytes 0 and 64 both use key
// byte 0. XOR with the same key restores the text.
std::string encode_text(std::string_view text) {
  std::string out = "\xFF\xFF";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    out += static_cast<char>(static_cast<unsigned char>(text[i]) ^ kTextKey[i % 64]);
  }
  return out;
}

// Sends the carried bytes, then filler until r.size bytes have gone out. A small resource carries
// all of its bytes and gets no filler; carried bytes beyond r.size are cut off.
void emit_content(const Planned& r, const Sink& sink) {
  const int64_t head = std::min<int64_t>(static_cast<int64_t>(r.bytes.size()), r.size);
  for (int64_t at = 0; at < head; at += static_cast<int64_t>(kFillChunk)) {
    sink(std::string_view(r.bytes).substr(static_cast<size_t>(at),
                                          std::min<size_t>(kFillChunk, static_cast<size_t>(head - at))));
  }
  // Art- and sound-like filler: four bits of noise per byte over a slowly drifting base, so
  // that it compresses about as well as the real thing.
  Rng rng(r.fill_seed);
  std::string chunk;
  int64_t left = r.size - head;
  unsigned base = static_cast<unsigned>(rng.below(200));
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, kFillChunk));
    chunk.resize(n);
    for (size_t i = 0; i < n; i += 8) {
      const uint64_t v = rng.next();
      // About one draw in 256 picks a new base, on average every 2048 bytes. Choice, base and
      // noise come from separate bits: 0 to 7, 8 to 15 and 16 to 47.
      if ((v & 0xFF) == 0) base = static_cast<unsigned>((v >> 8) & 0xFF);
      for (size_t k = 0; k < 8 && i + k < n; ++k) {
        // The sum may pass 255 and wraps in the cast: base 250 with noise 10 gives 4.
        chunk[i + k] = static_cast<char>(base + ((v >> (4 * k + 16)) & 0x0F));
      }
    }
    sink(chunk);
    left -= static_cast<int64_t>(n);
  }
}

GameSize size_named(std::string_view name) {
  GameSize s;
  if (name == "demo") return s;
  if (name != "large" && name != "half") {
    throw Error("unknown size [" + std::string(name) + "] (demo, half or large)");
  }
  s.archives = 60;
  s.strings = 100000;
  s.items = 3500;
  s.spells = 1500;
  s.creatures = 2500;
  s.stores = 300;
  s.areas = 400;
  s.scripts = 3500;
  s.tables = 800;
  s.animations = 9000;
  s.sounds = 6000;
  s.effects = 600;
  s.tiles_min = 20;
  s.tiles_max = 100;
  s.sound_bytes = 20000;
  s.animation_bytes = 5500;
  s.overrides = 40;
  if (name == "half") {
    // Only counts are halved, 60 archives to 30; tile ranges and average byte sizes stay, so
    // single resources are as large as in the large game.
    for (int* n : {&s.archives, &s.strings, &s.items, &s.spells, &s.creatures, &s.stores,
                   &s.areas, &s.scripts, &s.tables, &s.animations, &s.sounds, &s.effects,
                   &s.overrides}) {
      *n /= 2;
    }
  }
  return s;
}

// Names depend on the size alone, not on the seed. The tables list stays empty here; generate
// fills it.
World make_world(const GameSize& size) {
  World world;
  world.strings = std::max(size.strings, 1);
  for (int i = 1; i <= size.items; ++i) world.items.push_back(numbered("IT", i, 5));
  for (int i = 1; i <= size.spells; ++i) world.spells.push_back(numbered("SP", i, 5));
  for (int i = 1; i <= size.creatures; ++i) world.creatures.push_back(numbered("CR", i, 5));
  for (int i = 1; i <= size.stores; ++i) world.stores.push_back(numbered("ST", i, 4));
  // Four digits leave room for the MP that generate appends for the area's MOS: AR0001MP has eight
  // characters, the most a resource name can have in the KEY format.
  for (int i = 1; i <= size.areas; ++i) world.areas.push_back(numbered("AR", i, 4));
  for (int i = 1; i <= size.scripts; ++i) world.scripts.push_back(numbered("SC", i, 5));
  for (int i = 1; i <= size.animations; ++i) world.animations.push_back(numbered("AN", i, 5));
  for (int i = 1; i <= size.sounds; ++i) world.sounds.push_back(numbered("SN", i, 5));
  for (int i = 1; i <= size.effects; ++i) world.effects.push_back(numbered("VV", i, 5));

  return world;
}

// Builds the names again from the size and writes nothing, so it needs no output folder. Its world
// has no table names.
std::string make_big_script(const Options& options, int blocks) {
  const World world = make_world(options.size);
  Rng rng(derive_seed(options.seed, kScript, 0xB16));
  return make_script(world, rng, blocks);
}

Summary generate(const Options& options) {
  const GameSize& size = options.size;
  const uint64_t seed = options.seed;
  if (options.out.empty()) throw Error("no output folder given");
  make_dir(options.out);
  make_dir(options.out + "/data");
  make_dir(options.out + "/override");

  World world = make_world(size);

  std::vector<Group> groups;
  auto small = [](std::string name, const char* ext, std::string bytes) {
    Planned p;
    p.name = std::move(name);
    p.type = type_of_ext(ext);
    // Must come before the move below, which gives the text away.
    p.size = static_cast<int64_t>(bytes.size());
    p.bytes = std::move(bytes);
    return p;
  };
  auto bulk = [](std::string name, const char* ext, int64_t bytes, uint64_t fill) {
    Planned p;
    p.name = std::move(name);
    p.type = type_of_ext(ext);
    p.size = bytes;
    p.bytes = bulk_header(ext, bytes);
    p.fill_seed = fill;
    return p;
  };

  // Symbol and data tables.
  {
    Group g{"Tables", {}};
    for (const IdsFile& f : ids_files()) {
      g.resources.push_back(small(f.name, "IDS", f.encoded ? encode_text(f.text) : f.text));
    }
    static const char* const named[] = {"TVLEVELS", "TVPRICES", "TVNAMES", "TVLOOT"};
    // The four named tables come on top of size.tables, so index 4 becomes TB00001. Indexes 1, 5,
    // 9 and so on (TVPRICES, TB00002) are encoded, so both text forms occur.
    const int total = size.tables + 4;
    for (int i = 0; i < total; ++i) {
      Rng rng(derive_seed(seed, kTable, static_cast<uint64_t>(i)));
      const std::string name = i < 4 ? named[i] : numbered("TB", i - 3, 5);
      std::string text = make_2da(rng, static_cast<int>(rng.range(3, 40)), static_cast<int>(rng.range(1, 8)));
      g.resources.push_back(small(name, "2DA", i % 4 == 1 ? encode_text(text) : text));
      // Has to be complete before the groups below are made, since their contents are built from
      // world.
      world.tables.push_back(name);
    }
    for (const auto& [file, text] : kit_tables()) {
      // Splits at the last dot, which each name must have: KITLIST.2DA gives KITLIST and 2DA.
      const size_t dot = file.rfind('.');
      g.resources.push_back(small(file.substr(0, dot), file.substr(dot + 1).c_str(), text));
    }
    groups.push_back(std::move(g));
  }
  {
    Group g{"Items", {}};
    for (size_t i = 0; i < world.items.size(); ++i) {
      Rng rng(derive_seed(seed, kItem, i));
      g.resources.push_back(small(world.items[i], "ITM", make_item(world, rng)));
    }
    groups.push_back(std::move(g));
  }
  {
    Group g{"Spells", {}};
    for (size_t i = 0; i < world.spells.size(); ++i) {
      Rng rng(derive_seed(seed, kSpell, i));
      g.resources.push_back(small(world.spells[i], "SPL", make_spell(world, rng)));
    }
    groups.push_back(std::move(g));
  }
  {
    Group g{"Creatures", {}};
    for (size_t i = 0; i < world.creatures.size(); ++i) {
      Rng rng(derive_seed(seed, kCreature, i));
      // pick needs a non-empty list, so without scripts the creature gets an empty script name.
      const std::string script = world.scripts.empty() ? std::string() : rng.pick(world.scripts);
      g.resources.push_back(small(world.creatures[i], "CRE", make_creature(world, rng, script)));
    }
    for (size_t i = 0; i < world.stores.size(); ++i) {
      Rng rng(derive_seed(seed, kStore, i));
      g.resources.push_back(small(world.stores[i], "STO", make_store(world, rng)));
    }
    groups.push_back(std::move(g));
  }
  {
    Group g{"Scripts", {}};
    for (size_t i = 0; i < world.scripts.size(); ++i) {
      Rng rng(derive_seed(seed, kScript, i));
      g.resources.push_back(small(world.scripts[i], "BCS", make_script(world, rng, static_cast<int>(rng.range(1, 12)))));
    }
    groups.push_back(std::move(g));
  }
  {
    Group g{"Areas", {}};
    for (size_t i = 0; i < world.areas.size(); ++i) {
      Rng rng(derive_seed(seed, kArea, i));
      const std::string& name = world.areas[i];
      // One count serves both WED and TIS, so that the two agree: 6 tiles make a tileset of 30720
      // bytes.
      const int64_t tiles = rng.range(size.tiles_min, size.tiles_max);
      g.resources.push_back(small(name, "ARE", make_area(world, rng, name)));
      g.resources.push_back(small(name, "WED", make_wed(name, tiles)));
      // Fill indexes are spaced four per area so that they do not collide: area index 2 uses 8
      // here and 9 for its MOS.
      Planned tis = bulk(name, "TIS", tiles * kTileSize, derive_seed(seed, kFill, i * 4));
      tis.tileset = true;
      g.resources.push_back(std::move(tis));
      g.resources.push_back(bulk(name + "MP", "MOS", rng.range(8000, 40000), derive_seed(seed, kFill, i * 4 + 1)));
      g.resources.push_back(small(name, "BCS", make_script(world, rng, static_cast<int>(rng.range(2, 8)))));
    }
    groups.push_back(std::move(g));
  }
  {
    Group g{"Anims", {}};
    for (size_t i = 0; i < world.animations.size(); ++i) {
      Rng rng(derive_seed(seed, kAnimation, i));
      // Uniform from a quarter to seven quarters of the average, which keeps the mean there: 3000
      // gives 750 to 5250.
      const int64_t bytes = rng.range(size.animation_bytes / 4, size.animation_bytes * 7 / 4);
      g.resources.push_back(bulk(world.animations[i], "BAM", bytes, rng.next()));
    }
    groups.push_back(std::move(g));
  }
  {
    Group g{"Sounds", {}};
    for (size_t i = 0; i < world.sounds.size(); ++i) {
      Rng rng(derive_seed(seed, kSound, i));
      const int64_t bytes = rng.range(size.sound_bytes / 4, size.sound_bytes * 7 / 4);
      g.resources.push_back(bulk(world.sounds[i], "WAV", bytes, rng.next()));
    }
    for (size_t i = 0; i < world.effects.size(); ++i) {
      Rng rng(derive_seed(seed, kEffect, i));
      g.resources.push_back(bulk(world.effects[i], "VVC", rng.range(200, 600), rng.next()));
      g.resources.push_back(bulk(numbered("PR", static_cast<int>(i) + 1, 5), "PRO", rng.range(256, 512), rng.next()));
    }
    groups.push_back(std::move(g));
  }

  // Archive assignment: in group order, each archive takes about an equal share of the bytes
  // that are left, within the format's entry limits.
  struct Archive {
    std::string label;
    // Points into the groups' resource vectors, which must not change until the archives are
    // written.
    std::vector<const Planned*> resources;
  };
  std::vector<Archive> archives;
  int64_t remaining = 0;
  for (const Group& g : groups) {
    for (const Planned& p : g.resources) remaining += p.size;
  }
  const int wanted = std::max(size.archives, 1);
  {
    Archive current;
    int64_t bytes = 0;
    int files = 0;
    int tilesets = 0;
    for (const Group& g : groups) {
      bool group_start = true;
      for (const Planned& p : g.resources) {
        // Includes the archive being filled. Entry limits can force more archives than wanted;
        // this then drops to 0 or below, and only those limits still close an archive.
        const int left_archives = wanted - static_cast<int>(archives.size());
        // An equal share of what is not yet in a closed archive: 900 bytes for 3 archives give
        // 300, and if the first closes at 360, the next target is 540 / 2 = 270. The last planned
        // archive has no byte target.
        const int64_t target = left_archives > 1 ? (remaining + bytes) / left_archives : INT64_MAX;
        // A new kind of content starts a new archive unless the current one is still small.
        const bool full = (p.tileset ? tilesets >= 63 : files >= 16000) ||
                          (left_archives > 1 && (bytes >= target || (group_start && bytes >= target / 3)));
        group_start = false;
        // A target near 0 makes even an empty archive count as full, so the empty check prevents
        // writing one without resources.
        if (!current.resources.empty() && full) {
          archives.push_back(std::move(current));
          current = Archive{};
          bytes = files = tilesets = 0;
        }
        if (current.resources.empty()) current.label = g.label;
        current.resources.push_back(&p);
        bytes += p.size;
        remaining -= p.size;
        (p.tileset ? tilesets : files) += 1;
      }
    }
    if (!current.resources.empty()) archives.push_back(std::move(current));
  }

  Summary summary;
  Key key;
  std::vector<int> label_counts(archives.size(), 0);
  for (size_t b = 0; b < archives.size(); ++b) {
    const Archive& a = archives[b];
    int n = 0;
    for (size_t k = 0; k < b; ++k) n += archives[k].label == a.label ? 1 : 0;
    const std::string file = strprintf("%s%02d.bif", a.label.c_str(), n);
    // Archives 1, 4, 7 and so on: 20 out of 60, and none when there is a single archive.
    const bool compressed = b % 3 == 1;
    const std::string disk = options.out + "/data/" + file;
    const int64_t written = compressed ? write_compressed_biff(disk, a.resources, static_cast<int>(b))
                                       : write_plain_biff(disk, a.resources, static_cast<int>(b));
    BiffEntry entry;
    entry.length = written;
    entry.name = "data\\" + file;
    entry.locations = 1;
    key.biffs.push_back(entry);
    summary.archive_bytes += written;
    summary.compressed_archives += compressed ? 1 : 0;
    // KEY entries in archive order: files first, then tilesets, as in the archive.
    int fi = 0;
    int ti = 0;
    // Files count from 0 and tilesets from 1, each on its own: ARE, WED, TIS, MOS, BCS get file
    // indexes 0, 1, 2, 3 and tileset index 1. The numbers must match the order inside the archive.
    for (int pass = 0; pass < 2; ++pass) {
      for (const Planned* p : a.resources) {
        if (p->tileset != (pass == 1)) continue;
        KeyResource r;
        r.name = p->name;
        r.type = p->type;
        r.biff_index = static_cast<int>(b);
        if (p->tileset) {
          r.tileset_index = ++ti;
        } else {
          r.file_index = fi++;
        }
        key.resources.push_back(r);
        summary.key_names.push_back(p->name + "." + ext_of_type(p->type));
      }
    }
  }
  summary.archives = static_cast<int>(archives.size());
  summary.resources = static_cast<int>(key.resources.size());
  write_whole_file(options.out + "/CHITIN.KEY", encode_key(key));

  const Tlk male = make_tlk(world, seed, false);
  write_whole_file(options.out + "/dialog.tlk", encode_tlk(male));
  if (options.female) {
    write_whole_file(options.out + "/dialogf.tlk", encode_tlk(make_tlk(world, seed, true)));
  }
  summary.strings = static_cast<int>(male.size());

  // Loose files: changed copies of archived items (one under a lower-case name), a changed
  // script, and new tables.
  for (int i = 0; i < size.overrides; ++i) {
    Rng rng(derive_seed(seed, kOverride, static_cast<uint64_t>(i)));
    std::string name;
    std::string bytes;
    // Four overrides give two items, a script and a table. The continue statements skip the whole
    // round, so a game without items or scripts gets fewer files than size.overrides.
    switch (i % 4) {
      case 0:
      case 1:
        if (world.items.empty()) continue;
        // Takes an archived name, starting over when i passes the item count; the content is drawn
        // afresh from the override seed.
        name = world.items[static_cast<size_t>(i) % world.items.size()] + ".ITM";
        bytes = make_item(world, rng);
        write_i32(bytes, 0x34, 1 + i);  // a price the archived copy does not have
        if (i % 4 == 1) {
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        break;
      case 2:
        if (world.scripts.empty()) continue;
        name = world.scripts[static_cast<size_t>(i) % world.scripts.size()] + ".BCS";
        bytes = make_script(world, rng, 2);
        break;
      default:
        name = numbered("TVNEW", i / 4 + 1, 2) + ".2DA";
        bytes = make_2da(rng, 5, 3);
    }
    write_whole_file(options.out + "/override/" + name, bytes);
    summary.override_files.push_back(name);
  }
  return summary;
}

}  // namespace tarvo::mkgame
