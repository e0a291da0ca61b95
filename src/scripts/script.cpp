/*
 * Holds the facts about script objects that differ by script style, and small queries over parsed
 * scripts. The style picks a table that pairs field names with ObjectSpec members, so callers can
 * walk the fields of any style with one loop. The other two functions work on the parsed data
 * alone and do not depend on the style.
 */
#include "scripts/script.h"

namespace tarvo {

namespace {

constexpr ObjectField kBgFields[] = {{"EA", &ObjectSpec::ea},
                                     {"GENERAL", &ObjectSpec::general},
                                     {"RACE", &ObjectSpec::race},
                                     {"CLASS", &ObjectSpec::class_},
                                     {"SPECIFIC", &ObjectSpec::specific},
                                     {"GENDER", &ObjectSpec::gender},
                                     {"ALIGN", &ObjectSpec::alignment}};
// Differs from the BG table in having SUBRACE between RACE and CLASS, and in naming the alignment
// field ALIGNMNT.
constexpr ObjectField kIwd2Fields[] = {
    {"EA", &ObjectSpec::ea},         {"GENERAL", &ObjectSpec::general},
    {"RACE", &ObjectSpec::race},     {"SUBRACE", &ObjectSpec::subrace},
    {"CLASS", &ObjectSpec::class_},  {"SPECIFIC", &ObjectSpec::specific},
    {"GENDER", &ObjectSpec::gender}, {"ALIGNMNT", &ObjectSpec::alignment}};
constexpr ObjectField kPstFields[] = {{"EA", &ObjectSpec::ea},
                                      {"FACTION", &ObjectSpec::faction},
                                      {"TEAM", &ObjectSpec::team},
                                      {"GENERAL", &ObjectSpec::general},
                                      {"RACE", &ObjectSpec::race},
                                      {"CLASS", &ObjectSpec::class_},
                                      {"SPECIFIC", &ObjectSpec::specific},
                                      {"GENDER", &ObjectSpec::gender},
                                      {"ALIGN", &ObjectSpec::alignment}};

}  // namespace

// The span refers to a constant table with static lifetime, so it may be kept. BG shares the final
// return with any value outside the enumerators.
std::span<const ObjectField> object_fields(ScriptStyle style) {
  switch (style) {
    case ScriptStyle::IWD2:
      return kIwd2Fields;
    case ScriptStyle::PST:
      return kPstFields;
    case ScriptStyle::BG:
      break;
  }
  return kBgFields;
}

// Zero and the empty name count as unset. Fields of every style are tested, so a lone nonzero
// subrace makes an object present even where the style's table lacks that field.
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

// Adds a fixed size per element without looking at its contents. With sizes script 10, block 100,
// trigger 40, response 20 and action 50, one block of two triggers and one response of three
// actions gives 10 + 100 + 80 + 20 + 150 = 360.
size_t script_text_size(const Script& script, const ScriptTextSizes& sizes) {
  size_t size = sizes.script;
  for (const ScriptBlock& block : script.blocks) {
    size += sizes.block + sizes.trigger * block.triggers.size();
    for (const Response& r : block.responses) {
      size += sizes.response + sizes.action * r.actions.size();
    }
  }
  return size;
}

}  // namespace tarvo
