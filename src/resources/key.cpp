/*
 * Decodes a KEY image into archives and resources, encodes such a key back into an image, and
 * resolves a resource name to an archive path and indexes inside it. read_key fills the vectors
 * and only marks the lookup as wanted; the first search builds a hash table of positions into
 * key.resources, so that vector must not change afterwards without rebuild_lookup. A location
 * request goes from resource_location through find_resource to KeyIndex::find, and the recorded
 * archive path is then normalised or refused. Removing an archive makes a new Key with renumbered
 * indexes and no lookup, which can be saved but not searched by name.
 */
#include "resources/key.h"

#include <cctype>
#include <cstring>
#include <ostream>

#include "base/text.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/timings.h"
#include "resources/text_hash.h"

namespace tarvo {
namespace {

constexpr std::string_view kKeySignature = "KEY V1  ";
// The header is the 8-byte signature and four 32-bit numbers: 8 + 4 * 4 = 24. An archive entry is
// 4 + 4 + 2 + 2 = 12 bytes, and a resource entry is an 8-byte name, a 2-byte type and a 4-byte
// locator, 14 in all.
constexpr int64_t kHeaderSize = 24;
constexpr int64_t kArchiveEntrySize = 12;
constexpr int64_t kResourceEntrySize = 14;
// These three limits are the widths of the locator's fields, 14 + 6 + 12 = 32 bits. The first two
// also serve as masks when decoding, so they must stay of the form 2^n - 1.
constexpr int kMaxFileIndex = (1 << 14) - 1;
constexpr int kMaxTilesetIndex = (1 << 6) - 1;
constexpr int kMaxBiffIndex = (1 << 12) - 1;

// Throws unless a table of `count` entries of `entry_size` bytes at `off` fits in `size`.
void check_table(const std::string& path, const char* what, int64_t size, int64_t off,
                 int64_t count, int64_t entry_size) {
  // The order matters: once `off` is known to lie in 0..size, the subtraction cannot go negative,
  // and dividing avoids a product that could overflow. With size 100, off 24 and 12-byte entries,
  // 76 / 12 = 6, so 6 entries pass and 7 throw.
  if (off < 0 || off > size || count > (size - off) / entry_size) {
    throw Error(strprintf("[%s]: KEY %s (%lld entries at offset %lld) goes past the end of the "
                          "file (%lld bytes)",
                          path.c_str(), what, static_cast<long long>(count),
                          static_cast<long long>(off), static_cast<long long>(size)));
  }
}

}  // namespace

// Overwrites raw_ without freeing anything, so it may only run on an object that owns no heap
// block, as in the constructors.
void ResName::init(const char* p, size_t n) {
  if (n <= 15) {
    std::memset(raw_, 0, sizeof raw_);
    if (n > 0) std::memcpy(raw_, p, n);
    // The last byte holds the unused room, which runs from 15 for an empty name to 0 for 15 bytes.
    // It therefore never equals kLarge (0x80), and at 15 bytes it doubles as the terminating NUL.
    raw_[15] = static_cast<unsigned char>(15 - n);
    return;
  }
  char* heap = new char[n + 1];
  std::memcpy(heap, p, n);
  heap[n] = '\0';
  std::memcpy(raw_, &heap, sizeof heap);
  // The size goes into bytes 8 to 14, lowest byte first; byte 15 is left for the tag. A size of
  // 300 (0x12C) stores 0x2C in byte 8 and 0x01 in byte 9.
  for (int k = 0; k < 7; ++k) raw_[8 + k] = static_cast<unsigned char>(static_cast<uint64_t>(n) >> (8 * k));
  raw_[15] = kLarge;
}

// Leaves raw_ as it was, still tagged as large, so the caller must overwrite it at once or be the
// destructor; a second release would free the block twice.
void ResName::release() noexcept {
  if (large()) delete[] large_data();
}

ResName& ResName::assign(const char* p, size_t n) {
  if (n <= 15 && !large()) {
    // In place; `p` may point into this name.
    std::memmove(raw_, p, n);
    // Bytes past the name must be NULs: operator== compares all 16 bytes of names kept in place,
    // and the hash reads the first 8 whatever the length. Remains of a longer old name would break
    // both.
    std::memset(raw_ + n, 0, 15 - n);
    raw_[15] = static_cast<unsigned char>(15 - n);
    return *this;
  }
  // The new value is complete before the old block is freed by the move, so `p` may point into
  // this name here too, and a failed allocation leaves the name as it was.
  ResName copy(std::string_view(p, n));
  return *this = std::move(copy);
}

size_t ResName::large_size() const noexcept {
  uint64_t n = 0;
  // Starts from the highest of the seven bytes, the reverse of how init spreads them.
  for (int k = 6; k >= 0; --k) n = (n << 8) | raw_[8 + k];
  return static_cast<size_t>(n);
}

std::ostream& operator<<(std::ostream& out, const ResName& name) { return out << name.view(); }

// The table is created at the first call and lives until the program ends, so references to it and
// the `ext` pointers in its rows stay valid.
const std::vector<ResTypeRow>& res_type_table() {
  static const std::vector<ResTypeRow> table = {
      {1, "BMP"},    {2, "MVE"},    {4, "WAV"},    {5, "WFX"},    {6, "PLT"},
      {1000, "BAM"}, {1001, "WED"}, {1002, "CHU"}, {1003, "TIS"}, {1004, "MOS"},
      {1005, "ITM"}, {1006, "SPL"}, {1007, "BCS"}, {1008, "IDS"}, {1009, "CRE"},
      {1010, "ARE"}, {1011, "DLG"}, {1012, "2DA"}, {1013, "GAM"}, {1014, "STO"},
      {1015, "WMP"}, {1016, "EFF"}, {1017, "BS"},  {1018, "CHR"}, {1019, "VVC"},
      {1020, "VEF"}, {1021, "PRO"}, {1022, "BIO"}, {1100, "BAH"}, {2050, "INI"},
      {2051, "SRC"},
  };
  return table;
}

// A code outside the table gets upper-case hex digits without padding: 2000 gives "0x7D0".
// type_named_exactly relies on this form to turn such a text back into its code.
std::string ext_of_type(int code) {
  for (const ResTypeRow& row : res_type_table()) {
    if (row.code == code) return row.ext;
  }
  return strprintf("0x%X", static_cast<unsigned>(code));
}

// `code` is written only when a row matches. An empty extension matches no row.
bool try_type_of_ext(std::string_view ext, ResType& code) {
  // upper_ascii(ext) == row.ext, compared in place: most rows differ at the first letter.
  auto same = [&](const char* row_ext) {
    for (char c : ext) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      // Testing for the row's end first stops the walk at its NUL: "ITMX" fails here at the X,
      // while "IT" gets through the loop and fails at the final test because the M is left over.
      if (*row_ext == '\0' || c != *row_ext) return false;
      ++row_ext;
    }
    return *row_ext == '\0';
  };
  for (const ResTypeRow& row : res_type_table()) {
    if (same(row.ext)) {
      code = row.code;
      return true;
    }
  }
  return false;
}

