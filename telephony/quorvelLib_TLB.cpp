#include "telephony/quorvelLib_TLB.h"

#include <any>
#include <tuple>
#include <utility>

#include "platform/com/BufferTokens.h"
#include "platform/com/Errors.h"

namespace quorvelLib_TLB {

const com::CLSID CLASS_quorvel = com::MakeGuid("{6B3C9A41-2E7D-4F1A-9C35-8D2E71B0A4C1}");
const com::IID IID__Dquorvel = com::MakeGuid("{6B3C9A42-2E7D-4F1A-9C35-8D2E71B0A4C1}");
const com::IID DIID__DquorvelEvents = com::MakeGuid("{6B3C9A43-2E7D-4F1A-9C35-8D2E71B0A4C1}");

namespace {

using com::Variant;

// One event argument, converted from what the control sent to the handler's parameter type.
template <class T>
T EventArgument(const com::DispParams &params, std::size_t index) {
  if (index >= params.args.size())
    throw com::EOleSysError(com::ResultText(com::DISP_E_BADPARAMCOUNT), com::DISP_E_BADPARAMCOUNT);
  const Variant &v = params.args[index];
  if constexpr (std::is_same_v<T, WideString>) {
    if (v.Type() == com::VT_BSTR) return v.AsBstr();
    if (v.IsEmpty()) return WideString();
  } else {
    std::int32_t value = 0;
    if (v.ToInt32(value)) return static_cast<T>(value);
  }
  throw com::EOleSysError(com::ResultText(com::DISP_E_TYPEMISMATCH), com::DISP_E_TYPEMISMATCH);
}

template <class... A>
struct ParamsOf;
template <class... A>
struct ParamsOf<std::function<void(TObject *, A...)>> {
  using Decayed = std::tuple<std::decay_t<A>...>;
  static constexpr std::size_t Count = sizeof...(A);
};

template <class Fn, std::size_t... I>
void CallHandler(const Fn &fn, TObject *sender, const com::DispParams &params, std::index_sequence<I...>) {
  using Args = typename ParamsOf<Fn>::Decayed;
  fn(sender, EventArgument<std::tuple_element_t<I, Args>>(params, I)...);
}

// A row of the event table: the identifier, the property's name and how to call and assign its slot.
struct EventSlot {
  com::DISPID dispid;
  const char *name;
  void (*invoke)(Tquorvel &control, const com::DispParams &params);
  bool (*assign)(Tquorvel &control, const std::any &method);
};

template <auto Member>
struct SlotOps {
  static void Invoke(Tquorvel &control, const com::DispParams &params) {
    const auto &handler = control.*Member;
    if (!handler) return;  // an empty slot drops the event
    using Fn = std::decay_t<decltype(handler)>;
    CallHandler(handler, &control, params, std::make_index_sequence<ParamsOf<Fn>::Count>{});
  }
  static bool Assign(Tquorvel &control, const std::any &method) { return vcl::AssignEvent(control.*Member, method); }
};

#define QUORVEL_EVENT(id, member)                                                         \
  EventSlot {                                                                             \
    id, #member, &SlotOps<&Tquorvel::member>::Invoke, &SlotOps<&Tquorvel::member>::Assign \
  }

const std::array<EventSlot, Tquorvel::EventCount> kEventSlots = {{
    QUORVEL_EVENT(901, OnAfterPickup),
    QUORVEL_EVENT(902, OnBusyDetected),
    QUORVEL_EVENT(903, OnAfterDial),
    QUORVEL_EVENT(904, OnRingDetected),
    QUORVEL_EVENT(905, OnLineReady),
    QUORVEL_EVENT(906, OnLineOff),
    QUORVEL_EVENT(907, OnCalling),
    QUORVEL_EVENT(908, OnDialToneDetected),
    QUORVEL_EVENT(909, OnDigitDetected),
    QUORVEL_EVENT(910, OnAnswerDetected),
    QUORVEL_EVENT(911, OnDigitsReceived),
    QUORVEL_EVENT(912, OnFaxDetected),
    QUORVEL_EVENT(913, OnAfterFlash),
    QUORVEL_EVENT(914, OnPlayStop),
    QUORVEL_EVENT(918, OnE1StateChange),
    QUORVEL_EVENT(919, OnE1GroupB),
    QUORVEL_EVENT(920, OnPlayStart),
    QUORVEL_EVENT(921, OnMenu),
    QUORVEL_EVENT(922, OnPrompt),
    QUORVEL_EVENT(923, OnR2Received),
    QUORVEL_EVENT(924, OnCallerID),
    QUORVEL_EVENT(925, OnRecordStart),
    QUORVEL_EVENT(926, OnRecordStop),
    QUORVEL_EVENT(927, OnRecording),
    QUORVEL_EVENT(928, OnCallStateChange),
    QUORVEL_EVENT(929, OnAfterMakeCall),
    QUORVEL_EVENT(930, OnLoggerEvent),
    QUORVEL_EVENT(931, OnE1Alarm),
    QUORVEL_EVENT(932, OnErrorDetected),
    QUORVEL_EVENT(933, OnE1FramerResponse),
    QUORVEL_EVENT(934, OnAudioSignalDetected),
    QUORVEL_EVENT(935, OnSilenceDetected),
    QUORVEL_EVENT(936, OnFlashDetected),
    QUORVEL_EVENT(937, OnGSMTimeout),
    QUORVEL_EVENT(938, OnGSMMessage),
    QUORVEL_EVENT(939, OnGSMSMSSent),
    QUORVEL_EVENT(940, OnGSMError),
    QUORVEL_EVENT(941, OnGSMSMSReceived),
    QUORVEL_EVENT(942, OnGSMReady),
    QUORVEL_EVENT(943, OnGSMSignalQuality),
    QUORVEL_EVENT(944, OnGSMReturnOK),
    QUORVEL_EVENT(945, OnGSMOtherCall),
    QUORVEL_EVENT(946, OnGSMMemory),
    QUORVEL_EVENT(947, OnGSMMemoryFull),
    QUORVEL_EVENT(948, OnCallProgressTimeout),
}};

#undef QUORVEL_EVENT

const std::array<com::DISPID, Tquorvel::EventCount> kEventDispIDs = [] {
  std::array<com::DISPID, Tquorvel::EventCount> ids{};
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = kEventSlots[i].dispid;
  return ids;
}();

// The control description; the same record for every instance.
vcl::TControlData kControlData = {
    CLASS_quorvel,        DIID__DquorvelEvents, Tquorvel::EventCount,
    kEventDispIDs.data(), /*Flags*/ 0,          /*Version*/ 401,
};

Variant I2(short v) {
  return Variant::I2(v);
}

std::span<std::uint8_t> Bytes(TTextBuffer &buffer) {
  return {reinterpret_cast<std::uint8_t *>(buffer.data()), buffer.size()};
}

}  // namespace

Tquorvel::Tquorvel(vcl::TComponent *AOwner) : vcl::TOleControl(AOwner) {}

Tquorvel::~Tquorvel() = default;

const std::array<com::DISPID, Tquorvel::EventCount> &Tquorvel::EventDispIDs() {
  return kEventDispIDs;
}

void Tquorvel::InitControlData() {
  ControlData = &kControlData;
}

void Tquorvel::DispatchEvent(int slot, const com::DispParams &params) {
  if (slot < 0 || slot >= EventCount) return;
  kEventSlots[static_cast<std::size_t>(slot)].invoke(*this, params);
}

bool Tquorvel::SetPublishedEvent(std::string_view name, const std::any &method) {
  for (const EventSlot &slot : kEventSlots) {
    if (name == slot.name) return slot.assign(*this, method);
  }
  return vcl::TOleControl::SetPublishedEvent(name, method);
}

com::ComPtr<com::IDispatch> Tquorvel::ControlInterface() {
  if (!FIntf) {
    com::ComPtr<com::IUnknown> object = OleObject();
    com::ComPtr<com::IDispatch> intf;
    if (!object || com::Failed(object.As(IID__Dquorvel, intf)) || !intf) throw com::EIntfCastError();
    FIntf = intf;
  }
  return FIntf;  // a counted reference for the duration of the call
}

com::Variant Tquorvel::Call(com::DISPID id, std::vector<com::Variant> args) {
  com::ComPtr<com::IDispatch> intf = ControlInterface();
  const std::uint16_t flags =
      args.empty() ? static_cast<std::uint16_t>(com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET)
                   : com::DISPATCH_METHOD;
  com::DispParams params{std::move(args)};
  com::Variant result;
  com::ExcepInfo info;
  const com::HRESULT hr = intf->Invoke(id, flags, params, &result, &info);
  if (hr == com::DISP_E_EXCEPTION) {
    throw com::EOleException(info.description.ToUtf8(), info.scode ? info.scode : hr, info.source.ToUtf8());
  }
  if (com::Failed(hr)) throw com::EOleSysError(com::ResultText(hr), hr);
  return result;
}

short Tquorvel::CallCode(com::DISPID id, std::vector<com::Variant> args) {
  const com::Variant result = Call(id, std::move(args));
  std::int32_t value = 0;
  if (!result.ToInt32(value))
    throw com::EOleSysError(com::ResultText(com::DISP_E_TYPEMISMATCH), com::DISP_E_TYPEMISMATCH);
  return static_cast<short>(value);  // the low 16 bits
}

short Tquorvel::StartQuorvel() {
  return CallCode(dispid::StartQuorvel, {});
}
short Tquorvel::ShutdownQuorvel() {
  return CallCode(dispid::ShutdownQuorvel, {});
}
short Tquorvel::EnableCallProgress(short Port, short Mode) {
  return CallCode(dispid::EnableCallProgress, {I2(Port), I2(Mode)});
}
short Tquorvel::DisableCallProgress(short Port) {
  return CallCode(dispid::DisableCallProgress, {I2(Port)});
}
short Tquorvel::ConfigurePort(short Port, short Value1, short Value2) {
  return CallCode(dispid::ConfigurePort, {I2(Port), I2(Value1), I2(Value2)});
}
short Tquorvel::SetRecordFormat(short Port, short Format) {
  return CallCode(dispid::SetRecordFormat, {I2(Port), I2(Format)});
}
short Tquorvel::EnableAnswerDetection(short Port) {
  return CallCode(dispid::EnableAnswerDetection, {I2(Port)});
}
short Tquorvel::DisableAnswerDetection(short Port) {
  return CallCode(dispid::DisableAnswerDetection, {I2(Port)});
}
short Tquorvel::RecordFile(short Port, const WideString &FileName, const WideString &Options) {
  return CallCode(dispid::RecordFile, {I2(Port), Variant::Bstr(FileName), Variant::Bstr(Options)});
}
short Tquorvel::StopRecordFile(short Port) {
  return CallCode(dispid::StopRecordFile, {I2(Port)});
}
bool Tquorvel::IsRecording(short Port) {
  return CallCode(dispid::IsRecording, {I2(Port)}) != 0;
}
short Tquorvel::SetSilenceThreshold(short Port, short Threshold) {
  return CallCode(dispid::SetSilenceThreshold, {I2(Port), I2(Threshold)});
}
short Tquorvel::GetPortCount() {
  return CallCode(dispid::GetPortCount, {});
}
short Tquorvel::CreateCallProgress(short Port, const WideString &ConfigFile) {
  return CallCode(dispid::CreateCallProgress, {I2(Port), Variant::Bstr(ConfigFile)});
}
short Tquorvel::DestroyCallProgress(short Port) {
  return CallCode(dispid::DestroyCallProgress, {I2(Port)});
}
short Tquorvel::EnableInputBuffer(short Port, short AutomaticGain) {
  return CallCode(dispid::EnableInputBuffer, {I2(Port), I2(AutomaticGain)});
}
short Tquorvel::DisableInputBuffer(short Port) {
  return CallCode(dispid::DisableInputBuffer, {I2(Port)});
}
short Tquorvel::EnableSilenceDetection(short Port, int Time, short Mode) {
  return CallCode(dispid::EnableSilenceDetection, {I2(Port), Variant::I4(Time), I2(Mode)});
}
short Tquorvel::DisableSilenceDetection(short Port) {
  return CallCode(dispid::DisableSilenceDetection, {I2(Port)});
}

void Tquorvel::GetErrorText(short Code, TTextBuffer &Buffer) {
  // The VARIANT carrying the buffer is built for this call and released with it.
  com::BufferLoan loan(Bytes(Buffer));
  Call(dispid::GetErrorText, {I2(Code), Variant::I4(loan.Token())});
}

short Tquorvel::GetVersion(TTextBuffer &Buffer, short Which) {
  com::BufferLoan loan(Bytes(Buffer));
  return CallCode(dispid::GetVersion, {Variant::I4(loan.Token()), I2(Which)});
}

bool Tquorvel::DriverEnabled() {
  const com::Variant v = GetProperty(dispid::DriverEnabled);
  std::int32_t value = 0;
  return v.ToInt32(value) && static_cast<short>(value) != 0;
}

WideString Tquorvel::StockSigPath() {
  const com::Variant v = GetProperty(dispid::StockSigPath);
  return v.Type() == com::VT_BSTR ? v.AsBstr() : WideString();
}
void Tquorvel::SetStockSigPath(const WideString &Value) {
  SetProperty(dispid::StockSigPath, Variant::Bstr(Value));
}
WideString Tquorvel::ConfigPath() {
  const com::Variant v = GetProperty(dispid::ConfigPath);
  return v.Type() == com::VT_BSTR ? v.AsBstr() : WideString();
}
void Tquorvel::SetConfigPath(const WideString &Value) {
  SetProperty(dispid::ConfigPath, Variant::Bstr(Value));
}

}  // namespace quorvelLib_TLB
