// The text of a string-table entry.
//
// A loaded table keeps the file's bytes in one shared block and each entry's text (and sound
// name) is its slice of that block, so reading a 100,000-entry dialog.tlk costs one allocation
// instead of one per entry. A text made any other way (a new string, a replaced one) gets a
// block of its own. Texts are immutable: assigning replaces the slice, never the bytes behind
// it, so copies simply share the block. The share count is a plain integer, not an atomic: a
// table and every copy of its texts belong to the one thread that loaded them, like the rest
// of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/files.h"

namespace tarvo {

class TlkText {
 public:
  TlkText() noexcept = default;  // empty
  TlkText(std::string_view s) : TlkText(std::string(s)) {}
  TlkText(const char* s) : TlkText(std::string_view(s)) {}
  TlkText(const std::string& s) : TlkText(std::string_view(s)) {}
  TlkText(std::string&& s);  // takes the string over
  // Takes over `n` bytes at `bytes` (new[]-allocated). At most 4 GiB.
  TlkText(std::unique_ptr<char[]> bytes, size_t n);
  // Takes over a file's mapped (or read) bytes. At most 4 GiB.
  explicit TlkText(FileMapping bytes);

  // `size` bytes at `offset` of this text, sharing its bytes; the range is cut to the text.
  TlkText sub(size_t offset, size_t size) const noexcept {
    TlkText out;
    if (offset > size_) offset = size_;
    if (size > size_ - offset) size = size_ - offset;
    if (size == 0) return out;
    out.block_ = block_;
    out.offset_ = offset_ + static_cast<uint32_t>(offset);
    out.size_ = static_cast<uint32_t>(size);
    out.share();
    return out;
  }

  class Slicer;

  TlkText(const TlkText& o) noexcept : block_(o.block_), offset_(o.offset_), size_(o.size_) { share(); }
  TlkText(TlkText&& o) noexcept : block_(o.block_), offset_(o.offset_), size_(o.size_) { o.forget(); }
  TlkText& operator=(const TlkText& o) noexcept {
    TlkText copy(o);
    swap(copy);
    return *this;
  }
  TlkText& operator=(TlkText&& o) noexcept {
    TlkText taken(std::move(o));
    swap(taken);
    return *this;
  }
  ~TlkText() { release(); }

  void swap(TlkText& o) noexcept {
    std::swap(block_, o.block_);
    std::swap(offset_, o.offset_);
    std::swap(size_, o.size_);
  }

  const char* data() const noexcept { return block_ != nullptr ? block_->base + offset_ : ""; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data(), size_}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  void clear() noexcept { release(); }

  friend bool operator==(const TlkText& a, const TlkText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const TlkText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const TlkText& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const TlkText& a, const std::string& b) noexcept { return a.view() == b; }

 private:
  struct Block {
    size_t shares = 1;
    const char* base = nullptr;
    std::string owned;            // the bytes, when they came as a string
    std::unique_ptr<char[]> raw;  // or as a plain array
    FileMapping file;             // or as a file's bytes
  };

  // A slice that takes no share of its own (the caller took it already).
  TlkText(Block* block, uint32_t offset, uint32_t size) noexcept
      : block_(block), offset_(offset), size_(size) {}

  void share() noexcept {
    if (block_ != nullptr) ++block_->shares;
  }
  void release() noexcept {
    if (block_ != nullptr && --block_->shares == 0) delete block_;
    forget();
  }
  void forget() noexcept {
    block_ = nullptr;
    offset_ = 0;
    size_ = 0;
  }

  Block* block_ = nullptr;
  uint32_t offset_ = 0;
  uint32_t size_ = 0;
};

// Slices of one text for many texts at once (decoding a table makes two per entry): the
// shares of the block are taken in one step up front instead of one per slice, which would
// make every slice wait on the one before it, and the shares left over are given back when the
// slicer goes away. The slices stay valid after that, like any other.
class TlkText::Slicer {
 public:
  // At most `most` slices of `whole` will be asked for.
  Slicer(const TlkText& whole, size_t most) noexcept
      : block_(whole.block_), base_(whole.offset_), left_(whole.block_ != nullptr ? most : 0) {
    if (block_ != nullptr) block_->shares += left_;
  }
  ~Slicer() {
    if (block_ != nullptr && (block_->shares -= left_) == 0) delete block_;
  }
  Slicer(const Slicer&) = delete;
  Slicer& operator=(const Slicer&) = delete;

  // `size` bytes at `offset` of the text, a range the caller has checked.
  TlkText take(size_t offset, size_t size) noexcept {
    if (block_ == nullptr) return TlkText();
    if (left_ == 0) ++block_->shares;  // more than promised: take this one's share now
    else --left_;
    return TlkText(block_, base_ + static_cast<uint32_t>(offset), static_cast<uint32_t>(size));
  }

 private:
  Block* block_;
  uint32_t base_;
  size_t left_;
};

// For test failure messages.
std::ostream& operator<<(std::ostream& os, const TlkText& t);

}  // namespace tarvo
