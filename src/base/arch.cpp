/*
 * Finds files without regard to case on a case-sensitive file system, starts and waits for child
 * processes, and expands file patterns. A path is first tried as spelled, then looked up in cached
 * folder listings that map a lower-cased name to its spellings on disk. The process-wide cache is
 * shared by path resolution, folder creation and file removal, and the last two adjust it after
 * each successful change. Waiting for a child empties the cache, because the child may have
 * changed folders unseen. Pattern expansion resolves the folder part through the same cache but
 * reads the folders it searches directly.
 */
#include "base/arch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "base/error.h"
#include "base/output.h"

extern char** environ;

namespace tarvo::arch {
namespace {

// Changes ASCII letters only and ignores the locale, so bytes of a multi-byte character pass
// through unchanged and cache keys stay the same everywhere.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The system would cut such a name and reach another entry: refuse it (errno EINVAL).
bool has_nul(const std::string& path) {
  if (path.find('\0') == std::string::npos) return false;
  errno = EINVAL;
  return true;
}

using Listing = FolderListing;

// Folders are cached under one spelling whatever the caller's: "./override" and "override"
// name the same listing, so a write through one keeps the other current.
std::string cache_key(std::string dir) {
  // ".//override" loses "./" and then the leftover slash, giving "override". The size checks keep
  // a bare "./" from becoming empty; it turns into "." below.
  while (dir.size() > 2 && dir.compare(0, 2, "./") == 0) {
    dir.erase(0, 2);
    while (dir.size() > 1 && dir[0] == '/') dir.erase(0, 1);
  }
  if (dir == "./") dir = ".";
  return dir;
}

// Number of live TrustedListings objects. A count rather than a flag lets an inner scope end
// without ending the trust of an outer one.
int trusted_scopes = 0;

// The cached listing of `dir` when listings are trusted (TrustedListings), without a stat().
const Listing* trusted_listing(const std::string& dir) {
  // Outside a trusted scope this gives nothing even when a listing is cached, which sends the
  // caller to the stat() check.
  if (trusted_scopes == 0) return nullptr;
  return folder_listings().find(cache_key(dir));
}

// Compares nanoseconds too, since a folder can change more than once within a second.
bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The listing of `dir` (a resolved path) whose stat() is `st`, read again when the folder
// changed.
const Listing* listing_of(const std::string& dir, const struct stat& st) {
  // Something that is no longer a folder must not leave its old listing behind for later lookups.
  if (!S_ISDIR(st.st_mode)) {
    folder_listings().forget(cache_key(dir));
    return nullptr;
  }
  FolderListings& cache = folder_listings();
  const std::string key = cache_key(dir);
  Listing* cached = cache.find(key);
  // Device and inode are compared as well as the time, so another folder put in place under the
  // same name is noticed even if its time stamp is equal.
  if (cached != nullptr && same_time(cached->mtime, st.st_mtim) && cached->dev == st.st_dev &&
      cached->ino == st.st_ino) {
    return cached;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) {
    if (cached != nullptr) cache.forget(key);
    return nullptr;
  }
  std::vector<std::string> entries;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") entries.push_back(std::move(name));
  }
  closedir(d);
  // Sorting before grouping leaves each list of spellings in byte order. The binary searches in
  // resolve_in_parent and update_listing depend on that, and so does taking front() as the first
  // spelling.
  std::sort(entries.begin(), entries.end());
  Listing listing;
  // The time comes from the stat() made before the folder was read. A change during the reading
  // then tends to show as a newer time at the next look, and the folder is listed again.
  listing.mtime = st.st_mtim;
  listing.dev = st.st_dev;
  listing.ino = st.st_ino;
  listing.names.reserve(entries.size());
  for (auto& name : entries) listing.names[lower(name)].push_back(name);
  // The returned pointer refers to the entry inside the cache and is valid until that entry is
  // forgotten or the cache is reset.
  return &cache.store(key, std::move(listing));
}

// Prefers a trusted listing, which costs no system call. Otherwise it checks the folder with
// stat() and drops the cached listing when that fails.
const Listing* listing_of(const std::string& dir) {
  if (const Listing* l = trusted_listing(dir)) return l;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    folder_listings().forget(cache_key(dir));
    return nullptr;
  }
  return listing_of(dir, st);
}

