#include "platform/com/BufferTokens.h"

#include <map>
#include <mutex>

namespace com {

namespace {

struct Loans {
  std::mutex mutex;
  std::int32_t next = 0x1000;
  std::map<std::int32_t, std::span<std::uint8_t>> buffers;
};

Loans &TheLoans() {
  static Loans loans;
  return loans;
}

}  // namespace

BufferLoan::BufferLoan(std::span<std::uint8_t> buffer) {
  Loans &l = TheLoans();
  std::lock_guard lock(l.mutex);
  do {
    token_ = l.next;
    l.next = l.next == INT32_MAX ? 0x1000 : l.next + 1;
  } while (l.buffers.count(token_));
  l.buffers[token_] = buffer;
}

BufferLoan::~BufferLoan() {
  Loans &l = TheLoans();
  std::lock_guard lock(l.mutex);
  l.buffers.erase(token_);
}

std::span<std::uint8_t> ResolveBufferToken(std::int32_t token) {
  Loans &l = TheLoans();
  std::lock_guard lock(l.mutex);
  auto it = l.buffers.find(token);
  if (it == l.buffers.end()) return {};
  return it->second;
}

}  // namespace com
