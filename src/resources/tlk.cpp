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
  forget_lengths();
}

void DialogIndex::forget_lengths() const {
  lazy_ = false;
  linked_ = 0;
  chained_ = 0;
  done_short_.clear();
  done_long_.clear();
  group_start_.clear();
  grouped_.clear();
  late_.clear();
}

void DialogIndex::rehash(size_t buckets) const {
  heads_.assign(buckets, -1);
  // in number order, so every chain comes out highest first
  for (size_t n = 0; n < next_.size(); ++n) {
    if (next_[n] == kUnlinked) continue;
    StrRef& head = heads_[bucket_of(hashes_[n])];
    next_[n] = head;
    head = static_cast<StrRef>(n);
  }
}

void DialogIndex::insert(StrRef n) const {
  const size_t i = static_cast<size_t>(n);
  StrRef* link = &heads_[bucket_of(hashes_[i])];
  while (*link > n) link = &next_[static_cast<size_t>(*link)];
  next_[i] = *link;
  *link = n;
  if (lazy_) ++chained_;
}

void DialogIndex::remove(StrRef n) {
  StrRef* link = &heads_[bucket_of(hashes_[static_cast<size_t>(n)])];
  while (*link >= 0 && *link != n) link = &next_[static_cast<size_t>(*link)];
  if (*link == n) *link = next_[static_cast<size_t>(n)];
  next_[static_cast<size_t>(n)] = -1;
  if (lazy_) --chained_;
}

void DialogIndex::build(const Tlk& table) {
  clear();
  append(table);
}

void DialogIndex::build_when_needed() {
  clear();
  deferred_ = true;
}

namespace {

size_t buckets_for(size_t entries, size_t now) {
  size_t buckets = now == 0 ? 64 : now;
  while (buckets < entries) buckets *= 2;
  return buckets;
}

}  // namespace

void DialogIndex::build_deferred(const Tlk& table) const {
  deferred_ = false;
  lazy_ = true;
  const size_t n = table.size();
  // Room for appended entries, so that appending does not copy the arrays (room not used
  // costs no memory).
  next_.reserve(n + n / 4);
  hashes_.reserve(n + n / 4);
  next_.assign(n, kUnlinked);
  hashes_.resize(n);
  linked_ = 0;
  chained_ = 0;
  // Buckets for the entries lookups link before the whole table is (see link_length); more
  // when more are chained.
  heads_.assign(buckets_for(n / 8 + 1, 0), -1);
  done_short_.assign(kLongText, 0);
  group(table);
}

void DialogIndex::make_room(size_t more) const {
  const size_t buckets = buckets_for(chained_ + more, heads_.size());
  if (buckets != heads_.size()) rehash(buckets);
}

void DialogIndex::link_length(const Tlk& table, size_t length) const {
  if (length < kLongText) {
    done_short_[length] = 1;
  } else {
    done_long_.insert(length);
  }
  auto link = [&](StrRef k) {
    const size_t i = static_cast<size_t>(k);
    // Grouped or late by an earlier length, or linked already: the entry's text says.
    if (i >= next_.size() || next_[i] != kUnlinked || i >= table.size()) return;
    const std::string_view text = table.text(i);
    if (text.size() != length) return;
    hashes_[i] = text_hash(text);
    insert(k);
    ++linked_;
  };
  const size_t c = std::min(length, kLongText);
  make_room(group_start_[c + 1] - group_start_[c] + late_.size());
  for (uint32_t g = group_start_[c]; g < group_start_[c + 1]; ++g) link(grouped_[g]);
  for (StrRef k : late_) link(k);
  // The entries of one length lie all over the table, so hashing them is slower than going
  // through the table in order: once lookups have covered a good share of the lengths (a mod
  // with many texts of many lengths), every entry is hashed at once and the index is a
  // whole one from then on.
  if (8 * linked_ > next_.size()) link_all(table);
}

