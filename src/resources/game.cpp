#include "resources/game.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "base/text.h"
#include "base/arch.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/regex.h"
#include "base/timings.h"

namespace tarvo {

namespace {

// The entries of `dir` in the order the system lists them ("." and ".." left out); false
// when it cannot be listed.
bool list_entries(const std::string& dir, std::vector<std::string>& out) {
  std::string real = arch::resolve_path(dir.empty() ? "." : dir);
  DIR* d = ::opendir(real.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.emplace_back(name);
  }
  ::closedir(d);
  return true;
}

// A name that says where it is: absolute, with a drive letter, or starting at "." or "..".
bool is_explicit_path(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return true;
  for (std::string_view prefix : {"./", ".\\", "../", "..\\"}) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// The 64-byte key of the encoded text form of 2DA and IDS files.
constexpr unsigned char kTextKey[64] = {
    0x88, 0xa8, 0x8f, 0xba, 0x8a, 0xd3, 0xb9, 0xf5, 0xed, 0xb1, 0xcf, 0xea, 0xaa, 0xe4, 0xb5, 0xfb,
    0xeb, 0x82, 0xf9, 0x90, 0xca, 0xc9, 0xb5, 0xe7, 0xdc, 0x8e, 0xb7, 0xac, 0xee, 0xf7, 0xe0, 0xca,
    0x8e, 0xea, 0xca, 0x80, 0xce, 0xc5, 0xad, 0xb7, 0xc4, 0xd0, 0x84, 0x93, 0xd5, 0xf0, 0xeb, 0xc8,
    0xb4, 0x9d, 0xcc, 0xaf, 0xa5, 0x95, 0xba, 0x99, 0x87, 0xd2, 0x9d, 0xe3, 0x91, 0xba, 0x90, 0xca};

// Pads the shorter of the two tables with copies of the longer one's surplus entries.
void pad_tables(GameContext& game) {
  if (!game.dialogf) return;
  Tlk& male = game.dialog;
  Tlk& female = *game.dialogf;
  if (female.size() > male.size()) {
    size_t added = female.size() - male.size();
    for (size_t i = male.size(); i < female.size(); ++i) male.push_back(female[i]);
    game.dialog_modified = true;
    log_and_print("*** %s has %d too few entries, padding.\n", game.dialog_path.c_str(),
                  static_cast<int>(added));
  } else if (female.size() < male.size()) {
    size_t added = male.size() - female.size();
    for (size_t i = female.size(); i < male.size(); ++i) female.push_back(male[i]);
    game.dialogf_modified = true;
    log_and_print("*** %s has %d too few entries, padding.\n", game.dialogf_path.c_str(),
                  static_cast<int>(added));
  }
}

// A CD path from an INI file as this system can reach it. Games installed through a Windows
// layer name Windows folders ("C:\\GOG Games\\Baldur's Gate 2\\CD2\\"); when the path does not
// exist as written, its last folder names are looked for under the game folder (CD2, then
// "Baldur's Gate 2/CD2", ...). Otherwise the path stays as written.
std::string reachable_cd_dir(const std::string& game_dir, std::string_view value) {
  const std::string as_written(value);
  if (is_directory(as_written)) return as_written;
  std::string path = as_written;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    path.erase(0, 2);
  }
  std::vector<std::string> names;
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  std::string tail;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (*it == "." || *it == "..") break;
    tail = tail.empty() ? *it : *it + "/" + tail;
    const std::string candidate = game_dir + "/" + tail;
    if (is_directory(candidate)) {
      log_only("CD path [%s] does not exist: using [%s]\n", as_written.c_str(), candidate.c_str());
      return candidate;
    }
  }
  return as_written;
}

// The CD and hard-drive paths that the game's INI files name, the last one found first, and
// the lines that named them.
void read_cd_paths(GameContext& game) {
  const std::string& game_dir = game.game_dir;
  std::vector<std::string> entries;
  if (!list_entries(game_dir, entries)) {
    for (int i = 1; i <= 6; ++i) game.cd_dirs.push_back(game_dir + "/CD" + std::to_string(i));
    return;
  }
  std::vector<std::string> found;  // in the order found; reversed at the end
  std::optional<Regex> line;  // compiled once a folder holds an INI file
  for (const std::string& entry : entries) {
    if (upper_ascii(split_extension(entry).second) != "INI") continue;
    if (!line) line = Regex::get(arch::cd_path_line);
    std::string path = game_dir + "/" + entry;
    if (!is_regular_file(path)) continue;
    std::string text;
    try {
      text = load_file(path);
    } catch (const Error&) {
      continue;  // load_file has said why; a broken INI does not stop the game loading
    }
    size_t pos = 0;
    while (pos <= text.size()) {
      std::optional<Match> m = line->search(text, pos);
      if (!m) break;
      std::string_view value = m->group(1);
      const size_t line_end = text.find_first_of("\r\n", m->start());
      game.cd_lines.push_back(
          {entry, text.substr(m->start(), line_end == std::string::npos ? std::string::npos
                                                                         : line_end - m->start())});
      size_t start = 0;
      while (start <= value.size()) {
        size_t semi = value.find(';', start);
        std::string_view piece = value.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        if (!piece.empty()) {
          log_only("Possible HD/CD Path: [%.*s]\n", static_cast<int>(piece.size()), piece.data());
          found.push_back(reachable_cd_dir(game_dir, piece));
        }
        if (semi == std::string_view::npos) break;
        start = semi + 1;
      }
      pos = m->start() + 1;
    }
  }
  std::reverse(found.begin(), found.end());
  game.cd_dirs = std::move(found);
}

// The Enhanced Editions keep their string tables in lang/<language>/: the folder to read
// them from when the game folder has none of its own. en_US when the game has it, else its
// only language; with several and no en_US, an error naming them.
std::optional<std::string> language_folder(const std::string& game_dir) {
  const std::string lang = find_in_dir(game_dir, "^lang$");
  std::vector<std::string> entries;
  if (!is_directory(lang) || !list_entries(lang, entries)) return std::nullopt;
  std::vector<std::string> languages;
  for (const std::string& e : entries) {
    if (is_regular_file(find_in_dir(lang + "/" + e, "^dialog.tlk$"))) languages.push_back(e);
  }
  std::sort(languages.begin(), languages.end());
  for (const std::string& l : languages) {
    if (upper_ascii(l) == "EN_US") return lang + "/" + l;
  }
  if (languages.size() == 1) return lang + "/" + languages.front();
  if (languages.empty()) return std::nullopt;
  std::string names;
  for (const std::string& l : languages) names += (names.empty() ? "" : ", ") + l;
  log_and_print("\nERROR: [%s] holds the string tables of several languages: %s\n", lang.c_str(),
                names.c_str());
  log_and_print("Choose one with --tlkin %s/%s/dialog.tlk (and --ftlkin for dialogf.tlk).\n",
                lang.c_str(), languages.front().c_str());
  throw Error("Unable to find DIALOG.TLK: choose a language with --tlkin");
}

}  // namespace

