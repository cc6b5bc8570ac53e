/*
 * Copies each line's text into character blocks and keeps a small reference to it in lines_, whose
 * order is the order of the log. Append and Insert both go through Store, so an inserted line's
 * text lies wherever there is room and only its reference takes the requested place.
 */
#include "platform/vcl/LineStore.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace vcl {

LineStore::Ref LineStore::Store(std::string_view line) {
  if (line.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("log line too long");
  if (blocks_.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("log too long");
  const auto length = static_cast<std::uint32_t>(line.size());
  textBytes_ += line.size();
  // fill_ is left alone here, so after a 70000-byte line the short ones go on filling the earlier
  // block.
  if (line.size() > kBlockBytes / 4) {  // a long line gets a block of its own
    blocks_.push_back(std::make_unique<char[]>(line.size()));
    std::memcpy(blocks_.back().get(), line.data(), line.size());
    return Ref{static_cast<std::uint32_t>(blocks_.size() - 1), 0, length};
  }
  // A line is never split across blocks. With 262000 bytes used, a 200-byte line would pass
  // 262144, so it starts a new block and the last 144 bytes stay unused.
  if (!filling_ || used_ + line.size() > kBlockBytes) {
    blocks_.push_back(std::make_unique<char[]>(kBlockBytes));
    fill_ = static_cast<std::uint32_t>(blocks_.size() - 1);
    filling_ = true;
    used_ = 0;
  }
  const Ref ref{fill_, static_cast<std::uint32_t>(used_), length};
  // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!line.empty()) std::memcpy(blocks_[fill_].get() + used_, line.data(), line.size());
  used_ += line.size();
  return ref;
}

void LineStore::Append(std::string_view line) {
  lines_.push_back(Store(line));
}

void LineStore::Insert(std::size_t index, std::string_view line) {
  const Ref ref = Store(line);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), ref);
}

void LineStore::Remove(std::size_t index) {
  // The length has to be read before the reference is erased.
  textBytes_ -= lines_[index].length;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

void LineStore::Clear() {
  lines_.clear();
  lines_.shrink_to_fit();
  blocks_.clear();
  blocks_.shrink_to_fit();
  // This makes the next short line allocate a block and set fill_ anew, so the old index needs no
  // reset.
  filling_ = false;
  used_ = 0;
  textBytes_ = 0;
}

}  // namespace vcl
