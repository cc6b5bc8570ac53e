#include "telephony/quorvelLib_TLB.h"

#include <any>
#include <tuple>
#include <utility>

#include "platform/com/BufferTokens.h"
#include "platform/com/Errors.h"

namespace quorvelLib_TLB {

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
  static bool Assign(Tquorvel &control, const std::any &method) {
    return vcl::AssignEvent(control.*Member, method);
  }
};

const std::array<EventSlot, Tquorvel::EventCount> kEventSlots = {{
#define QUORVEL_BINDING_SLOT(name, id, ...) \
  {id, "On" #name, &SlotOps<&Tquorvel::On##name>::Invoke, &SlotOps<&Tquorvel::On##name>::Assign},
    QUORVEL_EVENTS(QUORVEL_BINDING_SLOT)
#undef QUORVEL_BINDING_SLOT
}};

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

std::span<std::uint8_t> Bytes(TTextBuffer &buffer) {
  return {reinterpret_cast<std::uint8_t *>(buffer.data()), buffer.size()};
}

// One argument on its way to the control, as the automation type its row declares. A buffer is lent
// for as long as the argument lives, which is the call.
template <quorvel::iface::Type T>
struct Argument {
  explicit Argument(Parameter<T> value) {
    if constexpr (T == quorvel::iface::Type::I2) {
      variant = Variant::I2(value);
    } else if constexpr (T == quorvel::iface::Type::I4) {
      variant = Variant::I4(value);
    } else {
      variant = Variant::Bstr(value);
    }
  }
  Variant variant;
};

template <>
struct Argument<quorvel::iface::Type::Buffer> {
  explicit Argument(TTextBuffer &buffer) : loan(Bytes(buffer)), variant(Variant::I4(loan.Token())) {}
  com::BufferLoan loan;
  Variant variant;
};

// The arguments of one call, in the order of the row.
template <quorvel::iface::Type... T>
class Arguments {
 public:
  explicit Arguments(Parameter<T>... values) : arguments_(values...) {}
  std::vector<Variant> Variants() const {
    return std::apply([](const auto &...a) { return std::vector<Variant>{a.variant...}; }, arguments_);
  }

 private:
  std::tuple<Argument<T>...> arguments_;
};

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

template <quorvel::iface::Type R>
Result<R> Tquorvel::CallAs(com::DISPID id, std::vector<com::Variant> args) {
  const com::Variant result = Call(id, std::move(args));
  if constexpr (R != quorvel::iface::Type::None) {
    std::int32_t value = 0;
    if (!result.ToInt32(value))
      throw com::EOleSysError(com::ResultText(com::DISP_E_TYPEMISMATCH), com::DISP_E_TYPEMISMATCH);
    const short code = static_cast<short>(value);  // the low 16 bits
    if constexpr (R == quorvel::iface::Type::BOOL) {
      return code != 0;
    } else {
      return code;
    }
  }
}

// The operations, one per row: each sends its arguments as the row's types and answers the row's result.
#define QUORVEL_BINDING_PARAMETER(type, name) Parameter<quorvel::iface::Type::type> name
#define QUORVEL_BINDING_OPERATION(name, id, result, ...)                                                    \
  Result<quorvel::iface::Type::result> Tquorvel::name(                                                      \
      __VA_OPT__(QUORVEL_MAP(QUORVEL_BINDING_PARAMETER, __VA_ARGS__))) {                                    \
    return CallAs<quorvel::iface::Type::result>(                                                            \
        id, Arguments<QUORVEL_MAP(QUORVEL_TYPE_OF, __VA_ARGS__)>(QUORVEL_MAP(QUORVEL_NAME_OF, __VA_ARGS__)) \
                .Variants());                                                                               \
  }
QUORVEL_OPERATIONS(QUORVEL_BINDING_OPERATION)
#undef QUORVEL_BINDING_OPERATION
#undef QUORVEL_BINDING_PARAMETER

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