std::string find_in_dir(const std::string& dir, const std::string& pattern) {
  // What a message shows when nothing matches: the name the pattern stands for, never the
  // pattern itself ("./dialog.tlk", not "./^dialog.tlk$").
  std::string_view name = pattern;
  if (name.starts_with('^')) name.remove_prefix(1);
  if (name.ends_with('$')) name.remove_suffix(1);
  std::string fallback = dir + "/" + std::string(name);
  // Entry names never hold a "/", so a pattern with one (an archive path) cannot match.
  if (pattern.find('/') != std::string::npos) return fallback;
  std::vector<std::string> entries;
  if (!list_entries(dir, entries)) return fallback;
  // "^NAME$" with a NAME of letters, digits, '_', '-' and '.' (a file name): an entry
  // matches only if its first bytes match NAME one for one ('.' any byte but a newline, a
  // letter in either case), and when those bytes are all of it, it does. The pattern is
  // compiled only for the entries that go on past them.
  const bool plain_name =
      pattern.size() > 2 && pattern.front() == '^' && pattern.back() == '$' &&
      std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
      });
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto starts_like_name = [&](const std::string& e) {
    if (e.size() < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '.' ? e[i] == '\n' : fold(e[i]) != fold(name[i])) return false;
    }
    return true;
  };
  std::optional<Regex> re;
  const std::string* last = nullptr;
  for (const std::string& e : entries) {
    if (plain_name) {
      if (!starts_like_name(e)) continue;
      if (e.size() == name.size()) {
        last = &e;
        continue;
      }
    }
    if (!re) {
      try {
        re = Regex::get(pattern, RegexFlags::ignore_case);
      } catch (const Error&) {
        return fallback;  // a name that is no valid pattern matches nothing
      }
    }
    if (re->matches_prefix(e)) last = &e;
  }
  return last ? dir + "/" + *last : fallback;
}

