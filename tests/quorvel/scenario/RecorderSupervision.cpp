/*
 * Turns board events into calls on the control, keeping a small state per port. OnEvent picks the
 * handler, which re-arms detection through call_ and moves estado. Ending a recording takes two
 * steps: a handler asks for the stop and leaves in acaoAoParar what is to follow, and RecordStop
 * acts on it when kRecordStop comes. Several handlers set that field after asking, so the event
 * has to arrive after call_ has returned. Meanwhile Note logs arming changes in the port's
 * timeline, which ArmedAt searches.
 */
#include "tests/quorvel/scenario/RecorderSupervision.h"

#include "platform/quorvel/control/Identity.h"
#include "platform/quorvel/interface/QuorvelInterface.h"
#include "platform/quorvel/interface/ResultCodes.h"
#include "platform/timing/Clock.h"

namespace quorvel::test {

namespace {

constexpr std::int32_t kMaximumSilenceMs = 8000;  // the recorder's default of 8 s
constexpr int kMonitoringMode = 1;
constexpr int kInCallMode = 4;

com::Variant I2(int v) {
  return com::Variant::I2(static_cast<std::int16_t>(v));
}

}  // namespace

RecorderSupervision::RecorderSupervision(Call call, std::filesystem::path recordings,
                                         std::int64_t lineStartMs, int ports)
    : call_(std::move(call)), recordings_(std::move(recordings)), lineStartMs_(lineStartMs) {
  // The entry at time 0 keeps the timeline from being empty, so back() in Note and front() in
  // ArmedAt are valid from the start.
  for (int p = 1; p <= ports; ++p) channels_[p].timeline.push_back({0, kMonitoringMode, false, -1});
}

// The timer callbacks capture this, so a timer still running must not outlive the object.
RecorderSupervision::~RecorderSupervision() {
  for (auto &[port, channel] : channels_) {
    if (channel.dialTimer) timing::CurrentClock().StopTimer(channel.dialTimer);
  }
}

int RecorderSupervision::Do(const char *name, int port, com::DISPID id, std::vector<com::Variant> args) {
  const int code = call_(id, std::move(args));
  if (code != kOk) {
    errors_.push_back("port " + std::to_string(port) + ": " + name + " -> " + std::to_string(code));
  }
  return code;
}

// Adds an entry only when something changed. answerArmedAtMs moves only when the answer goes from
// unarmed to armed: armed at 4000, then switched to mode 4 at 6000, the new entry is {6000, 4,
// true, 4000}.
void RecorderSupervision::Note(int port, int mode, bool answer) {
  auto &timeline = channels_.at(port).timeline;
  const std::int64_t now = timing::CurrentClock().NowMs() - lineStartMs_;
  const Arming &last = timeline.back();
  if (last.callProgressMode == mode && last.answerArmed == answer) return;
  timeline.push_back({now, mode, answer, answer && !last.answerArmed ? now : last.answerArmedAtMs});
}

void RecorderSupervision::SetCallProgress(int port, int mode) {
  Do("DisableCallProgress", port, dispid::kDisableCallProgress, {I2(port)});
  const bool answer = channels_.at(port).timeline.back().answerArmed;
  // Mode 0 is noted before the enable, so a refused enable leaves the timeline showing call
  // progress as off.
  Note(port, 0, answer);
  if (Do("EnableCallProgress", port, dispid::kEnableCallProgress, {I2(port), I2(mode)}) == 0) {
    Note(port, mode, answer);
  }
}

void RecorderSupervision::SetAnswer(int port, bool armed) {
  const int mode = channels_.at(port).timeline.back().callProgressMode;
  if (armed) {
    if (Do("EnableAnswerDetection", port, dispid::kEnableAnswerDetection, {I2(port)}) == 0) {
      // Arming again starts afresh: an answer already reported may come once more.
      Note(port, mode, false);
      // Without the false entry just before, Note would see no change on an armed port and keep
      // the old answerArmedAtMs.
      Note(port, mode, true);
    }
  } else {
    Do("DisableAnswerDetection", port, dispid::kDisableAnswerDetection, {I2(port)});
    Note(port, mode, false);
  }
}

void RecorderSupervision::SetSilence(int port, std::int32_t ms, int mode) {
  Do("DisableSilenceDetection", port, dispid::kDisableSilenceDetection, {I2(port)});
  Do("EnableSilenceDetection", port, dispid::kEnableSilenceDetection,
     {I2(port), com::Variant::I4(ms), I2(mode)});
}

// Goes around Do because a nonzero code is an answer here and must not land in errors_.
bool RecorderSupervision::IsRecording(int port) {
  return call_(dispid::kIsRecording, {I2(port)}) != 0;
}

void RecorderSupervision::StopRecording(int port) {
  Do("StopRecordFile", port, dispid::kStopRecordFile, {I2(port)});
}

// The dial timer stops without asking whether the port records: "not recording" is no failure there.
void RecorderSupervision::StopRecordingIfAny(int port) {
  const int code = call_(dispid::kStopRecordFile, {I2(port)});
  if (code != kOk && code != kNotRecording) {
    errors_.push_back("port " + std::to_string(port) + ": StopRecordFile -> " + std::to_string(code));
  }
}

void RecorderSupervision::StartRecording(int port) {
  // The counter is shared by all ports, so two ports cannot get the same file name.
  const auto file = recordings_ / ("Gravacao_" + std::to_string(++files_) + ".wav");
  Do("RecordFile", port, dispid::kRecordFile,
     {I2(port), com::Variant::Bstr(com::WideString::FromUtf8(file.string())),
      com::Variant::Bstr(com::WideString::FromUtf8(""))});
}

// Back to monitoring: the idle line's call progress, audio reported at once, no answer awaited.
void RecorderSupervision::VoltaInicio(int port) {
  auto &c = channels_.at(port);
  c.numeroCapturado = false;
  SetCallProgress(port, kMonitoringMode);
  SetSilence(port, 10, 10);
  SetAnswer(port, false);
  c.estado = 1;
}

// A call shows: its end is a long silence, and its answer is awaited.
void RecorderSupervision::Chamando(int port) {
  SetSilence(port, kMaximumSilenceMs, 1);
  SetAnswer(port, true);
  channels_.at(port).estado = 3;
}

void RecorderSupervision::EnableDialTimer(int port) {
  auto &c = channels_.at(port);
  if (c.dialTimer) return;  // a running timer keeps its countdown
  c.dialTimer = timing::CurrentClock().StartTimer(c.dialInterval, [this, port] { DialTimerExpired(port); });
}

void RecorderSupervision::DisableDialTimer(int port) {
  auto &c = channels_.at(port);
  if (c.dialTimer) timing::CurrentClock().StopTimer(c.dialTimer);
  c.dialTimer = 0;
}

// A number was dialled; a further number in the same call splits the recording there.
void RecorderSupervision::DialTimerExpired(int port) {
  auto &c = channels_.at(port);
  // The first number, say 5551234, finds numeroCapturado false and only sets it. A later 5552222
  // has seven digits and splits the recording, while an extension such as 21 is too short to do
  // so.
  if (c.numeroCapturado && c.digitos.size() > 2) {
    StopRecordingIfAny(port);
    c.acaoAoParar = c.estado == 3 ? 2 : 1;
  }
  // Clears the expired timer's id; otherwise EnableDialTimer would take it for a running one and
  // never start the next.
  DisableDialTimer(port);
  c.digitos.clear();
  c.numeroCapturado = true;
}

void RecorderSupervision::Ring(int port) {
  auto &c = channels_.at(port);
  SetAnswer(port, false);
  SetCallProgress(port, kInCallMode);
  SetSilence(port, kMaximumSilenceMs, 1);
  if (IsRecording(port)) {
    StopRecording(port);
    c.paradaPendente = true;
  }
  // Has to read estado before the next line resets it: a call still in state 3 gives 2, any other
  // state gives 1.
  c.acaoAoParar = c.estado == 3 ? 2 : 1;
  c.estado = 0;
}

void RecorderSupervision::DialTone(int port) {
  Chamando(port);
  if (!IsRecording(port)) return;
  StopRecording(port);
  channels_.at(port).acaoAoParar = 1;
}

void RecorderSupervision::Answer(int port) {
  // Leaving state 3 matters later: a stop that chooses by estado now picks a new file (1) instead
  // of 2.
  channels_.at(port).estado = 4;
  SetCallProgress(port, kInCallMode);
  SetSilence(port, kMaximumSilenceMs, 1);
}

void RecorderSupervision::BusyOrFax(int port, bool busy) {
  auto &c = channels_.at(port);
  if (!IsRecording(port)) return;
  // Chosen before VoltaInicio sets estado to 1, which would hide a call in state 3. A fax leaves
  // the action as it was.
  if (busy) c.acaoAoParar = c.estado == 3 ? 2 : 1;
  c.paradaPendente = true;
  StopRecording(port);
  VoltaInicio(port);
}

void RecorderSupervision::Silence(int port, int state) {
  auto &c = channels_.at(port);
  if (state == 1) {
    if (IsRecording(port)) {
      StopRecording(port);
      c.paradaPendente = true;
      // Must come before VoltaInicio below, which overwrites estado.
      if (c.estado == 3) c.acaoAoParar = 2;
    }
    if (c.estado != 1) {
      c.estado = 1;
      VoltaInicio(port);
    }
    return;
  }
  // The first sound on an idle line counts as a call and moves it to state 3; if nothing but
  // silence follows, the branch above then chooses 2.
  if (c.estado == 1) Chamando(port);
  if (IsRecording(port)) return;
  // The old recording has not reported its end yet, so the new file is left to RecordStop,
  // replacing whatever action was set.
  if (c.paradaPendente) {
    c.acaoAoParar = 1;
    return;
  }
  StartRecording(port);
}

void RecorderSupervision::RecordStop(int port) {
  auto &c = channels_.at(port);
  c.paradaPendente = false;
  SetAnswer(port, false);
  // Actions 0 and 2 share the other branch: no new file, and silence detection returns to its
  // monitoring setting.
  if (c.acaoAoParar == 1) {
    SetSilence(port, kMaximumSilenceMs, 1);
    StartRecording(port);
  } else {
    SetSilence(port, 10, 10);
  }
  c.acaoAoParar = 0;
}

void RecorderSupervision::Digit(int port, char ch) {
  auto &c = channels_.at(port);
  // An 'A' is not stored, so the digit after it comes through here again. For A, 1, 1, 9 the text
  // goes from empty to "1", "11", "119", and the timer started at 'A' runs on until the second
  // stored digit.
  if (c.digitos.empty()) {
    EnableDialTimer(port);
    if (ch == 'A') {  // a caller id begins: an incoming call
      c.estado = 0;
      SetAnswer(port, false);
      SetCallProgress(port, kInCallMode);
      SetSilence(port, kMaximumSilenceMs, 1);
    } else {
      c.digitos = std::string(1, ch);
    }
    return;
  }
  if (ch == 'C') {  // the caller id is complete
    DisableDialTimer(port);
    c.digitos.clear();
    c.numeroCapturado = true;
    return;
  }
  c.digitos += ch;
  // Stopping first is what restarts the countdown, as EnableDialTimer leaves a running timer
  // alone. The number thus ends 5 s after its last digit.
  DisableDialTimer(port);
  c.dialInterval = 5000;
  EnableDialTimer(port);
}

void RecorderSupervision::OnEvent(const Fired &event) {
  const int port = event.Port();
  // Handlers look channels up with at(), which throws for an unknown port, so such events are
  // dropped here.
  if (!channels_.count(port)) return;
  switch (event.id) {
    case events::kRingDetected:
      Ring(port);
      break;
    case events::kCalling:
      Chamando(port);
      break;
    case events::kDialToneDetected:
      DialTone(port);
      break;
    case events::kAnswerDetected:
      Answer(port);
      break;
    case events::kBusyDetected:
      BusyOrFax(port, true);
      break;
    case events::kFaxDetected:
      BusyOrFax(port, false);
      break;
    case events::kSilenceDetected:
      Silence(port, static_cast<int>(event.Value()));
      break;
    case events::kRecordStop:
      RecordStop(port);
      break;
    case events::kDigitDetected:
      Digit(port, static_cast<char>(event.Value() & 0xFF));
      break;
    default:
      break;
  }
}

RecorderSupervision::Arming RecorderSupervision::ArmedAt(int port, std::int64_t atMs) const {
  const auto &timeline = channels_.at(port).timeline;
  Arming armed = timeline.front();
  for (const auto &a : timeline) {
    // Relies on entries being in time order. With mode 1 from 0, then modes 0 and 4 both noted at
    // 3200, asking for 3200 gives mode 1 and 3201 gives mode 4. A time of 0 or less gives the
    // first entry.
    if (a.atMs >= atMs) break;
    armed = a;
  }
  return armed;
}

}  // namespace quorvel::test