std::string normalize(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// The cache key of the folder that holds the entries following `prefix` ("" or "a/b/").
std::string dir_key(const std::string& prefix) {
  // An empty prefix means a relative path without a folder part, so its entries are in ".". The
  // root keeps its slash, while "a/b/" becomes "a/b".
  if (prefix.empty()) return ".";
  if (prefix == "/") return "/";
  std::string d = prefix;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

// resolve_path when the folder holding the last component exists as spelled, which is the
// usual case (a file about to be written, or named in another case): one look at that
// folder settles it. Nothing when the path is not of that simple shape.
std::optional<Resolved> resolve_in_parent(const std::string& p) {
  // Needs a non-empty path, which resolve ensures. Trailing or doubled separators are left to the
  // component walk in resolve, which handles them one by one.
  if (p.back() == '/' || p.find("//") != std::string::npos) return std::nullopt;
  const size_t slash = p.rfind('/');
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  const std::string prefix = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  const std::string dir = dir_key(prefix);
  const Listing* l = trusted_listing(dir);
  if (l == nullptr) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return std::nullopt;
    l = listing_of(dir, st);
    if (l == nullptr) return std::nullopt;
  }
  auto it = l->names.find(lower(name));
  // The folder exists and has no such name in any case, so the path is certainly missing and can
  // be kept as given.
  if (it == l->names.end()) return Resolved{p, true};
  // The spelling asked for when the folder holds it, else the first one on disk.
  const auto& spellings = it->second;
  if (std::binary_search(spellings.begin(), spellings.end(), name)) return Resolved{p, false};
  // Only the last component changes: "override/FOO.ITM" with "foo.itm" on disk gives
  // "override/foo.itm".
  return Resolved{prefix + spellings.front(), false};
}

// Keeps the cached listing of the folder holding `path` (a resolved path) right after this
// program added or removed that entry, so that many writes into one big folder never list
// it again. The stored modification time becomes the folder's new one.
void update_listing(const std::string& path, bool added) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t pos = p.rfind('/');
  // Splits off the folder as parent_of does: "a" belongs to ".", "/a" to "/", and "a/b" to "a".
  std::string dir = pos == std::string::npos ? "." : (pos == 0 ? "/" : p.substr(0, pos));
  std::string name = pos == std::string::npos ? p : p.substr(pos + 1);
  FolderListings& cache = folder_listings();
  Listing* listing = cache.find(cache_key(dir));
  // With no cached listing there is nothing to keep current; the next lookup reads the folder from
  // disk.
  if (listing == nullptr) return;
  // Such a name does not say which entry of the folder changed, so the listing is dropped instead
  // of adjusted.
  if (name.empty() || name == "." || name == "..") {
    cache.forget(cache_key(dir));
    return;
  }
  // The stored time becomes the folder's new one; a trusted listing needs none (its time,
  // left behind, only makes the next untrusted look list the folder again).
  if (trusted_scopes == 0) {
    // Without the new time, the next untrusted lookup would see a changed folder and list it again
    // after every write.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
      cache.forget(cache_key(dir));
      return;
    }
    listing->mtime = st.st_mtim;
  }
  std::string key = lower(name);
  // Creates an empty list when the name is new. The insertion point found by lower_bound keeps the
  // list sorted, and the check for presence keeps a rewritten file from being entered twice.
  auto& spellings = listing->names[key];
  auto at = std::lower_bound(spellings.begin(), spellings.end(), name);
  bool present = at != spellings.end() && *at == name;
  if (added && !present) spellings.insert(at, name);
  if (!added && present) spellings.erase(at);
  // A name must never stay in the map with an empty list, because lookups take front() of whatever
  // they find.
  if (spellings.empty()) listing->names.erase(key);
}

}  // namespace

