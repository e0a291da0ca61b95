#include "base/regex.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace tarvo {
namespace {

using namespace std::string_literals;

constexpr RegexFlags IC = RegexFlags::ignore_case;
constexpr RegexFlags LIT = RegexFlags::literal;
constexpr RegexFlags NONE = RegexFlags::none;

struct SearchCase {
  std::string pattern;
  RegexFlags flags;
  std::string subject;
  bool found;
  size_t start;       // where the first match begins
  std::string text;   // what it covers
};

// Each construct of the dialect, searched for from the start of the subject.
const SearchCase kSearchCases[] = {
    // . is any byte but a newline
    {"a.c", NONE, "xabc", true, 1, "abc"},
    {"a.c", NONE, "a\nc", false, 0, ""},
    {"a.c", NONE, "a\0c"s, true, 0, "a\0c"s},
    {"a.c", NONE, "a\xff" "c", true, 0, "a\xff" "c"},
    // repetitions follow their item; stacked ones repeat the repetition
    {"ab*", NONE, "abbbc", true, 0, "abbb"},
    {"ab+", NONE, "ac", false, 0, ""},
    {"ab+", NONE, "abbc", true, 0, "abb"},
    {"ab?c", NONE, "ac", true, 0, "ac"},
    {"ab?c", NONE, "abbc", false, 0, ""},
    {"a**", NONE, "aaab", true, 0, "aaa"},
    {"a+?", NONE, "aab", true, 0, "aa"},
    {"a?+b", NONE, "aab", true, 0, "aab"},
    // * + ? are literal where nothing precedes them
    {"*a", NONE, "x*a", true, 1, "*a"},
    {"**b", NONE, "x***b", true, 1, "***b"},  // a literal star, repeated
    {"+", NONE, "a+b", true, 1, "+"},
    {"?x", NONE, "a?x", true, 1, "?x"},
    {"\\(*a\\)", NONE, "b*a", true, 1, "*a"},
    {"x\\|*y", NONE, "a*y", true, 1, "*y"},
    // alternation and groups; plain ( ) | { } are ordinary
    {"cat\\|dog", NONE, "hotdog", true, 3, "dog"},
    {"a\\(b\\|c\\)d", NONE, "xacd", true, 1, "acd"},
    {"a|b", NONE, "b a|b", true, 2, "a|b"},
    {"(a)", NONE, "a (a)", true, 2, "(a)"},
    {"a{2}", NONE, "aa a{2}", true, 3, "a{2}"},
    {"x\\|", NONE, "abc", true, 0, ""},
    {"\\(\\)a", NONE, "ba", true, 1, "a"},
    // sets
    {"[abc]+", NONE, "xxbcaz", true, 2, "bca"},
    {"[^abc]+", NONE, "abxyc", true, 2, "xy"},
    {"[^a]", NONE, "a\n", true, 1, "\n"},
    {"[]a]+", NONE, "x]a]x", true, 1, "]a]"},
    {"[^]a]+", NONE, "]a]xy", true, 3, "xy"},
    {"[a-]+", NONE, "xa-a", true, 1, "a-a"},
    {"[-a]+", NONE, "x-a", true, 1, "-a"},
    {"[a-c-e]+", NONE, "d-eb", true, 1, "-eb"},
    {"[0-9]+", NONE, "ab123c", true, 2, "123"},
    {"[z-a]", NONE, "az-", false, 0, ""},
    {"x[z-a]*y", NONE, "xy", true, 0, "xy"},
    {"[\\n]+", NONE, "n\\\\x", true, 0, "n\\\\"},
    {"[.*]+", NONE, "a.*b", true, 1, ".*"},
    {"[\x80-\xff]+", NONE, "ab\x80\xfe\xff", true, 2, "\x80\xfe\xff"},
    {"[\0-\x01]+"s, NONE, "a\0\x01"s, true, 1, "\0\x01"s},
    // anchors on multi-line text
    {"^b", NONE, "ab\nb", true, 3, "b"},
    {"^a", NONE, "ba", false, 0, ""},
    {"a$", NONE, "ab\na\nc", true, 3, "a"},
    {"b$", NONE, "ab", true, 1, "b"},
    {"^$", NONE, "a\n\nb", true, 2, ""},
    {"x^", NONE, "x^", false, 0, ""},
    {"\\(^\\)*a", NONE, "ba", true, 1, "a"},
    // word boundaries
    {"\\bfoo\\b", NONE, "afoo foo_ foo.", true, 10, "foo"},
    {"\\bfoo", NONE, "afoo", false, 0, ""},
    {"o\\b", NONE, "foo", true, 2, "o"},
    {"x\\b", NONE, "x\xe9", true, 0, "x"},  // bytes above 127 are not word bytes
    // escapes make $^.*+?[]\ literal; any other escaped byte is itself
    {"\\$\\^\\.\\*\\+\\?\\[\\]\\\\", NONE, "x$^.*+?[]\\", true, 1, "$^.*+?[]\\"},
    {"\\n\\w\\d", NONE, "a\nnwd", true, 2, "nwd"},
    {"\\{\\}", NONE, "{}", true, 0, "{}"},
    {"a\\", NONE, "xa\\", true, 1, "a\\"},
    // back-references
    {"\\(a+\\)b\\1", NONE, "aaba", true, 1, "aba"},
    {"\\(a+\\)b\\1", NONE, "aabaa", true, 0, "aabaa"},
    {"\\([a-z]\\)\\1", NONE, "abccd", true, 2, "cc"},
    {"\\(a\\)\\10", NONE, "aa aa0", true, 3, "aa0"},
    {"\\(x\\)\\|b\\1", NONE, "b", false, 0, ""},  // group 1 took no part
    {"a\\2\\(b\\)", NONE, "ab abb", false, 0, ""},  // no group 2
    {"\\(a\\)\\1*", NONE, "aaa", true, 0, "aaa"},
    // nullable repetitions are fine in moderation
    {"\\(a*\\)*b", NONE, "aab", true, 0, "aab"},
    {"\\(a?\\)+b", NONE, "xab", true, 1, "ab"},
    // bytes above 127 and NUL are ordinary
    {"\xe9+", NONE, "caf\xe9\xe9!", true, 3, "\xe9\xe9"},
    {"a\0b"s, NONE, "ab a\0b"s, true, 3, "a\0b"s},
    // ASCII case folding
    {"abc", NONE, "xABC", false, 0, ""},
    {"abc", IC, "xABC", true, 1, "ABC"},
    {"[a-c]+", IC, "xAbC", true, 1, "AbC"},
    {"[^a]", IC, "Ab", true, 1, "b"},
    {"\\(a\\)\\1", IC, "aA", true, 0, "aA"},
    {"\xe9", IC, "\xc9", false, 0, ""},
    // literal patterns
    {"a.*[", LIT, "xa.*[y", true, 1, "a.*["},
    {"a.*[", LIT, "abc", false, 0, ""},
    {"\\(x\\)", LIT, "\\(x\\)", true, 0, "\\(x\\)"},
    {"A.b", LIT | IC, "xa.B", true, 1, "a.B"},
    {"A.b", LIT, "xa.B", false, 0, ""},
    {"", LIT, "abc", true, 0, ""},
    {"abab", LIT, "abaabab", true, 3, "abab"},
    {"b\0"s, LIT, "ab\0"s, true, 1, "b\0"s},
};

TEST(Regex, Dialect) {
  for (const SearchCase& c : kSearchCases) {
    SCOPED_TRACE("pattern [" + c.pattern + "] subject [" + c.subject + "]");
    std::optional<Match> m = Regex::get(c.pattern, c.flags).search(c.subject);
    ASSERT_EQ(m.has_value(), c.found);
    if (!m) continue;
    EXPECT_EQ(m->start(), c.start);
    EXPECT_EQ(std::string(m->group()), c.text);
  }
}

TEST(Regex, Errors) {
  std::string groups31, groups32;
  for (int i = 0; i < 31; ++i) groups31 += "\\(a\\)";
  groups32 = groups31 + "\\(a\\)";
  std::string rep64, rep65;
  for (int i = 0; i < 64; ++i) rep64 += "a**";
  rep65 = rep64 + "^*";
  const struct {
    std::string pattern;
    const char* error;  // nullptr: compiles
  } cases[] = {
      {"a\\)", "spurious \\) in regular expression"},
      {"\\(a\\)b\\)", "spurious \\) in regular expression"},
      {"\\(a", "\\( group not closed by \\)"},
      {"\\(a\\|b", "\\( group not closed by \\)"},
      {"\\(\\(a\\)", "\\( group not closed by \\)"},
      {"[abc", "[ class not closed by ]"},
      {"[]", "[ class not closed by ]"},
      {"[^]", "[ class not closed by ]"},
      {"x[a-", "[ class not closed by ]"},
      {"[a\\]b", nullptr},  // the backslash is a member; ] closes
      {groups31, nullptr},
      {groups32, "too many \\(...\\) groups"},
      {rep64, nullptr},
      {rep65, "too many r* or r+ where r is nullable"},
      {rep65 + "[", "[ class not closed by ]"},  // a syntax error is reported first
      {"a???", nullptr},                         // ? never counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    if (!c.error) {
      EXPECT_NO_THROW(Regex::compile(c.pattern));
      continue;
    }
    try {
      Regex::compile(c.pattern);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  EXPECT_EQ(Regex::compile(groups31).group_count(), 31);
  // All 31 groups are reported in a match.
  std::string subject(31, 'a');
  std::optional<Match> m = Regex::compile(groups31).search(subject);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(31), 30u);
  EXPECT_EQ(m->group(31), "a");
}

TEST(Regex, SearchPositionsAndAnchoring) {
  Regex r = Regex::get("a+");
  std::string s = "baab aa";
  auto m = r.search(s, 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 5u);
  EXPECT_EQ(m->end(), 7u);
  EXPECT_FALSE(r.search(s, 8));  // past the end
  EXPECT_TRUE(Regex::get("").search(s, 7));  // an empty match at the very end
  // ^ and \b see the bytes before the start position: the subject is not cut there.
  EXPECT_FALSE(Regex::get("^a").search("ba", 1));
  EXPECT_TRUE(Regex::get("^a").search("b\na", 2));
  EXPECT_FALSE(Regex::get("\\ba").search("ba", 1));
  // ^ also matches after a final newline.
  EXPECT_EQ(Regex::get("^").search("a\n", 1)->start(), 2u);

  EXPECT_FALSE(r.match_at(s, 0));
  EXPECT_EQ(r.match_at(s, 1)->group(), "aa");
  EXPECT_FALSE(r.match_at(s, 8));
  EXPECT_TRUE(Regex::get("abc", IC).matches_prefix("ABCDEF"));
  EXPECT_FALSE(Regex::get("abc", IC).matches_prefix("xABC"));
  EXPECT_TRUE(Regex::get("ABC", IC).found_in("xabc"));
  EXPECT_TRUE(Regex::get("A.B", LIT | IC).match_at("xa.b", 1));
  EXPECT_FALSE(Regex::get("A.B", LIT | IC).match_at("xa.", 1));

  // Whole-text matching tries every way of matching, not only the first one found.
  EXPECT_TRUE(Regex::get("a\\|ab").matches_whole("ab"));
  EXPECT_FALSE(Regex::get("a").matches_whole("ab"));
  EXPECT_TRUE(Regex::get("ab", LIT).matches_whole("ab"));
  EXPECT_FALSE(Regex::get("ab", LIT).matches_whole("abab"));
  EXPECT_TRUE(Regex::get("x*").matches_whole(""));
}

TEST(Regex, MatchGroups) {
  std::string s = "k=v";
  auto m = Regex::get("\\([a-z]\\)=\\([0-9]\\)?\\(v\\)").search(s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group_count(), 3);
  EXPECT_EQ(m->group(1), "k");
  EXPECT_FALSE(m->has(2));
  EXPECT_EQ(m->group(2), "");
  EXPECT_EQ(m->start(2), Match::npos);
  EXPECT_EQ(m->group(3), "v");
  EXPECT_EQ(m->start(3), 2u);
  EXPECT_FALSE(m->has(4));
  EXPECT_FALSE(m->has(-1));
  EXPECT_EQ(m->group(40), "");
}

TEST(Regex, ReplaceAll) {
  const struct {
    std::string pattern;
    RegexFlags flags;
    std::string subject, templ, expected;
  } cases[] = {
      {"b", NONE, "abcb", "X", "aXcX"},
      {"B", IC, "abcb", "X", "aXcX"},
      {"\\([a-z]+\\)=\\([0-9]+\\)", NONE, "a=1, bb=22", "\\2=\\1", "1=a, 22=bb"},
      {"o+", NONE, "foo", "<\\0\\0>", "f<oooo>"},
      {"o", NONE, "o", "\\\\", "\\"},
      {"o", NONE, "o", "\\n\\", "\\n\\"},  // other escapes and a final backslash stay
      {"o", NONE, "o", "\\3", ""},         // a group the pattern lacks is empty
      {"\\(a\\)\\|b", NONE, "ab", "[\\1]", "[a][]"},
      {"\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)", NONE, "abcdefghi",
       "\\9\\8\\10", "iha0"},
      // empty matches advance, and may follow a non-empty one
      {"x*", NONE, "abc", "-", "-a-b-c-"},
      {"x*", NONE, "axxb", "-", "-a--b-"},
      {"", NONE, "", "-", "-"},
      {"$", NONE, "a\nb", ";", "a;\nb;"},
      {"^", NONE, "a\nb\n", ";", ";a\n;b\n;"},
      // replaced text is not searched again
      {"a", NONE, "aa", "aa", "aaaa"},
      {"\xff", NONE, "\xff\0\xff"s, "\0"s, "\0\0\0"s},
      {"a.b", LIT, "a.b axb a.b", "\\0!", "a.b! axb a.b!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + c.subject);
    EXPECT_EQ(Regex::get(c.pattern, c.flags).replace_all(c.subject, c.templ), c.expected);
  }
}

TEST(Regex, ReplaceWithCallbackAndFirst) {
  Regex r = Regex::get("\\([0-9]+\\)");
  int calls = 0;
  std::string out = r.replace_all("a1b22c", [&](const Match& m) {
    ++calls;
    return "<" + std::to_string(std::stoi(std::string(m.group(1))) * 2) + ">";
  });
  EXPECT_EQ(out, "a<2>b<44>c");
  EXPECT_EQ(calls, 2);
  // The callback may use the same pattern again (one compiled object, nested use).
  out = r.replace_all("1 2", [&](const Match& m) {
    return r.replace_all(std::string(m.group()) + "9", "[\\0]");
  });
  EXPECT_EQ(out, "[19] [29]");

  EXPECT_EQ(r.replace_first("a1b2c3", "#", 0), "a#b2c3");
  EXPECT_EQ(r.replace_first("a1b2c3", "#", 2), "a1b#c3");
  EXPECT_EQ(r.replace_first("a1b2c3", "#", 6), "a1b2c3");
  EXPECT_EQ(r.replace_first("abc", [](const Match&) { return "?"; }), "abc");
}

TEST(Regex, FullSplit) {
  Regex r = Regex::get("@@ -[0-9]+,[0-9]+ \\+[0-9]+,[0-9]+ @@");
  std::string text = "@@ -1,2 +1,3 @@\n a\n@@ -5,1 +6,1 @@\n-b\n";
  std::vector<SplitPiece> expected = {{true, "@@ -1,2 +1,3 @@"},
                                      {false, "\n a\n"},
                                      {true, "@@ -5,1 +6,1 @@"},
                                      {false, "\n-b\n"}};
  EXPECT_EQ(r.full_split(text), expected);
  EXPECT_TRUE(r.full_split("").empty());
  expected = {{false, "plain"}};
  EXPECT_EQ(r.full_split("plain"), expected);
  expected = {{false, "a"}, {true, ""}, {false, "b"}, {true, ""}};
  EXPECT_EQ(Regex::get("x*").full_split("ab"), expected);
}

TEST(Regex, Cache) {
  regex_cache().reset();
  EXPECT_EQ(regex_cache().size(), 0u);
  Regex a = Regex::get("ab*");
  Regex b = Regex::get("ab*");
  EXPECT_EQ(regex_cache().size(), 1u);
  Regex c = Regex::get("ab*", IC);
  EXPECT_EQ(regex_cache().size(), 2u);
  EXPECT_FALSE(b.search("ABB"));
  EXPECT_TRUE(c.search("ABB"));
  EXPECT_THROW(Regex::get("\\("), Error);
  EXPECT_EQ(regex_cache().size(), 2u);
  Regex::compile("zz");
  EXPECT_EQ(regex_cache().size(), 2u);
  regex_cache().reset();
  EXPECT_EQ(regex_cache().size(), 0u);
  EXPECT_EQ(a.search("xabb")->group(), "abb");  // still usable after the cache is emptied
}

TEST(Regex, EmptyPatternOnViewWithoutBuffer) {
  // A default string_view has no buffer at all: matching it must not hand one to memcmp.
  for (RegexFlags flags : {LIT, LIT | IC, NONE}) {
    Regex re = Regex::compile("", flags);
    std::optional<Match> m = re.match_at(std::string_view());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->end(), 0u);
    EXPECT_TRUE(re.search(std::string_view()));
    EXPECT_TRUE(re.matches_whole(std::string_view()));
  }
}

TEST(Regex, BacktrackingBoundedBySubjectSize) {
  // Nested repetitions that cannot match try a number of steps that grows like a high power
  // of the subject's length. On a short subject they stop at once with an error instead of
  // spending up to ten million steps (half a second) on every search.
  Regex re = Regex::compile(".*.+.*.+.*.+.*.+$+..**\\9");
  try {
    re.search(std::string(24, 'a'));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("match limit exceeded"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(re.search("aaaa"));  // few enough steps
}

TEST(Regex, LargeInputs) {
  // A repeated group over a long subject: deep backtracking state, no crash or failure.
  std::string many(1 << 20, 'a');
  auto m = Regex::get("\\(a\\|b\\)*$").search(many);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->end(), many.size());
  // A long literal pattern is searched directly.
  std::string needle(200000, 'x');
  needle += 'y';
  std::string hay = "a" + needle + "b";
  EXPECT_EQ(Regex::get(needle, LIT).search(hay)->start(), 1u);
  // A pattern too large to compile is an error, not a crash.
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "[ab]c";
  EXPECT_THROW(Regex::compile(big), Error);
}

}  // namespace
}  // namespace tarvo
