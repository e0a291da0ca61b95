// Writes the starting corpus of every fuzz target: seeds/<target>/<name>. Binary formats come
// from our own encoders (or are laid out here byte by byte), text languages from small
// hand-written sources covering their constructs; files of ../shared/fixtures are added when
// present. Usage: fuzz_seeds OUTDIR
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "bifc_encoding.h"
#include "fuzz_game.h"
#include "resources/key.h"
#include "structure_files.h"
#include "resources/tlk.h"

using namespace tarvo;
using fuzz::put_u32;

namespace {

// Set in main from the one argument before the first call of seed, which puts its paths under it.
std::string out_dir;
// Raised by seed only after the size check of a file has passed, so the total printed at the end
// of main counts files that reached the disk whole.
int written = 0;

// mkdir -p
void make_dirs(const std::string& path) {
  // The scan starts at 1 so that the leading slash of an absolute path does not yield an empty
  // prefix. For "a/b" it calls mkdir on "a" and then on "a/b"; the end-of-string test comes first
  // and stands in for a closing slash. The results of mkdir are ignored because a directory that
  // exists already is the normal case; a real failure shows up later, when seed cannot stat its
  // file.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') mkdir(path.substr(0, at).c_str(), 0755);
  }
}

// The view carries its own length, so zero bytes in an image survive as long as the caller passes
// a std::string. A bare literal is measured up to its first NUL, which is why callers with a zero
// selector byte build it as a string with an explicit length.
void seed(const std::string& target, const std::string& name, std::string_view bytes) {
  const std::string dir = out_dir + "/" + target;
  make_dirs(dir);
  const std::string path = dir + "/" + name;
  fuzz::write_whole(path, std::string(bytes));
  // Reading the size back from disk catches both a file that was not created and one cut short,
  // and ends the whole run with status 1, so that a damaged corpus is not taken for a complete
  // one.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || st.st_size != static_cast<off_t>(bytes.size())) {
    std::fprintf(stderr, "cannot write [%s]\n", path.c_str());
    std::exit(1);
  }
  ++written;
}

// Every regular file of `dir` whose name ends with one of `suffixes` (any case).
std::vector<std::string> files_in(const std::string& dir, const std::vector<std::string>& suffixes) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened counts as empty: this is what makes the fixtures optional,
  // since the callers then simply loop over nothing.
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    std::string lower = name;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char gives for bytes from 0x80 up.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& s : suffixes) {
      // The name must be longer than the suffix. This keeps the subtraction from wrapping below
      // zero and leaves out a name that is nothing but the suffix, such as ".ids". The test runs
      // on the lower-case copy, so suffixes have to be given in lower case, while the name
      // returned keeps its own case and can still be opened.
      if (lower.size() > s.size() && lower.substr(lower.size() - s.size()) == s) {
        out.push_back(name);
        // One matching suffix is enough; without the break a name that fits two of them would be
        // listed twice.
        break;
      }
    }
  }
  closedir(d);
  return out;
}

// The prefix goes before the content of each file, for targets that take a selector or option byte
// ahead of the real data. The "fixture_" in front of the name keeps these seeds apart from the
// hand-made ones in the same target directory.
void seed_fixtures(const std::string& target, const std::string& dir,
                   const std::vector<std::string>& suffixes, const std::string& prefix = "") {
  for (const std::string& name : files_in(dir, suffixes))
    seed(target, "fixture_" + name, prefix + fuzz::read_whole(dir + "/" + name));
}

