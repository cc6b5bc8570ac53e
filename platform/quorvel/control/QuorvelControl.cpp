#include "platform/quorvel/control/QuorvelControl.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <variant>
#include <vector>

#include "platform/com/BufferTokens.h"
#include "platform/quorvel/board/PortSources.h"
#include "platform/quorvel/control/Identity.h"
#include "platform/quorvel/control/PortEventDispatch.h"
#include "platform/quorvel/interface/ResultCodes.h"
#include "platform/timing/Clock.h"

namespace quorvel {

namespace {

using com::DISPID;
using com::HRESULT;
using com::Variant;

// An argument after its type was checked: an integer or a UTF-8 text.
using Value = std::variant<std::int32_t, std::string>;

// Takes an argument as its declared type. An I2 also takes an I4 whose value fits in 16 bits, an I4 also
// takes an I2, as automation's standard coercion does; nothing else converts.
bool Convert(const Variant &v, iface::Type type, Value &out) {
  switch (type) {
    case iface::Type::I2:
      if (v.Type() == com::VT_I2 ||
          (v.Type() == com::VT_I4 && v.AsI4() >= std::numeric_limits<std::int16_t>::min() &&
           v.AsI4() <= std::numeric_limits<std::int16_t>::max())) {
        std::int32_t i = 0;
        v.ToInt32(i);
        out = i;
        return true;
      }
      return false;
    case iface::Type::I4:
    case iface::Type::Buffer:
      if (v.Type() == com::VT_I2 || v.Type() == com::VT_I4) {
        std::int32_t i = 0;
        v.ToInt32(i);
        out = i;
        return true;
      }
      return false;
    case iface::Type::BSTR:
      if (v.Type() != com::VT_BSTR) return false;
      out = v.AsBstr().ToUtf8();
      return true;
    case iface::Type::BOOL:
    case iface::Type::None:
      return false;  // no operation takes them
  }
  return false;
}

// Writes a zero-terminated Windows-1252 text into a lent buffer: at most size - 1 characters, then the
// terminator, so a full buffer always ends in a zero byte. Answers false when the token is not lent.
bool WriteToBuffer(std::int32_t token, const std::string &utf8) {
  const std::span<std::uint8_t> buffer = com::ResolveBufferToken(token);
  if (buffer.empty()) return false;
  const std::string text = com::Utf8ToCp1252(utf8);
  const std::size_t n = std::min(text.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), text.data(), n);
  buffer[n] = 0;
  return true;
}

Variant Code(int code) {
  return Variant::I2(static_cast<std::int16_t>(code));
}

// The arguments of a port's event, as its row declares them: Port, then the event's value when the row has
// an integer after Port. Events whose row is not Port and at most one integer (the card, menu and prompt
// families) are not a port's to raise: false.
bool PortEventArguments(int eventId, const BoardEvent &event, com::DispParams &params) {
  const auto row = std::find_if(std::begin(iface::kEvents), std::end(iface::kEvents),
                                [&](const iface::Member &e) { return e.id == eventId; });
  if (row == std::end(iface::kEvents) || row->argumentNames[0] != "Port" || row->argumentCount > 2)
    return false;
  params.args.push_back(Variant::I2(static_cast<std::int16_t>(event.port)));
  if (row->argumentCount == 2) {
    switch (row->arguments[1]) {
      case iface::Type::I2:
        params.args.push_back(Variant::I2(static_cast<std::int16_t>(event.value)));
        break;
      case iface::Type::I4:
        params.args.push_back(Variant::I4(event.value));
        break;
      default:
        return false;
    }
  }
  return true;
}

template <iface::Type T>
OperationArgument<T> Take(const Value &value) {
  if constexpr (T == iface::Type::BSTR) {
    return std::get<std::string>(value);
  } else {
    return std::get<std::int32_t>(value);
  }
}

// Checks the arguments against an operation's row (R its result, T... its argument types), then calls it
// and answers its result as the row declares it.
template <iface::Type R, iface::Type... T, class Operation>
HRESULT Apply(const com::DispParams &params, Variant *result, Operation &&operation) {
  constexpr std::array<iface::Type, sizeof...(T)> types{T...};
  if (params.args.size() != types.size()) return com::DISP_E_BADPARAMCOUNT;
  std::array<Value, sizeof...(T)> a;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (!Convert(params.args[i], types[i], a[i])) return com::DISP_E_TYPEMISMATCH;
  }
  Variant answer = [&]<std::size_t... I>(std::index_sequence<I...>) {
    if constexpr (R == iface::Type::None) {
      operation(Take<T>(a[I])...);
      return Variant();
    } else if constexpr (R == iface::Type::BOOL) {
      return Variant::Bool(operation(Take<T>(a[I])...));
    } else {
      return Code(operation(Take<T>(a[I])...));
    }
  }
  (std::make_index_sequence<sizeof...(T)>{});
  if (result) *result = std::move(answer);
  return com::S_OK;
}

}  // namespace

