// Setup-program mode and the self-update among the copies of the program in a folder.
//
// Mods ship a copy of the program named setup-MODNAME (setup-MODNAME.exe on Windows) beside
// MODNAME.tp2. Run under such a name, the program installs that TP2 with the game's own
// string tables, and first brings every copy in the current folder to the newest version
// found among them: each copy is asked for its version (run as a child with a time limit),
// the newest one's bytes replace the older ones, and a running copy older than the newest
// hands over to it (the newest then replaces the running copy's file on its behalf).
#pragma once

#include <optional>
#include <string>

namespace tarvo::driver {

struct Run;

// NAME: the invocation name's last path component, upper-cased, without its extension.
std::string setup_name(const std::string& invocation);
// PIECE: the second of NAME's "-"-separated pieces (empty pieces dropped), or "".
std::string setup_piece(const std::string& name);
// Whether NAME contains "setup" in any case.
bool is_setup_name(const std::string& invocation);

// Whether a folder entry is a copy of the program: its name begins with "setup-" (any
// case) and either matches "setup-.*exe" there or has no extension (the Linux spelling).
bool is_copy_name(const std::string& name);

// Asks the copy `name` of the current folder for its version: runs it as
// "Tarvo-Backup --game bar" with an empty environment and reads the number of its first
// output line. Empty when the copy cannot be started, gives no line, names no version or
// does not end within the time limit; a warning says so.
std::optional<int> query_version(const std::string& name);

// The self-update among the copies in the current folder, for setup-program mode and
// --update-all. Throws Error when a copy could not be updated, and when the hand-over to a
// newer copy fails; after a successful hand-over it never returns.
void update_copies(Run& run);
// --update-all: update_copies, then the exit code: 0, or 2 after the error line.
int update_all(Run& run);

// When the environment names a copy that handed over (tarvoautoupdate): replaces that file
// with the running program's bytes, prints the messages and returns the exit code 3. Empty
// when the variable is not set, or when the update could not be made (the run goes on).
std::optional<int> on_behalf_update(const Run& run);

// The preparation of setup-program mode: the pause, the string-table settings, the
// NAME.DEBUG log, the self-update and the TP2 search. Returns the exit code (2) when the
// self-update failed and the run must end here.
std::optional<int> setup_mode(Run& run);

}  // namespace tarvo::driver
