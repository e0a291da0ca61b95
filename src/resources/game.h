// The game context: the loaded game (KEY, string tables, override folders, opened archives)
// and load_resource, through which every reader of game data goes. Also the encoded text
// form of 2DA/IDS files, the commit of new strings, --tlkmerge and the archive content
// searches.
//
// State: there are no globals here. Everything a lookup needs or changes lives in the
// GameContext, including `installer_absent` and `quiet_next_failure`; the driver owns the one
// context of a run and passes it to whoever needs it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <deque>
#include <vector>

#include "resources/biff.h"
#include "resources/key.h"
#include "resources/tlk.h"

namespace tarvo {

// The dialect of BCS/BAF object specifiers and trigger lines. Lives here because the game
// context carries it; the script library reads it from there.
enum class ScriptStyle { BG, IWD2, PST };

// Filled from the command line before the game is built.
struct GameSettings {
  std::vector<std::string> game_dirs;    // game_dir_candidates, each --game put in front
  std::vector<std::string> search_dirs;  // --search, in command-line order
  std::optional<std::string> tlk_path;   // --tlkin or a .TLK input (the last wins)
  std::optional<std::string> ftlk_path;  // --ftlkin
  std::optional<int64_t> biff_name_offset;  // --biff-name
};

// One overwrite of a string-table entry made without uninstall information.
struct StringChange {
  StrRef index = 0;
  TlkEntry old_male;
  TlkEntry old_female;
};

// A line of one of the game's INI files that names CD or hard-drive paths.
struct CdPathLine {
  std::string ini;   // the INI file's name in the game folder
  std::string line;  // the whole line, without its line end
};

struct GameContext {
  Key key;
  std::string game_dir;
  std::vector<std::string> cd_dirs;        // where archives missing from game_dir may be
  std::vector<CdPathLine> cd_lines;        // the INI lines cd_dirs came from
  std::vector<std::string> override_dirs;  // search_dirs, then game_dir/override
  std::unordered_map<std::string, Biff> biff_cache;  // by archive path ("/" separators)
  // The archive of biff_cache read last. The others keep their latest inflated block alone
  // once the blocks kept come to more than two archives' worth (see use_biff in game.cpp).
  Biff* biff_in_use = nullptr;
  // Storage that loops over many archive entries read them into (read_entry, write_entry),
  // so that they allocate and clear memory only for the largest entry.
  std::string entry_buffer;
  Tlk dialog;                                 // male string table
  DialogIndex dialog_index;                   // over `dialog`
  std::optional<Tlk> dialogf;                 // female string table
  // The string change log: overwrites of existing entries (set_string, STRING_SET), newest
  // first. Change entries through replace_entry(), which keeps dialog_index right (or call
  // dialog_index.update() after changing an entry's text).
  std::deque<StringChange> set_strings;  // newest first: every change goes to the front
  std::string dialog_path;
  std::string dialogf_path = "(none)";
  bool dialog_modified = false;
  bool dialogf_modified = false;
  // The entries whose texts lay outside their file when the tables were loaded (they hold
  // the empty text now): saving a table over its own file would lose those texts for good.
  std::vector<int64_t> dialog_damaged;
  std::vector<int64_t> dialogf_damaged;
  ScriptStyle script_style = ScriptStyle::BG;

  // From GameSettings::biff_name_offset (the content searches read it).
  std::optional<int64_t> biff_name_offset;
  // File names ("NAME.EXT") that the installer allows to be missing: a lookup of one that
  // the KEY does not list yields empty bytes. Compared upper-cased; the installer adds and
  // removes names as it goes.
  std::vector<std::string> installer_absent;
  // Suppresses the two error lines of the next failed lookup (the failure still happens);
  // every lookup clears it.
  bool quiet_next_failure = false;
  // A resource read from an archive block that does not inflate cleanly fails its lookup
  // instead of coming back with damaged bytes (the installer sets it: a mod must not
  // install those); listings and extraction only warn.
  bool refuse_damaged_resources = false;

  GameContext() { biff_cache.reserve(5); }
  GameContext(GameContext&&) = default;
  GameContext& operator=(GameContext&&) = default;
  GameContext(const GameContext&) = delete;
  GameContext& operator=(const GameContext&) = delete;

