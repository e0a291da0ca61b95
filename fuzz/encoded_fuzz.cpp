// The encoded text form of 2DA and IDS files (0xFF 0xFF, then bytes XORed with a 64-byte key):
// any input decodes without failing, and encoding a text ourselves decodes back to it.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "resources/game.h"

using namespace tarvo;

// The key of the encoded form, used here to build encoded inputs independently of the reader.
static const unsigned char kKey[64] = {
    0x88, 0xa8, 0x8f, 0xba, 0x8a, 0xd3, 0xb9, 0xf5, 0xed, 0xb1, 0xcf, 0xea, 0xaa, 0xe4, 0xb5, 0xfb,
    0xeb, 0x82, 0xf9, 0x90, 0xca, 0xc9, 0xb5, 0xe7, 0xdc, 0x8e, 0xb7, 0xac, 0xee, 0xf7, 0xe0, 0xca,
    0x8e, 0xea, 0xca, 0x80, 0xce, 0xc5, 0xad, 0xb7, 0xc4, 0xd0, 0x84, 0x93, 0xd5, 0xf0, 0xeb, 0xc8,
    0xb4, 0x9d, 0xcc, 0xaf, 0xa5, 0x95, 0xba, 0x99, 0x87, 0xd2, 0x9d, 0xe3, 0x91, 0xba, 0x90, 0xca};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string plain = decode(in);
  FUZZ_CHECK(plain.size() == (in.size() < 2 ? in.size() : in.size() - 2));

  std::string encoded = "\xFF\xFF";
  for (size_t i = 0; i < in.size(); ++i)
    encoded.push_back(static_cast<char>(static_cast<unsigned char>(in[i]) ^ kKey[i % 64]));
  if (!in.empty()) FUZZ_CHECK(is_encoded(encoded));
  FUZZ_CHECK(decode(encoded) == in);
  return 0;
}
