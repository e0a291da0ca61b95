// The pattern dialect, translated to PCRE2 (8-bit code units, no UTF, JIT where available).
//
// A pattern is first parsed into a small tree (so that errors come out in the dialect's own
// words and back-references can be checked against the real number of groups), then written out
// as PCRE2 syntax in which every byte that is not an ASCII letter or digit is escaped as \xHH.
// Literal patterns never reach PCRE2: they are searched for directly, which also keeps them free
// of PCRE2's limit on the size of a compiled pattern.
#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "base/error.h"
#include "base/output.h"

namespace tarvo {

namespace {

constexpr int kMaxGroups = 31;           // \( ... \) groups a pattern may have
constexpr int kMaxNullableRepeats = 64;  // r* / r+ with a nullable r a pattern may have
constexpr size_t kCacheLimit = 8192;     // patterns kept per flag combination

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
unsigned char ascii_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// ---------------------------------------------------------------------------------------------
// Parsing the dialect.

enum class Kind { byte, set, bol, eol, word_boundary, backref, group, seq, alt, star, plus, opt };

struct Node {
  Kind kind;
  unsigned char byte = 0;  // byte
  int number = 0;          // group number (group, backref), index into sets (set)
  std::vector<int> kids;   // group: 1, seq/alt: any, star/plus/opt: 1
  bool nullable = false;   // can match the empty text
};

class Parser {
 public:
  // With `fold`, sets are closed under ASCII case before a complement is taken, so that [^a]
  // excludes A as well.
  Parser(std::string_view s, bool fold) : s_(s), fold_(fold) {}

  int parse() {
    int root = parse_alt();
    if (i_ != s_.size()) throw Error("spurious \\) in regular expression");
    if (nullable_repeats_ > kMaxNullableRepeats)
      throw Error("too many r* or r+ where r is nullable");
    return root;
  }

  std::vector<Node> nodes;
  std::vector<std::bitset<256>> sets;
  int groups = 0;

 private:
  bool at_escape(char c) const {
    return i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == c;
  }

  int add(Node n) {
    nodes.push_back(std::move(n));
    return static_cast<int>(nodes.size()) - 1;
  }

  int parse_alt() {
    std::vector<int> branches{parse_seq()};
    while (at_escape('|')) {
      i_ += 2;
      branches.push_back(parse_seq());
    }
    if (branches.size() == 1) return branches[0];
    Node n{Kind::alt, 0, 0, {}, false};
    for (int b : branches) n.nullable = n.nullable || nodes[b].nullable;
    n.kids = std::move(branches);
    return add(std::move(n));
  }

  int parse_seq() {
    Node seq{Kind::seq, 0, 0, {}, true};
    seq.nullable = true;
    while (i_ < s_.size() && !at_escape('|') && !at_escape(')')) {
      int item = parse_atom();
      while (i_ < s_.size() && (s_[i_] == '*' || s_[i_] == '+' || s_[i_] == '?')) {
        item = repeat(s_[i_], item);
        ++i_;
      }
      seq.nullable = seq.nullable && nodes[item].nullable;
      seq.kids.push_back(item);
    }
    if (seq.kids.size() == 1) return seq.kids[0];
    return add(std::move(seq));
  }

  // Stacked repetitions collapse into one (r** is r*, r+? is r*, ...), which matches the same
  // texts and keeps the tree shallow however many operators are written.
  int repeat(char op, int item) {
    Kind k = op == '*' ? Kind::star : op == '+' ? Kind::plus : Kind::opt;
    if (k != Kind::opt && nodes[item].nullable) ++nullable_repeats_;
    const Node& inner = nodes[item];
    if (inner.kind == Kind::star || inner.kind == Kind::plus || inner.kind == Kind::opt) {
      if (inner.kind == k) return item;
      int child = inner.kids[0];
      return add(Node{Kind::star, 0, 0, {child}, true});
    }
    bool nullable = k == Kind::plus ? nodes[item].nullable : true;
    return add(Node{k, 0, 0, {item}, nullable});
  }

