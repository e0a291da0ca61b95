// Unified diffs of texts and their application. DTL gives the shortest edit script between the
// line sequences; the hunks, their text, and the application with rejects are done here.
#include "scripts/diff.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <dtl/dtl.hpp>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/regex.h"

namespace tarvo {

namespace {

constexpr std::string_view kNoNewline = "\\ No newline at end of file";

// The lines of `text`, each with its "\n" (the last one may lack it).
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

void append_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (line.empty() || line.back() != '\n') {
    out += '\n';
    out += kNoNewline;
    out += '\n';
  }
}

enum class Op : int8_t { Common, Delete, Add };

// The edit script turning `a` into `b`, one op per line. Equal leading and trailing lines are
// taken off before DTL sees the sequences: most script patches change a few blocks.
std::vector<Op> edit_script(const std::vector<std::string_view>& a,
                            const std::vector<std::string_view>& b) {
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<Op> ops(prefix, Op::Common);
  std::vector<std::string_view> am(a.begin() + static_cast<std::ptrdiff_t>(prefix),
                                   a.end() - static_cast<std::ptrdiff_t>(suffix));
  std::vector<std::string_view> bm(b.begin() + static_cast<std::ptrdiff_t>(prefix),
                                   b.end() - static_cast<std::ptrdiff_t>(suffix));
  if (am.empty() || bm.empty()) {
    ops.insert(ops.end(), am.size(), Op::Delete);
    ops.insert(ops.end(), bm.size(), Op::Add);
  } else {
    dtl::Diff<std::string_view, std::vector<std::string_view>> d(am, bm);
    d.enableHuge();
    d.compose();
    size_t deleted = 0, added = 0;
    for (const auto& [elem, info] : d.getSes().getSequence()) {
      (void)elem;
      if (info.type == dtl::SES_COMMON) {
        ops.push_back(Op::Common);
      } else if (info.type == dtl::SES_DELETE) {
        ops.push_back(Op::Delete);
        ++deleted;
      } else {
        ops.push_back(Op::Add);
        ++added;
      }
    }
    // The script must account for every line; anything else would write a wrong patch.
    size_t common = static_cast<size_t>(std::count(ops.begin(), ops.end(), Op::Common)) - prefix;
    if (common + deleted != am.size() || common + added != bm.size()) {
      throw Error("diff.cpp: edit script failed");
    }
  }
  ops.insert(ops.end(), suffix, Op::Common);
  return ops;
}

// One hunk of a patch as read.
struct Hunk {
  int64_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
  std::vector<std::pair<char, std::string>> lines;  // (' ', '-' or '+', line with its "\n")
  int header_line = 0;                              // in the patch text, from 1
};

bool parse_number(std::string_view s, size_t& i, int64_t& value) {
  size_t start = i;
  value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    value = value * 10 + (s[i] - '0');
    if (value > 1000000000) return false;
    ++i;
  }
  return i > start;
}

// "@@ -a[,b] +c[,d] @@..." ; false when `line` is not such a header.
bool parse_header(std::string_view line, Hunk& h) {
  if (line.substr(0, 4) != "@@ -") return false;
  size_t i = 4;
  if (!parse_number(line, i, h.old_start)) return false;
  h.old_count = 1;
  if (i < line.size() && line[i] == ',') {
    ++i;
    if (!parse_number(line, i, h.old_count)) return false;
  }
  if (line.substr(i, 2) != " +") return false;
  i += 2;
  if (!parse_number(line, i, h.new_start)) return false;
  h.new_count = 1;
  if (i < line.size() && line[i] == ',') {
    ++i;
    if (!parse_number(line, i, h.new_count)) return false;
  }
  return line.substr(i, 3) == " @@";
}