GameContext build_game(const GameSettings& settings) {
  GameContext game;
  game.biff_name_offset = settings.biff_name_offset;

  // 1. CHITIN.KEY
  bool found = false;
  for (const std::string& d : settings.game_dirs) {
    std::string k = find_in_dir(d, "^chitin.key$");
    if (!is_regular_file(k)) continue;
    const FileMapping bytes = map_file(k);
    game.key = read_key(k, bytes.view());
    game.game_dir = d;
    found = true;
    break;
  }
  if (!found) {
    log_and_print("\nERROR: Unable to find CHITIN.KEY in:\n");
    for (const std::string& d : settings.game_dirs) log_and_print("\t%s\n", d.c_str());
    throw Error("Unable to find CHITIN.KEY: run me in an Infinity Engine game directory");
  }

  // 2. the male table
  std::string tables_dir = game.game_dir;  // where the tables are looked for
  std::string tlk = settings.tlk_path ? *settings.tlk_path : find_in_dir(game.game_dir, "^dialog.tlk$");
  if (!settings.tlk_path && !is_regular_file(tlk)) {
    if (std::optional<std::string> lang = language_folder(game.game_dir)) {
      tables_dir = *lang;
      tlk = find_in_dir(tables_dir, "^dialog.tlk$");
    }
  }
  if (!is_regular_file(tlk)) {
    log_and_print("\nERROR: Unable to find DIALOG.TLK in:\n\t%s\n", tlk.c_str());
    log_and_print("\nPlease run this program in your Infinity Engine game directory.\n");
    throw Error("Unable to find DIALOG.TLK");
  }
  game.dialog = load_tlk(tlk, &game.dialog_damaged);
  game.dialog_path = tlk;

  // 3. CD paths
  read_cd_paths(game);

  // 4. the female table: exactly that name (a stray dialogF.tlk.bak is no table)
  std::string ftlk = settings.ftlk_path ? *settings.ftlk_path : find_in_dir(tables_dir, "^dialogf.tlk$");
  if (is_regular_file(ftlk)) {
    game.dialogf = load_tlk(ftlk, &game.dialogf_damaged);
    game.dialogf_path = ftlk;
  } else {
    game.dialogf_path = "(none)";
  }

  // 5. override folders
  game.override_dirs = settings.search_dirs;
  game.override_dirs.push_back(game.game_dir + "/override");

  // 6. equal lengths, 7. the text index
  pad_tables(game);
  game.dialog_index.build_when_needed();
  return game;
}

GameContext build_empty_game(const GameSettings& settings) {
  GameContext game;
  game.biff_name_offset = settings.biff_name_offset;
  game.key = empty_key();
  game.game_dir = " -- NO GAME -- ";
  game.override_dirs = settings.search_dirs;
  if (settings.tlk_path) {
    game.dialog = load_tlk(*settings.tlk_path, &game.dialog_damaged);
    game.dialog_path = *settings.tlk_path;
  } else {
    game.dialog_path = " -- NO DIALOG.TLK -- ";
  }
  game.dialogf_path = " -- NO DIALOGF.TLK -- ";
  game.dialog_index.build_when_needed();
  return game;
}

namespace {

// `biff` (of game.biff_cache) is about to be read. When reading moves on to another archive
// and the blocks all archives keep come to more than two archives' worth, the others keep
// their latest block alone: reads that alternate between two archives (a script's comments
// name creatures, items and spells) keep both, a run through many archives holds little.
Biff& use_biff(GameContext& game, Biff& biff) {
  if (game.biff_in_use == &biff) return biff;
  game.biff_in_use = &biff;
  int64_t kept = 0;
  for (const auto& entry : game.biff_cache) kept += entry.second.inflated_bytes;
  if (kept > 2 * Biff::kBlockCacheBytes) {
    for (auto& entry : game.biff_cache) {
      if (&entry.second != &biff) keep_latest_block_only(entry.second);
    }
  }
  return biff;
}

}  // namespace

