// The translation conversion tools (see translation_tools.h).
#include "dialogues/translation_tools.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <functional>
#include <set>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/regex.h"
#include "base/text.h"
#include "lang/d_parse.h"
#include "lang/tp2_parse.h"
#include "lang/tra.h"
#include "resources/tlk.h"
#include "scripts/baf.h"

namespace tarvo {

namespace {

// The string collector switched on (empty) for one conversion, and optionally the parse game
// unset so that @N stays unresolved (the game then only checks script texts); both are put
// back however the conversion ends.
class CollectorScope {
 public:
  // saved_ takes the parse game before the body can null it, which is what lets restore_game put
  // it back. With unset_game false neither game pointer is touched and just the collector is
  // switched on.
  CollectorScope(TextState& texts, bool unset_game) : texts_(texts), saved_(texts.parse_game) {
    texts_.collector.emplace();
    if (unset_game) {
      texts_.script_game = texts_.parse_game;
      texts_.parse_game = nullptr;
    }
  }
  // restore_game may already have run by now; a second call assigns the same values again and does
  // no harm.
  ~CollectorScope() { restore_game(); texts_.collector.reset(); }
  CollectorScope(const CollectorScope&) = delete;
  CollectorScope& operator=(const CollectorScope&) = delete;

  // Open to callers so that the game can come back before the scope ends, while the collected
  // literals are still needed. script_game goes to null, not to an earlier value, so the scope
  // expects it to be null on entry.
  void restore_game() {
    texts_.parse_game = saved_;
    texts_.script_game = nullptr;
  }
  // The collected literals in source order.
  std::vector<TextRef> in_source_order() const {
    // The collector lists the newest literal first, so the copy is turned round. It must be called
    // while the scope is alive, because the destructor empties the collector.
    std::vector<TextRef> items = texts_.collector->newest_first();
    std::reverse(items.begin(), items.end());
    return items;
  }

