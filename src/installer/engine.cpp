#include "installer/engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/arch.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/timings.h"
#include "lang/tra.h"
#include "installer/actions.h"
#include "installer/values.h"
#include "resources/strings.h"
#include "resources/tlk.h"

namespace tarvo {

// ---------------------------------------------------------------- components

std::vector<std::pair<int32_t, const Tp2Component*>> numbered_components(const Tp2File& tp2) {
  std::vector<std::pair<int32_t, const Tp2Component*>> out;
  out.reserve(tp2.components.size());
  int64_t next = 0;
  for (const Tp2Component& c : tp2.components) {
    int64_t n = next;
    for (const Tp2ComponentFlag& f : c.flags) {
      if (const auto* d = std::get_if<tp2::Designated>(&f.v)) n = d->number;
    }
    out.push_back({static_cast<int32_t>(n), &c});
    next = n + 1;
  }
  return out;
}

const Tp2Component* find_component(const Tp2File& tp2, int32_t n) {
  for (const auto& [number, c] : numbered_components(tp2)) {
    if (number == n) return c;
  }
  return nullptr;
}

const Tp2Component& get_component(const Tp2File& tp2, int32_t n, bool report) {
  if (const Tp2Component* c = find_component(tp2, n)) return *c;
  const std::string text =
      strprintf("%s's %dth component not found.", tp2.file.c_str(), static_cast<int>(n));
  if (report) log_or_print("%s", text.c_str());
  throw NotFound(text);
}

namespace {

const tp2::Subcomponent* group_of(const Tp2Component& c) {
  for (const Tp2ComponentFlag& f : c.flags) {
    if (const auto* s = std::get_if<tp2::Subcomponent>(&f.v)) return s;
  }
  return nullptr;
}

template <class Flag>
bool has_flag(const Tp2Component& c) {
  for (const Tp2ComponentFlag& f : c.flags) {
    if (std::holds_alternative<Flag>(f.v)) return true;
  }
  return false;
}

std::string lower_ascii(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// The end of input at a prompt: the rest of the TP2 file is left alone.
struct QuitRun {};

}  // namespace

// ---------------------------------------------------------------- prompts

const std::vector<std::pair<int32_t, const char*>>& installer_prompts() {
  static const std::vector<std::pair<int32_t, const char*>> prompts = {
      {-1000, "This mod has"},
      {-1001,
       "distinct optional components.\nTo save time, you can choose what to do with them at a "
       "high level rather\nthan being asked about each one.\n"},
      {-1002,
       "What should be done with all components that are NOT YET installed?\n[I]nstall them, "
       "[S]kip them, [A]sk about each one? "},
      {-1003,
       "What should be done with all components that are ALREADY installed?\n[R]e-install "
       "them, [U]ninstall them, [S]kip them, [A]sk about each one? "},
      {-1004, "PLEASE email the file"},
      {-1005, "to"},
      {-1006, "Install Component ["},
      {-1007, "]\n[R]e-Install, [N]o Change or [U]ninstall or [Q]uit? "},
      {-1008, "]\n[Y]es or [N]o or [Q]uit? "},
      {-1009, "Enter part of a module name: "},
      {-1010, "Re-Installing ["},
      {-1011, "] component "},
      {-1012, "Re-Installing Using Language"},
      {-1013, "Removing old installation of ["},
      {-1014, "] first ..."},
      {-1015, "SUCCESSFULLY REMOVED OLD"},
      {-1016, "Installing"},
      {-1017, "ERROR Installing ["},
      {-1018, "], rolling back to previous state"},
      {-1019, "SUCCESSFULLY INSTALLED"},
      {-1020, "Skipping"},
      {-1021, "Removing ["},
      {-1022, "] (component #"},
      {-1023, ")"},
      {-1024, "SUCCESSFULLY REMOVED ["},
      {-1025, "]\n[R]e-install, [N]o Change, [U]ninstall, [Q]uit or choose one:"},
      {-1026, "]\n[N]o, [Q]uit or choose one:"},
      {-1027, " (currently installed)"},
  };
  return prompts;
}

// ---------------------------------------------------------------- UNSETSTR records

namespace {

const char kUnsetstrMagic[] = "TARVO UNSETSTR 1\n";

void put_entry(std::string& out, const TlkEntry& e) {
  out += bytes_of_u16(e.flags);
  out += bytes_of_i32(e.volume);
  out += bytes_of_i32(e.pitch);
  out += bytes_of_i32(static_cast<int64_t>(e.sound.size()));
  out += e.sound;
  out += bytes_of_i32(static_cast<int64_t>(e.text.size()));
  out += e.text;
}

std::string get_text(std::string_view buf, int64_t& off) {
  const int32_t n = read_i32(buf, off);
  off += 4;
  if (n < 0) throw Error("negative length");
  std::string s(slice(buf, off, n));
  off += n;
  return s;
}

TlkEntry get_entry(std::string_view buf, int64_t& off) {
  TlkEntry e;
  e.flags = read_u16(buf, off);
  e.volume = read_i32(buf, off + 2);
  e.pitch = read_i32(buf, off + 6);
  off += 10;
  e.sound = get_text(buf, off);
  e.text = get_text(buf, off);
  return e;
}

}  // namespace

std::string encode_unsetstr(const std::deque<StringChange>& changes) {
  std::string out = kUnsetstrMagic;
  out += bytes_of_i32(static_cast<int64_t>(changes.size()));
  for (const StringChange& c : changes) {
    out += bytes_of_i32(c.index);
    put_entry(out, c.old_male);
    put_entry(out, c.old_female);
  }
  return out;
}

std::deque<StringChange> decode_unsetstr(const std::string& path, const std::string& bytes) {
  const std::string_view magic = kUnsetstrMagic;
  if (bytes.compare(0, magic.size(), magic) != 0) {
    throw Error(path + ": not a string uninstall record of this program");
  }
  try {
    int64_t off = static_cast<int64_t>(magic.size());
    const int32_t count = read_i32(bytes, off);
    off += 4;
    if (count < 0) throw Error("negative count");
    std::deque<StringChange> out;
    for (int32_t i = 0; i < count; ++i) {
      StringChange c;
      c.index = read_i32(bytes, off);
      off += 4;
      c.old_male = get_entry(bytes, off);
      c.old_female = get_entry(bytes, off);
      out.push_back(std::move(c));
    }
    if (off != static_cast<int64_t>(bytes.size())) throw Error("trailing bytes");
    return out;
  } catch (const Error& e) {
    throw Error(path + ": damaged string uninstall record (" + e.what() + ")");
  }
}

// ---------------------------------------------------------------- the installer

struct Installer::Session {
  std::string path;
  const Tp2File* tp2 = nullptr;
  const Tp2Language* language = nullptr;
  int32_t language_number = 0;
  bool interactive = true;
  std::map<int32_t, PlanChoice> plan;
  std::vector<TextRef> asked;
  bool name_search = false;
  std::vector<std::pair<int32_t, const Tp2Component*>> comps;  // file order

