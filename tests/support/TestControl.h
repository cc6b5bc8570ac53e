// A scriptable stand-in for the telephony control, registered under the control's class identifier. It
// records every operation the application calls, with its arguments, answers with scripted results and
// raises events on demand, posted to the user-interface thread's queue as the real control does.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"

namespace testsupport {

struct CallRecord {
  com::DISPID dispid;
  std::uint16_t flags;
  std::vector<com::Variant> args;

  // "EnableSilenceDetection(3, 8000, 1)", "RecordFile(2, \"/x/y.wav\", \"\")", "StartQuorvel()".
  std::string Text() const;
};

// The operation's name for a dispatch identifier ("?<id>" for an unknown one).
std::string OperationName(com::DISPID dispid);

class TestControl final : public com::IDispatch, public com::IPersistStreamInit, private com::RefCounted {
 public:
  TestControl();
  ~TestControl() override;

  // The most recently created instance (the one the window is using), or nullptr.
  static TestControl *Current();
  // Scripts every instance created from now on, before the application first calls it.
  static void SetUpNew(std::function<void(TestControl &)> setup);

  // --- what the application sees ---
  // Result codes: scripted ones are used first, in order, per operation; then the default of the operation
  // (0 unless set).
  std::map<com::DISPID, std::deque<short>> scriptedCodes;
  std::map<com::DISPID, short> defaultCodes;
  void Script(com::DISPID dispid, std::initializer_list<short> codes);

  short portCount = 4;
  // IsRecording per port: the raw 16-bit BOOL answered (0 = not recording).
  std::map<short, short> recording;
  // Descriptions written by GetErrorText, per code; others get "Descricao do codigo <code>".
  std::map<short, std::string> errorTexts;
  // Version texts written by GetVersion(which); the bytes are copied as they stand, at most 256 of them,
  // with a terminating zero only when the text is shorter than the buffer.
  std::string versionTexts[2] = {"Quorvel Driver de teste 1.0", "Quorvel Controle de teste 1.0"};
  bool driverEnabled = false;
  // Operations whose invocation fails as the control raising an automation exception with this text.
  std::map<com::DISPID, std::string> raises;

  // When true, RecordFile creates the file it is given (failing with -4 when it cannot), marks the port as
  // recording, and StopRecordFile ends it and posts OnRecordStop(port, 0) as the real control does.
  bool behaveLikeBoard = false;

  // --- what the test reads ---
  std::vector<CallRecord> calls;
  std::vector<std::string> CallTexts() const;
  std::function<void(const CallRecord &)> onCall;  // called before each operation answers
  int dispatchQueries = 0;                         // QueryInterface calls for the control's default interface
  std::optional<std::vector<std::uint8_t>> loadedBlock;
  bool initNewCalled = false;

  // --- events ---
  void Post(com::DISPID dispid, std::vector<com::Variant> args);  // through the event queue
  void Fire(com::DISPID dispid, std::vector<com::Variant> args);  // at once
  bool HasEventSink() const { return events_->HasSinks(); }

  // IUnknown, IDispatch, IPersistStreamInit
  com::HRESULT QueryInterface(const com::IID &iid, void **object) override;
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }
  com::HRESULT Invoke(com::DISPID dispid, std::uint16_t flags, const com::DispParams &params,
                      com::Variant *result, com::ExcepInfo *excepInfo) override;
  com::HRESULT InitNew() override;
  com::HRESULT Load(std::span<const std::uint8_t> block) override;

 private:
  short NextCode(com::DISPID dispid);
  com::ComPtr<com::EventConnectionPoint> events_;
};

// Registers the test control under the control's class identifier for its lifetime.
class TestControlRegistration {
 public:
  TestControlRegistration();
  ~TestControlRegistration();

 private:
  com::ClassFactory previous_;
};

}  // namespace testsupport