  int parse_atom() {
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    switch (c) {
      case '\\':
        return parse_backslash();
      case '[':
        return parse_set();
      case '^':
        ++i_;
        return add(Node{Kind::bol, 0, 0, {}, true});
      case '$':
        ++i_;
        return add(Node{Kind::eol, 0, 0, {}, true});
      case '.': {
        ++i_;
        std::bitset<256> all;
        all.set();
        all.reset('\n');
        return add_set(all);
      }
      default:
        ++i_;
        return add(Node{Kind::byte, c, 0, {}, false});
    }
  }

  int parse_backslash() {
    if (i_ + 1 >= s_.size()) {  // a backslash that ends the pattern stands for itself
      ++i_;
      return add(Node{Kind::byte, '\\', 0, {}, false});
    }
    unsigned char d = static_cast<unsigned char>(s_[i_ + 1]);
    if (d == '(') {
      if (groups >= kMaxGroups) throw Error("too many \\(...\\) groups");
      int number = ++groups;
      i_ += 2;
      int inner = parse_alt();
      if (!at_escape(')')) throw Error("\\( group not closed by \\)");
      i_ += 2;
      bool nullable = nodes[inner].nullable;
      return add(Node{Kind::group, 0, number, {inner}, nullable});
    }
    i_ += 2;
    if (d >= '1' && d <= '9') return add(Node{Kind::backref, 0, d - '0', {}, true});
    if (d == 'b') return add(Node{Kind::word_boundary, 0, 0, {}, true});
    return add(Node{Kind::byte, d, 0, {}, false});
  }

  int parse_set() {
    ++i_;
    bool complement = false;
    if (i_ < s_.size() && s_[i_] == '^') {
      complement = true;
      ++i_;
    }
    std::bitset<256> set;
    size_t first = i_;
    for (;;) {
      if (i_ >= s_.size()) throw Error("[ class not closed by ]");
      if (s_[i_] == ']' && i_ > first) {
        ++i_;
        break;
      }
      unsigned char lo = static_cast<unsigned char>(s_[i_]);
      if (i_ + 2 < s_.size() && s_[i_ + 1] == '-' && s_[i_ + 2] != ']') {
        unsigned char hi = static_cast<unsigned char>(s_[i_ + 2]);
        for (unsigned v = lo; v <= hi; ++v) set.set(v);  // a reversed range adds nothing
        i_ += 3;
      } else {
        set.set(lo);
        ++i_;
      }
    }
    if (fold_) {
      for (unsigned v = 'a'; v <= 'z'; ++v) {
        if (set.test(v) || set.test(v - 32)) {
          set.set(v);
          set.set(v - 32);
        }
      }
    }
    if (complement) set.flip();
    return add_set(set);
  }

  int add_set(const std::bitset<256>& set) {
    sets.push_back(set);
    return add(Node{Kind::set, 0, static_cast<int>(sets.size()) - 1, {}, false});
  }

  std::string_view s_;
  bool fold_;
  size_t i_ = 0;
  int nullable_repeats_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Writing PCRE2 syntax.

void put_byte(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    out += static_cast<char>(c);
  } else {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
}

class Writer {
 public:
  Writer(const Parser& p) : p_(p) {}

  void write(int id, std::string& out) const {
    const Node& n = p_.nodes[id];
    switch (n.kind) {
      case Kind::byte:
        put_byte(out, n.byte);
        break;
      case Kind::set:
        write_set(p_.sets[n.number], out);
        break;
      case Kind::bol:
        out += '^';
        break;
      case Kind::eol:
        out += '$';
        break;
      case Kind::word_boundary:
        out += "\\b";
        break;
      case Kind::backref:
        // A group the pattern does not have can never have matched.
        if (n.number <= p_.groups)
          out += "\\g{" + std::to_string(n.number) + "}";
        else
          out += "(*FAIL)";
        break;
      case Kind::group:
        out += '(';
        write(n.kids[0], out);
        out += ')';
        break;
      case Kind::seq:
        for (int k : n.kids) write(k, out);
        break;
      case Kind::alt:
        for (size_t k = 0; k < n.kids.size(); ++k) {
          if (k) out += '|';
          write(n.kids[k], out);
        }
        break;
      case Kind::star:
      case Kind::plus:
      case Kind::opt: {
        // PCRE2 repeats assertions and verbs only inside a group.
        const Node& kid = p_.nodes[n.kids[0]];
        bool wrap = kid.kind == Kind::bol || kid.kind == Kind::eol ||
                    kid.kind == Kind::word_boundary || kid.kind == Kind::backref ||
                    (kid.kind == Kind::set && p_.sets[kid.number].none());
        if (wrap) out += "(?:";
        write(n.kids[0], out);
        if (wrap) out += ')';
        out += n.kind == Kind::star ? '*' : n.kind == Kind::plus ? '+' : '?';
        break;
      }
    }
  }

