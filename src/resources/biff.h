// BIFF archives: plain "BIFFV1  " and block-compressed "BIFCV1.0". Opening reads only the
// entry tables; entries are read on demand (from compressed archives, only the blocks that
// overlap the entry are inflated). The archive builder behind --make-biff lives here too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "resources/key.h"

namespace tarvo {

// The fields as recorded (32 bits each): a table of them is walked once per resource read.
struct BiffFile {
  uint32_t locator = 0;
  uint32_t offset = 0;  // in the (uncompressed) archive image
  uint32_t size = 0;
  ResType type = 0;
};

struct BiffTileset {
  uint32_t locator = 0;
  int64_t offset = 0;
  int64_t tile_count = 0;
  int64_t tile_size = 0;
  ResType type = 0;
};

// One compressed block: where it is in the file and which part of the image it holds.
struct BiffBlock {
  int64_t file_offset = 0;   // of the block's 8-byte size header
  int64_t image_offset = 0;  // of its first decompressed byte
  int64_t size = 0;          // decompressed
  int64_t compressed_size = 0;
  bool damaged = false;  // its zlib stream did not inflate cleanly
  int32_t cached = -1;   // where Biff::inflated holds its bytes, or -1
};

// An open archive. Owns its file descriptor (closed on destruction); movable, not copyable.
class Biff {
 public:
  Biff() = default;
  Biff(Biff&& other) noexcept;
  Biff& operator=(Biff&& other) noexcept;
  Biff(const Biff&) = delete;
  Biff& operator=(const Biff&) = delete;

  FileHandle handle;  // read-only descriptor, read with pread
  std::vector<BiffFile> files;
  std::vector<BiffTileset> tilesets;
  std::string name;  // the path it was opened from
  bool compressed = false;
  int64_t file_size = 0;

  // Compressed archives: the blocks walked so far, in order (grows on demand), and whether
  // the walk reached the end of the file.
  std::vector<BiffBlock> blocks;
  bool blocks_complete = false;
  // The blocks used most recently, so that neighbouring entries sharing a block, and an
  // entry read again, inflate it once. Their bytes are kept to kBlockCacheBytes, the latest
  // block always; the block used longest ago goes first. Each block records where it is kept
  // (BiffBlock::cached).
  struct InflatedBlock {
    size_t index = 0;
    uint64_t used = 0;  // when it was used last (a count of uses)
    std::string data;
  };
  static constexpr int64_t kBlockCacheBytes = int64_t{4} << 20;
  std::vector<InflatedBlock> inflated;
  int64_t inflated_bytes = 0;
  uint64_t block_uses = 0;
  // The resource being read ("NAME.EXT"), for the warning about a damaged block; set by the
  // caller around a read.
  std::string reading;
  // Whether the last read (extract_file, copy_entry, read_image_range) used a block that did
  // not inflate cleanly: its bytes are not the resource's bytes.
  bool read_damaged = false;
};

// Opens `path` and reads its entry tables. Prints "[%s] %d bytes, %d files, %d tilesets\n"
// (or "... bytes (compressed), ..."). On failure prints
// "ERROR: BIFF [%s] cannot be loaded: %s\n" and throws Error.
Biff open_biff(const std::string& path);

// The bytes of file entry i / tileset entry i (tile_count * tile_size bytes). Tileset
// numbers here start at 0 (the KEY's start at 1; the caller converts).
std::string extract_file(Biff& biff, int i);
std::string extract_tileset(Biff& biff, int i);

// The same bytes in the storage of `buffer`, which keeps its size between calls: a loop over
// many entries that reuses one buffer allocates and clears memory only while the largest
// entry so far grows. The view is valid until `buffer` is next used.
std::string_view read_entry(Biff& biff, int i, bool is_tileset, std::string& buffer);

// Storage for the entries of a loop read one after another (read_plain_entry): it grows to
// the largest entry so far and is never cleared.
class EntryBuffer {
 public:
  // At least `n` bytes of storage (their contents undefined).
  char* room(size_t n);

 private:
  // Room taken at the first read: more address space than most entries need, so that it
  // seldom grows (memory only counts once touched).
  static constexpr size_t kInitialSize = size_t{4} << 20;
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
};

// The bytes of entry i of a plain archive, read with one pread into `buffer`, as read_entry
// reads them; nullopt, with nothing said, when the read is anything but plain: a compressed
// archive, an entry the tables do not hold or whose range leaves the file, a failed or short
// read. read_entry then gives the message. The view is valid until `buffer` is next used.
std::optional<std::string_view> read_plain_entry(Biff& biff, int i, bool is_tileset,
                                                 EntryBuffer& buffer);

// The bytes [offset, offset + len) of the entry, cut to its end, in `out`; returns the
// entry's size. Checks, messages and the damaged-block warning are those of read_entry: the
// whole entry's range is checked, and from a compressed archive every block of the entry is
// used (the block cache shares them with neighbouring entries), so that a damaged one is
// reported; only the part asked for is copied, and a plain archive reads only that part.
int64_t read_entry_part(Biff& biff, int i, bool is_tileset, int64_t offset, int64_t len,
                        std::string& out);

// Drops the inflated blocks `biff` keeps but its latest one (when reading has moved on to
// other archives, so that the blocks kept across archives stay few).
void keep_latest_block_only(Biff& biff);

// Writes the entry to `sink` piece by piece (at most 10240 bytes per piece from a plain
// archive, one block's part from a compressed one), never holding the whole entry.
using ByteSink = std::function<void(std::string_view)>;
void copy_entry(Biff& biff, int i, bool is_tileset, const ByteSink& sink);
void copy_entry(Biff& biff, int i, bool is_tileset, FILE* out);
// Writes the entry to `out` and closes it. From a plain archive each piece of up to
// OutputFile::kSpillSize bytes is read once into `buffer` (as in read_entry) and goes from
// there to the file; a failed read prints the extract-copy error and throws, leaving `out`
// unclosed.
void write_entry(Biff& biff, int i, bool is_tileset, OutputFile& out, std::string& buffer);

// The bytes [start, start + len) of the decompressed image of a compressed archive, or of
// the file of a plain one, delivered in order to `sink`. Throws Error when the range goes
// past the end.
void read_image_range(Biff& biff, int64_t start, int64_t len, const ByteSink& sink);

// Writes a new plain archive at `biff_path` from `paths` (empty and unreadable files are
// skipped, unknown extensions warned about) and returns `key` extended with it: the new
// archive appended, new resources replacing older ones of the same name and type. The
// returned key's lookup table is empty (it is meant to be written with save_key).
Key make_biff(const Key& key, const std::string& biff_path, const std::vector<std::string>& paths);

// --make-biff X: make_biff(key, "data/X.bif", every entry of folder X), then the new KEY
// written to CHITIN.KEY in the current folder (with backup). Returns the new key.
Key make_biff_from_folder(const Key& key, const std::string& folder);

}  // namespace tarvo
