/*
 * Turns parsed dialogues into one Graphviz DOT text and lists the dialogues they link to.
 * dialogs_dot walks the dialogues once, writing clusters and nodes to the output, while edges
 * gather in a second string and targets without a node gather in a set; those targets, then the
 * edges, are written last. A string's text passes through string_text, label_body and dot_escape
 * in that order. state_id names both nodes and edge ends, so the two agree. A caller can run
 * linked_dialogs first, load what it names and pass the result as context.
 */
#include "tools/dlg_graph.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "base/output.h"

namespace tarvo {

namespace {

constexpr size_t kMaxWordBytes = 40;  // a longer word (a trigger, say) is cut

// The lead byte holds a length mark and the top bits, each later byte six bits under the mark
// 0x80. For 0x2409 the three-byte branch gives 0xE2, 0x90, 0x89. The value is not checked, so
// callers must pass a real code point.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // n + 1 bytes must be left for this character, or the loop below would read past the end. i is
    // below s.size() here, so the subtraction cannot wrap.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The comparison with min is what rejects overlong forms: 0xC0 0x80 decodes to 0, below the
    // 0x80 that a two-byte form must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Windows-1252 bytes 0x80-0x9F; 0 marks the five the code page leaves undefined.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The inside of a DOT quoted string for UTF-8 text.
std::string dot_escape(std::string_view utf8) {
  // Bytes of 0x80 and above reach the last branch unchanged, so multi-byte characters stay whole;
  // the input must therefore be UTF-8 already.
  std::string out;
  out.reserve(utf8.size() + 8);
  for (char ch : utf8) {
    const auto b = static_cast<uint8_t>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '&') {
      out += "&amp;";
    } else if (b < 0x20) {
      append_utf8(out, 0x2400 + b);
    } else if (b == 0x7F) {
      append_utf8(out, 0x2421);
    } else {
      out += ch;
    }
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `word` cut to at most kMaxWordBytes bytes at a character boundary, "..." marking the cut.
std::string cut_word(std::string_view word) {
  if (word.size() <= kMaxWordBytes) return std::string(word);
  // word[end] is the first byte left out. While it is a continuation byte, the cut would split a
  // character, so end moves back to the lead byte: with a three-byte character at bytes 39 to 41,
  // end goes from 40 to 39.
  size_t end = kMaxWordBytes;
  while (end > 0 && (static_cast<uint8_t>(word[end]) & 0xC0) == 0x80) --end;
  return std::string(word.substr(0, end)) + "...";
}

// The first words of `text` as an escaped DOT label body, in lines of about `width`
// characters joined by the label line break "\n".
std::string label_body(std::string_view text, const GraphOptions& o, std::string_view prefix = {}) {
  const std::string utf8 = text_as_utf8(text);
  std::vector<std::string> words;
  size_t i = 0;
  bool more = false;
  while (i < utf8.size()) {
    while (i < utf8.size() && is_space(utf8[i])) ++i;
    size_t j = i;
    while (j < utf8.size() && !is_space(utf8[j])) ++j;
    if (j > i) {
      // The limit is tested only once a further word is found, so a text of exactly o.words words
      // gets no trailing dots.
      if (words.size() == o.words) {
        more = true;
        break;
      }
      words.push_back(cut_word(std::string_view(utf8).substr(i, j - i)));
    }
    i = j;
  }
  if (more) words.back() += "...";
  std::string body = dot_escape(prefix);
  size_t line = prefix.size();
  for (const std::string& w : words) {
    // The 1 is the joining space. With a width of 28 and 20 bytes on the line, a word of 7 bytes
    // still fits and one of 8 starts a new line. Lengths are those of the unescaped bytes. Testing
    // line > 0 keeps a first word that is too wide from leaving an empty line above it.
    if (line > 0 && line + 1 + w.size() > o.line_width) {
      // Added outside dot_escape, which would double the backslash and show it as text.
      body += "\\n";
      line = 0;
    } else if (line > 0) {
      body += ' ';
      ++line;
    }
    body += dot_escape(w);
    line += w.size();
  }
  return body;
}

std::string quoted(std::string_view body) { return "\"" + std::string(body) + "\""; }

std::string state_id(std::string_view dialog, int64_t state) {
  return dot_string(std::string(dialog) + ":" + std::to_string(state));
}

std::string string_text(const Tlk& strings, const TextRef& ref) {
  const int32_t n = ref.number();
  if (ref.is_by_index() && n >= 0 && static_cast<size_t>(n) < strings.size()) {
    return strings[static_cast<size_t>(n)].text.str();
  }
  return "#" + std::to_string(n);
}

}  // namespace

std::string text_as_utf8(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out += ch;
    } else if (b < 0xA0) {
      // An undefined byte becomes U+FFFD, the replacement character, rather than being dropped.
      append_utf8(out, kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : 0xFFFD);
    } else {
      // From 0xA0 up, Windows-1252 and Unicode use the same numbers.
      append_utf8(out, b);
    }
  }
  return out;
}

std::string dot_string(std::string_view bytes) { return quoted(dot_escape(text_as_utf8(bytes))); }

