/*
 * Works out the number of each component in a parsed TP2 file, finds a component by that number,
 * reads its group flag, and holds the installer's English prompts. Both lookups rebuild the number
 * list from the tree on each call, so no state is kept between them. The pointers and references
 * handed out point into the caller's Tp2File, which must outlive them.
 */
#include "installer/components.h"

#include <variant>

#include "base/error.h"
#include "base/output.h"
#include "base/text.h"

namespace tarvo {

// Counts in 64 bits so that the step past a component numbered 2147483647 cannot overflow. With
// three components of which the second is DESIGNATED 10, the numbers are 0, 10 and 11. Repeated
// numbers are kept as they are.
std::vector<std::pair<int32_t, const Tp2Component*>> numbered_components(const Tp2File& tp2) {
  std::vector<std::pair<int32_t, const Tp2Component*>> out;
  out.reserve(tp2.components.size());
  int64_t next = 0;
  for (const Tp2Component& c : tp2.components) {
    int64_t n = next;
    // When a component carries several DESIGNATED flags, the last one wins.
    for (const Tp2ComponentFlag& f : c.flags) {
      if (const auto* d = std::get_if<tp2::Designated>(&f.v)) n = d->number;
    }
    out.push_back({static_cast<int32_t>(n), &c});
    next = n + 1;
  }
  return out;
}

// Returns the first match in file order, so a later component with the same number cannot be
// reached through it.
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

// With several SUBCOMPONENT flags the first one counts.
const tp2::Subcomponent* group_of(const Tp2Component& c) {
  for (const Tp2ComponentFlag& f : c.flags) {
    if (const auto* s = std::get_if<tp2::Subcomponent>(&f.v)) return s;
  }
  return nullptr;
}

// Built on the first call; later calls return the same list. Many entries are fragments that
// callers print around a name, as install does with -1017 and -1018.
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

}  // namespace tarvo
