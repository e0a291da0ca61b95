#include "resources/tlk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/arch.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/memory.h"
#include "base/output.h"
#include "base/timings.h"

namespace tarvo {

namespace {

constexpr int64_t kHeaderSize = 18;
constexpr int64_t kEntrySize = 26;
constexpr std::string_view kSignature = "TLK V1  ";

}  // namespace

// ---- DialogIndex ----

void DialogIndex::clear() {
  deferred_ = false;
  heads_.clear();
  next_.clear();
  hashes_.clear();
}

void DialogIndex::rehash(size_t buckets) {
  heads_.assign(buckets, -1);
  // in number order, so every chain comes out highest first
  for (size_t n = 0; n < next_.size(); ++n) {
    StrRef& head = heads_[bucket_of(hashes_[n])];
    next_[n] = head;
    head = static_cast<StrRef>(n);
  }
}

void DialogIndex::insert(StrRef n) {
  const size_t i = static_cast<size_t>(n);
  StrRef* link = &heads_[bucket_of(hashes_[i])];
  while (*link > n) link = &next_[static_cast<size_t>(*link)];
  next_[i] = *link;
  *link = n;
}

void DialogIndex::remove(StrRef n) {
  StrRef* link = &heads_[bucket_of(hashes_[static_cast<size_t>(n)])];
  while (*link >= 0 && *link != n) link = &next_[static_cast<size_t>(*link)];
  if (*link == n) *link = next_[static_cast<size_t>(n)];
  next_[static_cast<size_t>(n)] = -1;
}

void DialogIndex::build(const Tlk& table) {
  clear();
  append(table);
}

void DialogIndex::build_when_needed() {
  clear();
  deferred_ = true;
}

void DialogIndex::build_deferred(const Tlk& table) const {
  deferred_ = false;
  const_cast<DialogIndex*>(this)->append(table);
}

void DialogIndex::append(const Tlk& table) {
  if (deferred_) return;  // the deferred build will cover these entries
  if (table.size() < next_.size()) {  // not an append at all: start over
    build(table);
    return;
  }
  const size_t start = next_.size();
  const size_t end = table.size();
  if (start == end) return;
  // Hash everything first, then link: the link pass's reads of heads_ do not wait on one
  // another, so their cache misses overlap.
  hashes_.resize(end);
  for (size_t i = start; i < end; ++i) hashes_[i] = text_hash(table[i].text);
  next_.resize(end, -1);
  size_t buckets = heads_.empty() ? 64 : heads_.size();
  while (buckets < end) buckets *= 2;
  if (buckets != heads_.size()) {
    rehash(buckets);  // links every entry, the new ones included
    return;
  }
  for (size_t i = start; i < end; ++i) {
    StrRef& head = heads_[bucket_of(hashes_[i])];
    next_[i] = head;
    head = static_cast<StrRef>(i);
  }
}

void DialogIndex::update(const Tlk& table, StrRef n) {
  if (deferred_) return;
  if (n < 0 || static_cast<size_t>(n) >= next_.size() || static_cast<size_t>(n) >= table.size()) return;
  remove(n);
  hashes_[static_cast<size_t>(n)] = text_hash(table[static_cast<size_t>(n)].text);
  insert(n);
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

const TlkText& TlkEntry::no_text() {
  static const TlkText text("<NO TEXT>");
  return text;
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

// The sound field: up to 8 bytes, cut at the first NUL.
inline size_t sound_length(const char* field) {
  uint64_t w;
  std::memcpy(&w, field, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  // the lowest zero byte: its high bit is set in `zero` (bytes above it may be wrong, which
  // does not matter)
  const uint64_t zero = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
  return zero == 0 ? 8 : static_cast<size_t>(std::countr_zero(zero)) / 8;
}

// Little-endian fields of a record whose bytes are known to be there.
inline uint32_t field32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline uint16_t field16(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  return v;
}

// Appends entry i, decoded from its 26-byte record `e`, to `t`. `sound_at(offset, length)` and
// `text_at(start, length)` make the texts: the sound from the record's own bytes (offset within
// `e`), the text from the file when it lies inside its `size` bytes; otherwise the text is
// reported and left empty.
template <class SoundAt, class TextAt>
void decode_entry(Tlk& t, std::vector<int64_t>* damaged, const std::string& path, int64_t i,
                  const char* e, int64_t data_offset, int64_t size, SoundAt&& sound_at,
                  TextAt&& text_at) {
  const size_t sound_size = sound_length(e + 2);
  const int64_t off = field32(e + 18);
  const int64_t len = field32(e + 22);
  const int64_t start = data_offset + off;
  t.push_back(TlkEntry{field16(e), TlkText(), static_cast<int32_t>(field32(e + 10)),
                       static_cast<int32_t>(field32(e + 14)), TlkText()});
  TlkEntry& entry = t.back();
  if (sound_size != 0) entry.sound = sound_at(2, sound_size);
  if (len == 0) {
  } else if (start + len > size) [[unlikely]] {
    bad_text_line(path, i, data_offset, off, len, size);
    if (damaged != nullptr) damaged->push_back(i);
  } else {
    entry.text = text_at(start, len);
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

// `image` holds the whole file; every text is a slice of it.
Tlk decode_tlk_unchecked(const std::string& path, const TlkText& image,
                         std::vector<int64_t>* damaged) {
  std::string_view bytes = image.view();
  int64_t size = static_cast<int64_t>(bytes.size());
  if (size < 8) throw Error("not a valid TLK file (too small)");
  TlkHeader h = check_header(path, bytes.substr(0, std::min<size_t>(bytes.size(), kHeaderSize)), size);
  Tlk table = timed("unmarshal TLK", [&] {
    Tlk t;
    t.reserve(static_cast<size_t>(h.count));
    prefault_buffer(t.data(), t.capacity() * sizeof(TlkEntry));
    // The entry table lies inside the image (check_header), and decode_entry checks each
    // text's range, so the slices need no checks of their own.
    TlkText::Slicer slices(image, 2 * static_cast<size_t>(h.count));
    for (int64_t i = 0; i < h.count; ++i) {
      const size_t record = static_cast<size_t>(kHeaderSize + kEntrySize * i);
      const char* e = bytes.data() + record;
      decode_entry(
          t, damaged, path, i, e, h.data_offset, size,
          [&](size_t off, size_t len) { return slices.take(record + off, len); },
          [&](int64_t start, int64_t len) {
            return slices.take(static_cast<size_t>(start), static_cast<size_t>(len));
          });
    }
    return t;
  });
  return finish(path, std::move(table));
}

Tlk load_by_fields_unchecked(const std::string& path, std::vector<int64_t>* damaged) {
  std::string real = arch::resolve_path(path);
  FileHandle fd = open_for_reading(real);
  if (!fd.is_open()) {
    throw Error(strprintf("[%s] cannot be opened: %s", path.c_str(), std::strerror(errno)));
  }
  off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) throw Error(strprintf("[%s] cannot be examined: %s", path.c_str(), std::strerror(errno)));
  int64_t size = end;
  if (size < 8) throw Error("not a valid TLK file (too small)");
  auto read_at = [&](int64_t off, size_t n) {
    std::string buf(n, '\0');
    pread_exact(fd.get(), path, off, buf.data(), static_cast<int64_t>(n));
    return buf;
  };
  std::string header = read_at(0, static_cast<size_t>(std::min<int64_t>(size, kHeaderSize)));
  TlkHeader h = check_header(path, header, size);
  // The texts come from one read of the text data (everything from the data offset to the end
  // of the file), which every text then shares: a read per text made a merged table of a few
  // hundred thousand entries cost as many system calls and allocations.
  const int64_t data_start = std::min(h.data_offset, size);
  TlkText data;
  if (size > data_start) {
    const size_t n = static_cast<size_t>(size - data_start);
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(n);
    pread_exact(fd.get(), path, data_start, bytes.get(), static_cast<int64_t>(n));
    data = TlkText(std::move(bytes), n);
  }
  Tlk table = timed("unmarshal TLK", [&] {
    Tlk t;
    t.reserve(static_cast<size_t>(h.count));
    // The entry table is read a slice at a time; a syscall per 26-byte entry would dominate.
    constexpr int64_t kSlice = 4096;
    TlkText::Slicer texts(data, static_cast<size_t>(h.count));
    TlkText records;  // the slice; sound names share it
    std::optional<TlkText::Slicer> sounds;
    for (int64_t i = 0; i < h.count; ++i) {
      if (i % kSlice == 0) {
        int64_t n = std::min(kSlice, h.count - i);
        sounds.reset();
        records = TlkText(read_at(kHeaderSize + kEntrySize * i, static_cast<size_t>(kEntrySize * n)));
        sounds.emplace(records, static_cast<size_t>(n));
      }
      const size_t record = static_cast<size_t>(kEntrySize * (i % kSlice));
      const char* e = slice(records.view(), static_cast<int64_t>(record), kEntrySize).data();
      decode_entry(
          t, damaged, path, i, e, h.data_offset, size,
          [&](size_t off, size_t len) { return sounds->take(record + off, len); },
          [&](int64_t start, int64_t len) {
            return texts.take(static_cast<size_t>(start - data_start), static_cast<size_t>(len));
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

Tlk decode_tlk(const std::string& path, std::string_view bytes, std::vector<int64_t>* damaged) {
  return reporting_failure(path,
                           [&] { return decode_tlk_unchecked(path, TlkText(bytes), damaged); });
}

Tlk load_tlk_by_fields(const std::string& path, std::vector<int64_t>* damaged) {
  return reporting_failure(path, [&] { return load_by_fields_unchecked(path, damaged); });
}

Tlk load_tlk(const std::string& path, std::vector<int64_t>* damaged) {
  int64_t size = file_size(path);
  if (size < 0) {
    // Missing or unreadable: load_file reports it in the usual words.
    return reporting_failure(path, [&] {
      return decode_tlk_unchecked(path, TlkText(load_file(path)), damaged);
    });
  }
  if (size > kMaxFileSize) return load_tlk_by_fields(path, damaged);
  return reporting_failure(path, [&] {
    if (size < 8) throw Error("not a valid TLK file (too small)");
    TlkText image = timed("load TLK", [&] {
      FileBlock block = load_file_block(path);
      return TlkText(std::move(block.data), block.size);
    });
    return decode_tlk_unchecked(path, image, damaged);
  });
}

// ---- saving ----

namespace {

// The text data of a table: every stretch of memory that entries' texts cover, written once.
// Texts that share bytes (entries of a loaded table whose ranges overlap, copies of one text)
// point into the same written stretch, so a table of many entries over one text is saved as
// small as it was read; texts that share nothing are written one after another in entry order.
struct TextLayout {
  struct Run {
    uintptr_t start = 0;
    uintptr_t end = 0;
    int64_t written_at = -1;  // offset in the text data, once written
  };
  std::vector<Run> runs;  // by start, disjoint
  std::string data;
  std::vector<int64_t> offsets;  // per entry

  explicit TextLayout(const Tlk& entries) {
    for (const TlkEntry& e : entries) {
      if (e.text.empty()) continue;
      const auto p = reinterpret_cast<uintptr_t>(e.text.data());
      runs.push_back({p, p + e.text.size(), -1});
    }
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.start < b.start; });
    size_t kept = 0;
    for (const Run& r : runs) {
      if (kept > 0 && r.start < runs[kept - 1].end) {  // overlaps: one stretch of one block
        runs[kept - 1].end = std::max(runs[kept - 1].end, r.end);
      } else {
        runs[kept++] = r;
      }
    }
    runs.resize(kept);
    size_t total = 0;
    for (const Run& r : runs) total += r.end - r.start;
    data.reserve(total);
    prefault_buffer(data.data(), data.capacity());
    offsets.reserve(entries.size());
    for (const TlkEntry& e : entries) {
      if (e.text.empty()) {
        offsets.push_back(static_cast<int64_t>(data.size()));
        continue;
      }
      const auto p = reinterpret_cast<uintptr_t>(e.text.data());
      auto it = std::upper_bound(runs.begin(), runs.end(), p,
                                 [](uintptr_t v, const Run& r) { return v < r.start; });
      Run& r = *std::prev(it);
      if (r.written_at < 0) {
        r.written_at = static_cast<int64_t>(data.size());
        data.append(reinterpret_cast<const char*>(r.start), r.end - r.start);
      }
      offsets.push_back(r.written_at + static_cast<int64_t>(p - r.start));
    }
  }
};

}  // namespace

std::string encode_tlk(const Tlk& entries) {
  const TextLayout texts(entries);
  std::string out;
  out.reserve(static_cast<size_t>(kHeaderSize) + static_cast<size_t>(kEntrySize) * entries.size() +
              texts.data.size());
  prefault_buffer(out.data(), out.capacity());
  out.append(kSignature);
  out.append(2, '\0');
  out.append(bytes_of_i32(static_cast<int64_t>(entries.size())));
  out.append(bytes_of_i32(kHeaderSize + kEntrySize * static_cast<int64_t>(entries.size())));
  for (size_t i = 0; i < entries.size(); ++i) {
    const TlkEntry& e = entries[i];
    out.append(bytes_of_u16(e.flags));
    out.append(fixed_field(e.sound, 8));
    out.append(bytes_of_i32(e.volume));
    out.append(bytes_of_i32(e.pitch));
    out.append(bytes_of_i32(texts.offsets[i]));
    out.append(bytes_of_i32(static_cast<int64_t>(e.text.size())));
  }
  out.append(texts.data);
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

void write_tlk_no_backup(const std::string& path, const Tlk& entries) {
  std::unique_ptr<OutputFile> out = open_for_writing_no_backup(path, true);
  save_tlk(path, entries, *out);
}

// ---- new and existing entries ----

std::pair<TlkEntry, TlkEntry> new_entries(std::string_view text, std::string_view sound,
                                          std::string_view ftext, std::string_view fsound) {
  TlkEntry male;
  male.flags = 7;
  male.sound = sound;
  male.text = text;
  TlkEntry female;
  female.flags = 7;
  female.sound = fsound;
  female.text = ftext;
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
  if (!with_quotes) return e.text.str();
  std::string out = quote(e.text);
  if (!e.sound.empty()) out.append(" [").append(e.sound.view()).append("]");
  return out;
}

std::string display_short(const TlkEntry& entry, int n) {
  if (n >= 0 && entry.text.size() > static_cast<size_t>(n)) {
    std::string cut(entry.text.view().substr(0, static_cast<size_t>(std::max(0, n - 3))));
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