Biff& open_cached_biff(GameContext& game, const std::string& biff_path) {
  auto it = game.biff_cache.find(biff_path);
  if (it != game.biff_cache.end()) return use_biff(game, it->second);
  std::string path;
  for (const std::string& c : game.cd_dirs) {
    std::string p = find_in_dir(c, biff_path);
    log_only("BIFF may be in hard-drive CD-path [%s]\n", p.c_str());
    if (is_regular_file(p)) {
      path = p;
      break;
    }
  }
  if (path.empty()) path = find_in_dir(game.game_dir, biff_path);
  if (!game.cd_lines.empty() && !is_regular_file(path)) {
    // The KEY sends us to a CD path that is not here: say which INI lines named them.
    std::string lines;
    for (const CdPathLine& l : game.cd_lines) {
      lines += strprintf("\n\t[%s]: %s", l.ini.c_str(), l.line.c_str());
    }
    throw Error(strprintf("archive [%s] is neither in the game folder nor in a CD path that the "
                          "game's INI files name:%s",
                          biff_path.c_str(), lines.c_str()));
  }
  Biff biff = open_biff(path);
  return use_biff(game, game.biff_cache.emplace(biff_path, std::move(biff)).first->second);
}

namespace {

bool is_tileset_ext(const std::string& ext) { return upper_ascii(ext) == "TIS"; }

// Reads NAME.EXT (`file`, the resource `name`.`ext` of the KEY) from `biff` through
// `read(entry, is_tileset)`, with the checks of a lookup: tileset numbers start at 1, and
// damaged bytes are refused where the game says so. `where` is the archive's path under the
// game, for that message; `is_tileset` is is_tileset_ext(ext), known to a caller that reads
// many resources of one type.
template <typename Read>
auto read_checked_entry(GameContext& game, Biff& biff, const std::string& file,
                        std::string_view name, const std::string& ext, bool is_tileset,
                        int file_index, int tileset_index, const std::string& where,
                        const Read& read) {
  biff.reading = file;
  struct Done {
    Biff& biff;
    ~Done() { biff.reading.clear(); }
  } done{biff};
  if (is_tileset && tileset_index < 1) {
    throw Error(strprintf("[%s] resource %s.%s has tileset number %d (they start at 1)",
                          game.key.path.c_str(), std::string(name).c_str(), ext.c_str(),
                          tileset_index));
  }
  auto result = read(is_tileset ? tileset_index - 1 : file_index, is_tileset);
  if (biff.read_damaged && game.refuse_damaged_resources) {
    throw Error(strprintf("[%s] in [%s] is damaged (a compressed block of it does not inflate): "
                          "it is not used",
                          file.c_str(), where.c_str()));
  }
  return result;
}

template <typename Read>
auto read_checked_entry(GameContext& game, Biff& biff, const std::string& file,
                        const std::string& name, const std::string& ext, int file_index,
                        int tileset_index, const std::string& where, const Read& read) {
  return read_checked_entry(game, biff, file, name, ext, is_tileset_ext(ext), file_index,
                            tileset_index, where, read);
}

// The bytes of NAME.EXT into `buffer` (see read_entry), with the checks of a lookup.
std::string_view read_archive_entry(GameContext& game, Biff& biff, const std::string& file,
                                    std::string_view name, const std::string& ext,
                                    bool is_tileset, int file_index, int tileset_index,
                                    const std::string& where, std::string& buffer) {
  return read_checked_entry(game, biff, file, name, ext, is_tileset, file_index, tileset_index,
                            where, [&](int entry, bool tileset) {
                              return read_entry(biff, entry, tileset, buffer);
                            });
}

}  // namespace

bool is_text_table(const std::string& ext) {
  const std::string up = upper_ascii(ext);
  return up == "IDS" || up == "2DA";
}

