/*
 * Builds small game folders for the tests, made of a KEY index, BIFF archives, talk tables and
 * loose files, and offers the helpers that go with them. The add and set calls only collect data
 * in memory; build or build_into then writes it to disk. Archives and index must agree:
 * plain_biff_image numbers the resources inside an archive, and add_biff repeats that numbering in
 * the locators it stores for the KEY. The image functions can also be used alone, when a test
 * wants the bytes without a folder. Numbers are written low byte first, and offsets are worked out
 * before the data they point to is appended.
 */
#include "support/game_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace tarvo::test {
namespace {

// Bits above the sixteenth are dropped. 1003, which is 0x03EB, is written as EB 03.
void put_u16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Takes 64 bits so that sizes and running offsets pass without casts, but writes the low 32 only:
// offsets hold for images below 4 GiB.
void put_u32(std::string& s, uint64_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes exactly n bytes: longer text is cut and shorter text padded with NULs. A text that fills
// the field has no terminator.
void put_fixed(std::string& s, std::string_view text, size_t n) {
  std::string f(text.substr(0, n));
  f.resize(n, '\0');
  s += f;
}

// Changes ASCII letters only, whatever the locale.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Extension to type code, without the library (so that the builder checks the library).
uint16_t type_code(const std::string& ext) {
  static const std::pair<const char*, uint16_t> table[] = {
      {"BMP", 1},    {"MVE", 2},    {"WAV", 4},    {"WFX", 5},    {"PLT", 6},
      {"BAM", 1000}, {"WED", 1001}, {"CHU", 1002}, {"TIS", 1003}, {"MOS", 1004},
      {"ITM", 1005}, {"SPL", 1006}, {"BCS", 1007}, {"IDS", 1008}, {"CRE", 1009},
      {"ARE", 1010}, {"DLG", 1011}, {"2DA", 1012}, {"GAM", 1013}, {"STO", 1014},
      {"WMP", 1015}, {"EFF", 1016}, {"BS", 1017},  {"CHR", 1018}, {"VVC", 1019},
      {"VEF", 1020}, {"PRO", 1021}, {"BIO", 1022}, {"BAH", 1100}, {"INI", 2050},
      {"SRC", 2051},
  };
  std::string u = upper(ext);
  for (const auto& [e, code] : table) {
    if (u == e) return code;
  }
  // A type that is not in the table can be given in hex: 0x3F1 yields 1009. Testing for a capital
  // X is enough because u is already in upper case.
  if (u.size() > 2 && u[0] == '0' && u[1] == 'X') {
    return static_cast<uint16_t>(std::strtoul(u.c_str() + 2, nullptr, 16));
  }
  throw std::runtime_error("GameBuilder: unknown extension " + ext);
}

bool is_tis(const BuilderResource& r) { return upper(r.ext) == "TIS"; }

// Key names may separate folders with a backslash or a colon. Only the path on disk is changed;
// the KEY keeps the name as it was given.
std::string disk_path(const std::string& key_name) {
  std::string p = key_name;
  for (char& c : p) {
    if (c == '\\' || c == ':') c = '/';
  }
  return p;
}

}  // namespace

// ---- files and folders ----

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so it needs a
  // writable buffer and path_ can be set only after it returns.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarvo-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
  path_ = tmpl;
}

// Deletes the folder with everything in it, so nothing may still rely on its files by then.
TempDir::~TempDir() { remove_tree(path_); }

std::string TempDir::file(std::string_view rel) const { return path_ + "/" + std::string(rel); }

// Follows symbolic links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Matches may overlap, since the search resumes one character after the last hit: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string fixture_path(std::string_view rel) {
  return std::string(TARVO_FIXTURES_DIR) + "/" + std::string(rel);
}

bool have_fixture(std::string_view rel) { return exists(fixture_path(rel)); }

