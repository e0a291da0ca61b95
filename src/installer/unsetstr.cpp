/*
 * Turns the list of replaced string-table entries into one byte string and back. The decoder reads
 * the fields in the order the encoder wrote them, moving one shared offset forward, and accepts
 * the bytes only when that offset ends exactly at their end. A change of layout must therefore be
 * made on both sides.
 */
#include "installer/unsetstr.h"

#include <utility>

#include "base/bytes.h"
#include "base/error.h"

namespace tarvo {

namespace {

const char kUnsetstrMagic[] = "TARVO UNSETSTR 1\n";

void put_entry(std::string& out, const TlkEntry& e) {
  out += bytes_of_u16(e.flags);
  out += bytes_of_i32(e.volume);
  out += bytes_of_i32(e.pitch);
  out += bytes_of_i32(static_cast<int64_t>(e.sound.size()));
  out += e.sound;
  out += bytes_of_i32(static_cast<int64_t>(e.text.size()));
  out += e.text;
}

// Leaves the offset just after the text; a negative length is refused before it can reach slice.
std::string get_text(std::string_view buf, int64_t& off) {
  const int32_t n = read_i32(buf, off);
  off += 4;
  if (n < 0) throw Error("negative length");
  std::string s(slice(buf, off, n));
  off += n;
  return s;
}

TlkEntry get_entry(std::string_view buf, int64_t& off) {
  TlkEntry e;
  e.flags = read_u16(buf, off);
  e.volume = read_i32(buf, off + 2);
  e.pitch = read_i32(buf, off + 6);
  // Two bytes of flags and four each for volume and pitch make the ten.
  off += 10;
  e.sound = get_text(buf, off);
  e.text = get_text(buf, off);
  return e;
}

}  // namespace

std::string encode_unsetstr(const std::deque<StringChange>& changes) {
  std::string out = kUnsetstrMagic;
  out += bytes_of_i32(static_cast<int64_t>(changes.size()));
  for (const StringChange& c : changes) {
    out += bytes_of_i32(c.index);
    put_entry(out, c.old_male);
    put_entry(out, c.old_female);
  }
  return out;
}

std::deque<StringChange> decode_unsetstr(const std::string& path, const std::string& bytes) {
  const std::string_view magic = kUnsetstrMagic;
  if (bytes.compare(0, magic.size(), magic) != 0) {
    throw Error(path + ": not a string uninstall record of this program");
  }
  try {
    int64_t off = static_cast<int64_t>(magic.size());
    const int32_t count = read_i32(bytes, off);
    off += 4;
    if (count < 0) throw Error("negative count");
    std::deque<StringChange> out;
    for (int32_t i = 0; i < count; ++i) {
      StringChange c;
      c.index = read_i32(bytes, off);
      off += 4;
      c.old_male = get_entry(bytes, off);
      c.old_female = get_entry(bytes, off);
      out.push_back(std::move(c));
    }
    if (off != static_cast<int64_t>(bytes.size())) throw Error("trailing bytes");
    // An Error raised since the magic test is rethrown below with the path in front, so the short
    // messages need not name the file.
    return out;
  } catch (const Error& e) {
    throw Error(path + ": damaged string uninstall record (" + e.what() + ")");
  }
}

}  // namespace tarvo