 private:
  static void write_set(const std::bitset<256>& set, std::string& out) {
    if (set.none()) {
      out += "(*FAIL)";
      return;
    }
    out += '[';
    for (unsigned v = 0; v < 256;) {
      if (!set.test(v)) {
        ++v;
        continue;
      }
      unsigned w = v;
      while (w + 1 < 256 && set.test(w + 1)) ++w;
      put_byte(out, static_cast<unsigned char>(v));
      if (w > v) {
        if (w > v + 1) out += '-';
        put_byte(out, static_cast<unsigned char>(w));
      }
      v = w + 1;
    }
    out += ']';
  }

  const Parser& p_;
};

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

// Process-wide PCRE2 resources shared by every pattern: the match context with a large JIT stack
// and generous limits. Not state in the program's sense: nothing in it depends on earlier calls.
struct MatchResources {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  pcre2_compile_context* compile_context = nullptr;

  MatchResources() {
    compile_context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(compile_context, PCRE2_NEWLINE_LF);
    context = pcre2_match_context_create(nullptr);
    jit_stack = pcre2_jit_stack_create(64 * 1024, 64 * 1024 * 1024, nullptr);
    if (jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
    pcre2_set_heap_limit(context, 512 * 1024);  // KiB: 512 MiB of backtracking frames at most
  }
  ~MatchResources() {
    pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(context);
    pcre2_compile_context_free(compile_context);
  }
};

MatchResources& match_resources() {
  static MatchResources resources;
  return resources;
}

// Literal search (Horspool) with optional ASCII case folding.
struct LiteralSearch {
  std::string needle;
  bool fold = false;
  std::array<size_t, 256> shift{};

  void prepare() {
    size_t m = needle.size();
    shift.fill(m);
    for (size_t i = 0; i + 1 < m; ++i) {
      unsigned char c = static_cast<unsigned char>(needle[i]);
      if (fold) {
        shift[ascii_lower(c)] = m - 1 - i;
        shift[ascii_upper(c)] = m - 1 - i;
      } else {
        shift[c] = m - 1 - i;
      }
    }
  }

  bool equal_at(std::string_view hay, size_t pos) const {
    if (hay.size() < pos || hay.size() - pos < needle.size()) return false;
    if (needle.empty()) return true;  // an empty view may have no buffer to hand to memcmp
    if (!fold) return std::memcmp(hay.data() + pos, needle.data(), needle.size()) == 0;
    for (size_t i = 0; i < needle.size(); ++i)
      if (ascii_lower(static_cast<unsigned char>(hay[pos + i])) !=
          ascii_lower(static_cast<unsigned char>(needle[i])))
        return false;
    return true;
  }

