/*
 * Checks the MD5 digest of in-memory text against the published vectors, then uses that same
 * function as the reference for hashing whole files. The file cases cover a name in another letter
 * case, a long file and a missing one.
 */
#include "base/md5.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

struct Vector {
  const char* input;
  const char* digest;
};
// RFC 1321, appendix A.5.
constexpr Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Vectors) {
  for (const auto& v : kVectors) EXPECT_EQ(md5_hex(v.input), v.digest) << v.input;
}

TEST(Md5, WholeFiles) {
  test::TempDir dir;
  test::write_file_bytes(dir.file("Abc.TXT"), "abc");
  // The file was written as Abc.TXT, so the lookup has to ignore letter case.
  EXPECT_EQ(md5_file(dir.file("abc.txt")), "900150983cd24fb0d6963f7d28e17f72");
  std::string big(200000, '\0');  // more than one read, NUL bytes included
  // The factor 7 is odd, so the low byte runs through all 256 values before repeating; NUL comes
  // back at 0, 256, 512 and so on.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  test::write_file_bytes(dir.file("big"), big);
  EXPECT_EQ(md5_file(dir.file("big")), md5_hex(big));
  EXPECT_THROW(md5_file(dir.file("none")), NotFound);
}

}  // namespace
}  // namespace tarvo
