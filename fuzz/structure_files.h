// Small well-formed creature, store, area and saved-game files in their usual section order,
// for the seeds of the structure-patch target.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::fuzz {

inline void put_le(std::string& b, size_t at, int64_t v, int n) {
  for (int i = 0; i < n; ++i)
    b[at + i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

// Header, 2 known spells, 1 memorised spell, 1 effect, 2 items, the slot table.
inline std::string sample_cre(bool v9) {
  const size_t base = v9 ? 776 : 672;
  std::string b =
      std::string(v9 ? "CRE V9.0" : "CRE V1.0") + std::string((v9 ? 0x33C : 0x2D4) - 8, '\0');
  auto section = [&](size_t field, int count, size_t bytes) {
    put_le(b, field, static_cast<int64_t>(b.size()), 4);
    put_le(b, field + 4, count, 4);
    b += std::string(bytes, 'x');
  };
  section(base, 2, 0);
  b.append("SPWI101\0\1\0\1\0SPPR101\0\1\0\0\0", 24);
  section(base + 8, 0, 0);
  section(base + 16, 1, 12);
  section(base + 36, 1, 48);
  section(base + 28, 2, 0);
  b.append("SW1H01\0\0\0\0\1\0\0\0\0\0\0\0\0\0HELM01\0\0\0\0\0\0\0\0\0\0\1\0\0\0", 40);
  put_le(b, base + 24, static_cast<int64_t>(b.size()), 4);
  std::string slots(80, '\xFF');
  put_le(slots, 0, 1, 2);
  put_le(slots, 18, 0, 2);
  return b + slots;
}

// Header, 2 items for sale, 1 purchased type.
inline std::string sample_sto() {
  std::string b = "STORV1.0" + std::string(0x9C - 8, '\0');
  put_le(b, 0x34, 0x9C, 4);
  put_le(b, 0x38, 2, 4);
  b.append("POTN01\0\0\0\0\0\0\0\0\0\0\1\0\0\0\5\0\0\0\0\0\0\0", 28);
  b.append("SW1H01\0\0\0\0\1\0\0\0\0\0\0\0\0\0\2\0\0\0\1\0\0\0", 28);
  put_le(b, 0x2C, static_cast<int64_t>(b.size()), 4);
  put_le(b, 0x30, 1, 4);
  b += std::string(4, '\1');
  put_le(b, 0x70, static_cast<int64_t>(b.size()), 4);
  put_le(b, 0x4C, 0x9C, 4);
  return b;
}

inline std::string sample_are(bool v91, int notes) {
  const size_t field = v91 ? 212 : 196;
  std::string b = std::string(v91 ? "AREAV9.1" : "AREAV1.0") + std::string(0x11C - 8, '\0');
  put_le(b, field, notes ? static_cast<int64_t>(b.size()) : 0, 4);
  put_le(b, field + 4, notes, 4);
  for (int i = 0; i < notes; ++i) {
    std::string n(52, '\0');
    put_le(n, 8, 1, 2);
    b += n;
  }
  return b;
}

// A starting game (non-party creatures, then the party) or a saved game (party, inventory,
// non-party creatures with their data, globals, journal).
inline std::string sample_gam(bool starting) {
  std::string b = "GAMEV1.1" + std::string(0xB4 - 8, '\0');
  auto at = [&](size_t field, int count, size_t bytes) {
    put_le(b, field, static_cast<int64_t>(b.size()), 4);
    put_le(b, field + 4, count, 4);
    b += std::string(bytes, '\0');
  };
  if (starting) {
    at(56, 1, 84);
    at(48, 1, 352);
    at(32, 1, 352);
    put_le(b, 40, static_cast<int64_t>(b.size()) - 352, 4);
    put_le(b, 80, static_cast<int64_t>(b.size()), 4);
  } else {
    at(32, 1, 352);
    at(40, 1, 20);
    const size_t npc = b.size();
    at(48, 1, 352);
    put_le(b, npc + 4, static_cast<int64_t>(b.size()), 4);
    put_le(b, npc + 8, 8, 4);
    b += "CRE V1.0";
    at(56, 1, 84);
    put_le(b, 76, 1, 4);
    put_le(b, 80, static_cast<int64_t>(b.size()), 4);
    b += std::string(12, '\0');
  }
  return b;
}

}  // namespace tarvo::fuzz
