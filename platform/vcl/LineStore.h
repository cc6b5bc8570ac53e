// The lines of a log, stored compactly: their UTF-8 text in an arena of large blocks and, per line, where
// its text is. A line costs its text and twelve bytes, and appending one never moves what is stored (no
// reallocation of the whole text as it grows), so an append costs the same at line one million as at
// line one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace vcl {

class LineStore {
 public:
  LineStore() = default;
  LineStore(const LineStore &) = delete;
  LineStore &operator=(const LineStore &) = delete;

  std::size_t Count() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  // The text of line i (i < Count()); valid until the store is cleared.
  std::string_view Line(std::size_t i) const {
    const Ref &r = lines_[i];
    return {blocks_[r.block].get() + r.offset, r.length};
  }
  // The bytes of all lines' text.
  std::size_t TextBytes() const { return textBytes_; }

  // A line is one line of text: it holds no line break (the caller splits).
  void Append(std::string_view line);
  void Insert(std::size_t index, std::string_view line);
  // The text of a removed line stays in the arena until the store is cleared.
  void Remove(std::size_t index);
  void Clear();

 private:
  struct Ref {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t length;
  };
  static constexpr std::size_t kBlockBytes = 256 * 1024;

  Ref Store(std::string_view line);

  std::vector<std::unique_ptr<char[]>> blocks_;
  bool filling_ = false;  // whether blocks_[fill_] is the block that short lines go into
  std::uint32_t fill_ = 0;
  std::size_t used_ = 0;  // bytes used in it
  std::deque<Ref> lines_;
  std::size_t textBytes_ = 0;
};

}  // namespace vcl
