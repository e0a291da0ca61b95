// The resource index CHITIN.KEY: which archive holds which resource, and where inside it.
// Also the fixed table of resource type codes and their three-letter extensions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo {

class OutputFile;

// A resource name of at most 8 characters; compared upper-cased.
using ResRef = std::string;
// A 16-bit resource type code (see the table in key.cpp).
using ResType = uint16_t;

// One row of the type table.
struct ResTypeRow {
  ResType code;
  const char* ext;
};
// The 31 known types, in increasing code order.
const std::vector<ResTypeRow>& res_type_table();

// The table's extension, or "0x%X" of the code for a code not in the table.
std::string ext_of_type(int code);
// The code of the upper-cased extension. An unknown extension prints
// "ERROR: unknown resource extension [%s]\n" and throws NotFound.
ResType type_of_ext(std::string_view ext);
// The same without the message; false for an unknown extension.
bool try_type_of_ext(std::string_view ext, ResType& code);

struct BiffEntry {
  int64_t length = 0;  // archive size in bytes as recorded
  std::string name;    // archive path as recorded (e.g. data\AREA000A.bif)
  int locations = 0;   // 16-bit location flags, kept unchanged
};

struct KeyResource {
  ResRef name;  // as recorded
  ResType type = 0;
  int file_index = 0;     // 14 bits
  int tileset_index = 0;  // 6 bits; tileset numbers in a KEY start at 1
  int biff_index = 0;     // 12 bits
};

// (name as recorded, extension) -> index into a KEY's resources. The later of two equal pairs
// wins. It is built from the resources at the first lookup, so a run that never looks a
// resource up by name (listings, string commands) never pays for it: an open-addressing table
// of resource numbers that compares the resources themselves.
class KeyIndex {
 public:
  // Indexes `resources` (which must stay in place and unchanged while the index is used) at
  // the first find().
  void index_when_needed() {
    slots_.clear();
    wanted_ = true;
  }
  void clear() {
    slots_.clear();
    wanted_ = false;
  }
  // Whether it indexes nothing (keys built by remove_biff/make_biff).
  bool empty() const { return !wanted_; }
  // The number of the resource (name, type), or -1.
  int64_t find(const std::vector<KeyResource>& resources, std::string_view name,
               ResType type) const;
  // Whether every (name, type) pair of `resources` is there once (indexing them if needed);
  // false when it indexes nothing and there are resources.
  bool all_unique(const std::vector<KeyResource>& resources) const;

 private:
  void build(const std::vector<KeyResource>& resources) const;

  bool wanted_ = false;
  mutable std::vector<uint32_t> slots_;  // resource number + 1; 0 for none
  mutable bool duplicates_ = false;      // a pair was found twice when building
};

struct Key {
  std::vector<BiffEntry> biffs;
  std::vector<KeyResource> resources;
  // See KeyIndex; empty in keys built by remove_biff/make_biff.
  KeyIndex lookup;
  // The file it was read from (for messages); empty for built keys.
  std::string path;
};

// The `lookup` key of a (name, extension) pair (names never hold NUL bytes).
std::string lookup_key(std::string_view name, std::string_view ext);
// Makes key.lookup index key.resources.
void rebuild_lookup(Key& key);

Key empty_key();

// Decodes a CHITIN.KEY image. Every count, offset and archive index is checked: a malformed
// image throws Error naming `path`. Prints "[%s] %d BIFFs, %d resources\n".
Key read_key(const std::string& path, std::string_view bytes);

// The canonical file image of `key`: header, archive table, names, resource table.
std::string encode_key(const Key& key);
// Writes encode_key(key) to `out`, closes it, prints "KEY saved (%d biffs, %d resources)\n".
void write_key(const Key& key, OutputFile& out);
// open_for_writing(path) (with backup, binary) then write_key. Used by --make-biff and
// --remove-biff with path "CHITIN.KEY" (the current folder).
void save_key(const Key& key, const std::string& path);

// The resource for (name, ext): the pair as given first, then both upper-cased.
// find_resource throws NotFound; try_find_resource returns nullptr.
const KeyResource& find_resource(const Key& key, std::string_view name, std::string_view ext);
const KeyResource* try_find_resource(const Key& key, std::string_view name, std::string_view ext);

struct ResourceLocation {
  std::string biff_path;  // archive name with ":" and "\" turned into "/"
  int file_index = 0;
  int tileset_index = 0;
};
// Where (name, ext) lies. Throws NotFound when the KEY does not list it, and Error when its
// archive index is out of range or its archive path would leave the game folder (absolute
// or with a ".." component).
ResourceLocation resource_location(const Key& key, std::string_view name, std::string_view ext);
// The archive path of `entry` with "/" separators (":" and "\" replaced).
std::string archive_path(const BiffEntry& entry);
// An archive path as it is opened under the game folder (or a CD folder): separators ("/",
// "\\", ":") made "/", empty and "." names dropped, ".." taking the name before it away. A
// leading separator (the Mac form ":data:x.bif", or "\\data\\x.bif") still names a file in the
// folder. nullopt when the path climbs above the folder or names no file in it.
std::optional<std::string> normalised_archive_path(std::string_view path);
bool is_safe_archive_path(std::string_view path);
// Whether an archive name given by the user names the archive recorded in the KEY: compared
// upper-cased after normalisation, so "data/x.bif" and "data\\X.BIF" are one archive.
bool same_archive_name(std::string_view recorded, std::string_view wanted);

// "NAME.EXT" for every resource, in `resources` order.
std::vector<std::string> resource_names(const Key& key);

// A new Key without the archive `name` (compared upper-cased; the last match) and its
// resources; later archive indexes move down by one. The lookup table is left empty.
// Throws Error "BIFF not found in KEY (try --list-biffs)".
Key remove_biff(const Key& key, std::string_view name);
// --remove-biff: remove_biff, then the result saved to CHITIN.KEY in the current folder
// (with backup). Nothing is written when the archive is not in the KEY. `key` is unchanged.
void remove_biff_command(const Key& key, std::string_view name);

}  // namespace tarvo