ResType type_of_ext(std::string_view ext) {
  ResType code = 0;
  if (try_type_of_ext(ext, code)) return code;
  std::string u = upper_ascii(ext);
  log_and_print("ERROR: unknown resource extension [%s]\n", u.c_str());
  throw NotFound(strprintf("unknown resource extension [%s]", u.c_str()));
}

std::string lookup_key(std::string_view name, std::string_view ext) {
  std::string k;
  k.reserve(name.size() + ext.size() + 1);
  k.append(name);
  // The NUL keeps the boundary between the two parts, so ("AB", "C") and ("A", "BC") give
  // different keys.
  k.push_back('\0');
  k.append(ext);
  return k;
}

// Nothing is indexed yet: this drops the old slots and lets the next search build new ones. It has
// to be called again after key.resources changes, since the slots hold positions in it.
void rebuild_lookup(Key& key) { key.lookup.index_when_needed(); }

namespace {

// Names of at most 8 bytes (every name a KEY holds) hash as one number: their bytes, little
// endian; longer ones through text_hash.
uint32_t short_name_hash(uint64_t bytes, size_t size, ResType type) {
  // The size is at most 8, so it fits in the low byte beneath the shifted type and the two cannot
  // overlap. The 128-bit product is folded by xoring its halves, which lets the high bits affect
  // the low ones that the slot mask keeps.
  const unsigned __int128 r = static_cast<unsigned __int128>(bytes ^ 0xa0761d6478bd642full) *
                              ((static_cast<uint64_t>(type) << 8 | size) ^ 0xe7037ed1a0b428dbull);
  return static_cast<uint32_t>(static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64));
}

