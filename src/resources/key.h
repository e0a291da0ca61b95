// The resource index CHITIN.KEY: which archive holds which resource, and where inside it.
// Also the fixed table of resource type codes and their three-letter extensions.
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo {

class OutputFile;

// A resource name as recorded (a KEY holds at most 8 bytes of one). It reads like a
// std::string; up to 15 bytes are kept in the object itself, so that a KEY's table of
// resources is one block of memory, half the size it takes with a std::string per name.
// Longer names (a file's name before the KEY cuts it) are kept on the heap.
class ResName {
 public:
  ResName() noexcept { set_empty(); }
  ResName(std::string_view s) { init(s.data(), s.size()); }
  ResName(const std::string& s) { init(s.data(), s.size()); }
  ResName(const char* s) : ResName(std::string_view(s)) {}
  ResName(const ResName& o) { init(o.data(), o.size()); }
  ResName(ResName&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.set_empty();
  }
  ~ResName() { release(); }
  ResName& operator=(const ResName& o) {
    if (this != &o) assign(o.data(), o.size());
    return *this;
  }
  ResName& operator=(ResName&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(raw_, o.raw_, sizeof raw_);
      o.set_empty();
    }
    return *this;
  }
  ResName& operator=(std::string_view s) { return assign(s.data(), s.size()); }
  ResName& operator=(const std::string& s) { return assign(s.data(), s.size()); }
  ResName& operator=(const char* s) { return *this = std::string_view(s); }
  ResName& assign(const char* p, size_t n);
  // The name in the 8-byte NUL-padded field at `field` (the bytes before its first NUL).
  void assign_field(const unsigned char* field) noexcept {
    release();
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | field[k];  // byte 0 lowest
    // The high bit of the byte of each NUL is set (and perhaps of bytes after the first).
    const uint64_t nul = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
    const unsigned n = nul == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(nul)) / 8;
    if (n < 8) v &= (uint64_t{1} << (8 * n)) - 1;
    std::memset(raw_, 0, sizeof raw_);
    for (int k = 0; k < 8; ++k) raw_[k] = static_cast<unsigned char>(v >> (8 * k));
    raw_[15] = static_cast<unsigned char>(15 - n);
  }

  // A name of at most 15 bytes is kept in place: data() then points at 16 readable bytes.
  static constexpr size_t kInPlace = 15;
  const char* data() const noexcept {
    return large() ? large_data() : reinterpret_cast<const char*>(raw_);
  }
  const char* c_str() const noexcept { return data(); }
  size_t size() const noexcept { return large() ? large_size() : 15u - raw_[15]; }
  size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](size_t i) const noexcept { return data()[i]; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }

  // The first 8 bytes as a little-endian number, 0 past the end: for names of at most 8 bytes.
  uint64_t prefix8() const noexcept {
    uint64_t v;
    std::memcpy(&v, large() ? large_data() : reinterpret_cast<const char*>(raw_), sizeof v);
    return v;
  }

  friend bool operator==(const ResName& a, const ResName& b) noexcept {
    // Names in place are equal when their 16 bytes are (the bytes past a name are NULs).
    if (!a.large() && !b.large()) return std::memcmp(a.raw_, b.raw_, sizeof a.raw_) == 0;
    return a.view() == b.view();
  }
  friend bool operator==(const ResName& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const ResName& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const ResName& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const ResName& a, const ResName& b) noexcept { return a.view() <=> b.view(); }
  friend std::string operator+(const ResName& a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    return out.append(a.view()).append(b);
  }
  friend std::string operator+(const ResName& a, const char* b) { return a + std::string_view(b); }
  friend std::string operator+(const ResName& a, const std::string& b) { return a + std::string_view(b); }

 private:
  // In place: the bytes, then NULs; the last byte is 15 - size (0, the NUL, at 15 bytes).
  // On the heap: the pointer, the size in the next 7 bytes, and kLarge in the last byte.
  static constexpr unsigned char kLarge = 0x80;
  bool large() const noexcept { return raw_[15] == kLarge; }
  const char* large_data() const noexcept {
    const char* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  void set_empty() noexcept {
    std::memset(raw_, 0, sizeof raw_);
    raw_[15] = 15;
  }
  size_t large_size() const noexcept;
  void init(const char* p, size_t n);
  void release() noexcept;

  alignas(8) unsigned char raw_[16];
};
std::ostream& operator<<(std::ostream& out, const ResName& name);

// A resource name of at most 8 characters; compared upper-cased.
using ResRef = ResName;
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
