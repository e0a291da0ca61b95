// The platform layer: everything that depends on the operating system.
//
// File names without regard to case. The games, their mods and this program's own records
// were made for a case-insensitive file system: Tarvo.log stores TP2 paths upper-cased, mods
// spell "override/NAME.EXT" as the KEY or their author spells it. So every path is resolved
// component by component: an exact match first, else the entry of that folder whose name
// equals the component without regard to ASCII case. Folder listings are cached; the cache
// entry is checked against the folder's modification time and dropped whenever this program
// creates, renames or deletes an entry through the functions below. "\\" separates path
// components like "/" (mods written for Windows use both).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace tarvo::arch {

// --- Case-insensitive paths ---------------------------------------------------------------

// `path` with every existing component replaced by its spelling on disk; from the first
// component that does not exist on, the rest is kept as given. "\\" becomes "/".
// When several entries of a folder differ only in case, the exact spelling wins, else the
// first in byte order.
std::string resolve_path(const std::string& path);

// resolve_path, telling too whether it found that nothing exists at the path in any case
// (`missing`), so that a caller about to stat() it need not ask the system again. When
// `missing` is false the path may still not exist.
struct Resolved {
  std::string path;
  bool missing = false;
};
Resolved resolve(const std::string& path);

// mkdir of the resolved path (an existing folder in another case is reused). With `parents`,
// missing folders above it are created too. Returns false (errno set) on failure; an
// existing directory counts as success.
bool make_directory(const std::string& path, mode_t mode = 0777, bool parents = false);
// unlink of the resolved path; false (errno set) on failure.
bool remove_file(const std::string& path);
// Call after creating, renaming or deleting an entry of `dir` by other means.
void invalidate_directory(const std::string& dir);
// Cheaper: the entry at `path` (as resolve_path gave it) was just created or rewritten /
// was just deleted by this program.
void note_entry_added(const std::string& path);
void note_entry_removed(const std::string& path);
// Forget every cached listing (tests).
void reset_path_cache();

// One cached folder listing: lower-cased name -> the spellings on disk, in byte order, and
// what identified the folder when it was read.
struct FolderListing {
  struct timespec mtime {};
  dev_t dev = 0;
  ino_t ino = 0;
  std::unordered_map<std::string, std::vector<std::string>> names;
};

// The folder listings behind case-insensitive resolution, keyed by the folder's resolved path
// ("." for the current folder). Owned by this layer: one for the process (folder_listings()),
// made on first use and kept until the process ends. A listing is read again when its
// folder's time stamp, device or inode changed; this layer's own writes keep it current
// (note_entry_added, note_entry_removed) or drop it (invalidate_directory). reset() forgets
// every listing (reset_path_cache).
class FolderListings {
 public:
  FolderListing* find(const std::string& key);
  FolderListing& store(const std::string& key, FolderListing listing);
  void forget(const std::string& key) { listings_.erase(key); }
  void reset() { listings_.clear(); }

 private:
  std::unordered_map<std::string, FolderListing> listings_;
};
FolderListings& folder_listings();

// While one of these lives, a folder listing already cached is taken as current without a
// stat() of the folder, and a path whose folder's listing is cached is resolved from that
// listing alone: for loops over thousands of paths in folders that nothing else changes
// meanwhile (a search of the archives looking at override for every resource, an extraction
// into one folder). Entries this program adds or removes through the usual writers keep the
// listings current as always. Scopes nest.
class TrustedListings;
// Whether `dir` (a resolved path) has a listing trusted by a live TrustedListings: it was seen
// as a folder and nothing else changes it meanwhile.
bool trusted_folder(const std::string& dir);

class TrustedListings {
 public:
  TrustedListings();
  ~TrustedListings();
  TrustedListings(const TrustedListings&) = delete;
  TrustedListings& operator=(const TrustedListings&) = delete;
};

// The directory part of a resolved path ("." when there is none) and its last component.
std::string parent_of(const std::string& path);
std::string last_component(std::string_view path);  // after the last "/" or "\\"

// --- Game directories, commands -----------------------------------------------------------