uint32_t resource_hash(std::string_view name, ResType type) {
  if (name.size() <= 8) {
    uint64_t v = 0;
    // Must give the same number as ResName::prefix8, because build hashes the recorded ResName
    // while find hashes a string_view. "AB" gives 0x4241 both ways, the missing bytes counting as
    // zero.
    for (size_t i = 0; i < name.size(); ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(name[i])) << (8 * i);
    return short_name_hash(v, name.size(), type);
  }
  // Multiplying by an odd constant maps different types to different 32-bit values, so one name
  // under two types gets two different hashes.
  return text_hash(name) ^ (static_cast<uint32_t>(type) * 0x9E3779B1u);
}

uint32_t resource_hash(const ResName& name, ResType type) {
  const size_t n = name.size();
  return n <= 8 ? short_name_hash(name.prefix8(), n, type) : resource_hash(name.view(), type);
}

// The type code whose extension is exactly `ext` (ext_of_type(code) == ext).
bool type_named_exactly(std::string_view ext, ResType& code) {
  for (const ResTypeRow& row : res_type_table()) {
    if (ext == row.ext) {
      code = row.code;
      return true;
    }
  }
  // "0x%X" of a code outside the table
  if (ext.size() < 3 || ext.size() > 6 || ext.substr(0, 2) != "0x") return false;
  unsigned v = 0;
  for (char c : ext.substr(2)) {
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<unsigned>(c - 'A' + 10);
    else return false;
  }
  // Formatting the code again accepts only the spelling ext_of_type would produce. "0x0A" is
  // refused because 10 prints as "0xA", and "0x3ED" because 1005 is in the table as ITM.
  if (v > 0xFFFF || ext_of_type(static_cast<int>(v)) != ext) return false;
  code = static_cast<ResType>(v);
  return true;
}

}  // namespace

// Uses linear probing over a power-of-two table, so that `& mask` can replace a modulo. The table
// is at least twice as large as the resource count (100 resources get 256 slots), so there is
// always a free slot to end a probe. It is const because only mutable members change.
void KeyIndex::build(const std::vector<KeyResource>& resources) const {
  size_t n = 16;
  while (n < 2 * resources.size()) n *= 2;
  slots_.assign(n, 0);
  duplicates_ = false;
  const size_t mask = n - 1;
  for (size_t i = 0; i < resources.size(); ++i) {
    const KeyResource& r = resources[i];
    for (size_t s = resource_hash(r.name, r.type) & mask;; s = (s + 1) & mask) {
      if (slots_[s] == 0) {
        // Slots hold the position plus one, since 0 marks a free slot.
        slots_[s] = static_cast<uint32_t>(i + 1);
        break;
      }
      const KeyResource& o = resources[slots_[s] - 1];
      if (o.type == r.type && o.name == r.name) {  // the later pair wins
        // Overwriting the slot in place keeps the probe chain intact for pairs stored further
        // along, and makes find return the later resource. The flag is what all_unique reports.
        slots_[s] = static_cast<uint32_t>(i + 1);
        duplicates_ = true;
        break;
      }
    }
  }
}