std::vector<Hunk> parse_patch(std::string_view patch) {
  const std::vector<std::string_view> lines = split_lines(patch);
  std::vector<Hunk> hunks;
  size_t i = 0;
  while (i < lines.size()) {
    Hunk h;
    if (!parse_header(lines[i], h)) {
      ++i;  // file headers and other lines between hunks
      continue;
    }
    h.header_line = static_cast<int>(i + 1);
    ++i;
    int64_t old_left = h.old_count, new_left = h.new_count;
    auto malformed = [&](const char* what) {
      return Error(strprintf("patch line %d: hunk %s", h.header_line, what));
    };
    while (old_left > 0 || new_left > 0 || (i < lines.size() && !lines[i].empty() &&
                                            lines[i][0] == '\\' && !h.lines.empty())) {
      if (i >= lines.size()) throw malformed("ends before all its lines");
      std::string_view line = lines[i++];
      char mark = line.empty() ? ' ' : line[0];
      if (mark == '\\') {
        // "\ No newline at end of file": the line before has no line end.
        if (h.lines.empty()) throw malformed("starts with a no-newline marker");
        std::string& prev = h.lines.back().second;
        if (!prev.empty() && prev.back() == '\n') prev.pop_back();
        continue;
      }
      // An empty line stands for an empty context line whose blank an editor removed.
      std::string content = line == "\n" ? std::string("\n") : std::string(line.substr(1));
      if (line == "\n") mark = ' ';
      if (mark == ' ') {
        if (old_left == 0 || new_left == 0) throw malformed("has more lines than its header says");
        --old_left;
        --new_left;
      } else if (mark == '-') {
        if (old_left == 0) throw malformed("has more removed lines than its header says");
        --old_left;
      } else if (mark == '+') {
        if (new_left == 0) throw malformed("has more added lines than its header says");
        --new_left;
      } else {
        throw malformed("ends before all its lines");
      }
      h.lines.emplace_back(mark, std::move(content));
    }
    hunks.push_back(std::move(h));
  }
  return hunks;
}

std::string hunk_text(const Hunk& h) {
  std::string out = strprintf("@@ -%lld,%lld +%lld,%lld @@\n", static_cast<long long>(h.old_start),
                              static_cast<long long>(h.old_count),
                              static_cast<long long>(h.new_start),
                              static_cast<long long>(h.new_count));
  for (const auto& [mark, line] : h.lines) append_line(out, mark, line);
  return out;
}

}  // namespace

std::string make_diff(std::string_view old_text, std::string_view new_text, int context) {
  if (context < 0) context = 0;
  const std::vector<std::string_view> a = split_lines(old_text);
  const std::vector<std::string_view> b = split_lines(new_text);
  const std::vector<Op> ops = edit_script(a, b);
  const size_t n = ops.size();
  // Line numbers before each op.
  std::vector<size_t> ai(n + 1), bi(n + 1);
  for (size_t k = 0; k < n; ++k) {
    ai[k + 1] = ai[k] + (ops[k] != Op::Add ? 1 : 0);
    bi[k + 1] = bi[k] + (ops[k] != Op::Delete ? 1 : 0);
  }
  const size_t ctx = static_cast<size_t>(context);
  std::string out;
  size_t k = 0;
  while (k < n) {
    if (ops[k] == Op::Common) {
      ++k;
      continue;
    }
    // A hunk: changes separated by at most 2 * context common lines.
    const size_t first = k;
    size_t last = k;  // one past the last change
    while (k < n) {
      if (ops[k] != Op::Common) {
        last = ++k;
        continue;
      }
      size_t run = k;
      while (run < n && ops[run] == Op::Common) ++run;
      if (run == n || run - k > 2 * ctx) break;
      k = run;
    }
    const size_t begin = first > ctx ? first - ctx : 0;
    const size_t end = std::min(n, last + ctx);
    const size_t old_count = ai[end] - ai[begin], new_count = bi[end] - bi[begin];
    out += strprintf("@@ -%zu,%zu +%zu,%zu @@\n", old_count ? ai[begin] + 1 : ai[begin], old_count,
                     new_count ? bi[begin] + 1 : bi[begin], new_count);
    for (size_t j = begin; j < end; ++j) {
      switch (ops[j]) {
        case Op::Common: append_line(out, ' ', a[ai[j]]); break;
        case Op::Delete: append_line(out, '-', a[ai[j]]); break;
        case Op::Add: append_line(out, '+', b[bi[j]]); break;
      }
    }
    k = end;
  }
  return out;
}

