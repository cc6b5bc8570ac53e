// The software telephony board: the driver library behind the control. It owns the ports, runs them on
// the process clock (timing::CurrentClock) and hands every event to one sink, in the order it happened.
//
// At Start it starts a 10 ms timer; each tick processes every frame that is due by the clock, port by
// port in port order, at most kMaxFramesPerTick frames at once (a late tick is caught up over the next
// ones). A backlog beyond kMaxBacklogMs (the process was stopped or starved) is dropped: the board
// resumes at the current time.
//
// The operations and the sink run on the thread that owns the clock's timers (the user-interface thread).
// A large board can run its ports' audio in each tick on a few threads besides that one (PortWorkers: a
// port stays on one thread at a time), keeps what they raise, and hands it on once they are all done,
// in the order a board running port after port on one thread raises it: the same events in the same
// order whatever the number of threads. A tick's events go to the sink together (one call of an
// EventBatchSink, or one call per event of an EventSink); an event that an operation raises goes on at
// once. The sink must not call the board back; the control posts the events to the event loop instead.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/quorvel/board/BoardConfig.h"
#include "platform/quorvel/board/BoardEvent.h"
#include "platform/quorvel/board/Port.h"
#include "platform/quorvel/board/PortWorkers.h"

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

  // The threads, besides the timer's, that run the ports' audio in each tick, from the next Start on
  // (0: all of it on the timer's thread, always; above 0: on that many threads besides, always; below 0: the
  // environment's QUORVEL_THREADS when set, else DefaultWorkerThreads of the board's size, used only
  // while the audio keeps the timer's thread busy: see RunsInParallel).
  void SetWorkerThreads(int threads) { workerThreads_ = threads; }
  // One for every 16 ports beyond the first 16, within the machine's cores, at most kMostWorkerThreads.
  // Live, a thread costs a wake and a sleep in every tick, and its ports' state comes back to its
  // cache: worth it only for a good number of ports.
  static int DefaultWorkerThreads(int ports);
  // With the default threads, the ticks that come back to back (a test clock running as fast as it goes)
  // run on more: for a board that has threads at all, one for every port besides the first, within the
  // machine's cores, at most kMostWorkerThreads. The threads then wait for the next tick spinning, and a
  // tick costs about its work.
  static int BackToBackWorkerThreads(int ports);
  static constexpr int kMostWorkerThreads = 7;
  // Whether the ticks now run the audio on the threads. With the default threads, a tick runs it on the
  // timer's thread, which costs the least in all, while the audio takes less than kParallelAbove of that
  // thread's time (its processor time over the time between ticks, averaged over about a second), and on
  // the threads from then on, back on the timer's thread once it takes less than kSerialBelow. Below the
  // switch one thread costs less in all (threads woken every tick find their ports' state out of their
  // caches); above it, on a large board, the window's thread keeps most of its time for the window. While
  // on the threads, one live tick in kProbeTicks runs on the timer's thread alone and measures the share:
  // the threads' own time is no measure of it, as each wakes with its ports' state out of its cache and
  // takes longer for them (live, up to twice or three times as long), which would keep a board on the
  // threads that one thread runs for less.
  bool RunsInParallel() const { return parallel_; }
  static constexpr double kParallelAbove = 0.20;
  static constexpr double kSerialBelow = 0.14;
  static constexpr int kProbeTicks = 100;

  // Frames of each port dropped because the board fell more than kMaxBacklogMs behind. A recording that
  // runs across a drop says in its file how much of the line it lost (FileRecorder). Each drop is
  // also reported: GetErrorText(kInternalError) and the process's standard error.
  std::int64_t DroppedFrames() const { return droppedFrames_; }
  // Faults that the ports' sources reported (a capture device given up, a read error, ...), each one
  // also in GetErrorText(kSourceError) and on the process's standard error.
  std::int64_t SourceFaults() const { return sourceFaults_; }

 private:
  // What a port raised while its audio ran in a tick: the events and the faults, each with the frame of
  // the tick that raised it, handed on and reported once the tick's work is done.
  struct PortWork {
    int frame = 0;
    std::vector<std::pair<int, BoardEvent>> raised;
    std::size_t handedOn = 0;
    std::vector<std::pair<int, PortFault>> faults;
  };

  void ProcessPortFrame(std::size_t index, std::int64_t frameStartMs);
  void UpdateLoad(std::int64_t tickNs, std::int64_t workNs, bool measured);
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
  std::vector<PortWork> work_;  // one for each port, in port order
  int workerThreads_ = -1;
  bool inTick_ = false;
  bool collecting_ = false;  // during a parallel tick's audio: what the ports raise is kept in work_
  std::unique_ptr<PortWorkers> workers_;
  PortWorkers::Shares shares_;  // the ports of a parallel tick
  bool adaptive_ = false;       // the default threads: parallel only while busy
  int liveLanes_ = 1;           // the lanes of a tick that is not back to back with the last one
  bool parallel_ = false;
  double busy_ = 0;  // the audio's share of the timer's thread, averaged
  int ticksSinceProbe_ = 0;
  std::int64_t lastTickNs_ = -1;
  BoardConfig config_;
  std::vector<std::unique_ptr<Port>> ports_;
  bool started_ = false;
  timing::Clock *clock_ = nullptr;
  int timerId_ = 0;
  std::int64_t nextFrameMs_ = 0;
  std::int64_t droppedFrames_ = 0;
  std::int64_t sourceFaults_ = 0;
  int portsBeforeShutdown_ = 0;  // after a shutdown, disabling one of them answers kOk
  std::map<int, std::string> lastDetail_;
};

}  // namespace quorvel
