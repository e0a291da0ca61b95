/*
 * Writes integers and fixed-width text into byte strings and cuts pieces out of them, testing the
 * whole range with check_range before a byte changes, so a throw leaves the buffer as it was.
 */
#include "base/bytes.h"

#include "base/error.h"
#include "base/output.h"

namespace tarvo {

void check_range(int64_t size, int64_t off, int64_t n, const char* what) {
  // Comparing n with size - off avoids overflow in off + n; with size 10 and off 8, n = 2 passes
  // and 3 throws.
  if (off < 0 || n < 0 || off > size || n > size - off) {
    throw Error(strprintf("access of %lld bytes at offset %lld is outside the %s of %lld bytes",
                          static_cast<long long>(n), static_cast<long long>(off), what,
                          static_cast<long long>(size)));
  }
}

static void write_le(std::string& buf, int64_t off, int n, uint64_t x) {
  check_range(static_cast<int64_t>(buf.size()), off, n);
  // Lowest byte first: 0x1234 with n = 2 is stored as 34 12.
  for (int i = 0; i < n; ++i) buf[off + i] = static_cast<char>((x >> (8 * i)) & 0xFF);
}


std::string bytes_of_u16(uint32_t x) {
  std::string s(2, '\0');
  write_le(s, 0, 2, x);
  return s;
}

std::string bytes_of_i32(int64_t x) {
  std::string s(4, '\0');
  write_le(s, 0, 4, static_cast<uint64_t>(x));
  return s;
}

void write_u8(std::string& buf, int64_t off, int64_t x) {
  write_le(buf, off, 1, static_cast<uint64_t>(x < 0 ? x + 256 : x));
}
void write_u16(std::string& buf, int64_t off, int64_t x) { write_le(buf, off, 2, static_cast<uint64_t>(x)); }
void write_i32(std::string& buf, int64_t off, int64_t x) { write_le(buf, off, 4, static_cast<uint64_t>(x)); }

std::string fixed_field(std::string_view s, size_t n) {
  std::string out(s.substr(0, n));
  out.resize(n, '\0');
  return out;
}

void write_resref(std::string& buf, int64_t off, std::string_view name) {
  // Near the end, replace() would drop fewer than 8 bytes yet insert 8, growing the buffer.
  check_range(static_cast<int64_t>(buf.size()), off, 8);
  buf.replace(static_cast<size_t>(off), 8, fixed_field(name, 8));
}

// The view borrows buf's bytes, so it must not outlive them.
std::string_view slice(std::string_view buf, int64_t off, int64_t n) {
  check_range(static_cast<int64_t>(buf.size()), off, n);
  return buf.substr(static_cast<size_t>(off), static_cast<size_t>(n));
}

std::string read_text_field(std::string_view buf, int64_t off, int64_t n) {
  std::string_view field = slice(buf, off, n);
  size_t nul = field.find('\0');
  // A field without a NUL is returned whole.
  return std::string(nul == std::string_view::npos ? field : field.substr(0, nul));
}

}  // namespace tarvo