// What the registry records as the install path of a game executable; there is no registry
// here, so this is the value of a failed query: ".".
std::string registry_game_dir(const std::string& executable);
// ".", the five registry answers, the fixed default, each but the first "." cut to its
// directory part (the text before its last "/" or "\\", or "." without one).
std::vector<std::string> game_dir_candidates();
// The same algorithm over given registry answers (five or any number).
std::vector<std::string> game_dir_candidates_from(const std::vector<std::string>& registry);
std::string directory_part(const std::string& s);

// `s` with every "/" replaced by "\\" (the Windows spelling; also the backup keys).
std::string to_command_path(const std::string& s);
// A path for a command handed to the shell of this platform: on Linux unchanged.
std::string native_command_path(const std::string& s);

inline constexpr const char* view_command_prefix = "xdg-open";
// A leading "VIEW" in any case becomes view_command_prefix; anything else is unchanged.
std::string rewrite_view(const std::string& command);

// Separator between the components of an archive path inside CHITIN.KEY.
inline constexpr const char* key_path_separator = "\\";
// A CDn...=value or HDn...=value line of a game INI file; group 1 is the value.
inline constexpr const char* cd_path_line = "^[CH]D[0-9]+.*=\\([^\r\n]*\\)";

// Values of the predefined TP2 variables TARVO_ARCH and TARVO_OS.
std::string platform_arch();  // "amd64" on x86-64, else the machine name
std::string platform_os();    // "unix"

// --- Processes ----------------------------------------------------------------------------

// Starts `program` with the command line made of `args` joined by single blanks (split again
// into words at blanks, double quotes grouping, as the Windows C runtime does), the
// environment `env` ("NAME=value" entries; an empty list gives an empty environment) and the
// given standard streams (-1: inherit). Returns the child's pid; throws Error when it cannot
// be started.
pid_t create_process(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, int stdin_fd, int stdout_fd,
                     int stderr_fd);
// Waits for a child; its exit status, 128 + the signal number if it was killed, -1 on error.
int wait_process(pid_t pid);
// Runs `command` through "/bin/sh -c" and waits; returns its exit status (-1 if it could
// not be started).
int run_shell_command(const std::string& command);
// Runs `program` in place of the current process with the words of `args` joined and split
// as for create_process, and the current environment. Returns only by throwing Error.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args);
// Runs `program` in place of the current process with exactly the words `argv` (the first
// is the name the program sees) and the environment `env`. Returns only by throwing Error.
[[noreturn]] void replace_process(const std::string& program, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env);
// The current environment, as "NAME=value" entries.
std::vector<std::string> current_environment();
// The words of a Windows-style command line.
std::vector<std::string> split_command_line(const std::string& line);
// The file of the running program ("/proc/self/exe" as the system names it), or `fallback`
// when the system does not say.
std::string own_program_file(const std::string& fallback);

// A new pipe: [0] the end to read, [1] the end to write. Both are closed in child
// processes, which see only the ends create_process makes their standard streams.
// Throws Error when the system has none to give.
std::array<int, 2> make_pipe();
void close_fd(int fd);  // -1 and failures are ignored

// Reads one line from `fd` into `line` (without its "\n" or a "\r" before it) within
// `timeout_ms`; End when the output ended before its first byte. Whatever arrives on
// `drain_fd` (-1: none) meanwhile is read and dropped, so that a child filling that pipe
// does not stall. A line longer than 64 KiB is cut there.
enum class LineRead { Line, End, Timeout };
LineRead read_line_within(int fd, int drain_fd, int timeout_ms, std::string& line);
// wait_process with a time limit: a child that has not ended after `timeout_ms` is killed
// and reaped, and the result is empty.
std::optional<int> wait_process_within(pid_t pid, int timeout_ms);

// --- Wildcards ----------------------------------------------------------------------------

// Expands a file pattern: components separated by "\\" or "/"; wildcards "*" and "?" match
// names without regard to case; "**" as a whole component stands for any number of folder
// levels (none included) and reports only files that exist. Matches of one folder come in
// byte order of their names, files of a folder before those of its subfolders for "**".
// A pattern without wildcards is reported as it is, whether or not it exists. Folder and
// file names are joined with "/" unless the folder part already ends in a separator.
// A joined path longer than 200 characters throws Error("Path too long").
void glob(const std::string& pattern, const std::function<void(const std::string&)>& report);
std::vector<std::string> glob(const std::string& pattern);
// "*" / "?" match of one name, ASCII case ignored.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace tarvo::arch
