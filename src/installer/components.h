// The components of a parsed TP2 file: their numbers, lookup by number, their flags, and the
// installer's own prompt texts.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "lang/tp2_tree.h"

namespace tarvo {

// The component numbered n of `tp2` (numbering: file order, from 0, DESIGNATED resets it);
// nullptr when none has that number.
const Tp2Component* find_component(const Tp2File& tp2, int32_t n);
// The same, throwing NotFound; with `report` it first prints
// "%s's %dth component not found." through log_or_print.
const Tp2Component& get_component(const Tp2File& tp2, int32_t n, bool report = false);
// (number, component) in file order.
std::vector<std::pair<int32_t, const Tp2Component*>> numbered_components(const Tp2File& tp2);

// The SUBCOMPONENT flag of a component, or nullptr.
const tp2::Subcomponent* group_of(const Tp2Component& c);

// Whether the component carries a flag of that kind.
template <class Flag>
bool has_flag(const Tp2Component& c) {
  for (const Tp2ComponentFlag& f : c.flags) {
    if (std::holds_alternative<Flag>(f.v)) return true;
  }
  return false;
}

// Whether the file's header carries a flag of that kind.
template <class Flag>
bool has_flag(const Tp2File& f) {
  for (const Tp2HeaderFlag& hf : f.flags) {
    if (std::holds_alternative<Flag>(hf.v)) return true;
  }
  return false;
}

// The installer prompts (negative translation numbers) and their English texts.
const std::vector<std::pair<int32_t, const char*>>& installer_prompts();

}  // namespace tarvo
