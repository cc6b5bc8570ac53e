/*
 * Answers the application's COM calls in place of the telephony control and lets a test steer and
 * inspect them. Invoke is the centre: it records the call, runs the test's hook, then raises a
 * scripted exception or builds an answer from the public fields and NextCode. Events go the other
 * way, from Fire straight to the connected sinks or from Post through Qt's queue to Fire.
 * TestControlRegistration must exist before the application creates its control, because its
 * factory makes the instances that Current returns.
 */
#include "tests/support/TestControl.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cstring>
#include <fstream>

#include "platform/com/BufferTokens.h"
#include "telephony/quorvelLib_TLB.h"

namespace testsupport {

namespace {

using namespace quorvelLib_TLB;
using com::Variant;

TestControl *current = nullptr;
// Kept inside a function so that it is built on first use; it stays empty until SetUpNew is
// called.
std::function<void(TestControl &)> &NewSetup() {
  static std::function<void(TestControl &)> setup;
  return setup;
}

// The operations' and properties' names, from the interface's rows.
const std::map<com::DISPID, std::string> &Names() {
  static const std::map<com::DISPID, std::string> names = [] {
    std::map<com::DISPID, std::string> n;
    // emplace keeps the first name for an identifier, so an operation wins over a property with
    // the same one.
    for (const auto &op : quorvel::iface::kOperations) n.emplace(op.id, op.name);
    for (const auto &property : quorvel::iface::kProperties) n.emplace(property.id, property.name);
    return n;
  }();
  return names;
}

// Whether argument i of an operation is a lent buffer, from the operation's row.
bool IsBufferArgument(com::DISPID dispid, std::size_t i) {
  for (const auto &op : quorvel::iface::kOperations) {
    if (op.id == dispid) return i < op.argumentCount && op.arguments[i] == quorvel::iface::Type::Buffer;
  }
  return false;
}

std::string ArgText(const Variant &v) {
  switch (v.Type()) {
    case com::VT_BSTR:
      return "\"" + v.AsBstr().ToUtf8() + "\"";
    case com::VT_EMPTY:
      return "EMPTY";
    default: {
      std::int32_t i = 0;
      v.ToInt32(i);
      return std::to_string(i);
    }
  }
}

// Writes text into a lent buffer: as many bytes as fit, and a zero when there is room for it.
void WriteBuffer(std::int32_t token, const std::string &text) {
  auto buffer = com::ResolveBufferToken(token);
  if (buffer.empty()) return;
  // A text of 300 bytes in a buffer of 256 fills it with 256 bytes and gets no zero; one of 7
  // bytes gets its zero at index 7.
  const std::size_t n = std::min(text.size(), buffer.size());
  std::memcpy(buffer.data(), text.data(), n);
  if (n < buffer.size()) buffer[n] = 0;
}

}  // namespace

std::string OperationName(com::DISPID dispid) {
  auto it = Names().find(dispid);
  return it != Names().end() ? it->second : "?" + std::to_string(dispid);
}

std::string CallRecord::Text() const {
  std::string s = OperationName(dispid) + "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) s += ", ";
    // The buffer tokens of GetErrorText and GetVersion change from call to call: show them as "buf".
    s += IsBufferArgument(dispid, i) ? "buf" : ArgText(args[i]);
  }
  return s + ")";
}

TestControl::TestControl() : events_(new com::EventConnectionPoint(DIID__DquorvelEvents)) {
  // current is set before the setup runs, so the setup can already use Current().
  current = this;
  if (NewSetup()) NewSetup()(*this);
}

void TestControl::SetUpNew(std::function<void(TestControl &)> setup) {
  NewSetup() = std::move(setup);
}

TestControl::~TestControl() {
  // An older instance that dies late must not clear the pointer to a newer one.
  if (current == this) current = nullptr;
}

TestControl *TestControl::Current() {
  return current;
}

void TestControl::Script(com::DISPID dispid, std::initializer_list<short> codes) {
  for (short c : codes) scriptedCodes[dispid].push_back(c);
}

std::vector<std::string> TestControl::CallTexts() const {
  std::vector<std::string> texts;
  for (const auto &c : calls) texts.push_back(c.Text());
  return texts;
}

// Takes codes off the front of the operation's queue, then falls back to its default: after Script
// with -7 and 32767, three calls give -7, 32767 and, with no default set, 0.
short TestControl::NextCode(com::DISPID dispid) {
  auto it = scriptedCodes.find(dispid);
  if (it != scriptedCodes.end() && !it->second.empty()) {
    const short c = it->second.front();
    it->second.pop_front();
    return c;
  }
  auto d = defaultCodes.find(dispid);
  return d != defaultCodes.end() ? d->second : 0;
}

com::HRESULT TestControl::QueryInterface(const com::IID &iid, void **object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  if (iid == IID__Dquorvel) ++dispatchQueries;
  // The casts matter because object is untyped: each interface must be handed out as a pointer to
  // its own base.
  if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == IID__Dquorvel) {
    *object = static_cast<com::IDispatch *>(this);
  } else if (iid == com::IID_IPersistStreamInit) {
    *object = static_cast<com::IPersistStreamInit *>(this);
  } else if (iid == com::IID_IConnectionPointContainer) {
    // Returns without the AddRef below, since the reference handed out belongs to events_ and not
    // to this object.
    return events_->QueryInterface(iid, object);
  } else {
    return com::E_NOINTERFACE;
  }
  AddRef();
  return com::S_OK;
}

