// Streaming writers for the generator's files: plain and block-compressed archives and
// small whole files. Archive data is generated and written piece by piece, so a 300 MB game
// never sits in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "mkgame.h"

namespace tarvo::mkgame {
namespace {

// The byte size of one tile. biff_tables divides a tileset's size by it to get the tile count, so
// a tileset's size has to be a whole multiple of it.
constexpr int64_t kTileSize = 5120;
// Decompressed bytes per block of a compressed archive.
constexpr size_t kBlockSize = 8192;

// A file written through a buffer into PATH.tmp, renamed over PATH on finish().
class FileWriter {
 public:
  explicit FileWriter(std::string path) : path_(std::move(path)), tmp_(path_ + ".tmp") {
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_ < 0) throw Error("cannot create " + tmp_ + ": " + strerror(errno));
    buffer_.reserve(kBuffer);
  }
  // A descriptor that is still open means finish() did not get as far as closing the file, for
  // example because an exception passed through. The partial temporary file is then removed and
  // whatever stood at path_ before stays as it was.
  ~FileWriter() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(tmp_.c_str());
    }
  }
  // A copy would share the descriptor, and both destructors would close it.
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void write(std::string_view bytes) {
    written_ += static_cast<int64_t>(bytes.size());
    // The buffer is flushed before a piece that would overflow it. A piece of 1 MiB or more then
    // goes straight to the file instead of through the buffer; flushing first keeps the bytes in
    // order.
    if (buffer_.size() + bytes.size() > kBuffer) {
      flush();
      if (bytes.size() >= kBuffer) {
        write_all(bytes);
        return;
      }
    }
    buffer_.append(bytes);
  }
  // Call once, after the last write. The rename puts the complete file in place in one step, so a
  // reader of path_ does not see it half written. Returns the number of bytes given to write(),
  // which is the size of the finished file.
  int64_t finish() {
    flush();
    if (::close(fd_) != 0) {
      fd_ = -1;
      throw Error("cannot write " + tmp_ + ": " + strerror(errno));
    }
    // Marks the file as closed, so the destructor neither closes it again nor removes it.
    fd_ = -1;
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
      ::unlink(tmp_.c_str());
      throw Error("cannot rename " + tmp_ + " to " + path_ + ": " + strerror(errno));
    }
    return written_;
  }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  void flush() {
    write_all(buffer_);
    buffer_.clear();
  }
  void write_all(std::string_view bytes) {
    // write() may take fewer bytes than asked or be interrupted by a signal, so the loop drops
    // what was accepted and goes on with the rest.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw Error("cannot write " + tmp_ + ": " + strerror(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  std::string path_;
  std::string tmp_;
  int fd_ = -1;
  std::string buffer_;
  int64_t written_ = 0;
};

// The header and entry tables of the plain image of `resources` (files first, then tilesets,
// data laid out after the tables in that order), and the image's total size.
std::string biff_tables(const std::vector<const Planned*>& resources, int biff_index,
                        int64_t& image_size) {
  std::vector<const Planned*> files;
  std::vector<const Planned*> tilesets;
  for (const Planned* r : resources) (r->tileset ? tilesets : files).push_back(r);
  // A resource number keeps the file index in its low 14 bits and the tileset number in the next
  // 6, with the archive index from bit 20 up. Tilesets count from 1, so 63 is the largest number
  // that fits.
  if (files.size() > 0x3FFF || tilesets.size() > 63) throw Error("too many entries for one archive");
  const int64_t nf = static_cast<int64_t>(files.size());
  const int64_t nt = static_cast<int64_t>(tilesets.size());
  std::string out(static_cast<size_t>(20 + 16 * nf + 20 * nt), '\0');
  out.replace(0, 8, "BIFFV1  ");
  write_i32(out, 8, nf);
  write_i32(out, 12, nt);
  write_i32(out, 16, 20);
  // Data starts right behind the tables: two files and one tileset give 20 + 32 + 20 = 72. Each
  // entry then moves the offset on by its size.
  int64_t offset = static_cast<int64_t>(out.size());
  const int64_t high = static_cast<int64_t>(biff_index) << 20;
  for (int64_t i = 0; i < nf; ++i) {
    const Planned& r = *files[static_cast<size_t>(i)];
    const int64_t at = 20 + 16 * i;
    write_i32(out, at, high | i);
    write_i32(out, at + 4, offset);
    write_i32(out, at + 8, r.size);
    write_u16(out, at + 12, r.type);
    offset += r.size;
  }
  for (int64_t i = 0; i < nt; ++i) {
    const Planned& r = *tilesets[static_cast<size_t>(i)];
    const int64_t at = 20 + 16 * nf + 20 * i;
    // For archive 3 the first tileset gets 0x304000, while file 5 gets 0x300005.
    write_i32(out, at, high | ((i + 1) << 14));
    write_i32(out, at + 4, offset);
    write_i32(out, at + 8, r.size / kTileSize);
    write_i32(out, at + 12, kTileSize);
    write_u16(out, at + 16, r.type);
    offset += r.size;
  }
  if (offset > 0x7FFFFFFF) throw Error("archive image too large");
  image_size = offset;
  return out;
}

