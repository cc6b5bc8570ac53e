// The control as a host sees it, for tests: created through the class registry, given its stored block,
// with a sink on its event interface that notes every event and the clock time it arrived at.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/BufferTokens.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Dispatch.h"
#include "platform/quorvel/control/ControlData.h"
#include "platform/quorvel/control/Identity.h"
#include "platform/timing/Clock.h"
#include "tests/quorvel/board/TestAudio.h"
#include "tests/support/TempFolder.h"

namespace quorvel::test {

struct Fired {
  com::DISPID id;
  std::vector<com::Variant> args;
  std::int64_t atMs;

  // Arguments stand in declared order, port first and value second, unlike native DISPPARAMS,
  // which hold them reversed. An event without arguments reads as port 0, and one without a second
  // argument as value 0.
  int Port() const { return args.empty() ? 0 : args[0].AsI2(); }
  std::int32_t Value() const {
    std::int32_t v = 0;
    if (args.size() > 1) args[1].ToInt32(v);
    return v;
  }
};

// The host's sink on _DquorvelEvents.
class EventSink final : public com::IDispatch, private com::RefCounted {
 public:
  // The three accepted identifiers share one IDispatch pointer, since the event interface is a
  // pure dispatch interface. The reference added here belongs to the caller; a refusal clears the
  // pointer.
  com::HRESULT QueryInterface(const com::IID &iid, void **object) override {
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == DIID__DquorvelEvents) {
      *object = static_cast<com::IDispatch *>(this);
      AddRef();
      return com::S_OK;
    }
    *object = nullptr;
    return com::E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }
  // Notes the event before calling onEvent, so a callback already finds it in fired. The reference
  // it gets points into that vector and holds only until the next event is appended.
  com::HRESULT Invoke(com::DISPID id, std::uint16_t, const com::DispParams &params, com::Variant *,
                      com::ExcepInfo *) override {
    fired.push_back({id, params.args, timing::CurrentClock().NowMs()});
    if (onEvent) onEvent(fired.back());
    return com::S_OK;
  }

  std::vector<Fired> Of(com::DISPID id) const {
    std::vector<Fired> out;
    for (const auto &f : fired) {
      if (f.id == id) out.push_back(f);
    }
    return out;
  }