void DialogIndex::link_all(const Tlk& table) const {
  const size_t n = std::min(next_.size(), table.size());
  for (size_t i = 0; i < n; ++i) {
    if (next_[i] != kUnlinked) continue;
    hashes_[i] = text_hash(table.text(i));
    next_[i] = -1;
  }
  rehash(buckets_for(next_.size(), heads_.size()));  // in number order, every entry now
  forget_lengths();
}

void DialogIndex::wait_for_length(const Tlk& table, size_t n) {
  next_[n] = kUnlinked;
  late_.push_back(static_cast<StrRef>(n));
  // Every lookup of a new length reads late_: past a share of the table it is grouped again.
  if (late_.size() > 4096 && late_.size() > grouped_.size() / 4) group(table);
}

void DialogIndex::append(const Tlk& table) {
  if (deferred_) return;  // the deferred build will cover these entries
  if (table.size() < next_.size()) {  // not an append at all: start over
    if (lazy_) {
      build_when_needed();
      build_deferred(table);
    } else {
      build(table);
    }
    return;
  }
  const size_t start = next_.size();
  const size_t end = table.size();
  if (start == end) return;
  if (lazy_) {
    next_.resize(end, kUnlinked);
    hashes_.resize(end);
    make_room(end - start);
    for (size_t i = start; i < end; ++i) {
      const std::string_view text = table.text(i);
      if (!length_done(text.size())) {
        wait_for_length(table, i);
        continue;
      }
      hashes_[i] = text_hash(text);
      StrRef& head = heads_[bucket_of(hashes_[i])];  // the highest number yet: the head
      next_[i] = head;
      head = static_cast<StrRef>(i);
      ++chained_;
    }
    return;
  }
  // Hash everything first, then link: the link pass's reads of heads_ do not wait on one
  // another, so their cache misses overlap.
  hashes_.resize(end);
  for (size_t i = start; i < end; ++i) hashes_[i] = text_hash(table.text(i));
  next_.resize(end, -1);
  const size_t buckets = buckets_for(end, heads_.size());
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
  const size_t i = static_cast<size_t>(n);
  if (next_[i] != kUnlinked) remove(n);
  const std::string_view text = table.text(i);
  if (lazy_ && !length_done(text.size())) {
    wait_for_length(table, i);
    return;
  }
  hashes_[i] = text_hash(text);
  if (lazy_) make_room(1);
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

}  // namespace

// ---- the table ----

// What loading and saving need of a table's insides.
struct TlkAccess {
  // A table over the `count` records of `image` (checked to lie inside it).
  static Tlk over(TlkText image, int64_t count, int64_t data_offset) {
    Tlk t;
    t.image_ = std::move(image);
    t.base_ = static_cast<size_t>(count);
    t.data_offset_ = data_offset;
    return t;
  }

  // The fields of entry i as they are saved.
  struct Fields {
    uint16_t flags = 0;
    std::string_view sound;
    int32_t volume = 0;
    int32_t pitch = 0;
    std::string_view text;
  };
  // Calls raw(i, record) for every file record that was never decoded (its bytes are still
  // what the entry holds) and entry(i, fields) for every other entry, in number order. A
  // saved table is mostly such records: reading them straight from the image spares the
  // per-entry look in `decoded_`.
  template <class Raw, class Entry>
  static void walk(const Tlk& t, Raw&& raw, Entry&& entry) {
    std::vector<size_t> decoded;
    decoded.reserve(t.decoded_.size());
    for (const auto& kv : t.decoded_) decoded.push_back(kv.first);
    std::sort(decoded.begin(), decoded.end());
    size_t i = 0;
    for (const size_t d : decoded) {
      if (d >= t.base_) break;  // (kept decoded only below base_)
      for (; i < d; ++i) raw(i, t.record(i));
      entry(i, fields(t, i));
      i = d + 1;
    }
    for (; i < t.base_; ++i) raw(i, t.record(i));
    for (; i < t.size(); ++i) entry(i, fields(t, i));
  }
  // The text of file record `r`, as fields() gives it.
  static std::string_view record_text(const Tlk& t, const char* r) {
    const auto [start, len] = t.text_range(r);
    return {t.image_.data() + start, len};
  }