KeyArchives::Archive* KeyArchives::first_of(const KeyResource& r) {
  const Key& key = game_.key;
  if (r.biff_index < 0 || static_cast<size_t>(r.biff_index) >= key.biffs.size()) return nullptr;
  if (archives_.empty()) archives_.resize(key.biffs.size());
  std::optional<Archive>& a = archives_[static_cast<size_t>(r.biff_index)];
  if (!a) {
    std::optional<std::string> path =
        normalised_archive_path(archive_path(key.biffs[static_cast<size_t>(r.biff_index)]));
    if (!path) return nullptr;
    a = Archive{*path, game_.game_dir + "/" + *path, nullptr};
  }
  return &*a;
}

Biff& KeyArchives::open(Archive& a) {
  // References into the cache stay valid as it grows.
  if (a.biff == nullptr) return *(a.biff = &open_cached_biff(game_, a.path));
  return use_biff(game_, *a.biff);
}

LoadedResource load_resource(GameContext& game, const std::string& purpose, bool allow_override,
                             const std::string& name, const std::string& ext) {
  bool quiet = game.quiet_next_failure;
  game.quiet_next_failure = false;
  const std::string file = name + "." + ext;
  LoadedResource r;
  bool found = false;

  if (is_explicit_path(name)) {
    r.bytes = load_file(file);
    r.path = file;
    found = true;
  }
  if (!found && allow_override) {
    for (const std::string& d : game.override_dirs) {
      std::string p = d + "/" + file;
      if (is_regular_file(p)) {
        r.bytes = load_file(p);
        r.path = p;
        found = true;
        break;
      }
    }
  }
  if (!found && try_find_resource(game.key, name, ext) != nullptr) {
    ResourceLocation loc = resource_location(game.key, name, ext);
    Biff& biff = open_cached_biff(game, loc.biff_path);
    r.path = game.game_dir + "/" + loc.biff_path;
    // From empty, the buffer ends up holding exactly the entry.
    read_archive_entry(game, biff, file, name, ext, is_tileset_ext(ext), loc.file_index,
                       loc.tileset_index, r.path, r.bytes);
    found = true;
  }
  if (!found) {
    std::string up = upper_ascii(file);
    bool absent = std::any_of(game.installer_absent.begin(), game.installer_absent.end(),
                              [&](const std::string& a) { return upper_ascii(a) == up; });
    if (absent) {
      r.path = "(resource not found)";
      return r;
    }
    if (is_regular_file(file)) {
      r.bytes = load_file(file);
      r.path = file;
    } else {
      if (!quiet) {
        log_and_print("\nERROR locating resource for '%s'\n", purpose.c_str());
        log_and_print("Resource [%s.%s] not found in KEY file:\n\t[%s]\n", name.c_str(), ext.c_str(),
                      (game.game_dir + "/chitin.key").c_str());
      }
      throw NotFound(strprintf("resource [%s.%s] not found for '%s'", name.c_str(), ext.c_str(),
                               purpose.c_str()));
    }
  }
  if (is_text_table(ext) && is_encoded(r.bytes)) r.bytes = decode(r.bytes);
  return r;
}

ResourcePart read_resource_part(GameContext& game, const std::string& purpose,
                                bool allow_override, const std::string& name,
                                const std::string& ext, int64_t offset, int64_t len,
                                KeyArchives* archives) {
  // The part of whatever load_resource would read (whole files, decoded tables).
  auto part_of = [&](bool override_allowed) {
    LoadedResource whole = load_resource(game, purpose, override_allowed, name, ext);
    ResourcePart p;
    p.size = static_cast<int64_t>(whole.bytes.size());
    const int64_t from = std::clamp<int64_t>(offset, 0, p.size);
    p.bytes = whole.bytes.substr(static_cast<size_t>(from),
                                 static_cast<size_t>(std::clamp<int64_t>(len, 0, p.size - from)));
    p.path = std::move(whole.path);
    return p;
  };
  const std::string file = name + "." + ext;
  if (is_explicit_path(name) || is_text_table(ext)) return part_of(allow_override);
  if (allow_override) {
    for (const std::string& d : game.override_dirs) {
      if (is_regular_file(d + "/" + file)) return part_of(true);
    }
  }
  const KeyResource* found = try_find_resource(game.key, name, ext);
  if (found == nullptr) return part_of(false);
  game.quiet_next_failure = false;
  ResourcePart p;
  KeyArchives::Archive* archive = archives != nullptr ? archives->of(*found) : nullptr;
  ResourceLocation loc;
  if (archive != nullptr) {
    loc.file_index = found->file_index;
    loc.tileset_index = found->tileset_index;
    p.path = archive->where;
  } else {
    loc = resource_location(game.key, name, ext);  // says what is wrong when `archives` refused
    p.path = game.game_dir + "/" + loc.biff_path;
  }
  Biff& biff = archive != nullptr ? archives->open(*archive) : open_cached_biff(game, loc.biff_path);
  p.size = read_checked_entry(game, biff, file, name, ext, loc.file_index, loc.tileset_index,
                              p.path, [&](int entry, bool is_tileset) {
                                return read_entry_part(biff, entry, is_tileset, offset, len,
                                                       p.bytes);
                              });
  p.damaged = biff.read_damaged;
  return p;
}