void remove_tree(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link to a folder is removed itself and its target is left
  // alone. A missing path is no error.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // Following these two would recurse without end or climb into the parent folder.
        if (n == "." || n == "..") continue;
        remove_tree(path + "/" + n);
      }
      closedir(d);
    }
    // rmdir works on an empty folder only, hence after the children.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void make_dirs(const std::string& path, bool parents_only) {
  std::string p = path;
  if (parents_only) {
    // Drops the last component, so "a/b/c.txt" creates "a/b". A bare file name has no parent to
    // create.
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return;
    p = p.substr(0, slash);
  }
  // Starts at 1 so that the leading slash of an absolute path does not yield an empty part. "/a/b"
  // creates "/a" at i = 2 and "/a/b" at i = 4.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      // Parents usually exist already, so EEXIST is accepted.
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
        throw std::runtime_error("mkdir " + part + ": " + strerror(errno));
      }
    }
  }
}

std::string read_file_bytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + strerror(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The descriptor is a plain int that no destructor closes, so it has to be closed before the
      // throw.
      close(fd);
      throw std::runtime_error("cannot read " + path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

void write_file_bytes(const std::string& path, std::string_view bytes) {
  // Missing parent folders are created first, so callers can write to a nested path directly. An
  // existing file is replaced.
  make_dirs(path, true);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked for, so each pass continues from done.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, because the loop would otherwise repeat without progress.
    if (n <= 0) {
      close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// Calls f five times per byte, so 500 times for an image of 100 bytes. Where the byte already has
// the value, the copy equals the original, so f must also accept an intact image.
void for_each_byte_corruption(const std::string& image, const std::function<void(const std::string&)>& f) {
  for (size_t pos = 0; pos < image.size(); ++pos) {
    for (unsigned char v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      std::string corrupt = image;
      corrupt[pos] = static_cast<char>(v);
      f(corrupt);
    }
  }
}

std::string capture_stream(const std::function<void(FILE*)>& f) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buf, &size);
  if (!stream) throw std::runtime_error("open_memstream failed");
  try {
    f(stream);
  } catch (...) {
    // An exception from f is passed on, but only after the stream is closed and its buffer freed.
    fclose(stream);
    free(buf);
    throw;
  }
  // buf and size are final only once the stream is flushed or closed, so this comes before they
  // are read. f itself must leave the stream open.
  fclose(stream);
  // The explicit size keeps NUL bytes that f wrote.
  std::string out(buf ? buf : "", size);
  free(buf);
  return out;
}

ChdirGuard::ChdirGuard(const std::string& dir) {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd failed");
  // Remembered before the change, for the destructor to return to. The working directory belongs
  // to the whole process, so other threads see the change as well.
  previous_ = buf;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir + " failed");
}

ChdirGuard::~ChdirGuard() {
  if (chdir(previous_.c_str()) != 0) {
    // Nothing sensible to do in a destructor; the next test process starts fresh anyway.
  }
}

// ---- file images ----

std::string plain_biff_image(const std::vector<BuilderResource>& resources) {
  std::vector<const BuilderResource*> files, tiles;
  // Files and tilesets have separate tables in the archive, so they are split here, each group
  // keeping its call order.
  for (const BuilderResource& r : resources) (is_tis(r) ? tiles : files).push_back(&r);
  std::string out = "BIFFV1  ";
  put_u32(out, files.size());
  put_u32(out, tiles.size());
  put_u32(out, 20);
  // The data begins after the 20-byte header and both tables, at 16 bytes per file and 20 per
  // tileset. Two files and one tileset put it at 20 + 32 + 20 = 72.
  uint64_t data = 20 + 16 * files.size() + 20 * tiles.size();
  for (size_t i = 0; i < files.size(); ++i) {
    put_u32(out, i);
    put_u32(out, data);
    put_u32(out, files[i]->bytes.size());
    put_u16(out, type_code(files[i]->ext));
    put_u16(out, 0);
    data += files[i]->bytes.size();
  }
  for (size_t i = 0; i < tiles.size(); ++i) {
    const int64_t ts = tiles[i]->tile_size > 0 ? tiles[i]->tile_size : 5120;
    // Tilesets are numbered from 1 in the bits from 14 up, files from 0 in the low bits. The first
    // tileset gets 0x4000.
    put_u32(out, (i + 1) << 14);
    put_u32(out, data);
    // Counts whole tiles: 10240 bytes at the default size of 5120 give 2.
    put_u32(out, tiles[i]->bytes.size() / static_cast<uint64_t>(ts));
    put_u32(out, static_cast<uint64_t>(ts));
    put_u16(out, 1003);
    put_u16(out, 0);
    data += tiles[i]->bytes.size();
  }
  // The data must follow in the order in which the offsets were given out, files first and then
  // tilesets.
  for (const BuilderResource* r : files) out += r->bytes;
  for (const BuilderResource* r : tiles) out += r->bytes;
  return out;
}

std::string compress_image(std::string_view image, int64_t block_size) {
  if (block_size <= 0) block_size = 8192;
  std::string out = "BIFCV1.0";
  put_u32(out, image.size());
  // Each block is packed on its own, behind its plain and packed sizes. An image of 20000 bytes
  // with the default block size makes blocks of 8192, 8192 and 3616 bytes; an empty image gets the
  // header only.
  for (size_t at = 0; at < image.size(); at += static_cast<size_t>(block_size)) {
    std::string_view part = image.substr(at, static_cast<size_t>(block_size));
    // compressBound gives the worst case to allocate. compress2 then sets len to the real length,
    // and the resize below trims the rest.
    uLongf len = compressBound(part.size());
    std::string packed(len, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &len,
                  reinterpret_cast<const Bytef*>(part.data()), part.size(), 6) != Z_OK) {
      throw std::runtime_error("compress2 failed");
    }
    packed.resize(len);
    put_u32(out, part.size());
    put_u32(out, packed.size());
    out += packed;
  }
  return out;
}

