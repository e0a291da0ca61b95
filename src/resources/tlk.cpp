#include "resources/tlk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/arch.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/timings.h"

namespace tarvo {

namespace {

constexpr int64_t kHeaderSize = 18;
constexpr int64_t kEntrySize = 26;
constexpr std::string_view kSignature = "TLK V1  ";

// ---- text index hashing ----
// A fast 64-bit hash of whole texts (loading a large table indexes every entry). Not
// portable between hosts, and it need not be: it never leaves the process.
inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t load_tail(const char* p, size_t n) {  // n < 8
  uint64_t v = 0;
  if (n > 0) std::memcpy(&v, p, n);  // p may be null for an empty view
  return v;
}
inline uint64_t mum(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
constexpr uint64_t kP0 = 0xa0761d6478bd642full;
constexpr uint64_t kP1 = 0xe7037ed1a0b428dbull;
constexpr uint64_t kP2 = 0x8ebc6af09c88c6e3ull;
constexpr uint64_t kP3 = 0x589965cc75374cc3ull;

}  // namespace

// ---- DialogIndex ----

uint64_t DialogIndex::hash(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  uint64_t a = kP0 ^ n;
  uint64_t b = kP1;
  while (n >= 32) {
    a = mum(load64(p) ^ kP2, load64(p + 8) ^ a);
    b = mum(load64(p + 16) ^ kP3, load64(p + 24) ^ b);
    p += 32;
    n -= 32;
  }
  a ^= b;
  while (n >= 16) {
    a = mum(load64(p) ^ kP2, load64(p + 8) ^ a);
    p += 16;
    n -= 16;
  }
  uint64_t x = 0, y = 0;
  if (n >= 8) {
    x = load64(p);
    y = load_tail(p + 8, n - 8);
  } else {
    x = load_tail(p, n);
  }
  return mum(mum(x ^ kP2, y ^ a) ^ kP1, kP3 ^ s.size());
}

void DialogIndex::clear() {
  slots_.clear();
  used_ = 0;
  next_.clear();
}

const DialogIndex::Slot* DialogIndex::find_slot(uint64_t h) const {
  if (slots_.empty()) return nullptr;
  size_t mask = slots_.size() - 1;
  uint32_t tag = tag_of(h);
  for (size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.head == -1) return nullptr;
    if (s.tag == tag) return &s;
  }
}

DialogIndex::Slot* DialogIndex::find_slot(uint64_t h) {
  return const_cast<Slot*>(static_cast<const DialogIndex*>(this)->find_slot(h));
}

void DialogIndex::grow() {
  size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  size_t mask = capacity - 1;
  for (const Slot& s : old) {
    if (s.head == -1) continue;
    size_t i = s.tag & mask;
    while (slots_[i].head != -1) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// A used slot whose chain is empty keeps its place (probing must not stop there).
static constexpr StrRef kEmptyChain = -2;

void DialogIndex::link(StrRef n, uint64_t h) {
  Slot* slot = find_slot(h);
  if (slot == nullptr) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    size_t i = tag_of(h) & mask;
    while (slots_[i].head != -1) i = (i + 1) & mask;
    slots_[i].tag = tag_of(h);
    slots_[i].head = n;
    ++used_;
    next_[static_cast<size_t>(n)] = -1;
    return;
  }
  if (slot->head < n) {  // the usual case: n is the newest entry with this text
    next_[static_cast<size_t>(n)] = slot->head >= 0 ? slot->head : -1;
    slot->head = n;
    return;
  }
  StrRef prev = slot->head;
  while (next_[static_cast<size_t>(prev)] > n) prev = next_[static_cast<size_t>(prev)];
  next_[static_cast<size_t>(n)] = next_[static_cast<size_t>(prev)];
  next_[static_cast<size_t>(prev)] = n;
}

void DialogIndex::unlink(StrRef n, uint64_t h) {
  Slot* slot = find_slot(h);
  if (slot == nullptr || slot->head < 0) return;
  if (slot->head == n) {
    StrRef rest = next_[static_cast<size_t>(n)];
    slot->head = rest >= 0 ? rest : kEmptyChain;
  } else {
    StrRef prev = slot->head;
    while (prev >= 0 && next_[static_cast<size_t>(prev)] != n) prev = next_[static_cast<size_t>(prev)];
    if (prev < 0) return;  // not in this chain
    next_[static_cast<size_t>(prev)] = next_[static_cast<size_t>(n)];
  }
  next_[static_cast<size_t>(n)] = -1;
}

void DialogIndex::build(const Tlk& table) {
  clear();
  size_t capacity = 64;
  while (capacity < table.size() * 2) capacity *= 2;
  slots_.assign(capacity, Slot{});
  append(table, 0);
}

void DialogIndex::append(const Tlk& table, StrRef first) {
  if (first < 0) first = 0;
  size_t start = static_cast<size_t>(first);
  if (start > next_.size()) start = next_.size();  // never leave a hole
  next_.resize(table.size(), -1);
  // Hash a batch, prefetch its slots, then link: the slot table is far larger than the
  // caches, and waiting for each probe in turn dominates a large build.
  constexpr size_t kBatch = 16;
  uint64_t hashes[kBatch];
  for (size_t i = start; i < table.size(); i += kBatch) {
    size_t n = std::min(kBatch, table.size() - i);
    if ((used_ + n) * 2 > slots_.size()) {
      // link() grows one slot at a time as needed; prefetching a table about to move is moot
      for (size_t j = 0; j < n; ++j) link(static_cast<StrRef>(i + j), hash(table[i + j].text));
      continue;
    }
    size_t mask = slots_.size() - 1;
    for (size_t j = 0; j < n; ++j) {
      hashes[j] = hash(table[i + j].text);
      __builtin_prefetch(&slots_[tag_of(hashes[j]) & mask]);
    }
    for (size_t j = 0; j < n; ++j) link(static_cast<StrRef>(i + j), hashes[j]);
  }
}

void DialogIndex::update(const Tlk& table, StrRef n, std::string_view old_text) {
  if (n < 0 || static_cast<size_t>(n) >= next_.size() || static_cast<size_t>(n) >= table.size()) return;
  unlink(n, hash(old_text));
  link(n, hash(table[static_cast<size_t>(n)].text));
}

std::vector<StrRef> DialogIndex::all(const Tlk& table, std::string_view text) const {
  std::vector<StrRef> out;
  for_each(table, text, [&](StrRef i) {
    out.push_back(i);
    return true;
  });
  return out;
}

StrRef DialogIndex::highest(const Tlk& table, std::string_view text) const {
  StrRef found = -1;
  for_each(table, text, [&](StrRef i) {
    found = i;
    return false;
  });
  return found;
}

// ---- loading ----

namespace {

void bad_text_line(const std::string& path, int64_t i, int64_t data, int64_t off, int64_t len,
                   int64_t size) {
  log_or_print("[%s] error with string entry %lld: %lld + %lld %lld %lld\n", path.c_str(),
               static_cast<long long>(i), static_cast<long long>(data), static_cast<long long>(off),
               static_cast<long long>(len), static_cast<long long>(size));
}

// The checks common to both paths, on the 18-byte header: the count and where the entry
// table ends.
struct TlkHeader {
  int64_t count = 0;
  int64_t data_offset = 0;
};

TlkHeader check_header(const std::string& path, std::string_view header, int64_t file_size) {
  if (header.substr(0, 8) != kSignature) throw Error("not a valid TLK file (wrong sig)");
  if (file_size < kHeaderSize) {
    throw Error(strprintf("[%s] TLK header is truncated (%lld bytes, %lld needed)", path.c_str(),
                          static_cast<long long>(file_size), static_cast<long long>(kHeaderSize)));
  }
  TlkHeader h;
  h.count = read_u32(header, 10);
  h.data_offset = read_u32(header, 14);
  int64_t table_end = kHeaderSize + kEntrySize * h.count;
  if (table_end > file_size) {
    throw Error(strprintf("[%s] TLK entry table of %lld entries ends at %lld, past the end of the "
                          "file (%lld bytes)",
                          path.c_str(), static_cast<long long>(h.count),
                          static_cast<long long>(table_end), static_cast<long long>(file_size)));
  }
  return h;
}

void decode_entry_fields(std::string_view e, TlkEntry& entry) {
  entry.flags = read_u16(e, 0);
  entry.sound = read_text_field(e, 2, 8);
  entry.volume = read_i32(e, 10);
  entry.pitch = read_i32(e, 14);
}

// Entry i from its 26-byte record `e`; its text, when it lies inside the file of `size` bytes,
// comes from read_text(start, length), else it is reported and left empty.
template <class ReadText>
void decode_entry(const std::string& path, int64_t i, std::string_view e, int64_t data_offset,
                  int64_t size, TlkEntry& entry, ReadText&& read_text) {
  decode_entry_fields(e, entry);
  const int64_t off = read_u32(e, 18);
  const int64_t len = read_u32(e, 22);
  const int64_t start = data_offset + off;
  if (len == 0) {
    entry.text.clear();
  } else if (start + len > size) {
    bad_text_line(path, i, data_offset, off, len, size);
    entry.text.clear();
  } else {
    entry.text = read_text(start, len);
  }
}

Tlk finish(const std::string& path, Tlk table) {
  log_or_print("[%s] %d string entries\n", path.c_str(), static_cast<int>(table.size()));
  if (table.empty()) {
    log_or_print("[%s] creating default entry #0\n", path.c_str());
    table.push_back(default_tlk_entry());
  }
  return table;
}

Tlk decode_tlk_unchecked(const std::string& path, std::string_view bytes) {
  int64_t size = static_cast<int64_t>(bytes.size());
  if (size < 8) throw Error("not a valid TLK file (too small)");
  TlkHeader h = check_header(path, bytes.substr(0, std::min<size_t>(bytes.size(), kHeaderSize)), size);
  Tlk table = timed("unmarshal TLK", [&] {
    Tlk t;
    t.reserve(static_cast<size_t>(h.count));
    for (int64_t i = 0; i < h.count; ++i) {
      std::string_view e = bytes.substr(static_cast<size_t>(kHeaderSize + kEntrySize * i), kEntrySize);
      decode_entry(path, i, e, h.data_offset, size, t.emplace_back(), [&](int64_t start, int64_t len) {
        return std::string(bytes.data() + start, static_cast<size_t>(len));
      });
    }
    return t;
  });
  return finish(path, std::move(table));
}

// Reads exactly n bytes at off; false at end of file.
bool pread_exact(int fd, char* buf, size_t n, int64_t off) {
  while (n > 0) {
    ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(off));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
    off += r;
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Tlk load_by_fields_unchecked(const std::string& path) {
  std::string real = arch::resolve_path(path);
  Fd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw Error(strprintf("[%s] cannot be opened: %s", path.c_str(), std::strerror(errno)));
  }
  off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) throw Error(strprintf("[%s] cannot be examined: %s", path.c_str(), std::strerror(errno)));
  int64_t size = end;
  if (size < 8) throw Error("not a valid TLK file (too small)");
  auto read_at = [&](int64_t off, size_t n) {
    std::string buf(n, '\0');
    if (!pread_exact(fd.get(), buf.data(), n, off)) {
      throw Error(strprintf("[%s] read of %zu bytes at offset %lld failed", path.c_str(), n,
                            static_cast<long long>(off)));
    }
    return buf;
  };
  std::string header = read_at(0, static_cast<size_t>(std::min<int64_t>(size, kHeaderSize)));
  TlkHeader h = check_header(path, header, size);
  Tlk table = timed("unmarshal TLK", [&] {
    Tlk t;
    t.reserve(static_cast<size_t>(h.count));
    // The entry table is read a slice at a time; a syscall per 26-byte entry would dominate.
    constexpr int64_t kSlice = 4096;
    std::string slice_bytes;
    for (int64_t i = 0; i < h.count; ++i) {
      if (i % kSlice == 0) {
        int64_t n = std::min(kSlice, h.count - i);
        slice_bytes = read_at(kHeaderSize + kEntrySize * i, static_cast<size_t>(kEntrySize * n));
      }
      std::string_view e = slice(slice_bytes, kEntrySize * (i % kSlice), kEntrySize);
      decode_entry(path, i, e, h.data_offset, size, t.emplace_back(), [&](int64_t start, int64_t len) {
        return read_at(start, static_cast<size_t>(len));
      });
    }
    return t;
  });
  return finish(path, std::move(table));
}

template <class F>
Tlk reporting_failure(const std::string& path, F&& f) {
  try {
    return f();
  } catch (const Error&) {
    log_and_print("ERROR unmarshaling TLK file [%s]", path.c_str());
    throw;
  }
}

}  // namespace

Tlk decode_tlk(const std::string& path, std::string_view bytes) {
  return reporting_failure(path, [&] { return decode_tlk_unchecked(path, bytes); });
}

Tlk load_tlk_by_fields(const std::string& path) {
  return reporting_failure(path, [&] { return load_by_fields_unchecked(path); });
}

Tlk load_tlk(const std::string& path) {
  int64_t size = file_size(path);
  if (size < 0) {
    // Missing or unreadable: load_file reports it in the usual words.
    return reporting_failure(path, [&] {
      std::string bytes = load_file(path);
      return decode_tlk_unchecked(path, bytes);
    });
  }
  if (size > kMaxFileSize) return load_tlk_by_fields(path);
  return reporting_failure(path, [&] {
    if (size < 8) throw Error("not a valid TLK file (too small)");
    std::string bytes = timed("load TLK", [&] { return load_file(path); });
    return decode_tlk_unchecked(path, bytes);
  });
}

// ---- saving ----

std::string encode_tlk(const Tlk& entries) {
  size_t text_bytes = 0;
  for (const TlkEntry& e : entries) text_bytes += e.text.size();
  std::string out;
  out.reserve(static_cast<size_t>(kHeaderSize) + static_cast<size_t>(kEntrySize) * entries.size() +
              text_bytes);
  out.append(kSignature);
  out.append(2, '\0');
  out.append(bytes_of_i32(static_cast<int64_t>(entries.size())));
  out.append(bytes_of_i32(kHeaderSize + kEntrySize * static_cast<int64_t>(entries.size())));
  int64_t running = 0;
  for (const TlkEntry& e : entries) {
    out.append(bytes_of_u16(e.flags));
    out.append(fixed_field(e.sound, 8));
    out.append(bytes_of_i32(e.volume));
    out.append(bytes_of_i32(e.pitch));
    out.append(bytes_of_i32(running));
    out.append(bytes_of_i32(static_cast<int64_t>(e.text.size())));
    running += static_cast<int64_t>(e.text.size());
  }
  for (const TlkEntry& e : entries) out.append(e.text);
  return out;
}

void save_tlk(const std::string& path, const Tlk& entries, OutputFile& out) {
  timed("marshal and save TLK", [&] {
    out.write(encode_tlk(entries));
    out.close();
  });
  log_and_print("[%s] created, %d string entries\n", path.c_str(), static_cast<int>(entries.size()));
}

void write_tlk(const std::string& path, const Tlk& entries) {
  std::unique_ptr<OutputFile> out = open_for_writing(path, true);
  save_tlk(path, entries, *out);
}

// ---- new and existing entries ----

std::pair<TlkEntry, TlkEntry> new_entries(std::string_view text, std::string_view sound,
                                          std::string_view ftext, std::string_view fsound) {
  TlkEntry male;
  male.flags = 7;
  male.sound = std::string(sound);
  male.text = std::string(text);
  TlkEntry female;
  female.flags = 7;
  female.sound = std::string(fsound);
  female.text = std::string(ftext);
  return {std::move(male), std::move(female)};
}

static bool equal_at(StrRef i, std::string_view text, std::string_view sound, std::string_view ftext,
                     std::string_view fsound, const Tlk& dialog, const Tlk* dialogf) {
  if (i < 0 || static_cast<size_t>(i) >= dialog.size()) return false;
  const TlkEntry& m = dialog[static_cast<size_t>(i)];
  if (m.text != text || m.sound != sound) return false;
  if (dialogf == nullptr) return true;
  if (static_cast<size_t>(i) >= dialogf->size()) return false;
  const TlkEntry& f = (*dialogf)[static_cast<size_t>(i)];
  return f.text == ftext && f.sound == fsound;
}

StrRef try_find_entry(std::string_view text, std::string_view sound, std::string_view ftext,
                      std::string_view fsound, const Tlk& dialog, const Tlk* dialogf,
                      const DialogIndex& index) {
  StrRef found = -1;
  index.for_each(dialog, text, [&](StrRef i) {
    if (!equal_at(i, text, sound, ftext, fsound, dialog, dialogf)) return true;
    found = i;
    return false;
  });
  return found;
}

StrRef find_entry(std::string_view text, std::string_view sound, std::string_view ftext,
                  std::string_view fsound, const Tlk& dialog, const Tlk* dialogf,
                  const DialogIndex& index) {
  StrRef found = try_find_entry(text, sound, ftext, fsound, dialog, dialogf, index);
  if (found < 0) throw NotFound("no string table entry with text " + std::string(text));
  return found;
}

StrRef find_entry_scan(std::string_view text, std::string_view sound, std::string_view ftext,
                       std::string_view fsound, const Tlk& dialog, const Tlk* dialogf) {
  for (size_t i = 0; i < dialog.size(); ++i) {
    if (equal_at(static_cast<StrRef>(i), text, sound, ftext, fsound, dialog, dialogf)) {
      return static_cast<StrRef>(i);
    }
  }
  throw NotFound("no string table entry with text " + std::string(text));
}

// ---- display ----

std::string quote(std::string_view text) {
  const char* delim = nullptr;
  if (text.find('~') == std::string_view::npos) {
    delim = "~";
  } else if (text.find('"') == std::string_view::npos) {
    delim = "\"";
  } else if (text.find('%') == std::string_view::npos) {
    delim = "%";
  } else if (text.find("~~~~~") == std::string_view::npos) {
    delim = "~~~~~";
  } else {
    throw Error("cannot put Tarvo quotes around " + std::string(text));
  }
  std::string out;
  out.reserve(text.size() + 2 * std::strlen(delim));
  out.append(delim).append(text).append(delim);
  return out;
}

std::string display(const Tlk& table, StrRef strref, bool with_quotes) {
  if (strref < 0 || static_cast<size_t>(strref) >= table.size()) {
    return strprintf("<Invalid Strref %d>", static_cast<int>(strref));
  }
  const TlkEntry& e = table[static_cast<size_t>(strref)];
  if (!with_quotes) return e.text;
  std::string out = quote(e.text);
  if (!e.sound.empty()) out.append(" [").append(e.sound).append("]");
  return out;
}

std::string display_short(const TlkEntry& entry, int n) {
  if (n >= 0 && entry.text.size() > static_cast<size_t>(n)) {
    std::string cut = entry.text.substr(0, static_cast<size_t>(std::max(0, n - 3)));
    cut.append("...");
    return quote(cut);
  }
  return quote(entry.text);
}

std::string display_one_line(const Tlk& table, StrRef strref) {
  std::string s = display(table, strref, true);
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }), s.end());
  return s;
}

void merge_tlk(Tlk& into, const Tlk& from) {
  size_t n = std::min(into.size(), from.size());
  for (size_t i = 0; i < n; ++i) into[i] = from[i];
}

}  // namespace tarvo
