// The software telephony board: the driver library behind the control. It owns the ports, runs them on
// the process clock (timing::CurrentClock) and hands every event to one sink, in the order it happened.
//
// At Start it starts a timer (TickMs: 100 ms on the machine's clock, 10 ms on a test clock); each tick
// processes the frames that are due by the clock (TickScheduler), port by port in port order, frame by
// frame (ParallelRunner, on the timer's thread or on a few threads besides it). A tick ends early at a
// frame in which a port raised an event: its events go to the sink, and the window answers them before
// the next frame of any port runs, as if the board woke every frame; the rest of the tick follows at
// once, or, when the sink delivers later, once the board is resumed (SetResume). A backlog beyond
// kMaxBacklogMs (the process was stopped or starved) is dropped: the board resumes at the current time.
//
// The operations and the sink run on the thread that owns the clock's timers (the user-interface thread).
// Whatever the threads, the events and their order are those of a board running port after port on one
// thread. A tick's events go to the sink together (one call of an EventBatchSink, or one call per event
// of an EventSink); an event that an operation raises goes on at once. The sink must not call the board
// back; the control posts the events to the event loop instead.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/quorvel/board/BoardConfig.h"
#include "platform/quorvel/board/BoardEvent.h"
#include "platform/quorvel/board/ParallelRunner.h"
#include "platform/quorvel/board/Port.h"
#include "platform/quorvel/board/TickScheduler.h"

namespace timing {
class Clock;
}

namespace quorvel {

inline constexpr char kDriverVersion[] = "Quorvel Board Driver 4.0.0 (software board, linux)";

class Board {
 public:
  using EventSink = std::function<void(const BoardEvent &)>;
  using EventBatchSink = std::function<void(std::vector<BoardEvent> &events)>;
  using SourceOpener = std::function<std::unique_ptr<LineSource>(const PortSourceConfig &, std::string *)>;

  // The ports a board runs when started from a BoardConfig made in code (a configuration file, and the
  // recorder's channel table, have at most kMaxPorts).
  static constexpr int kMaxBoardPorts = 240;
  // The time between ticks on the machine's clock, and the most frames a 10 ms tick takes (a tick of
  // more takes twice its frames: a late one is caught up over the next ones).
  static constexpr int kLiveTickMs = 100;
  static constexpr int kMaxFramesPerTick = 10;
  static constexpr std::int64_t kMaxBacklogMs = 2000;
  // RecordFile answers kFileError ("no space left") while the recordings' file system has less free space
  // than this much audio for every port, so that a full disk ends a call's recording once.
  static constexpr int kReserveSecondsPerPort = 60;

  explicit Board(std::nullptr_t) {}
  explicit Board(EventSink sink);
  explicit Board(EventBatchSink sink);
  ~Board();  // shuts down (recordings are closed properly)
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // Finds and reads the configuration (BoardConfig.h: LoadBoardConfig), opens every port's source and
  // starts the clock. Nothing is started when any of it fails.
  int Start(const std::string &configPath);
  int Start(const BoardConfig &config, const SourceOpener &open);
  int Shutdown();
  bool Started() const { return started_; }
  int PortCount() const { return static_cast<int>(ports_.size()); }
  const BoardConfig &Config() const { return config_; }

  // The operations on one port answer kNotStarted before Start and kNoSuchPort outside 1..PortCount.
  // After a shutdown, the disabling ones (DisableInputBuffer, DisableSilenceDetection,
  // DisableCallProgress, DestroyCallProgress, DisableAnswerDetection) answer kOk for the ports the board
  // had: there is nothing left to disable.
  int ConfigurePort(int port, int lineType, int gainStep);
  int SetRecordFormat(int port, int format);
  int EnableInputBuffer(int port, int agcFlag);
  int DisableInputBuffer(int port);
  int SetSilenceThreshold(int port, int db);
  int EnableSilenceDetection(int port, std::int32_t timeMs, int mode);
  int DisableSilenceDetection(int port);
  // Reads the named signature file from the stock signatures folders (SignatureFolders); the name
  // "cp_default.cfg", when no such file is found, gives the built-in signatures.
  int CreateCallProgress(int port, const std::string &fileName, const std::string &stockSigPath);
  int EnableCallProgress(int port, int mode);
  int DisableCallProgress(int port);
  int DestroyCallProgress(int port);
  int EnableAnswerDetection(int port);
  int DisableAnswerDetection(int port);
  int RecordFile(int port, const std::filesystem::path &file);
  int StopRecordFile(int port);
  bool IsRecording(int port) const;

  // The description of a code, with the detail of the last failure that answered it when there was one
  // ("configuration error: /etc/quorvel/quorvel.conf line 3: unknown key 'sorce' ...").
  std::string ErrorText(int code) const;

  // The folders searched for signature files, in order: stockSigPath and $QUORVEL_STOCKSIGS when they
  // are existing folders, then <executable folder>/StockSigs.
  static std::vector<std::filesystem::path> SignatureFolders(const std::string &stockSigPath);

