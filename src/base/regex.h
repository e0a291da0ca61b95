// The one regular-expression dialect of every pattern users write (TP2 and D commands,
// --strfind, --biff-str, --biff-get) and of the program's own patterns.
//
// Syntax (patterns and subjects are byte strings; NUL and bytes 128-255 are ordinary):
//   .            any byte but a newline ('\n')
//   r*  r+  r?   zero or more, one or more, zero or one r (greedy; they stack: r** is (r*)*)
//   [set]        a byte set: single bytes and ranges a-z; a leading ^ complements it; a ']'
//                first (after the optional ^) is literal; '-' first or last is literal;
//                a backslash is literal inside a set; a reversed range (z-a) adds nothing
//   ^  $         start / end of a line: start or end of the subject, after / before a '\n'
//   \|           alternation (lowest precedence)
//   \( \)        a group, at most 31 of them; numbered by their \( from the left
//   \1 .. \9     the text group N matched, again (a group that took no part never matches)
//   \b           a word boundary (word bytes: ASCII letters, digits, '_')
//   \c           for any other byte c (including $^.*+?[]\ and letters such as n, w, d): c
//                itself; a backslash at the very end of a pattern is a literal backslash
//   ( ) | { }    ordinary bytes
//   * + ?        literal at the start of a pattern and right after \( or \|
// Errors (tarvo::Error with exactly this text): "spurious \) in regular expression",
// "\( group not closed by \)", "[ class not closed by ]", "too many \(...\) groups" (a 32nd
// group), "too many r* or r+ where r is nullable" (more than 64 repetitions r* or r+ whose r
// can match the empty text; a few such as \(a*\)* are fine and match as expected).
//
// Replacement templates: \0 .. \9 is the text of that group of the match (empty when the group
// took no part or does not exist); \\ is one backslash; a backslash before any other byte, or at
// the end of the template, is kept as written; every other byte is itself.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace tarvo {

enum class RegexFlags : unsigned {
  none = 0,
  ignore_case = 1,  // ASCII letters match either case (also in sets and back-references)
  literal = 2,      // the pattern is plain text: every byte stands for itself
};
constexpr RegexFlags operator|(RegexFlags a, RegexFlags b) {
  return static_cast<RegexFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_flag(RegexFlags set, RegexFlags f) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(f)) != 0;
}

// One match: where group 0 (the whole match) and groups 1..31 lie in the subject. It keeps a
// view of the subject, so it is valid only while the subject's bytes are.
class Match {
 public:
  static constexpr int max_groups = 32;  // group 0 and groups 1..31
  static constexpr size_t npos = std::string_view::npos;

  Match() {
    start_.fill(npos);
    end_.fill(npos);
  }

  // True when group i took part in the match (always for group 0).
  bool has(int i) const { return i >= 0 && i < max_groups && start_[i] != npos; }
  size_t start(int i = 0) const { return i >= 0 && i < max_groups ? start_[i] : npos; }
  size_t end(int i = 0) const { return i >= 0 && i < max_groups ? end_[i] : npos; }
  size_t length(int i = 0) const { return has(i) ? end_[i] - start_[i] : 0; }
  // The text of group i; empty when it took no part or does not exist.
  std::string_view group(int i = 0) const {
    return has(i) ? subject_.substr(start_[i], end_[i] - start_[i]) : std::string_view();
  }
  std::string_view subject() const { return subject_; }
  // Number of groups the pattern has (not counting group 0).
  int group_count() const { return group_count_; }

 private:
  friend class Regex;
  std::string_view subject_;
  std::array<size_t, max_groups> start_;
  std::array<size_t, max_groups> end_;
  int group_count_ = 0;
};

// One piece of a split text: a delimiter (a match) or the text between matches.
struct SplitPiece {
  bool delimiter;
  std::string_view text;
  bool operator==(const SplitPiece&) const = default;
};

// A compiled pattern. Copies share the compiled code; copying and moving are cheap.
// Single-threaded use only.
class Regex {
 public:
  using Replacer = std::function<std::string(const Match&)>;

  // Compiled pattern for (pattern, flags), from the process-wide cache when it was compiled
  // before. Throws tarvo::Error with the dialect's message when the pattern is malformed.
  static Regex get(std::string_view pattern, RegexFlags flags = RegexFlags::none);
  // Compiles without looking at or filling the cache.
  static Regex compile(std::string_view pattern, RegexFlags flags = RegexFlags::none);

  // The first match that starts at or after `start` (a `start` past the end finds nothing).
  // `^`, `$` and `\b` look at the bytes before `start`: the subject is not cut there.
  std::optional<Match> search(std::string_view subject, size_t start = 0) const;
  // A match that starts exactly at `pos` (it need not reach the end).
  std::optional<Match> match_at(std::string_view subject, size_t pos = 0) const;
  // Whether the pattern matches all of `subject` (any way of matching that ends at its end).
  bool matches_whole(std::string_view subject) const;
  // Whether the pattern matches at the start of `subject` / anywhere in it.
  bool matches_prefix(std::string_view subject) const { return match_at(subject).has_value(); }
  bool found_in(std::string_view subject) const { return search(subject).has_value(); }

  // Every match, left to right, replaced by the template (see above) or by what `fn` returns.
  // After an empty match the next search starts one byte further; replaced text is never
  // searched again.
  std::string replace_all(std::string_view subject, std::string_view templ) const;
  std::string replace_all(std::string_view subject, const Replacer& fn) const;
  // Only the first match at or after `start` is replaced; the subject is returned unchanged
  // when there is none.
  std::string replace_first(std::string_view subject, std::string_view templ,
                            size_t start = 0) const;
  std::string replace_first(std::string_view subject, const Replacer& fn, size_t start = 0) const;

  // The subject cut at every match: texts between matches (never empty) and the matches
  // themselves, in order.
  std::vector<SplitPiece> full_split(std::string_view subject) const;

  const std::string& pattern() const;
  RegexFlags flags() const;
  int group_count() const;  // groups 1..N of the pattern

  struct Impl;

 private:
  friend class RegexCache;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::optional<Match> run(std::string_view subject, size_t start, unsigned form) const;
  std::shared_ptr<const Impl> impl_;
};

// The replacement template expanded for one match.
std::string expand_template(std::string_view templ, const Match& m);


// The compiled patterns behind Regex::get, one map per combination of flags. Owned by this
// layer: one for the process (regex_cache()), made on first use and kept until the process
// ends. A map that reaches its bound is emptied (runs that build patterns from ever-changing
// variables); reset() empties every map (tests). Compiled objects still held elsewhere stay
// valid either way.
class RegexCache {
 public:
  Regex get(std::string_view pattern, RegexFlags flags);
  void reset();
  size_t size() const;  // patterns held (tests)

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::shared_ptr<const Regex::Impl>, Hash, std::equal_to<>>;
  std::array<Map, 4> maps_;
};
RegexCache& regex_cache();

}  // namespace tarvo