  static Fields fields(const Tlk& t, size_t i) {
    const TlkEntry* e = nullptr;
    if (i >= t.base_) {
      e = &t.tail_[i - t.base_];
    } else if (!t.decoded_.empty()) {
      auto it = t.decoded_.find(i);
      if (it != t.decoded_.end()) e = &it->second;
    }
    if (e != nullptr) return {e->flags, e->sound.view(), e->volume, e->pitch, e->text.view()};
    const char* r = t.record(i);
    const auto [start, len] = t.text_range(r);
    return {field16(r), std::string_view(r + 2, sound_length(r + 2)),
            static_cast<int32_t>(field32(r + 10)), static_cast<int32_t>(field32(r + 14)),
            std::string_view(t.image_.data() + start, len)};
  }
};

// The DialogIndex grouping reads the file records through TlkAccess, so it comes here.
void DialogIndex::group(const Tlk& table) const {
  // A counting sort of the unlinked entries by length class, in number order within each.
  const size_t n = next_.size();
  group_start_.assign(kLongText + 2, 0);
  size_t waiting = 0;
  // Each entry's length class, read straight from the file records where it can be.
  auto each_class = [&](auto&& f) {
    TlkAccess::walk(
        table,
        [&](size_t i, const char* r) {
          if (i < n && next_[i] == kUnlinked) f(i, std::min(TlkAccess::record_text(table, r).size(), kLongText));
        },
        [&](size_t i, const TlkAccess::Fields& e) {
          if (i < n && next_[i] == kUnlinked) f(i, std::min(e.text.size(), kLongText));
        });
  };
  each_class([&](size_t, size_t c) {
    ++group_start_[c + 1];
    ++waiting;
  });
  for (size_t c = 1; c < group_start_.size(); ++c) group_start_[c] += group_start_[c - 1];
  grouped_.resize(waiting);
  std::vector<uint32_t> at(group_start_.begin(), group_start_.end() - 1);
  each_class([&](size_t i, size_t c) { grouped_[at[c]++] = static_cast<StrRef>(i); });
  late_.clear();
}

const char* Tlk::record(size_t i) const {
  return image_.data() + kHeaderSize + kEntrySize * static_cast<int64_t>(i);
}

std::pair<size_t, size_t> Tlk::text_range(const char* e) const {
  const int64_t len = field32(e + 22);
  const int64_t start = data_offset_ + static_cast<int64_t>(field32(e + 18));
  if (len == 0 || start + len > static_cast<int64_t>(image_.size())) return {0, 0};
  return {static_cast<size_t>(start), static_cast<size_t>(len)};
}

TlkEntry Tlk::decode(size_t i) const {
  const char* e = record(i);
  TlkEntry out{field16(e), TlkText(), static_cast<int32_t>(field32(e + 10)),
               static_cast<int32_t>(field32(e + 14)), TlkText()};
  const size_t sound_size = sound_length(e + 2);
  if (sound_size != 0) out.sound = image_.sub(static_cast<size_t>(e + 2 - image_.data()), sound_size);
  const auto [start, len] = text_range(e);
  if (len != 0) out.text = image_.sub(start, len);
  return out;
}

const TlkEntry& Tlk::operator[](size_t i) const {
  if (i >= base_) return tail_[i - base_];
  auto it = decoded_.find(i);
  if (it == decoded_.end()) it = decoded_.emplace(i, decode(i)).first;
  return it->second;
}

TlkEntry& Tlk::operator[](size_t i) {
  return const_cast<TlkEntry&>(static_cast<const Tlk&>(*this)[i]);
}

std::string_view Tlk::text(size_t i) const {
  if (i >= base_) return tail_[i - base_].text.view();
  if (!decoded_.empty()) {
    auto it = decoded_.find(i);
    if (it != decoded_.end()) return it->second.text.view();
  }
  const auto [start, len] = text_range(record(i));
  return {image_.data() + start, len};
}

std::string_view Tlk::sound(size_t i) const {
  if (i >= base_) return tail_[i - base_].sound.view();
  if (!decoded_.empty()) {
    auto it = decoded_.find(i);
    if (it != decoded_.end()) return it->second.sound.view();
  }
  const char* e = record(i);
  return {e + 2, sound_length(e + 2)};
}

