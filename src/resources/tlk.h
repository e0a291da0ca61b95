// String tables (dialog.tlk / dialogf.tlk): the "TLK V1  " format, the entries of new
// strings, finding an existing entry by its text, and the display and quoting forms that
// listings and the D/TRA/TP2 writers use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "resources/text_hash.h"
#include "resources/tlk_text.h"

namespace tarvo {

class OutputFile;

// An index into the string tables. Provisional numbers (strings queued during a run) are
// past the end of the male table until the run commits them.
using StrRef = int32_t;

struct TlkEntry {
  uint16_t flags = 0;  // bit 0 text present, bit 1 sound present, bit 2 text has tokens
  TlkText sound;       // sound ResRef, empty for none
  int32_t volume = 0;  // volume variance
  int32_t pitch = 0;   // pitch variance
  TlkText text = no_text();

  // "<NO TEXT>", one block for every entry that has it.
  static const TlkText& no_text();

  bool operator==(const TlkEntry&) const = default;
};

// The default entry (flags 0, no sound, text "<NO TEXT>").
inline TlkEntry default_tlk_entry() { return TlkEntry{}; }

// A string table. A loaded table reads its entries straight from the file's bytes (mapped
// where possible) when they are asked for: loading checks every record once, and a text is
// only looked at when it is used. Entries that are changed, or asked for by reference, are
// kept decoded beside the file's bytes; appended entries are kept after them. Indexing is by
// number as in a vector; references to entries stay valid until the table changes size.
class Tlk {
 public:
  class const_iterator;
  using iterator = const_iterator;
  using value_type = TlkEntry;
  using size_type = size_t;

  Tlk() = default;
  explicit Tlk(size_t n, const TlkEntry& e = TlkEntry{}) : tail_(n, e) {}
  Tlk(std::initializer_list<TlkEntry> entries) : tail_(entries) {}
  Tlk(std::vector<TlkEntry> entries) : tail_(std::move(entries)) {}
  template <class It>
  Tlk(It first, It last) {
    for (; first != last; ++first) tail_.push_back(*first);
  }

  size_t size() const { return base_ + tail_.size(); }
  bool empty() const { return size() == 0; }
  const TlkEntry& operator[](size_t i) const;
  TlkEntry& operator[](size_t i);
  // operator[] that throws std::out_of_range outside the table.
  const TlkEntry& at(size_t i) const {
    if (i >= size()) throw std::out_of_range("string table entry out of range");
    return (*this)[i];
  }
  const TlkEntry& back() const { return (*this)[size() - 1]; }
  TlkEntry& back() { return (*this)[size() - 1]; }
  void push_back(TlkEntry e) { tail_.push_back(std::move(e)); }
  void reserve(size_t n) {
    if (n > base_) tail_.reserve(n - base_);
  }
  void resize(size_t n);
  void clear() { resize(0); }
  const_iterator begin() const;
  const_iterator end() const;

  // The text and the sound of entry i, without keeping the entry decoded.
  std::string_view text(size_t i) const;
  std::string_view sound(size_t i) const;

  bool operator==(const Tlk& o) const;

 private:
  friend struct TlkAccess;

  // Entry i of the file's records (i < base_), decoded.
  TlkEntry decode(size_t i) const;
  const char* record(size_t i) const;
  // The text of file record `e` as a range of image_ (empty when it lies outside the file).
  std::pair<size_t, size_t> text_range(const char* e) const;

  TlkText image_;            // the whole file
  size_t base_ = 0;          // entries read from image_'s records
  int64_t data_offset_ = 0;  // where their texts start
  // File entries changed or handed out by reference. Node-based, so references stay valid.
  mutable std::unordered_map<size_t, TlkEntry> decoded_;
  std::vector<TlkEntry> tail_;  // entries base_ onwards
};

class Tlk::const_iterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = TlkEntry;
  using difference_type = std::ptrdiff_t;
  using pointer = const TlkEntry*;
  using reference = const TlkEntry&;

