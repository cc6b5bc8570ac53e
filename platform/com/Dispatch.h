// Automation: calls by dispatch identifier, event interfaces through connection points, and the
// persistence call that hands a control its stored block.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace com {

// Positional arguments of a call, first argument first. Named arguments are not supported.
struct DispParams {
  std::vector<Variant> args;
};

// What a callee tells about the exception it raised (returned with DISP_E_EXCEPTION).
struct ExcepInfo {
  std::uint16_t wCode = 0;
  WideString source;
  WideString description;
  HRESULT scode = 0;
};

class IDispatch : public IUnknown {
 public:
  virtual HRESULT Invoke(DISPID dispid, std::uint16_t flags, const DispParams &params, Variant *result,
                         ExcepInfo *excepInfo) = 0;
};

class IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT GetConnectionInterface(IID *iid) = 0;
  // The sink must answer QueryInterface for the connection interface (or IDispatch).
  virtual HRESULT Advise(IUnknown *sink, std::uint32_t *cookie) = 0;
  virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
};

class IConnectionPointContainer : public IUnknown {
 public:
  virtual HRESULT FindConnectionPoint(const IID &iid, IConnectionPoint **point) = 0;
};

// The control's persistence: InitNew for a fresh instance, Load with its stored block.
class IPersistStreamInit : public IUnknown {
 public:
  virtual HRESULT InitNew() = 0;
  virtual HRESULT Load(std::span<const std::uint8_t> block) = 0;
};

// Fills a DISP_E_EXCEPTION answer; for implementers of Invoke.
HRESULT RaiseDispException(ExcepInfo *info, std::string_view source, std::string_view description,
                           HRESULT scode = E_FAIL);

}  // namespace com
