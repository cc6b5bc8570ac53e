// A scriptable stand-in for a component-object control, registered in the class registry under a test
// class identifier: it records its stored block, keeps the event sink the host connects, answers
// property calls from a table and raises events on demand.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/com/ClassRegistry.h"
#include "platform/com/Dispatch.h"

namespace vcl::test {

// The first identifier is what the host creates the control by; the second names the event
// interface, which both FindConnectionPoint and Advise insist on.
inline const com::CLSID kFakeClsid = com::MakeGuid("{6E0B7D52-5C2B-4C33-9E1F-1A2B3C4D5E01}");
inline const com::IID kFakeEvents = com::MakeGuid("{6E0B7D52-5C2B-4C33-9E1F-1A2B3C4D5E02}");

// What the test sees of the control, shared with the instance the host creates.
struct FakeControlState {
  bool persistence = true;       // offers IPersistStreamInit
  bool connectionPoints = true;  // offers IConnectionPointContainer
  // Returned by Load after the block has been stored and counted, so a test can still inspect what
  // a failing load received.
  com::HRESULT loadResult = com::S_OK;
  int instances = 0;
  int loads = 0;
  int initNews = 0;
  std::vector<std::uint8_t> block;
  // A counted reference that keeps the sink alive until Unadvise resets it.
  com::ComPtr<com::IDispatch> sink;  // the connected sink
  int advises = 0;
  int unadvises = 0;
  // Set by the constructor and cleared by the destructor, which shows a test whether the host has
  // let go of the control.
  bool alive = false;
  std::map<com::DISPID, com::Variant> properties;
  // Checked before the property table, so reads, writes and method calls with this number fail
  // alike.
  com::DISPID failingDispid = -1;  // raises an exception with this description
  std::string failure = "O driver recusou a chamada";

  // Raises an event the way the control does; answers the sink's result.
  com::HRESULT Fire(com::DISPID dispid, std::vector<com::Variant> args) {
    // Empty before the host has connected and again after it has disconnected.
    if (!sink) return com::E_UNEXPECTED;
    com::DispParams params{std::move(args)};
    com::Variant result;
    com::ExcepInfo info;
    return sink->Invoke(dispid, com::DISPATCH_METHOD, params, &result, &info);
  }
};

// One object with one reference count behind several interfaces. IConnectionPoint is not offered
// by QueryInterface; it is handed out by FindConnectionPoint.
class FakeControl final : public com::IDispatch,
                          public com::IPersistStreamInit,
                          public com::IConnectionPointContainer,
                          public com::IConnectionPoint,
                          private com::RefCounted {
 public:
  explicit FakeControl(std::shared_ptr<FakeControlState> state) : state_(std::move(state)) {
    ++state_->instances;
    state_->alive = true;
  }
  ~FakeControl() override { state_->alive = false; }

  com::HRESULT QueryInterface(const com::IID &iid, void **object) override {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    // IUnknown is answered through the IDispatch base, so that each request for it yields the same
    // pointer, as COM's identity rule demands.
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch) {
      *object = static_cast<com::IDispatch *>(this);
    } else if (iid == com::IID_IPersistStreamInit && state_->persistence) {
      *object = static_cast<com::IPersistStreamInit *>(this);
    } else if (iid == com::IID_IConnectionPointContainer && state_->connectionPoints) {
      *object = static_cast<com::IConnectionPointContainer *>(this);
    } else {
      return com::E_NOINTERFACE;
    }
    // The caller receives a reference of its own and has to release it.
    AddRef();
    return com::S_OK;
  }
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }

  com::HRESULT Invoke(com::DISPID dispid, std::uint16_t flags, const com::DispParams &params,
                      com::Variant *result, com::ExcepInfo *info) override {
    if (dispid == state_->failingDispid) return com::RaiseDispException(info, "Quorvel", state_->failure);
    if (flags & com::DISPATCH_PROPERTYPUT) {
      // A property write carries exactly one argument, the new value.
      if (params.args.size() != 1) return com::DISP_E_BADPARAMCOUNT;
      state_->properties[dispid] = params.args[0];
      return com::S_OK;
    }
    // Reads and method calls share this lookup, so a method without an entry in the table answers
    // "member not found".
    auto it = state_->properties.find(dispid);
    if (it == state_->properties.end()) return com::DISP_E_MEMBERNOTFOUND;
    if (result) *result = it->second;
    return com::S_OK;
  }

  com::HRESULT InitNew() override {
    ++state_->initNews;
    return com::S_OK;
  }
  com::HRESULT Load(std::span<const std::uint8_t> block) override {
    ++state_->loads;
    // Copied, because the span only borrows the caller's bytes.
    state_->block.assign(block.begin(), block.end());
    return state_->loadResult;
  }

  com::HRESULT FindConnectionPoint(const com::IID &iid, com::IConnectionPoint **point) override {
    if (!point) return com::E_POINTER;
    *point = nullptr;
    if (iid != kFakeEvents) return com::CONNECT_E_NOCONNECTION;
    *point = this;
    AddRef();
    return com::S_OK;
  }
  com::HRESULT GetConnectionInterface(com::IID *iid) override {
    *iid = kFakeEvents;
    return com::S_OK;
  }
  com::HRESULT Advise(com::IUnknown *sink, std::uint32_t *cookie) override {
    com::ComPtr<com::IDispatch> d;
    // The sink has to answer to the event identifier itself, with a pointer usable as IDispatch;
    // offering plain IDispatch alone is not enough.
    if (com::Failed(sink->QueryInterface(kFakeEvents, d.PutVoid()))) return com::E_NOINTERFACE;
    state_->sink = d;
    ++state_->advises;
    *cookie = 7;
    return com::S_OK;
  }
  com::HRESULT Unadvise(std::uint32_t cookie) override {
    // 7 is the cookie that Advise hands out. One sink is held at a time, so a single number will
    // do.
    if (cookie != 7) return com::CONNECT_E_NOCONNECTION;
    ++state_->unadvises;
    state_->sink.Reset();
    return com::S_OK;
  }

 private:
  std::shared_ptr<FakeControlState> state_;
};

// Registers the fake under its class identifier for the life of the object.
class FakeControlRegistration {
 public:
  FakeControlRegistration() : state(std::make_shared<FakeControlState>()) {
    // The factory captures its own share of the state instead of this object, so each instance it
    // creates works on the same record that the test reads.
    com::RegisterClassFactory(kFakeClsid, [s = state](const com::IID &iid, void **object) {
      // Holds the new control during the query; the pointer handed out carries its own reference
      // and outlasts this one.
      com::ComPtr<com::IUnknown> control(static_cast<com::IDispatch *>(new FakeControl(s)));
      return control->QueryInterface(iid, object);
    });
  }
  ~FakeControlRegistration() { com::UnregisterClassFactory(kFakeClsid); }

  std::shared_ptr<FakeControlState> state;
};

}  // namespace vcl::test
