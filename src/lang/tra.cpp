/*
 * Turns translation sources into entry lists and moves those lists between text, a binary image
 * and the table in force. Text passes through a lexer, a session and run_parser, and the caller
 * then takes the result field that matches its start token. Binary input passes through
 * decode_trb, which throws rather than return a partial list. load_translation_file chooses
 * between the two by extension and adds the entries to the table, while trbify goes from text to a
 * binary file. encode_trb and decode_trb mirror each other field by field, so a layout change has
 * to be made in both.
 */
#include "lang/tra.h"

#include <cctype>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/timings.h"
#include "lang/dlexer.h"
#include "dparser.tab.hpp"
#include "resources/game.h"

namespace tarvo {

namespace {

using dparse::Dparser;

// Fills `result` through the reference given to the parser. Failure leaves by exception, so
// callers read `result` only after a successful parse.
void run_parser(std::string_view contents, dparse::Session& session,
                dparse::DparseResult& result) {
  Dparser parser(session, result);
  // Every syntax error throws from Dparser::error; a non-zero result is the parser giving up
  // for another reason (its stack exhausted).
  if (parser.parse() != 0) parse_error("parse error");
  (void)contents;
}

// ---- TRB image ----
//
//   "TARVOTRB"                      magic
//   u32 version (1), u32 count
//   count entries:
//     i32 number, u8 form (0 ByIndex, 1 Literal, 2 ByTranslation)
//     ByIndex, ByTranslation: i32 value
//     Literal: four texts (male, male sound, female, female sound), each u32 length + bytes
// Nothing may follow the last entry.

constexpr std::string_view kTrbMagic = "TARVOTRB";
constexpr uint32_t kTrbVersion = 1;

void put_u32(std::string& out, uint32_t x) { out += bytes_of_i32(static_cast<int64_t>(x)); }

void put_text(std::string& out, const std::string& s) {
  put_u32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// A forward cursor over the image. Each read calls need() before it moves, so pos_ never passes
// the end and remaining() cannot wrap. The path is held by reference and must outlive the reader.
class TrbReader {
 public:
  TrbReader(const std::string& path, std::string_view bytes) : path_(path), bytes_(bytes) {}

  uint32_t u32() {
    need(4);
    uint32_t v = read_u32(bytes_, static_cast<int64_t>(pos_));
    pos_ += 4;
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint8_t u8() {
    need(1);
    return read_u8(bytes_, static_cast<int64_t>(pos_++));
  }
  std::string text() {
    uint32_t n = u32();
    // Checked before the copy because substr would silently clip a length that runs past the end.
    need(n);
    std::string s(bytes_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  size_t remaining() const { return bytes_.size() - pos_; }
  [[noreturn]] void fail(const std::string& why) const {
    throw Error("[" + path_ + "] is not a valid TRB file: " + why);
  }

 private:
  void need(size_t n) const {
    // Compares with what is left instead of adding to pos_, which could overflow. With 2 bytes
    // left, u32() asks for 4 and fails.
    if (remaining() < n) fail("truncated");
  }
  const std::string& path_;
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace

TraEntries parse_tra_text(std::string_view contents, TextState& state) {
  dparse::Dlexer lexer(contents);
  dparse::Session session{lexer, &state, Dparser::token::TOK_START_TRA, true};
  dparse::DparseResult result;
  run_parser(contents, session, result);
  // A member of a local is not moved implicitly on return; without the move the whole list would
  // be copied.
  return std::move(result.tra);
}

TraEntries parse_tra(const std::string& path, TextState& state) {
  return parse_file(path, "parsing .tra files",
                    [&](std::string_view contents) { return parse_tra_text(contents, state); });
}

TextRef parse_text_ref_text(std::string_view contents, TextState& state,
                            bool resolve_translations) {
  dparse::Dlexer lexer(contents);
  dparse::Session session{lexer, &state, Dparser::token::TOK_START_TEXT_REF,
                          resolve_translations};
  dparse::DparseResult result;
  run_parser(contents, session, result);
  return std::move(result.text_ref);
}

std::string encode_trb(const TraEntries& entries) {
  std::string out(kTrbMagic);
  put_u32(out, kTrbVersion);
  put_u32(out, static_cast<uint32_t>(entries.size()));
  for (const TraEntry& e : entries) {
    out += bytes_of_i32(e.number);
    if (e.text.is_literal()) {
      out.push_back('\1');
      const LiteralText& t = e.text.text();
      put_text(out, t.male);
      put_text(out, t.male_sound);
      put_text(out, t.female);
      put_text(out, t.female_sound);
    } else {
      // These form bytes, and the 1 above, are the cases decode_trb switches on.
      out.push_back(e.text.is_by_index() ? '\0' : '\2');
      out += bytes_of_i32(e.text.number());
    }
  }
  return out;
}

TraEntries decode_trb(const std::string& path, std::string_view bytes) {
  TrbReader in(path, bytes);
  if (bytes.substr(0, kTrbMagic.size()) != kTrbMagic) in.fail("no TRB header");
  // The magic matched, so `bytes` holds at least 8 bytes and this substr cannot throw.
  std::string_view rest = bytes.substr(kTrbMagic.size());
  TrbReader body(path, rest);
  uint32_t version = body.u32();
  if (version != kTrbVersion) body.fail(strprintf("unknown version %u", version));
  // The smallest entry is 4 bytes of number, 1 of form and 4 of value. With 20 bytes left, a count
  // of 2 passes (20 / 9 = 2) and 3 is refused; dividing also avoids overflow in count * 9.
  uint32_t count = body.u32();
  // Each entry takes at least 9 bytes: a count beyond that is corrupt, not a reason to
  // reserve gigabytes.
  if (count > body.remaining() / 9) body.fail("truncated");
  TraEntries entries;
  entries.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    TraEntry e;
    e.number = body.i32();
    switch (body.u8()) {
      case 0:
        e.text = TextRef::by_index(body.i32());
        break;
      case 2:
        e.text = TextRef::by_translation(body.i32());
        break;
      case 1: {
        LiteralText t;
        // Separate statements fix the order of the reads, which has to match the order encode_trb
        // writes.
        t.male = body.text();
        t.male_sound = body.text();
        t.female = body.text();
        t.female_sound = body.text();
        e.text = TextRef::literal(std::move(t));
        break;
      }
      default:
        body.fail(strprintf("unknown text form in entry %u", k));
    }
    entries.push_back(std::move(e));
  }
  if (body.remaining() != 0) body.fail("bytes after the last entry");
  return entries;
}

TraEntries read_trb(const std::string& path) { return decode_trb(path, load_file(path)); }

std::string trb_path_for(const std::string& tra_path) {
  auto [base, ext] = split_extension(tra_path);
  return base + ".trb";
}

size_t load_translation_file(const std::string& path, TextState& state) {
  std::string ext = split_extension(path).second;
  // Folds only this copy, so "x.Trb" is read as TRB while `path` keeps its spelling. The unsigned
  // char cast is needed because toupper is undefined for negative values other than EOF.
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  TraEntries entries;
  if (ext == "TRB") {
    entries = timed("parsing .trb files", [&] { return read_trb(path); });
  } else {
    entries = parse_tra(path, state);
  }
  log_or_print("[%s] has %d translation strings\n", path.c_str(), static_cast<int>(entries.size()));
  timed("adding translation strings", [&] { add_translations(state, entries); });
  return entries.size();
}

void load_translation_files(const std::vector<std::string>& paths, TextState& state) {
  for (const std::string& path : paths) {
    // A path counts as present when it is on disk or among the inlined files.
    if (file_exists(path) || find_inlined_file(path) != nullptr) load_translation_file(path, state);
  }
}

void test_translations(GameContext& game, TextState& state, FILE* out) {
  const TranslationTable* table = translations_in_force(state);
  if (table == nullptr) return;
  for (int32_t n : table->numbers()) {
    // Resolving may queue strings but never changes the table itself.
    StrRef r = resolve_text_ref(game, state, *table->find(n));
    // The sign is tested before the cast to unsigned. With 100 dialog entries, 99 is printed and
    // 100 is not.
    if (r >= 0 && static_cast<size_t>(r) < game.dialog.size()) {
      fprintf(out, "@%d is #%d\n", static_cast<int>(n), static_cast<int>(r));
    }
  }
  fflush(out);
}

std::string trbify(const std::string& tra_path, TextState& state) {
  // Parsing comes first, so a syntax error throws before the output file is written.
  TraEntries entries = parse_tra(tra_path, state);
  log_or_print("[%s] has %d translation strings\n", tra_path.c_str(),
               static_cast<int>(entries.size()));
  std::string out = trb_path_for(tra_path);
  write_file(out, encode_trb(entries));
  return out;
}

}  // namespace tarvo
