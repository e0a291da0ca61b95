// The input form of the compressed-archive target. Random bytes almost never inflate, so the
// target compresses them itself: the input is a list of chunks, each becoming one block of a
// "BIFCV1.0" file, and the concatenated chunk contents form the archive image the fuzzer
// mutates. Each chunk is
//   u16 length, u8 damage, length bytes of image
// where the bits of `damage` spoil the block: 1 states a decompressed size one too large,
// 2 one too small, 4 stores the bytes raw (not zlib data), 8 cuts the zlib stream in half,
// 16 states a huge decompressed size. A trailing partial chunk is appended raw, as garbage.
// The seed generator writes the same form (encode_bifc_input below).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::fuzz {

inline void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string zlib_compress(std::string_view raw) {
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_SPEED) != Z_OK)
    return std::string();
  out.resize(len);
  return out;
}

// The BIFCV1.0 file that an input of the form above stands for.
inline std::string decode_bifc_input(std::string_view in) {
  std::string out = "BIFCV1.0";
  size_t total_at = out.size();
  put_u32(out, 0);
  uint32_t total = 0;
  size_t pos = 0;
  while (pos + 3 <= in.size()) {
    size_t len = static_cast<uint8_t>(in[pos]) | (static_cast<uint8_t>(in[pos + 1]) << 8);
    uint8_t damage = static_cast<uint8_t>(in[pos + 2]);
    pos += 3;
    if (len > in.size() - pos) len = in.size() - pos;
    std::string_view raw = in.substr(pos, len);
    pos += len;
    std::string packed = (damage & 4) ? std::string(raw) : zlib_compress(raw);
    if (damage & 8) packed.resize(packed.size() / 2);
    uint32_t stated = static_cast<uint32_t>(raw.size());
    if (damage & 1) stated += 1;
    if (damage & 2) stated -= 1;  // wraps for an empty chunk: also a fine lie
    if (damage & 16) stated = 0xFFFFFFF0u;
    put_u32(out, stated);
    put_u32(out, static_cast<uint32_t>(packed.size()));
    out += packed;
    total += static_cast<uint32_t>(raw.size());
  }
  out.append(in.substr(pos));
  for (int i = 0; i < 4; ++i) out[total_at + i] = static_cast<char>((total >> (8 * i)) & 0xFF);
  return out;
}

// An input that decodes to a sound archive of `image`, cut into blocks of `block` bytes.
inline std::string encode_bifc_input(std::string_view image, size_t block) {
  std::string out;
  for (size_t at = 0; at < image.size(); at += block) {
    std::string_view part = image.substr(at, block);
    out.push_back(static_cast<char>(part.size() & 0xFF));
    out.push_back(static_cast<char>((part.size() >> 8) & 0xFF));
    out.push_back('\0');
    out += part;
  }
  return out;
}

}  // namespace tarvo::fuzz
