// The progress bar the recordings' tools draw on a terminal (standard error), ended by a new line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace catalogue {

inline void DrawProgressBar(std::size_t done, std::size_t total) {
  constexpr int kWidth = 40;
  const int filled = total == 0 ? kWidth : static_cast<int>(done * kWidth / total);
  std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), done, total);
  if (done == total) std::fprintf(stderr, "\n");
}

}  // namespace catalogue
