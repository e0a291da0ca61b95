#include "resources/biff.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <zlib.h>

#include "base/text.h"
#include "base/arch.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/timings.h"

namespace tarvo {
namespace {

constexpr std::string_view kPlainSignature = "BIFFV1  ";
constexpr std::string_view kCompressedSignature = "BIFCV1.0";
constexpr int64_t kHeaderSize = 20;
constexpr int64_t kFileEntrySize = 16;
constexpr int64_t kTilesetEntrySize = 20;
constexpr int64_t kCompressedHeaderSize = 12;
constexpr int64_t kChunk = 10240;
constexpr int64_t kTileSize = 5120;
constexpr ResType kTisType = 1003;
// zlib cannot expand data by more than about 1032:1; a block claiming more is corrupt, and
// believing it would let a tiny file demand gigabytes of memory.
constexpr int64_t kMaxInflateRatio = 1032;
constexpr int64_t kMaxInflateSlack = 1024;
// The games' blocks are a few kilobytes; one of more than 256 MB can only be corruption.
constexpr int64_t kMaxBlockSize = int64_t{1} << 28;

std::string pread_string(int fd, const std::string& path, int64_t off, int64_t n) {
  std::string out(static_cast<size_t>(n), '\0');
  pread_exact(fd, path, off, out.data(), n);
  return out;
}

std::string range_text(int64_t start, int64_t len) {
  return strprintf("[%lld, %lld)", static_cast<long long>(start), static_cast<long long>(start + len));
}

// Inflates one block into exactly block.size bytes (see the outcomes below).
std::string inflate_block(Biff& biff, BiffBlock& block) {
  std::string packed = pread_string(biff.handle.get(), biff.name, block.file_offset + 8, block.compressed_size);
  std::string out(static_cast<size_t>(block.size), '\0');
  uLongf out_len = static_cast<uLongf>(block.size);
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len,
                      reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size()));
  switch (rc) {
    case Z_OK:
      if (static_cast<int64_t>(out_len) != block.size) {
        throw Error(strprintf("[%s]: compressed block at offset %lld: wrong uncompressed size "
                              "(%lld bytes, expected %lld)",
                              biff.name.c_str(), static_cast<long long>(block.file_offset),
                              static_cast<long long>(out_len), static_cast<long long>(block.size)));
      }
      return out;
    case Z_BUF_ERROR:
      fprintf(console(), "uncompress 1\n");
      fflush(console());
      throw Error(strprintf("[%s]: uncompress: compressed block at offset %lld holds more than "
                            "its stated %lld bytes",
                            biff.name.c_str(), static_cast<long long>(block.file_offset),
                            static_cast<long long>(block.size)));
    case Z_MEM_ERROR:
      fprintf(console(), "uncompress 3\n");
      fflush(console());
      throw Error("uncompress: out of memory");
    default:
      // Corrupt data: keep what was produced and go on with the stated size; every read
      // that uses the block says so (read_compressed_range).
      block.damaged = true;
      return out;
  }
}

// The bytes of a walk over block headers, read ahead: the headers lie between the blocks'
// data, a few kilobytes apart, and each read of the file takes in the next ones too.
class HeaderWindow {
 public:
  explicit HeaderWindow(const Biff& biff) : biff_(biff) {}

  // The 8 bytes at `at`, which lie inside the file as its size was found.
  std::string_view header(int64_t at) {
    if (at < start_ || at + 8 > start_ + static_cast<int64_t>(bytes_.size())) fill(at);
    return std::string_view(bytes_).substr(static_cast<size_t>(at - start_), 8);
  }

 private:
  static constexpr int64_t kFirst = 4096, kLargest = 65536;

  void fill(int64_t at) {
    bytes_.resize(static_cast<size_t>(std::min(next_, biff_.file_size - at)));
    next_ = std::min(next_ * 2, kLargest);
    start_ = at;
    ssize_t got = 0;
    do {
      got = pread(biff_.handle.get(), bytes_.data(), bytes_.size(), at);
    } while (got < 0 && errno == EINTR);
    if (got < 8) {
      // The file is shorter than it was, or unreadable: the header alone is read, which
      // reports it.
      bytes_.resize(8);
      pread_exact(biff_.handle.get(), biff_.name, at, bytes_.data(), 8);
      return;
    }
    bytes_.resize(static_cast<size_t>(got));
  }

  const Biff& biff_;
  std::string bytes_;
  int64_t start_ = 0;
  int64_t next_ = kFirst;
};

