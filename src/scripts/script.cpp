#include "scripts/script.h"

namespace tarvo {

const char* script_style_name(ScriptStyle style) {
  switch (style) {
    case ScriptStyle::BG: return "BG";
    case ScriptStyle::IWD2: return "IWD2";
    case ScriptStyle::PST: return "PST";
  }
  return "BG";
}

bool script_style_of_name(const std::string& name, ScriptStyle* out) {
  std::string u = name;
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (u == "BG" || u == "BG2") {
    *out = ScriptStyle::BG;
  } else if (u == "IWD2") {
    *out = ScriptStyle::IWD2;
  } else if (u == "PST") {
    *out = ScriptStyle::PST;
  } else {
    return false;
  }
  return true;
}

bool object_is_present(const ObjectSpec& o) {
  if (o.ea || o.faction || o.team || o.general || o.race || o.subrace || o.class_ ||
      o.specific || o.gender || o.alignment) {
    return true;
  }
  for (int32_t id : o.identifiers) {
    if (id != 0) return true;
  }
  return !o.name.empty();
}

}  // namespace tarvo