  // The timer's work: processes the frames that are due by the clock.
  void ProcessDueFrames();

  // The time between ticks from the next Start on, a whole number of frames from kFrameMs to 1000 (0:
  // the environment's QUORVEL_TICK_MS when set, else kLiveTickMs on the machine's clock and kFrameMs on a
  // test clock, whose timers tests fire as they go).
  void SetTickMs(int ms) { tickMs_ = ms; }
  int TickMs() const { return scheduler_ ? scheduler_->TickMs() : 0; }
  // For a sink that delivers the events later than it is called (the control posts them): after a tick
  // that ended early at an event, request(token) is called once, after the sink; the board then waits
  // for ResumeTick(token), which its caller makes once the sink's events are answered. The timer's
  // wake-ups meanwhile leave the frames to it, but the third takes them over (the token is then spent):
  // a resume that never comes does not stop the board. Without a request the board goes on at once.
  using ResumeRequest = std::function<void(std::uint64_t token)>;
  void SetResume(ResumeRequest request) { resume_ = std::move(request); }
  void ResumeTick(std::uint64_t token);

  // The threads, besides the timer's, that run the ports' audio in each tick, from the next Start on
  // (0: all of it on the timer's thread, always; above 0: on that many threads besides, always; below 0: the
  // environment's QUORVEL_THREADS when set, else DefaultWorkerThreads of the board's size, used only
  // while the audio keeps the timer's thread busy: see RunsInParallel).
  void SetWorkerThreads(int threads) { workerThreads_ = threads; }
  // One for every 16 ports beyond the first 16, within the machine's cores, at most kMostWorkerThreads.
  // Live, a thread costs a wake and a sleep in every tick, and its ports' state comes back to its
  // cache: worth it only for a good number of ports.
  static int DefaultWorkerThreads(int ports) { return ParallelRunner::DefaultWorkerThreads(ports); }
  // With the default threads, the ticks that come back to back (a test clock running as fast as it goes)
  // run on more (ParallelRunner::BackToBackWorkerThreads); the threads then wait for the next tick
  // spinning, and a tick costs about its work.
  static int BackToBackWorkerThreads(int ports) { return ParallelRunner::BackToBackWorkerThreads(ports); }
  static constexpr int kMostWorkerThreads = ParallelRunner::kMostWorkerThreads;
  // Whether the ticks now run the audio on the threads (ParallelRunner: with the default threads, only
  // while the audio takes more than a fifth of the timer's thread).
  bool RunsInParallel() const { return runner_ && runner_->Parallel(); }

  // Frames of each port dropped because the board fell more than kMaxBacklogMs behind. A recording that
  // runs across a drop says in its file how much of the line it lost (FileRecorder). Each drop is
  // also reported: GetErrorText(kInternalError) and the process's standard error.
  std::int64_t DroppedFrames() const { return droppedFrames_; }
  // Faults that the ports' sources reported (a capture device given up, a read error, ...), each one
  // also in GetErrorText(kSourceError) and on the process's standard error.
  std::int64_t SourceFaults() const { return sourceFaults_; }

 private:
  void RunTick(const TickScheduler::Due &due, bool wakeUp);
  void ProcessPortFrame(std::size_t index, std::int64_t frameStartMs);
  void Raised(std::size_t index, const BoardEvent &e);
  void Faulted(std::size_t index, const PortFault &fault);
  void Take(BoardEvent e);
  void HandOn();
  Port *Find(int port, int *code);
  const Port *Find(int port) const;
  int Fail(int code, std::string detail);
  bool NothingLeftToDisable(int port) const;
  void Report(int code, std::string detail);
  void ReportDrop(std::int64_t frames);
  void ReportFault(const PortFault &fault);
  template <class Op>
  int OnPort(int port, Op op);

  EventSink sink_;
  EventBatchSink batchSink_;
  std::vector<BoardEvent> batch_;
  int workerThreads_ = -1;
  int tickMs_ = 0;
  bool inTick_ = false;
  std::uint64_t resumeToken_ = 0;  // the token of the resume awaited, or 0
  std::uint64_t resumes_ = 0;
  int wakeUpsAwaitingResume_ = 0;
  ResumeRequest resume_;
  std::unique_ptr<TickScheduler> scheduler_;
  std::unique_ptr<ParallelRunner> runner_;
  BoardConfig config_;
  std::vector<std::unique_ptr<Port>> ports_;
  bool started_ = false;
  timing::Clock *clock_ = nullptr;
  int timerId_ = 0;
  std::int64_t droppedFrames_ = 0;
  std::int64_t sourceFaults_ = 0;
  int portsBeforeShutdown_ = 0;  // after a shutdown, disabling one of them answers kOk
  std::map<int, std::string> lastDetail_;
};

}  // namespace quorvel
