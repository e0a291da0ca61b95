/*
 * Computes MD5 digests with nettle, from bytes in memory or from a file read in 64 KiB pieces.
 * Both ways feed a context through init and update and finish in the same hex conversion, so equal
 * bytes give equal text.
 */
#include "base/md5.h"

#include <fcntl.h>
#include <nettle/md5.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/arch.h"
#include "base/error.h"

namespace tarvo {
namespace {

std::string hex_digest(md5_ctx* ctx) {
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(ctx, MD5_DIGEST_SIZE, digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    // High half first, leading zeros kept: 0x0f gives "0f", so 16 bytes make 32 digits.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return hex_digest(&ctx);
}

std::string md5_file(const std::string& path) {
  // c_str() below would end at the NUL and open a different, shorter name.
  if (path.find('\0') != std::string::npos) throw Error("file name holds a NUL byte");
  int fd = open(arch::resolve_path(path).c_str(), O_RDONLY);
  if (fd < 0) {
    // Saved first: building the message may change errno.
    int err = errno;
    std::string msg = path + ": " + strerror(err);
    if (err == ENOENT || err == ENOTDIR) throw NotFound(msg);
    throw Error(msg);
  }
  md5_ctx ctx;
  md5_init(&ctx);
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      throw Error(path + ": " + strerror(err));
    }
    if (n == 0) break;
    md5_update(&ctx, static_cast<size_t>(n), reinterpret_cast<const uint8_t*>(buf));
  }
  close(fd);
  return hex_digest(&ctx);
}

}  // namespace tarvo