// Extends the block index until it covers the image up to `end` or the file ends.
void walk_blocks_until(Biff& biff, int64_t end) {
  HeaderWindow window(biff);
  while (!biff.blocks_complete) {
    int64_t file_off = kCompressedHeaderSize;
    int64_t image_off = 0;
    if (!biff.blocks.empty()) {
      const BiffBlock& last = biff.blocks.back();
      if (last.image_offset + last.size >= end) return;
      file_off = last.file_offset + 8 + last.compressed_size;
      image_off = last.image_offset + last.size;
    }
    if (file_off >= biff.file_size) {
      biff.blocks_complete = true;
      return;
    }
    if (biff.file_size - file_off < 8) {
      throw Error(strprintf("[%s]: compressed block header at offset %lld is truncated",
                            biff.name.c_str(), static_cast<long long>(file_off)));
    }
    const std::string_view h = window.header(file_off);
    BiffBlock b;
    b.file_offset = file_off;
    b.image_offset = image_off;
    b.size = read_u32(h, 0);
    b.compressed_size = read_u32(h, 4);
    if (b.compressed_size > biff.file_size - file_off - 8) {
      throw Error(strprintf("[%s]: compressed block at offset %lld (%lld bytes) goes past the end "
                            "of the file (%lld bytes)",
                            biff.name.c_str(), static_cast<long long>(file_off),
                            static_cast<long long>(b.compressed_size),
                            static_cast<long long>(biff.file_size)));
    }
    if (b.size > b.compressed_size * kMaxInflateRatio + kMaxInflateSlack || b.size > kMaxBlockSize) {
      throw Error(strprintf("[%s]: compressed block at offset %lld claims %lld bytes from %lld: "
                            "corrupt block",
                            biff.name.c_str(), static_cast<long long>(file_off),
                            static_cast<long long>(b.size), static_cast<long long>(b.compressed_size)));
    }
    biff.blocks.push_back(b);
  }
}

// Drops the kept bytes of `biff.inflated[slot]`: the last entry takes its place.
void drop_inflated(Biff& biff, size_t slot) {
  std::vector<Biff::InflatedBlock>& cache = biff.inflated;
  biff.inflated_bytes -= static_cast<int64_t>(cache[slot].data.size());
  biff.blocks[cache[slot].index].cached = -1;
  if (slot + 1 != cache.size()) {
    cache[slot] = std::move(cache.back());
    biff.blocks[cache[slot].index].cached = static_cast<int32_t>(slot);
  }
  cache.pop_back();
}

// The bytes of block `index`, from the cache of recent blocks or inflated into it.
const std::string& inflated_block(Biff& biff, size_t index) {
  std::vector<Biff::InflatedBlock>& cache = biff.inflated;
  BiffBlock& block = biff.blocks[index];
  if (block.cached >= 0) {
    Biff::InflatedBlock& kept = cache[static_cast<size_t>(block.cached)];
    kept.used = ++biff.block_uses;
    return kept.data;
  }
  std::string data = inflate_block(biff, block);
  const int64_t size = static_cast<int64_t>(data.size());
  // Room for the new block: the ones used longest ago go first.
  while (!cache.empty() && biff.inflated_bytes + size > Biff::kBlockCacheBytes) {
    size_t oldest = 0;
    for (size_t i = 1; i < cache.size(); ++i) {
      if (cache[i].used < cache[oldest].used) oldest = i;
    }
    drop_inflated(biff, oldest);
  }
  cache.push_back(Biff::InflatedBlock{index, ++biff.block_uses, std::move(data)});
  block.cached = static_cast<int32_t>(cache.size() - 1);
  biff.inflated_bytes += size;
  return cache.back().data;
}

