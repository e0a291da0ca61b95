/*
 * Constructors that move a string, a plain array or a file's bytes into a new block whose single
 * share belongs to the new text. Empty input allocates nothing and leaves the block pointer null.
 */
#include "resources/tlk_text.h"

#include <ostream>

#include "base/error.h"

namespace tarvo {

TlkText::TlkText(std::string&& s) {
  if (s.empty()) return;
  if (s.size() > UINT32_MAX) throw Error("string table text over 4 GiB");
  block_ = new Block{1, nullptr, std::move(s), nullptr, FileMapping()};
  // Taken after the move: a short string keeps its characters inside the object itself, so a
  // pointer into `s` would miss them.
  block_->base = block_->owned.data();
  size_ = static_cast<uint32_t>(block_->owned.size());
}

TlkText::TlkText(std::unique_ptr<char[]> bytes, size_t n) {
  if (n == 0) return;
  if (n > UINT32_MAX) throw Error("string table text over 4 GiB");
  block_ = new Block{1, bytes.get(), std::string(), std::move(bytes), FileMapping()};
  size_ = static_cast<uint32_t>(n);
}

TlkText::TlkText(FileMapping bytes) {
  const size_t n = bytes.view().size();
  if (n == 0) return;
  if (n > UINT32_MAX) throw Error("string table text over 4 GiB");
  block_ = new Block{1, nullptr, std::string(), nullptr, std::move(bytes)};
  block_->base = block_->file.view().data();
  size_ = static_cast<uint32_t>(n);
}

std::ostream& operator<<(std::ostream& os, const TlkText& t) { return os << t.view(); }

}  // namespace tarvo
