// The questions of a TP2 run: the prompts in the language in force, the answer-mode
// questions over groups of components, each component's question and its answers.
#include <cstdio>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/text.h"
#include "installer/components.h"
#include "installer/engine.h"
#include "installer/engine_session.h"
#include "installer/values.h"
#include "resources/strings.h"

namespace tarvo {

// Settles what happens to each component of a TP2 run and carries it out through answer().
// group_questions may first fill s.plan for many components at once; component_pass then hands
// each one to handle_component, which adjusts the planned choice by flags and required files and
// either answers by itself or asks. The session (plan, asked groups) and the install log are
// shared by these steps, so group_questions has to come before component_pass. Prompt texts come
// from the translation table in force, then from the built-in English when the entry is missing or
// cannot be resolved; an unknown number gives an empty string.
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

// Names go into messages and questions, so a reference that cannot be resolved yields a
// placeholder instead of ending the run.
std::string Installer::name_of(const TextRef& ref) const {
  try {
    return text_of_text_ref(game_, text_, ref);
  } catch (const std::exception&) {
    return "???";
  }
}

// The English prompts go into the last table of the stack; an empty stack gets its first table
// here, because back() needs one. prompt() then finds them in the table before it turns to its own
// fallback.
void Installer::register_prompts() {
  if (text_.translations.empty()) push_translations(text_);
  for (const auto& [n, english] : installer_prompts()) {
    text_.translations.back().add(n, TextRef::literal(english));
  }
}

// The English prompts are registered before the language check, so they are present even when no
// language was chosen. LANGUAGE is set before the TRA files load, and these load in the order
// listed.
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

// An empty line and the end of input differ: the first gives an empty string, the second nullopt.
// A last line without a newline still counts as an answer. One carriage return is dropped, so
// "y\r\n" gives "y"; case is left to the callers.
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

// Groups are matched by the TextRef of their name, not by its resolved text. The log is asked on
// each call, so an install or removal made earlier in the same run counts.
bool Installer::group_has_installed(const Session& s, const TextRef& group) const {
  for (const auto& [n, c] : s.comps) {
    const tp2::Subcomponent* g = group_of(*c);
    if (g != nullptr && g->group == group && log.is_installed(s.path, n)) return true;
  }
  return false;
}

void Installer::group_questions(Session& s) {
  bool any_installed = false;
  bool any_not_installed = false;
  std::vector<TextRef> installed_groups;
  // installed_groups fills up during the walk, so a member that is not installed is passed over
  // when an installed member of its group came before it. Deprecated components that are not
  // installed do not count as something to offer.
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
  // A group counts once however many members it has: three plain components and a group of five
  // make 4, which is still too few for the questions below.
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
  // Returning here leaves the plan as it was, so component_pass works from the choices already in
  // it.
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
    // Unknown letters, and U for the components outside installed groups, ask again. The end of
    // input cannot loop, because it leaves through QuitRun.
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
          // Both questions walk all components and this test splits them: one that is installed,
          // or shares a group with an installed member, belongs to the second question, the rest
          // to the first. Neither question overwrites the other's choices.
          const bool in_group = log.is_installed(s.path, n) || in_installed_group(*c);
          if (in_group == installed_group) {
            s.plan[n] = a == "S" ? PlanChoice::Skip : PlanChoice::Install;
          }
        }
        return;
      }
      if (installed_group && a == "U") {
        for (const auto& [n, c] : s.comps) {
          // Members of the group that are not installed keep the choice they had.
          if (log.is_installed(s.path, n)) s.plan[n] = PlanChoice::Uninstall;
        }
        return;
      }
      if (a == "X") {
        // The search is not run here: the flag records the request, and the plan stays unchanged.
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

// Matching ignores case and accepts any part of the name. A component found this way goes straight
// to component_question, past the plan and the group menus. An empty line ends the search, since
// an empty needle would match every name.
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
  // A working copy: the checks below change it without writing back to s.plan, and each of them
  // sees what the earlier ones decided.
  PlanChoice choice = s.plan[n];
  const bool installed = log.is_installed(s.path, n);
  const std::string name = name_of(c.name);
  // Fills in a choice that is still open, and does so before the requirements are checked, so a
  // failed requirement can still turn this Install into a skip.
  if (has_flag<tp2::InstallByDefault>(c) && choice == PlanChoice::Ask && !installed) {
    choice = PlanChoice::Install;
  }
  // For a component that is not installed, the first failure prints its message and sets Skip;
  // later failures return at the top, so one reason is shown. An installed one goes back to Ask,
  // even from a planned Install.
  auto requirement_failed = [&](const TextRef& message) {
    if (choice == PlanChoice::Skip || choice == PlanChoice::Uninstall) return;
    if (installed) {
      choice = PlanChoice::Ask;
    } else {
      log_and_print("\n%s: [%s]\n\t%s\n", "SKIPPING", name.c_str(), name_of(message).c_str());
      choice = PlanChoice::Skip;
    }
  };
  // A component that is temporarily uninstalled counts as absent here, even where the log still
  // reports it as installed.
  auto active = [&](const std::string& file, int32_t m) {
    return log.is_installed(file, m) && !log.is_temporarily_uninstalled(file, m);
  };
  for (const Tp2ComponentFlag& f : c.flags) {
    // Overrides the plan and the flags before it. Requirements that come later then have no
    // effect, since requirement_failed leaves Skip and Uninstall alone.
    if (const auto* d = std::get_if<tp2::Deprecated>(&f.v)) {
      if (installed) {
        log_and_print("\nNOTE: [%s] is deprecated. Uninstalling!\n\t%s\n", name.c_str(),
                      name_of(d->message).c_str());
        choice = PlanChoice::Uninstall;
      } else {
        choice = PlanChoice::Skip;
      }
    } else if (const auto* r = std::get_if<tp2::RequireComponent>(&f.v)) {
      if (!active(r->tp2_file, required_number(r->tp2_file, r->component, r->label))) {
        requirement_failed(r->message);
      }
    } else if (const auto* fc = std::get_if<tp2::ForbidComponent>(&f.v)) {
      if (active(fc->tp2_file, required_number(fc->tp2_file, fc->component, fc->label))) {
        requirement_failed(fc->message);
      }
    } else if (const auto* p = std::get_if<tp2::RequirePredicate>(&f.v)) {
      // A predicate that cannot be evaluated counts as not holding: its error is printed, and the
      // requirement then fails just as for a value of 0.
      bool holds = false;
      try {
        holds = eval_value(env_, p->predicate) != 0;
      } catch (const std::exception& e) {
        log_and_print("ERROR: %s\n", e.what());
      }
      if (!holds) requirement_failed(p->message);
    }
  }
  // The file names as the actions will use them (AUTO_EVAL_STRINGS: with the variables
  // known before the component runs substituted).
  const bool auto_eval = has_flag<tp2::AutoEvalStrings>(*s.tp2);
  auto named = [&](const std::string& file) {
    return auto_eval ? vars.substitute_vars(file) : file;
  };
  // (A component skipped or removed has no file requirements to check, and its actions need
  // not be read.)
  static const Tp2ComponentActions::List kUnchecked;
  // Fixed before the loop starts, so a file requirement that turns the choice to Skip does not cut
  // the walk short; the failures after it are merely silent.
  const bool check_files = choice != PlanChoice::Skip && choice != PlanChoice::Uninstall;
  for (const Tp2Action& a : check_files ? c.actions.list() : kUnchecked) {
    if (const auto* r = std::get_if<tp2::RequireFile>(&a.v)) {
      if (!file_exists(named(r->file))) requirement_failed(r->message);
    } else if (const auto* fb = std::get_if<tp2::ForbidFile>(&a.v)) {
      if (file_exists(named(fb->file))) requirement_failed(fb->message);
    }
  }
  switch (choice) {
    case PlanChoice::Install: answer_once(s, n, c, "Y"); break;
    case PlanChoice::Uninstall: answer_once(s, n, c, "U"); break;
    // Marking the group as asked keeps group_question from putting up its menu for a later member
    // whose choice is Ask.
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

// Serves choices already made, with a letter that answer() knows, so there is no loop: a failure
// goes to error_handler once and the component is not tried again here.
void Installer::answer_once(Session& s, int32_t n, const Tp2Component& c,
                            const std::string& letter) {
  try {
    answer(s, n, c, letter);
  } catch (const std::exception& e) {
    error_handler(s, e, name_of(c.name), options_.yes);
  }
}

// Asks until answer() accepts the letter. The installed state is looked up on each round because a
// failed attempt may have changed it, and the prompt depends on it. After an error the question is
// put again, except under options_.yes, which gives up.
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

// Returns true when the answer is settled and false when the letter is unknown, which makes
// component_question ask again; failures leave as exceptions. Letters must already be in upper
// case.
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
    // The installed member may be this very component, so Y passes over it as well; R skips this
    // test and goes straight to install.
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
    // A false result becomes an exception so that the callers' error handling sees it, and the
    // closing message is printed only after a removal that worked.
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
  // Recorded before the first question, so the group counts as asked however this one ends,
  // quitting included.
  s.asked.push_back(group);
  for (;;) {
    const bool has_installed = group_has_installed(s, group);
    log_and_print("\n%s%s%s\n", prompt(-1006).c_str(), gname.c_str(),
                  prompt(has_installed ? -1025 : -1026).c_str());
    // Built anew on each round, because a failed attempt may have changed what is installed and
    // what the conditions yield.
    std::vector<std::pair<int32_t, const Tp2Component*>> menu;
    std::optional<std::pair<int32_t, const Tp2Component*>> installed_member;
    for (const auto& [m, mc] : s.by_number()) {
      const tp2::Subcomponent* g = group_of(*mc);
      if (g == nullptr || !(g->group == group)) continue;
      // The numbers shown are places in this menu, not component numbers, and a member whose
      // condition is zero or fails gets none. With members 10, 11 and 12 and a zero condition for
      // 11, the answer 2 means 12.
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
    // The end of input becomes Q, which even a forced group accepts, so the loop cannot run on
    // without input.
    const std::string a = line ? upper_ascii(*line) : "Q";
    try {
      // FORCED_SUBCOMPONENT: a group without an installed member cannot be skipped.
      if (a == "N" && group_of(c)->forced && !has_installed) {
        log_and_print("One of [%s] must be chosen.\n", gname.c_str());
        continue;
      }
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
      // Text that is no number, or a number outside the menu, leads to another round; what passes
      // makes k - 1 a valid index.
      if (string_to_int32(a, &k) && k >= 1 && static_cast<size_t>(k) <= menu.size()) {
        const auto [m, mc] = menu[static_cast<size_t>(k) - 1];
        if (log.is_installed(s.path, m)) return;
        log_or_print("Uninstalling All Other Subcomponents of [%s]\n", gname.c_str());
        // The others have to go before the chosen member is answered with Y, because answer()
        // passes over Y while a member of the group is installed. If a removal throws, the chosen
        // member is not installed.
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

}  // namespace tarvo