void note_entry_added(const std::string& path) { update_listing(path, true); }
void note_entry_removed(const std::string& path) { update_listing(path, false); }

std::string resolve_path(const std::string& path) { return resolve(path).path; }

bool trusted_folder(const std::string& dir) { return trusted_listing(dir) != nullptr; }

TrustedListings::TrustedListings() { ++trusted_scopes; }
TrustedListings::~TrustedListings() { --trusted_scopes; }

// Tries the cheapest answer first: a trusted listing, then the path as spelled, then one look at
// the last folder, and finally a walk over the components. Each later step runs only when the
// earlier ones could not settle the path.
Resolved resolve(const std::string& path) {
  std::string p = normalize(path);
  if (p.empty()) return {p, false};
  if (trusted_scopes > 0) {
    // The folder's trusted listing answers without asking the system.
    const size_t slash = p.rfind('/');
    if (slash != std::string::npos && trusted_listing(dir_key(p.substr(0, slash + 1))) != nullptr) {
      if (std::optional<Resolved> quick = resolve_in_parent(p)) return *quick;
    }
  }
  struct stat st;
  // lstat() does not follow a link in the last component, so a link whose target is gone still
  // counts as an existing entry.
  if (lstat(p.c_str(), &st) == 0) return {p, false};  // spelled as on disk
  if (std::optional<Resolved> quick = resolve_in_parent(p)) return *quick;

  // The walk builds the result from the left, so each component is looked up in the folder already
  // resolved. For "Data/Sub/x.itm" with "data/sub" on disk, "Sub" is searched in "data".
  std::string out;
  size_t i = 0;
  if (p[0] == '/') {
    out = "/";
    while (i < p.size() && p[i] == '/') ++i;
  }
  bool missing = false;
  while (i < p.size()) {
    size_t end = p.find('/', i);
    if (end == std::string::npos) end = p.size();
    std::string comp = p.substr(i, end - i);
    std::string resolved = comp;
    // After the first missing component nothing below it can exist, so the rest is copied without
    // asking the system. "." and ".." have no entry in a listing and are copied too.
    if (!missing && comp != "." && comp != "..") {
      std::string candidate = out + comp;
      // The whole path as spelled is known to be missing: no need to ask again.
      const bool known_missing = candidate == p;
      if (known_missing || lstat(candidate.c_str(), &st) != 0) {
        const Listing* l = listing_of(dir_key(out));
        const std::string* found = nullptr;
        if (l) {
          auto it = l->names.find(lower(comp));
          // The spelling asked for has just failed lstat(), so the first spelling in byte order is
          // taken.
          if (it != l->names.end()) found = &it->second.front();
        }
        if (found) {
          resolved = *found;
        } else {
          missing = true;
        }
      }
    }
    out += resolved;
    // Keep one separator between components, and a trailing one if the path had it.
    size_t next = end;
    while (next < p.size() && p[next] == '/') ++next;
    if (end < p.size()) out += '/';
    i = next;
  }
  return {out, missing};
}