  size_t find(std::string_view hay, size_t from) const {
    size_t m = needle.size();
    if (from > hay.size()) return std::string_view::npos;
    if (m == 0) return from;
    for (size_t pos = from; hay.size() - pos >= m;
         pos += shift[static_cast<unsigned char>(hay[pos + m - 1])]) {
      if (equal_at(hay, pos)) return pos;
    }
    return std::string_view::npos;
  }
};

// One part of a parsed replacement template: literal text, or a group number.
struct TemplatePart {
  std::string text;
  int group = -1;
};

std::vector<TemplatePart> parse_template(std::string_view t) {
  std::vector<TemplatePart> parts;
  auto literal = [&](std::string_view s) {
    if (parts.empty() || parts.back().group >= 0) parts.push_back({});
    parts.back().text += s;
  };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c != '\\' || i + 1 >= t.size()) {
      literal(std::string_view(&t[i], 1));
      continue;
    }
    char d = t[i + 1];
    ++i;
    if (d >= '0' && d <= '9')
      parts.push_back({"", d - '0'});
    else if (d == '\\')
      literal("\\");
    else
      literal(t.substr(i - 1, 2));
  }
  return parts;
}

void expand_parts(const std::vector<TemplatePart>& parts, const Match& m, std::string& out) {
  for (const TemplatePart& p : parts) {
    if (p.group < 0)
      out += p.text;
    else
      out += m.group(p.group);
  }
}

const char kEmpty[1] = {0};

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Regex::Impl {
  std::string pattern;
  RegexFlags flags = RegexFlags::none;
  int groups = 0;
  bool literal = false;
  LiteralSearch text;

  // PCRE2 translation and its compiled forms: searching, anchored at the start, anchored at both
  // ends. The anchored forms are compiled on first use (the JIT cannot anchor at match time).
  std::string translated;
  mutable std::array<pcre2_code*, 3> code{nullptr, nullptr, nullptr};
  mutable pcre2_match_data* match_data = nullptr;

  ~Impl() {
    for (pcre2_code* c : code) pcre2_code_free(c);
    pcre2_match_data_free(match_data);
  }

  pcre2_code* compiled(int form) const {
    if (code[form]) return code[form];
    uint32_t options = PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_UTF |
                       PCRE2_NEVER_UCP | PCRE2_NEVER_BACKSLASH_C;
    if (has_flag(flags, RegexFlags::ignore_case)) options |= PCRE2_CASELESS;
    if (form >= 1) options |= PCRE2_ANCHORED;
    if (form == 2) options |= PCRE2_ENDANCHORED;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                  translated.size(), options, &error, &offset,
                                  match_resources().compile_context);
    if (!c) throw Error("cannot compile regular expression: " + pcre2_message(error));
    // Without the JIT the interpreter does the same work, only slower.
    (void)pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
    code[form] = c;
    if (!match_data) match_data = pcre2_match_data_create(Match::max_groups, nullptr);
    return c;
  }
};

namespace {

unsigned flag_index(RegexFlags f) { return static_cast<unsigned>(f) & 3u; }

}  // namespace

Regex Regex::compile(std::string_view pattern, RegexFlags flags) {
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  impl->flags = static_cast<RegexFlags>(flag_index(flags));
  if (has_flag(flags, RegexFlags::literal)) {
    impl->literal = true;
    impl->text.needle = impl->pattern;
    impl->text.fold = has_flag(flags, RegexFlags::ignore_case);
    impl->text.prepare();
    return Regex(std::move(impl));
  }
  Parser parser(pattern, has_flag(flags, RegexFlags::ignore_case));
  int root = parser.parse();
  impl->groups = parser.groups;
  Writer(parser).write(root, impl->translated);
  impl->compiled(0);
  return Regex(std::move(impl));
}

Regex Regex::get(std::string_view pattern, RegexFlags flags) { return regex_cache().get(pattern, flags); }

Regex RegexCache::get(std::string_view pattern, RegexFlags flags) {
  Map& map = maps_[flag_index(flags)];
  auto it = map.find(pattern);
  if (it != map.end()) return Regex(it->second);
  Regex r = Regex::compile(pattern, flags);
  if (map.size() >= kCacheLimit) map.clear();
  map.emplace(r.impl_->pattern, r.impl_);
  return r;
}

void RegexCache::reset() {
  for (Map& m : maps_) m.clear();
}

size_t RegexCache::size() const {
  size_t n = 0;
  for (const Map& m : maps_) n += m.size();
  return n;
}

RegexCache& regex_cache() {
  static RegexCache cache;
  return cache;
}

const std::string& Regex::pattern() const { return impl_->pattern; }
RegexFlags Regex::flags() const { return impl_->flags; }
int Regex::group_count() const { return impl_->groups; }

// `form`: 0 search, 1 anchored at start, 2 anchored at both ends.
std::optional<Match> Regex::run(std::string_view subject, size_t start, unsigned form) const {
  if (start > subject.size()) return std::nullopt;
  Match m;
  m.subject_ = subject;
  m.group_count_ = impl_->groups;

  if (impl_->literal) {
    const LiteralSearch& t = impl_->text;
    size_t at;
    if (form == 0)
      at = t.find(subject, start);
    else if (form == 1)
      at = t.equal_at(subject, start) ? start : Match::npos;
    else
      at = subject.size() - start == t.needle.size() && t.equal_at(subject, start)
               ? start
               : Match::npos;
    if (at == Match::npos) return std::nullopt;
    m.start_[0] = at;
    m.end_[0] = at + t.needle.size();
    return m;
  }

  pcre2_code* code = impl_->compiled(static_cast<int>(form));
  MatchResources& res = match_resources();
  const char* data = subject.data() ? subject.data() : kEmpty;
  // Backtracking is bounded by the subject's size: a pattern whose nested repetitions
  // (.*.+.*.+...) would try more than a hundred steps per byte of a short subject fails at
  // once with "match limit exceeded" instead of grinding through PCRE2's ten million steps
  // (half a second) on every search. Long subjects keep the default limit.
  const uint64_t limit = std::clamp<uint64_t>(uint64_t{100} * subject.size(), 100000, 10000000);
  pcre2_set_match_limit(res.context, static_cast<uint32_t>(limit));
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), start, 0,
                       impl_->match_data, res.context);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)  // the interpreter keeps its frames on the heap
    rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), start,
                     PCRE2_NO_JIT, impl_->match_data, res.context);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0)
    throw Error(strprintf("cannot match regular expression [%s]: %s", impl_->pattern.c_str(),
                          pcre2_message(rc).c_str()));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->match_data);
  // Only the first rc pairs are set by this match; later ones may hold an earlier match's.
  uint32_t pairs = rc == 0 ? pcre2_get_ovector_count(impl_->match_data) : static_cast<uint32_t>(rc);
  for (uint32_t i = 0; i < pairs && i < static_cast<uint32_t>(Match::max_groups); ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.start_[i] = ov[2 * i];
    m.end_[i] = ov[2 * i + 1];
  }
  return m;
}

