#include "resources/text_hash.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARVO_AES_HASH 1
#include <immintrin.h>
#endif

namespace tarvo {

namespace {

inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t mum(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
constexpr uint64_t kP0 = 0xa0761d6478bd642full;
constexpr uint64_t kP1 = 0xe7037ed1a0b428dbull;
constexpr uint64_t kP2 = 0x8ebc6af09c88c6e3ull;
constexpr uint64_t kP3 = 0x589965cc75374cc3ull;

// Up to 16 bytes: two words made from (overlapping) 4-byte reads, no loop.
inline uint32_t short_hash(const char* p, size_t len) {
  uint64_t a = 0, b = 0;
  if (len >= 4) {
    const size_t mid = (len >> 3) << 2;  // 0 or 4
    a = (load32(p) << 32) | load32(p + mid);
    b = (load32(p + len - 4) << 32) | load32(p + len - 4 - mid);
  } else if (len > 0) {
    const auto u = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
    a = (u(0) << 16) | (u(len >> 1) << 8) | u(len - 1);
  }
  const uint64_t seed = mum(kP0 ^ len, kP1);
  return static_cast<uint32_t>(mum(mum(a ^ kP1, b ^ seed) ^ kP0 ^ len, kP2));
}

#ifdef TARVO_AES_HASH
// Two lanes take 16-byte blocks in turn, each block through one AES round, and the last 32
// bytes are read whole (overlapping what came before); three more rounds mix the lanes.
__attribute__((target("aes,sse2"))) uint32_t aes_hash(const char* p, size_t len) {
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kP1), static_cast<long long>(kP0));
  const __m128i k2 = _mm_set_epi64x(static_cast<long long>(kP3), static_cast<long long>(kP2));
  const __m128i seed = _mm_set_epi64x(static_cast<long long>(len), static_cast<long long>(len * kP1));
  __m128i a = _mm_xor_si128(seed, k1);
  __m128i b = _mm_xor_si128(seed, k2);
  const char* end = p + len;
#define TARVO_BLOCK(q) _mm_loadu_si128(reinterpret_cast<const __m128i*>(q))
  if (len <= 32) {
    a = _mm_aesenc_si128(_mm_xor_si128(a, TARVO_BLOCK(p)), k1);
    b = _mm_aesenc_si128(_mm_xor_si128(b, TARVO_BLOCK(end - 16)), k2);
  } else {
    size_t n = len;
    while (n > 32) {
      a = _mm_aesenc_si128(_mm_xor_si128(a, TARVO_BLOCK(p)), k1);
      b = _mm_aesenc_si128(_mm_xor_si128(b, TARVO_BLOCK(p + 16)), k2);
      p += 32;
      n -= 32;
    }
    a = _mm_aesenc_si128(_mm_xor_si128(a, TARVO_BLOCK(end - 32)), k1);
    b = _mm_aesenc_si128(_mm_xor_si128(b, TARVO_BLOCK(end - 16)), k2);
  }
#undef TARVO_BLOCK
  __m128i x = _mm_aesenc_si128(a, b);
  x = _mm_aesenc_si128(x, k2);
  x = _mm_aesenc_si128(x, k1);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}
#endif

uint32_t portable_hash(const char* p, size_t len) {
  if (len <= 16) return short_hash(p, len);
  // Three independent multiply chains over 48-byte blocks, then 16 bytes at a time; the last
  // 16 bytes are read whole (overlapping what came before), so there is no byte-wise tail.
  uint64_t seed = mum(kP0 ^ len, kP1);
  size_t n = len;
  if (n > 48) {
    uint64_t s1 = seed, s2 = seed;
    do {
      seed = mum(load64(p) ^ kP1, load64(p + 8) ^ seed);
      s1 = mum(load64(p + 16) ^ kP2, load64(p + 24) ^ s1);
      s2 = mum(load64(p + 32) ^ kP3, load64(p + 40) ^ s2);
      p += 48;
      n -= 48;
    } while (n > 48);
    seed ^= s1 ^ s2;
  }
  while (n > 16) {
    seed = mum(load64(p) ^ kP1, load64(p + 8) ^ seed);
    p += 16;
    n -= 16;
  }
  const uint64_t a = load64(p + n - 16);
  const uint64_t b = load64(p + n - 8);
  return static_cast<uint32_t>(mum(mum(a ^ kP1, b ^ seed) ^ kP0 ^ len, kP2));
}

// Decided once, on first use (which may come before this file's static initialisation).
bool has_aes() {
#ifdef TARVO_AES_HASH
  static const bool aes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") != 0;
  }();
  return aes;
#else
  return false;
#endif
}

}  // namespace

uint32_t text_hash_portable(std::string_view s) { return portable_hash(s.data(), s.size()); }

bool aes_hash_available() { return has_aes(); }

uint32_t text_hash_aes(std::string_view s) {
  if (s.size() <= 16) return short_hash(s.data(), s.size());
#ifdef TARVO_AES_HASH
  return aes_hash(s.data(), s.size());
#else
  return portable_hash(s.data(), s.size());
#endif
}

uint32_t text_hash(std::string_view s) {
  return has_aes() ? text_hash_aes(s) : text_hash_portable(s);
}

}  // namespace tarvo
