#include "platform/quorvel/board/Board.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "platform/diagnostics/Diagnostic.h"
#include "platform/quorvel/board/MachineTime.h"
#include "platform/quorvel/board/PortSources.h"
#include "platform/quorvel/dsp/Signatures.h"
#include "platform/quorvel/interface/ResultCodes.h"
#include "platform/quorvel/recording/FreeSpace.h"
#include "platform/shell/Shell.h"
#include "platform/timing/Clock.h"

namespace quorvel {

namespace {

constexpr char kDefaultSignatureFile[] = "cp_default.cfg";

bool IsFolder(const std::filesystem::path &p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::is_directory(p, ec);
}

bool IsFile(const std::filesystem::path &p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The tick's length from the setting, the environment and the clock: a whole number of frames.
int TickLengthMs(int setting, const timing::Clock &clock) {
  int ms = setting;
  if (const char *env = std::getenv("QUORVEL_TICK_MS"); ms <= 0 && env && *env) ms = std::atoi(env);
  if (ms <= 0) ms = clock.RealTime() ? Board::kLiveTickMs : kFrameMs;
  return std::clamp(ms / kFrameMs * kFrameMs, kFrameMs, 1000);
}

}  // namespace

Board::Board(EventSink sink) : sink_(std::move(sink)) {}

Board::Board(EventBatchSink sink) : batchSink_(std::move(sink)) {}

Board::~Board() {
  Shutdown();
}

int Board::Fail(int code, std::string detail) {
  lastDetail_[code] = std::move(detail);
  return code;
}

std::string Board::ErrorText(int code) const {
  std::string text = DescribeResultCode(code);
  if (auto it = lastDetail_.find(code); it != lastDetail_.end() && !it->second.empty())
    text += ": " + it->second;
  return text;
}

int Board::Start(const std::string &configPath) {
  if (started_) return kAlreadyStarted;
  std::string error;
  auto config = LoadBoardConfig(configPath, &error);
  if (!config) return Fail(kConfigError, error);
  return Start(*config, OpenPortSource);
}

int Board::Start(const BoardConfig &config, const SourceOpener &open) {
  if (started_) return kAlreadyStarted;
  if (config.ports.empty() || config.ports.size() > static_cast<std::size_t>(kMaxBoardPorts)) {
    return Fail(kConfigError,
                config.origin + ": a board has 1 to " + std::to_string(kMaxBoardPorts) + " ports");
  }
  std::vector<std::unique_ptr<Port>> ports;
  for (std::size_t i = 0; i < config.ports.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    std::string error;
    auto source = open(config.ports[i], &error);
    if (!source) return Fail(kSourceError, "port " + std::to_string(number) + ": " + error);
    ports.push_back(std::make_unique<Port>(
        number, std::move(source), [this, i](const BoardEvent &e) { Raised(i, e); },
        [this, i](const PortFault &fault) { Faulted(i, fault); }));
  }
  config_ = config;
  ports_ = std::move(ports);
  int threads = workerThreads_;
  if (const char *env = std::getenv("QUORVEL_THREADS"); threads < 0 && env && *env) threads = std::atoi(env);
  clock_ = &timing::CurrentClock();
  const int tickMs = TickLengthMs(tickMs_, *clock_);
  const int maxFrames = std::max(kMaxFramesPerTick, 2 * tickMs / kFrameMs);
  scheduler_ = std::make_unique<TickScheduler>(kFrameMs, tickMs, maxFrames, kMaxBacklogMs);
  runner_ = std::make_unique<ParallelRunner>(ports_.size(), threads, 1000 / tickMs);
  resumeToken_ = 0;
  portsBeforeShutdown_ = 0;
  scheduler_->Start(clock_->NowMs());
  timerId_ = clock_->StartTimer(tickMs, [this] { ProcessDueFrames(); });
  started_ = true;
  return kOk;
}

int Board::Shutdown() {
  if (!started_) return kNotStarted;
  started_ = false;
  portsBeforeShutdown_ = PortCount();
  clock_->StopTimer(timerId_);
  timerId_ = 0;
  for (auto &port : ports_) {
    port->StopRecording(kStopShutdown);
    port->DisableInput();
  }
  ports_.clear();
  runner_.reset();
  resumeToken_ = 0;
  return kOk;
}

void Board::ProcessDueFrames() {
  if (!started_ || inTick_) return;
  if (resumeToken_ != 0 && ++wakeUpsAwaitingResume_ < 3) {
    scheduler_->Extend();
    return;
  }
  resumeToken_ = 0;
  // The machine's time, not the board's clock: ticks that come back to back are told apart by it, also
  // under a test clock.
  const TickScheduler::Due due = scheduler_->Wake(clock_->NowMs(), MachineNs(CLOCK_MONOTONIC));
  if (due.dropped > 0) {
    droppedFrames_ += due.dropped;
    for (auto &port : ports_) port->NoteLostAudio(due.dropped * kFrameMs);
    ReportDrop(due.dropped);
  }
  if (due.frames == 0) return;
  RunTick(due, true);
  runner_->UpdateLoad(due.sinceLastNs);
}

void Board::ResumeTick(std::uint64_t token) {
  if (!started_ || inTick_ || token == 0 || token != resumeToken_) return;
  resumeToken_ = 0;
  const TickScheduler::Due due = scheduler_->Resume(clock_->NowMs());
  if (due.frames > 0) RunTick(due, false);
}

void Board::RunTick(const TickScheduler::Due &first, bool wakeUp) {
  TickScheduler::Due due = first;
  for (bool mayProbe = wakeUp;; mayProbe = false) {
    inTick_ = true;
    struct EndOfTick {
      Board &board;
      ~EndOfTick() { board.inTick_ = false; }
    } endOfTick{*this};
    // The tick ends after the first frame in which a port raised an event for the sink.
    const int ran = runner_->Run(
        ParallelRunner::Tick{due.frames, due.backToBack, mayProbe},
        [&](std::size_t port, int frame) { ProcessPortFrame(port, due.firstMs + frame * kFrameMs); },
        [&](int) { return !batch_.empty(); });
    inTick_ = false;
    scheduler_->Ran(ran);
    const bool endedEarly = ran < due.frames;
    HandOn();
    if (!started_ || !endedEarly || !scheduler_->Resumable(clock_->NowMs())) return;
    if (resume_) {
      resumeToken_ = ++resumes_;
      wakeUpsAwaitingResume_ = 0;
      resume_(resumeToken_);
      return;
    }
    due = scheduler_->Resume(clock_->NowMs());
  }
}

void Board::ProcessPortFrame(std::size_t index, std::int64_t frameStartMs) {
  // The timer's callback must never throw into the event loop: a port that fails is taken off its line,
  // its recording closed properly.
  Port &port = *ports_[index];
  std::string failure;
  try {
    port.ProcessFrame(frameStartMs);
    return;
  } catch (const std::exception &e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  Faulted(index, PortFault{PortFault::Kind::kFailure, port.Number(),
                           "port " + std::to_string(port.Number()) + ": " + failure});
  port.StopRecording(kStopWriteFailed);
  port.DisableInput();
}

void Board::Raised(std::size_t index, const BoardEvent &e) {
  if (runner_ && runner_->Collecting()) {
    runner_->Keep(index, [this, e] { Take(e); });
    return;
  }
  Take(e);
  if (!inTick_) HandOn();
}

void Board::Faulted(std::size_t index, const PortFault &fault) {
  if (runner_ && runner_->Collecting()) {
    runner_->Keep(index, [this, fault] { ReportFault(fault); });
    return;
  }
  ReportFault(fault);
}

void Board::Take(BoardEvent e) {
  if (e.kind == PortEventKind::kRecordStop && !e.detail.empty()) lastDetail_[kFileError] = e.detail;
  batch_.push_back(std::move(e));
}

void Board::HandOn() {
  if (batch_.empty()) return;
  std::vector<BoardEvent> events;
  events.swap(batch_);
  if (batchSink_) {
    batchSink_(events);
  } else if (sink_) {
    for (const BoardEvent &e : events) sink_(e);
  }
  if (batch_.empty()) {
    events.clear();
    batch_.swap(events);  // its room serves the next tick
  }
}

Port *Board::Find(int port, int *code) {
  if (!started_) {
    *code = kNotStarted;
    return nullptr;
  }
  if (port < 1 || port > PortCount()) {
    *code = kNoSuchPort;
    return nullptr;
  }
  *code = kOk;
  return ports_[static_cast<std::size_t>(port) - 1].get();
}

const Port *Board::Find(int port) const {
  if (!started_ || port < 1 || port > PortCount()) return nullptr;
  return ports_[static_cast<std::size_t>(port) - 1].get();
}

template <class Op>
int Board::OnPort(int port, Op op) {
  int code = kOk;
  Port *p = Find(port, &code);
  return p ? op(*p) : code;
}

int Board::ConfigurePort(int port, int lineType, int gainStep) {
  return OnPort(port, [&](Port &p) -> int {
    const int code = p.Configure(lineType, gainStep);
    if (code != kOk) {
      return Fail(code, "ConfigurePort takes line type " + std::to_string(kLineTypeAnalog) +
                            " and a gain step from " + std::to_string(kMinInputGainStep) + " to " +
                            std::to_string(kMaxInputGainStep));
    }
    return code;
  });
}

int Board::SetRecordFormat(int port, int format) {
  return OnPort(port, [&](Port &p) -> int {
    const int code = p.SetRecordFormat(format);
    return code == kOk ? code : Fail(code, "unknown record format " + std::to_string(format) + " (1 to 4)");
  });
}

int Board::EnableInputBuffer(int port, int agcFlag) {
  return OnPort(port, [&](Port &p) -> int {
    std::string error;
    const int code = p.EnableInput(agcFlag, &error);
    if (code == kBadArgument)
      return Fail(code, "the automatic-gain flag is 0 or 1, not " + std::to_string(agcFlag));
    if (code != kOk) return Fail(code, "port " + std::to_string(port) + ": " + error);
    return code;
  });
}

int Board::DisableInputBuffer(int port) {
  if (NothingLeftToDisable(port)) return kOk;
  return OnPort(port, [](Port &p) -> int {
    p.DisableInput();
    return kOk;
  });
}

int Board::SetSilenceThreshold(int port, int db) {
  return OnPort(port, [&](Port &p) -> int {
    const int code = p.SetSilenceThreshold(db);
    if (code != kOk) {
      return Fail(code, "the silence threshold is from " + std::to_string(SilenceDetector::kMinThresholdDb) +
                            " to " + std::to_string(SilenceDetector::kMaxThresholdDb) + " dBm0, not " +
                            std::to_string(db));
    }
    return code;
  });
}

int Board::EnableSilenceDetection(int port, std::int32_t timeMs, int mode) {
  return OnPort(port, [&](Port &p) -> int {
    const int code = p.EnableSilenceDetection(timeMs, mode);
    if (code != kOk) {
      return Fail(code, "silence detection takes a time from 1 to " +
                            std::to_string(SilenceDetector::kMaxTimeMs) +
                            " ms and the mode 1, 10 or 11 (given " + std::to_string(timeMs) + ", " +
                            std::to_string(mode) + ")");
    }
    return code;
  });
}

int Board::DisableSilenceDetection(int port) {
  if (NothingLeftToDisable(port)) return kOk;
  return OnPort(port, [](Port &p) -> int {
    p.DisableSilenceDetection();
    return kOk;
  });
}

std::vector<std::filesystem::path> Board::SignatureFolders(const std::string &stockSigPath) {
  std::vector<std::filesystem::path> folders;
  if (IsFolder(stockSigPath)) folders.emplace_back(stockSigPath);
  if (const char *env = std::getenv("QUORVEL_STOCKSIGS"); env && IsFolder(env)) folders.emplace_back(env);
  folders.push_back(shell::ExecutableFolder() / "StockSigs");
  return folders;
}

int Board::CreateCallProgress(int port, const std::string &fileName, const std::string &stockSigPath) {
  return OnPort(port, [&](Port &p) -> int {
    const std::filesystem::path name(fileName);
    if (fileName.empty()) return Fail(kBadArgument, "the signature file name is empty");
    for (const auto &part : name) {
      if (part == "..")
        return Fail(kBadArgument, "the signature file name " + fileName + " leaves its folder");
    }
    std::vector<std::filesystem::path> candidates;
    if (name.is_absolute()) {
      candidates.push_back(name);
    } else {
      for (const auto &folder : SignatureFolders(stockSigPath)) candidates.push_back(folder / name);
    }
    for (const auto &candidate : candidates) {
      if (!IsFile(candidate)) {
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) continue;
        // A folder or a pipe of that name would hide the file that was meant: never passed over.
        return Fail(kSignatureError, "signature file " + candidate.string() + " is not a regular file");
      }
      std::string error;
      auto signatures = SignatureSet::Load(candidate, &error);
      if (!signatures) return Fail(kSignatureError, error);
      p.CreateCallProgress(std::move(signatures));
      return kOk;
    }
    if (fileName == kDefaultSignatureFile) {
      p.CreateCallProgress(SignatureSet::BuiltIn());
      return kOk;
    }
    std::string where;
    for (const auto &candidate : candidates) where += (where.empty() ? "" : ", ") + candidate.string();
    return Fail(kSignatureError, "signature file " + fileName + " not found (looked for " + where + ")");
  });
}

int Board::EnableCallProgress(int port, int mode) {
  return OnPort(port, [&](Port &p) -> int {
    const int code = p.EnableCallProgress(mode);
    if (code == kBadArgument) return Fail(code, "unknown call-progress mode " + std::to_string(mode));
    if (code == kNoCallProgress)
      return Fail(code, "port " + std::to_string(port) + " needs CreateCallProgress first");
    return code;
  });
}

int Board::DisableCallProgress(int port) {
  if (NothingLeftToDisable(port)) return kOk;
  return OnPort(port, [](Port &p) -> int {
    p.DisableCallProgress();
    return kOk;
  });
}

int Board::DestroyCallProgress(int port) {
  if (NothingLeftToDisable(port)) return kOk;
  return OnPort(port, [](Port &p) -> int {
    p.DestroyCallProgress();
    return kOk;
  });
}

int Board::EnableAnswerDetection(int port) {
  return OnPort(port, [](Port &p) -> int {
    p.EnableAnswerDetection();
    return kOk;
  });
}

int Board::DisableAnswerDetection(int port) {
  if (NothingLeftToDisable(port)) return kOk;
  return OnPort(port, [](Port &p) -> int {
    p.DisableAnswerDetection();
    return kOk;
  });
}

int Board::RecordFile(int port, const std::filesystem::path &file) {
  return OnPort(port, [&](Port &p) -> int {
    std::string error;
    if (!p.Recording() && p.InputRunning() &&
        !HasRoomForRecordings(file, kReserveSecondsPerPort * PortCount(), &error))
      return Fail(kFileError, error);
    const int code = p.StartRecording(file, &error);
    switch (code) {
      case kOk:
        return code;
      case kAlreadyRecording:
        return Fail(code, "port " + std::to_string(port) + " records already");
      case kInputNotRunning:
        return Fail(code, "port " + std::to_string(port) + " needs EnableInputBuffer first");
      default:
        return Fail(code, error);
    }
  });
}

int Board::StopRecordFile(int port) {
  return OnPort(port, [](Port &p) -> int { return p.StopRecording(kStopRequested); });
}

void Board::Report(int code, std::string detail) {
  // Also for the system's journal: nothing else may be watching.
  diagnostics::Report(diagnostics::kBoard, detail);
  lastDetail_[code] = std::move(detail);
}

void Board::ReportDrop(std::int64_t frames) {
  Report(kInternalError, "the board fell behind: " + std::to_string(frames * kFrameMs) +
                             " ms of every port's line audio dropped (" + std::to_string(droppedFrames_) +
                             " frames of each port since the start)");
}

void Board::ReportFault(const PortFault &fault) {
  switch (fault.kind) {
    case PortFault::Kind::kSource:
      ++sourceFaults_;
      Report(kSourceError, "port " + std::to_string(fault.port) + ": " + fault.detail);
      return;
    case PortFault::Kind::kFailure:
      Fail(kInternalError, fault.detail);
      return;
  }
}

bool Board::NothingLeftToDisable(int port) const {
  return !started_ && port >= 1 && port <= portsBeforeShutdown_;
}

bool Board::IsRecording(int port) const {
  const Port *p = Find(port);
  return p && p->Recording();
}

}  // namespace quorvel