// Every resource's data in image order (files, then tilesets).
void emit_data(const std::vector<const Planned*>& resources, const Sink& sink) {
  // The two passes give the same order as the lists in biff_tables, which the offsets written
  // there depend on. emit_content likewise has to deliver as many bytes as the planned size.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Planned* r : resources) {
      if (r->tileset == (pass == 1)) emit_content(*r, sink);
    }
  }
}

}  // namespace

void write_whole_file(const std::string& path, std::string_view bytes) {
  FileWriter w(path);
  w.write(bytes);
  w.finish();
}

int64_t write_plain_biff(const std::string& path, const std::vector<const Planned*>& resources,
                         int biff_index) {
  int64_t image_size = 0;
  const std::string tables = biff_tables(resources, biff_index, image_size);
  FileWriter w(path);
  w.write(tables);
  emit_data(resources, [&](std::string_view piece) { w.write(piece); });
  return w.finish();
}

// Compresses the same image that write_plain_biff would write, tables included, in blocks of 8192
// bytes. After the signature and the image size, each block is stored as its plain size, its
// packed size and its own zlib stream. An image of 20000 bytes gives blocks of 8192, 8192 and
// 3616. The return value is the compressed size on disk, not the image size.
int64_t write_compressed_biff(const std::string& path,
                              const std::vector<const Planned*>& resources, int biff_index) {
  int64_t image_size = 0;
  const std::string tables = biff_tables(resources, biff_index, image_size);
  FileWriter w(path);
  std::string header = "BIFCV1.0";
  header += bytes_of_i32(image_size);
  w.write(header);

  z_stream z{};
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) throw Error("zlib: cannot start compressing");
  struct Ender {
    z_stream* z;
    ~Ender() { deflateEnd(z); }
  } ender{&z};
  std::string block;
  block.reserve(kBlockSize);
  // Room for the worst case of a full block plus its two size fields, so one deflate call with
  // Z_FINISH can complete the stream.
  std::string packed(compressBound(kBlockSize) + 8, '\0');
  auto put_block = [&]() {
    if (block.empty()) return;
    // Starts a new independent stream while keeping the memory zlib has already allocated.
    deflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(block.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data() + 8);
    z.avail_out = static_cast<uInt>(packed.size() - 8);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw Error("zlib: cannot compress a block");
    const size_t n = packed.size() - 8 - z.avail_out;
    write_i32(packed, 0, static_cast<int64_t>(block.size()));
    write_i32(packed, 4, static_cast<int64_t>(n));
    w.write(std::string_view(packed).substr(0, 8 + n));
    block.clear();
  };
  const Sink to_blocks = [&](std::string_view piece) {
    while (!piece.empty()) {
      const size_t take = std::min(piece.size(), kBlockSize - block.size());
      block.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (block.size() == kBlockSize) put_block();
    }
  };
  to_blocks(tables);
  emit_data(resources, to_blocks);
  // Writes the last, shorter block; it does nothing when the image ended exactly on a block
  // boundary.
  put_block();
  return w.finish();
}

}  // namespace tarvo::mkgame