  const Tlk* female() const { return dialogf ? &*dialogf : nullptr; }
};

// The game found among settings.game_dirs (see game.cpp for the order of the steps).
// Missing CHITIN.KEY or DIALOG.TLK print their messages and throw Error.
GameContext build_game(const GameSettings& settings);
// --nogame: empty KEY, no override folder, male table from tlk_path when given.
GameContext build_empty_game(const GameSettings& settings);

// The last entry of `dir` whose name matches `pattern` (dialect regular expression, case
// ignored, anchored at the start of the name only), as dir + "/" + entry; dir + "/" +
// pattern when nothing matches or `dir` cannot be listed.
std::string find_in_dir(const std::string& dir, const std::string& pattern);

struct LoadedResource {
  std::string bytes;
  std::string path;  // where the bytes came from
};

// The bytes of NAME.EXT: an explicit path ("./x", "../x", absolute, drive letter) is read
// as it is; otherwise the override folders (when allowed), then the KEY's archive, then the
// installer's allowed-missing list, then the current folder. `purpose` names the caller in
// the error lines. Encoded 2DA/IDS files come back decoded. A missing resource prints two
// error lines (unless quiet_next_failure) and throws NotFound
// "resource [NAME.EXT] not found for 'PURPOSE'".
LoadedResource load_resource(GameContext& game, const std::string& purpose, bool allow_override,
                             const std::string& name, const std::string& ext);

// The bytes [offset, offset + len) of what load_resource(game, purpose, allow_override,
// NAME, EXT) reads, cut to its end, found in the same order and with the same messages and
// errors. From an archive only that part is copied (see read_entry_part); `damaged` says
// whether the archive read used a damaged block. A caller reading many parts while the KEY
// stays as it is may pass `archives` (see KeyArchives): each archive is then checked and
// found once, with the same outcomes.
struct ResourcePart {
  std::string bytes;
  std::string path;  // where the bytes came from
  int64_t size = 0;  // of the whole resource
  bool damaged = false;
};
class KeyArchives;
ResourcePart read_resource_part(GameContext& game, const std::string& purpose,
                                bool allow_override, const std::string& name,
                                const std::string& ext, int64_t offset, int64_t len,
                                KeyArchives* archives = nullptr);

// The archive at `biff_path` ("/" separators, relative to the game), opened through the CD
// paths on first use and cached.
Biff& open_cached_biff(GameContext& game, const std::string& biff_path);

// The archives of the KEY's resources for a loop over many of them: each archive index is
// checked and its archive opened once. The KEY must not change while one of these lives.
class KeyArchives {
 public:
  struct Archive {
    std::string path;      // as resource_location gives it
    std::string where;     // under the game folder (game_dir + "/" + path)
    Biff* biff = nullptr;  // once opened
  };
  explicit KeyArchives(GameContext& game) : game_(game) {}
  // The archive of `r`; nullptr when its archive index or path fails resource_location's
  // checks, which say why.
  Archive* of(const KeyResource& r) {
    const size_t b = static_cast<size_t>(r.biff_index);  // a negative index is out of range
    if (b < archives_.size() && archives_[b]) return &*archives_[b];
    return first_of(r);
  }
  // The archive opened (open_cached_biff, which throws when it cannot be), the first time.
  Biff& open(Archive& a);
  // Whether every (name, extension) pair of the KEY is there once: then each resource is
  // what a lookup of its name finds.
  bool names_unique() const { return game_.key.lookup.all_unique(game_.key.resources); }

 private:
  Archive* first_of(const KeyResource& r);  // of() before the archive's entry is made

  GameContext& game_;
  std::vector<std::optional<Archive>> archives_;  // by archive index
};

// The encoded text form of 2DA and IDS files: 0xFF 0xFF then bytes XORed with a 64-byte key.
bool is_encoded(std::string_view bytes);
// Whether resources of extension `ext` (any case) come back decoded when encoded.
bool is_text_table(const std::string& ext);
std::string decode(std::string_view bytes);
// decode into `out` (replacing what it held; its storage is reused).
void decode_into(std::string_view bytes, std::string& out);

// Appends the strings a run added, each a (male, female) entry pair in queue order: prints
// "%d characters, %d entries added to DIALOG.TLK\n", appends the male entries (their
// StrRefs are the old length onwards) and indexes them, appends the female entries when a
// female table is loaded, and marks the tables modified. The caller empties its queue.
void add_strings(GameContext& game, const std::vector<std::pair<TlkEntry, TlkEntry>>& pending);

// Overwrites entry n of the tables (the female one when loaded) with the given entries,
// keeps the text index right and marks the tables modified. Recording the old entries in
// set_strings is the caller's business. Throws Error when n is outside the male table.
void replace_entry(GameContext& game, StrRef n, const TlkEntry& male, const TlkEntry& female);

// --tlkmerge X: loads X and merges it into the male table (merge_tlk); marks it modified.
void tlk_merge(GameContext& game, const std::string& path);

// --biff-value test: `size` (1, 2 or 4) bytes at `offset` equal `value`.
struct ValueTest {
  int64_t value = 0;
  int64_t offset = 0;
  int size = 1;
};

// The archive content searches over every KEY resource (KEY order) of the extensions
// `exts`, each loaded with override allowed. Matches are written to `out`.
void search_biff_text(GameContext& game, FILE* out, const std::vector<std::string>& exts,
                      const std::vector<std::string>& patterns);
void search_biff_value(GameContext& game, FILE* out, const std::vector<std::string>& exts,
                       const ValueTest& test);

}  // namespace tarvo