  const_iterator() = default;
  const_iterator(const Tlk* t, size_t i) : t_(t), i_(i) {}
  reference operator*() const { return (*t_)[i_]; }
  pointer operator->() const { return &(*t_)[i_]; }
  reference operator[](difference_type n) const { return (*t_)[i_ + static_cast<size_t>(n)]; }
  const_iterator& operator++() {
    ++i_;
    return *this;
  }
  const_iterator operator++(int) {
    const_iterator old = *this;
    ++i_;
    return old;
  }
  const_iterator& operator--() {
    --i_;
    return *this;
  }
  const_iterator& operator+=(difference_type n) {
    i_ += static_cast<size_t>(n);
    return *this;
  }
  const_iterator operator+(difference_type n) const { return {t_, i_ + static_cast<size_t>(n)}; }
  const_iterator operator-(difference_type n) const { return {t_, i_ - static_cast<size_t>(n)}; }
  difference_type operator-(const const_iterator& o) const {
    return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
  }
  bool operator==(const const_iterator& o) const { return i_ == o.i_; }
  auto operator<=>(const const_iterator& o) const { return i_ <=> o.i_; }

 private:
  const Tlk* t_ = nullptr;
  size_t i_ = 0;
};

inline Tlk::const_iterator Tlk::begin() const { return {this, 0}; }
inline Tlk::const_iterator Tlk::end() const { return {this, size()}; }

// The text index over a male string table: text -> every StrRef whose entry has that text.
// Built once from a table and extended as entries are appended (never rebuilt per string).
// It stores only hashes and numbers, so it never points into the table: every lookup takes
// the table and compares the actual texts, which also filters entries changed since they
// were indexed.
class DialogIndex {
 public:
  // Forgets everything and indexes entries 0 .. table.size()-1.
  void build(const Tlk& table);
  // Forgets everything; the first lookup indexes the table it is given, and only the entries
  // whose texts have the length of a text looked up are hashed, a length at a time: a run
  // that never looks a text up (most commands) never pays for the index, and one that adds a
  // few thousand strings hashes only the old texts that could equal one of them.
  void build_when_needed();
  // Indexes the entries not indexed yet (they were just appended), up to table.size()-1.
  void append(const Tlk& table);
  // Entry n (already indexed) now holds table[n].text.
  void update(const Tlk& table, StrRef n);

  // Calls f(StrRef) for every entry whose text is `text`, highest number first; stops early
  // when f returns false.
  template <class F>
  void for_each(const Tlk& table, std::string_view text, F&& f) const;
  // Every entry whose text is `text`, highest number first.
  std::vector<StrRef> all(const Tlk& table, std::string_view text) const;
  // The highest entry whose text is `text`, or -1.
  StrRef highest(const Tlk& table, std::string_view text) const;

  size_t size() const { return next_.size(); }  // entries indexed
  void clear();

 private:
  // A chained hash table. heads_[b] is the highest entry in bucket b (-1: none), next_[n] the
  // next lower entry in n's bucket, hashes_[n] the hash n was indexed under, so walking a
  // chain compares texts only where the hashes agree. Chains stay in decreasing number order,
  // which is the order lookups report. There are at least as many buckets as entries.
  //
  // Built lazily (build_when_needed), an entry is linked only once a text of its length has
  // been looked up; until then next_[n] is kUnlinked and n waits in its length's group
  // (grouped_, by length, texts of kLongText bytes and more together) or, when it was
  // appended or changed since the groups were made, in late_. Every entry of a length looked
  // up is linked, so a lookup finds all there are.
  static constexpr StrRef kUnlinked = -2;
  static constexpr size_t kLongText = 4096;
  size_t bucket_of(uint32_t h) const { return h & (heads_.size() - 1); }
  void rehash(size_t buckets) const;
  void insert(StrRef n) const;  // into the chain of hashes_[n], keeping number order
  void remove(StrRef n);
  void build_deferred(const Tlk& table) const;  // a deferred build, at the first lookup
  // The lazy index: whether texts of `length` bytes are linked; linking them.
  bool length_done(size_t length) const {
    return length < kLongText ? done_short_[length] != 0 : done_long_.count(length) != 0;
  }
  void link_length(const Tlk& table, size_t length) const;
  void group(const Tlk& table) const;  // groups every unlinked entry afresh; late_ empties
  void wait_for_length(const Tlk& table, size_t n);  // n, unlinked, goes to late_
  void link_all(const Tlk& table) const;  // links every entry: a whole index from then on
  void make_room(size_t more) const;       // (lazy) buckets for `more` entries chained on top
  void forget_lengths() const;            // leaves the lazy state: a whole index, or none

