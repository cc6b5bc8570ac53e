#include "platform/com/ConnectionPoint.h"

namespace com {

EventConnectionPoint::EventConnectionPoint(const IID &eventIid) : eventIid_(eventIid) {}

HRESULT EventConnectionPoint::QueryInterface(const IID &iid, void **object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint *>(this);
  } else if (iid == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer *>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT EventConnectionPoint::GetConnectionInterface(IID *iid) {
  if (!iid) return E_POINTER;
  *iid = eventIid_;
  return S_OK;
}

HRESULT EventConnectionPoint::Advise(IUnknown *sink, std::uint32_t *cookie) {
  if (!sink || !cookie) return E_POINTER;
  ComPtr<IDispatch> dispatch;
  if (Failed(sink->QueryInterface(eventIid_, dispatch.PutVoid())) &&
      Failed(sink->QueryInterface(IID_IDispatch, dispatch.PutVoid()))) {
    return E_NOINTERFACE;
  }
  *cookie = nextCookie_++;
  sinks_[*cookie] = std::move(dispatch);
  return S_OK;
}

HRESULT EventConnectionPoint::Unadvise(std::uint32_t cookie) {
  return sinks_.erase(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
}

HRESULT EventConnectionPoint::FindConnectionPoint(const IID &iid, IConnectionPoint **point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != eventIid_) return CONNECT_E_NOCONNECTION;
  *point = this;
  AddRef();
  return S_OK;
}

int EventConnectionPoint::Fire(DISPID dispid, const DispParams &params) {
  // A sink may unadvise while it handles the event: call a snapshot.
  std::vector<ComPtr<IDispatch>> sinks;
  for (auto &[cookie, sink] : sinks_) sinks.push_back(sink);
  for (auto &sink : sinks) {
    Variant ignored;
    ExcepInfo info;
    sink->Invoke(dispid, DISPATCH_METHOD, params, &ignored, &info);
  }
  return static_cast<int>(sinks.size());
}

}  // namespace com
