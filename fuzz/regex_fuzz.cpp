// The regular-expression dialect: a pattern (the input up to its first NUL byte, after one
// flags byte) is translated and compiled, then run on the rest of the input as subject.
// Besides "no crash, no hang", the matches must lie inside the subject, splitting must give
// the subject back, and a literal or quoted pattern must find what a plain text search finds.
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/regex.h"
#include "fuzz_support.h"

using namespace tarvo;

static void check_match(const Match& m, std::string_view subject, int groups) {
  FUZZ_CHECK(m.has(0));
  FUZZ_CHECK(m.start(0) <= m.end(0) && m.end(0) <= subject.size());
  for (int g = 1; g <= groups; ++g) {
    if (!m.has(g)) continue;
    FUZZ_CHECK(m.start(g) <= m.end(g) && m.end(g) <= subject.size());
  }
}

// Where a search for `needle` as plain text finds it, as a pattern would report it.
static void check_plain_search(const Regex& re, std::string_view needle, std::string_view subject) {
  std::optional<Match> m = re.search(subject);
  size_t at = subject.find(needle);
  FUZZ_CHECK(m.has_value() == (at != std::string_view::npos));
  if (m) {
    FUZZ_CHECK(m->start() == at);
    FUZZ_CHECK(m->length() == needle.size());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_output();
  if (size == 0) return 0;
  const unsigned flag_bits = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto [pattern, subject] = fuzz::split_once(rest, std::string_view("\0", 1));
  RegexFlags flags = RegexFlags::none;
  if (flag_bits & 1) flags = flags | RegexFlags::ignore_case;
  if (flag_bits & 2) flags = flags | RegexFlags::literal;

  try {
    Regex re = Regex::compile(pattern, flags);
    const int groups = re.group_count();
    FUZZ_CHECK(groups >= 0 && groups <= 31);
    if (std::optional<Match> m = re.search(subject)) check_match(*m, subject, groups);
    if (std::optional<Match> m = re.match_at(subject)) {
      check_match(*m, subject, groups);
      FUZZ_CHECK(m->start() == 0);
    }
    (void)re.matches_whole(subject);
    std::string total;
    for (const SplitPiece& p : re.full_split(subject)) {
      FUZZ_CHECK(p.delimiter || !p.text.empty());
      total += p.text;
    }
    FUZZ_CHECK(total == subject);
    // Replacing every match by itself changes nothing.
    FUZZ_CHECK(re.replace_all(subject, "\\0") == subject);
    (void)re.replace_all(subject, "<\\1\\\\\\9\\x>");
    (void)re.replace_first(subject, "[\\0]", subject.size() / 2);
    if (has_flag(flags, RegexFlags::literal) && !has_flag(flags, RegexFlags::ignore_case))
      check_plain_search(re, pattern, subject);
  } catch (const Error&) {
    FUZZ_CHECK(!has_flag(flags, RegexFlags::literal));  // plain text always compiles
  }

  return 0;
}
