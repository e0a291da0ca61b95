// The in-memory form of a game script, shared by the BCS reader and writer, the BAF compiler
// and the BAF printer. Default-constructed values are the empty values the compiler starts
// every trigger and action from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "resources/game.h"  // ScriptStyle

namespace tarvo {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// The default rectangle is (-1, -1, -1, -1).
struct Rect {
  int32_t x1 = -1;
  int32_t y1 = -1;
  int32_t x2 = -1;
  int32_t y2 = -1;
  bool operator==(const Rect&) const = default;
};

// An object specifier. The IDS-valued fields are those of every style; a style writes and
// prints only its own (faction/team: PST; subrace, extra1/2: IWD2; rect: IWD2 and PST).
struct ObjectSpec {
  int32_t ea = 0;
  int32_t faction = 0;
  int32_t team = 0;
  int32_t general = 0;
  int32_t race = 0;
  int32_t subrace = 0;
  int32_t class_ = 0;
  int32_t specific = 0;
  int32_t gender = 0;
  int32_t alignment = 0;
  // OBJECT.IDS functions; identifiers[0] is the innermost, 0 where there is none.
  std::array<int32_t, 5> identifiers{};
  std::string name;  // script name of a particular creature, or empty
  Rect rect;
  int32_t extra1 = 0;
  int32_t extra2 = 0;
  bool operator==(const ObjectSpec&) const = default;
};

struct Trigger {
  int32_t id = 0;
  bool negated = false;
  int32_t int1 = 0;
  int32_t int2 = 0;
  std::string str1;
  std::string str2;
  ObjectSpec object;
  Point point;  // written only in PST style
  int32_t int3 = 0;
  bool operator==(const Trigger&) const = default;
};

struct Action {
  int32_t id = 0;
  ObjectSpec obj1;  // the actor (target of an ActionOverride)
  ObjectSpec obj2;
  ObjectSpec obj3;
  int32_t int1 = 0;
  Point point;
  int32_t int2 = 0;
  int32_t int3 = 0;
  std::string str1;
  std::string str2;
  bool operator==(const Action&) const = default;
};

struct Response {
  int32_t weight = 0;
  std::vector<Action> actions;
  bool operator==(const Response&) const = default;
};

struct ScriptBlock {
  std::vector<Trigger> triggers;  // all must hold
  std::vector<Response> responses;
  bool operator==(const ScriptBlock&) const = default;
};

struct Script {
  std::vector<ScriptBlock> blocks;
  bool operator==(const Script&) const = default;
};


// The IDS-valued fields of an object that a style writes, in the order of a bracketed tuple
// ([EA.GENERAL.RACE...]), each with the IDS file naming its values.
struct ObjectField {
  const char* ids;
  int32_t ObjectSpec::*field;
};
std::span<const ObjectField> object_fields(ScriptStyle style);

// An estimate of the size of a text of `script`, for reserving room before it is written: so
// many bytes for the script, for each block, trigger, response and action.
struct ScriptTextSizes {
  size_t script, block, trigger, response, action;
};
size_t script_text_size(const Script& script, const ScriptTextSizes& sizes);

// Whether any IDS-valued field (of any style) or identifier is non-zero or the name is set:
// an action's actor that is present prints as an ActionOverride.
bool object_is_present(const ObjectSpec& object);

}  // namespace tarvo