  std::vector<std::pair<int32_t, const Tp2Component*>> by_number() const {
    auto v = comps;
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return v;
  }
  void skip_all() {
    for (auto& [n, choice] : plan) choice = PlanChoice::Skip;
  }
};

class Installer::Host : public ActionHost {
 public:
  Host(Installer& in, Session* s) : in_(in), s_(s) {}
  bool is_installed(const std::string& tp2, int32_t n) override {
    return in_.log.is_installed(tp2, n);
  }
  bool uninstall_component(const std::string& tp2, int32_t n) override {
    return in_.uninstall_component(tp2, n, false);
  }
  bool interactive() override { return s_ != nullptr && s_->interactive; }
  void load_tra(const std::string& path) override { in_.load_tra(path); }
  void queue_tp2(const std::string& path) override { in_.queue_tp2(path); }

 private:
  Installer& in_;
  Session* s_;
};

Installer::Installer(GameContext& game, TextState& text, InstallerOptions options)
    : rng(Random::from_entropy()),
      game_(game),
      text_(text),
      options_(options),
      env_(game, text, vars, rng) {
  env_.debug_value = options.debug_value;
}

Installer::~Installer() = default;

void Installer::load_log(const InstallLogParser& parse) { load_install_log(log, parse, log_path); }

void Installer::load_tra(const std::string& path) {
  if (callbacks_ != nullptr) {
    callbacks_->load_tra(path);
  } else {
    load_translation_file(path, text_);
  }
}

void Installer::queue_tp2(const std::string& path) {
  if (callbacks_ == nullptr) throw Error("cannot handle recursive\nTP2 invocation at this time");
  callbacks_->queue_tp2(path);
}

std::shared_ptr<const Tp2File> Installer::parse_cached(const std::string& path) {
  const std::string key = upper_ascii(path);
  auto it = parsed_.find(key);
  if (it != parsed_.end()) return it->second;
  if (callbacks_ == nullptr) throw Error("cannot parse [" + path + "] at this time");
  auto tree = std::make_shared<const Tp2File>(callbacks_->parse_tp2(path));
  parsed_[key] = tree;
  return tree;
}

std::string Installer::find_tp2(const std::vector<std::string>& candidates) const {
  for (const std::string& c : candidates) {
    if (!c.empty() && file_exists(c) && !is_directory(c)) return c;
  }
  for (const std::string& c : candidates) {
    const std::string last = arch::last_component(c);
    if (!last.empty() && file_exists(last) && !is_directory(last)) return last;
  }
  throw Error("TP2 not found!");
}

std::string Installer::prompt(int32_t n) const {
  if (const TranslationTable* t = translations_in_force(text_)) {
    if (const TextRef* r = t->find(n)) {
      try {
        return text_of_text_ref(game_, text_, *r);
      } catch (const std::exception&) {
      }
    }
  }
  for (const auto& [number, english] : installer_prompts()) {
    if (number == n) return english;
  }
  return "";
}

std::string Installer::name_of(const TextRef& ref) const {
  try {
    return text_of_text_ref(game_, text_, ref);
  } catch (const std::exception&) {
    return "???";
  }
}

void Installer::register_prompts() {
  if (text_.translations.empty()) push_translations(text_);
  for (const auto& [n, english] : installer_prompts()) {
    text_.translations.back().add(n, TextRef::literal(english));
  }
}

void Installer::apply_language(Session& s) {
  register_prompts();
  if (s.language == nullptr) return;
  const Tp2Language& l = *s.language;
  log_and_print("Using Language [%s]\n", l.name.c_str());
  vars.set_var_string("LANGUAGE", l.directory);
  log_or_print("[%s] has %d top-level TRA files\n", l.name.c_str(),
               static_cast<int>(l.tra_files.size()));
  for (const std::string& tra : l.tra_files) load_tra(tra);
}

std::optional<std::string> Installer::read_answer() {
  std::string line;
  bool any = false;
  for (int ch = fgetc(input); ch != EOF; ch = fgetc(input)) {
    any = true;
    if (ch == '\n') break;
    line += static_cast<char>(ch);
  }
  if (!any) {
    log_and_print("\nEnd of input: answering [Q]uit.\n");
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool Installer::group_has_installed(const Session& s, const TextRef& group) const {
  for (const auto& [n, c] : s.comps) {
    const tp2::Subcomponent* g = group_of(*c);
    if (g != nullptr && g->group == group && log.is_installed(s.path, n)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- a TP2 run

void Installer::run_tp2(const std::string& path, const Tp2File& tp2,
                        InstallerCallbacks& callbacks) {
  Session s;
  s.path = path;
  s.tp2 = &tp2;
  s.comps = numbered_components(tp2);

  InstallerCallbacks* previous_callbacks = callbacks_;
  Session* previous_session = session_;
  const std::vector<std::string> saved_absent = game_.installer_absent;
  const ScriptStyle saved_style = game_.script_style;
  struct Restore {
    Installer& in;
    InstallerCallbacks* callbacks;
    Session* session;
    const std::vector<std::string>& absent;
    ScriptStyle style;
    ~Restore() {
      in.game_.installer_absent = absent;
      in.game_.script_style = style;
      in.callbacks_ = callbacks;
      in.session_ = session;
      in.parsed_.clear();
    }
  } restore{*this, previous_callbacks, previous_session, saved_absent, saved_style};
  callbacks_ = &callbacks;
  session_ = &s;
  parsed_.clear();
  parsed_[upper_ascii(path)] = std::shared_ptr<const Tp2File>(&tp2, [](const Tp2File*) {});

  // 1. Game settings of this file.
  for (const Tp2HeaderFlag& f : tp2.flags) {
    if (const auto* a = std::get_if<tp2::AllowMissing>(&f.v)) {
      game_.installer_absent.insert(game_.installer_absent.begin(), a->files.begin(),
                                    a->files.end());
    } else if (const auto* st = std::get_if<tp2::ScriptStyleFlag>(&f.v)) {
      game_.script_style = st->style;
    }
  }

  try {
    // 2. Language.
    const auto& langs = tp2.languages;
    if (langs.size() == 1) {
      s.language = &langs[0];
    } else if (langs.size() > 1) {
      std::optional<int32_t> used;
      if (options_.yes || options_.uninstall || options_.reinstall) {
        used = log.language_used(path);
      }
      if (used && *used >= 0 && static_cast<size_t>(*used) < langs.size()) {
        s.language_number = *used;
      } else {
        for (;;) {
          log_and_print("\nChoose your language:\n");
          for (size_t i = 0; i < langs.size(); ++i) {
            log_and_print("%2d [%s]\n", static_cast<int>(i), langs[i].name.c_str());
          }
          std::optional<std::string> line = read_answer();
          if (!line) throw QuitRun{};
          int32_t n = 0;
          std::string t = *line;
          while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
          while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
          if (string_to_int32(t, &n) && n >= 0 && static_cast<size_t>(n) < langs.size()) {
            s.language_number = n;
            break;
          }
        }
      }
      s.language = &langs[static_cast<size_t>(s.language_number)];
    }
    apply_language(s);

    // 3. Plan and group questions.
    for (const auto& [n, c] : s.comps) {
      const bool inst = log.is_installed(path, n);
      PlanChoice p = PlanChoice::Ask;
      if (options_.yes) {
        p = PlanChoice::Install;
      } else if (options_.uninstall) {
        p = inst ? PlanChoice::Uninstall : PlanChoice::Skip;
      } else if (options_.reinstall) {
        p = inst ? PlanChoice::Install : PlanChoice::Skip;
      }
      s.plan[n] = p;
    }
    group_questions(s);

    // 4. The log as it stands.
    log.print();

    // 5-7, 12.1.
    if (s.name_search) {
      name_search(s);
    } else {
      component_pass(s);
    }
  } catch (const QuitRun&) {
    // End of input: nothing more is decided; what was done stays done.
  }

  // 12.2-12.4.
  s.interactive = false;
  reinstall_pass(s);
  save_install_log();
}

void Installer::group_questions(Session& s) {
  bool any_installed = false;
  bool any_not_installed = false;
  std::vector<TextRef> installed_groups;
  for (const auto& [n, c] : s.by_number()) {
    const tp2::Subcomponent* g = group_of(*c);
    const bool seen = g != nullptr && std::find(installed_groups.begin(), installed_groups.end(),
                                                g->group) != installed_groups.end();
    if (log.is_installed(s.path, n)) {
      any_installed = true;
      if (g != nullptr && !seen) installed_groups.push_back(g->group);
    } else if (!has_flag<tp2::Deprecated>(*c) && !seen) {
      any_not_installed = true;
    }
  }
  int count = 0;
  std::vector<TextRef> counted;
  for (const auto& [n, c] : s.comps) {
    const tp2::Subcomponent* g = group_of(*c);
    if (g == nullptr) {
      ++count;
    } else if (std::find(counted.begin(), counted.end(), g->group) == counted.end()) {
      counted.push_back(g->group);
      ++count;
    }
  }
  bool ask_every = false;
  for (const Tp2HeaderFlag& f : s.tp2->flags) {
    if (std::holds_alternative<tp2::AskEveryComponent>(f.v)) ask_every = true;
  }
  if (count <= 4 || options_.yes || options_.uninstall || options_.reinstall ||
      options_.ask_every || ask_every) {
    return;
  }
  log_and_print("\n%s %d %s", prompt(-1000).c_str(), count, prompt(-1001).c_str());

  // Members of groups with an installed member, and the others.
  auto in_installed_group = [&](const Tp2Component& c) {
    const tp2::Subcomponent* g = group_of(c);
    return g != nullptr && group_has_installed(s, g->group);
  };
  // One group question: A asks about each component, I/R installs and S skips the whole
  // group, U (installed group only) uninstalls it, X searches by name.
  auto ask = [&](int prompt_number, bool installed_group) {
    for (;;) {
      log_and_print("\n%s", prompt(prompt_number).c_str());
      std::optional<std::string> line = read_answer();
      if (!line) {
        s.skip_all();
        throw QuitRun{};
      }
      const std::string a = upper_ascii(*line);
      if (a == "A") return;
      if (a == "I" || a == "R" || a == "S") {
        for (const auto& [n, c] : s.comps) {
          const bool in_group = log.is_installed(s.path, n) || in_installed_group(*c);
          if (in_group == installed_group) {
            s.plan[n] = a == "S" ? PlanChoice::Skip : PlanChoice::Install;
          }
        }
        return;
      }
      if (installed_group && a == "U") {
        for (const auto& [n, c] : s.comps) {
          if (log.is_installed(s.path, n)) s.plan[n] = PlanChoice::Uninstall;
        }
        return;
      }
      if (a == "X") {
        s.name_search = true;
        return;
      }
    }
  };
  if (any_not_installed) ask(-1002, false);
  if (any_installed) ask(-1003, true);
}

void Installer::component_pass(Session& s) {
  for (const auto& [n, c] : s.comps) handle_component(s, n, *c);
}

void Installer::name_search(Session& s) {
  for (;;) {
    log_and_print("\n%s", prompt(-1009).c_str());
    std::optional<std::string> line = read_answer();
    if (!line || line->empty()) return;
    const std::string needle = lower_ascii(*line);
    for (const auto& [n, c] : s.comps) {
      if (lower_ascii(name_of(c->name)).find(needle) != std::string::npos) {
        component_question(s, n, *c);
      }
    }
  }
}

void Installer::handle_component(Session& s, int32_t n, const Tp2Component& c) {
  PlanChoice choice = s.plan[n];
  const bool installed = log.is_installed(s.path, n);
  const std::string name = name_of(c.name);
  if (has_flag<tp2::InstallByDefault>(c) && choice == PlanChoice::Ask && !installed) {
    choice = PlanChoice::Install;
  }
  auto requirement_failed = [&](const TextRef& message) {
    if (choice == PlanChoice::Skip || choice == PlanChoice::Uninstall) return;
    if (installed) {
      choice = PlanChoice::Ask;
    } else {
      log_and_print("\n%s: [%s]\n\t%s\n", "SKIPPING", name.c_str(), name_of(message).c_str());
      choice = PlanChoice::Skip;
    }
  };
  auto active = [&](const std::string& file, int32_t m) {
    return log.is_installed(file, m) && !log.is_temporarily_uninstalled(file, m);
  };
  for (const Tp2ComponentFlag& f : c.flags) {
    if (const auto* d = std::get_if<tp2::Deprecated>(&f.v)) {
      if (installed) {
        log_and_print("\nNOTE: [%s] is deprecated. Uninstalling!\n\t%s\n", name.c_str(),
                      name_of(d->message).c_str());
        choice = PlanChoice::Uninstall;
      } else {
        choice = PlanChoice::Skip;
      }
    } else if (const auto* r = std::get_if<tp2::RequireComponent>(&f.v)) {
      if (!active(r->tp2_file, r->component)) requirement_failed(r->message);
    } else if (const auto* fc = std::get_if<tp2::ForbidComponent>(&f.v)) {
      if (active(fc->tp2_file, fc->component)) requirement_failed(fc->message);
    } else if (const auto* p = std::get_if<tp2::RequirePredicate>(&f.v)) {
      bool holds = false;
      try {
        holds = eval_value(env_, p->predicate) != 0;
      } catch (const std::exception& e) {
        log_and_print("ERROR: %s\n", e.what());
      }
      if (!holds) requirement_failed(p->message);
    }
  }
  for (const Tp2Action& a : c.actions) {
    if (const auto* r = std::get_if<tp2::RequireFile>(&a.v)) {
      if (!file_exists(r->file)) requirement_failed(r->message);
    } else if (const auto* fb = std::get_if<tp2::ForbidFile>(&a.v)) {
      if (file_exists(fb->file)) requirement_failed(fb->message);
    }
  }
  switch (choice) {
    case PlanChoice::Install: answer_once(s, n, c, "Y"); break;
    case PlanChoice::Uninstall: answer_once(s, n, c, "U"); break;
    case PlanChoice::Skip:
      if (const tp2::Subcomponent* g = group_of(c)) {
        if (std::find(s.asked.begin(), s.asked.end(), g->group) == s.asked.end()) {
          s.asked.push_back(g->group);
        }
      }
      break;
    case PlanChoice::Ask:
      if (group_of(c) != nullptr) {
        group_question(s, n, c);
      } else {
        component_question(s, n, c);
      }
      break;
  }
}

void Installer::answer_once(Session& s, int32_t n, const Tp2Component& c,
                            const std::string& letter) {
  try {
    answer(s, n, c, letter);
  } catch (const std::exception& e) {
    error_handler(s, e, name_of(c.name), options_.yes);
  }
}

void Installer::component_question(Session& s, int32_t n, const Tp2Component& c) {
  const std::string name = name_of(c.name);
  for (;;) {
    const bool installed = log.is_installed(s.path, n);
    log_and_print("\n%s%s%s", prompt(-1006).c_str(), name.c_str(),
                  prompt(installed ? -1007 : -1008).c_str());
    std::optional<std::string> line = read_answer();
    const std::string a = line ? upper_ascii(*line) : "Q";
    try {
      if (answer(s, n, c, a)) return;
    } catch (const std::exception& e) {
      error_handler(s, e, name, options_.yes);
      if (options_.yes) return;
    }
  }
}

bool Installer::answer(Session& s, int32_t n, const Tp2Component& c, const std::string& a) {
  const std::string name = name_of(c.name);
  if (a == "N") {
    log_and_print("\n%s [%s]\n", prompt(-1020).c_str(), name.c_str());
    return true;
  }
  if (a == "Q") {
    s.skip_all();
    return true;
  }
  if (a == "Y") {
    const tp2::Subcomponent* g = group_of(c);
    if (g != nullptr && group_has_installed(s, g->group)) {
      log_or_print("Skipping [%s] because another subcomponent of [%s] is already installed.\n",
                   name.c_str(), name_of(g->group).c_str());
      return true;
    }
    install(s, n, c);
    return true;
  }
  if (a == "R") {
    install(s, n, c);
    return true;
  }
  if (a == "U") {
    log_and_print("\n%s%s%s%d%s\n", prompt(-1021).c_str(), name.c_str(), prompt(-1022).c_str(),
                  static_cast<int>(n), prompt(-1023).c_str());
    if (!uninstall_component(s.path, n, s.interactive)) throw Error("uninstallation error");
    log_and_print("\n\n%s%s%s%d%s\n", prompt(-1024).c_str(), name.c_str(), prompt(-1022).c_str(),
                  static_cast<int>(n), prompt(-1023).c_str());
    return true;
  }
  return false;
}

void Installer::group_question(Session& s, int32_t n, const Tp2Component& c) {
  (void)n;
  const TextRef group = group_of(c)->group;
  const std::string gname = name_of(group);
  if (std::find(s.asked.begin(), s.asked.end(), group) != s.asked.end()) {
    log_or_print("Already Asked About [%s]\n", gname.c_str());
    return;
  }
  s.asked.push_back(group);
  for (;;) {
    const bool has_installed = group_has_installed(s, group);
    log_and_print("\n%s%s%s\n", prompt(-1006).c_str(), gname.c_str(),
                  prompt(has_installed ? -1025 : -1026).c_str());
    std::vector<std::pair<int32_t, const Tp2Component*>> menu;
    std::optional<std::pair<int32_t, const Tp2Component*>> installed_member;
    for (const auto& [m, mc] : s.by_number()) {
      const tp2::Subcomponent* g = group_of(*mc);
      if (g == nullptr || !(g->group == group)) continue;
      bool offered = false;
      try {
        offered = eval_value(env_, g->condition) != 0;
      } catch (const std::exception& e) {
        log_and_print("ERROR: %s\n", e.what());
      }
      if (!offered) continue;
      menu.push_back({m, mc});
      log_and_print("%2d] %s", static_cast<int>(menu.size()), name_of(mc->name).c_str());
      if (log.is_installed(s.path, m)) {
        log_and_print("%s\n", prompt(-1027).c_str());
        installed_member = std::make_pair(m, mc);
      } else {
        log_and_print("\n");
      }
    }
    std::optional<std::string> line = read_answer();
    const std::string a = line ? upper_ascii(*line) : "Q";
    try {
      if (a == "N") return;
      if (a == "Q") {
        s.skip_all();
        return;
      }
      if (a == "R" || a == "U") {
        if (installed_member) {
          answer(s, installed_member->first, *installed_member->second, a);
          return;
        }
        continue;
      }
      int32_t k = 0;
      if (string_to_int32(a, &k) && k >= 1 && static_cast<size_t>(k) <= menu.size()) {
        const auto [m, mc] = menu[static_cast<size_t>(k) - 1];
        if (log.is_installed(s.path, m)) return;
        log_or_print("Uninstalling All Other Subcomponents of [%s]\n", gname.c_str());
        for (const auto& [o, oc] : menu) {
          if (o != m && log.is_installed(s.path, o)) answer(s, o, *oc, "U");
        }
        log_or_print("Done Uninstalling All Other Subcomponents of [%s]\n", gname.c_str());
        answer(s, m, *mc, "Y");
        return;
      }
    } catch (const std::exception& e) {
      error_handler(s, e, gname, options_.yes);
      if (options_.yes) return;
    }
  }
}

void Installer::error_handler(Session& s, const std::exception& e, const std::string& name,
                              bool skip_after_error) {
  set_return_code(1);
  log_and_print("ERROR: %s\n", e.what());
  if (log_is_open()) {
    log_and_print("%s %s %s %s\n", prompt(-1004).c_str(), log_name().c_str(),
                  prompt(-1005).c_str(), s.tp2->author.c_str());
  }
  if (skip_after_error) {
    log_and_print("Automatically Skipping [%s] because of error.\n", name.c_str());
  }
  apply_language(s);
}

void Installer::install(Session& s, int32_t n, const Tp2Component& c) {
  const std::string name = name_of(c.name);
  if (log.is_installed(s.path, n)) {
    log_and_print("\n%s%s%s\n", prompt(-1013).c_str(), name.c_str(), prompt(-1014).c_str());
    try {
      if (!uninstall_component(s.path, n, s.interactive)) throw Error("uninstallation error");
      log_and_print("\n%s [%s]\n\n", prompt(-1015).c_str(), name.c_str());
    } catch (const std::exception& e) {
      log_and_print("WARNING: unable to uninstall: %s\n", e.what());
    }
  }
  const Tp2File& tp2 = *s.tp2;
  set_backup_component(tp2.backup, n);
  // Without its uninstall record a component could not be taken off again: nothing is
  // written then.
  if (!uninstall_record_open()) {
    throw Error(strprintf("cannot write the uninstall record [%s]",
                          uninstall_record_path(tp2.backup, n).c_str()));
  }
  const std::string unsetstr = backup_component_dir(tp2.backup, n) + "/UNSETSTR." +
                               std::to_string(n);
  log_and_print("\n%s [%s]\n", prompt(-1016).c_str(), name.c_str());
  try {
    Host host(*this, &s);
    ActionRunner runner(env_, host, tp2, options_.continue_on_error);
    for (const Tp2HeaderFlag& f : tp2.flags) {
      if (const auto* always = std::get_if<tp2::Always>(&f.v)) runner.run_actions(always->actions);
    }
    runner.run_actions(c.actions);
    log_and_print("\n\n");
    write_unsetstr(unsetstr);
  } catch (const std::exception& e) {
    set_return_code(1);
    log_and_print("\n%s%s%s\n", prompt(-1017).c_str(), name.c_str(), prompt(-1018).c_str());
    write_unsetstr(unsetstr);
    close_backup();
    remove_files(tp2, s.path, n, false);
    log.print();
    throw;
  }
  success_messages.insert(success_messages.begin(),
                          strprintf("\n%s [%s]\n", prompt(-1019).c_str(), name.c_str()));
  if (has_flag<tp2::NoLogRecord>(c)) {
    log_and_print("NOT adding a Tarvo.log record. You cannot uninstall this.\n");
  } else {
    LogEntry e;
    e.tp2_file = upper_ascii(s.path);
    e.language = s.language_number;
    e.component = n;
    e.note = name;
    e.status = LogStatus::Installed;
    log.entries.push_back(std::move(e));
  }
}

// ---------------------------------------------------------------- uninstalling

bool Installer::uninstall_component(const std::string& tp2, int32_t n, bool interactive) {
  log_or_print("uninstall: %s %d\n", tp2.c_str(), static_cast<int>(n));
  if (!log.is_installed(tp2, n)) {
    log_and_print("Internal Error: trying to uninstall non-installed mod component [%s] %d\n",
                  tp2.c_str(), static_cast<int>(n));
    return false;
  }
  if (log.is_temporarily_uninstalled(tp2, n)) {
    log_or_print("uninstall: %s %d already temporarily uninstalled\n", tp2.c_str(),
                 static_cast<int>(n));
    for (LogEntry& e : log.entries) {
      if (e.component == n && e.status == LogStatus::Temporarily_Uninstalled &&
          same_tp2(e.tp2_file, tp2)) {
        make_permanent(e);
        break;
      }
    }
    return true;
  }
  for (size_t i = log.entries.size(); i-- > 0;) {
    const bool target = log.entries[i].component == n && same_tp2(log.entries[i].tp2_file, tp2);
    const LogStatus status = log.entries[i].status;
    if (target && status == LogStatus::Installed) {
      const std::string logged = log.entries[i].tp2_file;
      try {
        const std::string file = find_tp2({logged, tp2});
        std::shared_ptr<const Tp2File> f = parse_cached(file);
        remove_files(*f, file, n, interactive);
      } catch (const std::exception& e) {
        log_and_print(
            "ERROR: This Mod is too old (or too new) to uninstall that component for you.\n"
            "Upgrade to the newest versions of this mod and that one and try again.\n");
        return false;
      }
      log.entries[i].status = LogStatus::Permanently_Uninstalled;
      return true;
    }
    if (target && status == LogStatus::Permanently_Uninstalled) {
      log_and_print("Internal Error: mod component [%s] %d already uninstalled\n", tp2.c_str(),
                    static_cast<int>(n));
      continue;
    }
    if (status == LogStatus::Installed) {
      const std::string other = log.entries[i].tp2_file;
      const int32_t m = log.entries[i].component;
      log_or_print("We must temporarily uninstall [%s] component %d\n", other.c_str(),
                   static_cast<int>(m));
      try {
        const std::string file = find_tp2({other});
        std::shared_ptr<const Tp2File> f = parse_cached(file);
        remove_files(*f, file, m, false);
      } catch (const std::exception& e) {
        log_and_print(
            "ERROR: This Mod is too old (or too new) to uninstall that component for you.\n"
            "Upgrade to the newest versions of this mod and that one and try again.\n[%s]\n",
            e.what());
        return false;
      }
      log.entries[i].status = LogStatus::Temporarily_Uninstalled;
    }
  }
  return false;
}

void Installer::make_permanent(LogEntry& e) {
  const VarValue* old = vars.get_var("%LANGUAGE%");
  const std::optional<VarValue> saved = old ? std::optional<VarValue>(*old) : std::nullopt;
  try {
    const std::string file = find_tp2({e.tp2_file});
    std::shared_ptr<const Tp2File> f = parse_cached(file);
    std::string dir;
    if (e.language >= 0 && static_cast<size_t>(e.language) < f->languages.size()) {
      dir = f->languages[static_cast<size_t>(e.language)].directory;
    }
    vars.set_var_string("LANGUAGE", dir);
    log_only("Running AT_INTERACTIVE_EXITs in ~%s~ %d %d %s\n", upper_ascii(e.tp2_file).c_str(),
             static_cast<int>(e.language), static_cast<int>(e.component), note_text(e).c_str());
    if (const Tp2Component* c = find_component(*f, e.component)) {
      Host host(*this, nullptr);
      for (const Tp2Action& a : c->actions) {
        const auto* at = std::get_if<tp2::AtCommand>(&a.v);
        if (at != nullptr && at->kind == tp2::AtKind::InteractiveUninstall) {
          run_at_command_now(env_, host, at->command);
        }
      }
    }
  } catch (const std::exception& ex) {
    log_and_print("WARNING: %s\n", ex.what());
  }
  if (saved) {
    if (const auto* s = std::get_if<std::string>(&*saved)) {
      vars.set_var_string("LANGUAGE", *s);
    } else {
      vars.set_var_int("LANGUAGE", std::get<int32_t>(*saved));
    }
  }
  e.status = LogStatus::Permanently_Uninstalled;
}

void Installer::run_uninstall_hooks(const Tp2Component& c, bool interactive) {
  Host host(*this, nullptr);
  for (const Tp2Action& a : c.actions) {
    const auto* at = std::get_if<tp2::AtCommand>(&a.v);
    if (at == nullptr) continue;
    if (at->kind == tp2::AtKind::Uninstall ||
        (interactive && at->kind == tp2::AtKind::InteractiveUninstall)) {
      run_at_command_now(env_, host, at->command);
    }
  }
}

void Installer::remove_files(const Tp2File& f, const std::string& path, int32_t n,
                             bool interactive) {
  timed("tp2 uninstall", [&] {
    const std::string dir = backup_component_dir(f.backup, n);
    try {
      undo_strings(dir + "/UNSETSTR." + std::to_string(n));
      const std::vector<BackupEntry> entries = read_uninstall_record(f.backup, n);
      log_and_print("Will uninstall %3d files for [%s] component %d.\n",
                    static_cast<int>(entries.size()), path.c_str(), static_cast<int>(n));
      for (size_t i = entries.size(); i-- > 0;) {
        const BackupEntry& e = entries[i];
        if (!e.backup.empty() && file_exists(e.backup)) {
          log_or_print("  Restoring backed-up [%s]\n", e.backup.c_str());
          // One file that cannot be put back must not keep the others from being restored;
          // its copy stays where it is.
          try {
            write_file_no_backup(e.path, read_file_bytes(e.backup));
          } catch (const std::exception& ex) {
            log_and_print("Error Uninstalling [%s] component %d:\n%s\n", path.c_str(),
                          static_cast<int>(n), ex.what());
            continue;
          }
          arch::remove_file(e.backup);
        } else {
          log_or_print("  Deleting [%s] (to restore original game condition)\n", e.path.c_str());
          if (!arch::remove_file(e.path)) {
            log_or_print("Unable to Unlink [%s]: %s", e.path.c_str(), strerror(errno));
          }
        }
      }
      arch::remove_file(uninstall_record_path(f.backup, n));
      if (const Tp2Component* c = find_component(f, n)) run_uninstall_hooks(*c, interactive);
      log_and_print("Uninstalled    %3d files for [%s] component %d.\n",
                    static_cast<int>(entries.size()), path.c_str(), static_cast<int>(n));
    } catch (const std::exception& e) {
      log_and_print("Error Uninstalling [%s] component %d:\n%s\n", path.c_str(),
                    static_cast<int>(n), e.what());
    }
  });
}

void Installer::undo_strings(const std::string& record) {
  if (!file_exists(record)) {
    log_only("[%s] SET_STRING uninstall info not found\n", record.c_str());
    return;
  }
  try {
    const std::deque<StringChange> changes = decode_unsetstr(record, read_file_bytes(record));
    for (const StringChange& c : changes) {
      const auto size = static_cast<int64_t>(game_.dialog.size());
      if (c.index >= 0 && c.index < size) {
        log_only("Un-SET_STRING #%d from %s back to %s\n", static_cast<int>(c.index),
                 display_short(game_.dialog[static_cast<size_t>(c.index)], 18).c_str(),
                 display_short(c.old_male, 18).c_str());
        replace_entry(game_, c.index, c.old_male,
                      game_.dialogf ? c.old_female : c.old_male);
      } else {
        log_only("WARNING: Cannot uninstall STRING_SET #%d, out of range 0 -- %d\n",
                 static_cast<int>(c.index), static_cast<int>(size));
      }
    }
  } catch (const std::exception& e) {
    log_and_print("WARNING: Unable to uninstall STRING_SET references from [%s]: %s\n",
                  record.c_str(), e.what());
  }
  arch::remove_file(record);
}

void Installer::write_unsetstr(const std::string& record) {
  if (game_.set_strings.empty()) return;
  try {
    write_file_no_backup(record, encode_unsetstr(game_.set_strings));
    game_.set_strings.clear();
  } catch (const std::exception& e) {
    log_and_print("WARNING: Unable to write STRING_SET uninstall info to [%s]: %s\n",
                  record.c_str(), e.what());
  }
}

// ---------------------------------------------------------------- end of a run

void Installer::reinstall_pass(Session& s) {
  (void)s;
  const size_t original = log.entries.size();
  std::vector<char> drop(original, 0);
  std::vector<LogEntry> results;
  for (size_t i = 0; i < original; ++i) {
    if (log.entries[i].status != LogStatus::Temporarily_Uninstalled) continue;
    const LogEntry e = log.entries[i];
    const std::string note = note_text(e);
    log_and_print("\n%s%s%s %d %s\n", prompt(-1010).c_str(), e.tp2_file.c_str(),
                  prompt(-1011).c_str(), static_cast<int>(e.component), note.c_str());
    bool pushed = false;
    try {
      const std::string file = find_tp2({e.tp2_file});
      std::shared_ptr<const Tp2File> f = parse_cached(file);
      for (const Tp2HeaderFlag& hf : f->flags) {
        if (const auto* a = std::get_if<tp2::AllowMissing>(&hf.v)) {
          game_.installer_absent.insert(game_.installer_absent.begin(), a->files.begin(),
                                        a->files.end());
        }
      }
      push_translations(text_);
      pushed = true;
      register_prompts();
      Session sub;
      sub.path = e.tp2_file;
      sub.tp2 = f.get();
      sub.interactive = false;
      sub.comps = numbered_components(*f);
      for (const auto& [m, mc] : sub.comps) sub.plan[m] = PlanChoice::Skip;
      if (e.language >= 0 && static_cast<size_t>(e.language) < f->languages.size()) {
        sub.language = &f->languages[static_cast<size_t>(e.language)];
        sub.language_number = e.language;
        log_and_print("%s [%s]\n", prompt(-1012).c_str(), sub.language->name.c_str());
        vars.set_var_string("LANGUAGE", sub.language->directory);
        for (const std::string& tra : sub.language->tra_files) load_tra(tra);
      }
      const Tp2Component& c = get_component(*f, e.component);
      bool requirements = true;
      for (const Tp2ComponentFlag& cf : c.flags) {
        if (const auto* r = std::get_if<tp2::RequireComponent>(&cf.v)) {
          if (!log.is_installed(r->tp2_file, r->component)) requirements = false;
        }
      }
      LogEntry result = e;
      if (!requirements) {
        log_and_print("\n[%s] component %d %s fails component requirements, *not* Re-Installing.\n",
                      e.tp2_file.c_str(), static_cast<int>(e.component), note.c_str());
        answer(sub, e.component, c, "U");
        result.status = LogStatus::Permanently_Uninstalled;
      } else {
        // No longer installed: the answer installs afresh without a removal first.
        log.entries[i].status = LogStatus::Permanently_Uninstalled;
        answer(sub, e.component, c, "R");
        result.status = LogStatus::Installed;
      }
      results.push_back(std::move(result));
      drop[i] = 1;
    } catch (const std::exception& ex) {
      log_and_print(
          "ERROR Re-Installing [%s] component %d %s\nTry to re-install it manually.\n%s\n",
          e.tp2_file.c_str(), static_cast<int>(e.component), note.c_str(), ex.what());
      set_return_code(1);
      log.entries[i].status = LogStatus::Permanently_Uninstalled;
    }
    if (pushed) pop_translations(text_);
  }
  std::vector<LogEntry> next;
  next.reserve(original + results.size());
  for (size_t i = 0; i < original; ++i) {
    if (!drop[i]) next.push_back(std::move(log.entries[i]));
  }
  for (LogEntry& r : results) next.push_back(std::move(r));
  log.entries = std::move(next);
}

void Installer::save_install_log() {
  std::unique_ptr<OutputFile> out = open_for_writing_no_backup(log_path);
  log_or_print("Saving This Log:\n");
  log.print();
  out->write(kInstallLogHeader);
  for (const LogEntry& e : log.entries) {
    std::string name = "???";
    bool pushed = false;
    try {
      const std::string file = find_tp2({e.tp2_file});
      std::shared_ptr<const Tp2File> f = parse_cached(file);
      push_translations(text_);
      pushed = true;
      if (e.language >= 0 && static_cast<size_t>(e.language) < f->languages.size()) {
        for (const std::string& tra : f->languages[static_cast<size_t>(e.language)].tra_files) {
          load_tra(tra);
        }
      }
      name = text_of_text_ref(game_, text_, get_component(*f, e.component).name);
    } catch (const std::exception&) {
      name = "???";
    }
    if (pushed) pop_translations(text_);
    if (e.status == LogStatus::Temporarily_Uninstalled) {
      LogEntry as_installed = e;
      as_installed.status = LogStatus::Installed;
      log_and_print("Internal Error: saving a log with temporarily uninstalled module %s",
                    install_log_line(as_installed, name).c_str());
      continue;
    }
    out->write(install_log_line(e, name));
  }
  out->close();
}

}  // namespace tarvo
