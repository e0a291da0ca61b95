// The inspection and comparison commands of the run order: the KEY listings (--list-biffs,
// --list-files, --biff), byte comparison (--cmp-from/-to), dialogue comparison
// (--dcmp-from/-to), script patches (--bcmp-from/-to, --bcmp-orig/-patch), string-table comparison
// (--tlkcmp-from/-to), string display (--string, --min/--max) and search (--strfind), the
// archive content search (--biff-type ...) and resource extraction (--biff-get).
//
// Each command is a function of what it reads, so it can be called without a Run; the step_*
// functions read the run settings and call them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "resources/game.h"

namespace tarvo::driver {

// --list-biffs, --list-files, --biff: the KEY's archives, its resources, and the resources of
// the archives `names` (archive paths, matched by same_archive_name).
void list_biffs(const Key& key, FILE* out);
void list_files(const Key& key, FILE* out);
void list_biff_contents(const Key& key, FILE* out, const std::vector<std::string>& names);

// --cmp-from A --cmp-to B: WRITE_BYTE lines that turn A into B, written to `out`; files of
// different lengths only get the length line (log_and_print).
void compare_bytes(const std::string& from, const std::string& to, FILE* out);

// --dcmp-from A --dcmp-to B: the DLG resources A and B (loaded with override, read under
// their base names) compared, and a D REPLACE of A with every state of B that differs written
// to `out` in one piece. A resource that cannot be loaded throws.
void compare_dialogs(Decompiler& d, const std::string& from, const std::string& to, FILE* out);

// --bcmp-from A --bcmp-to B: the patch from resource A to resource B written to B + ".patch"
// and the TP2 lines that use it written to `out`. A resource that cannot be loaded throws;
// a failure to make or write the patch is reported and the run goes on.
void create_script_patch(GameContext& game, const std::string& from, const std::string& to,
                         FILE* out);

// --bcmp-orig O --bcmp-patch P: resource P applied to resource O, the result saved to
// O + ".new" unless it equals O. A resource that cannot be loaded throws; any other failure
// (bad chunks included) is reported and the run goes on.
void apply_script_patch(GameContext& game, const std::string& orig, const std::string& patch);

// --tlkcmp-from A --tlkcmp-to B: STRING_SET lines and the matching TRA lines for every
// entry of the range whose text or sound differs. Throws Error when the range (from `min`,
// default 0, to `max`, default the smaller count minus 1) is not empty and reaches outside
// either table.
void compare_tlks(const std::string& from, const std::string& to, bool use_strings,
                  std::optional<int64_t> min, std::optional<int64_t> max, FILE* out);

// --string: the entries `numbers` (in list order), or every entry from `min` to `max` when
// either is given; nothing when `numbers` is empty. Male and female display, written to `out`.
void display_strings(const GameContext& game, const std::vector<int64_t>& numbers,
                     std::optional<int64_t> min, std::optional<int64_t> max, FILE* out);

// --strfind: every male entry whose text holds a match of any pattern (case ignored), once.
void find_strings(const GameContext& game, const std::vector<std::string>& patterns, FILE* out);

// --biff-type / --biff-str / --biff-value / --biff-value-at: the text or value search, or the
// warning when the options do not make a search.
void search_archives(GameContext& game, const std::vector<std::string>& types,
                     const std::vector<std::string>& patterns, int64_t value, int64_t offset,
                     FILE* out);
// The ValueTest of --biff-value X --biff-value-at Y: 4 bytes above 65535, 2 above 255, else 1.
ValueTest make_value_test(int64_t value, int64_t offset);

// --biff-get: for each pattern (case ignored), every KEY resource whose NAME.EXT it matches
// at the start is extracted into `dir`; the pattern itself when none does. Failures are
// reported per pattern and per file.
void extract_resources(GameContext& game, const std::vector<std::string>& patterns,
                       const std::string& dir);
// Extracts one file NAME.EXT into `dir`: IDS and 2DA through load_resource (decoded, no
// override), anything else copied straight from its archive. Throws on failure; an existing
// file of that name is left as it was. Its "created" line is left unflushed in the console
// and log streams (extract_resources flushes them once at its end).
void extract_file_name(GameContext& game, const std::string& file, const std::string& dir);

// The run-order steps (14 to 18, 20 to 26).
void step_list_biffs(Run& run);
void step_list_files(Run& run);
void step_biff_contents(Run& run);
void step_cmp(Run& run);
void step_dcmp(Run& run);
void step_bcmp(Run& run);
void step_bcmp_apply(Run& run);
void step_tlkcmp(Run& run);
void step_string(Run& run);
void step_strfind(Run& run);
void step_biff_search(Run& run);
void step_biff_get(Run& run);

}  // namespace tarvo::driver