PatchOutcome apply_patch(std::string_view text, std::string_view patch, bool reverse) {
  const std::vector<Hunk> hunks = parse_patch(patch);
  const std::vector<std::string_view> t = split_lines(text);
  PatchOutcome result;
  size_t pos = 0;        // lines of `text` before pos are done
  int64_t drift = 0;     // how far the last hunk that applied was from its recorded place
  for (const Hunk& h : hunks) {
    std::vector<std::string_view> find, put;
    for (const auto& [mark, line] : h.lines) {
      if (mark != (reverse ? '-' : '+')) find.push_back(line);
      if (mark != (reverse ? '+' : '-')) put.push_back(line);
    }
    size_t lead = 0, trail = 0;
    while (lead < h.lines.size() && h.lines[lead].first == ' ') ++lead;
    while (trail < h.lines.size() - lead && h.lines[h.lines.size() - 1 - trail].first == ' ') {
      ++trail;
    }
    const int64_t start = reverse ? h.new_start : h.old_start;
    const int64_t recorded = find.empty() ? start : std::max<int64_t>(start - 1, 0);
    std::optional<size_t> at;
    if (find.size() <= t.size() - pos) {
      const size_t lo = pos, hi = t.size() - find.size();
      auto fits = [&](size_t p) {
        for (size_t j = 0; j < find.size(); ++j) {
          if (t[p + j] != find[j]) return false;
        }
        return true;
      };
      auto search = [&](auto accept) {
        const int64_t want = std::clamp<int64_t>(recorded + drift, static_cast<int64_t>(lo),
                                                 static_cast<int64_t>(hi));
        const size_t w = static_cast<size_t>(want);
        for (size_t d = 0; !at && (w >= lo + d || w + d <= hi); ++d) {
          if (w + d <= hi && fits(w + d) && accept(w + d)) {
            at = w + d;
            break;
          }
          if (d > 0 && w >= lo + d && fits(w - d) && accept(w - d)) {
            at = w - d;
            break;
          }
        }
      };
      if (lead == trail) {
        search([](size_t) { return true; });
      } else {
        // Less context on one side than on the other: the hunk was made at that end of the
        // text. Elsewhere (other changes moved that end) it may apply only where the text
        // does not already hold its new side, aligned on the longer context: an addition at
        // the end of a text would otherwise be added again after itself.
        const bool at_start = lead < trail;
        const size_t p = at_start ? 0 : t.size() - find.size();
        if (p >= lo && fits(p)) {
          at = p;
        } else {
          search([&](size_t q) {
            const int64_t s = at_start ? static_cast<int64_t>(q + find.size()) -
                                             static_cast<int64_t>(put.size())
                                       : static_cast<int64_t>(q);
            if (s < 0 || static_cast<size_t>(s) + put.size() > t.size()) return true;
            for (size_t j = 0; j < put.size(); ++j) {
              if (t[static_cast<size_t>(s) + j] != put[j]) return true;
            }
            return false;
          });
        }
      }
    }
    if (!at) {
      result.rejects += hunk_text(h);
      continue;
    }
    for (size_t j = pos; j < *at; ++j) result.text += t[j];
    for (std::string_view line : put) result.text += line;
    pos = *at + find.size();
    drift = static_cast<int64_t>(*at) - recorded;
  }
  for (size_t j = pos; j < t.size(); ++j) result.text += t[j];
  return result;
}

void create_patch(std::string_view old_text, std::string_view new_text,
                  const std::string& patch_file, int context) {
  try {
    const std::string diff = make_diff(old_text, new_text, context);
    auto out = open_for_writing(patch_file, true);
    out->write(diff);
    out->close();
  } catch (const std::exception& e) {
    log_and_print("create_patch: couldn't create patch: %s\n", e.what());
    throw NotFound(e.what());
  }
}

namespace {

// Every line of `chunk` indented by four spaces, carriage returns removed.
std::string indent_chunk(std::string_view chunk) {
  std::string out;
  bool line_start = true;
  for (char c : chunk) {
    if (c == '\r') continue;
    if (line_start) out += "    ";
    out += c;
    line_start = c == '\n';
  }
  return out;
}

}  // namespace

PatchResult do_patch(std::string_view base, std::string_view patch, bool verbose) {
  PatchOutcome forward = apply_patch(base, patch, false);
  PatchResult result;
  result.text = std::move(forward.text);
  static constexpr std::string_view kHeader = "@@ -[0-9]+,[0-9]+ \\+[0-9]+,[0-9]+ @@";
  const std::vector<SplitPiece> pieces = Regex::get(kHeader).full_split(forward.rejects);
  bool well_formed = pieces.size() % 2 == 0;
  for (size_t i = 0; well_formed && i < pieces.size(); ++i) {
    well_formed = pieces[i].delimiter == (i % 2 == 0);
  }
  if (!well_formed) {
    log_and_print("do_patch: chunk from Xdiff.diff has wrong format.");
    throw NotFound("do_patch: chunk from Xdiff.diff has wrong format.");
  }
  for (size_t i = 0; i < pieces.size(); i += 2) {
    std::string chunk(pieces[i].text);
    chunk += pieces[i + 1].text;
    if (apply_patch(base, chunk, true).rejects.empty()) {
      ++result.already_applied;
      log_or_print("*** CHUNK ALREADY APPLIED:\n");
    } else {
      ++result.failed;
      log_or_print("!!! FAILED PATCH CHUNK:\n");
    }
    if (verbose) log_or_print("%s\n", indent_chunk(chunk).c_str());
  }
  return result;
}

}  // namespace tarvo
