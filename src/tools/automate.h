// TP2 source from changed resources: for the ARE, CRE, ITM, SPL and STO files of a folder,
// a COPY into the override folder with a SAY patch for every string field that points at a
// string newer than a given number, so that a mod adds its strings when it is installed
// instead of shipping string numbers that mean something else on another game.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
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

}  // namespace tarvo
