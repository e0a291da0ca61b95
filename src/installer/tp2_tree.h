// The TP2 syntax tree. Its records live with the grammar that builds them (the dialogues
// library, below the installer), so the installer sees them through this header.
#pragma once

#include "dialogues/tp2_tree.h"
