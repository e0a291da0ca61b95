// The TP2 patch runner: what each patch does to one file held in memory, to the variables and
// to the string tables.
//
// The buffer is changed in place: fixed-width writes (WRITE_*, SAY, SAY_EVALUATED,
// WRITE_FILE) store over its bytes and keep its length, so a list of thousands of writes
// never copies the file; the patches that change the length rebuild it. `file_name` names
// the buffer in messages only and is never opened.
//
// A failing patch throws Error with its short text ("resolve", "<file>: write out of
// bounds", ...) after printing its message; the list stops at the first failure, and the
// buffer may then hold the changes of the patches before it (callers discard it).
//
// Patches owned by other installer components are offered to env.patch_handlers; those no
// handler takes fail with "<KEYWORD> is not supported in this build".
#pragma once

#include <string>
#include <vector>

#include "lang/tp2_tree.h"
#include "installer/tp_env.h"

namespace tarvo {

// The read step: a READ_ patch reads from the buffer into its variable; every other patch
// does nothing. Charged to the timing phase "READ_*".
void read_step(TpEnv& env, const std::string& file_name, const std::string& buffer,
               const Tp2Patch& patch);

// read_step, then the main step (which skips the READ_ patches), on the same buffer.
void apply_patch(TpEnv& env, const std::string& file_name, std::string& buffer,
                 const Tp2Patch& patch);

// apply_patch over the list, first to last.
void apply_patches(TpEnv& env, const std::string& file_name, std::string& buffer,
                   const std::vector<Tp2Patch>& patches);

// The pre-pass of COPY and EXTEND: read_step over the top-level list only, against the
// unpatched bytes.
void read_patches(TpEnv& env, const std::string& file_name, const std::string& buffer,
                  const std::vector<Tp2Patch>& patches);

// The read-bounds rule of the READ_ patches without a default (BYTE_AT and its kin use it):
// prints "ERROR: illegal %d-byte read from offset %d of %d-byte file %s\n" and throws
// "<file>: read out of bounds" unless n bytes at off lie within buf.
void check_read_bounds(const std::string& file, const std::string& buf, int64_t off, int64_t n);

// `s` as a quoted literal the way INNER_PATCH and INNER_PATCH_FILE name their buffers:
// in double quotes, with \" \\ \n \t \r \b, and other bytes outside 32..126 as a backslash
// and three decimal digits.
std::string tp2_quoted(std::string_view s);

}  // namespace tarvo