bool is_encoded(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xFF;
}

void decode_into(std::string_view bytes, std::string& out) {
  if (bytes.size() < 2) {
    out.assign(bytes);
    return;
  }
  out.assign(bytes.substr(2));
  // Whole turns of the key first (a loop the compiler makes wide), then the rest.
  unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
  const size_t n = out.size(), whole = n - n % 64;
  for (size_t at = 0; at < whole; at += 64) {
    for (size_t k = 0; k < 64; ++k) p[at + k] ^= kTextKey[k];
  }
  for (size_t i = whole; i < n; ++i) p[i] ^= kTextKey[i - whole];
}

std::string decode(std::string_view bytes) {
  std::string out;
  decode_into(bytes, out);
  return out;
}

void add_strings(GameContext& game, const std::vector<std::pair<TlkEntry, TlkEntry>>& pending) {
  timed("add strings to TLK", [&] {
    int64_t characters = 0;
    for (const auto& p : pending) characters += static_cast<int64_t>(p.first.text.size());
    log_or_print("%lld characters, %d entries added to DIALOG.TLK\n", static_cast<long long>(characters),
                 static_cast<int>(pending.size()));
    game.dialog.reserve(game.dialog.size() + pending.size());
    for (const auto& p : pending) game.dialog.push_back(p.first);
    game.dialog_index.append(game.dialog);
    if (game.dialogf) {
      game.dialogf->reserve(game.dialogf->size() + pending.size());
      for (const auto& p : pending) game.dialogf->push_back(p.second);
      game.dialogf_modified = true;
    }
    game.dialog_modified = true;
  });
}

void replace_entry(GameContext& game, StrRef n, const TlkEntry& male, const TlkEntry& female) {
  if (n < 0 || static_cast<size_t>(n) >= game.dialog.size()) {
    throw Error(strprintf("string %d is outside the string table (0 -- %d)", static_cast<int>(n),
                          static_cast<int>(game.dialog.size())));
  }
  if (game.dialogf && static_cast<size_t>(n) < game.dialogf->size()) {
    (*game.dialogf)[static_cast<size_t>(n)] = female;
    game.dialogf_modified = true;
  }
  game.dialog[static_cast<size_t>(n)] = male;
  game.dialog_index.update(game.dialog, n);
  game.dialog_modified = true;
}

void tlk_merge(GameContext& game, const std::string& path) {
  Tlk from = load_tlk(path);
  merge_tlk(game.dialog, from);
  game.dialog_index.build(game.dialog);
  game.dialog_modified = true;
}

