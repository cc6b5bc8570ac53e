// One port of the board: its line source and the chain that every 10 ms frame of its line goes through
// while its input runs: input gain, automatic gain control, silence detector, line listener (digits,
// call progress, answer) and the recording, in that order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/quorvel/board/BoardEvent.h"
#include "platform/quorvel/dsp/Agc.h"
#include "platform/quorvel/dsp/LineListener.h"
#include "platform/quorvel/dsp/SilenceDetector.h"
#include "platform/quorvel/recording/FileRecorder.h"
#include "platform/quorvel/sources/LineSource.h"

namespace quorvel {

// Why a recording ended (the StopStatus of OnRecordStop).
enum StopStatus : int {
  kStopRequested = 0,    // StopRecordFile
  kStopWriteFailed = 1,  // the file could not be written (disk full, I/O error); it keeps what was written
  kStopShutdown = 2,     // ShutdownQuorvel (or the control was destroyed) while recording
};

// ConfigurePort's values.
inline constexpr int kLineTypeAnalog = 1;  // an analogue line tapped in parallel: the only type
inline constexpr int kMinInputGainStep = 0;
inline constexpr int kMaxInputGainStep =
    3;  // the input gain: 0 x0.5 (-6 dB), 1 x1, 2 x2 (+6 dB), 3 x4 (+12 dB)
inline constexpr int kUnityInputGainStep = 1;

class Port {
 public:
  using Emit = std::function<void(const BoardEvent &)>;
  using Fault = std::function<void(const PortFault &)>;

  // Events go to emit, its source's faults to fault.
  Port(int number, std::unique_ptr<LineSource> source, Emit emit, Fault fault = {});
  ~Port();
  Port(const Port &) = delete;
  Port &operator=(const Port &) = delete;

  int Number() const { return number_; }
  const LineSource &Source() const { return *source_; }

  // Every operation answers a ResultCode; *error gets the detail of a failure.
  int Configure(int lineType, int gainStep);
  int SetRecordFormat(int format);
  int EnableInput(int agcFlag, std::string *error);
  void DisableInput();
  bool InputRunning() const { return inputRunning_; }

  int SetSilenceThreshold(int db);
  int EnableSilenceDetection(std::int32_t timeMs, int mode);
  void DisableSilenceDetection() { silence_.Disarm(); }

  void CreateCallProgress(std::shared_ptr<const SignatureSet> signatures);
  int EnableCallProgress(int mode);
  void DisableCallProgress();
  void DestroyCallProgress();
  void EnableAnswerDetection();
  void DisableAnswerDetection();

  // Starts recording into a new file (OnRecordStart follows).
  int StartRecording(const std::filesystem::path &file, std::string *error);
  // Ends the recording with the given StopStatus (OnRecordStop follows); kNotRecording when none runs.
  int StopRecording(int stopStatus);
  bool Recording() const { return recorder_ != nullptr; }
  // Milliseconds of the line that the board dropped: noted on the running recording, whose file says so
  // (while the input is disabled the recording would have received nothing of it).
  void NoteLostAudio(std::int64_t ms) {
    if (recorder_ && inputRunning_) recorder_->NoteLostAudio(ms);
  }

  // Takes the next frame of the line through the chain; frameStartMs is the frame's time on the clock.
  void ProcessFrame(std::int64_t frameStartMs);

 private:
  void Raise(PortEventKind kind, std::int32_t value = 0, std::string detail = {});

  int number_;
  std::unique_ptr<LineSource> source_;
  Emit emit_;
  Fault fault_;
  bool inputRunning_ = false;
  bool agcOn_ = false;
  int gainStep_ = kUnityInputGainStep;
  int recordFormat_;
  Agc agc_;
  SilenceDetector silence_;
  LineListener listener_;
  std::unique_ptr<FileRecorder> recorder_;
  Sample frame_[kFrameSamples] = {};
};

}  // namespace quorvel
