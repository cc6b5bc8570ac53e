/*
 * Carries one port's audio from its LineSource through gain, AGC, silence detection and the line
 * listener into an optional recording, one frame for each ProcessFrame call. The other methods
 * check and set the state that the next frame uses. Results leave through Raise as BoardEvents,
 * and source faults through their own callback. EnableInput has to succeed before frames are
 * processed or a recording can start.
 */
#include "platform/quorvel/board/Port.h"

#include <algorithm>

#include "platform/quorvel/dsp/Level.h"
#include "platform/quorvel/interface/ResultCodes.h"
#include "platform/quorvel/recording/RecordFormat.h"

namespace quorvel {

Port::Port(int number, std::unique_ptr<LineSource> source, Emit emit, Fault fault)
    : number_(number),
      source_(std::move(source)),
      emit_(std::move(emit)),
      fault_(std::move(fault)),
      recordFormat_(kDefaultRecordFormat),
      listener_([this](const LineEvent &e) { Raise(PortEventOf(e.kind), e.arg); }) {}

Port::~Port() {
  // Raises kRecordStop from the destructor, so whatever emit_ refers to must still be alive here.
  if (recorder_) StopRecording(kStopShutdown);
  DisableInput();
}

void Port::Raise(PortEventKind kind, std::int32_t value, std::string detail) {
  if (emit_) emit_(BoardEvent{kind, number_, value, std::move(detail)});
}

int Port::Configure(int lineType, int gainStep) {
  if (lineType != kLineTypeAnalog || gainStep < kMinInputGainStep || gainStep > kMaxInputGainStep) {
    return kBadArgument;
  }
  gainStep_ = gainStep;
  return kOk;
}

int Port::SetRecordFormat(int format) {
  if (!IsValidRecordFormat(format)) return kBadArgument;
  recordFormat_ = format;  // for the next recording; a running one keeps its format
  return kOk;
}

int Port::EnableInput(int agcFlag, std::string *error) {
  if (agcFlag != 0 && agcFlag != 1) return kBadArgument;
  // On an input that already runs, only the AGC flag changes; the source is not restarted and the
  // listener keeps its state. If Start fails, nothing has changed.
  if (!inputRunning_) {
    if (!source_->Start(error)) return kSourceError;
    inputRunning_ = true;
    agc_.Reset();
    listener_.Reset();
  }
  agcOn_ = agcFlag == 1;
  return kOk;
}

void Port::DisableInput() {
  if (!inputRunning_) return;
  source_->Stop();
  inputRunning_ = false;
}

int Port::SetSilenceThreshold(int db) {
  if (db < SilenceDetector::kMinThresholdDb || db > SilenceDetector::kMaxThresholdDb) return kBadArgument;
  silence_.SetThreshold(db);
  return kOk;
}

int Port::EnableSilenceDetection(std::int32_t timeMs, int mode) {
  if (timeMs < 1 || timeMs > SilenceDetector::kMaxTimeMs || !SilenceDetector::IsValidMode(mode)) {
    return kBadArgument;
  }
  silence_.Arm(timeMs, mode);
  return kOk;
}

void Port::CreateCallProgress(std::shared_ptr<const SignatureSet> signatures) {
  listener_.CreateCallProgress(std::move(signatures));
}

int Port::EnableCallProgress(int mode) {
  // Checked first, so a missing call progress is reported even when the mode is bad as well.
  if (!listener_.HasCallProgress()) return kNoCallProgress;
  if (!LineListener::IsSupportedMode(mode)) return kBadArgument;
  return listener_.EnableCallProgress(mode) ? kOk : kBadArgument;
}

void Port::DisableCallProgress() {
  listener_.DisableCallProgress();
}
void Port::DestroyCallProgress() {
  listener_.DestroyCallProgress();
}
void Port::EnableAnswerDetection() {
  listener_.EnableAnswerDetection();
}
void Port::DisableAnswerDetection() {
  listener_.DisableAnswerDetection();
}

int Port::StartRecording(const std::filesystem::path &file, std::string *error) {
  if (recorder_) return kAlreadyRecording;
  if (!inputRunning_) return kInputNotRunning;
  int code = kOk;
  recorder_ = FileRecorder::Create(file, recordFormat_, &code, error);
  if (!recorder_) return code;
  Raise(PortEventKind::kRecordStart);
  return kOk;
}

int Port::StopRecording(int stopStatus) {
  if (!recorder_) return kNotRecording;
  std::string error;
  const bool closed = recorder_->Close(&error);
  recorder_.reset();
  // A failed close replaces only kStopRequested; another status, such as kStopShutdown, is kept
  // and the error text still goes along as detail. The recorder is already gone when the event is
  // raised.
  if (!closed && stopStatus == kStopRequested) stopStatus = kStopWriteFailed;
  Raise(PortEventKind::kRecordStop, stopStatus, std::move(error));
  return kOk;
}

void Port::ProcessFrame(std::int64_t frameStartMs) {
  if (!inputRunning_) return;
  const MutableFrame frame(frame_, kFrameSamples);
  // Clears the last frame's samples, so that whatever Read leaves unwritten is silence and not old
  // audio.
  std::fill(frame.begin(), frame.end(), Sample{0});
  source_->Read(frame);
  if (std::string fault = source_->TakeFault(); !fault.empty() && fault_)
    fault_(PortFault{PortFault::Kind::kSource, number_, std::move(fault)});

  if (gainStep_ != kUnityInputGainStep) {
    for (Sample &s : frame) {
      // Step 0 halves, step 1 keeps the level and each further step doubles it. At step 3 a sample
      // of 10000 becomes 40000 in int and is clamped to 32767; casting without the clamp would
      // wrap it.
      const int v = gainStep_ == 0 ? s / 2 : s * (1 << (gainStep_ - 1));
      s = static_cast<Sample>(std::clamp(v, -32768, 32767));
    }
  }
  // Comes before the energy is taken, so the detectors and the recording all work on the adjusted
  // level.
  if (agcOn_) agc_.Process(frame);

  // The frame's energy, once for the silence detector and the listener.
  const std::int64_t energy = EnergyOf(frame);
  if (const auto state = silence_.ProcessEnergy(energy, frame.size(), kFrameMs))
    Raise(PortEventKind::kSilence, *state);
  listener_.SetRingSignalled(source_->MayRing());
  listener_.Process(frame, frameStartMs, energy);

  if (recorder_) {
    std::string error;
    if (!recorder_->Write(frame, &error)) {
      // The close error is dropped so that the event's detail names the write failure that came
      // first. The input stays on, and later frames run without a recorder.
      std::string ignored;
      recorder_->Close(&ignored);
      recorder_.reset();
      Raise(PortEventKind::kRecordStop, kStopWriteFailed, std::move(error));
      return;
    }
    const std::int64_t samples = recorder_->SamplesRecorded();
    // Raised when the total lands exactly on a whole second: 2 * kSampleRate samples give the
    // value 2. This relies on frames that divide a second evenly.
    if (samples % kSampleRate == 0)
      Raise(PortEventKind::kRecording, static_cast<std::int32_t>(samples / kSampleRate));
  }
}

}  // namespace quorvel
