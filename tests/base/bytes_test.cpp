/*
 * Checks numbers and text fields read from and written into a string buffer at given offsets,
 * including sign, byte order and bounds.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace tarvo {
namespace {

TEST(Bytes, LittleEndianFieldsRoundTrip) {
  std::string buf(8, '\0');
  write_i32(buf, 0, -2);
  write_u16(buf, 4, 0xBEEF);
  write_u8(buf, 6, -1);
  EXPECT_EQ(read_i32(buf, 0), -2);
  // -2 is stored as FE FF FF FF, so the unsigned read of the same bytes gives 0xFFFFFFFE.
  EXPECT_EQ(read_u32(buf, 0), 0xFFFFFFFEu);
  EXPECT_EQ(read_u16(buf, 4), 0xBEEF);
  EXPECT_EQ(read_u8(buf, 6), 255);
  EXPECT_EQ(signed8(255), -1);
  EXPECT_EQ(signed16(0x8000), -32768);
  EXPECT_EQ(bytes_of_i32(0x01020304), std::string("\x04\x03\x02\x01", 4));
}

TEST(Bytes, AccessOutsideTheBufferThrows) {
  std::string buf(4, '\0');
  // Four bytes from offset 1 would end at 5, past the 4-byte buffer, although the start lies
  // inside it.
  EXPECT_THROW(read_i32(buf, 1), Error);
  EXPECT_THROW(read_u8(buf, -1), Error);
  EXPECT_THROW(write_u16(buf, 3, 1), Error);
  EXPECT_THROW(read_text_field(buf, 2, 3), Error);
  EXPECT_NO_THROW(read_i32(buf, 0));
}

TEST(Bytes, TextFields) {
  EXPECT_EQ(fixed_field("ABC", 5), std::string("ABC\0\0", 5));
  EXPECT_EQ(fixed_field("ABCDEFGHIJ", 8), "ABCDEFGH");
  std::string buf(12, 'x');
  write_resref(buf, 2, "SW1H01");
  EXPECT_EQ(read_text_field(buf, 2, 8), "SW1H01");
}

}  // namespace
}  // namespace tarvo