// Low byte first, so 0x3ED becomes ED 03; bits above the sixteenth are dropped.
std::string u16(uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string u32(uint32_t v) {
  std::string s;
  put_u32(s, v);
  return s;
}

// A plain archive image: files then tilesets, data after the tables.
std::string plain_biff(const std::vector<std::string>& files, const std::vector<std::string>& tiles,
                       uint32_t tile_size) {
  // The header takes 20 bytes, an 8-byte signature and three 32-bit fields, and the last field
  // says that the tables start right behind it at 20.
  std::string out = "BIFFV1  " + u32(static_cast<uint32_t>(files.size())) +
                    u32(static_cast<uint32_t>(tiles.size())) + u32(20);
  // Offsets in the tables count from the start of the image, so the size of both tables must be
  // known before the first entry is written: 16 bytes for a file, 20 for a tileset. Three files
  // and one tileset put the data at 20 + 48 + 20 = 88. Changing the fields of an entry means
  // changing these factors too.
  uint32_t data = static_cast<uint32_t>(20 + 16 * files.size() + 20 * tiles.size());
  std::string body;
  for (size_t i = 0; i < files.size(); ++i) {
    // The offset is taken while body still ends where this file will begin; appending the content
    // first would make the entry point behind its own data.
    out += u32(static_cast<uint32_t>(i)) + u32(data + static_cast<uint32_t>(body.size())) +
           u32(static_cast<uint32_t>(files[i].size())) + u16(0x3ED) + u16(0);
    body += files[i];
  }
  // A tileset's number sits above the low 14 bits and counts from 1, so the first one gets 0x4000
  // and cannot be confused with the small numbers of the files. The entry holds a count of tiles,
  // not of bytes: 64 bytes with a tile size of 16 give 4. tile_size must therefore not be zero
  // when there are tilesets, and it is not used at all when there are none.
  for (size_t i = 0; i < tiles.size(); ++i) {
    out += u32(static_cast<uint32_t>((i + 1) << 14)) + u32(data + static_cast<uint32_t>(body.size())) +
           u32(static_cast<uint32_t>(tiles[i].size() / tile_size)) + u32(tile_size) + u16(1003) +
           u16(0);
    body += tiles[i];
  }
  return out + body;
}

// The real compressed file of an image, cut into blocks of `block` bytes.
std::string compressed_biff(std::string_view image, size_t block) {
  // Encodes the image into the input form of the bifc target and decodes that again, which yields
  // the compressed file itself. The biff target is seeded with this result, the bifc target with
  // the encoded form.
  return fuzz::decode_bifc_input(fuzz::encode_bifc_input(image, block));
}

void key_seeds() {
  seed("key", "empty", encode_key(empty_key()));
  Key key;
  // The three archives differ in path separator, and the last has an empty name and no length. The
  // resources cover the corners of the lookup: AR0100 appears twice with different types, 16383
  // and 63 are the largest values of 14 and 6 bits, and OUT names archive 7 although only three
  // are listed.
  key.biffs = {{1234, "data\\AREA000A.bif", 1}, {99, "data/Items.bif", 3}, {0, "", 0}};
  key.resources = {{"AR0100", 0x3F2, 0, 0, 0}, {"SW1H01", 0x3ED, 5, 0, 1},
                   {"AR0100", 0x3EB, 0, 1, 0}, {"LONGNAME", 0x3F1, 16383, 63, 2},
                   {"OUT", 0x3ED, 0, 0, 7}};
  seed("key", "small", encode_key(key));
  // The two archives pushed here become numbers 3 and 4, which is what ESCAPE and ABS refer to, so
  // the order of these calls matters. One path climbs out of the game folder and one is absolute;
  // the key target checks that any location it is given has a path that is_safe_archive_path
  // accepts.
  key.biffs.push_back({1, "../../etc/passwd", 1});
  key.biffs.push_back({1, "/abs/path.bif", 1});
  key.resources.push_back({"ESCAPE", 0x3ED, 0, 0, 3});
  key.resources.push_back({"ABS", 0x3ED, 0, 0, 4});
  seed("key", "unsafe_paths", encode_key(key));
  const std::string demo = fuzz::fixtures_dir() + "/gemrb-demo";
  seed_fixtures("key", demo, {".key"});
}

void biff_seeds() {
  std::string empty = plain_biff({}, {}, 5120);
  // An empty file between two others gives two table entries with the same data offset. The image
  // is 88 bytes of header and tables plus 369 of data, 457 in all, so blocks of 50 make ten with a
  // short last one, and blocks of 4096 make a single one.
  std::string small = plain_biff({"hello", "", std::string(300, 'x')}, {std::string(64, 't')}, 16);
  std::string tiles = plain_biff({"a"}, {std::string(40, 'p'), std::string(8, 'q')}, 8);
  std::string many;
  std::vector<std::string> parts;
  // Lengths grow by 7 from 0 to 273 with a different letter for neighbouring files, so file
  // boundaries fall at varying places inside the blocks and a wrong offset shows in the content.
  // The image has 6120 bytes, that is 19 blocks of 333 or 12 of 512.
  for (int i = 0; i < 40; ++i) parts.push_back(std::string(static_cast<size_t>(i * 7), static_cast<char>('a' + i % 26)));
  many = plain_biff(parts, {}, 5120);
  seed("biff", "plain_empty", empty);
  seed("biff", "plain_small", small);
  seed("biff", "plain_tiles", tiles);
  seed("biff", "plain_many", many);
  seed("biff", "compressed_small", compressed_biff(small, 50));
  seed("biff", "compressed_many", compressed_biff(many, 333));
  seed("biff", "compressed_empty", compressed_biff(empty, 4096));
  seed("bifc", "empty", fuzz::encode_bifc_input(empty, 4096));
  seed("bifc", "small_one_block", fuzz::encode_bifc_input(small, 4096));
  seed("bifc", "small_blocks", fuzz::encode_bifc_input(small, 7));
  seed("bifc", "tiles", fuzz::encode_bifc_input(tiles, 13));
  seed("bifc", "many", fuzz::encode_bifc_input(many, 512));
}

void tlk_seeds() {
  seed("tlk", "empty", encode_tlk({}));
  // Entries 1 and 4 are equal on purpose, the first and last hold no text, one number is negative,
  // and LONGSND8 is a sound name of eight characters without room for a closing NUL in an
  // eight-byte field.
  Tlk t = {TlkEntry{}, TlkEntry{1, "", 0, 0, "Hello"}, TlkEntry{3, "SND01", 5, -2, "With sound"},
           TlkEntry{7, "LONGSND8", 0, 0, "<CHARNAME> token"}, TlkEntry{1, "", 0, 0, "Hello"},
           TlkEntry{0, "", 0, 0, ""}};
  seed("tlk", "small", encode_tlk(t));
  seed_fixtures("tlk", fuzz::fixtures_dir() + "/gemrb-demo", {".tlk"});
}

void encoded_seeds() {
  // The literal is split because a hex escape takes as many hex digits as follow it: written in
  // one piece, the letter a would become part of the second escape.
  seed("encoded", "short", "\xFF\xFF" "a");
  seed("encoded", "plain", "IDS V1.0\n0 NONE\n");
  seed_fixtures("encoded", fuzz::fixtures_dir() + "/encoded", {".2da", ".ids"});
}

// TRB images laid out by hand ("TARVOTRB", version 1, count, then per entry: number, form
// 0 ByIndex / 1 Literal / 2 ByTranslation, and a value or four length-prefixed texts), so
// that the seeds do not depend on the translation library being built.
std::string trb_text(std::string_view t) { return u32(static_cast<uint32_t>(t.size())) + std::string(t); }

// The form bytes are added as single characters, so that '\0' stays in the string as a byte; as a
// literal "\0" it would add nothing and shift the fields after it. The last seed equals the empty
// table except for its version number.
void trb_seeds() {
  const std::string head = "TARVOTRB" + u32(1);
  seed("trb", "empty", head + u32(0));
  seed("trb", "by_index", head + u32(1) + u32(1) + '\0' + u32(42));
  seed("trb", "by_translation", head + u32(1) + u32(7) + '\2' + u32(3));
  // Two entries with four texts apiece, where an absent sound is a zero length and not a left-out
  // field. The second entry's number has all bits set, which is -1 when read as signed.
  seed("trb", "literals", head + u32(2) + u32(1) + '\1' + trb_text("Hello") + trb_text("") +
                              trb_text("Hello") + trb_text("") + u32(0xFFFFFFFF) + '\1' +
                              trb_text("He") + trb_text("SND01") + trb_text("She") +
                              trb_text("SND02"));
  seed("trb", "bad_version", "TARVOTRB" + u32(2) + u32(0));
}

// Besides well-formed entries there are references to other numbers, negative and hexadecimal
// entry numbers, and a string that is still open at the end of the text. Main gives these sources
// to both the tra and the dlexer target.
const char* kTraSources[] = {
    "@1 = ~Hello~\n@2 = ~Male~ ~Female~\n@3 = ~With~ [SND01] ~sound~ [SND02]\n",
    "// comment\n@10 = \"double\" /* block */ @11 = %percent%\n@12 = ~~~~~long ~ text~~~~~\n",
    "@1 = #5\n@2 = @1\n@-3 = ~negative~\n@0x10 = ~hex~\n",
    "@1 = ~a~ ^ ~b~\n@2 = ~unterminated\n",
    "@1 = !3 ~forced~\n@2 = (AT 5)\n",
};

// The position of the third source matters: it is a TP2 text, and main picks it out by its index 2
// to send it to the tp2 target instead of d. A source inserted before it would need that index
// changed. The last source is only for the lexer's sake: nested comments, number prefixes, and
// -1073741824 and 1073741823, the limits of a signed 31-bit integer.
const char* kDSources[] = {
    "BEGIN ~RIDDLER~\nIF ~True()~ THEN BEGIN 0 SAY ~Hi~\n  IF ~~ THEN REPLY ~Bye~ EXIT\nEND\n",
    ("APPEND ~X~ IF WEIGHT #-1 ~Global(\"a\",\"GLOBAL\",1)~ s1 SAY @1 ++ @2 + s2 END\n"
    "CHAIN IF ~True()~ THEN X c1 ~a~ == Y ~b~ EXIT\n"),
    ("BACKUP ~mymod/backup~\nAUTHOR ~me~\nBEGIN ~Component~\nCOPY ~a/b.itm~ ~override~\n"
    "  WRITE_LONG 0x10 5\n  PATCH_IF (%x% > 3) BEGIN SAY NAME1 @3 END\n"),
    "<<<<<<<< inlined.baf\nIF True() THEN RESPONSE #100 NoAction() END\n>>>>>>>>\n",
    "/* nested /* comment */ still */ 0x7FFFFFFF -1073741824 1073741823 0b101 0o17 1_000",
};

// Numbers at and past the edges: 2147483648 is one more than a signed 32-bit integer holds,
// 0xFFFFFFFF fills 32 bits, and 99999999999 does not fit in them. The fourth source starts with an
// empty line and has no IDS header.
const char* kIdsSources[] = {
    "IDS V1.0\n0 NONE\n1 ONE\n0x10 HEX\n-5 NEG\n2147483648 BIG\n",
    ("IDS V1.0\n0x400F Global(S:Name*,S:Area*,I:Value*)\n0x4023 True()\n"
    "0x400B Allegiance(O:Object*,I:Allegience*EA)\n"),
    "IDS V1.0\n1 ActionOverride(O:Actor*,A:Action*)\n7 CreateCreature(S:NewObject*,P:Location*,I:Face*)\n",
    "\n1 FIRST_LINE_IS_DATA\n2 (PAREN,NAME)\n",
    "IDS V1.0\n0xFFFFFFFF ALL\n99999999999 TOO_BIG\n",
};

// The condition numbers agree with the second IDS source: 16419 is 0x4023, True, and 16399 is
// 0x400F, Global. The middle script is an empty one, and the last has weights and object numbers
// joined directly to their tags, as in 50AC and 30OB.
const char* kBcsSources[] = {
    ("SC\nCR\nCO\nTR\n16419 0 0 0 0 \"\" \"\" OB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\nTR\nCO\n"
    "RS\nRE\n100AC\n3OB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\nOB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\n"
    "OB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\n0 0 0 0 0 0 0 \"\" \"\" AC\nRE\nRS\nCR\nSC\n"),
    "SC\nSC\n",
    ("SC\nCR\nCO\nTR\n16399 0 1 0 0 \"Name\" \"GLOBAL\" OB\n0 0 0 0 0 0 0 0 0 0 0 0 [1.2.3.4] \"\"OB\nTR\n"
    "CO\nRS\nRE\n50AC\n30OB\nOB\nOB\n5 0 0 0 0 \"a\" \"b\" AC\nRE\nRS\nCR\nSC\n"),
};

const char* kBafSources[] = {
    "IF\n  True()\nTHEN\n  RESPONSE #100\n    NoAction()\nEND\n",
    ("IF\n  Global(\"X\",\"GLOBAL\",1)\n  !See([PC])\n  OR(2)\n    HasItem(\"SW1H01\",Myself)\n"
    "    Allegiance(Myself,ENEMY)\nTHEN\n  RESPONSE #50\n    SetGlobal(\"X\",\"GLOBAL\",2)\n"
    "    Attack(NearestEnemyOf(Myself))\n  RESPONSE #50\n    DisplayString(Myself,~Hello~)\n"
    "    CreateCreature(\"RABBIT\",[100.200],0)\nEND\n"),
    ("IF True() THEN RESPONSE #100 ActionOverride(Player1,Wait(3)) "
    "CopyGlobal(\"a\",\"AR0100\",\"b\",\"GLOBAL\") END\n"),
    ("IF See([ENEMY.HUMANOID.DOG.MAGE]) THEN RESPONSE #100 Attack(LastSeenBy(Myself)) END "
    "// comment\n/* block */"),
};

// Pairs of pattern and subject. Groups and alternation are written with backslashes here, so
// "(a|b){2}" is paired with the same text as subject. The nested star over a long run of a without
// a final b is the classic case for runaway backtracking. "[", "\\)" and "\\(open" are unbalanced
// as patterns, yet must compile under the literal flag, which the regex target checks.
const char* kRegexSeeds[][2] = {
    {"abc", "xxabcxx"},
    {"a*b+c?", "aaabbbc\nbc"},
    {"\\(ab\\)\\|\\(cd\\)\\1", "cdcd abab"},
    {"^[a-z_]+$", "hello_world\nSecond"},
    {"[^]a-]x", "]x -x bx"},
    {"\\bword\\b", "a word, words"},
    {"\\(a*\\)*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac"},
    {"\\(\\(\\(x\\)\\)\\)\\3\\2", "xxx"},
    {"*lead\\|+x", "*lead"},
    {"[", ""},
    {"\\)", ""},
    {"\\(open", ""},
    {".\\.\\*\\$\\^\\[\\]\\\\", "a.*$^[]\\"},
    {"(a|b){2}", "(a|b){2}"},
    {"%x%\\|~y~", "~y~"},
};

// A DLG image laid out by hand: 3 states (two with triggers), 4 transitions (reply text,
// journal, trigger, action, an EXTERN to another dialogue, an exit), so that the decompiler's
// seeds reach every kind of transition.
std::string dlg_image_by_hand(uint32_t flags_field) {
  const std::vector<std::string> state_triggers = {"True()", "Global(\"X\",\"GLOBAL\",1)"};
  const std::vector<std::string> trans_triggers = {"See([PC])"};
  const std::vector<std::string> actions = {"SetGlobal(\"X\",\"GLOBAL\",2)\nDisplayString(Myself,1)"};
  // The offsets follow from the entry sizes and must keep the order in which the tables are
  // appended below. The header has 8 + 11 * 4 = 52 bytes, so the states start at 52, the
  // transitions at 100, the state triggers at 228, the transition triggers at 244, the actions at
  // 252 and the texts at 260.
  const uint32_t n_states = 3, n_trans = 4;
  const uint32_t states_at = 52, trans_at = states_at + 16 * n_states;
  const uint32_t st_at = trans_at + 32 * n_trans;
  const uint32_t tt_at = st_at + 8 * static_cast<uint32_t>(state_triggers.size());
  const uint32_t ac_at = tt_at + 8 * static_cast<uint32_t>(trans_triggers.size());
  uint32_t text_at = ac_at + 8 * static_cast<uint32_t>(actions.size());
  std::string out = "DLG V1.0" + u32(n_states) + u32(states_at) + u32(n_trans) + u32(trans_at) +
                    u32(st_at) + u32(static_cast<uint32_t>(state_triggers.size())) + u32(tt_at) +
                    u32(static_cast<uint32_t>(trans_triggers.size())) + u32(ac_at) +
                    u32(static_cast<uint32_t>(actions.size())) + u32(flags_field);
  // states: text, first transition, count, trigger
  out += u32(0) + u32(0) + u32(2) + u32(0);
  out += u32(1) + u32(2) + u32(1) + u32(1);
  // All bits set in the trigger field mark a state without a trigger; 0 would be the first entry
  // of the trigger table.
  out += u32(1) + u32(3) + u32(1) + u32(0xFFFFFFFF);
  // Dialogue names fill exactly 8 bytes, padded with NULs or cut. A name of another length would
  // break the 32-byte transition size on which the offsets rest.
  auto resref = [](std::string s) { s.resize(8, '\0'); return s; };
  // transitions: flags, text, journal, trigger, action, next dialogue, next state
  out += u32(1 | 2 | 4) + u32(1) + u32(0) + u32(0) + u32(0) + resref("FUZZ") + u32(1);
  out += u32(1 | 8 | 16) + u32(0) + u32(1) + u32(0) + u32(0) + resref("") + u32(0);
  out += u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + resref("OTHER") + u32(7);
  out += u32(8 | 32) + u32(0) + u32(0) + u32(0) + u32(0) + resref("") + u32(0);
  std::string texts;
  // The three tables are written one behind the other in the order of their offsets, while their
  // texts gather in one shared area. The position is taken before the text is added: "True()" gets
  // offset 260 and length 6, the next text offset 266.
  for (const auto* table : {&state_triggers, &trans_triggers, &actions}) {
    for (const std::string& t : *table) {
      out += u32(text_at + static_cast<uint32_t>(texts.size())) + u32(static_cast<uint32_t>(t.size()));
      texts += t;
    }
  }
  return out + texts;
}

// Bare patch lists, which main completes in two ways: behind a selector byte for tp2_exec and
// behind a small COPY_EXISTING header for tp2. The order counts, since main chooses the resource
// by index: source 1 runs on a 2DA table, source 4 on a script, the others on an item. The fourth
// list is about arithmetic limits: 0x7FFFFFFF + 1, the smallest 32-bit number divided by zero, and
// a shift by 31.
const char* kTp2Sources[] = {
    // Patch lists: computed offsets and loops over an item, 2DA reads and writes, strings and
    // texts, value expressions at their limits, script conversions, nested patches.
    (
     "READ_LONG 0x64 ext_off READ_SHORT 0x68 ext_n READ_LONG 0x6A fx_off\n"
     "FOR (SET i = 0; i < ext_n; i += 1) BEGIN\n"
     "  WRITE_BYTE (ext_off + i * 56) 3\n"
     "  WRITE_SHORT (ext_off + i * 56 + 0x02) (%i% BOR 0x10)\n"
     "END\n"
     "SET n = 0 WHILE (n < 3) BEGIN INSERT_BYTES (fx_off + n * 48) 48 SET n += 1 END\n"
     "PATCH_IF (ext_n > 0 AND fx_off >= 0x72) THEN BEGIN WRITE_LONG 0x6A (fx_off - 0) END ELSE BEGIN DELETE_BYTES 0 4 END\n"),
    (
     "READ_2DA_ENTRY 1 1 3 min READ_2DA_ENTRY 2 2 3 max\n"
     "SET total = min + max * 2 - (max / 3)\n"
     "SPRINT name ~row_%total%~\n"
     "REPLACE_TEXTUALLY ~FIRST~ ~%name%~\n"
     "SET_2DA_ENTRY 3 1 3 42\n"
     "REPLACE_EVALUATE ~\\([0-9]+\\)~ BEGIN SET x = MATCH1 + 1 END ~%x%~\n"
     "PATCH_PRINT ~total %total%~\n"),
    (
     "SAY 0x0C ~A new name~ SAY 0x10 @5 WRITE_ASCII 0x3A ~SPWI101~ #8\n"
     "READ_ASCII 0x3A res (8)\n"
     "WRITE_EVALUATED_ASCII 0x22 ~%res%~ #8\n"
     "SET v = 5 > 3 WRITE_BYTE 0x18 v\n"
     "READ_STRREF 0x0C text PATCH_IF (~%text%~ STRING_COMPARE_CASE ~x~) BEGIN END\n"
     "SAY_EVALUATED 0x50 ~%res% and %v%~ DESCRIBE_ITEM ~SW1H01~\n"),
    (
     "SET a = 0x7FFFFFFF SET b = a + 1 SET c = 0 - 2147483647 - 1 SET d = c / 0\n"
     "SET e = 1 BLSL 31 SET f = 0 - 1 BASR 3 SET g = NOT 0 SET h = BNOT 5\n"
     "WRITE_LONG (a BAND 0x3F) b WRITE_SHORT 0x10000000 1\n"),
    (
     "REPLACE_TEXTUALLY ~\\(SC\\)~ ~\\1\\1~ DECOMPILE_BCS_TO_BAF\n"
     "REPLACE_TEXTUALLY ~True()~ ~False()~ COMPILE_BAF_TO_BCS EVALUATE_BUFFER\n"),
    (
     "INNER_PATCH ~abc~ BEGIN READ_BYTE 0 x END INNER_PATCH_FILE ~FUZZ.2DA~ BEGIN READ_ASCII 0 h (8) END\n"
     "PATCH_IF FILE_EXISTS_IN_GAME ~fuzz.itm~ BEGIN WRITE_BYTE 0 1 END\n"
     "SET r = RANDOM (1 10) FOR (j = 0; j < 100000; j += 1) BEGIN END\n"),
};

// Whole TP2 files: every header flag, component flag and action kind of the language.
const char* kTp2Files[] = {
    (
     "BACKUP ~mymod/backup~\n"
     "AUTHOR ~me@example.com~\n"
     "ALLOW_MISSING ~x.itm~ ~y.bcs~\n"
     "AUTO_TRA ~mymod/tra/%s~\n"
     "ALWAYS PRINT ~always~ END\n"
     "LANGUAGE ~English~ ~english~ ~mymod/tra/english/setup.tra~\n"
     "LANGUAGE ~Deutsch~ ~german~ ~mymod/tra/english/setup.tra~ ~mymod/tra/german/setup.tra~\n"
     "BEGIN @1 DESIGNATED 10 SUBCOMPONENT @2 REQUIRE_PREDICATE FILE_EXISTS ~chitin.key~ @3\n"
     "  ACTION_IF 3 > 2 AND NOT FILE_EXISTS ~nothere~ THEN BEGIN PRINT ~yes~ END ELSE BEGIN FAIL ~no~ END\n"
     "  COPY_EXISTING ~sw1h01.itm~ ~override~ ~sw1h02.itm~ ~override/copy.itm~\n"
     "    SAY NAME1 @4 WRITE_LONG 0x10 3 IF_SIZE_IS 0x72 BUT_ONLY_IF_IT_CHANGES\n"
     "  COPY_EXISTING_REGEXP GLOB ~^SW.*\\.ITM$~ ~override~ READ_BYTE 0 b\n"
     "  COPY ~mymod/files~ ~override~ REPLACE_TEXTUALLY ~a~ ~b~\n"
     "  COMPILE ~mymod/dialog.d~ ~mymod/script.baf~ USING ~mymod/tra/%LANGUAGE%/dialog.tra~\n"
     "  EXTEND_TOP ~ar0100.bcs~ ~mymod/top.baf~ EXTEND_BOTTOM ~ar0100.bcs~ ~mymod/bottom.baf~\n"
     "  APPEND ~spell.ids~ ~1234 SPWI999~ UNLESS ~SPWI999~\n"
     "  APPEND_COL ~mymod/table.2da~ ~X Y Z~\n"
     "  STRING_SET 5 @6 STRING_SET ~Old text~ ~New text~\n"
     "  MKDIR ~mymod/out~ AT_EXIT ~echo done~ AT_UNINSTALL ~mymod/other.tp2~\n"
     "BEGIN ~Second~ SUBCOMPONENT @2 REQUIRE_COMPONENT ~setup-mymod.tp2~ ~0~ @7 NO_LOG_RECORD\n"
     "  REQUIRE_FILE ~chitin.key~ @8 FORBID_FILE ~override/bad.itm~ @9\n"
     "  COPY_RANDOM (~a.itm~ ~b.itm~) (~c.itm~) RANDOM_SEED 5\n"
     "  ADD_MUSIC ~mymusic~ ~mymod/music.mus~ ADD_PROJECTILE ~mymod/proj.pro~\n"
     "  UNINSTALL ~other.tp2~ 3\n"
     "BEGIN ~Deprecated~ DEPRECATED ~gone~ INSTALL_BY_DEFAULT FORBID_COMPONENT ~x.tp2~ ~1~ @10\n"),
    (
     "BACKUP ~b~ AUTHOR ~a~\n"
     "MENU_STYLE ~2~ ASK_EVERY_COMPONENT SCRIPT_STYLE ~IWD2~\n"
     "BEGIN ~Inline~\n"
     "<<<<<<<< mymod/inline.baf\n"
     "IF True() THEN RESPONSE #100 NoAction() END\n"
     ">>>>>>>>\n"
     "COMPILE ~mymod/inline.baf~\n"
     "COPY_EXISTING ~x.dlg~ ~override~ DECOMPILE_DLG_TO_D REPLACE_TEXTUALLY ~SAY~ ~SAY~ COMPILE_D_TO_DLG\n"
     "ACTION_IF FILE_MD5 ~chitin.key~ ~d41d8cd98f00b204e9800998ecf8427e~ THEN BEGIN END\n"
     "EXTEND_TOP_REGEXP ~^AR.*~ ~mymod/top.baf~\n"
     "STRING_SET_RANGE #5 #9 USING ~mymod/range.tra~\n"),
};

}  // namespace

