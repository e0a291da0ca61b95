// Test helpers: temporary folders, whole-file I/O, and GameBuilder, which writes a small game
// (CHITIN.KEY, plain and compressed archives, string tables, loose files) into a fresh
// temporary folder. Independent of the library's writers, so tests of the readers do not
// test a writer against itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::test {

// A fresh directory (mkdtemp under $TMPDIR or /tmp), removed recursively on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string file(std::string_view rel) const;

 private:
  std::string path_;
};

// Removes a file or directory tree; no error if absent.
void remove_tree(const std::string& path);
// Creates every missing directory of `path` (not the last component when `parents_only`).
void make_dirs(const std::string& path, bool parents_only = false);

// Whole files. Both throw std::runtime_error on failure; write_file_bytes creates missing
// parent directories.
std::string read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, std::string_view bytes);

// Whether anything (file, folder, link) is at `path`, spelled exactly.
bool exists(const std::string& path);
// How many times `what` occurs in `text`, overlapping occurrences included.
size_t count(const std::string& text, const std::string& what);
bool contains(const std::string& text, const std::string& part);

// The real game data beside the project (../shared/fixtures, see its README): the path of
// `rel` inside it, and whether that exists. Tests that use it skip when it is absent.
std::string fixture_path(std::string_view rel);
bool have_fixture(std::string_view rel);

// `f` over every copy of `image` with one byte overwritten by a value that stresses counts
// and offsets (0x00, 0x01, 0x7F, 0x80, 0xFF).
void for_each_byte_corruption(const std::string& image, const std::function<void(const std::string&)>& f);

// What `f` writes to the FILE* it is given (an in-memory stream).
std::string capture_stream(const std::function<void(FILE*)>& f);

// Changes into `dir` for its lifetime and back afterwards.
class ChdirGuard {
 public:
  explicit ChdirGuard(const std::string& dir);
  ~ChdirGuard();
  ChdirGuard(const ChdirGuard&) = delete;
  ChdirGuard& operator=(const ChdirGuard&) = delete;

 private:
  std::string previous_;
};

// One archived resource: name (up to 8 chars), extension (a known one, e.g. "ITM", or a hex
// code "0x123"), bytes. A "TIS" resource becomes a tileset entry whose tiles are `bytes`
// (tile size `tile_size`, default 5120; the byte count should be a multiple of it).
struct BuilderResource {
  std::string name;
  std::string ext;
  std::string bytes;
  int64_t tile_size = 5120;
};

struct BuilderTlkEntry {
  std::string text;
  std::string sound;  // up to 8 chars
  uint16_t flags = 1;
  int32_t volume = 0;
  int32_t pitch = 0;
};

// The file images GameBuilder writes, for tests that build corrupt variants.
// A plain archive: files in order, then tilesets; data laid out after the tables.
std::string plain_biff_image(const std::vector<BuilderResource>& resources);
// The same image split into zlib blocks of at most `block_size` decompressed bytes.
std::string compressed_biff_image(const std::vector<BuilderResource>& resources,
                                  int64_t block_size = 8192);
// "BIFCV1.0" + size + blocks of `image` (at most `block_size` bytes each).
std::string compress_image(std::string_view image, int64_t block_size);
// "TLK V1  ", language 0, count, strings offset, 26-byte entries, then the texts.
std::string tlk_image(const std::vector<BuilderTlkEntry>& entries);

class GameBuilder {
 public:
  // Adds an archive recorded in the KEY as `key_name` (e.g. "data\\items.bif"; "/" also
  // fine) and written to the same relative path with "/" separators. Archive index =
  // order of add_biff calls. Resources are indexed in the KEY in call order.
  GameBuilder& add_biff(const std::string& key_name, const std::vector<BuilderResource>& resources,
                        bool compressed = false, int64_t block_size = 8192);
  // A KEY entry only (no archive written), for resources that point nowhere.
  GameBuilder& add_key_resource(const std::string& name, const std::string& ext, int biff_index,
                                int file_index, int tileset_index = 0);
  GameBuilder& add_override(const std::string& file_name, std::string_view bytes);
  GameBuilder& add_file(const std::string& rel_path, std::string_view bytes);
  GameBuilder& set_tlk(const std::vector<BuilderTlkEntry>& entries);   // dialog.tlk
  GameBuilder& set_ftlk(const std::vector<BuilderTlkEntry>& entries);  // dialogf.tlk
  GameBuilder& set_key_file_name(const std::string& name);  // default "CHITIN.KEY"
  GameBuilder& without_key();                                // write no KEY at all

  // Writes everything into a fresh temporary folder (kept alive by the builder, removed with
  // it) and returns its path. An override/ folder is always created. The KEY is always written (empty if nothing was added) unless without_key().
  // dialog.tlk is written only when set_tlk() was called. May be called once.
  std::string build();
  // Writes into an existing folder instead.
  void build_into(const std::string& dir);

  // The CHITIN.KEY image that build() writes.
  std::string key_image() const;
  const std::string& dir() const { return dir_; }

 private:
  struct Archive {
    std::string key_name;
    std::string image;  // the file as written
  };
  struct KeyRes {
    std::string name;
    uint16_t type;
    uint32_t locator;
  };
  std::vector<Archive> archives_;
  std::vector<KeyRes> key_resources_;  // in call order
  std::vector<std::pair<std::string, std::string>> files_;  // (relative path, bytes)
  std::string key_file_name_ = "CHITIN.KEY";
  bool write_key_ = true;
  std::string dir_;
  std::unique_ptr<TempDir> temp_;
};

// Every file and folder below `dir`: relative path -> bytes, folders as "<dir> path" -> "".
// Top-level entries named in `skip` are left out. For comparing a game folder before/after.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot_tree(const std::string& dir, const std::vector<std::string>& skip = {});

// The texts of a TLK image, in entry order (a reader of its own, independent of the library's).
std::vector<std::string> tlk_texts(const std::string& image);

// Shorthands for building games in tests.
BuilderResource res(std::string name, std::string ext, std::string bytes);
std::vector<BuilderTlkEntry> texts(std::initializer_list<const char*> list);  // plain entries
// One entry with `text` and `sound`, flagged as having a text (and a sound when it has one).
BuilderTlkEntry tlk_entry(std::string text, std::string sound = "");

// One small IDS table for each field of an object specifier (OBJECT, EA, GENERAL, RACE,
// SUBRACE, CLASS, SPECIFIC, GENDER, ALIGN, ALIGNMNT, FACTION, TEAM) and BOOLEAN, for script
// tests: (file name, contents).
const std::vector<std::pair<std::string, std::string>>& small_object_ids();

}  // namespace tarvo::test
