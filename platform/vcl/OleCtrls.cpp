/*
 * Hosts a COM control inside a window: it creates the object, restores its state, listens to its
 * events and forwards property access through IDispatch. Creation happens once, from Loaded or on
 * the first call that needs the object, and a block meant for Load must be set before that. Events
 * travel from the control to the sink's Invoke, on to InvokeEvent, and then to the derived class's
 * DispatchEvent by slot. The sink is reference counted and may outlive the host, so the two are
 * separated explicitly on destruction.
 */
#include "platform/vcl/OleCtrls.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/Errors.h"
#include "platform/vcl/Forms.h"

namespace vcl {

// The host's end of the control's event interface: every call is one event for the host.
class TOleControlEventSink final : public com::IDispatch, private com::RefCounted {
 public:
  TOleControlEventSink(TOleControl *host, const com::IID &eventIid) : host_(host), eventIid_(eventIid) {}

  com::HRESULT QueryInterface(const com::IID &iid, void **object) override {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    // The control may ask for its own event interface by identifier; it gets the same IDispatch
    // pointer, since events arrive through Invoke.
    if (iid != com::IID_IUnknown && iid != com::IID_IDispatch && iid != eventIid_) return com::E_NOINTERFACE;
    *object = static_cast<com::IDispatch *>(this);
    AddRef();
    return com::S_OK;
  }
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }

  // The control's event call completes normally whatever the handler did.
  com::HRESULT Invoke(com::DISPID dispid, std::uint16_t, const com::DispParams &params, com::Variant *,
                      com::ExcepInfo *) override {
    if (host_) host_->InvokeEvent(dispid, params);
    return com::S_OK;
  }

  // Afterwards the control may still hold the sink and call it; Invoke then does nothing and
  // returns S_OK.
  void Detach() { host_ = nullptr; }

 private:
  // Not owned; null once the host has detached.
  TOleControl *host_;
  com::IID eventIid_;
};

namespace {

[[noreturn]] void RaiseInvokeError(com::HRESULT hr, const com::ExcepInfo &info) {
  if (hr == com::DISP_E_EXCEPTION) {
    std::string description = info.description.ToUtf8();
    // The control's own code is preferred; with scode 0 the exception carries DISP_E_EXCEPTION
    // itself. An empty description is then replaced by the text for the chosen code.
    const com::HRESULT code = info.scode ? info.scode : hr;
    if (description.empty()) description = com::ResultText(code);
    throw com::EOleException(description, code, info.source.ToUtf8());
  }
  throw com::EOleSysError(com::ResultText(hr), hr);
}

}  // namespace

TOleControl::TOleControl(TComponent *AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 32, 32);
  // The control draws nothing of its own here: a plain area on its parent.
  SetPlainWidget();
}

TOleControl::~TOleControl() {
  // Detaching comes first because the derived part is already destroyed here: an event fired
  // during Unadvise would otherwise reach the pure virtual DispatchEvent. The host's own reference
  // keeps the sink alive until the connection is closed.
  if (sink_) sink_->Detach();
  if (point_ && cookie_) point_->Unadvise(cookie_);
  cookie_ = 0;
  point_.Reset();
  if (sink_) sink_->Release();
  sink_ = nullptr;
  dispatch_.Reset();
  object_.Reset();
}

void TOleControl::SetControlDataBlock(std::vector<std::uint8_t> block) {
  block_ = std::move(block);
  // A separate flag lets an empty block still count as stored, so it goes to Load rather than
  // InitNew.
  hasBlock_ = true;
}