int64_t KeyIndex::find(const std::vector<KeyResource>& resources, std::string_view name,
                       ResType type) const {
  // Returning early for an empty vector also avoids building a table for nothing.
  if (!wanted_ || resources.empty()) return -1;
  // The first search fills the slots even though the method is const. Code that searches one key
  // from several threads must have this done before they start.
  if (slots_.empty()) build(resources);
  const size_t mask = slots_.size() - 1;
  // A free slot ends the search: build would have put the pair there, and slots are never emptied
  // one by one. The comparison is case-sensitive, so any folding of case is up to the caller.
  for (size_t s = resource_hash(name, type) & mask; slots_[s] != 0; s = (s + 1) & mask) {
    const size_t i = slots_[s] - 1;
    if (i < resources.size() && resources[i].type == type && resources[i].name == name) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

bool KeyIndex::all_unique(const std::vector<KeyResource>& resources) const {
  // No resources means no duplicates, whether or not the index is wanted, so this test comes
  // before the one on wanted_.
  if (resources.empty()) return true;
  if (!wanted_) return false;
  if (slots_.empty()) build(resources);
  return !duplicates_;
}

Key empty_key() { return Key{}; }

Key read_key(const std::string& path, std::string_view bytes) {
  return timed("unmarshal KEY", [&] {
    if (bytes.size() < kKeySignature.size() || bytes.substr(0, kKeySignature.size()) != kKeySignature) {
      throw Error("not a valid KEY file (wrong sig)");
    }
    const int64_t size = static_cast<int64_t>(bytes.size());
    if (size < kHeaderSize) {
      throw Error(strprintf("[%s]: KEY header is truncated (%lld of %lld bytes)", path.c_str(),
                            static_cast<long long>(size), static_cast<long long>(kHeaderSize)));
    }
    const int64_t n = read_u32(bytes, 8);
    const int64_t m = read_u32(bytes, 12);
    const int64_t biff_off = read_u32(bytes, 16);
    const int64_t res_off = read_u32(bytes, 20);
    // Both tables are checked before anything is sized from their counts, so a corrupt count
    // throws here instead of causing a huge allocation or a read past the image.
    check_table(path, "resource table", size, res_off, m, kResourceEntrySize);
    check_table(path, "archive table", size, biff_off, n, kArchiveEntrySize);

    Key key;
    key.path = path;
    // The resource table lies inside the image (check_table): its fields are read in place.
    key.resources.resize(static_cast<size_t>(m));
    const auto* row = reinterpret_cast<const unsigned char*>(bytes.data() + res_off);
    for (KeyResource& r : key.resources) {
      r.name.assign_field(row);
      r.type = static_cast<ResType>(row[8] | (row[9] << 8));
      const uint32_t locator = static_cast<uint32_t>(row[10]) | (static_cast<uint32_t>(row[11]) << 8) |
                               (static_cast<uint32_t>(row[12]) << 16) |
                               (static_cast<uint32_t>(row[13]) << 24);
      // Bits 0 to 13 are the file index, 14 to 19 the tileset index and 20 to 31 the archive
      // index. For example 0x304005 is file 5, tileset 1, archive 3. The last shift needs no mask
      // because only 12 bits remain.
      r.file_index = static_cast<int>(locator & kMaxFileIndex);
      r.tileset_index = static_cast<int>((locator >> 14) & kMaxTilesetIndex);
      r.biff_index = static_cast<int>(locator >> 20);
      row += kResourceEntrySize;
    }
    key.biffs.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = biff_off + i * kArchiveEntrySize;
      BiffEntry b;
      b.length = read_u32(bytes, at);
      const int64_t name_off = read_u32(bytes, at + 4);
      const int64_t name_len = read_u16(bytes, at + 8);
      b.locations = read_u16(bytes, at + 10);
      // check_table covered the archive entries but not the names they point to. Testing the
      // offset first keeps `size - name_off` from going negative.
      if (name_off > size || name_len > size - name_off) {
        throw Error(strprintf("[%s]: KEY name of archive %lld (%lld bytes at offset %lld) goes "
                              "past the end of the file (%lld bytes)",
                              path.c_str(), static_cast<long long>(i),
                              static_cast<long long>(name_len), static_cast<long long>(name_off),
                              static_cast<long long>(size)));
      }
      b.name = read_text_field(bytes, name_off, name_len);
      key.biffs.push_back(std::move(b));
    }
    // A resource whose archive index is out of range is kept (some game data ships such
    // entries for resources that live in override/); resource_location refuses it.
    rebuild_lookup(key);
    log_or_print("[%s] %d BIFFs, %d resources\n", path.c_str(), static_cast<int>(n),
                 static_cast<int>(m));
    return key;
  });
}

// Lays the image out as header, archive entries, names, then resource entries, whatever order the
// key was read from. Two archives with names of 10 and 12 bytes and three resources put the names
// at 24 + 24 = 48, the resources at 48 + 11 + 13 = 72, and the end at 72 + 42 = 114.
std::string encode_key(const Key& key) {
  return timed("marshal KEY", [&] {
    const int64_t n = static_cast<int64_t>(key.biffs.size());
    const int64_t m = static_cast<int64_t>(key.resources.size());
    const int64_t names_off = kHeaderSize + kArchiveEntrySize * n;
    int64_t names_size = 0;
    for (const BiffEntry& b : key.biffs) names_size += static_cast<int64_t>(b.name.size()) + 1;
    const int64_t res_off = names_off + names_size;
    const int64_t total = res_off + kResourceEntrySize * m;
    // This bounds the image before it is allocated, and with it every offset written below, each
    // of which has only 32 bits.
    if (total > 0xFFFFFFFFLL) throw Error("cannot write KEY: it would exceed 4 GB");

    std::string out(static_cast<size_t>(total), '\0');
    out.replace(0, 8, kKeySignature);
    write_i32(out, 8, n);
    write_i32(out, 12, m);
    write_i32(out, 16, kHeaderSize);
    write_i32(out, 20, res_off);
    int64_t name_at = names_off;
    for (int64_t i = 0; i < n; ++i) {
      const BiffEntry& b = key.biffs[static_cast<size_t>(i)];
      const int64_t len = static_cast<int64_t>(b.name.size()) + 1;
      // The stored length counts the terminating NUL and has 16 bits, hence the limit of 65534
      // bytes for the name itself.
      if (len > 0xFFFF) {
        throw Error(strprintf("cannot write KEY: archive name [%.40s...] is longer than 65534 bytes",
                              b.name.c_str()));
      }
      const int64_t at = kHeaderSize + i * kArchiveEntrySize;
      write_i32(out, at, b.length);
      write_i32(out, at + 4, name_at);
      write_u16(out, at + 8, len);
      write_u16(out, at + 10, b.locations);
      // Replaces exactly as many bytes as it writes, so `out` keeps its size. The NUL after the
      // name is already there from the zero fill, and `len` steps over it.
      out.replace(static_cast<size_t>(name_at), b.name.size(), b.name);
      name_at += len;
    }
    for (int64_t i = 0; i < m; ++i) {
      const KeyResource& r = key.resources[static_cast<size_t>(i)];
      // A field that does not fit its bits would silently point at another entry.
      if (r.file_index < 0 || r.file_index > kMaxFileIndex || r.tileset_index < 0 ||
          r.tileset_index > kMaxTilesetIndex || r.biff_index < 0 || r.biff_index > kMaxBiffIndex) {
        throw Error(strprintf("cannot write KEY: resource %s.%s has a location (archive %d, file "
                              "%d, tileset %d) that does not fit the KEY format",
                              r.name.c_str(), ext_of_type(r.type).c_str(), r.biff_index,
                              r.file_index, r.tileset_index));
      }
      const int64_t at = res_off + i * kResourceEntrySize;
      write_resref(out, at, r.name);
      write_u16(out, at + 8, r.type);
      const uint32_t locator = static_cast<uint32_t>(r.file_index) |
                               (static_cast<uint32_t>(r.tileset_index) << 14) |
                               (static_cast<uint32_t>(r.biff_index) << 20);
      write_i32(out, at + 10, locator);
    }
    return out;
  });
}

void write_key(const Key& key, OutputFile& out) {
  // Encoding comes first, so a key that does not fit the format throws before anything is written
  // to `out`.
  std::string image = encode_key(key);
  timed("saving files", [&] {
    out.write(image);
    out.close();
  });
  log_or_print("KEY saved (%d biffs, %d resources)\n", static_cast<int>(key.biffs.size()),
               static_cast<int>(key.resources.size()));
}

void save_key(const Key& key, const std::string& path) {
  std::string image = encode_key(key);  // fail before touching (and backing up) the file
  std::unique_ptr<OutputFile> out = open_for_writing(path, true);
  timed("saving files", [&] {
    out->write(image);
    out->close();
  });
  log_or_print("KEY saved (%d biffs, %d resources)\n", static_cast<int>(key.biffs.size()),
               static_cast<int>(key.resources.size()));
}

// The pointer leads into key.resources and is good only while that vector is unchanged. A key
// without a lookup yields nullptr for every name, even for resources it holds.
const KeyResource* try_find_resource(const Key& key, std::string_view name, std::string_view ext) {
  if (key.lookup.empty()) return nullptr;
  auto find = [&](std::string_view n, std::string_view e) -> int64_t {
    ResType type = 0;
    if (!type_named_exactly(e, type)) return -1;
    return key.lookup.find(key.resources, n, type);
  };
  int64_t i = find(name, ext);
  // Type matching is exact, so ("sword1", "itm") fails the first pass on its extension and is
  // found here as SWORD1.ITM. A name recorded in lower case is found only by the first pass, with
  // its exact spelling and an upper-case extension.
  if (i < 0) i = find(upper_ascii(name), upper_ascii(ext));
  return i < 0 ? nullptr : &key.resources[static_cast<size_t>(i)];
}

const KeyResource& find_resource(const Key& key, std::string_view name, std::string_view ext) {
  const KeyResource* r = try_find_resource(key, name, ext);
  if (!r) {
    // The views need not end in a NUL, so their lengths are passed along with the pointers.
    throw NotFound(strprintf("resource [%.*s.%.*s] not found in KEY", static_cast<int>(name.size()),
                             name.data(), static_cast<int>(ext.size()), ext.data()));
  }
  return *r;
}

std::string archive_path(const BiffEntry& entry) {
  std::string p = entry.name;
  for (char& c : p) {
    if (c == ':' || c == '\\') c = '/';
  }
  return p;
}

std::optional<std::string> normalised_archive_path(std::string_view path) {
  std::vector<std::string_view> names;
  size_t start = 0;
  // `<=` lets a path with a trailing separator give one last empty name, which is dropped;
  // otherwise `start` ends at size + 1 and stops the loop. The names are views into `path` and are
  // copied only when joined.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\:", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (name == "..") {
      // Refused as soon as the path climbs out, even if later names would lead back in:
      // "a/../../x" is nullopt, while "data\..\x.bif" becomes "x.bif".
      if (names.empty()) return std::nullopt;  // above the folder it is opened in
      names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  if (names.empty()) return std::nullopt;  // the folder itself, not a file in it
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += '/';
    out.append(n);
  }
  return out;
}

