// A large board live, through its control: the control created by its class identifier, its operations
// called by dispatch identifier and its events taken on its event interface, where a host answers them on
// the event loop's thread as the recorder does, in short (monitoring on the idle line, a recording from the
// first audio to the end-of-call silence), without a window. After LIVE_WARMUP seconds (default 20: the
// first calls come) it measures, for LIVE_SECONDS (default 30), the CPU share of one core taken by the
// event loop's thread (the window's thread in the program) and by the whole process, the events delivered
// and the process's context switches a second.
//
// The lines are the simulator's demo traffic, or, with LIVE_CAPTURES naming a folder of line captures
// (line1.wav, line2.wav ... as scripts/measure-live.sh renders them), those captures looping, port n
// replaying capture n (round again when there are fewer captures than ports): then the figure is the
// board's own, without the simulator's.
//
//   bench_live_board                                   # 240 and 60 ports
//   LIVE_CAPTURES=/tmp/lines bench_live_board          # the same on captures
//   QUORVEL_THREADS=0 bench_live_board                 # every port on the event loop's thread
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"
#include "platform/quorvel/control/Identity.h"
#include "platform/quorvel/control/QuorvelControl.h"
#include "platform/quorvel/interface/QuorvelInterface.h"
#include "platform/quorvel/interface/ResultCodes.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Voluntary and involuntary context switches of every thread of the process so far.
double ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

com::Variant I2(int v) {
  return com::Variant::I2(static_cast<std::int16_t>(v));
}

int Call(com::IDispatch &control, com::DISPID id, std::vector<com::Variant> args) {
  com::Variant result;
  com::ExcepInfo info;
  if (control.Invoke(id, com::DISPATCH_METHOD, com::DispParams{std::move(args)}, &result, &info) != com::S_OK)
    return kInternalError;
  std::int32_t code = 0;
  result.ToInt32(code);
  return code;
}

// The host's sink on the control's events: it answers them calling the control back, as the recorder's
// handlers do.
class Host final : public com::IDispatch, private com::RefCounted {
 public:
  Host(com::IDispatch &control, fs::path folder, int ports)
      : control_(control), folder_(std::move(folder)), recording_(static_cast<std::size_t>(ports) + 1) {}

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
    ++delivered;
    const int port = params.args.at(0).AsI2();
    const auto p = static_cast<std::size_t>(port);
    if (id == events::kSilenceDetected && params.args.at(1).AsI2() != 1 && !recording_[p]) {
      const auto file = folder_ / ("call" + std::to_string(++files_) + ".wav");
      recording_[p] = Call(control_, dispid::kRecordFile,
                           {I2(port), com::Variant::Bstr(com::WideString::FromUtf8(file.string())),
                            com::Variant::Bstr({})}) == kOk;
      Call(control_, dispid::kEnableSilenceDetection, {I2(port), com::Variant::I4(8000), I2(1)});
      Call(control_, dispid::kEnableAnswerDetection, {I2(port)});
    } else if (id == events::kSilenceDetected && recording_[p]) {
      Call(control_, dispid::kStopRecordFile, {I2(port)});
      recording_[p] = false;
      Call(control_, dispid::kEnableSilenceDetection, {I2(port), com::Variant::I4(10), I2(10)});
    } else if (id == events::kRecordStop) {
      recording_[p] = false;
    }
    return com::S_OK;
  }

  std::int64_t delivered = 0;

 private:
  com::IDispatch &control_;
  fs::path folder_;
  std::vector<bool> recording_;
  std::int64_t files_ = 0;
};

