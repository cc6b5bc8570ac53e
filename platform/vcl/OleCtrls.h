// The host of a component-object control on a window: creates the control, hands it its stored block,
// connects its events and reaches its properties by dispatch identifier.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/vcl/Controls.h"

namespace vcl {

// A binding's description of its control.
struct TControlData {
  com::CLSID ClassID;
  com::IID EventIID;
  int EventCount;
  const com::DISPID *EventDispIDs;  // EventCount identifiers, in slot order
  int Flags;
  int Version;
};

class TOleControlEventSink;

class TOleControl : public TWinControl {
 public:
  explicit TOleControl(TComponent *AOwner);
  // Disconnects the event sink and releases the control.
  ~TOleControl() override;

  // The stored block: the form reader hands it the description's "ControlData" binary property.
  void SetControlDataBlock(std::vector<std::uint8_t> block);
  const std::vector<std::uint8_t> &ControlDataBlock() const { return block_; }

  // The control's automation object; creates the control first when it does not exist yet.
  com::ComPtr<com::IUnknown> OleObject();

  // Property access by dispatch identifier. An exception raised by the control becomes EOleException
  // with the control's description; another failure EOleSysError.
  com::Variant GetProperty(com::DISPID dispid);
  void SetProperty(com::DISPID dispid, const com::Variant &value);

  // Whether the control's events reach this host (the control has a connection point for them).
  bool EventsConnected() const { return cookie_ != 0; }

  bool SetPublishedProperty(std::string_view name, const DfmValue &value) override;
  // Creates the control, so that its events flow from the start.
  void Loaded() override;

 protected:
  bool AcceptsTabStop() const override { return false; }

  // The binding sets ControlData.
  virtual void InitControlData() = 0;
  const TControlData *ControlData = nullptr;

  // Once: InitControlData, CoCreateInstance (failure raises EOleSysError), the stored block through
  // IPersistStreamInit::Load (InitNew without a block), and the event sink on the connection point of
  // ControlData->EventIID. A control without persistence or connection points is still usable.
  void CreateControl();

  // Every event that reaches the sink: the identifier is looked up in ControlData->EventDispIDs front to
  // back; one that is not there is dropped; otherwise DispatchEvent runs with its slot, and an exception
  // from it goes to Application->HandleException(this).
  void InvokeEvent(com::DISPID dispid, const com::DispParams &params);
  virtual void DispatchEvent(int slot, const com::DispParams &params) = 0;

 private:
  friend class TOleControlEventSink;
  com::ComPtr<com::IDispatch> ControlDispatch();

  std::vector<std::uint8_t> block_;
  bool hasBlock_ = false;
  bool creating_ = false;
  com::ComPtr<com::IUnknown> object_;
  com::ComPtr<com::IDispatch> dispatch_;
  com::ComPtr<com::IConnectionPoint> point_;
  std::uint32_t cookie_ = 0;
  TOleControlEventSink *sink_ = nullptr;  // counted reference
};

}  // namespace vcl