std::string compressed_biff_image(const std::vector<BuilderResource>& resources, int64_t block_size) {
  return compress_image(plain_biff_image(resources), block_size);
}

std::string tlk_image(const std::vector<BuilderTlkEntry>& entries) {
  std::string out = "TLK V1  ";
  put_u16(out, 0);
  put_u32(out, entries.size());
  // The texts start after the 18-byte header and 26 bytes per entry, so at 70 for two entries. The
  // offsets in the entries count from there, not from the start of the file.
  put_u32(out, 18 + 26 * entries.size());
  uint64_t text_at = 0;
  for (const BuilderTlkEntry& e : entries) {
    put_u16(out, e.flags);
    put_fixed(out, e.sound, 8);
    put_u32(out, static_cast<uint32_t>(e.volume));
    put_u32(out, static_cast<uint32_t>(e.pitch));
    put_u32(out, text_at);
    put_u32(out, e.text.size());
    text_at += e.text.size();
  }
  for (const BuilderTlkEntry& e : entries) out += e.text;
  return out;
}

// ---- GameBuilder ----

GameBuilder& GameBuilder::add_biff(const std::string& key_name,
                                   const std::vector<BuilderResource>& resources, bool compressed,
                                   int64_t block_size) {
  // Taken before the push, so it is the index the new archive is about to get.
  const uint32_t b = static_cast<uint32_t>(archives_.size());
  Archive a;
  a.key_name = key_name;
  a.image = compressed ? compressed_biff_image(resources, block_size) : plain_biff_image(resources);
  archives_.push_back(std::move(a));
  // KEY entries in call order; file and tileset numbers as plain_biff_image assigns them.
  uint32_t file_i = 0, tile_i = 0;
  for (const BuilderResource& r : resources) {
    // The archive index sits above bit 20. In the second archive the first file gets 0x100000 and
    // the first tileset 0x104000.
    uint32_t locator = b << 20;
    if (is_tis(r)) {
      locator |= (++tile_i) << 14;
    } else {
      locator |= file_i++;
    }
    key_resources_.push_back(KeyRes{r.name, type_code(r.ext), locator});
  }
  return *this;
}