QuorvelControl::QuorvelControl()
    : thread_(std::this_thread::get_id()),
      events_(new com::EventConnectionPoint(DIID__DquorvelEvents)),
      alive_(std::make_shared<int>(0)),
      board_(
          std::make_unique<Board>(Board::EventBatchSink([this](std::vector<BoardEvent> &e) { Post(e); }))) {
  // A tick that ended early at an event goes on once the event loop has delivered that event (its post
  // comes first) and the handlers have answered it.
  // Without an event loop the post is dropped, and the next tick takes the rest over.
  board_->SetResume([this](std::uint64_t token) {
    std::weak_ptr<int> alive = alive_;
    timing::CurrentClock().Post([this, alive, token] {
      if (!alive.expired() && board_) board_->ResumeTick(token);
    });
  });
}

QuorvelControl::~QuorvelControl() {
  alive_.reset();  // what the shutdown below raises, and everything still queued, is dropped
  board_.reset();
}

HRESULT QuorvelControl::Create(const com::IID &iid, void **object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  com::ComPtr<QuorvelControl> control;
  try {
    control = com::ComPtr<QuorvelControl>(new QuorvelControl);
  } catch (const std::bad_alloc &) {
    return com::E_OUTOFMEMORY;
  }
  return control->QueryInterface(iid, object);
}

HRESULT QuorvelControl::QueryInterface(const com::IID &iid, void **object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == IID__Dquorvel) {
    *object = static_cast<com::IDispatch *>(this);
  } else if (iid == com::IID_IConnectionPointContainer) {
    *object = static_cast<com::IConnectionPointContainer *>(this);
  } else if (iid == com::IID_IPersistStreamInit) {
    *object = static_cast<com::IPersistStreamInit *>(this);
  } else {
    return com::E_NOINTERFACE;
  }
  AddRef();
  return com::S_OK;
}

HRESULT QuorvelControl::FindConnectionPoint(const com::IID &iid, com::IConnectionPoint **point) {
  return events_->FindConnectionPoint(iid, point);
}

HRESULT QuorvelControl::InitNew() {
  data_ = ControlData{};
  return com::S_OK;
}

HRESULT QuorvelControl::Load(std::span<const std::uint8_t> block) {
  std::string error;
  auto data = ParseControlData(block, &error);
  if (!data) return com::E_INVALIDARG;
  data_ = std::move(*data);
  return com::S_OK;
}

void QuorvelControl::Post(std::vector<BoardEvent> &events) {
  if (!alive_) return;
  const std::uint64_t post = ++posts_;
  for (const BoardEvent &event : events) {
    const int id = EventIdOf(event.kind);
    com::DispParams params;
    if (!PortEventArguments(id, event, params)) continue;
    const bool endedByShutdown = event.kind == PortEventKind::kRecordStop && event.value == kStopShutdown;
    queued_.push_back(QueuedEvent{post, id, std::move(params), event.port, endedByShutdown ? event.port : 0});
  }
  if (queued_.empty() || queued_.back().post != post) return;
  std::weak_ptr<int> alive = alive_;
  const bool posted = timing::CurrentClock().Post([this, alive, post] {
    if (alive.expired()) return;
    const com::ComPtr<QuorvelControl> keep(this);  // a handler may release the host's last reference
    Deliver(post);
  });
  if (!posted) {  // no event loop to deliver them: dropped
    while (!queued_.empty() && queued_.back().post == post) queued_.pop_back();
  }
}