bool is_safe_archive_path(std::string_view path) { return normalised_archive_path(path).has_value(); }

bool same_archive_name(std::string_view recorded, std::string_view wanted) {
  const std::optional<std::string> a = normalised_archive_path(recorded);
  const std::optional<std::string> b = normalised_archive_path(wanted);
  // A path with no normal form is compared as written, so an entry such as "..\x.bif" can still be
  // named, for instance to remove it.
  if (!a || !b) return upper_ascii(recorded) == upper_ascii(wanted);
  return upper_ascii(*a) == upper_ascii(*b);
}

ResourceLocation resource_location(const Key& key, std::string_view name, std::string_view ext) {
  const KeyResource& r = find_resource(key, name, ext);
  const char* key_name = key.path.empty() ? "CHITIN.KEY" : key.path.c_str();
  // read_key keeps resources whose archive index is out of range, so the index has to be tested
  // here before it is used.
  if (r.biff_index < 0 || static_cast<size_t>(r.biff_index) >= key.biffs.size()) {
    throw Error(strprintf("[%s]: resource %s.%s is in BIFF %d, but the KEY lists %d BIFFs",
                          key_name, r.name.c_str(), ext_of_type(r.type).c_str(), r.biff_index,
                          static_cast<int>(key.biffs.size())));
  }
  const BiffEntry& b = key.biffs[static_cast<size_t>(r.biff_index)];
  const std::optional<std::string> path = normalised_archive_path(archive_path(b));
  if (!path) {
    throw Error(strprintf("[%s]: BIFF path [%s] of resource %s.%s leaves the game folder; "
                          "refusing to open it",
                          key_name, b.name.c_str(), r.name.c_str(), ext_of_type(r.type).c_str()));
  }
  return ResourceLocation{*path, r.file_index, r.tileset_index};
}