void read_compressed_range(Biff& biff, int64_t start, int64_t len, const ByteSink& sink) {
  const int64_t end = start + len;
  walk_blocks_until(biff, end);
  const int64_t image_size =
      biff.blocks.empty() ? 0 : biff.blocks.back().image_offset + biff.blocks.back().size;
  if (image_size < end) {
    throw Error(strprintf("[%s]: range %s goes past the end of the decompressed archive (%lld "
                          "bytes)",
                          biff.name.c_str(), range_text(start, len).c_str(),
                          static_cast<long long>(image_size)));
  }
  if (len == 0) return;
  // The first block that ends after `start`.
  auto it = std::upper_bound(biff.blocks.begin(), biff.blocks.end(), start,
                             [](int64_t s, const BiffBlock& b) { return s < b.image_offset + b.size; });
  for (; it != biff.blocks.end() && it->image_offset < end; ++it) {
    const BiffBlock& b = *it;
    if (b.size == 0) continue;
    const std::string& data = inflated_block(biff, static_cast<size_t>(it - biff.blocks.begin()));
    if (b.damaged && !biff.read_damaged) {
      biff.read_damaged = true;
      log_and_print("Tarvo: ZLIB: Warning! Problem decompressing block. [%s] in [%s] is damaged "
                    "(the block at offset %lld).\n",
                    biff.reading.empty() ? "the entry tables" : biff.reading.c_str(),
                    biff.name.c_str(), static_cast<long long>(b.file_offset));
    }
    const int64_t from = std::max(start, b.image_offset) - b.image_offset;
    const int64_t to = std::min(end, b.image_offset + b.size) - b.image_offset;
    sink(std::string_view(data).substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
  }
}

bool in_file(const Biff& biff, int64_t start, int64_t len) {
  return start >= 0 && len >= 0 && start <= biff.file_size && len <= biff.file_size - start;
}

void read_plain_range_check(const Biff& biff, int64_t start, int64_t len) {
  if (!in_file(biff, start, len)) {
    throw Error(strprintf("[%s]: range %s goes past the end of the file (%lld bytes)",
                          biff.name.c_str(), range_text(start, len).c_str(),
                          static_cast<long long>(biff.file_size)));
  }
}

void read_plain_range(Biff& biff, int64_t start, int64_t len, const ByteSink& sink) {
  read_plain_range_check(biff, start, len);
  std::string chunk;
  for (int64_t done = 0; done < len;) {
    int64_t n = std::min(kChunk, len - done);
    chunk.resize(static_cast<size_t>(n));
    pread_exact(biff.handle.get(), biff.name, start + done, chunk.data(), n);
    sink(chunk);
    done += n;
  }
}

// The byte range [offset, offset + size) of an entry, checked for overflow.
struct EntryRange {
  int64_t offset;
  int64_t size;
};

// The range of entry i; nullopt when the tables have no such entry.
std::optional<EntryRange> find_entry_range(const Biff& biff, int i, bool is_tileset) {
  if (!is_tileset) {
    if (i < 0 || static_cast<size_t>(i) >= biff.files.size()) return std::nullopt;
    const BiffFile& f = biff.files[static_cast<size_t>(i)];
    return EntryRange{f.offset, f.size};
  }
  if (i < 0 || static_cast<size_t>(i) >= biff.tilesets.size()) return std::nullopt;
  const BiffTileset& t = biff.tilesets[static_cast<size_t>(i)];
  // Both factors are below 2^32, so the product fits in unsigned 64 bits; a product beyond
  // any archive is reported by the range check of the read.
  const uint64_t total = static_cast<uint64_t>(t.tile_count) * static_cast<uint64_t>(t.tile_size);
  return EntryRange{t.offset, static_cast<int64_t>(std::min<uint64_t>(total, INT64_MAX / 4))};
}

EntryRange entry_range(Biff& biff, int i, bool is_tileset, const char* verb) {
  if (std::optional<EntryRange> r = find_entry_range(biff, i, is_tileset)) return *r;
  if (!is_tileset) {
    log_and_print("ERROR: BIFF [%s] has file entries 0--%d, cannot %s file at entry %d (this "
                  "BIFF and your KEY file don't match)\n",
                  biff.name.c_str(), static_cast<int>(biff.files.size()) - 1, verb, i);
    throw Error("invalid biff file entry");
  }
  log_and_print("ERROR: BIFF [%s] has tileset entries 0--%d, cannot %s tileset at entry %d "
                "(this BIFF and your KEY file don't match)\n",
                biff.name.c_str(), static_cast<int>(biff.tilesets.size()) - 1, verb, i);
  throw Error("invalid biff tileset entry");
}

// Names the entry being read for the damaged-block warning when the caller did not.
class ReadingEntry {
 public:
  ReadingEntry(Biff& biff, int i, bool is_tileset) : biff_(biff), named_(biff.reading.empty()) {
    if (named_) biff.reading = strprintf(is_tileset ? "tileset %d" : "file %d", i);
  }
  ~ReadingEntry() {
    if (named_) biff_.reading.clear();
  }
  ReadingEntry(const ReadingEntry&) = delete;
  ReadingEntry& operator=(const ReadingEntry&) = delete;

 private:
  Biff& biff_;
  bool named_;
};

// The entry's bytes in `out`'s storage: read straight into it from a plain archive (it grows
// to fit, never shrinks), appended to it from a compressed one (emptied first).
std::string_view read_into(Biff& biff, int i, bool is_tileset, std::string& out) {
  EntryRange r = entry_range(biff, i, is_tileset, "extract");
  biff.read_damaged = false;
  if (!biff.compressed && r.size == 0) return {};  // wherever its offset points
  ReadingEntry reading(biff, i, is_tileset);
  try {
    if (!biff.compressed) {
      // The range is checked against the file size first, so a lying table cannot make us
      // allocate more than the file holds.
      read_plain_range_check(biff, r.offset, r.size);
      if (out.size() < static_cast<size_t>(r.size)) {
        // A new, larger buffer need not get a copy of the old bytes.
        if (out.capacity() < static_cast<size_t>(r.size)) out.clear();
        out.resize(static_cast<size_t>(r.size));
      }
      pread_exact(biff.handle.get(), biff.name, r.offset, out.data(), r.size);
      return std::string_view(out.data(), static_cast<size_t>(r.size));
    }
    out.clear();
    out.reserve(static_cast<size_t>(std::min(r.size, kChunk * 16)));
    read_image_range(biff, r.offset, r.size, [&](std::string_view piece) { out.append(piece); });
    return out;
  } catch (const Error&) {
    log_and_print(is_tileset ? "ERROR: BIFF [%s]: unable to extract tileset %d\n"
                             : "ERROR: BIFF [%s]: unable to extract file %d\n",
                  biff.name.c_str(), i);
    throw;
  }
}

std::string extract(Biff& biff, int i, bool is_tileset) {
  std::string out;
  read_into(biff, i, is_tileset, out);  // from empty: `out` holds exactly the entry
  return out;
}

// Size of a regular file, or -1 (missing, unreadable, or not a regular file).
int64_t regular_file_size(const std::string& path) {
  const std::string resolved = arch::resolve_path(path);
  struct stat st;
  if (stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (access(resolved.c_str(), R_OK) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

struct Input {
  std::string path;
  std::string name;  // upper-cased
  std::string ext;   // upper-cased
  ResType type;
  int64_t size;
};

}  // namespace

Biff::Biff(Biff&& other) noexcept { *this = std::move(other); }

Biff& Biff::operator=(Biff&& other) noexcept {
  if (this != &other) {
    handle = std::move(other.handle);
    files = std::move(other.files);
    tilesets = std::move(other.tilesets);
    name = std::move(other.name);
    compressed = other.compressed;
    file_size = other.file_size;
    blocks = std::move(other.blocks);
    blocks_complete = other.blocks_complete;
    inflated = std::move(other.inflated);
    other.inflated.clear();
    inflated_bytes = std::exchange(other.inflated_bytes, 0);
    block_uses = other.block_uses;
    reading = std::move(other.reading);
    read_damaged = other.read_damaged;
  }
  return *this;
}

void read_image_range(Biff& biff, int64_t start, int64_t len, const ByteSink& sink) {
  biff.read_damaged = false;
  if (len == 0) return;  // an empty entry reads as empty wherever its offset points
  if (!biff.handle.is_open()) throw Error(strprintf("[%s]: BIFF is not open", biff.name.c_str()));
  if (biff.compressed) {
    read_compressed_range(biff, start, len, sink);
  } else {
    read_plain_range(biff, start, len, sink);
  }
}

Biff open_biff(const std::string& path) {
  Biff biff;
  biff.name = path;
  try {
    // Archive names in a KEY were written for a case-insensitive file system.
    const std::string resolved = arch::resolve_path(path);
    biff.handle = open_for_reading(resolved);
    if (!biff.handle.is_open()) throw Error(strprintf("cannot open [%s]: %s", path.c_str(), strerror(errno)));
    const int fd = biff.handle.get();
    struct stat st;
    if (fstat(fd, &st) != 0) throw Error(strprintf("cannot examine [%s]: %s", path.c_str(), strerror(errno)));
    if (!S_ISREG(st.st_mode)) throw Error(strprintf("[%s] is not a regular file", path.c_str()));
    biff.file_size = static_cast<int64_t>(st.st_size);

    const int64_t head_len = std::min(kHeaderSize, biff.file_size);
    std::string head = pread_string(fd, path, 0, head_len);
    std::string_view sig = std::string_view(head).substr(0, 8);
    if (sig == kCompressedSignature) {
      biff.compressed = true;
    } else if (sig != kPlainSignature) {
      throw Error("BIFF file signature unsupported: " + std::string(sig));
    }
    timed(biff.compressed ? "unmarshal compressed BIFF" : "unmarshal BIFF", [&] {
      std::string header;
      if (biff.compressed) {
        read_image_range(biff, 0, kHeaderSize, [&](std::string_view p) { header.append(p); });
      } else {
        if (head_len < kHeaderSize) {
          throw Error(strprintf("read %lld of %lld bytes from [%s]", static_cast<long long>(head_len),
                                static_cast<long long>(kHeaderSize), path.c_str()));
        }
        header = head;
      }
      const int64_t nf = read_u32(header, 8);
      const int64_t nt = read_u32(header, 12);
      const int64_t table = read_u32(header, 16);
      const int64_t tables_len = kFileEntrySize * nf + kTilesetEntrySize * nt;
      if (!biff.compressed && tables_len > biff.file_size - std::min(table, biff.file_size)) {
        throw Error(strprintf("[%s]: BIFF entry tables (%lld files, %lld tilesets at offset %lld) "
                              "go past the end of the file (%lld bytes)",
                              path.c_str(), static_cast<long long>(nf), static_cast<long long>(nt),
                              static_cast<long long>(table), static_cast<long long>(biff.file_size)));
      }
      std::string tables;
      if (biff.compressed) {
        read_image_range(biff, table, tables_len, [&](std::string_view p) { tables.append(p); });
      } else {
        // Read in place, in the pieces of read_plain_range (the range is checked above).
        tables.resize(static_cast<size_t>(tables_len));
        for (int64_t done = 0; done < tables_len;) {
          const int64_t n = std::min(kChunk, tables_len - done);
          pread_exact(fd, path, table + done, tables.data() + done, n);
          done += n;
        }
      }
      if (static_cast<int64_t>(tables.size()) >= tables_len) {
        // Every field lies inside `tables`: read in place.
        const auto* at = reinterpret_cast<const unsigned char*>(tables.data());
        auto u32 = [](const unsigned char* p) {
          return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        };
        auto u16 = [](const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); };
        biff.files.resize(static_cast<size_t>(nf));
        for (BiffFile& f : biff.files) {
          f.locator = u32(at);
          f.offset = u32(at + 4);
          f.size = u32(at + 8);
          f.type = u16(at + 12);
          at += kFileEntrySize;
        }
        biff.tilesets.resize(static_cast<size_t>(nt));
        for (BiffTileset& t : biff.tilesets) {
          t.locator = u32(at);
          t.offset = u32(at + 4);
          t.tile_count = u32(at + 8);
          t.tile_size = u32(at + 12);
          t.type = u16(at + 16);
          at += kTilesetEntrySize;
        }
        return;
      }
      biff.files.reserve(static_cast<size_t>(nf));
      for (int64_t i = 0; i < nf; ++i) {
        const int64_t at = i * kFileEntrySize;
        BiffFile f;
        f.locator = read_u32(tables, at);
        f.offset = read_u32(tables, at + 4);
        f.size = read_u32(tables, at + 8);
        f.type = read_u16(tables, at + 12);
        biff.files.push_back(f);
      }
      biff.tilesets.reserve(static_cast<size_t>(nt));
      for (int64_t i = 0; i < nt; ++i) {
        const int64_t at = nf * kFileEntrySize + i * kTilesetEntrySize;
        BiffTileset t;
        t.locator = read_u32(tables, at);
        t.offset = read_u32(tables, at + 4);
        t.tile_count = read_u32(tables, at + 8);
        t.tile_size = read_u32(tables, at + 12);
        t.type = read_u16(tables, at + 16);
        biff.tilesets.push_back(t);
      }
    });
    log_or_print(biff.compressed ? "[%s] %lld bytes (compressed), %d files, %d tilesets\n"
                                 : "[%s] %lld bytes, %d files, %d tilesets\n",
                 path.c_str(), static_cast<long long>(biff.file_size),
                 static_cast<int>(biff.files.size()), static_cast<int>(biff.tilesets.size()));
  } catch (const Error& e) {
    log_and_print("ERROR: BIFF [%s] cannot be loaded: %s\n", path.c_str(), e.what());
    throw;
  }
  return biff;
}

std::string extract_file(Biff& biff, int i) { return extract(biff, i, false); }
std::string extract_tileset(Biff& biff, int i) { return extract(biff, i, true); }

void copy_entry(Biff& biff, int i, bool is_tileset, const ByteSink& sink) {
  EntryRange r = entry_range(biff, i, is_tileset, "extract");
  ReadingEntry reading(biff, i, is_tileset);
  try {
    read_image_range(biff, r.offset, r.size, sink);
  } catch (const Error&) {
    log_and_print("ERROR: BIFF [%s]: unable to extract-copy file %d\n", biff.name.c_str(), i);
    throw;
  }
}

void copy_entry(Biff& biff, int i, bool is_tileset, FILE* out) {
  copy_entry(biff, i, is_tileset, [&](std::string_view piece) {
    if (fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
      throw Error(strprintf("write of %lld bytes failed: %s", static_cast<long long>(piece.size()),
                            strerror(errno)));
    }
  });
}

void keep_latest_block_only(Biff& biff) {
  std::vector<Biff::InflatedBlock>& cache = biff.inflated;
  if (cache.size() < 2) return;
  size_t latest = 0;
  for (size_t i = 1; i < cache.size(); ++i) {
    if (cache[i].used > cache[latest].used) latest = i;
  }
  for (const Biff::InflatedBlock& b : cache) biff.blocks[b.index].cached = -1;
  Biff::InflatedBlock kept = std::move(cache[latest]);
  cache.clear();
  biff.blocks[kept.index].cached = 0;
  biff.inflated_bytes = static_cast<int64_t>(kept.data.size());
  cache.push_back(std::move(kept));
}

std::string_view read_entry(Biff& biff, int i, bool is_tileset, std::string& buffer) {
  return read_into(biff, i, is_tileset, buffer);
}

char* EntryBuffer::room(size_t n) {
  if (n > size_) {
    // Allocated, not written: the pages no entry reaches are never touched.
    size_ = std::max(n, kInitialSize);
    bytes_.reset();
    bytes_ = std::make_unique_for_overwrite<char[]>(size_);
  }
  return bytes_.get();
}

std::optional<std::string_view> read_plain_entry(Biff& biff, int i, bool is_tileset,
                                                 EntryBuffer& buffer) {
  if (biff.compressed) return std::nullopt;
  const std::optional<EntryRange> r = find_entry_range(biff, i, is_tileset);
  if (!r) return std::nullopt;
  biff.read_damaged = false;
  if (r->size == 0) return std::string_view();  // wherever its offset points
  if (!in_file(biff, r->offset, r->size)) return std::nullopt;
  char* bytes = buffer.room(static_cast<size_t>(r->size));
  if (::pread(biff.handle.get(), bytes, static_cast<size_t>(r->size), static_cast<off_t>(r->offset)) !=
      static_cast<ssize_t>(r->size)) {
    return std::nullopt;
  }
  return std::string_view(bytes, static_cast<size_t>(r->size));
}

int64_t read_entry_part(Biff& biff, int i, bool is_tileset, int64_t offset, int64_t len,
                        std::string& out) {
  out.clear();
  EntryRange r = entry_range(biff, i, is_tileset, "extract");
  biff.read_damaged = false;
  if (!biff.compressed && r.size == 0) return 0;  // wherever its offset points
  const int64_t from = std::clamp<int64_t>(offset, 0, r.size);
  const int64_t to = from + std::clamp<int64_t>(len, 0, r.size - from);
  ReadingEntry reading(biff, i, is_tileset);
  try {
    if (!biff.compressed) {
      read_plain_range_check(biff, r.offset, r.size);
      out.resize(static_cast<size_t>(to - from));
      pread_exact(biff.handle.get(), biff.name, r.offset + from, out.data(), to - from);
      return r.size;
    }
    // Every block of the entry, so that a damaged one is reported as a whole read reports it.
    int64_t at = 0;  // of the next piece, in the entry
    read_image_range(biff, r.offset, r.size, [&](std::string_view piece) {
      const int64_t end = at + static_cast<int64_t>(piece.size());
      if (end > from && at < to) {
        const int64_t a = std::max(at, from);
        const int64_t b = std::min(end, to);
        out.append(piece.substr(static_cast<size_t>(a - at), static_cast<size_t>(b - a)));
      }
      at = end;
    });
    return r.size;
  } catch (const Error&) {
    log_and_print(is_tileset ? "ERROR: BIFF [%s]: unable to extract tileset %d\n"
                             : "ERROR: BIFF [%s]: unable to extract file %d\n",
                  biff.name.c_str(), i);
    throw;
  }
}

void write_entry(Biff& biff, int i, bool is_tileset, OutputFile& out, std::string& buffer) {
  if (biff.compressed) {
    copy_entry(biff, i, is_tileset, [&](std::string_view piece) { out.write(piece); });
    out.close();
    return;
  }
  // Pieces of whole 10240-byte chunks just past the spill size: the file gets the same writes
  // as from chunks gathered in `out` until it spills, without the gathering.
  constexpr int64_t kPiece = (int64_t{OutputFile::kSpillSize} + kChunk - 1) / kChunk * kChunk;
  EntryRange r = entry_range(biff, i, is_tileset, "extract");
  ReadingEntry reading(biff, i, is_tileset);
  std::string_view last;
  try {
    biff.read_damaged = false;
    if (r.size > 0) {
      if (!biff.handle.is_open()) throw Error(strprintf("[%s]: BIFF is not open", biff.name.c_str()));
      read_plain_range_check(biff, r.offset, r.size);
      const int64_t piece = std::min(r.size, kPiece);
      if (buffer.size() < static_cast<size_t>(piece)) buffer.resize(static_cast<size_t>(piece));
      for (int64_t done = 0; done < r.size;) {
        const int64_t n = std::min(piece, r.size - done);
        pread_exact(biff.handle.get(), biff.name, r.offset + done, buffer.data(), n);
        done += n;
        last = std::string_view(buffer.data(), static_cast<size_t>(n));
        if (done < r.size) out.write(last);
      }
    }
  } catch (const Error&) {
    log_and_print("ERROR: BIFF [%s]: unable to extract-copy file %d\n", biff.name.c_str(), i);
    throw;
  }
  out.close_with(last);
}

Key make_biff(const Key& key, const std::string& biff_path, const std::vector<std::string>& paths) {
  // 1. Select the inputs.
  std::vector<Input> files, tilesets;
  int64_t total = 0;
  for (const std::string& p : paths) {
    const int64_t size = regular_file_size(p);
    if (size <= 0) continue;
    size_t slash = p.find_last_of("/\\");
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    size_t dot = last.rfind('.');
    std::string base = dot == std::string::npos ? last : last.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : last.substr(dot + 1);
    ResType type = 0;
    try {
      type = type_of_ext(ext);
    } catch (const NotFound&) {
      log_only("WARNING: Not including [%s]: unknown resource type\n", p.c_str());
      continue;
    }
    if (base.size() > 8) {
      // The KEY holds 8 characters of a name: the game will know the file by the shorter one.
      log_and_print("WARNING: [%s]: the name [%s] is longer than 8 characters; the KEY records "
                    "it as [%s]\n",
                    p.c_str(), base.c_str(), upper_ascii(base.substr(0, 8)).c_str());
    }
    Input in{p, upper_ascii(base), upper_ascii(ext), type, size};
    total += size;
    (type == kTisType ? tilesets : files).push_back(std::move(in));
  }
  const int64_t nf = static_cast<int64_t>(files.size());
  const int64_t nt = static_cast<int64_t>(tilesets.size());
  log_and_print("[%s] will contain %d resources totalling %lld bytes\n", biff_path.c_str(),
                static_cast<int>(nf + nt), static_cast<long long>(total));
  // A locator holds 14 bits of file number and 6 of tileset number.
  if (nf > (1 << 14) || nt > (1 << 6) - 1) {
    throw Error(strprintf("[%s]: too many resources for one BIFF (%lld files, max 16384; %lld "
                          "tilesets, max 63)",
                          biff_path.c_str(), static_cast<long long>(nf), static_cast<long long>(nt)));
  }
  const int64_t data_start = kHeaderSize + kFileEntrySize * nf + kTilesetEntrySize * nt;
  if (data_start + total > 0xFFFFFFFFLL) {
    throw Error(strprintf("[%s]: a BIFF cannot hold more than 4 GB", biff_path.c_str()));
  }

  // 3. Header and tables.
  std::string head(static_cast<size_t>(data_start), '\0');
  head.replace(0, 8, kPlainSignature);
  write_i32(head, 8, nf);
  write_i32(head, 12, nt);
  write_i32(head, 16, kHeaderSize);
  int64_t data_at = data_start;
  for (int64_t i = 0; i < nf; ++i) {
    const Input& in = files[static_cast<size_t>(i)];
    const int64_t at = kHeaderSize + i * kFileEntrySize;
    write_i32(head, at, i);
    write_i32(head, at + 4, data_at);
    write_i32(head, at + 8, in.size);
    write_u16(head, at + 12, in.type);
    data_at += in.size;
  }
  for (int64_t i = 0; i < nt; ++i) {
    const Input& in = tilesets[static_cast<size_t>(i)];
    const int64_t at = kHeaderSize + nf * kFileEntrySize + i * kTilesetEntrySize;
    write_i32(head, at, (i + 1) << 14);
    write_i32(head, at + 4, data_at);
    write_i32(head, at + 8, in.size / kTileSize);
    write_i32(head, at + 12, kTileSize);
    write_u16(head, at + 16, kTisType);
    data_at += in.size;
  }

  // 4. Write the archive: a temporary file beside the target, renamed over it at the end,
  // so that a failure never leaves a torn archive behind.
  const std::string target = arch::resolve_path(biff_path);
  ReplacingFile archive;
  if (!archive.open(target)) {
    throw Error(strprintf("cannot create [%s]: %s", biff_path.c_str(), strerror(errno)));
  }
  auto write = [&](std::string_view bytes) {
    int64_t written = 0;
    if (!archive.write(bytes, &written)) {
      throw Error(strprintf("write %lld of %lld bytes from [%s]: %s",
                            static_cast<long long>(written), static_cast<long long>(bytes.size()),
                            biff_path.c_str(), strerror(errno)));
    }
  };
  try {
    write(head);
    std::string chunk;
    auto copy_input = [&](const Input& in) {
      log_only("[%s] incorporating [%s]\n", biff_path.c_str(), in.path.c_str());
      FileHandle src = open_for_reading(arch::resolve_path(in.path));
      if (!src.is_open()) throw Error(strprintf("cannot open [%s]: %s", in.path.c_str(), strerror(errno)));
      for (int64_t done = 0; done < in.size;) {
        const int64_t n = std::min(kChunk, in.size - done);
        chunk.resize(static_cast<size_t>(n));
        pread_exact(src.get(), in.path, done, chunk.data(), n);
        write(chunk);
        done += n;
      }
    };
    for (const Input& in : files) copy_input(in);
    for (const Input& in : tilesets) copy_input(in);
    if (!archive.commit(0644)) {
      throw Error(strprintf("cannot write [%s]: %s", biff_path.c_str(), strerror(errno)));
    }
    arch::invalidate_directory(arch::parent_of(target));
  } catch (...) {
    archive.discard();
    arch::invalidate_directory(arch::parent_of(target));
    throw;
  }

  // 5. The archive's KEY entry.
  Key out;
  out.path = key.path;
  out.biffs = key.biffs;
  BiffEntry entry;
  entry.length = data_at;
  // Recorded with the separator the games expect inside a KEY, whatever this platform uses.
  for (char c : biff_path) {
    if (c == ':' || c == '/' || c == '\\') {
      entry.name += arch::key_path_separator;
    } else {
      entry.name += c;
    }
  }
  entry.locations = 1;
  const int b = static_cast<int>(key.biffs.size());
  out.biffs.push_back(std::move(entry));

  // 6.-7. The new resources replace older ones of the same name and type: walk existing
  // then new file resources from the end, keeping each pair's first occurrence.
  std::vector<KeyResource> sequence = key.resources;
  for (int64_t i = 0; i < nf; ++i) {
    const Input& in = files[static_cast<size_t>(i)];
    sequence.push_back(KeyResource{in.name, in.type, static_cast<int>(i), 0, b});
  }
  std::unordered_set<std::string> seen;
  seen.reserve(2 * sequence.size());
  out.resources.reserve(sequence.size() + tilesets.size());
  for (auto it = sequence.rbegin(); it != sequence.rend(); ++it) {
    if (seen.insert(lookup_key(upper_ascii(it->name), bytes_of_u16(it->type))).second) {
      out.resources.push_back(*it);
    } else {
      log_only("KEY: Duplicate: %s.%x\n", it->name.c_str(), static_cast<unsigned>(it->type));
    }
  }
  for (int64_t i = 0; i < nt; ++i) {
    const Input& in = tilesets[static_cast<size_t>(i)];
    out.resources.push_back(KeyResource{in.name, in.type, 0, static_cast<int>(i + 1), b});
  }
  return out;
}

Key make_biff_from_folder(const Key& key, const std::string& folder) {
  // A folder that is not there would make an empty archive and a KEY that lists it.
  if (!is_directory(folder)) throw Error(strprintf("--make-biff: [%s] is not a folder", folder.c_str()));
  std::vector<std::string> paths;
  for (const std::string& entry : list_directory(folder)) paths.push_back(folder + "/" + entry);
  const std::string biff_path = "data/" + folder + ".bif";
  // Made again: the new archive replaces the old one on disk, so its KEY entry and the
  // resources it held go, rather than the KEY listing the archive twice.
  bool again = false;
  for (const BiffEntry& b : key.biffs) again = again || same_archive_name(b.name, biff_path);
  Key out = make_biff(again ? remove_biff(key, biff_path) : key, biff_path, paths);
  save_key(out, "CHITIN.KEY");
  return out;
}

}  // namespace tarvo