void QuorvelControl::Deliver(std::uint64_t post) {
  // The events of this post and of the posts before it that are not delivered yet: a handler that runs a
  // nested event loop (a message box) has later posts deliver what is left of the earlier ones first.
  while (!queued_.empty() && queued_.front().post <= post) {
    QueuedEvent event = std::move(queued_.front());
    queued_.pop_front();
    const int outer = settlingPort_;  // a nested loop may deliver one inside another
    settlingPort_ = event.endedByShutdownOnPort;
    events_->Fire(event.id, event.params);
    settlingPort_ = outer;
  }
}

HRESULT QuorvelControl::Invoke(DISPID dispid, std::uint16_t flags, const com::DispParams &params,
                               Variant *result, com::ExcepInfo *excepInfo) {
  if (std::this_thread::get_id() != thread_) return com::RPC_E_WRONG_THREAD;
  if (result) *result = Variant();
  try {
    if (dispid == dispid::kDriverEnabled || dispid == dispid::kStockSigPath ||
        dispid == dispid::kConfigPath) {
      return InvokeProperty(dispid, flags, params, result);
    }
    return InvokeOperation(dispid, flags, params, result);
  } catch (const std::exception &e) {
    return com::RaiseDispException(excepInfo, "quorvel", std::string("Quorvel control: ") + e.what());
  } catch (...) {
    return com::RaiseDispException(excepInfo, "quorvel", "Quorvel control: unknown failure");
  }
}

HRESULT QuorvelControl::InvokeProperty(DISPID dispid, std::uint16_t flags, const com::DispParams &params,
                                       Variant *result) {
  std::string *text = dispid == dispid::kStockSigPath ? &data_.stockSigPath
                      : dispid == dispid::kConfigPath ? &data_.configPath
                                                      : nullptr;
  if (flags & com::DISPATCH_PROPERTYPUT) {
    if (!text) return com::DISP_E_MEMBERNOTFOUND;  // DriverEnabled is read-only
    if (params.args.size() != 1) return com::DISP_E_BADPARAMCOUNT;
    if (params.args[0].Type() != com::VT_BSTR) return com::DISP_E_TYPEMISMATCH;
    *text = params.args[0].AsBstr().ToUtf8();
    return com::S_OK;
  }
  if (!(flags & com::DISPATCH_PROPERTYGET)) return com::DISP_E_MEMBERNOTFOUND;
  if (!params.args.empty()) return com::DISP_E_BADPARAMCOUNT;
  if (result) {
    *result = text ? Variant::Bstr(com::WideString::FromUtf8(*text)) : Variant::Bool(board_->Started());
  }
  return com::S_OK;
}

HRESULT QuorvelControl::InvokeOperation(DISPID dispid, std::uint16_t flags, const com::DispParams &params,
                                        Variant *result) {
  if (!(flags & com::DISPATCH_METHOD) || (flags & com::DISPATCH_PROPERTYPUT))
    return com::DISP_E_MEMBERNOTFOUND;
  switch (dispid) {
#define QUORVEL_CONTROL_CASE(name, id, resultType, ...)                                            \
  case id:                                                                                         \
    return Apply<iface::Type::resultType __VA_OPT__(, QUORVEL_MAP(QUORVEL_TYPE_OF, __VA_ARGS__))>( \
        params, result, [this](auto &&...arguments) { return name(arguments...); });
    QUORVEL_OPERATIONS(QUORVEL_CONTROL_CASE)
#undef QUORVEL_CONTROL_CASE
  }
  return com::DISP_E_MEMBERNOTFOUND;
}

