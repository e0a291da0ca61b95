// UNSETSTR records: the old string-table entries that a component's STRING_SET changes
// replaced, kept in its backup folder so that an uninstall can put them back. The encoding is
// this program's own.
#pragma once

#include <deque>
#include <string>

#include "resources/game.h"

namespace tarvo {

std::string encode_unsetstr(const std::deque<StringChange>& changes);
// Throws Error naming `path` when the bytes are not such a record or are damaged.
std::deque<StringChange> decode_unsetstr(const std::string& path, const std::string& bytes);

}  // namespace tarvo