GameBuilder& GameBuilder::add_key_resource(const std::string& name, const std::string& ext,
                                           int biff_index, int file_index, int tileset_index) {
  // Adds an index entry without any data behind it, so a test can point it at an archive or a file
  // that does not exist. Tileset and file numbers are cut to 6 and 14 bits; archive 2 with file 5
  // and tileset 0 gives 0x200005.
  uint32_t locator = (static_cast<uint32_t>(biff_index) << 20) |
                     ((static_cast<uint32_t>(tileset_index) & 0x3F) << 14) |
                     (static_cast<uint32_t>(file_index) & 0x3FFF);
  key_resources_.push_back(KeyRes{name, type_code(ext), locator});
  return *this;
}

GameBuilder& GameBuilder::add_override(const std::string& file_name, std::string_view bytes) {
  return add_file("override/" + file_name, bytes);
}

GameBuilder& GameBuilder::add_file(const std::string& rel_path, std::string_view bytes) {
  // Paths are relative to the game folder. Files are written in call order, so a later one with
  // the same path replaces the earlier.
  files_.emplace_back(rel_path, std::string(bytes));
  return *this;
}

GameBuilder& GameBuilder::set_tlk(const std::vector<BuilderTlkEntry>& entries) {
  return add_file("dialog.tlk", tlk_image(entries));
}

GameBuilder& GameBuilder::set_ftlk(const std::vector<BuilderTlkEntry>& entries) {
  return add_file("dialogf.tlk", tlk_image(entries));
}

GameBuilder& GameBuilder::set_key_file_name(const std::string& name) {
  key_file_name_ = name;
  return *this;
}

GameBuilder& GameBuilder::without_key() {
  // Leaves out the index alone; the archives are still written.
  write_key_ = false;
  return *this;
}

std::string GameBuilder::key_image() const {
  std::string out = "KEY V1  ";
  const uint64_t n = archives_.size();
  put_u32(out, n);
  put_u32(out, key_resources_.size());
  put_u32(out, 24);
  uint64_t names = 0;
  for (const Archive& a : archives_) names += a.key_name.size() + 1;
  // The resource table follows the 24-byte header, 12 bytes per archive and the names with their
  // NULs. One archive with a 10-character name puts it at 24 + 12 + 11 = 47.
  put_u32(out, 24 + 12 * n + names);
  uint64_t name_at = 24 + 12 * n;
  for (const Archive& a : archives_) {
    put_u32(out, a.image.size());
    // Name offsets count from the start of the file, and the names are appended below in this same
    // order.
    put_u32(out, name_at);
    put_u16(out, static_cast<uint32_t>(a.key_name.size() + 1));
    put_u16(out, 1);
    name_at += a.key_name.size() + 1;
  }
  for (const Archive& a : archives_) {
    out += a.key_name;
    out.push_back('\0');
  }
  for (const KeyRes& r : key_resources_) {
    put_fixed(out, r.name, 8);
    put_u16(out, r.type);
    put_u32(out, r.locator);
  }
  return out;
}

std::string GameBuilder::build() {
  // The folder lives as long as the builder. A second build deletes the first folder, since the
  // new TempDir replaces the old one.
  temp_ = std::make_unique<TempDir>();
  build_into(temp_->path());
  return dir_;
}

void GameBuilder::build_into(const std::string& dir) {
  // The given folder is neither emptied first nor deleted later; that is up to the caller.
  dir_ = dir;
  make_dirs(dir_ + "/override");
  for (const Archive& a : archives_) write_file_bytes(dir_ + "/" + disk_path(a.key_name), a.image);
  for (const auto& [rel, bytes] : files_) write_file_bytes(dir_ + "/" + rel, bytes);
  if (write_key_) write_file_bytes(dir_ + "/" + key_file_name_, key_image());
}

