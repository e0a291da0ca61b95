#include "installer/twoda.h"

#include <algorithm>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/text.h"
#include "base/vars.h"

namespace tarvo {
namespace {

// No rewrite may make a table larger than this (a long value padded into every cell of a
// large table would otherwise exhaust the memory).
constexpr size_t kMaxTableSize = size_t{1} << 28;

bool is_line_break(char c) { return c == '\r' || c == '\n'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string load_table(GameContext& game, const char* purpose, const std::string& file) {
  auto [name, ext] = split_extension(file);
  return load_resource(game, purpose, true, name, ext).bytes;
}

// Moves `at` to just after the next run of characters for which `in_run` holds, not
// passing a character for which `stop` holds on the way; false when there is no such run.
template <class InRun, class Stop>
bool skip_run(std::string_view text, size_t& at, InRun in_run, Stop stop) {
  while (at < text.size() && !in_run(text[at])) {
    if (stop(text[at])) return false;
    ++at;
  }
  if (at == text.size()) return false;
  while (at < text.size() && in_run(text[at])) ++at;
  return true;
}

}  // namespace

TwodaWords twoda_words(std::string_view text) {
  TwodaWords out;
  for (std::string_view line : split_runs(text, "\r\n")) out.push_back(split_runs(line, " \t"));
  return out;
}

int32_t next_2da_row_number(GameContext& game, const std::string& file) {
  const std::string text = load_table(game, "getting 2DA lines", file);
  for (size_t i = text.size(); i-- > 1;) {
    const char c = text[i];
    if (c < '0' || c > '9' || !is_line_break(text[i - 1])) continue;
    // The row label ends at the next blank or line break.
    const std::vector<std::string_view> words = split_runs(std::string_view(text).substr(i), " \t\r\n");
    int32_t n = 0;
    if (!words.empty() && string_to_int32(words[0], &n)) {
      return static_cast<int32_t>(static_cast<uint32_t>(n) + 1u);
    }
    break;
  }
  const std::string message = strprintf("ERROR: cannot find line numbers in %s", file.c_str());
  log_and_print("%s\n", message.c_str());
  throw Error(message);
}

int32_t count_2da_columns(GameContext& game, const std::string& file) {
  const std::string text = load_table(game, "getting 2DA columnns", file);
  const std::vector<std::string_view> lines = split_runs(text, "\r\n");
  if (lines.size() < 3) {
    const std::string message = strprintf("ERROR: cannot find col numbers in %s", file.c_str());
    log_and_print("%s\n", message.c_str());
    throw Error(message);
  }
  return static_cast<int32_t>(split_runs(lines[2], " \t").size()) - 1;
}

std::optional<size_t> find_2da_row(const TwodaWords& lines, int32_t row, int32_t required,
                                   const char* failure) {
  int64_t remaining = row;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (static_cast<int64_t>(lines[i].size()) < required) continue;
    if (remaining == 0) return i;
    --remaining;
  }
  // Row 0 of a table without a qualifying line is no error. A row one past the last one
  // is, like every other row beyond the table (the walk above ends with nothing left to
  // count there, which must not pass for success).
  if (row == 0) return std::nullopt;
  log_and_print("ERROR: Cannot find %d rows with at least %d columns.", row, required);
  throw Error(failure);
}

std::string_view twoda_cell(const TwodaWords& lines, size_t line, int32_t column,
                            const char* failure) {
  const std::vector<std::string_view>& words = lines.at(line);
  if (column < 0 || static_cast<size_t>(column) >= words.size()) {
    log_and_print("ERROR: the row has no column %d (it has %d columns)\n", column,
                  static_cast<int>(words.size()));
    throw Error(failure);
  }
  return words[static_cast<size_t>(column)];
}

std::optional<std::string> replace_2da_cell_in_place(std::string_view text, size_t line,
                                                     int32_t column, std::string_view value) {
  size_t at = 0;
  // A line break before the first line separates no lines.
  while (at < text.size() && is_line_break(text[at])) ++at;
  for (size_t i = 0; i < line; ++i) {
    if (!skip_run(text, at, is_line_break, [](char) { return false; })) return std::nullopt;
  }
  // The blanks before a line's first word count as a separator.
  for (int32_t i = 0; i < column; ++i) {
    if (!skip_run(text, at, is_blank, is_line_break)) return std::nullopt;
  }
  size_t start = at;
  while (start < text.size() && is_blank(text[start])) ++start;
  if (start == text.size() || is_line_break(text[start])) return std::nullopt;
  size_t end = start;
  while (end < text.size() && !is_blank(text[end]) && !is_line_break(text[end])) ++end;
  std::string out;
  out.reserve(text.size() - (end - start) + value.size());
  out.append(text.substr(0, start));
  out.append(value);
  out.append(text.substr(end));
  return out;
}

std::string rewrite_2da(const TwodaWords& lines,
                        const std::map<std::pair<size_t, size_t>, std::string>& cells,
                        size_t width) {
  size_t size = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    size += 1;
    for (size_t j = 0; j < lines[i].size(); ++j) {
      auto it = cells.find({i, j});
      size += std::max(width, it == cells.end() ? lines[i][j].size() : it->second.size()) + 1;
    }
    if (size > kMaxTableSize) {
      throw Error(strprintf("rewriting the 2DA table would make it larger than %zu bytes",
                            kMaxTableSize));
    }
  }
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    for (size_t j = 0; j < lines[i].size(); ++j) {
      auto it = cells.find({i, j});
      const std::string_view word = it == cells.end() ? lines[i][j] : std::string_view(it->second);
      out.append(word);
      if (word.size() < width) out.append(width - word.size(), ' ');
      out += '\t';
    }
    out += '\n';
  }
  return out;
}

size_t longest_2da_word(const TwodaWords& lines) {
  size_t n = 0;
  for (const auto& line : lines) {
    for (std::string_view w : line) n = std::max(n, w.size());
  }
  return n;
}

}  // namespace tarvo
