// What the TP2 constructs of today's mods keep for a whole run: the functions and macros
// defined so far, the arrays (their keys in order; the values are plain variables A_k1_k2),
// the locals of the macros in progress, the identified game, and whether the component being
// installed printed a warning. The installer owns one ModState for the program run and
// points TpEnv::mod at it; tests build their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/vars.h"
#include "lang/tp2_tree.h"

namespace tarvo {

class ActionHost;

// What the value forms need from the installation engine.
class ModQueries {
 public:
  virtual ~ModQueries() = default;
  // MOD_IS_INSTALLED: installed and not temporarily uninstalled, as REQUIRE_COMPONENT tests.
  virtual bool component_installed(const std::string& tp2, int32_t component) = 0;
  // ID_OF_LABEL: the number of the component labelled `label` in that TP2 file; throws
  // Error naming the label (and the file) when there is none.
  virtual int32_t id_of_label(const std::string& tp2, const std::string& label) = 0;
};

// The ordered keys of one array.
struct ArrayKeys {
  std::vector<std::vector<std::string>> keys;
  std::set<std::vector<std::string>> known;

  void add(const std::vector<std::string>& key) {
    if (known.insert(key).second) keys.push_back(key);
  }
};

// The variable that holds an array element: A_k1_k2.
std::string array_element_name(const std::string& array, const std::vector<std::string>& key);

class ModState {
 public:
  std::map<std::string, std::shared_ptr<const tp2::DefineFunction>> action_functions;
  std::map<std::string, std::shared_ptr<const tp2::DefineFunction>> patch_functions;
  std::map<std::string, std::shared_ptr<const tp2::DefineMacro>> action_macros;
  std::map<std::string, std::shared_ptr<const tp2::DefineMacro>> patch_macros;
  std::map<std::string, ArrayKeys> arrays;

  // One frame per macro in progress: the variables its LOCAL_SET/LOCAL_SPRINT shadowed and
  // their values before (none: unset), restored when it returns.
  std::vector<std::vector<std::pair<std::string, std::optional<VarValue>>>> local_frames;

  // INCLUDE files being read, innermost last (an INCLUDE loop is refused).
  std::vector<std::string> including;

  // Set by WARN and PATCH_WARN; the engine takes it at the end of each component.
  bool warned = false;

  ModQueries* queries = nullptr;

  // GAME_IS: the identified game's line, once per run (see game_id.h).
  std::optional<std::string> game_id;
  std::set<std::string> warned_ids;  // ids without a line already warned about

  void set_element(VarStore& vars, const std::string& array, const std::vector<std::string>& key,
                   VarValue value);
  void clear_array(VarStore& vars, const std::string& array);
};

}  // namespace tarvo
