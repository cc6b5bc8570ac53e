// Reference-counted interfaces, the smart reference that holds them, and a base for objects that
// implement them.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/com/Types.h"

namespace com {

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID &iid, void **object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// Holds one counted reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new counted reference to p.
  explicit ComPtr(T *p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr &o) : ComPtr(o.p_) {}
  ComPtr(ComPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { Reset(); }

  ComPtr &operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Adopts a reference the caller already owns (as QueryInterface hands out).
  static ComPtr Attach(T *p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }

  void Reset() {
    if (T *p = std::exchange(p_, nullptr)) p->Release();
  }

  // The out-parameter form for calls that hand out a new reference.
  void **PutVoid() {
    Reset();
    return reinterpret_cast<void **>(&p_);
  }
  T **Put() {
    Reset();
    return &p_;
  }

  T *Get() const { return p_; }
  T *operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Queries this object for another interface.
  template <class U>
  HRESULT As(const IID &iid, ComPtr<U> &out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, out.PutVoid());
  }

 private:
  T *p_ = nullptr;
};

// The reference count and the deletion when it reaches zero, for objects implementing interfaces.
class RefCounted {
 public:
  std::uint32_t AddRefImpl() { return ++refs_; }
  std::uint32_t ReleaseImpl() {
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RefCounted() = default;

 private:
  std::atomic<std::uint32_t> refs_{0};
};

}  // namespace com