void Tlk::resize(size_t n) {
  if (n >= base_) {
    tail_.resize(n - base_);
    return;
  }
  tail_.clear();
  base_ = n;
  std::erase_if(decoded_, [&](const auto& kv) { return kv.first >= n; });
  if (base_ == 0) image_.clear();
}

bool Tlk::operator==(const Tlk& o) const {
  if (size() != o.size()) return false;
  for (size_t i = 0; i < size(); ++i) {
    const TlkAccess::Fields a = TlkAccess::fields(*this, i);
    const TlkAccess::Fields b = TlkAccess::fields(o, i);
    if (a.flags != b.flags || a.sound != b.sound || a.volume != b.volume || a.pitch != b.pitch ||
        a.text != b.text) {
      return false;
    }
  }
  return true;
}

namespace {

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

// `image` holds the whole file; the table reads its entries from it. Every record's text is
// checked here, once, so that a damaged one is reported when the table is loaded.
Tlk decode_tlk_unchecked(const std::string& path, const TlkText& image,
                         std::vector<int64_t>* damaged) {
  std::string_view bytes = image.view();
  int64_t size = static_cast<int64_t>(bytes.size());
  if (size < 8) throw Error("not a valid TLK file (too small)");
  TlkHeader h = check_header(path, bytes.substr(0, std::min<size_t>(bytes.size(), kHeaderSize)), size);
  Tlk table = timed("unmarshal TLK", [&] {
    // The entry table lies inside the image (check_header).
    const char* e = bytes.data() + kHeaderSize;
    for (int64_t i = 0; i < h.count; ++i, e += kEntrySize) {
      const int64_t off = field32(e + 18);
      const int64_t len = field32(e + 22);
      if (len != 0 && h.data_offset + off + len > size) [[unlikely]] {
        bad_text_line(path, i, h.data_offset, off, len, size);
        if (damaged != nullptr) damaged->push_back(i);
      }
    }
    return TlkAccess::over(image, h.count, h.data_offset);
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
    TlkText image = timed("load TLK", [&] { return TlkText(map_file(path)); });
    return decode_tlk_unchecked(path, image, damaged);
  });
}

// ---- saving ----

namespace {

// The file image of a table, handed to `write` in pieces: the header and the entry records,
// then the text data. The text data holds every stretch of memory that entries' texts cover,
// once: texts that share bytes (entries of a loaded table whose ranges overlap, copies of one
// text) point into the same stretch, so a table of many entries over one text is saved as small
// as it was read; texts that share nothing follow one another in entry order. The stretches of
// a loaded file's texts go out as they lie in the file, without being copied first.
// The header and the entry records, collected in pieces of kChunk bytes that go to `write`.
// Each field is stored straight into the piece.
template <class Write>
class RecordWriter {
 public:
  RecordWriter(Write& write, size_t n)
      : write_(write), chunk_(std::make_unique_for_overwrite<char[]>(kChunk + kEntrySize)) {
    char* h = chunk_.get();
    std::memcpy(h, kSignature.data(), kSignature.size());
    store16(h + 8, 0);  // language identifier
    store32(h + 10, static_cast<int64_t>(n));
    store32(h + 14, kHeaderSize + kEntrySize * static_cast<int64_t>(n));
    used_ = kHeaderSize;
  }
  // A file record as it lies in the file, with its text at `offset` and `length` bytes long:
  // the same bytes add() writes for its fields.
  void add_record(const char* src, int64_t offset, size_t length) {
    char* r = chunk_.get() + used_;
    std::memcpy(r, src, 18);  // flags, sound, volume and pitch
    // the sound's bytes from its first NUL on are written as zeros
    uint64_t sound;
    std::memcpy(&sound, src + 2, 8);
    const size_t kept = sound_length(src + 2);
    if (kept < 8) {
      const uint64_t first = kept == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * kept);  // in memory order
      sound &= std::endian::native == std::endian::big ? __builtin_bswap64(first) : first;
    }
    std::memcpy(r + 2, &sound, 8);
    store32(r + 18, offset);
    store32(r + 22, static_cast<int64_t>(length));
    advance();
  }
  void add(const TlkAccess::Fields& f, int64_t offset) {
    char* r = chunk_.get() + used_;
    store16(r, f.flags);
    std::memset(r + 2, 0, 8);
    std::memcpy(r + 2, f.sound.data(), std::min<size_t>(f.sound.size(), 8));
    store32(r + 10, f.volume);
    store32(r + 14, f.pitch);
    store32(r + 18, offset);
    store32(r + 22, static_cast<int64_t>(f.text.size()));
    advance();
  }
  void finish() {
    if (used_ != 0) write_(std::string_view(chunk_.get(), used_));
  }