int QuorvelControl::StartQuorvel() {
  return board_->Start(data_.configPath);
}
int QuorvelControl::StartQuorvelOn(const BoardConfig &config) {
  return board_->Start(config, OpenPortSource);
}
int QuorvelControl::ShutdownQuorvel() {
  const int code = board_->Shutdown();
  if (code != kOk) return code;
  // The lines are no longer supervised: what the board raised before the shutdown and the host has not
  // been given yet is dropped (its handlers would act on ports that are gone), except the end of every
  // recording, which the host still needs to close its file. Each of those is handled as the stops the
  // shutdown itself raised.
  std::erase_if(queued_, [](const QueuedEvent &e) { return e.id != events::kRecordStop; });
  for (QueuedEvent &e : queued_) e.endedByShutdownOnPort = e.port;
  return code;
}
int QuorvelControl::EnableCallProgress(std::int32_t Port, std::int32_t Mode) {
  return board_->EnableCallProgress(Port, Mode);
}
int QuorvelControl::DisableCallProgress(std::int32_t Port) {
  return board_->DisableCallProgress(Port);
}
int QuorvelControl::ConfigurePort(std::int32_t Port, std::int32_t Value1, std::int32_t Value2) {
  return board_->ConfigurePort(Port, Value1, Value2);
}
int QuorvelControl::SetRecordFormat(std::int32_t Port, std::int32_t Format) {
  return board_->SetRecordFormat(Port, Format);
}
int QuorvelControl::EnableAnswerDetection(std::int32_t Port) {
  return board_->EnableAnswerDetection(Port);
}
int QuorvelControl::DisableAnswerDetection(std::int32_t Port) {
  return board_->DisableAnswerDetection(Port);
}
int QuorvelControl::RecordFile(std::int32_t Port, const std::string &FileName,
                               const std::string & /*Options*/) {
  return board_->RecordFile(Port, std::filesystem::path(FileName));
}
int QuorvelControl::StopRecordFile(std::int32_t Port) {
  return board_->StopRecordFile(Port);
}
bool QuorvelControl::IsRecording(std::int32_t Port) {
  return board_->IsRecording(Port);
}
int QuorvelControl::SetSilenceThreshold(std::int32_t Port, std::int32_t Threshold) {
  return board_->SetSilenceThreshold(Port, Threshold);
}
int QuorvelControl::GetPortCount() {
  return board_->PortCount();
}
int QuorvelControl::CreateCallProgress(std::int32_t Port, const std::string &ConfigFile) {
  return board_->CreateCallProgress(Port, ConfigFile, data_.stockSigPath);
}
int QuorvelControl::DestroyCallProgress(std::int32_t Port) {
  return board_->DestroyCallProgress(Port);
}
int QuorvelControl::EnableInputBuffer(std::int32_t Port, std::int32_t AutomaticGain) {
  return board_->EnableInputBuffer(Port, AutomaticGain);
}
int QuorvelControl::DisableInputBuffer(std::int32_t Port) {
  return board_->DisableInputBuffer(Port);
}
int QuorvelControl::EnableSilenceDetection(std::int32_t Port, std::int32_t Time, std::int32_t Mode) {
  // A recording that ShutdownQuorvel ended is followed by its OnRecordStop, whose handler puts the port
  // back into monitoring as after any stop. The driver is down: there is nothing to arm, and the next
  // StartQuorvel arms its ports afresh. That is no failure of the handler's (valid arguments answer kOk);
  // at any other time a port of a stopped driver answers kNotStarted.
  if (Port != 0 && Port == settlingPort_ && !board_->Started()) {
    const bool valid = Time >= 1 && Time <= SilenceDetector::kMaxTimeMs && SilenceDetector::IsValidMode(Mode);
    return valid ? kOk : kBadArgument;
  }
  return board_->EnableSilenceDetection(Port, Time, Mode);
}
int QuorvelControl::DisableSilenceDetection(std::int32_t Port) {
  return board_->DisableSilenceDetection(Port);
}
void QuorvelControl::GetErrorText(std::int32_t Code, std::int32_t Buffer) {
  WriteToBuffer(Buffer, board_->ErrorText(Code));
}
int QuorvelControl::GetVersion(std::int32_t Buffer, std::int32_t Which) {
  if (Which != 0 && Which != 1) return kBadArgument;
  return WriteToBuffer(Buffer, Which == 0 ? kDriverVersion : kControlVersion) ? kOk : kBadBuffer;
}

}  // namespace quorvel
