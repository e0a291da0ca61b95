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
