// MD5 digests (RFC 1321) as 32 lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

std::string md5_hex(std::string_view bytes);
// The digest of a whole file (any size, read in pieces; inlined files are not consulted).
// Throws NotFound when the file does not exist, Error when it cannot be read.
std::string md5_file(const std::string& path);

}  // namespace tarvo