namespace {

std::vector<ResType> types_of(const std::vector<std::string>& exts) {
  std::vector<ResType> types;
  for (const std::string& e : exts) types.push_back(type_of_ext(e));
  return types;
}

void report_match(GameContext& game, FILE* out, const KeyResource& r, std::string_view bytes) {
  std::string ext = ext_of_type(r.type);
  std::string biff = r.biff_index >= 0 && static_cast<size_t>(r.biff_index) < game.key.biffs.size()
                         ? game.key.biffs[static_cast<size_t>(r.biff_index)].name
                         : std::string();
  if (game.biff_name_offset && *game.biff_name_offset >= 0 &&
      static_cast<int64_t>(bytes.size()) >= *game.biff_name_offset + 4) {
    StrRef s = read_i32(bytes, *game.biff_name_offset);
    std::string text = display(game.dialog, s, true);
    std::fprintf(out, "%8s.%3s in [%s] matches [%s]\n", r.name.c_str(), ext.c_str(), biff.c_str(),
                 text.c_str());
  } else {
    std::fprintf(out, "%8s.%3s in [%s] matches\n", r.name.c_str(), ext.c_str(), biff.c_str());
  }
}

// The reads of a search over the KEY's resources: each gives the bytes load_resource(game,
// purpose, true, NAME, EXT) would, without its per-resource costs where they cannot change
// the answer. The override folders are listed once (the search runs under TrustedListings:
// nothing changes them meanwhile), so a resource that none of them holds in any case skips
// the lookup there; each archive's checks and opening are done once; and every entry is read
// into one buffer (from a plain archive with one pread and nothing else when all is sound).
// A resource that may be overridden, or whose KEY entry or archive is anything but sound,
// goes through load_resource itself, which gives its errors.
class SearchReader {
 public:
  SearchReader(GameContext& game, const std::string& purpose) : game_(game), purpose_(purpose) {
    // Room for the entries read, reserved in one piece: a buffer that grows step by step gets
    // new memory at each step, and every page of it is written again (by the read, if not by
    // the growth). Reserved pages that no entry reaches are never touched.
    constexpr size_t kRoom = size_t{4} << 20;
    if (game.entry_buffer.capacity() < kRoom) {
      game.entry_buffer.clear();  // each read overwrites it
      game.entry_buffer.reserve(kRoom);
    }
    for (const std::string& d : game.override_dirs) {
      std::vector<std::string> entries;
      if (d.empty() || !list_entries(d, entries)) {
        // Missing: it holds nothing. Unreadable (or "", which names the root): ask each time.
        if (d.empty() || (errno != ENOENT && errno != ENOTDIR)) any_unlisted_ = true;
        continue;
      }
      for (const std::string& e : entries) override_names_.insert(lower_ascii(e));
    }
  }

  // What the reads need of a type, found once for the whole search.
  struct Type {
    ResType code;
    std::string ext;  // ext_of_type(code)
    bool tileset;     // is_tileset_ext(ext)
    bool text_table;  // is_text_table(ext)
  };

  // Valid until the next read.
  std::string_view read(const KeyResource& r, const Type& type) {
    const std::string& ext = type.ext;
    if (!names_unique_) names_unique_ = archives_.names_unique();  // the KEY stays as it is
    const KeyResource* target =
        *names_unique_ ? &r : try_find_resource(game_.key, r.name, ext);
    // NAME.EXT is needed for the override check, and for the messages of a read from the
    // archive that is anything but plain.
    const bool check_override = any_unlisted_ || !override_names_.empty();
    if (check_override) name_file(r, ext);
    KeyArchives::Archive* archive =
        target && !(check_override && may_be_overridden(file_)) ? archives_.of(*target) : nullptr;
    if (archive == nullptr) {
      loaded_ = load_resource(game_, purpose_, true, r.name, ext);
      return loaded_.bytes;
    }
    game_.quiet_next_failure = false;
    Biff& biff = archives_.open(*archive);
    std::optional<std::string_view> bytes;
    if (!type.tileset || target->tileset_index >= 1) {
      bytes = read_plain_entry(biff, type.tileset ? target->tileset_index - 1 : target->file_index,
                               type.tileset, plain_buffer_);
    }
    if (!bytes) {
      if (!check_override) name_file(r, ext);
      bytes = read_archive_entry(game_, biff, file_, r.name, ext, type.tileset, target->file_index,
                                 target->tileset_index, archive->where, game_.entry_buffer);
    }
    if (type.text_table && is_encoded(*bytes)) {
      decode_into(*bytes, decoded_);
      return decoded_;
    }
    return *bytes;
  }

 private:
  // NAME.EXT into file_, in one resize and plain copies.
  void name_file(const KeyResource& r, const std::string& ext) {
    file_.resize(r.name.size() + 1 + ext.size());
    char* f = file_.data();
    std::memcpy(f, r.name.data(), r.name.size());
    f[r.name.size()] = '.';
    std::memcpy(f + r.name.size() + 1, ext.data(), ext.size());
  }