std::vector<std::string> resource_names(const Key& key) {
  std::vector<std::string> names;
  names.reserve(key.resources.size());
  for (const KeyResource& r : key.resources) names.push_back(r.name + "." + ext_of_type(r.type));
  return names;
}

Key remove_biff(const Key& key, std::string_view name) {
  const std::string wanted = upper_ascii(name);
  int found = -1;
  for (size_t i = 0; i < key.biffs.size(); ++i) {
    // There is no break, so among several matching archives the last one is taken.
    if (same_archive_name(key.biffs[i].name, name)) found = static_cast<int>(i);
  }
  if (found < 0) throw Error("BIFF not found in KEY (try --list-biffs)");
  Key out;
  out.path = key.path;
  int count = 0;
  out.resources.reserve(key.resources.size());
  for (const KeyResource& r : key.resources) {
    if (r.biff_index == found) {
      ++count;
      continue;
    }
    KeyResource copy = r;
    // Keeps the indexes in step with the erase below: with archive 2 removed, 3 becomes 2 and 1
    // stays. An index that was already out of range stays out of range, because the archive count
    // drops by one too.
    if (copy.biff_index > found) --copy.biff_index;
    out.resources.push_back(std::move(copy));
  }
  out.biffs = key.biffs;
  out.biffs.erase(out.biffs.begin() + found);
  log_and_print("Removing references to %d resources in [%s]\n", count, wanted.c_str());
  return out;
}

void remove_biff_command(const Key& key, std::string_view name) {
  // The result has no lookup, which does not matter here: encoding reads only the archives and
  // resources.
  save_key(remove_biff(key, name), "CHITIN.KEY");
}

}  // namespace tarvo