std::string parent_of(const std::string& path) {
  std::string p = normalize(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t pos = p.rfind('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return p.substr(0, pos);
}

std::string last_component(std::string_view path) {
  size_t pos = path.find_last_of("/\\");
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

void invalidate_directory(const std::string& dir) {
  // The folder is resolved and loses its trailing slashes first, so that the key is the one its
  // listing was stored under.
  std::string d = dir.empty() ? "." : resolve_path(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  folder_listings().forget(cache_key(d));
}

void reset_path_cache() { folder_listings().reset(); }

// The pointer stays valid while other listings are added, since an unordered_map does not move its
// elements when it grows. Forgetting this key or a reset ends its life.
FolderListing* FolderListings::find(const std::string& key) {
  auto it = listings_.find(key);
  return it == listings_.end() ? nullptr : &it->second;
}

FolderListing& FolderListings::store(const std::string& key, FolderListing listing) {
  // An existing entry for the key is replaced in place by the newly read listing.
  return listings_.insert_or_assign(key, std::move(listing)).first->second;
}

FolderListings& folder_listings() {
  static FolderListings listings;
  return listings;
}

bool make_directory(const std::string& path, mode_t mode, bool parents) {
  // Checked before resolving, since c_str() would end the name at the zero byte and the call would
  // act on a shorter path.
  if (has_nul(path)) return false;
  std::string r = resolve_path(path);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r.empty()) {
    errno = ENOENT;
    return false;
  }
  std::vector<std::string> todo;
  if (parents) {
    // Every missing folder from the top down.
    std::string cur = r;
    struct stat st;
    // Climbs until a folder exists. With only "a" on disk, "a/b/c" collects "a/b/c" and "a/b",
    // which are then reversed so that each parent is made before its child.
    while (!cur.empty() && cur != "." && cur != "/" && stat(cur.c_str(), &st) != 0) {
      todo.push_back(cur);
      std::string up = parent_of(cur);
      if (up == cur) break;
      cur = up;
    }
    std::reverse(todo.begin(), todo.end());
  } else {
    todo.push_back(r);
  }
  for (const auto& d : todo) {
    if (mkdir(d.c_str(), mode) != 0) {
      // Saved at once, because the stat() below may overwrite errno and the caller is to see the
      // reason mkdir failed.
      int err = errno;
      struct stat st;
      // The folder may have been there before or been made by another process in the meantime.
      // Either way the goal is reached, but a plain file of that name is still a failure.
      if (err == EEXIST && stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      errno = err;
      return false;
    }
    update_listing(d, true);
  }
  // Reached only with `parents` when the path already exists or is "." or "/". It succeeds for a
  // folder and reports EEXIST for anything else.
  if (todo.empty()) {
    struct stat st;
    if (stat(r.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = EEXIST;
    return false;
  }
  return true;
}

bool remove_file(const std::string& path) {
  if (has_nul(path)) return false;
  std::string r = resolve_path(path);
  bool ok = unlink(r.c_str()) == 0;
  // update_listing may call stat() and change errno, so the value left by unlink is put back
  // afterwards.
  int err = errno;
  if (ok) update_listing(r, false);
  errno = err;
  return ok;
}

// --- Game directories, commands -----------------------------------------------------------

std::string registry_game_dir(const std::string&) { return "."; }

std::string directory_part(const std::string& s) {
  size_t pos = s.find_last_of("/\\");
  if (pos == std::string::npos) return ".";
  return s.substr(0, pos);
}

std::vector<std::string> game_dir_candidates_from(const std::vector<std::string>& registry) {
  std::vector<std::string> out;
  out.push_back(".");
  // Duplicates are kept. As registry_game_dir answers "." each time, game_dir_candidates gives "."
  // six times and then the fixed folder without its last backslash.
  for (const auto& r : registry) out.push_back(directory_part(r));
  out.push_back(directory_part("C:\\Program Files\\Black Isle\\BGII - SoA\\"));
  return out;
}

std::vector<std::string> game_dir_candidates() {
  std::vector<std::string> registry;
  for (const char* exe : {"BG2Main.Exe", "BGMain.Exe", "IDMain.Exe", "IWD2.Exe", "Torment.Exe"}) {
    registry.push_back(registry_game_dir(exe));
  }
  return game_dir_candidates_from(registry);
}

std::string to_command_path(const std::string& s) {
  std::string out = s;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string native_command_path(const std::string& s) { return s; }

std::string rewrite_view(const std::string& command) {
  if (command.size() >= 4 && strncasecmp(command.c_str(), "VIEW", 4) == 0) {
    // The blank after the word comes from the rest of the command: "View readme.txt" becomes
    // "xdg-open readme.txt".
    return view_command_prefix + command.substr(4);
  }
  return command;
}

std::string platform_arch() {
#if defined(__x86_64__)
  return "amd64";
#else
  struct utsname u;
  if (uname(&u) == 0) return u.machine;
  return "unknown";
#endif
}

std::string platform_os() { return "unix"; }

// --- Processes ----------------------------------------------------------------------------

std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false;
  bool quoted = false;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '\\') {
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') {
        ++n;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Before a quote, each pair of backslashes gives one. Three backslashes and a quote give
        // one backslash and a literal quote; two and a quote give one backslash, and the quote is
        // left for the next round, where it opens or closes quoting.
        cur.append(n / 2, '\\');
        if (n % 2 == 1) {
          cur += '"';
          ++i;
        }
      } else {
        // Backslashes not followed by a quote are ordinary text, so a path such as C:\dir\file
        // keeps all of them.
        cur.append(n, '\\');
      }
      in_word = true;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
      ++i;
      continue;
    }
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
      ++i;
      continue;
    }
    cur += c;
    in_word = true;
    ++i;
  }
  if (in_word) words.push_back(cur);
  return words;
}

namespace {

// Starts a child and returns its pid, or -1 with errno set. A stream number below 0 leaves that
// stream as inherited.
pid_t spawn(const std::string& program, const std::vector<std::string>& argv_words,
            char* const* envp, int in, int out, int err, bool search_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[3] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) posix_spawn_file_actions_adddup2(&actions, fds[target], target);
  }
  std::vector<std::string> words = argv_words;
  if (words.empty()) words.push_back(program);
  std::vector<char*> argv;
  // The pointers refer to the strings in `words`, which must not change or go away until the child
  // has been started.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  fflush(nullptr);  // the child must not repeat buffered output
  int rc = search_path ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp)
                       : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error number instead of setting errno, and the callers read errno.
    errno = rc;
    return -1;
  }
  return pid;
}

}  // namespace

