// The binding to the Quorvel telephony control: its identifiers, the class Tquorvel through which the
// program calls the control's operations by dispatch identifier, reads its properties and receives its
// events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <type_traits>

#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"
#include "platform/quorvel/interface/QuorvelInterface.h"
#include "platform/vcl/OleCtrls.h"

namespace quorvelLib_TLB {

using com::WideString;
using vcl::TObject;

// The identifiers the control's type library declares.
inline constexpr com::CLSID CLASS_quorvel = quorvel::CLSID_quorvel;
inline constexpr com::IID IID__Dquorvel = quorvel::IID__Dquorvel;
inline constexpr com::IID DIID__DquorvelEvents = quorvel::DIID__DquorvelEvents;

// The highest port number the control serves; ports are numbered from 1.
inline constexpr int MaxPorts = quorvel::kMaxPorts;

// Dispatch identifiers of _Dquorvel: dispid::StartQuorvel, dispid::DriverEnabled.
namespace dispid {
#define QUORVEL_BINDING_DISPID(name, id, ...) inline constexpr com::DISPID name = id;
QUORVEL_OPERATIONS(QUORVEL_BINDING_DISPID)
QUORVEL_PROPERTIES(QUORVEL_BINDING_DISPID)
#undef QUORVEL_BINDING_DISPID
}  // namespace dispid

// A caller buffer that the control writes a zero-terminated single-byte text into.
using TTextBuffer = std::array<char, 256>;

// How the interface's types appear in the binding: an I2 as short, an I4 as int, a BSTR as a WideString,
// a buffer as the caller's TTextBuffer; an operation's I2 result as short, its BOOL as bool.
template <quorvel::iface::Type T>
using Parameter =
    std::conditional_t<T == quorvel::iface::Type::I2, short,
                       std::conditional_t<T == quorvel::iface::Type::I4, int,
                                          std::conditional_t<T == quorvel::iface::Type::BSTR,
                                                             const WideString &, TTextBuffer &>>>;
template <quorvel::iface::Type T>
using Result = std::conditional_t<T == quorvel::iface::Type::None, void,
                                  std::conditional_t<T == quorvel::iface::Type::BOOL, bool, short>>;

#define QUORVEL_BINDING_PARAMETER(type, name) Parameter<quorvel::iface::Type::type> name

// The method types of the event properties: TquorvelOnRingDetected is void(TObject *ASender, short Port).
// clang-format off
#define QUORVEL_BINDING_EVENT_TYPE(name, id, ...) \
  using TquorvelOn##name =                        \
      std::function<void(TObject *ASender, QUORVEL_MAP(QUORVEL_BINDING_PARAMETER, __VA_ARGS__))>;
// clang-format on
QUORVEL_EVENTS(QUORVEL_BINDING_EVENT_TYPE)
#undef QUORVEL_BINDING_EVENT_TYPE

class Tquorvel : public vcl::TOleControl {
 public:
  explicit Tquorvel(vcl::TComponent *AOwner);
  ~Tquorvel() override;
  std::string ClassName() const override { return "Tquorvel"; }

  // The operations of _Dquorvel, one per row of the interface, with its parameters:
  // short EnableSilenceDetection(short Port, int Time, short Mode). I2 arguments reach the control as their
  // low 16 bits. GetErrorText writes the description of Code into Buffer (the buffer travels as a token, see
  // BufferTokens); GetVersion's Which is 0 for the driver library's version, 1 for the control's.
#define QUORVEL_BINDING_OPERATION(name, id, result, ...) \
  Result<quorvel::iface::Type::result> name(__VA_OPT__(QUORVEL_MAP(QUORVEL_BINDING_PARAMETER, __VA_ARGS__)));
  QUORVEL_OPERATIONS(QUORVEL_BINDING_OPERATION)
#undef QUORVEL_BINDING_OPERATION

  // Properties.
  bool DriverEnabled();
  WideString StockSigPath();
  void SetStockSigPath(const WideString &Value);
  WideString ConfigPath();
  void SetConfigPath(const WideString &Value);

  // The event properties, in the order of the event interface: OnRingDetected ...
#define QUORVEL_BINDING_EVENT(name, id, ...) TquorvelOn##name On##name;
  QUORVEL_EVENTS(QUORVEL_BINDING_EVENT)
#undef QUORVEL_BINDING_EVENT

  bool SetPublishedEvent(std::string_view name, const std::any &method) override;

  // The event table: dispatch identifiers in slot order.
  static constexpr int EventCount = static_cast<int>(std::size(quorvel::iface::kEvents));
  static const std::array<com::DISPID, EventCount> &EventDispIDs();

 protected:
  void InitControlData() override;
  void DispatchEvent(int slot, const com::DispParams &params) override;

 private:
  // The control's default interface, queried once and kept until the instance is destroyed.
  com::ComPtr<com::IDispatch> ControlInterface();
  com::Variant Call(com::DISPID id, std::vector<com::Variant> args);
  template <quorvel::iface::Type R>
  Result<R> CallAs(com::DISPID id, std::vector<com::Variant> args);

  com::ComPtr<com::IDispatch> FIntf;
};

#undef QUORVEL_BINDING_PARAMETER

}  // namespace quorvelLib_TLB
