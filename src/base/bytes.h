// Little-endian fields in byte buffers. Buffers are std::string (any byte, NUL included).
// Every access is bounds-checked: one outside the buffer throws Error, never touches memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

// Throws unless [off, off + n) lies inside a buffer of `size` bytes. `what` names the
// buffer in the message.
void check_range(int64_t size, int64_t off, int64_t n, const char* what = "buffer");

// The reads are inline: readers of tables call them millions of times, and the range test
// is two comparisons on the way to the bytes.
inline uint32_t read_le(std::string_view buf, int64_t off, int n) {
  const int64_t size = static_cast<int64_t>(buf.size());
  if (off < 0 || off > size - n) [[unlikely]] check_range(size, off, n);
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(buf[off + i]);
  return v;
}
inline uint8_t read_u8(std::string_view buf, int64_t off) { return static_cast<uint8_t>(read_le(buf, off, 1)); }
inline uint16_t read_u16(std::string_view buf, int64_t off) { return static_cast<uint16_t>(read_le(buf, off, 2)); }
inline uint32_t read_u32(std::string_view buf, int64_t off) { return read_le(buf, off, 4); }
inline int32_t read_i32(std::string_view buf, int64_t off) { return static_cast<int32_t>(read_le(buf, off, 4)); }

inline int signed8(int x) { return x > 127 ? x - 256 : x; }
inline int signed16(int x) { return x > 32767 ? x - 65536 : x; }

std::string bytes_of_u16(uint32_t x);
std::string bytes_of_i32(int64_t x);

// write_u8 stores x + 256 for negative x; all writes store the low bytes of x.
void write_u8(std::string& buf, int64_t off, int64_t x);
void write_u16(std::string& buf, int64_t off, int64_t x);
void write_i32(std::string& buf, int64_t off, int64_t x);

// `s` cut or padded with NUL bytes to exactly n bytes.
std::string fixed_field(std::string_view s, size_t n);
void write_resref(std::string& buf, int64_t off, std::string_view name);
// The n bytes at off, cut before the first NUL byte.
std::string read_text_field(std::string_view buf, int64_t off, int64_t n);
// The n bytes at off (checked).
std::string_view slice(std::string_view buf, int64_t off, int64_t n);

}  // namespace tarvo
