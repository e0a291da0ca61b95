// ASCII case folding of byte strings. Resource names, extensions, keywords and answers are
// compared upper-cased; no other byte changes (no locale, no encoding).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

inline std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The pieces of `s` between runs of the characters of `separators`; a leading, trailing or
// doubled separator gives no empty piece. Lines of a table: split_runs(text, "\r\n"); the
// words of a line: split_runs(line, " \t").
inline std::vector<std::string_view> split_runs(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> out;
  size_t i = s.find_first_not_of(separators);
  while (i != std::string_view::npos) {
    const size_t end = s.find_first_of(separators, i);
    out.push_back(s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    if (end == std::string_view::npos) break;
    i = s.find_first_not_of(separators, end);
  }
  return out;
}

inline std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tarvo