// The 32-bit little-endian field at `at`.
void set_u32(std::string& b, size_t at, uint32_t v) {
  // Overwrites four bytes in place without a range check, so the string must already reach to at +
  // 4. A value of 226 is stored as E2 00 00 00.
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Items and spells laid out here: a 114-byte header, `abilities` ability headers that share
// the effect blocks, `effects` blocks of assorted opcodes, probabilities and timings.
std::string item_seed(const char* signature, int abilities, int effects) {
  // With two abilities the effect blocks start at 114 + 112 = 226, and six of them end the image
  // at 514. The string gets its full size at once and is zero-filled, so fields not set below read
  // as zero.
  const uint32_t effects_at = 114 + 56 * static_cast<uint32_t>(abilities);
  std::string b(effects_at + 48 * static_cast<size_t>(effects), '\0');
  // The signature must have exactly 8 characters: replace would otherwise change the length of the
  // string and move all that follows away from the offsets computed above.
  b.replace(0, 8, signature);
  set_u32(b, 24, 0x40);
  set_u32(b, 52, 250);
  set_u32(b, 96, 1);
  set_u32(b, 100, 114);
  b[104] = static_cast<char>(abilities);
  set_u32(b, 106, effects_at);
  b[112] = 1;  // one equipped effect
  // Block 0 belongs to the item itself as its equipped effect, so the abilities start at block 1
  // and take the remaining effects - 1. With six effects they all point at blocks 1 to 5. This
  // needs at least one effect; zero would store -1 as the count.
  for (int j = 0; j < abilities; ++j) {
    const size_t h = 114 + 56 * static_cast<size_t>(j);
    b[h + 14] = 1;
    b[h + 22] = 6;
    b[h + 24] = 2;
    b[h + 30] = static_cast<char>(effects - 1);
    b[h + 32] = 1;
    b[h + 38] = 1;
  }
  const int opcodes[] = {0, 12, 101, 139, 7, 318};
  // Fields vary with different periods, 2, 3 and 6, so that neighbouring blocks differ in their
  // combination of values and not just in one field: the value at offset 18, for instance,
  // alternates between 100 and 50 while the one at 12 changes every third block.
  for (int i = 0; i < effects; ++i) {
    const size_t p = effects_at + 48 * static_cast<size_t>(i);
    b[p] = static_cast<char>(opcodes[i % 6]);
    b[p + 2] = static_cast<char>(i % 2);
    set_u32(b, p + 4, static_cast<uint32_t>(i * 3));
    set_u32(b, p + 8, 12);
    b[p + 12] = static_cast<char>(i % 3 == 0 ? 1 : 9);
    b[p + 18] = static_cast<char>(i % 2 == 0 ? 100 : 50);
    b.replace(p + 20, 6, "SPWI10");
    set_u32(b, p + 28, 2);
    set_u32(b, p + 32, 6);
    set_u32(b, p + 36, static_cast<uint32_t>(i % 2));
  }
  return b;
}

void effects_seeds(const std::string& demo) {
  seed("effects", "item", item_seed("ITM V1  ", 2, 6));
  seed("effects", "item_v2", item_seed("ITM V2.0", 1, 3));
  seed("effects", "spell", item_seed("SPL V1  ", 3, 4));
  std::string eff(272, '\0');
  // Both literals matter in length: 16 characters replace 16 bytes, which keeps the image at 272
  // bytes and the fields set below at their places.
  eff.replace(0, 16, "EFF V2.0EFF V2.0");
  set_u32(eff, 16, 139);
  set_u32(eff, 28, 5);
  seed("effects", "eff", eff);
  seed_fixtures("effects", demo + "/override", {".itm", ".spl", ".eff"});
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  out_dir = argv[1];
  make_dirs(out_dir);
  // Messages of the library go to /dev/null while the encoders run; errors of this program are
  // printed to stderr directly. If the open fails, the console simply stays as it was.
  if (FILE* null = std::fopen("/dev/null", "w")) set_console(null);
  const std::string fx = fuzz::fixtures_dir();
  const std::string demo = fx + "/gemrb-demo";

  key_seeds();
  biff_seeds();
  tlk_seeds();
  encoded_seeds();
  effects_seeds(demo);

  for (size_t i = 0; i < std::size(kTraSources); ++i) {
    seed("tra", "src" + std::to_string(i), kTraSources[i]);
    seed("dlexer", "tra" + std::to_string(i), kTraSources[i]);
  }
  trb_seeds();
  for (size_t i = 0; i < std::size(kDSources); ++i) {
    seed("dlexer", "d" + std::to_string(i), kDSources[i]);
    // Index 2 is the TP2 text in the list, so src2 lands in the tp2 folder and the d folder goes
    // from src1 to src3.
    seed(i == 2 ? "tp2" : "d", "src" + std::to_string(i), kDSources[i]);
  }
  seed_fixtures("dlexer", demo + "/override/source", {".d"});
  seed_fixtures("d", demo + "/override/source", {".d"});
  for (size_t i = 0; i < std::size(kTp2Files); ++i) seed("tp2", "file" + std::to_string(i), kTp2Files[i]);
  // The execution target reads a resource byte (0 item, 1 2DA, 2 script) and then the
  // patches of the COPY_EXISTING it is put after.
  for (size_t i = 0; i < std::size(kTp2Sources); ++i) {
    // The byte has to match the kind of resource the list is written for. For the second round the
    // high bit is added, which turns 0, 1 and 2 into 0x80, 0x81 and 0x82.
    const char which = i == 1 ? '\1' : i == 4 ? '\2' : '\0';
    seed("tp2_exec", "patches" + std::to_string(i), std::string(1, which) + kTp2Sources[i]);
    // The same under AUTO_EVAL_STRINGS (the selector's high bit).
    seed("tp2_exec", "auto_eval" + std::to_string(i),
         std::string(1, static_cast<char>(which | 0x80)) + kTp2Sources[i]);
    // The header in front makes a complete TP2 file of the fragment, so the parser gets past the
    // component start and reaches the patches.
    seed("tp2", "patches" + std::to_string(i),
         std::string("BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ COPY_EXISTING ~x.itm~ ~override~\n") +
             kTp2Sources[i]);
  }
  // Variables in the places that only AUTO_EVAL_STRINGS substitutes: patterns, texts, names.
  seed("tp2_exec", "auto_eval_names",
       "\x81SPRINT col ~MAX~ SPRINT pat ~F[A-Z]+~ SPRINT v ~hit~\n"
       "REPLACE_EVALUATE ~%pat%~ BEGIN END ~%v%_%MATCH0%~ READ_2DA_ENTRY 0 1 3 ~%col%_x~\n"
       "WRITE_ASCII 0 ~%v%%v%~ (4) SET ~%v%~ = 3 REPLACE ~%col%~ ~t~ APPEND_FILE ~%v%.txt~\n");
  seed("tp2", "languages",
       "BACKUP ~mod/backup~\nAUTHOR ~me~\nLANGUAGE ~English~ ~english~ ~mod/tra/english/setup.tra~\n"
       "BEGIN @1 DESIGNATED 10\nREQUIRE_FILE ~mod/a.txt~ @2\nACTION_IF FILE_EXISTS ~x~ THEN BEGIN\n"
       "  COPY_EXISTING ~sw1h01.itm~ ~override~ READ_LONG 0x8 x WRITE_LONG 0x8 (x + 1) BUT_ONLY\nEND\n"
       "BEGIN ~Two~ COMPILE ~mod/a.d~ ~mod/b.baf~ EXTEND_TOP ~ar0100.bcs~ ~mod/c.baf~\n");
  // The compile and extend commands in their variants: with one translation file, with several,
  // and with USING followed directly by the next BEGIN, that is by no file name at all.
  seed("tp2", "scripts",
       "BACKUP ~mod/backup~ AUTHOR ~me~ AUTO_TRA ~mod/tra/%s~ AUTO_TRA ~mod/auto~\n"
       "LANGUAGE ~English~ ~english~\n"
       "BEGIN ~Compile~\n"
       "  COMPILE EVALUATE_BUFFER ~mod/d~ ~mod/x.baf~ USING ~mod/tra/%s/a.tra~ ~mod/b.tra~\n"
       "  COMPILE ~mod/y.d~\n"
       "BEGIN ~Extend~\n"
       "  EXTEND_TOP ~ar0100.bcs~ ~mod/top.baf~ REPLACE_TEXTUALLY ~a~ ~b~ USING ~mod/x.tra~\n"
       "  EXTEND_BOTTOM ~%SCRIPT%.bcs~ ~mod/bottom.bcs~\n"
       "  EXTEND_TOP_REGEXP ~ar0[0-9]+~ ~mod/top.baf~ EVALUATE_BUFFER\n"
       "  EXTEND_BOTTOM_REGEXP ~.*\\.bcs~ ~mod/bottom.baf~ USING\n"
       "BEGIN ~Patches~\n"
       "  COPY_EXISTING ~baldur.bcs~ ~override~\n"
       "    REPLACE_BCS_BLOCK ~mod/old.baf~ ~mod/new.baf~\n"
       "    REPLACE_BCS_BLOCK_REGEXP ~mod/old.txt~ ~mod/new.txt~\n"
       "    APPLY_BCS_PATCH ~mod/baldur.patch~\n"
       "    APPLY_BCS_PATCH_OR_COPY ~mod/baldur.patch~ ~mod/baldur.bcs~\n"
       "    DECOMPILE_BCS_TO_BAF REPLACE_TEXTUALLY ~x~ ~y~ COMPILE_BAF_TO_BCS\n"
       "  COPY ~mod/n.d~ ~override/n.dlg~ COMPILE_D_TO_DLG DECOMPILE_DLG_TO_D COMPILE_D_TO_DLG\n");
  // Newer constructs packed into one file: functions, arrays, loops, nested conditions and
  // operators without spaces around them. After COPY the words README and INCLUDE stand where file
  // names go, although both open statements earlier in the same text, so the parser has to tell
  // them apart by position.
  seed("tp2", "today",
       "BACKUP ~mod/backup~ SUPPORT ~forum~ VERSION ~v1~ AUTO_EVAL_STRINGS NO_IF_EVAL_BUG\n"
       "README ~mod/readme-%LANGUAGE%.txt~\n"
       "LANGUAGE ~English~ ~english~ ~mod/tra/english/setup.tra~\n"
       "BEGIN @1 LABEL ~core~ GROUP @9 FORCED_SUBCOMPONENT @8 (GAME_IS ~bg2 tob~)\n"
       "  INCLUDE ~mod/lib.tpa~ LOAD_TRA ~mod/%LANGUAGE%/more.tra~\n"
       "  DEFINE_PATCH_FUNCTION f INT_VAR a = 1 b STR_VAR s = EVAL ~%x%~ RET r RET_ARRAY q BEGIN\n"
       "    ++a --b SET $q(~%a%~ 2) += BYTE_AT 0 TEXT_SPRINT r ~%s%~ PATCH_WARN ~w~\n"
       "  END\n"
       "  OUTER_SET n = 0 OUTER_SPRINT t @3 OUTER_TEXT_SPRINT u ~%t%~\n"
       "  ACTION_DEFINE_ASSOCIATIVE_ARRAY m BEGIN a, b => c d => e END\n"
       "  ACTION_PHP_EACH m AS k => v BEGIN PRINT ~%k_0% %v%~ END\n"
       "  OUTER_FOR (i = 0; i < 3; ++i) BEGIN LAF g INT_VAR x = i STR_VAR y = ~z~ RET w = r END END\n"
       "  ACTION_IF !MOD_IS_INSTALLED ~o.tp2~ (ID_OF_LABEL ~o.tp2~ ~l~) && `n | 1 || n & 2 BEGIN\n"
       "    COPY_EXISTING ~a.bcs~ ~override~ DECOMPILE_AND_PATCH BEGIN REPLACE_TEXTUALLY EXACT_MATCH ~a~ ~b~ END\n"
       "      LPF f INT_VAR a = 2 END BUT_ONLY IF_EXISTS\n"
       "  END ELSE ACTION_IF VARIABLE_IS_SET $m(~a~ ~b~) BEGIN OUTER_WHILE n < 2 BEGIN OUTER_SET n += 1 END END\n"
       "BEGIN @2 REQUIRE_COMPONENT ~mod/setup.tp2~ ID_OF_LABEL ~mod/setup.tp2~ ~core~ @4\n"
       "  COPY README INCLUDE SPRINT VERSION WARN\n"
       "  COPY_EXISTING ~t.2da~ ~override~ COUNT_2DA_ROWS 3 r COUNT_2DA_COLS c PRETTY_PRINT_2DA\n"
       "    COUNT_REGEXP_INSTANCES CASE_SENSITIVE EVALUATE_REGEXP ~x~ n WRITE_ASCIIE 0 ~%n%~ (8)\n"
       "    INNER_PATCH_SAVE s ~abc~ BEGIN PHP_EACH m AS k => v BEGIN LPM mac END END\n"
       "  STRING_SET_EVALUATE n @5 APPEND_OUTER ~x.txt~ ~y~ DELETE ~z~ ADD_JOURNAL EXISTING TITLE (@6) @7 USING ~j.tra~\n");
  // One entry for each way of quoting a file name, plus an entry that stands only in a comment.
  // The install_log target allows at most one entry per two # characters; the 14 in this text set
  // the limit at seven.
  seed("install_log", "quoted_forms",
       "~A.TP2~ #0 #0 // plain\n\"B.TP2\" #1 #2 // double quotes ~with~ tildes\n"
       "%C.TP2% #0 #3\n~~~~~D.TP2~~~~~ #2 #4 // long quotes\n"
       "/* a block\ncomment */ ~E.TP2~ #0x10 #-1 // hex and negative\n"
       "// Recently Uninstalled: ~F.TP2~ #0 #5 // x\n~G.TP2~ #0 #6 // not closed ~\n");
  // The lambda is called on the spot to build 300 entries. Seven file names and three language
  // numbers rotate at different speeds, so MOD0 comes back at entry 7 with language 1 and
  // component 7, between entries of other mods.
  seed("install_log", "many", [] {
    std::string s;
    for (int i = 0; i < 300; ++i) {
      s += "~MOD" + std::to_string(i % 7) + ".TP2~ #" + std::to_string(i % 3) + " #" +
           std::to_string(i) + " // Component " + std::to_string(i) + "\n";
    }
    return s;
  }());
  seed("install_log", "log",
       "// Log of Currently Installed Tarvo Mods\n// The top of the file is the 'oldest' mod\n"
       "// ~TP2_File~ #language_number #component_number // Component Name\n"
       "~SETUP-MOD.TP2~ #0 #0 // First\n~MOD/SETUP-OTHER.TP2~ #1 #20 // Second ~note~\n"
       "// Recently Uninstalled: ~SETUP-MOD.TP2~ #0 #1 // Gone\n\"QUOTED.TP2\" #-1 #1073741823\n");

  for (size_t i = 0; i < std::size(kIdsSources); ++i) seed("ids", "src" + std::to_string(i), kIdsSources[i]);
  seed_fixtures("ids", fx + "/ids-bg2", {".ids"});
  seed_fixtures("ids", demo + "/override", {".ids"});
  // A suffix may be more than an extension: this takes just the names that end in sample.ids and
  // have something before it.
  seed_fixtures("ids", fx + "/encoded", {"sample.ids"});

  seed_fixtures("dlg", demo + "/override", {".dlg"});
  // The tools target reads a selector byte first (0 ARE, 1 CRE, 2 ITM, 3 SPL, 4 STO, 5 DLG).
  seed_fixtures("tools", demo + "/override", {".are"}, std::string("\0", 1));
  seed_fixtures("tools", demo + "/override", {".cre"}, "\1");
  seed_fixtures("tools", demo + "/override", {".itm"}, "\2");
  seed_fixtures("tools", demo + "/override", {".dlg"}, "\5");
  // Selector 6 is followed by plain text instead of a game structure: a byte above 0x7F, quotes, a
  // backslash, an HTML entity and a control character.
  seed("tools", "text", "\6caf\xe9 \"x\" \\ &amp; \x01");
  seed("dlg", "by_hand", dlg_image_by_hand(0));
  seed("dlg", "by_hand_flags", dlg_image_by_hand(3));
  // Cutting at 48 removes the flags field, the last four bytes of the 52-byte header, and
  // everything behind it, while the counts and offsets that remain still describe tables past the
  // end.
  seed("dlg", "by_hand_short_header", dlg_image_by_hand(0).substr(0, 48));
  // The DLG-to-D target reads an option byte first (comments, text, trans, transref, ...).
  for (char bits : {'\0', '\1', '\2', '\4', '\x0C', '\x30', '\x40'}) {
    // The option byte goes into the name as a decimal number, because as a raw character it could
    // be a NUL or unprintable: '\x0C' gives by_hand_12.
    seed("dlg_to_d", "by_hand_" + std::to_string(static_cast<int>(bits)),
         std::string(1, bits) + dlg_image_by_hand(0));
  }
  for (const std::string& name : files_in(demo + "/override", {".dlg"})) {
    seed("dlg_to_d", "fixture_" + name, std::string(1, '\0') + fuzz::read_whole(demo + "/override/" + name));
  }

  for (size_t i = 0; i < std::size(kBcsSources); ++i) seed("bcs", "src" + std::to_string(i), kBcsSources[i]);
  seed_fixtures("bcs", demo + "/override", {".bcs"});
  // The BCS-to-BAF target reads a style and options byte first.
  for (size_t i = 0; i < std::size(kBcsSources); ++i) {
    for (char bits : {'\0', '\1', '\2', '\x0C'}) {
      seed("bcs_to_baf", "src" + std::to_string(i) + "_" + std::to_string(static_cast<int>(bits)),
           std::string(1, bits) + kBcsSources[i]);
    }
  }
  for (const std::string& name : files_in(demo + "/override", {".bcs"})) {
    seed("bcs_to_baf", "fixture_" + name, std::string(1, '\4') + fuzz::read_whole(demo + "/override/" + name));
  }

  // Unified diffs: text, a NUL byte, patch.
  const std::string nul(1, '\0');
  // The separator is a std::string of length one; a "\0" literal would add nothing, and the text
  // and its patch would run together.
  seed("diff", "one_hunk", "a\nb\nc\nd\n" + nul + "--- a\n+++ b\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n");
  seed("diff", "no_newline", "x\ny" + nul + "@@ -1,2 +1,2 @@\n x\n-y\n\\ No newline at end of file\n+z\n\\ No newline at end of file\n");
  seed("diff", "two_hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n" + nul +
                                "@@ -1,2 +1,3 @@\n 1\n+1.5\n 2\n@@ -8,2 +9,1 @@\n 8\n-9\n");
  // The header claims five old lines where the text has one, and a new count that does not fit in
  // 32 bits.
  seed("diff", "bad_counts", "a\n" + nul + "@@ -1,5 +1,99999999999 @@\n a\n");
  seed("diff", "crlf", "a\r\nb\r\n" + nul + "@@ -1 +1 @@\n-a\r\n+c\r\n");

  // Backup records: a selector byte (even UNSETSTR, odd UNINSTALL), then the record.
  seed("records", "uninstall", "\1override/sw1h01.itm\nOVERRIDE/SW1H01.ITM\nmod/x/sw1h01.itm\n"
                               "c/same.txt.~2~\na/same.txt\nb/same.txt\nUNINSTALL.7\n\nlast");
  seed("records", "uninstall_crlf", "\1a\\b\\c.itm\r\nc.itm\r\n");
  {
    // The count of 2 must agree with the number of indexes in the loop. A change is an index and
    // two equal-shaped sides of 27 bytes, so the record has 17 + 4 + 2 * 58 = 137 bytes. The
    // records target demands that whatever decodes also encodes back to the same bytes, so the
    // lengths before "SND01" and "text" must be exact.
    std::string rec = "TARVO UNSETSTR 1\n" + u32(2);
    for (uint32_t index : {5u, 0xFFFFFFFFu}) {
      rec += u32(index);
      for (int side = 0; side < 2; ++side) {
        rec += u16(7) + u32(0) + u32(0) + u32(5) + "SND01" + u32(4) + "text";
      }
    }
    seed("records", "unsetstr", std::string(1, '\0') + rec);
  }

  // --tlkmerge: a TLK file to merge.
  seed("tlkmerge", "small", encode_tlk({TlkEntry{1, "", 0, 0, "Merged"}, TlkEntry{3, "SND", 1, 2, "two"},
                                        TlkEntry{1, "", 0, 0, "beyond the table"}}));
  seed("tlkmerge", "empty", encode_tlk({}));

  // The BAF target reads a style byte first (0 BG, 1 IWD2, 2 PST).
  for (size_t i = 0; i < std::size(kBafSources); ++i) {
    seed("baf", "bg" + std::to_string(i), std::string("\0", 1) + kBafSources[i]);
    seed("baf", "iwd2_" + std::to_string(i), std::string("\1", 1) + kBafSources[i]);
  }
  seed_fixtures("baf", demo + "/override/source", {".baf"}, std::string("\0", 1));

  // The regex target reads a flags byte (1 ignore case, 2 literal, 4 quoted check), then the
  // pattern up to a NUL byte, then the subject.
  for (size_t i = 0; i < std::size(kRegexSeeds); ++i) {
    // The target cuts at the first NUL, so a pattern in the list cannot hold one itself.
    const std::string body = std::string(kRegexSeeds[i][0]) + std::string("\0", 1) + kRegexSeeds[i][1];
    // The same pair is written under three flag bytes: 0, then 5, which is ignore case plus the
    // bit 4, and 2 for literal.
    seed("regex", "p" + std::to_string(i), std::string("\0", 1) + body);
    seed("regex", "p" + std::to_string(i) + "_icase", std::string("\5", 1) + body);
    seed("regex", "p" + std::to_string(i) + "_literal", std::string("\2", 1) + body);
  }
  // The structure-patch target reads a byte of argument variants, then the file.
  for (char knob : {'\0', '\x09', '\x3B', '\xF6'}) {
    const std::string k(1, knob);
    // Without the cast to unsigned char, '\xF6' would come out as -10 where char is signed; with
    // it the name ends in 246.
    const std::string n = std::to_string(static_cast<unsigned char>(knob));
    for (bool v : {false, true}) {
      const std::string tag = (v ? "_b" : "_a") + n;
      seed("structure", "cre" + tag, k + fuzz::sample_cre(v));
      seed("structure", "are" + tag, k + fuzz::sample_are(v, v ? 1 : 0));
      seed("structure", "gam" + tag, k + fuzz::sample_gam(v));
    }
    // This sample has no variant, so it stands outside the inner loop and is written once per knob
    // byte. A knob thus gives 2 * 3 + 1 = 7 seeds, 28 for the four.
    seed("structure", "sto" + n, k + fuzz::sample_sto());
  }
  // Reached only if all files passed their check, since seed ends the program otherwise. Files
  // that an earlier run left in the directory are neither removed nor counted.
  std::printf("%d seed files written to %s\n", written, out_dir.c_str());
  return 0;
}
