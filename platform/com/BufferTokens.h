// Caller buffers handed across an automation call. An address does not fit the 32-bit argument that
// carries it on 64-bit machines, so the caller lends the buffer under a 32-bit token for the duration of
// the call and the callee resolves the token back to the buffer. A token that is not lent resolves to
// nothing.
#pragma once

#include <cstdint>
#include <span>

namespace com {

class BufferLoan {
 public:
  explicit BufferLoan(std::span<std::uint8_t> buffer);
  ~BufferLoan();
  BufferLoan(const BufferLoan &) = delete;
  BufferLoan &operator=(const BufferLoan &) = delete;

  std::int32_t Token() const { return token_; }

 private:
  std::int32_t token_;
};

// The buffer lent under token, or an empty span.
std::span<std::uint8_t> ResolveBufferToken(std::int32_t token);

}  // namespace com
