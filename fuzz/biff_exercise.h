// What the two archive targets do with an archive image: open it, then extract every entry its
// tables name, in memory and piece by piece, and check that both agree with the tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fuzz_support.h"
#include "resources/biff.h"

namespace tarvo::fuzz {

// Extraction stops once this many bytes came out: an image of a few kilobytes may name
// thousands of entries that overlap, and reading each of them is not a fault.
constexpr int64_t kExtractBudget = 32 << 20;

// Extracts entry i both ways, and through the plain reader, which must either decline or
// agree (and decline only where a plain archive's extraction fails); false when it failed
// (both ways must fail alike).
inline bool extract_both(Biff& biff, int i, bool tileset, int64_t expected_size, EntryBuffer& buffer) {
  std::string whole;
  bool whole_ok = true;
  try {
    whole = tileset ? extract_tileset(biff, i) : extract_file(biff, i);
  } catch (const Error&) {
    whole_ok = false;
  }
  std::string pieces;
  bool pieces_ok = true;
  try {
    copy_entry(biff, i, tileset, [&](std::string_view p) { pieces.append(p); });
  } catch (const Error&) {
    pieces_ok = false;
  }
  FUZZ_CHECK(whole_ok == pieces_ok);
  const std::optional<std::string_view> plain = read_plain_entry(biff, i, tileset, buffer);
  FUZZ_CHECK(plain.has_value() == (whole_ok && !biff.compressed));
  FUZZ_CHECK(!plain || *plain == whole);
  if (!whole_ok) return false;
  FUZZ_CHECK(static_cast<int64_t>(whole.size()) == expected_size);
  FUZZ_CHECK(whole == pieces);
  return true;
}

inline void exercise_biff(const std::string& path) {
  Biff biff;
  try {
    biff = open_biff(path);
  } catch (const Error&) {
    return;
  }
  int64_t budget = kExtractBudget;
  EntryBuffer buffer;
  for (size_t i = 0; i < biff.files.size() && budget > 0; ++i) {
    const int64_t size = biff.files[i].size;
    if (extract_both(biff, static_cast<int>(i), false, size, buffer)) budget -= size;
    budget -= 64;  // failed entries cost something too
  }
  for (size_t i = 0; i < biff.tilesets.size() && budget > 0; ++i) {
    // Both factors are 32-bit; a product past any archive must simply fail to extract.
    const uint64_t product = static_cast<uint64_t>(biff.tilesets[i].tile_count) *
                             static_cast<uint64_t>(biff.tilesets[i].tile_size);
    const int64_t size = static_cast<int64_t>(std::min<uint64_t>(product, INT64_MAX / 4));
    if (extract_both(biff, static_cast<int>(i), true, size, buffer)) budget -= size;
    budget -= 64;
  }
  // Indexes just outside the tables are refused, never read.
  for (int i : {-1, static_cast<int>(biff.files.size())}) {
    bool threw = false;
    try {
      extract_file(biff, i);
    } catch (const Error&) {
      threw = true;
    }
    FUZZ_CHECK(threw);
  }
  bool threw = false;
  try {
    extract_tileset(biff, static_cast<int>(biff.tilesets.size()));
  } catch (const Error&) {
    threw = true;
  }
  FUZZ_CHECK(threw);
}

}  // namespace tarvo::fuzz