void TOleControl::CreateControl() {
  // creating_ stops a nested call made while the control is being set up. The guard clears it on
  // every exit, exceptions included, so a failed creation can be tried again.
  if (object_ || creating_) return;
  struct Guard {
    bool &flag;
    explicit Guard(bool &f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(creating_);

  InitControlData();
  if (!ControlData) throw com::EOleError("The control's binding describes no control");

  com::ComPtr<com::IUnknown> object;
  com::HRESULT hr = com::CoCreateInstance(ControlData->ClassID, com::IID_IUnknown, object.PutVoid());
  if (com::Failed(hr) || !object) {
    // Success without an object is turned into a failure code, so the exception never reports a
    // success.
    if (com::Succeeded(hr)) hr = com::E_NOINTERFACE;
    throw com::EOleSysError(com::ResultText(hr), hr);
  }

  com::ComPtr<com::IPersistStreamInit> persist;
  if (com::Succeeded(object.As(com::IID_IPersistStreamInit, persist)) && persist) {
    hr = hasBlock_ ? persist->Load(block_) : persist->InitNew();
    if (com::Failed(hr)) throw com::EOleSysError(com::ResultText(hr), hr);
  }
  // The object is kept only after its state was loaded or initialised; a failure above leaves the
  // host without a control. Events are connected later still, so those fired during loading do not
  // arrive.
  object_ = object;

  com::ComPtr<com::IConnectionPointContainer> container;
  if (com::Succeeded(object.As(com::IID_IConnectionPointContainer, container)) && container) {
    com::ComPtr<com::IConnectionPoint> point;
    if (com::Succeeded(container->FindConnectionPoint(ControlData->EventIID, point.Put())) && point) {
      auto *sink = new TOleControlEventSink(this, ControlData->EventIID);
      // This is the host's own reference, given up below if Advise fails and otherwise in the
      // destructor.
      sink->AddRef();
      std::uint32_t cookie = 0;
      // Cookie 0 stands for "not connected" in EventsConnected and the destructor, so it is not
      // accepted as a connection. A failure to connect raises nothing.
      if (com::Succeeded(point->Advise(sink, &cookie)) && cookie != 0) {
        sink_ = sink;
        point_ = point;
        cookie_ = cookie;
      } else {
        sink->Release();
      }
    }
  }
}

com::ComPtr<com::IUnknown> TOleControl::OleObject() {
  CreateControl();
  // Reached when setup calls back in before object_ is set, because the nested CreateControl
  // returns at once.
  if (!object_) throw com::EOleError("The control is not created yet");
  return object_;
}

com::ComPtr<com::IDispatch> TOleControl::ControlDispatch() {
  // The interface is queried once and kept; a failed query stores nothing, so the next call asks
  // again.
  if (!dispatch_) {
    com::ComPtr<com::IUnknown> object = OleObject();
    com::ComPtr<com::IDispatch> dispatch;
    if (com::Failed(object.As(com::IID_IDispatch, dispatch)) || !dispatch) throw com::EIntfCastError();
    dispatch_ = dispatch;
  }
  return dispatch_;
}

com::Variant TOleControl::GetProperty(com::DISPID dispid) {
  com::ComPtr<com::IDispatch> dispatch = ControlDispatch();
  com::DispParams params;
  com::Variant result;
  com::ExcepInfo info;
  const com::HRESULT hr = dispatch->Invoke(dispid, com::DISPATCH_PROPERTYGET, params, &result, &info);
  if (com::Failed(hr)) RaiseInvokeError(hr, info);
  return result;
}

void TOleControl::SetProperty(com::DISPID dispid, const com::Variant &value) {
  com::ComPtr<com::IDispatch> dispatch = ControlDispatch();
  com::DispParams params;
  params.args.push_back(value);
  com::Variant result;
  com::ExcepInfo info;
  const com::HRESULT hr = dispatch->Invoke(dispid, com::DISPATCH_PROPERTYPUT, params, &result, &info);
  if (com::Failed(hr)) RaiseInvokeError(hr, info);
}

void TOleControl::InvokeEvent(com::DISPID dispid, const com::DispParams &params) {
  if (!ControlData || !ControlData->EventDispIDs) return;
  for (int slot = 0; slot < ControlData->EventCount; ++slot) {
    if (ControlData->EventDispIDs[slot] != dispid) continue;
    try {
      DispatchEvent(slot, params);
    } catch (...) {
      Application->HandleException(this);
    }
    // The first match ends the search: with identifiers 5, 7, 7 event 7 runs slot 1 only.
    return;
  }
}

bool TOleControl::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  if (name == "ControlData") {
    if (value.kind != DfmValue::Kind::Binary) return false;
    SetControlDataBlock(value.bytes);
    return true;
  }
  return TWinControl::SetPublishedProperty(name, value);
}

void TOleControl::Loaded() {
  // The inherited work is finished before the control exists and can fire events.
  TWinControl::Loaded();
  CreateControl();
}

}  // namespace vcl