// The board's lines: LIVE_CAPTURES's captures, looping, or the simulator's demo traffic.
BoardConfig Lines(int ports, std::string *error) {
  BoardConfig config;
  std::vector<fs::path> captures;
  if (const char *folder = std::getenv("LIVE_CAPTURES"); folder && *folder) {
    for (int n = 1;; ++n) {
      const fs::path file = fs::path(folder) / ("line" + std::to_string(n) + ".wav");
      if (!fs::exists(file)) break;
      captures.push_back(file);
    }
    if (captures.empty()) {
      *error = std::string("no line1.wav in ") + folder;
      return config;
    }
  }
  for (int p = 1; p <= ports; ++p) {
    if (captures.empty()) {
      config.ports.push_back({SimulatorOptions{"demo", static_cast<std::uint32_t>(p), {}, {}}});
    } else {
      WavSourceOptions wav{captures[static_cast<std::size_t>(p - 1) % captures.size()]};
      wav.loop = true;
      config.ports.push_back({wav});
    }
  }
  return config;
}

void BM_LiveBoard(benchmark::State &state) {
  const auto ports = static_cast<int>(state.range(0));
  const char *env = std::getenv("LIVE_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 30;
  const char *warmupEnv = std::getenv("LIVE_WARMUP");
  const int warmup = warmupEnv ? std::max(0, std::atoi(warmupEnv)) : 20;
  std::string error;
  const BoardConfig config = Lines(ports, &error);
  if (config.ports.empty()) return state.SkipWithError(error.c_str());
  std::string pattern = (fs::temp_directory_path() / "bench-live-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return state.SkipWithError("no temporary folder");
  const fs::path dir = pattern;

  com::ComPtr<com::IDispatch> control;
  if (com::CoCreateInstance(CLSID_quorvel, IID__Dquorvel, control.PutVoid()) != com::S_OK)
    return state.SkipWithError("the control is not registered");
  com::ComPtr<com::IConnectionPointContainer> container;
  com::ComPtr<com::IConnectionPoint> point;
  control.As(com::IID_IConnectionPointContainer, container);
  container->FindConnectionPoint(DIID__DquorvelEvents, point.Put());
  com::ComPtr<Host> host(new Host(*control.Get(), dir, ports));
  std::uint32_t cookie = 0;
  point->Advise(host.Get(), &cookie);

  if (static_cast<QuorvelControl *>(control.Get())->StartQuorvelOn(config) != kOk)
    return state.SkipWithError("the board did not start");
  for (int p = 1; p <= ports; ++p) {
    Call(*control.Get(), dispid::kCreateCallProgress,
         {I2(p), com::Variant::Bstr(com::WideString::FromUtf8("cp_default.cfg"))});
    Call(*control.Get(), dispid::kEnableCallProgress, {I2(p), I2(1)});
    Call(*control.Get(), dispid::kEnableInputBuffer, {I2(p), I2(0)});
    Call(*control.Get(), dispid::kEnableSilenceDetection, {I2(p), com::Variant::I4(10), I2(10)});
  }
  Wait(warmup * 1000);

  double thread = 0, process = 0, wall = 0, switches = 0;
  std::int64_t events = 0;
  for (auto _ : state) {
    const double t0 = Seconds(CLOCK_THREAD_CPUTIME_ID), p0 = Seconds(CLOCK_PROCESS_CPUTIME_ID),
                 w0 = Seconds(CLOCK_MONOTONIC), s0 = ContextSwitches();
    const std::int64_t e0 = host->delivered;
    Wait(seconds * 1000);
    thread += Seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    process += Seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
    wall += Seconds(CLOCK_MONOTONIC) - w0;
    switches += ContextSwitches() - s0;
    events += host->delivered - e0;
  }
  Call(*control.Get(), dispid::kShutdownQuorvel, {});
  QCoreApplication::sendPostedEvents();
  point->Unadvise(cookie);
  point.Reset();
  container.Reset();
  control.Reset();
  fs::remove_all(dir);

  state.counters["window_thread_pct"] = 100 * thread / wall;
  state.counters["process_pct"] = 100 * process / wall;
  state.counters["events_per_s"] = static_cast<double>(events) / wall;
  state.counters["ctx_switches_per_s"] = switches / wall;
}
BENCHMARK(BM_LiveBoard)
    ->ArgName("ports")
    ->Arg(240)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvel

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  com::CoInitialize();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  com::CoUninitialize();
  return 0;
}