  // Mutable for the deferred build only: a lookup then indexes the table first.
  mutable bool deferred_ = false;
  mutable bool lazy_ = false;
  mutable size_t linked_ = 0;   // (lazy) entries linked by lookups
  mutable size_t chained_ = 0;  // (lazy) entries in a chain: the buckets are sized to these
  mutable std::vector<StrRef> heads_;
  mutable std::vector<StrRef> next_;
  // Only the entries in a chain have a hash: the rest stay unwritten (no pages touched).
  mutable std::vector<uint32_t, UninitialisedAllocator<uint32_t>> hashes_;
  mutable std::vector<uint8_t> done_short_;  // by length, below kLongText
  mutable std::unordered_set<size_t> done_long_;
  mutable std::vector<uint32_t> group_start_;  // grouped_[group_start_[c] .. group_start_[c+1])
  mutable std::vector<StrRef> grouped_;
  mutable std::vector<StrRef> late_;
};

// Reads a TLK file. Files up to the in-memory limit are read whole; larger ones are decoded
// field by field through the open file (the entry table a slice at a time, the text data in
// one read). A text lying outside the file gets the empty text
// after an error line; a missing or truncated header or entry table is an Error naming the
// file. A table of 0 entries comes back as the default entry alone. The numbers of the
// entries whose texts lie outside the file go to `damaged` when it is given.
Tlk load_tlk(const std::string& path, std::vector<int64_t>* damaged = nullptr);
// The two decoding paths, exposed so they can be compared (load_tlk picks one by size).
Tlk decode_tlk(const std::string& path, std::string_view bytes,
               std::vector<int64_t>* damaged = nullptr);
Tlk load_tlk_by_fields(const std::string& path, std::vector<int64_t>* damaged = nullptr);

// The file image of a table (language identifier 0).
std::string encode_tlk(const Tlk& entries);
// Writes the table to `out` (opened by the caller with open_for_writing, binary), closes it
// and prints "[%s] created, %d string entries\n".
void save_tlk(const std::string& path, const Tlk& entries, OutputFile& out);
// open_for_writing(path) (backup, binary) then save_tlk.
void write_tlk(const std::string& path, const Tlk& entries);
// The same without the backup step (tables saved between components).
void write_tlk_no_backup(const std::string& path, const Tlk& entries);

// The (male, female) entries of a new string: flags 7, volume 0, pitch 0.
std::pair<TlkEntry, TlkEntry> new_entries(std::string_view text, std::string_view sound,
                                          std::string_view ftext, std::string_view fsound);

// The StrRef of an existing entry with these fields: the male entry has `text` and `sound`
// and, when `dialogf` is given, the female entry of the same number has `ftext` and
// `fsound`. Candidates come from `index`, newest first. Throws NotFound.
StrRef find_entry(std::string_view text, std::string_view sound, std::string_view ftext,
                  std::string_view fsound, const Tlk& dialog, const Tlk* dialogf,
                  const DialogIndex& index);
// The same, returning -1 instead of throwing (resolving many new literals).
StrRef try_find_entry(std::string_view text, std::string_view sound, std::string_view ftext,
                      std::string_view fsound, const Tlk& dialog, const Tlk* dialogf,
                      const DialogIndex& index);

// `text` between the first delimiter it allows: ~, ", %, ~~~~~. Throws Error
// "cannot put Tarvo quotes around TEXT" when none fits.
std::string quote(std::string_view text);
// "<Invalid Strref %d>" outside the table; else the text, quoted when `with_quotes`, with
// " [SOUND]" appended when quoted and the entry has a sound.
std::string display(const Tlk& table, StrRef strref, bool with_quotes);
// The quoted text of `entry`, cut to n - 3 characters plus "..." when longer than n.
std::string display_short(const TlkEntry& entry, int n);
// display with quotes, every carriage return and line feed removed.
std::string display_one_line(const Tlk& table, StrRef strref);

// --tlkmerge: entry i of `from` replaces entry i of `into` for every i below both lengths.
// `into` never grows.
void merge_tlk(Tlk& into, const Tlk& from);

// ---- implementation of the template ----

template <class F>
void DialogIndex::for_each(const Tlk& table, std::string_view text, F&& f) const {
  if (deferred_) build_deferred(table);
  if (lazy_ && !length_done(text.size())) link_length(table, text.size());
  if (heads_.empty()) return;
  const uint32_t h = text_hash(text);
  for (StrRef i = heads_[bucket_of(h)]; i >= 0; i = next_[static_cast<size_t>(i)]) {
    const size_t n = static_cast<size_t>(i);
    if (hashes_[n] == h && n < table.size() && table.text(n) == text) {
      if (!f(i)) return;
    }
  }
}

}  // namespace tarvo
