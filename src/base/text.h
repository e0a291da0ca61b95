// ASCII case folding of byte strings. Resource names, extensions, keywords and answers are
// compared upper-cased; no other byte changes (no locale, no encoding).
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

inline std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace tarvo
