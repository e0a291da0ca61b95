#include "scripts/script.h"

namespace tarvo {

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