std::string dialogs_dot(const std::vector<Dialog>& dialogs, const Tlk& strings,
                        const GraphOptions& options, const std::vector<Dialog>& context) {
  // The map answers whether a name is drawn; order keeps the caller's sequence, which a map sorted
  // by name would lose.
  std::map<std::string, const Dialog*> drawn;  // by name
  std::vector<const Dialog*> order;
  for (const Dialog& d : dialogs) {
    if (drawn.emplace(d.name, &d).second) order.push_back(&d);
  }

  std::string out = "digraph \"dialogues\" {\n";
  out += "  node [shape=box, style=rounded, fontsize=10];\n";
  out += "  edge [fontsize=9];\n";
  // Edges wait until the clusters are closed. dot makes a node named inside a subgraph a member of
  // it, so an edge written there would pull another dialogue's state into this cluster.
  std::string edges;
  // States that transitions lead to but no drawn dialogue has: by dialogue, then number.
  std::map<std::string, std::set<int32_t>> elsewhere;

  for (const Dialog* d : order) {
    out += "  subgraph " + dot_string("cluster_" + d->name) + " {\n";
    out += "    label=" + dot_string(d->name) + ";\n";
    for (size_t s = 0; s < d->states.size(); ++s) {
      const DialogState& state = d->states[s];
      const std::string id = state_id(d->name, static_cast<int64_t>(s));
      out += "    " + id + " [label=" +
             quoted(label_body(string_text(strings, state.say), options, std::to_string(s) + ":"));
      if (!state.trigger.empty()) out += ", peripheries=2";
      out += "];\n";
      for (size_t t = 0; t < state.transitions.size(); ++t) {
        const Transition& tr = state.transitions[t];
        std::string target;
        if (tr.next.is_exit()) {
          // The transition number keeps the name unique, so each ending gets its own oval:
          // transition 1 of state 3 of NAME ends at "NAME:3:end:1".
          target = dot_string(d->name + ":" + std::to_string(s) + ":end:" + std::to_string(t));
          out += "    " + target + " [label=\"END\", shape=oval, style=filled, fillcolor=lightgrey];\n";
        } else {
          target = state_id(tr.next.dialog, tr.next.state);
          auto it = drawn.find(tr.next.dialog);
          // The target gets no node from the main loop when its dialogue is not drawn, or is drawn
          // but has no state of that number. The set gives it one node however many transitions
          // lead there.
          if (it == drawn.end() || tr.next.state < 0 ||
              static_cast<size_t>(tr.next.state) >= it->second->states.size()) {
            elsewhere[tr.next.dialog].insert(tr.next.state);
          }
        }
        std::vector<std::string> attrs;
        if (tr.reply) {
          attrs.push_back("label=" + quoted(label_body(string_text(strings, *tr.reply), options)));
        } else if (tr.trigger) {
          attrs.push_back("label=" + quoted(label_body(*tr.trigger, options)));
        }
        if (tr.trigger) attrs.push_back("style=dashed");
        edges += "  " + id + " -> " + target;
        // The first attribute opens the bracket and a later one follows a comma; with none, no
        // bracket is opened and the edge ends in a plain semicolon.
        for (size_t a = 0; a < attrs.size(); ++a) edges += (a ? ", " : " [") + attrs[a];
        edges += attrs.empty() ? ";\n" : "];\n";
      }
    }
    out += "  }\n";
  }
  std::map<std::string, const Dialog*> others;  // by name
  for (const Dialog& d : context) others.emplace(d.name, &d);
  for (const auto& [name, states] : elsewhere) {
    const bool known = drawn.count(name) > 0;
    const auto other = others.find(name);
    // For a drawn dialogue this repeats the name of its earlier cluster, and dot adds the nodes to
    // that one, so label and style are left alone.
    out += "  subgraph " + dot_string("cluster_" + name) + " {\n";
    if (!known) out += "    label=" + dot_string(name) + ";\n    style=dashed;\n";
    for (int32_t s : states) {
      std::string attrs;
      if (known) {
        attrs = "label=" + quoted(dot_escape(std::to_string(s) + " (no such state)")) + ", color=red";
      } else if (other != others.end() && s >= 0 && static_cast<size_t>(s) < other->second->states.size()) {
        const TextRef& say = other->second->states[static_cast<size_t>(s)].say;
        attrs = "label=" + quoted(label_body(string_text(strings, say), options, std::to_string(s) + ":"));
      } else {
        attrs = "label=" + quoted(dot_escape(std::to_string(s)));
      }
      out += "    " + state_id(name, s) + " [" + attrs + "];\n";
    }
    out += "  }\n";
  }
  out += edges;
  out += "}\n";
  return out;
}

// Names are compared exactly, so a dialogue's own name and the names in transitions must agree in
// case. The set lists a dialogue once however often it is reached.
std::vector<std::string> linked_dialogs(const std::vector<Dialog>& dialogs) {
  std::set<std::string> own, linked;
  for (const Dialog& d : dialogs) own.insert(d.name);
  for (const Dialog& d : dialogs) {
    for (const DialogState& state : d.states) {
      for (const Transition& t : state.transitions) {
        if (!t.next.is_exit() && !own.count(t.next.dialog)) linked.insert(t.next.dialog);
      }
    }
  }
  return {linked.begin(), linked.end()};
}

}  // namespace tarvo