 private:
  void advance() {
    used_ += kEntrySize;
    if (used_ >= kChunk) {
      write_(std::string_view(chunk_.get(), used_));
      used_ = 0;
    }
  }

  // Small enough to stay in the cache and to cost few fresh pages, large enough that the
  // writes are few.
  static constexpr size_t kChunk = size_t{64} << 10;
  static void store16(char* at, uint16_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    std::memcpy(at, &v, 2);
  }
  static void store32(char* at, int64_t value) {
    auto v = static_cast<uint32_t>(value);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(at, &v, 4);
  }

  Write& write_;
  std::unique_ptr<char[]> chunk_;
  size_t used_ = 0;
};

// Past this the records' 32-bit text offsets could not say where a text is.
constexpr int64_t kMaxTextData = INT64_C(0xFFFFFFFF);

// The usual table: no two texts share a byte (a loaded file whose texts follow one another,
// new strings from one block each). Each text then stands alone, so the general layout below
// comes down to every text after the one before, in entry order: this writes exactly that
// without sorting anything, or returns false, having written nothing, when some texts share
// bytes (or lie in too many separate stretches to check cheaply).
template <class Write>
bool encode_disjoint_texts(const Tlk& entries, Write& write) {
  using Fields = TlkAccess::Fields;
  struct Piece {
    const char* start;
    const char* end;
  };
  const size_t n = entries.size();
  // Texts that follow one another in memory as in entry order make one piece.
  std::vector<Piece> pieces;
  const size_t most = std::max<size_t>(64, n / 16);
  int64_t total = 0;
  bool too_many = false;
  auto add_text = [&](std::string_view t) {
    if (t.empty()) return;
    total += static_cast<int64_t>(t.size());
    if (!pieces.empty() && pieces.back().end == t.data()) {
      pieces.back().end = t.data() + t.size();
      return;
    }
    if (pieces.size() == most) {
      too_many = true;
      return;
    }
    pieces.push_back({t.data(), t.data() + t.size()});
  };
  TlkAccess::walk(
      entries, [&](size_t, const char* r) { add_text(TlkAccess::record_text(entries, r)); },
      [&](size_t, const Fields& f) { add_text(f.text); });
  if (too_many) return false;
  if (total > kMaxTextData) return false;  // the general path says so
  std::vector<Piece> by_address = pieces;
  std::sort(by_address.begin(), by_address.end(),
            [](const Piece& a, const Piece& b) { return std::less<>()(a.start, b.start); });
  for (size_t k = 1; k < by_address.size(); ++k) {
    if (std::less<>()(by_address[k].start, by_address[k - 1].end)) return false;
  }
  RecordWriter<Write> records(write, n);
  int64_t written = 0;
  TlkAccess::walk(
      entries,
      [&](size_t, const char* r) {
        const size_t length = TlkAccess::record_text(entries, r).size();
        records.add_record(r, written, length);
        written += static_cast<int64_t>(length);
      },
      [&](size_t, const Fields& f) {
        records.add(f, written);
        written += static_cast<int64_t>(f.text.size());
      });
  records.finish();
  for (const Piece& p : pieces) write(std::string_view(p.start, static_cast<size_t>(p.end - p.start)));
  return true;
}

template <class Write>
void encode_tlk_into(const Tlk& entries, Write&& write) {
  if (encode_disjoint_texts(entries, write)) return;
  struct Run {
    uintptr_t start = 0;
    uintptr_t end = 0;
    int64_t written_at = -1;  // offset in the text data, once written
  };
  using Fields = TlkAccess::Fields;
  const size_t n = entries.size();
  std::vector<Run> runs;
  runs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string_view t = TlkAccess::fields(entries, i).text;
    if (t.empty()) continue;
    const auto p = reinterpret_cast<uintptr_t>(t.data());
    runs.push_back({p, p + t.size(), -1});
  }
  // Runs come mostly in address order already (a loaded file's texts, then new texts): a few
  // ordered stretches are merged, anything else sorted.
  auto by_start = [](const Run& a, const Run& b) { return a.start < b.start; };
  std::vector<size_t> bounds;
  for (size_t k = 1; k < runs.size() && bounds.size() <= 16; ++k) {
    if (runs[k].start < runs[k - 1].start) bounds.push_back(k);
  }
  if (bounds.size() > 16) {
    std::sort(runs.begin(), runs.end(), by_start);
  } else {
    for (size_t j = 0; j < bounds.size(); ++j) {
      const size_t b = bounds[j];
      const size_t next = j + 1 < bounds.size() ? bounds[j + 1] : runs.size();
      std::inplace_merge(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(b),
                         runs.begin() + static_cast<std::ptrdiff_t>(next), by_start);
    }
  }
  size_t kept = 0;
  for (const Run& r : runs) {
    if (kept > 0 && r.start < runs[kept - 1].end) {  // overlaps: one stretch of one block
      runs[kept - 1].end = std::max(runs[kept - 1].end, r.end);
    } else {
      runs[kept++] = r;
    }
  }
  runs.resize(kept);