  bool may_be_overridden(const std::string& file) const {
    return any_unlisted_ || (!override_names_.empty() && override_names_.count(lower_ascii(file)) > 0);
  }

  GameContext& game_;
  const std::string& purpose_;
  std::unordered_set<std::string> override_names_;  // lower-cased entries of every folder
  bool any_unlisted_ = false;
  KeyArchives archives_{game_};
  std::optional<bool> names_unique_;  // archives_.names_unique(), once asked
  LoadedResource loaded_;
  EntryBuffer plain_buffer_;  // entries read from plain archives
  std::string file_;          // NAME.EXT of the latest read (when it was needed)
  std::string decoded_;  // the latest decoded table
};

// Whether `name` holds a '/', '\\' or ':'. A name of at most 8 bytes is tested all at once.
bool holds_path_character(const ResName& name) {
  if (name.size() > 8) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return c == '/' || c == '\\' || c == ':'; });
  }
  const uint64_t v = name.prefix8();  // NULs past the end
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto has_byte = [&](unsigned char c) {
    const uint64_t x = v ^ (kOnes * c);
    return ((x - kOnes) & ~x & kHigh) != 0;
  };
  return has_byte('/') || has_byte('\\') || has_byte(':');
}

template <class Test>
void search_biff(GameContext& game, FILE* out, const std::vector<std::string>& exts, Test&& test) {
  std::vector<SearchReader::Type> types;
  for (ResType t : types_of(exts)) {
    std::string ext = ext_of_type(t);
    const bool tileset = is_tileset_ext(ext), text_table = is_text_table(ext);
    types.push_back({t, std::move(ext), tileset, text_table});
  }
  // Nothing writes into the override folders during the search: each resource's override
  // check is one look at their cached listings.
  arch::TrustedListings trusted;
  const std::string purpose = "searching BIFF contents";
  SearchReader reader(game, purpose);
  auto type = types.end();  // the type of the resource before, when searched
  for (const KeyResource& r : game.key.resources) {
    if (type == types.end() || type->code != r.type) {  // resources often come in runs of a type
      type = std::find_if(types.begin(), types.end(),
                          [&](const SearchReader::Type& t) { return t.code == r.type; });
      if (type == types.end()) continue;
    }
    const std::string& ext = type->ext;
    // A KEY entry names a resource, never a path: one that reads like a path would make the
    // lookup open a file outside the game. Every path is_explicit_path knows holds a
    // separator or a drive colon.
    if (holds_path_character(r.name)) {
      log_and_print("WARNING: skipping KEY resource [%s.%s]: not a plain resource name\n",
                    r.name.c_str(), ext.c_str());
      continue;
    }
    std::string_view bytes = reader.read(r, *type);
    if (test(bytes)) report_match(game, out, r, bytes);
  }
  std::fflush(out);
}

}  // namespace

void search_biff_text(GameContext& game, FILE* out, const std::vector<std::string>& exts,
                      const std::vector<std::string>& patterns) {
  std::vector<Regex> res;
  for (const std::string& p : patterns) res.push_back(Regex::get(p, RegexFlags::ignore_case));
  search_biff(game, out, exts, [&](std::string_view bytes) {
    return std::any_of(res.begin(), res.end(), [&](const Regex& re) { return re.found_in(bytes); });
  });
}

void search_biff_value(GameContext& game, FILE* out, const std::vector<std::string>& exts,
                       const ValueTest& test) {
  if (test.size != 1 && test.size != 2 && test.size != 4) {
    throw Error(strprintf("value size %d is not 1, 2 or 4", test.size));
  }
  search_biff(game, out, exts, [&](std::string_view bytes) {
    if (test.offset < 0 || static_cast<int64_t>(bytes.size()) < test.offset + test.size) return false;
    int64_t v = test.size == 1   ? read_u8(bytes, test.offset)
                : test.size == 2 ? read_u16(bytes, test.offset)
                                 : read_i32(bytes, test.offset);
    return v == test.value;
  });
}

}  // namespace tarvo
