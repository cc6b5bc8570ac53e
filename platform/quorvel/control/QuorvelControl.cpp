#include "platform/quorvel/control/QuorvelControl.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <variant>
#include <vector>

#include "platform/com/BufferTokens.h"
#include "platform/quorvel/board/EventShapes.h"
#include "platform/quorvel/board/ResultCodes.h"
#include "platform/quorvel/control/Identity.h"

namespace quorvel {

namespace {

using com::DISPID;
using com::HRESULT;
using com::Variant;

enum class Arg { kI2, kI4, kBstr, kBufferVariant };

struct Operation {
  DISPID id;
  std::vector<Arg> args;
};

const std::vector<Operation> &Operations() {
  using enum Arg;
  static const std::vector<Operation> table{
      {dispid::kStartQuorvel, {}},
      {dispid::kShutdownQuorvel, {}},
      {dispid::kEnableCallProgress, {kI2, kI2}},
      {dispid::kDisableCallProgress, {kI2}},
      {dispid::kConfigurePort, {kI2, kI2, kI2}},
      {dispid::kSetRecordFormat, {kI2, kI2}},
      {dispid::kEnableAnswerDetection, {kI2}},
      {dispid::kDisableAnswerDetection, {kI2}},
      {dispid::kRecordFile, {kI2, kBstr, kBstr}},
      {dispid::kStopRecordFile, {kI2}},
      {dispid::kIsRecording, {kI2}},
      {dispid::kSetSilenceThreshold, {kI2, kI2}},
      {dispid::kGetPortCount, {}},
      {dispid::kCreateCallProgress, {kI2, kBstr}},
      {dispid::kDestroyCallProgress, {kI2}},
      {dispid::kEnableInputBuffer, {kI2, kI2}},
      {dispid::kDisableInputBuffer, {kI2}},
      {dispid::kEnableSilenceDetection, {kI2, kI4, kI2}},
      {dispid::kDisableSilenceDetection, {kI2}},
      {dispid::kGetErrorText, {kI2, kBufferVariant}},
      {dispid::kGetVersion, {kI4, kI2}},
  };
  return table;
}

// An argument after its type was checked: an integer or a UTF-8 text.
using Value = std::variant<std::int32_t, std::string>;

// Takes an argument as its declared type. An I2 also takes an I4 whose value fits in 16 bits, an I4 also
// takes an I2, as automation's standard coercion does; nothing else converts.
bool Convert(const Variant &v, Arg type, Value &out) {
  switch (type) {
    case Arg::kI2:
      if (v.Type() == com::VT_I2 ||
          (v.Type() == com::VT_I4 && v.AsI4() >= std::numeric_limits<std::int16_t>::min() &&
           v.AsI4() <= std::numeric_limits<std::int16_t>::max())) {
        std::int32_t i = 0;
        v.ToInt32(i);
        out = i;
        return true;
      }
      return false;
    case Arg::kI4:
    case Arg::kBufferVariant:
      if (v.Type() == com::VT_I2 || v.Type() == com::VT_I4) {
        std::int32_t i = 0;
        v.ToInt32(i);
        out = i;
        return true;
      }
      return false;
    case Arg::kBstr:
      if (v.Type() != com::VT_BSTR) return false;
      out = v.AsBstr().ToUtf8();
      return true;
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

}  // namespace

QuorvelControl::QuorvelControl()
    : thread_(std::this_thread::get_id()),
      events_(new com::EventConnectionPoint(DIID__DquorvelEvents)),
      alive_(std::make_shared<int>(0)),
      board_(std::make_unique<Board>([this](const BoardEvent &e) { Post(e); })) {}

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

void QuorvelControl::Post(const BoardEvent &event) {
  if (!alive_) return;
  events::ArgumentAfterPort shape{};
  if (!events::PortEventShape(event.id, &shape)) return;
  com::DispParams params;
  params.args.push_back(Variant::I2(static_cast<std::int16_t>(event.port)));
  if (shape == events::ArgumentAfterPort::kI2)
    params.args.push_back(Variant::I2(static_cast<std::int16_t>(event.value)));
  if (shape == events::ArgumentAfterPort::kI4) params.args.push_back(Variant::I4(event.value));

  QCoreApplication *app = QCoreApplication::instance();
  if (!app) return;  // no event loop to deliver it
  std::weak_ptr<int> alive = alive_;
  QMetaObject::invokeMethod(
      app,
      [this, alive, id = event.id, params = std::move(params)] {
        if (alive.expired()) return;
        const com::ComPtr<QuorvelControl> keep(this);  // a handler may release the host's last reference
        events_->Fire(id, params);
      },
      Qt::QueuedConnection);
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
  const auto &table = Operations();
  const auto op =
      std::find_if(table.begin(), table.end(), [&](const Operation &o) { return o.id == dispid; });
  if (op == table.end() || !(flags & com::DISPATCH_METHOD) || (flags & com::DISPATCH_PROPERTYPUT)) {
    return com::DISP_E_MEMBERNOTFOUND;
  }
  if (params.args.size() != op->args.size()) return com::DISP_E_BADPARAMCOUNT;
  std::vector<Value> a(op->args.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Convert(params.args[i], op->args[i], a[i])) return com::DISP_E_TYPEMISMATCH;
  }
  const auto i = [&](std::size_t n) { return std::get<std::int32_t>(a[n]); };
  const auto s = [&](std::size_t n) -> const std::string & { return std::get<std::string>(a[n]); };

  Variant answer;
  Board &b = *board_;
  switch (dispid) {
    case dispid::kStartQuorvel:
      answer = Code(b.Start(data_.configPath));
      break;
    case dispid::kShutdownQuorvel:
      answer = Code(b.Shutdown());
      break;
    case dispid::kEnableCallProgress:
      answer = Code(b.EnableCallProgress(i(0), i(1)));
      break;
    case dispid::kDisableCallProgress:
      answer = Code(b.DisableCallProgress(i(0)));
      break;
    case dispid::kConfigurePort:
      answer = Code(b.ConfigurePort(i(0), i(1), i(2)));
      break;
    case dispid::kSetRecordFormat:
      answer = Code(b.SetRecordFormat(i(0), i(1)));
      break;
    case dispid::kEnableAnswerDetection:
      answer = Code(b.EnableAnswerDetection(i(0)));
      break;
    case dispid::kDisableAnswerDetection:
      answer = Code(b.DisableAnswerDetection(i(0)));
      break;
    case dispid::kRecordFile:
      answer = Code(b.RecordFile(i(0), std::filesystem::path(s(1))));
      break;  // s(2) unused
    case dispid::kStopRecordFile:
      answer = Code(b.StopRecordFile(i(0)));
      break;
    case dispid::kIsRecording:
      answer = Variant::Bool(b.IsRecording(i(0)));
      break;
    case dispid::kSetSilenceThreshold:
      answer = Code(b.SetSilenceThreshold(i(0), i(1)));
      break;
    case dispid::kGetPortCount:
      answer = Code(b.PortCount());
      break;
    case dispid::kCreateCallProgress:
      answer = Code(b.CreateCallProgress(i(0), s(1), data_.stockSigPath));
      break;
    case dispid::kDestroyCallProgress:
      answer = Code(b.DestroyCallProgress(i(0)));
      break;
    case dispid::kEnableInputBuffer:
      answer = Code(b.EnableInputBuffer(i(0), i(1)));
      break;
    case dispid::kDisableInputBuffer:
      answer = Code(b.DisableInputBuffer(i(0)));
      break;
    case dispid::kEnableSilenceDetection:
      answer = Code(b.EnableSilenceDetection(i(0), i(1), i(2)));
      break;
    case dispid::kDisableSilenceDetection:
      answer = Code(b.DisableSilenceDetection(i(0)));
      break;
    case dispid::kGetErrorText:
      WriteToBuffer(i(1), b.ErrorText(i(0)));
      break;  // returns nothing
    case dispid::kGetVersion: {
      const std::int32_t which = i(1);
      if (which != 0 && which != 1) {
        answer = Code(kBadArgument);
      } else {
        answer = Code(WriteToBuffer(i(0), which == 0 ? kDriverVersion : kControlVersion) ? kOk : kBadBuffer);
      }
      break;
    }
  }
  if (result) *result = std::move(answer);
  return com::S_OK;
}

}  // namespace quorvel