  std::vector<Fired> fired;
  std::function<void(const Fired &)> onEvent;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string because the pointer from getenv may stop being valid
    // once setenv runs.
    if (const char *old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the earlier value, or removes the variable if there was none. Nested objects on one
  // name therefore have to end in reverse order, as scopes do.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The stored block of the window's description: the two design-time paths.
inline std::vector<std::uint8_t> StoredBlock(
    const std::string &stockSigPath = "C:\\Arquivos de programas\\Quorvel4\\StockSigs\\",
    const std::string &configPath = "C:\\Arquivos de programas\\Quorvel4") {
  // Only the paths are set; the other fields keep the defaults of ControlData.
  ControlData data;
  data.stockSigPath = stockSigPath;
  data.configPath = configPath;
  return SerializeControlData(data);
}

// A control on a manual clock, with its board configured by a file of the test.
class ControlTest : public testing::Test {
 protected:
  // Builds a control that is loaded and connected to the sink but not started. The default board
  // of two ports is written last; a test that needs another one rewrites the file before Start.
  ControlTest() : config_(dir_ / "quorvel.conf"), env_("QUORVEL_CONFIG", config_.string()) {
    com::CoInitialize();
    EXPECT_EQ(com::CoCreateInstance(CLSID_quorvel, IID__Dquorvel, control_.PutVoid()), com::S_OK);
    com::ComPtr<com::IPersistStreamInit> persist;
    EXPECT_EQ(control_.As(com::IID_IPersistStreamInit, persist), com::S_OK);
    const auto block = StoredBlock();
    EXPECT_EQ(persist->Load(block), com::S_OK);
    com::ComPtr<com::IConnectionPointContainer> container;
    EXPECT_EQ(control_.As(com::IID_IConnectionPointContainer, container), com::S_OK);
    EXPECT_EQ(container->FindConnectionPoint(DIID__DquorvelEvents, point_.Put()), com::S_OK);
    sink_ = com::ComPtr<EventSink>(new EventSink);
    EXPECT_EQ(point_->Advise(sink_.Get(), &cookie_), com::S_OK);
    WriteConfig("[board]\nports = 2\n");
  }
  // Members are destroyed only after this body, so the COM pointers are let go by hand while COM
  // is still initialised. The sink is disconnected first, and Qt events still queued are
  // dispatched before COM closes.
  ~ControlTest() override {
    if (point_) point_->Unadvise(cookie_);
    point_.Reset();
    control_.Reset();
    QCoreApplication::sendPostedEvents();
    com::CoUninitialize();
  }

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is written out on return.
  void WriteConfig(const std::string &text) { std::ofstream(config_) << text; }

  // A board whose port n replays the WAV lines[n - 1].
  void UseLines(const std::vector<Samples> &lines) {
    // Ports count from 1 while the vector counts from 0: lines[0] becomes line1.wav under [port
    // 1].
    std::string text = "[board]\nports = " + std::to_string(lines.size()) + "\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto file = dir_ / ("line" + std::to_string(i + 1) + ".wav");
      WriteWav(file, lines[i]);
      text += "[port " + std::to_string(i + 1) + "]\nsource = wav\nfile = " + file.string() + "\n";
    }
    WriteConfig(text);
  }

  com::HRESULT Invoke(com::DISPID id, std::vector<com::Variant> args, com::Variant *result = nullptr,
                      std::uint16_t flags = com::DISPATCH_METHOD) {
    com::Variant ignored;
    com::ExcepInfo info;
    return control_->Invoke(id, flags, com::DispParams{std::move(args)}, result ? result : &ignored, &info);
  }

  // Calls an operation that answers a code.
  int Code(com::DISPID id, std::vector<com::Variant> args = {}) {
    // A call without arguments carries both the method and the property-get flag, as automation
    // callers do that cannot tell the two apart. The checks here do not stop the test, so a failed
    // call still yields a number.
    com::Variant result;
    const std::uint16_t flags =
        args.empty() ? com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET : com::DISPATCH_METHOD;
    EXPECT_EQ(Invoke(id, std::move(args), &result, flags), com::S_OK) << "dispid " << id;
    EXPECT_EQ(result.Type(), id == dispid::kIsRecording ? com::VT_BOOL : com::VT_I2) << "dispid " << id;
    std::int32_t v = 0;
    result.ToInt32(v);
    return v;
  }

  // Narrows to 16 bits without a check: 70000 would become 4464, so a value out of range has to go
  // through I4.
  static com::Variant I2(int v) { return com::Variant::I2(static_cast<std::int16_t>(v)); }
  static com::Variant I4(std::int32_t v) { return com::Variant::I4(v); }
  static com::Variant Str(const std::string &s) { return com::Variant::Bstr(com::WideString::FromUtf8(s)); }

  int Start() { return Code(dispid::kStartQuorvel); }
  // Compared with zero and not with 1, because automation's true is -1.
  bool IsRecording(int port) { return Code(dispid::kIsRecording, {I2(port)}) != 0; }

  // The text GetErrorText writes into a 256-byte buffer.
  std::string ErrorText(int code) {
    // The 0xEE filling makes sure that a zero found later was written by the call. If there is
    // none, the returned text is all 256 bytes.
    std::vector<std::uint8_t> buffer(256, 0xEE);
    com::BufferLoan loan(buffer);
    com::Variant result;
    EXPECT_EQ(Invoke(dispid::kGetErrorText, {I2(code), I4(loan.Token())}, &result), com::S_OK);
    EXPECT_TRUE(result.IsEmpty());
    const auto end = std::find(buffer.begin(), buffer.end(), 0);
    return std::string(buffer.begin(), end);
  }

  com::Variant Property(com::DISPID id) {
    com::Variant result;
    EXPECT_EQ(Invoke(id, {}, &result, com::DISPATCH_PROPERTYGET), com::S_OK);
    return result;
  }
  bool DriverEnabled() { return Property(dispid::kDriverEnabled).AsBoolRaw() != 0; }

  // The order of these members matters. The manual clock is in place before the control is created
  // in the constructor body, and dir_, config_ and env_ each build on the one before.
  timing::ScopedManualClock clock_;
  testsupport::TempFolder dir_;
  std::filesystem::path config_;
  ScopedEnv env_;
  com::ComPtr<com::IDispatch> control_;
  com::ComPtr<com::IConnectionPoint> point_;
  com::ComPtr<EventSink> sink_;
  std::uint32_t cookie_ = 0;
};

}  // namespace quorvel::test