  RecordWriter<Write> records(write, n);
  int64_t written = 0;
  size_t cursor = 0;  // the run of the last text: the next one is most often in it or after it
  auto run_of = [&](uintptr_t p) {
    for (size_t k = cursor; k < cursor + 2 && k < runs.size(); ++k) {
      if (runs[k].start <= p && p < runs[k].end) return k;
    }
    auto it = std::upper_bound(runs.begin(), runs.end(), p,
                               [](uintptr_t v, const Run& r) { return v < r.start; });
    return static_cast<size_t>(std::prev(it) - runs.begin());
  };
  std::vector<uint32_t> placed_order;  // run numbers, in the order their texts were placed
  placed_order.reserve(runs.size());
  for (size_t i = 0; i < n; ++i) {
    const Fields f = TlkAccess::fields(entries, i);
    int64_t offset = written;
    if (!f.text.empty()) {
      const auto p = reinterpret_cast<uintptr_t>(f.text.data());
      cursor = run_of(p);
      Run& r = runs[cursor];
      if (r.written_at < 0) {
        r.written_at = written;
        placed_order.push_back(static_cast<uint32_t>(cursor));
        written += static_cast<int64_t>(r.end - r.start);
        if (written > kMaxTextData) throw Error("string table text data over 4 GiB");
      }
      offset = r.written_at + static_cast<int64_t>(p - r.start);
    }
    records.add(f, offset);
  }
  records.finish();
  // Every run is some entry's: placed_order lists them all, in the order they were placed.
  auto placed = [&](size_t k) { return placed_order[k]; };
  // Runs written one after another that also lie one after another go out as one piece.
  for (size_t k = 0; k < runs.size();) {
    const uintptr_t from = runs[placed(k)].start;
    uintptr_t to = runs[placed(k)].end;
    ++k;
    while (k < runs.size() && runs[placed(k)].start == to) to = runs[placed(k++)].end;
    write(std::string_view(reinterpret_cast<const char*>(from), to - from));
  }
}

}  // namespace

std::string encode_tlk(const Tlk& entries) {
  std::string out;
  encode_tlk_into(entries, [&](std::string_view piece) { out.append(piece); });
  return out;
}

void save_tlk(const std::string& path, const Tlk& entries, OutputFile& out) {
  timed("marshal and save TLK", [&] {
    encode_tlk_into(entries, [&](std::string_view piece) { out.write_through(piece); });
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
