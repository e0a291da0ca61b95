/*
 * Runs TP2 patches over a file held in memory as a string. A patch that reads a field goes through
 * read_step to Reader, which sees the buffer as const and sets a variable; the others go to
 * Applier, which may change the buffer. apply_patches walks a list in order, so a later patch sees
 * the bytes and variables left by earlier ones, and blocks, loops and inner patches call it
 * recursively. BufferInUse points env at the buffer being worked on and puts the outer one back
 * afterwards. Kinds without code here are offered to env.patch_handlers, and one that no handler
 * takes is an error.
 */
#include "installer/patches.h"

#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/regex.h"
#include "base/timings.h"
#include "base/vars.h"
#include "installer/mod_actions.h"
#include "installer/structure_patches.h"
#include "installer/values.h"
#include "resources/game.h"
#include "resources/strings.h"

namespace tarvo {
namespace {

using namespace tp2;

// No patch may grow a buffer past this (a mod's INSERT_BYTES of two billion bytes must fail
// cleanly, not exhaust the memory).
constexpr int64_t kMaxBufferSize = int64_t{1} << 28;

// The two phase names under which timed() charges the work: reads under the first, everything else
// under the second.
const std::string kReadPhase = "READ_*";
const std::string kMainPhase = "process_patch2";

// Prints bytes exactly, NUL bytes included (a description may be binary).
void print_raw(std::string_view bytes) {
  // "%.*s" stops at a NUL, so each run between NULs is printed by itself and each NUL goes through
  // "%c". The bytes a, NUL, b take three calls.
  size_t i = 0;
  while (i < bytes.size()) {
    size_t nul = bytes.find('\0', i);
    size_t end = nul == std::string_view::npos ? bytes.size() : nul;
    if (end > i) log_and_print("%.*s", static_cast<int>(end - i), bytes.data() + i);
    if (nul == std::string_view::npos) break;
    log_and_print("%c", 0);
    i = nul + 1;
  }
}

// Zero bytes at the very end are in bounds: in a 10-byte buffer offset 10 with n 0 passes, as does
// offset 8 with n 2, while offset 9 with n 2 fails. A negative offset or length fails before the
// sum is looked at.
bool in_bounds(int64_t size, int64_t off, int64_t n) {
  return off >= 0 && n >= 0 && off + n <= size;
}

// The bounds rule of every fixed-width write. `description` is computed only for the message.
template <class Description>
void check_write(const std::string& file, const std::string& buf, int64_t off, int64_t n,
                 const Description& description) {
  // Returns quietly when the write fits; otherwise the message is logged first and the Error ends
  // the patch before a byte has changed. The description is raw bytes, hence print_raw.
  int64_t size = static_cast<int64_t>(buf.size());
  if (in_bounds(size, off, n)) return;
  log_and_print("ERROR: illegal %d-byte write (", static_cast<int>(n));
  print_raw(description());
  log_and_print(") offset %d of %d-byte file %s\n", static_cast<int>(off), static_cast<int>(size),
                file.c_str());
  throw Error(file + ": write out of bounds");
}

// Overwrites without changing the buffer's length, provided the caller has checked the bounds.
// Past the end std::string::replace would shorten the replaced range and so make the buffer
// longer.
void store(std::string& buf, int64_t off, std::string_view bytes) {
  buf.replace(static_cast<size_t>(off), bytes.size(), bytes.data(), bytes.size());
}

// Whether a read is possible; prints the illegal-read line and fails when it is not and
// there is no default.
bool check_read(const std::string& file, const std::string& buf, int64_t off, int64_t n,
                bool has_default) {
  // A false result means that the caller must use its default. That makes dereferencing
  // default_value after false valid, since without a default this throws.
  int64_t size = static_cast<int64_t>(buf.size());
  if (in_bounds(size, off, n)) return true;
  if (has_default) return false;
  log_and_print("ERROR: illegal %d-byte read from offset %d of %d-byte file %s\n",
                static_cast<int>(n), static_cast<int>(off), static_cast<int>(size), file.c_str());
  throw Error(file + ": read out of bounds");
}

// Patches that can work out the new size call this before growing the buffer. REPLACE,
// REPLACE_TEXTUALLY and EVALUATE_BUFFER learn the size from the result, so they call it
// afterwards.
void check_size(const std::string& what, int64_t size) {
  if (size > kMaxBufferSize) {
    throw Error(strprintf("%s would make a %lld-byte buffer (at most %lld bytes)", what.c_str(),
                          static_cast<long long>(size), static_cast<long long>(kMaxBufferSize)));
  }
}

// The end of the line for a patch that has no code here and that no handler accepted.
[[noreturn]] void unsupported(const Tp2Patch& patch) {
  throw Error(std::string(tp2_keyword(patch)) + " is not supported in this build");
}

// Patches that never change the buffer they are applied to (so REPLACE_EVALUATE can run them
// on its buffer without a copy).
bool keeps_buffer(const std::vector<Tp2Patch>& patches);
bool keeps_buffer(const Tp2Patch& p) {
  return std::visit(
      [](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        // INNER_PATCH and INNER_PATCH_FILE count as keeping the buffer because they patch a string
        // of their own, and INNER_ACTION is not given the buffer at all.
        if constexpr (std::is_same_v<T, Read> || std::is_same_v<T, ReadAscii> ||
                      std::is_same_v<T, ReadStrref> || std::is_same_v<T, Assign> ||
                      std::is_same_v<T, Sprint> || std::is_same_v<T, Snprint> ||
                      std::is_same_v<T, PatchPrint> || std::is_same_v<T, InnerAction> ||
                      std::is_same_v<T, InnerPatch> || std::is_same_v<T, InnerPatchFile>) {
          return true;
        } else if constexpr (std::is_same_v<T, PatchIf>) {
          // Which branch will run is not known yet, so both must leave the buffer alone.
          return keeps_buffer(x.then_patches) && keeps_buffer(x.else_patches);
        } else if constexpr (std::is_same_v<T, While>) {
          return keeps_buffer(x.body);
        } else if constexpr (std::is_same_v<T, For>) {
          return keeps_buffer(x.init) && keeps_buffer(x.body) && keeps_buffer(x.step);
        } else {
          // Any other kind is taken to change the buffer, which costs a copy at worst. A changing
          // patch wrongly listed above would shift bytes in REPLACE_EVALUATE between its search
          // and its replacement, and the match position would no longer fit.
          return false;
        }
      },
      p.v);
}
bool keeps_buffer(const std::vector<Tp2Patch>& patches) {
  // An empty list keeps the buffer, so a block without an else part is judged by its then part
  // alone.
  for (const Tp2Patch& p : patches) {
    if (!keeps_buffer(p)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- read step

struct Reader {
  // Reader lives for one std::visit and borrows everything by reference. The const buffer is what
  // lets read_patches run on data that must not change.
  TpEnv& env;
  const std::string& file;
  const std::string& buf;
  const Tp2Patch& patch;

  void operator()(const Read& x) const {
    int64_t off = eval_value(env, x.offset);
    // The field width in bytes, used for the bounds check; signed and unsigned kinds of one size
    // share it.
    int n = x.kind == ReadKind::Byte || x.kind == ReadKind::SByte     ? 1
            : x.kind == ReadKind::Short || x.kind == ReadKind::SShort ? 2
                                                                      : 4;
    int32_t value = 0;
    // The default is evaluated only when the field does not fit, so its expression has no effect
    // on a read that succeeds.
    if (!check_read(file, buf, off, n, x.default_value.has_value())) {
      value = eval_value(env, *x.default_value);
    } else {
      switch (x.kind) {
        case ReadKind::Byte: value = read_u8(buf, off); break;
        // The signed kinds reinterpret the same bits: a byte of 255 is stored as 255 by Byte and
        // as -1 by SByte.
        case ReadKind::SByte: value = signed8(read_u8(buf, off)); break;
        case ReadKind::Short: value = read_u16(buf, off); break;
        case ReadKind::SShort: value = signed16(read_u16(buf, off)); break;
        case ReadKind::Long: value = read_i32(buf, off); break;
      }
    }
    env.vars.set_var_int(string_arg(env, x.var), value);
  }

  void operator()(const ReadAscii& x) const {
    int64_t off = eval_value(env, x.offset);
    // Without a length the field is 8 bytes and goes through read_text_field; with one, exactly
    // that many raw bytes are taken. The bounds check covers the full length in both cases, so a
    // short text near the end of the file still fails or takes the default.
    int64_t n = x.length ? eval_value(env, *x.length) : 8;
    std::string value;
    if (!check_read(file, buf, off, n, x.default_value.has_value())) {
      value = env.vars.substitute_vars(*x.default_value);
    } else if (x.length) {
      value = std::string(slice(buf, off, n));
    } else {
      value = read_text_field(buf, off, n);
    }
    env.vars.set_var_string(string_arg(env, x.var), value);
  }

  void operator()(const ReadStrref& x) const {
    int64_t off = eval_value(env, x.offset);
    std::string value;
    if (!check_read(file, buf, off, 4, x.default_value.has_value())) {
      value = string_arg(env, *x.default_value);
    } else {
      // The four bytes are a string number, and the variable receives the text it stands for, not
      // the number.
      value = text_of_strref(env.game, env.text, read_i32(buf, off));
    }
    env.vars.set_var_string(string_arg(env, x.var), value);
  }

  void operator()(const Read2daEntry&) const {
    // Handlers are asked in order and the first to return true ends the search. They receive the
    // whole patch, as the visited alternative alone is not what their interface takes.
    for (PatchHandler* h : env.patch_handlers) {
      if (h->read_step(env, file, buf, patch)) return;
    }
    unsupported(patch);
  }

  // std::visit needs an overload for every alternative. read_step lets only read patches through,
  // so this one merely completes the set.
  void operator()(const auto&) const {}
};

// Makes the buffer being patched the one that BYTE_AT and its kin read, for one patch list.
class BufferInUse {
 public:
  // Keeps the addresses of both strings, so name and buffer must outlive this object. Since it
  // points at the string object, later changes to its contents, even a reallocation, are seen
  // through env.buffer.
  BufferInUse(TpEnv& env, const std::string& name, const std::string& buffer)
      : env_(env), buffer_(std::exchange(env.buffer, &buffer)),
        name_(std::exchange(env.buffer_name, &name)) {}
  ~BufferInUse() {
    // Runs on exceptions too, so a failed inner patch list does not leave env pointing at a string
    // that is gone.
    env_.buffer = buffer_;
    env_.buffer_name = name_;
  }
  // A copy would restore the old pointers a second time, possibly while another buffer is in use.
  BufferInUse(const BufferInUse&) = delete;
  BufferInUse& operator=(const BufferInUse&) = delete;

 private:
  TpEnv& env_;
  // The pointers found in env on entry, put back in reverse nesting order as the guards end.
  const std::string* buffer_;
  const std::string* name_;
};

// Must name the same kinds as Reader's own overloads. A read patch left out here would reach
// Applier, whose overloads for reads do nothing, and its variable would silently stay unset.
bool is_read_patch(const Tp2Patch& p) {
  return std::holds_alternative<Read>(p.v) || std::holds_alternative<ReadAscii>(p.v) ||
         std::holds_alternative<ReadStrref>(p.v) || std::holds_alternative<Read2daEntry>(p.v);
}

// ---------------------------------------------------------------- main step

// The words of a structure patch as it uses them under AUTO_EVAL_STRINGS (the item names of
// ADD_CRE_ITEM and ADD_STORE_ITEM are substituted by the patches themselves).
AddKnownSpell with_string_args(const TpEnv& env, AddKnownSpell x) {
  // The patch is taken by value, so the parsed tree keeps its words as written and can be applied
  // again when the variables hold other values. The overloads below rely on the same copy.
  x.spell = string_arg(env, x.spell);
  x.type = string_arg(env, x.type);
  return x;
}
RemoveKnownSpell with_string_args(const TpEnv& env, RemoveKnownSpell x) {
  x.spells = string_args(env, x.spells);
  return x;
}
AddCreItem with_string_args(const TpEnv& env, AddCreItem x) {
  x.flags = string_arg(env, x.flags);
  x.slot = string_arg(env, x.slot);
  return x;
}
AddStoreItem with_string_args(const TpEnv& env, AddStoreItem x) {
  x.flags = string_arg(env, x.flags);
  // A supply that was not given stays absent instead of becoming an empty text.
  if (x.supply) x.supply = string_arg(env, *x.supply);
  return x;
}
AddMapNote with_string_args(const TpEnv& env, AddMapNote x) {
  x.colour = string_arg(env, x.colour);
  return x;
}
PatchGam with_string_args(const TpEnv& env, PatchGam x) {
  x.creature = string_arg(env, x.creature);
  x.area = string_arg(env, x.area);
  return x;
}

struct Applier {
  // Like Reader, made for a single visit, but the buffer is writable and changes are made directly
  // in the caller's string.
  TpEnv& env;
  const std::string& file;
  std::string& buf;
  const Tp2Patch& patch;

  // Signed, so that comparisons with offsets and counts that may be negative are not done in
  // unsigned arithmetic.
  int64_t size() const { return static_cast<int64_t>(buf.size()); }

  // The read patches did their work in the read step.
  void operator()(const Read&) const {}
  void operator()(const ReadAscii&) const {}
  void operator()(const ReadStrref&) const {}
  void operator()(const Read2daEntry&) const {}

  void operator()(const Write& x) const {
    int64_t off = eval_value(env, x.offset);
    int64_t value = eval_value(env, x.value);
    switch (x.kind) {
      case WriteKind::Byte: {
        // Negative values wrap once: -1 is written as 255 and -256 as 0. After that -257 is still
        // negative (-1) and 256 is too large, so both are refused before the offset is checked.
        int64_t b = value < 0 ? value + 256 : value;
        if (b < 0 || b > 255) {
          throw Error(strprintf("WRITE_BYTE value %lld does not fit in a byte (-256 to 255)",
                                static_cast<long long>(value)));
        }
        check_write(file, buf, off, 1, [&] { return std::string(1, static_cast<char>(b)); });
        buf[static_cast<size_t>(off)] = static_cast<char>(b);
        break;
      }
      case WriteKind::Short:
        check_write(file, buf, off, 2, [&] { return bytes_of_u16(static_cast<uint32_t>(value)); });
        write_u16(buf, off, value);
        break;
      case WriteKind::Long:
        check_write(file, buf, off, 4, [&] { return bytes_of_i32(value); });
        write_i32(buf, off, value);
        break;
    }
  }

  void operator()(const WriteAscii& x) const {
    int64_t off = eval_value(env, x.offset);
    std::string text = x.evaluate ? env.vars.substitute_vars(x.text) : string_arg(env, x.text);
    std::optional<int32_t> length = x.length;
    // A length given as an expression takes precedence over a constant one. With neither, exactly
    // the bytes of the text are written.
    if (x.length_value) length = eval_value(env, *x.length_value);
    if (length) {
      if (*length < 0) throw Error(strprintf("WRITE_ASCII field length %d is negative", *length));
      text = fixed_field(text, static_cast<size_t>(*length));
    }
    // Checked after fixed_field, since the field's final size and not the length of the original
    // text decides how much is overwritten.
    check_write(file, buf, off, static_cast<int64_t>(text.size()), [&] { return text; });
    store(buf, off, text);
  }

  template <class Description>
  void write_strref(int64_t off, StrRef n, const Description& description) const {
    // Common end of SAY and SAY_EVALUATED: a string number fills four bytes, while the callable
    // supplies the readable text should the write be refused.
    check_write(file, buf, off, 4, description);
    write_i32(buf, off, n);
  }

  void operator()(const Say& x) const {
    int64_t off = eval_value(env, x.offset);
    StrRef n = 0;
    try {
      // The text is resolved before the offset is checked, so an unresolvable text is reported
      // even where the write would also have failed. The original error is replaced by a short one
      // once the message is logged.
      n = resolve_text_ref(env.game, env.text, x.text);
    } catch (const Error&) {
      log_and_print("ERROR: cannot resolve SAY patch\n");
      throw Error("resolve");
    }
    write_strref(off, n, [&] { return text_of_text_ref(env.game, env.text, x.text); });
  }

  void operator()(const SayEvaluated& x) const {
    int64_t off = eval_value(env, x.offset);
    // Variables are filled in first and the result becomes a literal text. If the write is out of
    // bounds, the message shows the text as it was written, before substitution.
    std::string text = env.vars.substitute_vars(x.text);
    StrRef n = 0;
    try {
      n = resolve_text_ref(env.game, env.text, TextRef::literal(LiteralText{text, "", text, ""}));
    } catch (const Error&) {
      log_and_print("ERROR: cannot resolve SAY_EVALUATED patch\n");
      throw Error("SAY_EVALUATED resolve");
    }
    write_strref(off, n, [&] { return x.text; });
  }

  void operator()(const Replace& x) const {
    StrRef n = 0;
    try {
      // Resolved before the search, so a bad text fails the patch even when the pattern occurs
      // nowhere.
      n = resolve_text_ref(env.game, env.text, x.text);
    } catch (const Error&) {
      log_and_print("ERROR: cannot resolve REPLACE patch\n");
      throw Error("resolve");
    }
    Regex re = Regex::get(string_arg(env, x.pattern), RegexFlags::ignore_case);
    std::string number = std::to_string(n);
    // Each match becomes the string number in decimal digits. Without a match the buffer is left
    // as it is and no new string is built.
    if (re.found_in(buf)) buf = re.replace_all(buf, number);
    check_size("REPLACE", size());
  }

  void operator()(const ReplaceTextually& x) const {
    // The exact form adds the literal flag, so characters special to regular expressions match
    // themselves; case is ignored either way.
    Regex re = Regex::get(env.vars.substitute_vars(x.pattern),
                          x.exact ? RegexFlags::ignore_case | RegexFlags::literal
                                  : RegexFlags::ignore_case);
    std::string templ = env.vars.substitute_vars(x.replacement);
    buf = re.replace_all(buf, templ);
    check_size("REPLACE_TEXTUALLY", size());
  }

  void operator()(const ReplaceEvaluate& x) const {
    const std::string pattern = string_arg(env, x.pattern);
    Regex re = Regex::get(pattern);
    // Decided once for the whole patch list. When it is false, each match costs a full copy of the
    // buffer.
    const bool in_place = keeps_buffer(x.patches);
    // Termination: a match in text this patch inserted, or at an original position already
    // matched, is a rematch. Matches at ever later original positions are bounded by the
    // original length; a run of rematches with no fresh match between them by
    // env.max_rematches: only a replacement that keeps recreating the pattern makes one that
    // long (a number replaced by a number is matched again a digit later, once per number).
    const int64_t original_size = static_cast<int64_t>(buf.size());
    int64_t rematches = 0;
    // Starts at -1 so that a match at position 0 counts as fresh.
    int64_t last_original = -1;  // original position of the last fresh match
    size_t start = 0;
    size_t inserted_end = 0;  // end of the text the last replacement inserted
    for (;;) {
      std::optional<Match> m = re.search(buf, start);
      if (!m) break;
      size_t pos = m->start();
      // Text after the last insertion is original text shifted by the growth so far.
      int64_t original =
          static_cast<int64_t>(pos) - (static_cast<int64_t>(buf.size()) - original_size);
      // Both tests are needed, because a shorter replacement inside inserted text moves
      // inserted_end back. Say a one-byte buffer became "2111" and the 1 at position 1 was then
      // replaced by 5. The match at 2 is not before inserted_end, which is 2, but its original
      // position works out as 2 - (4 - 1) = -1, so it counts as a rematch.
      bool fresh = pos >= inserted_end && original > last_original;
      if (fresh) {
        last_original = original;
        rematches = 0;
      } else if (++rematches > env.max_rematches) {
        throw Error(
            strprintf("REPLACE_EVALUATE ~%s~ in %s: the replacement keeps recreating "
                      "the pattern (more than %lld matches in a row in replaced text); stopping",
                      pattern.c_str(), file.c_str(), static_cast<long long>(env.max_rematches)));
      }
      // MATCH0 is the whole match and MATCH1 to MATCH20 are the groups, set before the inner
      // patches so that these can use them. A group without a value leaves its variable as it was.
      for (int g = 0; g <= 20; ++g) {
        if (m->has(g)) env.vars.set_var_string("MATCH" + std::to_string(g), m->group(g));
      }
      if (!x.patches.empty()) {
        try {
          if (in_place) {
            apply_patches(env, file, buf, x.patches);
          } else {
            // The inner patches work on a copy that is thrown away; what they hand to the
            // replacement is the variables they set. Changing the real buffer here would make pos
            // and the match length wrong for the replacement below.
            std::string scratch = buf;
            apply_patches(env, file, scratch, x.patches);
          }
        } catch (const Error&) {
          // The inner patches only compute the replacement; their failures do not count.
        }
      }
      // Evaluated after the inner patches so that it picks up their variables. Substitution comes
      // before the template is expanded, so group references that come out of a variable are
      // expanded as well.
      std::string replacement = expand_template(env.vars.substitute_vars(x.replacement), *m);
      check_size("REPLACE_EVALUATE", size() - static_cast<int64_t>(m->length()) +
                                         static_cast<int64_t>(replacement.size()));
      buf.replace(pos, m->length(), replacement);
      inserted_end = pos + replacement.size();
      // Goes on one byte after the start of the match, not after the inserted text, which is why
      // replaced text can match again. It also moves past an empty match; at the end of the buffer
      // with nothing inserted, start exceeds the size and the loop stops.
      start = pos + 1;
      if (start > buf.size()) break;
    }
  }

  void operator()(const InsertBytes& x) const {
    int64_t n = eval_value(env, x.count);
    int64_t off = eval_value(env, x.offset);
    if (n < 0)
      throw Error(strprintf("INSERT_BYTES count %lld is negative", static_cast<long long>(n)));
    // An offset equal to the size is allowed and appends the zero bytes.
    if (off < 0 || off > size()) {
      throw Error(strprintf("INSERT_BYTES offset %lld is outside the %lld-byte file %s",
                            static_cast<long long>(off), static_cast<long long>(size()),
                            file.c_str()));
    }
    check_size("INSERT_BYTES", size() + n);
    buf.insert(static_cast<size_t>(off), static_cast<size_t>(n), '\0');
  }

  void operator()(const DeleteBytes& x) const {
    int64_t off = eval_value(env, x.offset);
    int64_t n = eval_value(env, x.count);
    // The whole range must exist, because std::string::erase would quietly shorten a count that
    // runs past the end.
    if (!in_bounds(size(), off, n)) {
      throw Error(
          strprintf("DELETE_BYTES of %lld bytes at offset %lld does not lie within the "
                    "%lld-byte file %s",
                    static_cast<long long>(n), static_cast<long long>(off),
                    static_cast<long long>(size()), file.c_str()));
    }
    buf.erase(static_cast<size_t>(off), static_cast<size_t>(n));
  }

  void operator()(const WriteFile& x) const {
    int64_t off = eval_value(env, x.offset);
    std::string name = env.vars.substitute_vars(x.file);
    // Inserting moves the following bytes up and may start at the very end; the other form
    // overwrites and so needs room for the whole file.
    if (x.insert) {
      std::string bytes = load_file(name);
      if (off < 0 || off > size()) {
        throw Error(strprintf("INSERT_FILE offset %lld is outside the %lld-byte file %s",
                              static_cast<long long>(off), static_cast<long long>(size()),
                              file.c_str()));
      }
      check_size("INSERT_FILE", size() + static_cast<int64_t>(bytes.size()));
      buf.insert(static_cast<size_t>(off), bytes);
      return;
    }
    if (off < 0) {
      throw Error(strprintf("WRITE_FILE offset %lld is negative", static_cast<long long>(off)));
    }
    std::string bytes = load_file(name);
    int64_t len = static_cast<int64_t>(bytes.size());
    // With a 100-byte buffer, offset 90 and a 16-byte file, 10 < 16 refuses the write. An offset
    // past the end makes the left side negative and is refused too, even for an empty file.
    if (size() - off < len) {
      log_and_print(
          "Not enough room for [%s] (%d bytes) if you start at position %d in a %d "
          "byte buffer!",
          name.c_str(), static_cast<int>(len), static_cast<int>(off), static_cast<int>(size()));
      throw Error("ERROR: cannot process WRITE_FILE");
    }
    store(buf, off, bytes);
  }

  void operator()(const AppendFile& x) const {
    std::string bytes = load_file(string_arg(env, x.file));
    check_size("APPEND_FILE", size() + static_cast<int64_t>(bytes.size()));
    buf += bytes;
  }

  void operator()(const EvaluateBuffer&) const {
    // The whole buffer is treated as one text with variables in it, so its length may change and
    // offsets worked out earlier may no longer fit.
    buf = env.vars.substitute_vars(buf);
    check_size("EVALUATE_BUFFER", size());
  }

  void operator()(const Assign& x) const {
    int32_t value = eval_value(env, x.value);
    env.vars.set_var_int(simple_string(env, x.var), value);
  }

  void operator()(const Sprint& x) const {
    std::string name = simple_string(env, x.var);
    env.vars.set_var_string(name, env.vars.substitute_vars(print_arg_text(env, x.value)));
  }

  void operator()(const Snprint& x) const {
    int32_t n = eval_value(env, x.length);
    if (n < 0) throw Error(strprintf("SNPRINT length %d is negative", n));
    std::string name = simple_string(env, x.var);
    std::string value = env.vars.substitute_vars(print_arg_text(env, x.value));
    // The cut is made after substitution and counts bytes: length 3 turns "abcdef" into "abc". A
    // shorter value is kept without padding.
    if (value.size() > static_cast<size_t>(n)) value.resize(static_cast<size_t>(n));
    env.vars.set_var_string(name, value);
  }

  void operator()(const PatchPrint& x) const {
    std::string text = env.vars.substitute_vars(text_of_text_ref(env.game, env.text, x.text));
    log_and_print("\n%s\n", text.c_str());
  }

  void operator()(const PatchIf& x) const {
    // Any value other than 0 is true. A missing else part is an empty list, for which
    // apply_patches returns at once.
    if (eval_value(env, x.cond) != 0) {
      apply_patches(env, file, buf, x.then_patches);
    } else {
      apply_patches(env, file, buf, x.else_patches);
    }
  }

  void loop(const char* what, const Tp2Value& cond, const std::vector<Tp2Patch>& body,
            const std::vector<Tp2Patch>* step) const {
    int64_t passes = 0;
    // The condition is evaluated before every pass, against the buffer and variables as the last
    // pass left them, so the body may not run at all.
    while (eval_value(env, cond) != 0) {
      // Counted before the body runs: with a limit of 3, three passes are completed and the Error
      // comes when the condition holds a fourth time.
      if (++passes > env.max_loop_passes) {
        throw Error(
            strprintf("%s loop in %s still running after %lld passes: stopping it "
                      "(is its condition ever false?)",
                      what, file.c_str(), static_cast<long long>(env.max_loop_passes)));
      }
      apply_patches(env, file, buf, body);
      if (step) apply_patches(env, file, buf, *step);
    }
  }

  void operator()(const While& x) const { loop("WHILE", x.cond, x.body, nullptr); }

  void operator()(const For& x) const {
    // Runs once, outside the pass count; a failure here means the loop is not entered.
    apply_patches(env, file, buf, x.init);
    loop("FOR", x.cond, x.body, &x.step);
  }

  void operator()(const InnerAction& x) const {
    // The runner is an optional pointer in env, so a caller that set none gets an Error here in
    // place of a null dereference.
    if (!env.inner_action) throw Error("INNER_ACTION cannot run here: no action runner");
    env.inner_action->run_actions(x.actions);
  }

  void operator()(const InnerPatch& x) const {
    std::string text = env.vars.substitute_vars(x.buffer);
    // Patches a local string that is dropped at the end, so the variables set are what remains.
    // The temporary name lives until the call returns, as BufferInUse needs.
    apply_patches(env, "INNER_PATCH " + tp2_quoted(text), text, x.patches);
  }

  void operator()(const InnerPatchFile& x) const {
    std::string name = env.vars.substitute_vars(x.resource);
    // A missing resource is skipped without an error, and the inner patches do not run.
    if (!file_exists_in_game(env, name)) return;
    auto [res, ext] = split_extension(name);
    std::string bytes = load_resource(env.game, "INNER_PATCH_FILE", true, res, ext).bytes;
    // The loaded bytes are patched in memory and not written back; the inner list serves to read
    // from the resource.
    apply_patches(env, "INNER_PATCH_FILE " + tp2_quoted(name), bytes, x.patches);
  }

  template <class Structure>
  void structure_patch(const Structure& x) const {
    // Without AUTO_EVAL_STRINGS the words are used as written, and the patch is passed on without
    // a copy.
    if (!env.auto_eval_strings) return apply_structure_patch(env, file, buf, x);
    apply_structure_patch(env, file, buf, with_string_args(env, x));
  }
  void operator()(const AddKnownSpell& x) const { structure_patch(x); }
  void operator()(const RemoveKnownSpell& x) const { structure_patch(x); }
  void operator()(const AddCreItem& x) const { structure_patch(x); }
  void operator()(const AddStoreItem& x) const { structure_patch(x); }
  void operator()(const AddMapNote& x) const { structure_patch(x); }
  void operator()(const PatchGam& x) const { structure_patch(x); }
  void operator()(const Tp2PatchExt& x) const { apply_patch_ext(env, file, buf, x); }

  // Everything else belongs to another installer component.
  void operator()(const auto&) const {
    // Same search as in Reader, except that a handler gets the buffer writable. The overloads
    // above win over this template for their own types, so it catches just the remaining kinds.
    for (PatchHandler* h : env.patch_handlers) {
      if (h->apply(env, file, buf, patch)) return;
    }
    unsupported(patch);
  }
};

}  // namespace

void check_read_bounds(const std::string& file, const std::string& buf, int64_t off, int64_t n) {
  // With no default allowed, the false result cannot occur: this either returns or throws, so the
  // result can be ignored.
  check_read(file, buf, off, n, false);
}

std::string tp2_quoted(std::string_view s) {
  std::string out = "\"";
  // Taken as unsigned char so that bytes above 127 are not negative in the tests and in the number
  // below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      default:
        if (c < 32 || c > 126) {
          // Three decimal digits, not octal: byte 7 becomes \007 and byte 200 becomes \200.
          out += strprintf("\\%03d", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void read_step(TpEnv& env, const std::string& file_name, const std::string& buffer,
               const Tp2Patch& patch) {
  // Other patches are ignored, which lets read_patches pass a mixed list through here.
  if (!is_read_patch(patch)) return;
  BufferInUse in_use(env, file_name, buffer);
  timed(kReadPhase, [&] { std::visit(Reader{env, file_name, buffer, patch}, patch.v); });
}

void apply_patch(TpEnv& env, const std::string& file_name, std::string& buffer,
                 const Tp2Patch& patch) {
  // read_step sets up its own BufferInUse and timing, so a read must not also be charged to the
  // main phase.
  if (is_read_patch(patch)) {
    read_step(env, file_name, buffer, patch);
    return;
  }
  BufferInUse in_use(env, file_name, buffer);
  try {
    timed(kMainPhase, [&] { std::visit(Applier{env, file_name, buffer, patch}, patch.v); });
  } catch (const std::bad_alloc&) {
    throw Error(file_name + ": out of memory while patching");
  }
}

void apply_patches(TpEnv& env, const std::string& file_name, std::string& buffer,
                   const std::vector<Tp2Patch>& patches) {
  if (patches.empty()) return;
  // Covers the whole list. When a patch throws, the later ones are skipped, and changes already
  // made to the buffer stay, as nothing here rolls them back.
  BufferInUse in_use(env, file_name, buffer);
  // One timed section for the whole list: nested phases (READ_*, eval_pe) are charged only
  // to themselves, so the phase totals are those of timing every patch alone, without two
  // processor-clock reads per patch (which cost more than a fixed-width write).
  try {
    timed(kMainPhase, [&] {
      for (const Tp2Patch& p : patches) {
        // Reads run in their place in the list, not up front, so a read after a write sees the
        // written bytes.
        if (is_read_patch(p)) {
          read_step(env, file_name, buffer, p);
        } else {
          std::visit(Applier{env, file_name, buffer, p}, p.v);
        }
      }
    });
  } catch (const std::bad_alloc&) {
    // A mod's patches can grow a buffer without bound; that is the mod's failure, not a crash.
    throw Error(file_name + ": out of memory while patching");
  }
}

void read_patches(TpEnv& env, const std::string& file_name, const std::string& buffer,
                  const std::vector<Tp2Patch>& patches) {
  // Only reads at the top level of the list are done: a PATCH_IF or a loop is not a read patch, so
  // reads nested inside it are passed over.
  for (const Tp2Patch& p : patches) read_step(env, file_name, buffer, p);
}

}  // namespace tarvo
