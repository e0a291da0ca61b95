#include "resources/text_hash.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarvo {
namespace {

// Texts that differ from a base text in one byte (every length from 0 to 300, every position)
// must almost never share a hash: a form that skipped bytes, or let an overlapping read stand
// in for a part it never read, would give hundreds of equal pairs. About 45,000 texts, so a
// sound 32-bit hash is expected to give well under one equal pair.
void expect_few_equal_hashes(const std::function<uint32_t(std::string_view)>& hash) {
  std::string base;
  for (int i = 0; i < 300; ++i) base.push_back(static_cast<char>('a' + (i * 7) % 26));
  std::unordered_multiset<uint32_t> seen;
  size_t texts = 0;
  for (size_t len = 0; len <= base.size(); ++len) {
    std::string text = base.substr(0, len);
    seen.insert(hash(text));
    ++texts;
    for (size_t i = 0; i < len; ++i) {
      std::string changed = text;
      changed[i] ^= 0x20;
      seen.insert(hash(changed));
      ++texts;
    }
  }
  std::unordered_set<uint32_t> distinct(seen.begin(), seen.end());
  EXPECT_LE(texts - distinct.size(), 3u);
}

TEST(TextHash, TextsOneByteApartAlmostNeverCollide) {
  expect_few_equal_hashes(text_hash_portable);
  if (aes_hash_available()) expect_few_equal_hashes(text_hash_aes);
}

TEST(TextHash, DependsOnTheTextOnly) {
  // the same bytes at another address, and the form text_hash picks agrees with one of the two
  const std::vector<std::string> texts = {"", "a", "abcd", std::string(17, 'x'),
                                          std::string("a\0b", 3), std::string(1000, 'q')};
  for (const std::string& t : texts) {
    std::string copy = " " + t;
    EXPECT_EQ(text_hash(t), text_hash(std::string_view(copy).substr(1)));
    EXPECT_EQ(text_hash(t), aes_hash_available() ? text_hash_aes(t) : text_hash_portable(t));
  }
  EXPECT_NE(text_hash(std::string(1000, 'q')), text_hash(std::string(999, 'q')));
  EXPECT_NE(text_hash(std::string(1, '\0')), text_hash(std::string(2, '\0')));
}

}  // namespace
}  // namespace tarvo
