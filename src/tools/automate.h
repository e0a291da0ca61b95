// TP2 source from changed resources: for the ARE, CRE, ITM, SPL and STO files of a folder,
// a COPY into the override folder with a SAY patch for every string field that points at a
// string newer than a given number, so that a mod adds its strings when it is installed
// instead of shipping string numbers that mean something else on another game.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "resources/game.h"

namespace tarvo {

// For each folder of `dirs`, in order, the TP2 fragment of its files, written to `out`.
// A folder that is a plain file is passed over; a file of another kind gets
// "Not automating [%s]\n" on the console and log, and a file that cannot be processed
// "Error automating [%s] : %s \n" (the lines already written for it stay). A folder that
// does not exist throws Error.
void automate(const GameContext& game, const std::vector<std::string>& dirs, int64_t minimum,
              FILE* out);

// The SAY lines of one image of `kind` (ARE, CRE, ITM, SPL or STO, upper-cased) for the
// string fields that point above `minimum`, appended to `sink` as they are found. Throws
// Error when the image is too short for a field it must have; what was appended stays.
void append_say_lines(const GameContext& game, const std::string& kind, std::string_view bytes,
                      int64_t minimum, std::string& sink);

}  // namespace tarvo