std::optional<Match> Regex::search(std::string_view subject, size_t start) const {
  return run(subject, start, 0);
}

std::optional<Match> Regex::match_at(std::string_view subject, size_t pos) const {
  return run(subject, pos, 1);
}

bool Regex::matches_whole(std::string_view subject) const {
  return run(subject, 0, 2).has_value();
}

std::string Regex::replace_all(std::string_view subject, const Replacer& fn) const {
  std::string out;
  size_t copied = 0;  // bytes of the subject already in `out`
  bool last_empty = false;
  for (;;) {
    size_t from = last_empty ? copied + 1 : copied;
    if (from > subject.size()) break;
    std::optional<Match> m = search(subject, from);
    if (!m) break;
    out.append(subject.substr(copied, m->start() - copied));
    out += fn(*m);
    copied = m->end();
    last_empty = m->start() == m->end();
  }
  out.append(subject.substr(copied));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view templ) const {
  std::vector<TemplatePart> parts = parse_template(templ);
  return replace_all(subject, [&](const Match& m) {
    std::string s;
    expand_parts(parts, m, s);
    return s;
  });
}

std::string Regex::replace_first(std::string_view subject, const Replacer& fn,
                                 size_t start) const {
  std::optional<Match> m = search(subject, start);
  if (!m) return std::string(subject);
  std::string out(subject.substr(0, m->start()));
  out += fn(*m);
  out.append(subject.substr(m->end()));
  return out;
}

std::string Regex::replace_first(std::string_view subject, std::string_view templ,
                                 size_t start) const {
  std::vector<TemplatePart> parts = parse_template(templ);
  return replace_first(
      subject,
      [&](const Match& m) {
        std::string s;
        expand_parts(parts, m, s);
        return s;
      },
      start);
}

std::vector<SplitPiece> Regex::full_split(std::string_view subject) const {
  std::vector<SplitPiece> pieces;
  size_t start = 0;
  while (start < subject.size()) {
    std::optional<Match> m = search(subject, start);
    // An empty match where the last one ended would cut nothing: look one byte further.
    if (m && m->start() == start && m->end() == start) m = search(subject, start + 1);
    if (!m) break;
    if (m->start() > start) pieces.push_back({false, subject.substr(start, m->start() - start)});
    pieces.push_back({true, m->group()});
    start = m->end();
  }
  if (start < subject.size()) pieces.push_back({false, subject.substr(start)});
  return pieces;
}

std::string expand_template(std::string_view templ, const Match& m) {
  std::string out;
  expand_parts(parse_template(templ), m, out);
  return out;
}

}  // namespace tarvo