com::HRESULT TestControl::InitNew() {
  initNewCalled = true;
  return com::S_OK;
}

com::HRESULT TestControl::Load(std::span<const std::uint8_t> block) {
  loadedBlock.emplace(block.begin(), block.end());
  return com::S_OK;
}

com::HRESULT TestControl::Invoke(com::DISPID id, std::uint16_t flags, const com::DispParams &params,
                                 Variant *result, com::ExcepInfo *excepInfo) {
  CallRecord record{id, flags, params.args};
  calls.push_back(record);
  // The hook runs before raises and codes are looked up, so it can still change the outcome of
  // this very call.
  if (onCall) onCall(record);
  // A raised call is recorded but uses up no scripted code.
  if (auto r = raises.find(id); r != raises.end()) {
    return com::RaiseDispException(excepInfo, "Quorvel", r->second, com::E_FAIL);
  }
  auto arg = [&](std::size_t i) -> std::int32_t {
    std::int32_t v = 0;
    // A missing argument reads as 0.
    if (i < params.args.size()) params.args[i].ToInt32(v);
    return v;
  };
  Variant answer;
  switch (id) {
    case dispid::DriverEnabled:
      answer = Variant::Bool(driverEnabled);
      break;
    case dispid::StockSigPath:
    case dispid::ConfigPath:
      answer = Variant::Bstr({});
      break;
    case dispid::GetPortCount:
      answer = Variant::I2(portCount);
      break;
    case dispid::IsRecording: {
      auto it = recording.find(static_cast<short>(arg(0)));
      // The stored value goes out unnormalised, so a test can answer 2 or -1 as true.
      answer = Variant::Bool(static_cast<std::int16_t>(it != recording.end() ? it->second : 0));
      break;
    }
    case dispid::GetErrorText: {
      const short code = static_cast<short>(arg(0));
      auto it = errorTexts.find(code);
      WriteBuffer(arg(1),
                  it != errorTexts.end() ? it->second : "Descricao do codigo " + std::to_string(code));
      break;  // returns nothing
    }
    case dispid::GetVersion: {
      const short code = NextCode(id);
      const std::int32_t which = arg(1);
      // The check on which also keeps the index within the two texts.
      if (code == 0 && (which == 0 || which == 1)) WriteBuffer(arg(0), versionTexts[which]);
      answer = Variant::I2(code);
      break;
    }
    case dispid::StartQuorvel: {
      const short code = NextCode(id);
      if (code == 0) driverEnabled = true;
      answer = Variant::I2(code);
      break;
    }
    case dispid::ShutdownQuorvel: {
      const short code = NextCode(id);
      if (code == 0) driverEnabled = false;
      answer = Variant::I2(code);
      break;
    }
    case dispid::RecordFile: {
      short code = NextCode(id);
      const short port = static_cast<short>(arg(0));
      if (behaveLikeBoard && code == 0) {
        std::ofstream out(params.args.at(1).AsBstr().ToUtf8(), std::ios::binary);
        out << "gravacao da porta " << port;
        if (out) {
          recording[port] = 1;
        } else {
          code = -4;
        }
      }
      answer = Variant::I2(code);
      break;
    }
    case dispid::StopRecordFile: {
      const short code = NextCode(id);
      const short port = static_cast<short>(arg(0));
      if (behaveLikeBoard && recording[port] != 0) {
        recording[port] = 0;
        // Posted, not fired, so the handler runs after this call has returned; a port that is not
        // recording posts nothing.
        Post(quorvel::events::kRecordStop, {Variant::I2(port), Variant::I2(0)});
      }
      answer = Variant::I2(code);
      break;
    }
    default:
      answer = Variant::I2(NextCode(id));
      break;
  }
  if (result) *result = answer;
  return com::S_OK;
}

void TestControl::Fire(com::DISPID dispid, std::vector<Variant> args) {
  events_->Fire(dispid, com::DispParams{std::move(args)});
}

void TestControl::Post(com::DISPID dispid, std::vector<Variant> args) {
  // A counted reference keeps the control alive until the event is delivered.
  com::ComPtr<TestControl> self(this);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [self, dispid, args = std::move(args)]() mutable { self->Fire(dispid, std::move(args)); },
      Qt::QueuedConnection);
}

TestControlRegistration::TestControlRegistration() {
  // The local reference keeps the control alive during the query; afterwards the caller's own
  // reference holds it, or it is destroyed if the query failed.
  previous_ = com::RegisterClassFactory(CLASS_quorvel, [](const com::IID &iid, void **object) {
    com::ComPtr<TestControl> control(new TestControl);
    return control->QueryInterface(iid, object);
  });
}

TestControlRegistration::~TestControlRegistration() {
  // Puts back the factory that was there before, so registrations can be nested.
  if (previous_) {
    com::RegisterClassFactory(CLASS_quorvel, std::move(previous_));
  } else {
    com::UnregisterClassFactory(CLASS_quorvel);
  }
}

}  // namespace testsupport
