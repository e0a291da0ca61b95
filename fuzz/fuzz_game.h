// A small game for the targets that compile against IDS files: an empty CHITIN.KEY, a string
// table of a few entries and, in override/, the BG2 IDS tables of the fixtures (or a small
// set of our own when the fixtures are absent). Built once per process in a fresh temporary
// folder that is removed at exit.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "resources/game.h"
#include "resources/key.h"
#include "resources/tlk.h"

#ifndef TARVO_FIXTURES_DIR
#define TARVO_FIXTURES_DIR ""
#endif

namespace tarvo::fuzz {

inline std::string fixtures_dir() {
  const char* env = std::getenv("TARVO_FIXTURES_DIR");
  return env != nullptr ? env : TARVO_FIXTURES_DIR;
}

inline void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// IDS tables used when the fixtures are missing: every argument kind, a few symbols each.
inline const std::vector<std::pair<const char*, const char*>>& builtin_ids() {
  static const std::vector<std::pair<const char*, const char*>> ids = {
      {"TRIGGER.IDS",
       "IDS V1.0\n0x400F Global(S:Name*,S:Area*,I:Value*)\n0x4023 True()\n"
       "0x4089 OR(I:OrCount*)\n0x400B Allegiance(O:Object*,I:Allegience*EA)\n"
       "0x401C See(O:Object*)\n0x4061 HasItem(S:ResRef*,O:Object*)\n"},
      {"ACTION.IDS",
       "IDS V1.0\n1 ActionOverride(O:Actor*,A:Action*)\n3 Attack(O:Target*)\n"
       "7 CreateCreature(S:NewObject*,P:Location*,I:Face*)\n30 SetGlobal(S:Name*,S:Area*,I:Value*)\n"
       "63 Wait(I:Time*)\n151 DisplayString(O:Object*,I:StrRef*)\n"
       "202 CopyGlobal(S:Source*,S:SourceArea*,S:Dest*,S:DestArea*)\n"},
      {"OBJECT.IDS", "IDS V1.0\n1 Myself\n12 NearestEnemyOf\n18 LastSeenBy\n21 Player1\n"},
      {"EA.IDS", "IDS V1.0\n2 PC\n255 ENEMY\n"},
      {"GENERAL.IDS", "IDS V1.0\n1 HUMANOID\n"},
      {"RACE.IDS", "IDS V1.0\n105 DOG\n"},
      {"CLASS.IDS", "IDS V1.0\n1 MAGE\n"},
      {"SPECIFIC.IDS", "IDS V1.0\n6 CHOSEN\n"},
      {"GENDER.IDS", "IDS V1.0\n1 MALE\n"},
      {"ALIGN.IDS", "IDS V1.0\n0x11 LAWFUL_GOOD\n"},
      {"BOOLEAN.IDS", "IDS V1.0\n0 FALSE\n1 TRUE\n"},
  };
  return ids;
}

class FuzzGame {
 public:
  // `extra`: further files (name, bytes) for override/.
  explicit FuzzGame(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // Under $TMPDIR, which fuzz/run.sh points at a folder it empties: a target stopped by a
    // finding exits without running the destructor.
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/tarvo-fuzz-game-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    const std::string override_dir = dir_ + "/override";
    mkdir(override_dir.c_str(), 0755);
    write_whole(dir_ + "/chitin.key", encode_key(empty_key()));
    Tlk tlk = {TlkEntry{1, "", 0, 0, "Hello"}, TlkEntry{3, "BYE1", 0, 0, "Bye"}};
    write_whole(dir_ + "/dialog.tlk", encode_tlk(tlk));

    for (const auto& [name, text] : builtin_ids()) write_whole(override_dir + "/" + name, text);
    for (const auto& [name, bytes] : extra) write_whole(override_dir + "/" + name, bytes);
    const std::string ids_dir = fixtures_dir() + "/ids-bg2";
    if (DIR* d = opendir(ids_dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".IDS")
          write_whole(override_dir + "/" + name, read_whole(ids_dir + "/" + name));
      }
      closedir(d);
    }
    GameSettings settings;
    settings.game_dirs = {dir_};
    game_ = std::make_unique<GameContext>(build_game(settings));
    original_dialog_ = game_->dialog;
  }
  ~FuzzGame() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  FuzzGame(const FuzzGame&) = delete;
  FuzzGame& operator=(const FuzzGame&) = delete;

  GameContext& game() { return *game_; }
  const std::string& dir() const { return dir_; }
  // The string table as built, for targets that put it back after each input.
  const Tlk& original_dialog() const { return original_dialog_; }

 private:
  std::string dir_;
  std::unique_ptr<GameContext> game_;
  Tlk original_dialog_;
};

// The one game of a fuzz target: made on first use, removed at exit.
inline FuzzGame& shared_game() {
  static FuzzGame game;
  return game;
}

}  // namespace tarvo::fuzz
