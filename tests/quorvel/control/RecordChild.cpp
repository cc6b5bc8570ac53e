// The other side of the crash tests: a process that records port 1 of the board that QUORVEL_CONFIG
// describes, under a manual clock pushed forward 100 ms at a time, until it is killed, its recording
// ends, or ten minutes of line audio have gone by.
//
//   quorvel_record_child <recording.wav> <record format> [file size limit in bytes]
//
// It prints "recorded <ms>" after every step, "stop <StopStatus>" and "error <text>" when the recording
// ends, and exits after the stop. With a file size limit it leaves SIGXFSZ as it comes (by default the
// signal kills): the board must keep a write past the limit from killing the process.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/BufferTokens.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Dispatch.h"
#include "platform/quorvel/control/Identity.h"
#include "platform/quorvel/interface/QuorvelInterface.h"
#include "platform/timing/Clock.h"

namespace {

using namespace quorvel;

class StopSink final : public com::IDispatch, private com::RefCounted {
 public:
  com::HRESULT QueryInterface(const com::IID &iid, void **object) override {
    *object = nullptr;
    if (iid != com::IID_IUnknown && iid != com::IID_IDispatch && iid != DIID__DquorvelEvents)
      return com::E_NOINTERFACE;
    *object = static_cast<com::IDispatch *>(this);
    AddRef();
    return com::S_OK;
  }
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }
  com::HRESULT Invoke(com::DISPID id, std::uint16_t, const com::DispParams &params, com::Variant *,
                      com::ExcepInfo *) override {
    if (id == events::kRecordStop) status = params.args.at(1).AsI2();
    return com::S_OK;
  }
  int status = -1;
};

int Call(com::IDispatch *control, com::DISPID id, std::vector<com::Variant> args) {
  com::Variant result;
  com::ExcepInfo info;
  const std::uint16_t flags =
      args.empty() ? com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET : com::DISPATCH_METHOD;
  if (control->Invoke(id, flags, com::DispParams{std::move(args)}, &result, &info) != com::S_OK) return -1000;
  std::int32_t v = 0;
  result.ToInt32(v);
  return v;
}

com::Variant I2(int v) {
  return com::Variant::I2(static_cast<std::int16_t>(v));
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <recording.wav> <format> [file size limit]\n", argv[0]);
    return 2;
  }
  if (argc > 3) {
    const rlim_t limit = std::stoull(argv[3]);
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
  }
  com::CoInitialize();
  timing::ScopedManualClock clock;

  com::ComPtr<com::IDispatch> control;
  if (com::CoCreateInstance(CLSID_quorvel, IID__Dquorvel, control.PutVoid()) != com::S_OK) return 3;
  com::ComPtr<com::IConnectionPointContainer> container;
  com::ComPtr<com::IConnectionPoint> point;
  control.As(com::IID_IConnectionPointContainer, container);
  container->FindConnectionPoint(DIID__DquorvelEvents, point.Put());
  com::ComPtr<StopSink> sink(new StopSink);
  std::uint32_t cookie = 0;
  point->Advise(sink.Get(), &cookie);

  const auto file = com::Variant::Bstr(com::WideString::FromUtf8(argv[1]));
  const int codes[] = {
      Call(control.Get(), dispid::kStartQuorvel, {}),
      Call(control.Get(), dispid::kSetRecordFormat, {I2(1), I2(std::stoi(argv[2]))}),
      Call(control.Get(), dispid::kEnableInputBuffer, {I2(1), I2(0)}),
      Call(control.Get(), dispid::kRecordFile, {I2(1), file, com::Variant::Bstr({})}),
  };
  for (int code : codes) {
    if (code != 0) {
      std::printf("failed %d\n", code);
      return 4;
    }
  }
  for (int ms = 100; ms <= 600000; ms += 100) {
    clock->Advance(100);
    std::printf("recorded %d\n", ms);
    if (sink->status >= 0) {
      std::vector<std::uint8_t> text(256);
      {
        com::BufferLoan loan(text);
        control->Invoke(dispid::kGetErrorText, com::DISPATCH_METHOD,
                        com::DispParams{{I2(-4), com::Variant::I4(loan.Token())}}, nullptr, nullptr);
      }
      std::printf("stop %d\nerror %s\n", sink->status, reinterpret_cast<const char *>(text.data()));
      std::fflush(stdout);
      return 0;
    }
    std::fflush(stdout);
    usleep(500);
  }
  return 0;
}