namespace {

void walk(const std::string& root, const std::string& rel, const std::vector<std::string>& skip,
          Snapshot& out) {
  DIR* d = opendir((root + "/" + rel).c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // The names to skip are compared at the top level only, so a deeper file of the same name is
    // still recorded.
    if (rel.empty() && std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (stat((root + "/" + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Folders get a key of their own, so that a new empty folder shows up as a difference.
      out["<dir> " + r] = "";
      walk(root, r, skip, out);
    } else {
      out[r] = read_file_bytes(root + "/" + r);
    }
  }
  closedir(d);
}

}  // namespace

// Keys are paths relative to dir, so trees in different places can be compared, and the order in
// which readdir lists the names does not matter.
Snapshot snapshot_tree(const std::string& dir, const std::vector<std::string>& skip) {
  Snapshot out;
  walk(dir, "", skip, out);
  return out;
}

std::vector<std::string> tlk_texts(const std::string& image) {
  auto u32 = [&](size_t off) {
    uint32_t v = 0;
    // Reads from the highest byte down, the reverse of put_u32. at() throws when an offset lies
    // beyond the image, so a truncated table ends in an exception.
    for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<unsigned char>(image.at(off + b));
    return v;
  };
  std::vector<std::string> out;
  if (image.size() < 18) return out;
  const uint32_t n = u32(10), data = u32(14);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = 18 + 26 * static_cast<size_t>(i);
    // Within an entry the text offset is at 18, after flags, sound, volume and pitch (2 + 8 + 4 +
    // 4), and the length at 22, as tlk_image writes them.
    out.push_back(image.substr(data + u32(e + 18), u32(e + 22)));
  }
  return out;
}

BuilderResource res(std::string name, std::string ext, std::string bytes) {
  BuilderResource r;
  r.name = std::move(name);
  r.ext = std::move(ext);
  r.bytes = std::move(bytes);
  return r;
}

std::vector<BuilderTlkEntry> texts(std::initializer_list<const char*> list) {
  std::vector<BuilderTlkEntry> out;
  for (const char* t : list) {
    BuilderTlkEntry e;
    e.text = t;
    out.push_back(e);
  }
  return out;
}

BuilderTlkEntry tlk_entry(std::string text, std::string sound) {
  BuilderTlkEntry e;
  e.text = std::move(text);
  e.sound = std::move(sound);
  // An entry with a sound gets 3, one without gets 1, so the second bit goes with the sound name.
  e.flags = e.sound.empty() ? 1 : 3;
  return e;
}

const std::vector<std::pair<std::string, std::string>>& small_object_ids() {
  // Pairs of file name and contents, in the form that add_override takes. Made on the first call
  // and shared from then on, so the returned reference stays valid.
  static const std::vector<std::pair<std::string, std::string>> tables = {
    {"OBJECT.IDS", "IDS V1.0\n1 Myself\n12 NearestEnemyOf\n18 LastSeenBy\n21 Player1\n"},
    {"EA.IDS", "IDS V1.0\n2 PC\n255 ENEMY\n"},
    {"GENERAL.IDS", "IDS V1.0\n1 HUMANOID\n"},
    {"RACE.IDS", "IDS V1.0\n105 DOG\n"},
    {"SUBRACE.IDS", "IDS V1.0\n3 SUBR\n"},
    {"CLASS.IDS", "IDS V1.0\n1 MAGE\n"},
    {"SPECIFIC.IDS", "IDS V1.0\n6 CHOSEN\n"},
    {"GENDER.IDS", "IDS V1.0\n1 MALE\n"},
    {"ALIGN.IDS", "IDS V1.0\n0x11 LAWFUL_GOOD\n"},
    {"ALIGNMNT.IDS", "IDS V1.0\n0x12 LAWFUL_NEUTRAL\n"},
    {"FACTION.IDS", "IDS V1.0\n7 FACT\n"},
    {"TEAM.IDS", "IDS V1.0\n8 TEAMX\n"},
    {"BOOLEAN.IDS", "IDS V1.0\n0 FALSE\n1 TRUE\n"},
  };
  return tables;
}

}  // namespace tarvo::test