 private:
  TextState& texts_;
  GameContext* saved_;
};

// Parses `path` as the source kind `ext` (upper-cased: BAF, D or TP2), timed as
// "parsing .EXT files". Literals reach the collector; the results themselves are not kept.
void parse_source(GameContext& game, TextState& texts, const std::string& path,
                  const std::string& ext, bool report_parsed) {
  const std::string phase = "parsing ." + ext + " files";
  if (ext == "BAF") {
    parse_file(
        path, phase,
        [&](std::string_view contents) {
          compile_baf_text(game, texts, contents);
          // parse_file hands back what this function returns, so the BAF case needs some value;
          // nothing reads it.
          return 0;
        },
        report_parsed);
  } else if (ext == "D") {
    parse_file(
        path, phase,
        [&](std::string_view contents) {
          // Fresh labels for each parse, so that no chain label carries over from one D file to
          // the next.
          ChainLabels labels;
          return parse_d_text(contents, texts, labels);
        },
        report_parsed);
  } else {
    // Whatever is neither BAF nor D is parsed as TP2, so callers must have checked the extension
    // first, as traify and forceify do.
    parse_file(
        path, phase, [&](std::string_view contents) { return parse_tp2_text(contents, texts); },
        report_parsed);
  }
}

// Whether two names lead to the same file on disk (both must exist).
bool same_file(const std::string& a, const std::string& b) {
  // Device and inode are compared instead of the names, so that different spellings, symbolic
  // links and hard links of one file count as the same. A failed stat gives false, which traify
  // relies on: an output that does not exist yet replaces nothing.
  struct stat sa, sb;
  if (stat(arch::resolve_path(a).c_str(), &sa) != 0) return false;
  if (stat(arch::resolve_path(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// One TRA line's text: between tildes when the text allows them, else the first delimiter
// it does allow, so that the line reads back as the same text.
std::string tra_text(std::string_view text) { return quote(text); }

std::string sound_of(const TlkEntry& e) { return std::string(e.sound.view()); }

}  // namespace

void replace_all_literal(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  bool changed = false;
  // The result is built in `out` and `text` is assigned at the end, so inserted text is not
  // searched. For example, removing "[S]" from "a[S]b[S]c" hits at 1 and 5, copies "a" and "b",
  // and the tail "c" completes "abc".
  for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
    if (!changed) out.reserve(text.size());
    changed = true;
    out.append(text, pos, hit - pos).append(to);
    pos = hit + from.size();
  }
  if (!changed) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

void replace_quoted_forms(std::string& text, std::string_view inner,
                          const std::function<std::string(const std::string&)>& replacement) {
  const std::vector<std::string> forms = quoted_forms(inner);
  // next[k] is the first place at or after pos where form k occurs, or npos once there is none
  // left. Keeping these places means that a form is searched again only when a replacement has
  // passed over its last hit.
  std::vector<size_t> next(forms.size());
  for (size_t k = 0; k < forms.size(); ++k) next[k] = text.find(forms[k]);
  std::string out;
  size_t pos = 0;
  for (;;) {
    // The leftmost occurrence; at equal places the earlier (longer) form.
    size_t best = forms.size();
    for (size_t k = 0; k < forms.size(); ++k) {
      if (next[k] != std::string::npos && (best == forms.size() || next[k] < next[best])) best = k;
    }
    if (best == forms.size()) break;
    const size_t hit = next[best];
    out.append(text, pos, hit - pos).append(replacement(forms[best]));
    pos = hit + forms[best].size();
    // A hit that lies inside the text just consumed is stale and is looked up again from pos. With
    // inner "Hi" and text "~~~~~Hi~~~~~ ~Hi~", the five-tilde form hits at 0 and the one-tilde
    // form at 4. The first is replaced, pos becomes 12, and the one-tilde form moves on to its
    // real occurrence at 13.
    for (size_t k = 0; k < forms.size(); ++k) {
      if (next[k] != std::string::npos && next[k] < pos) next[k] = text.find(forms[k], pos);
    }
  }
  // Each form has at least its two delimiters, so a replacement moves pos above 0; a pos of 0
  // means nothing was found and `text` stays as it is.
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

std::vector<std::string> quoted_forms(std::string_view text) {
  std::vector<std::string> forms;
  const std::string t(text);
  forms.push_back("~~~~~" + t + "~~~~~");
  forms.push_back("~" + t + "~");
  forms.push_back("%" + t + "%");
  forms.push_back("\"" + t + "\"");
  return forms;
}

// The stem keeps its folders. With dir "." and no file, "foo/bar.d" gives "./foo/bar.D" and
// "./foo/bar.tra". With dir "out", "/m/x.d" gives "out/x.D" and "out/x.tra", while "foo/bar.d"
// keeps its subfolder as "out/foo/bar.D".
TraifyPaths traify_paths(const std::string& path, const std::string& dir, const std::string& file) {
  const auto [stem, ext] = split_extension(path);
  std::string base;
  if (!file.empty()) {
    base = is_absolute(file) ? file : dir + "/" + file;
  } else if (is_absolute(stem)) {
    base = dir == "." ? stem : dir + "/" + arch::last_component(stem);
  } else {
    base = dir + "/" + stem;
  }
  return {base + "." + upper_ascii(ext), base + ".tra"};
}

void traify(GameContext& game, TextState& texts, const std::string& path,
            const TraifyOptions& options) {
  try {
    const std::string ext = upper_ascii(split_extension(path).second);
    if (ext != "BAF" && ext != "D" && ext != "TP2") {
      log_and_print("ERROR: don't know how to --traify files with extension [%s]\n", ext.c_str());
      throw Error(ext);
    }
    // The scope has to outlive the loop below, which reads the collected literals, so it lives to
    // the end of the try block. On an exception it is undone before the handler runs.
    CollectorScope scope(texts, true);
    parse_source(game, texts, path, ext, false);
    scope.restore_game();
    log_or_print("[%s] parsed for --traify\n", path.c_str());
    // The source is read whole before the outputs are opened, since out.source may be this very
    // file when may_replace_input is set.
    std::string text = load_file(path);

    const TraifyPaths out = traify_paths(path, options.dir, options.file);
    // This has to come before open_for_writing. Converting "X.D" into the default folder, for
    // instance, gives "./X.D", which is the input itself.
    if (!options.may_replace_input && same_file(out.source, path)) {
      throw Error(strprintf("the converted file [%s] would replace [%s]; name an output folder "
                            "with --out (--out . replaces it)",
                            out.source.c_str(), path.c_str()));
    }
    auto source_file = open_for_writing(out.source, true);
    auto tra_file = open_for_writing(out.tra, true);
    std::string tra;
    int64_t n = options.start;
    // Numbers follow the order of the literals in the source. With start 100, a source holding
    // ~Hi~ [SND1] and then ~Bye~ gets the TRA lines "@100  = ~Hi~ [SND1]" and "@101  = ~Bye~", and
    // the two literals become @100 and @101.
    for (const TextRef& item : scope.in_source_order()) {
      if (!item.is_literal()) throw Error("traify1");
      const LiteralText& t = item.text();
      const std::string number = strprintf("%" PRId64, n);
      if (!t.male.empty()) {
        tra += strprintf("@%-4" PRId64 " = ", n) + tra_text(t.male);
        replace_quoted_forms(text, t.male, [&](const std::string&) { return "@" + number; });
        // The sound goes into the TRA line, so it is taken out of the source, at every place where
        // it appears in brackets. A later literal with the same sound loses nothing, because its
        // sound comes from the collected literal and not from `text`.
        if (!t.male_sound.empty()) {
          tra += " [" + t.male_sound + "]";
          replace_all_literal(text, "[" + t.male_sound + "]", "");
        }
      }
      // A female text equal to the male one is left out of the TRA line. A different one is
      // deleted from the source without a replacement, since the @N put in for the male text
      // stands for both.
      if (!t.female.empty() && t.female != t.male) {
        tra += " " + tra_text(t.female);
        replace_quoted_forms(text, t.female, [](const std::string&) { return std::string(); });
        if (!t.female_sound.empty()) {
          tra += " [" + t.female_sound + "]";
          replace_all_literal(text, "[" + t.female_sound + "]", "");
        }
      }
      tra += "\n";
      ++n;
    }
    // Both results are complete in memory before the first write. Closing inside the try block
    // lets an exception raised there be logged by the handler below.
    tra_file->write(tra);
    source_file->write(text);
    tra_file->close();
    source_file->close();
  } catch (const std::exception& e) {
    log_and_print("ERROR: problem tra-ifying file [%s]: %s\n", path.c_str(), e.what());
    throw;
  }
}

// The converted text goes to `out`, which stays open and belongs to the caller. Unlike traify, the
// input file is not rewritten and BAF is refused, although parse_source could read it.
void forceify(GameContext& game, TextState& texts, const std::string& path, FILE* out) {
  try {
    const std::string ext = upper_ascii(split_extension(path).second);
    if (ext != "D" && ext != "TP2") {
      log_and_print("ERROR: don't know how to --forceify files with extension [%s]\n",
                    ext.c_str());
      throw Error(ext);
    }
    // The parse game stays set here, so @N references are not kept unresolved as they are for
    // traify.
    CollectorScope scope(texts, false);
    parse_source(game, texts, path, ext, true);
    std::string text = load_file(path);
    for (const TextRef& item : scope.in_source_order()) {
      if (!item.is_literal()) throw Error("forceify1");
      const LiteralText& t = item.text();
      if (t.male.empty()) continue;
      const std::optional<StrRef> n = find_existing_entry(game, t);
      if (n) {
        // The replacement receives the quoted form as it was found, so the source keeps its own
        // delimiters: with entry 1234, ~Hi~ becomes !1234 ~Hi~ and "Hi" becomes !1234 "Hi".
        const std::string prefix = strprintf("!%d ", *n);
        replace_quoted_forms(text, t.male, [&](const std::string& q) { return prefix + q; });
        continue;
      }
      // Once for each of the tilde, percent and double-quote forms.
      for (int form = 0; form < 3; ++form) {
        log_and_print("WARNING: cannot find [%s] in dialog.tlk: not --forceifying that string\n",
                      t.male.c_str());
      }
    }
    // Written once at the end, so a failure in parsing or in the loop leaves `out` without partial
    // text.
    fwrite(text.data(), 1, text.size(), out);
    fflush(out);
  } catch (const std::exception& e) {
    log_and_print("ERROR: problem force-ifying file [%s]: %s\n", path.c_str(), e.what());
    throw;
  }
}

// Works in two passes. The first parses and checks every file and finds the highest number; the
// second fills a table of that size. The game's table is replaced after both, so a bad file throws
// while game.dialog is still the old one.
void make_tlk(GameContext& game, TextState& texts, const std::vector<std::string>& paths) {
  std::vector<TraEntries> files;
  // The entry table of a TLK file (18-byte header, 26 bytes per entry) is addressed with
  // 32-bit offsets: a number beyond that can never be an entry of a table we can write.
  constexpr int64_t kMaxEntries = (INT32_MAX - 18) / 26;
  // Starting at 0 means that even an empty list of files gives a table of one blank entry.
  int64_t max = 0;
  for (const std::string& path : paths) {
    TraEntries entries = parse_tra(path, texts);
    log_or_print("[%s] has %d translation strings\n", path.c_str(),
                 static_cast<int>(entries.size()));
    for (const TraEntry& e : entries) {
      if (!e.text.is_literal()) throw Error("make_tlk");
      if (e.number < 0 || e.number >= kMaxEntries) {
        throw Error(strprintf("make_tlk: [%s] defines @%d, which cannot be a string-table entry",
                              path.c_str(), e.number));
      }
      max = std::max<int64_t>(max, e.number);
    }
    files.push_back(std::move(entries));
  }
  log_and_print("New TLK will have %d entries\n", static_cast<int>(max + 1));
  TlkEntry blank;
  blank.flags = 7;
  blank.text = TlkText();
  // Numbers are indexes from 0, hence the extra one: files defining just @0 and @5 give six
  // entries, with 1 to 4 left blank.
  Tlk table(static_cast<size_t>(max + 1), blank);
  // Files are applied in the order given, so when two define the same number the later one wins.
  for (const TraEntries& entries : files) {
    for (const TraEntry& e : entries) {
      const LiteralText& t = e.text.text();
      table[static_cast<size_t>(e.number)] =
          new_entries(t.male, t.male_sound, t.female, t.female_sound).first;
    }
  }
  game.dialog = std::move(table);
  game.dialog_modified = true;
  // The index must describe the table it is used with, and strings queued from now on are
  // numbered after the new table's end.
  game.dialog_index.build(game.dialog);
  texts.pending.start_at(static_cast<StrRef>(game.dialog.size()));
}

void traify_tlk(const GameContext& game, std::optional<int64_t> min, std::optional<int64_t> max,
                const std::vector<std::string>& patterns, int64_t start, FILE* out) {
  const Tlk& male = game.dialog;
  const int64_t size = static_cast<int64_t>(male.size());
  const int64_t lo = min.value_or(0);
  // Both ends are inclusive. An empty table gives lo 0 and hi -1 by default, which passes the
  // check below as an empty range and writes nothing.
  const int64_t hi = max.value_or(size - 1);
  if (lo <= hi && (lo < 0 || hi >= size)) {
    throw Error(strprintf("--traify-tlk range %" PRId64 " to %" PRId64
                          " reaches outside the string table (%" PRId64 " entries)",
                          lo, hi, size));
  }
  std::vector<Regex> res;
  for (const std::string& p : patterns) res.push_back(Regex::get(p, RegexFlags::ignore_case));
  const Tlk* female = game.female();
  std::string line;
  for (int64_t i = lo; i <= hi; ++i) {
    const TlkEntry& m = male[static_cast<size_t>(i)];
    // One matching pattern is enough, and without patterns every entry in the range passes. The
    // female text is not searched.
    if (!res.empty() && std::none_of(res.begin(), res.end(), [&](const Regex& r) {
          return r.found_in(m.text.view());
        })) {
      continue;
    }
    // The number is the entry's index plus start, not a running count: with start 1000, entry 50
    // is written as @1050 even if entries before it were filtered out.
    line = strprintf("@%-5" PRId64 " =", i + start);
    line += " " + quote(m.text.view());
    if (!m.sound.view().empty()) line += " [" + sound_of(m) + "]";
    // The female table may be missing or shorter than the male one; such entries get the male part
    // alone.
    if (female && i < static_cast<int64_t>(female->size())) {
      const TlkEntry& f = (*female)[static_cast<size_t>(i)];
      // A difference in sound alone is enough to write the female part, and its text is then
      // repeated with it.
      if (f.text != m.text || f.sound != m.sound) {
        line += " " + quote(f.text.view());
        if (!f.sound.view().empty()) line += " [" + sound_of(f) + "]";
      }
    }
    line += "\n";
    fwrite(line.data(), 1, line.size(), out);
  }
  fflush(out);
}

namespace {

TraEntries parse_for_compare(TextState& texts, const std::string& path) {
  TraEntries entries = parse_file(
      path, "parsing .TRA files",
      [&](std::string_view contents) { return parse_tra_text(contents, texts); }, false);
  log_or_print("[%s] parsed (%d translation strings)\n", path.c_str(),
               static_cast<int>(entries.size()));
  return entries;
}

// Compares numbers and not texts: with @1, @2 and @5 in `a` and just @2 in `b`, it lists 1 and 5.
// An exception is reported and not passed on, so the folder loop in compare_translations goes on
// with the next pair.
void compare_pair(TextState& texts, const std::string& a, const std::string& b, FILE* out) {
  try {
    const TraEntries from = parse_for_compare(texts, a);
    const TraEntries to = parse_for_compare(texts, b);
    std::set<int32_t> defined;
    for (const TraEntry& e : to) defined.insert(e.number);
    std::vector<int32_t> missing;
    for (const TraEntry& e : from) {
      if (!defined.count(e.number)) missing.push_back(e.number);
    }
    std::sort(missing.begin(), missing.end());
    if (missing.empty()) {
      fprintf(out, "\nAll Strings in [%s] are also in [%s]\n", a.c_str(), b.c_str());
    } else {
      fprintf(out, "\nStrings in [%s] that are not in [%s]:\n", a.c_str(), b.c_str());
      for (int32_t n : missing) fprintf(out, " %7d", n);
      fprintf(out, "\n\n");
    }
  } catch (const std::exception& e) {
    fprintf(out, "\nThe ENTIRE FILE [%s] is missing:\n\t%s\n", b.c_str(), e.what());
    // Flushed before stderr is written, so that the two messages keep their order when both
    // streams lead to the same place.
    fflush(out);
    fprintf(stderr, "Skipping [%s] and [%s] : %s\n", a.c_str(), b.c_str(), e.what());
    fflush(stderr);
  }
  fflush(out);
}

}  // namespace

void compare_translations(TextState& texts, const std::string& from, const std::string& to,
                          FILE* out) {
  // A `from` that does not exist also ends up here and is reported by compare_pair as a pair that
  // failed.
  if (!is_directory(from)) {
    compare_pair(texts, from, to, out);
    return;
  }
  // Driven by the entries of `from` alone: subfolders are passed over, and a file found just in
  // `to` is not mentioned.
  for (const std::string& e : list_directory(from)) {
    const std::string a = from + "/" + e;
    if (is_regular_file(a)) compare_pair(texts, a, to + "/" + e, out);
  }
}

}  // namespace tarvo
