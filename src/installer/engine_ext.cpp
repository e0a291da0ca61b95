// What the engine itself does for the TP2 constructs of today's mods: component labels
// (ID_OF_LABEL, and REQUIRE_COMPONENT / FORBID_COMPONENT written with one), MOD_IS_INSTALLED,
// and the offer to show a mod's readme.
#include <memory>
#include <optional>
#include <string>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/text.h"
#include "installer/components.h"
#include "installer/engine.h"
#include "installer/engine_session.h"

namespace tarvo {

bool Installer::component_installed(const std::string& tp2, int32_t component) {
  return log.is_installed(tp2, component) && !log.is_temporarily_uninstalled(tp2, component);
}

int32_t Installer::id_of_label(const std::string& tp2, const std::string& label) {
  std::shared_ptr<const Tp2File> file;
  if (session_ != nullptr && same_tp2(session_->path, tp2)) {
    file = std::shared_ptr<const Tp2File>(session_->tp2, [](const Tp2File*) {});
  } else {
    try {
      file = parse_cached(find_tp2({tp2}));
    } catch (const std::exception& e) {
      throw Error("ID_OF_LABEL: cannot read [" + tp2 + "] for the LABEL [" + label + "]: " +
                  e.what());
    }
  }
  for (const auto& [n, c] : numbered_components(*file)) {
    for (const Tp2ComponentFlag& f : c->flags) {
      const auto* l = std::get_if<tp2::Label>(&f.v);
      if (l != nullptr && l->label == label) return n;
    }
  }
  throw Error("ID_OF_LABEL: [" + tp2 + "] has no component with the LABEL [" + label + "]");
}

int32_t Installer::required_number(const std::string& tp2, int32_t n,
                                   const std::optional<tp2::ComponentLabelRef>& label) {
  if (!label) return n;
  try {
    return id_of_label(label->tp2_file, label->label);
  } catch (const std::exception& e) {
    log_and_print("ERROR: %s\n", e.what());
    (void)tp2;
    return -1;  // no such component: never installed
  }
}

// README names, variables substituted: the first that exists is offered before the first
// question. Opening it is the platform viewer's business; a failure only warns.
void Installer::offer_readme(const Tp2File& tp2) {
  std::string readme;
  for (const Tp2HeaderFlag& f : tp2.flags) {
    const auto* r = std::get_if<tp2::Readme>(&f.v);
    if (r == nullptr) continue;
    for (const std::string& name : r->files) {
      const std::string path = vars.substitute_vars(name);
      if (readme.empty() && is_regular_file(path)) readme = path;
    }
  }
  if (readme.empty()) return;
  for (;;) {
    log_and_print("\nWould you like to display the readme? [Y]es [N]o\n");
    std::optional<std::string> line = read_answer();
    if (!line) throw QuitRun{};
    const std::string answer = upper_ascii(*line);
    if (answer == "N") return;
    if (answer == "Y") break;
  }
  // The name goes to the shell quoted: a mod's file name is never a command.
  std::string quoted = "'";
  for (char ch : readme) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  quoted += "'";
  const std::string command = arch::rewrite_view("VIEW " + quoted);
  if (arch::run_shell_command(arch::native_command_path(command)) != 0) {
    log_and_print("WARNING: could not display the readme [%s]\n", readme.c_str());
  }
}

}  // namespace tarvo
