// The hash of whole texts that the string-table index keys on. Loading a large table hashes
// every entry, so it is built for speed on texts of tens to hundreds of bytes. It never leaves
// the process, so it need not be the same between hosts: where the processor has AES
// instructions the longer texts go through those (about twice as fast), elsewhere through
// 64-bit multiplies. One process always uses the same one.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvo {

uint32_t text_hash(std::string_view s);

// The two forms, for tests. Where aes_hash_available() is false, text_hash_aes is the portable
// form.
uint32_t text_hash_portable(std::string_view s);
bool aes_hash_available();
uint32_t text_hash_aes(std::string_view s);

}  // namespace tarvo