pid_t create_process(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, int stdin_fd, int stdout_fd,
                     int stderr_fd) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    // `args` has to begin with the name the program sees as its own; `program` only says what to
    // start and is used as that name when no word results. An argument with a blank needs its own
    // double quotes, since a plain "a b" arrives as two words.
    line += args[i];
  }
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A name without a slash is searched for along PATH; one with a slash is taken as a path.
  bool search = program.find('/') == std::string::npos;
  pid_t pid = spawn(program, split_command_line(line), envp.data(), stdin_fd, stdout_fd,
                    stderr_fd, search);
  if (pid < 0) {
    throw Error(strprintf("cannot start [%s]: %s", program.c_str(), strerror(errno)));
  }
  return pid;
}

void exec_program(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    line += args[i];
  }
  std::vector<std::string> words = split_command_line(line);
  if (words.empty()) words.push_back(program);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A successful exec replaces the process without flushing stdio, so output still buffered here
  // would be lost.
  fflush(nullptr);
  if (program.find('/') == std::string::npos) {
    execvp(program.c_str(), argv.data());
  } else {
    execv(program.c_str(), argv.data());
  }
  throw Error(strprintf("cannot run [%s]: %s", program.c_str(), strerror(errno)));
}

void replace_process(const std::string& program, const std::vector<std::string>& argv_words,
                     const std::vector<std::string>& env) {
  // Unlike exec_program, the words are passed on without joining and splitting, so blanks and
  // quotes inside them survive.
  std::vector<std::string> words = argv_words;
  if (words.empty()) words.push_back(program);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  fflush(nullptr);
  if (program.find('/') == std::string::npos) {
    execvpe(program.c_str(), argv.data(), envp.data());
  } else {
    execve(program.c_str(), argv.data(), envp.data());
  }
  // A successful exec does not return, so getting here means that it failed and errno tells why.
  throw Error(strprintf("cannot run [%s]: %s", program.c_str(), strerror(errno)));
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::string own_program_file(const std::string& fallback) {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long name silently and adds no zero byte. A result that fills the whole buffer
  // may therefore be incomplete, and the fallback is used instead.
  if (n > 0 && static_cast<size_t>(n) < buf.size()) return buf.substr(0, static_cast<size_t>(n));
  return fallback;
}

std::array<int, 2> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of children. The copies that spawn makes with dup2 do not
  // carry the flag, so the standard streams stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) throw Error(strprintf("cannot make a pipe: %s", strerror(errno)));
  return {fds[0], fds[1]};
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

namespace {

using Clock = std::chrono::steady_clock;

// Counts whole milliseconds and never goes below 0, because poll() would take a negative time as
// waiting forever.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

LineRead read_line_within(int fd, int drain_fd, int timeout_ms, std::string& line) {
  constexpr size_t kMaxLine = 64 * 1024;
  line.clear();
  // A fixed deadline on the steady clock bounds the whole call; many small reads or interruptions
  // do not extend it, nor does a change of the system time.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {drain_fd, POLLIN, 0}};
    const int rc = poll(fds, drain_fd >= 0 ? 2 : 1, ms_left(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return LineRead::End;
    // `line` then holds whatever part of the line had arrived.
    if (rc == 0) return LineRead::Timeout;
    // A hang-up has to be read as well, so that the end is seen and the pipe is no longer polled.
    // Otherwise poll() would return at once each time and the loop would spin.
    if (drain_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      if (read(drain_fd, buf, sizeof buf) <= 0) drain_fd = -1;  // ended: stop watching it
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The same path serves the end of the output and a read error: text already gathered is
    // returned as a line, and End is reported only when there is none.
    if (n <= 0) {  // a last line without its newline still counts
      if (line.empty()) return LineRead::End;
      if (line.back() == '\r') line.pop_back();
      return LineRead::Line;
    }
    // The line ends at the first newline; what follows it is not wanted.
    const char* nl = static_cast<const char*>(memchr(buf, '\n', static_cast<size_t>(n)));
    line.append(buf, nl ? static_cast<size_t>(nl - buf) : static_cast<size_t>(n));
    // One read can pass the limit by up to 4095 bytes, so the line is cut back to 65536 before it
    // is returned.
    if (nl || line.size() >= kMaxLine) {
      if (line.size() > kMaxLine) line.resize(kMaxLine);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return LineRead::Line;
    }
  }
}

std::optional<int> wait_process_within(pid_t pid, int timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 at once while the child is still running. Since this comes before the
    // deadline check, even a timeout of 0 notices a child that has already ended.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      reset_path_cache();  // as wait_process: the child may have changed any folder
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (ms_left(deadline) == 0) {
      kill(pid, SIGKILL);
      // The killed child must still be collected, or it would stay as a zombie. wait_process does
      // that and also empties the path cache.
      wait_process(pid);
      return std::nullopt;
    }
    // Sleeps 5 ms between checks so that waiting does not keep the processor busy.
    usleep(5000);
  }
}

int wait_process(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // The child may have added or removed files anywhere, within the clock tick of a folder's
  // cached listing (whose modification time would then not show the change): forget them all.
  reset_path_cache();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL, signal 9, gives 137, the convention that shells use.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int run_shell_command(const std::string& command) {
  // The command is one word after "-c", so the shell alone interprets its quotes and blanks.
  // Environment and standard streams are those of this process.
  pid_t pid = spawn("/bin/sh", {"sh", "-c", command}, environ, -1, -1, -1, false);
  if (pid < 0) return -1;
  return wait_process(pid);
}

// --- Wildcards ----------------------------------------------------------------------------

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;  // the Windows idiom for "every entry"
  // Iterative match with backtracking to the last "*".
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for nothing. `star` and `mark` remember where to resume in the
      // pattern and in the name if the rest does not fit.
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and tries again. With "a*c" and "abcc" the star
      // takes "b", then "bc", until the final "c" ends both. Earlier stars need no second try, as
      // a later star can absorb the difference.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

constexpr size_t kMaxGlobPath = 200;

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

struct Component {
  size_t begin, end;  // [begin, end) in the pattern
};

// Empty components are kept, so "a/b/" gives "a", "b" and an empty one at the end. An empty
// pattern gives a single empty component.
std::vector<Component> components(const std::string& pattern) {
  std::vector<Component> out;
  size_t i = 0;
  while (i <= pattern.size()) {
    size_t end = i;
    while (end < pattern.size() && !is_sep(pattern[end])) ++end;
    out.push_back({i, end});
    i = end + 1;
  }
  return out;
}

// Replaces the first component that has a wildcard with each matching name and calls itself on the
// result until no wildcard is left. `only_existing` is set below a "**", where a pattern made by
// rewriting may name a file that is not there.
void expand(const std::string& pattern, bool only_existing,
            const std::function<void(const std::string&)>& report) {
  std::vector<Component> comps = components(pattern);
  size_t first_wild = comps.size();
  for (size_t k = 0; k < comps.size(); ++k) {
    if (has_wildcard(std::string_view(pattern).substr(comps[k].begin, comps[k].end - comps[k].begin))) {
      first_wild = k;
      break;
    }
  }
  if (first_wild == comps.size()) {
    if (!only_existing) {
      report(pattern);
    } else {
      struct stat st;
      // The resolved path is used only for the check; the name is reported in the spelling of the
      // pattern.
      std::string r = resolve_path(pattern);
      if (stat(r.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) report(pattern);
    }
    return;
  }
  const Component& c = comps[first_wild];
  std::string_view comp = std::string_view(pattern).substr(c.begin, c.end - c.begin);
  bool last = first_wild + 1 == comps.size();

  if (comp == "**") {
    // Recursion point: the rest here, then one folder level down with "**" again.
    char sep = c.end < pattern.size() ? pattern[c.end] : (c.begin > 0 ? pattern[c.begin - 1] : '/');
    std::string head = pattern.substr(0, c.begin);
    std::string here, deeper;
    if (last) {
      here = head + "*";
      deeper = head + "*" + sep + "**";
    } else {
      std::string tail = pattern.substr(c.end + 1);
      here = head + tail;
      deeper = head + "*" + sep + "**" + sep + tail;
    }
    expand(here, true, report);
    expand(deeper, true, report);
    return;
  }

  std::string dir_text = pattern.substr(0, c.begin);  // empty or ending in a separator
  // The folder is opened under its spelling on disk, while the results keep the caller's spelling
  // of it, followed by the names as found on disk.
  std::string dir = dir_text.empty() ? "." : resolve_path(dir_text);
  struct Match {
    std::string name;
    bool is_dir;
  };
  // All matches are gathered and the folder is closed before anything is reported. Deep patterns
  // therefore hold no folders open, and `report` may add or delete files without disturbing the
  // listing.
  std::vector<Match> matches;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || !wildcard_match(comp, name)) continue;
      struct stat st;
      std::string full = dir + "/" + name;
      bool is_dir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      // The last component accepts only entries that are not folders, and an earlier one only
      // folders, since something must follow below it. stat() follows links, so a link to a folder
      // counts as a folder.
      if (is_dir != last) matches.push_back({std::move(name), is_dir});
    }
    closedir(d);
  }
  // readdir gives no particular order, so sorting makes the results the same from run to run.
  std::sort(matches.begin(), matches.end(),
            [](const Match& a, const Match& b) { return a.name < b.name; });
  for (const auto& m : matches) {
    std::string joined = dir_text + m.name;
    if (joined.size() > kMaxGlobPath) throw Error("Path too long");
    if (m.is_dir) {
      expand(joined + pattern.substr(c.end), only_existing, report);
    } else {
      report(joined);
    }
  }
}

}  // namespace

void glob(const std::string& pattern, const std::function<void(const std::string&)>& report) {
  expand(pattern, false, report);
}

std::vector<std::string> glob(const std::string& pattern) {
  std::vector<std::string> out;
  glob(pattern, [&](const std::string& p) { out.push_back(p); });
  return out;
}

}  // namespace tarvo::arch
