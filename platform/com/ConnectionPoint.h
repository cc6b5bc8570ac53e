// A ready-made connection point and container for objects that raise events on one event interface.
#pragma once

#include <map>
#include <vector>

#include "platform/com/Dispatch.h"

namespace com {

class EventConnectionPoint final : public IConnectionPoint,
                                   public IConnectionPointContainer,
                                   private RefCounted {
 public:
  explicit EventConnectionPoint(const IID &eventIid);

  HRESULT QueryInterface(const IID &iid, void **object) override;
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }

  HRESULT GetConnectionInterface(IID *iid) override;
  HRESULT Advise(IUnknown *sink, std::uint32_t *cookie) override;
  HRESULT Unadvise(std::uint32_t cookie) override;
  HRESULT FindConnectionPoint(const IID &iid, IConnectionPoint **point) override;

  // Calls every connected sink with the event; returns the number of sinks called.
  int Fire(DISPID dispid, const DispParams &params);
  bool HasSinks() const { return !sinks_.empty(); }

 private:
  IID eventIid_;
  std::uint32_t nextCookie_ = 1;
  std::map<std::uint32_t, ComPtr<IDispatch>> sinks_;
};

}  // namespace com
