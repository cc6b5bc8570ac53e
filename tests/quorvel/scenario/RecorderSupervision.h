// The recorder's supervision of its ports, reduced to what it asks of the control: it re-arms call
// progress, silence detection and answer detection and starts and stops recordings at each event, as the
// program's handlers do (monitoring on the idle line, end-of-call settings once a call shows, a new file
// when a further number is dialled), and notes how call progress and answer detection were armed over
// time, so that a test knows which events the board was asked to report when.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com/Variant.h"
#include "tests/quorvel/control/ControlHarness.h"

namespace quorvel::test {

class RecorderSupervision {
 public:
  // Calls an operation of the control and answers its code.
  using Call = std::function<int(com::DISPID, std::vector<com::Variant>)>;

  // How a port was armed from atMs on (line time, as the ground truth counts it).
  struct Arming {
    std::int64_t atMs;
    int callProgressMode;  // 0 while disabled
    bool answerArmed;
    std::int64_t answerArmedAtMs;  // when answer detection was last armed (an answer comes once per arming)
  };

  // The driver start has armed every port for monitoring: call progress in mode 1, (10, 10).
  RecorderSupervision(Call call, std::filesystem::path recordings, std::int64_t lineStartMs, int ports);
  ~RecorderSupervision();
  RecorderSupervision(const RecorderSupervision &) = delete;
  RecorderSupervision &operator=(const RecorderSupervision &) = delete;

  // The program's handler of the event.
  void OnEvent(const Fired &event);

  // How call progress and answer detection were armed on the port at line time atMs (the changes made at
  // atMs itself, in answer to an event recognised then, are not yet in force).
  Arming ArmedAt(int port, std::int64_t atMs) const;
  // Every change, in order.
  const std::vector<Arming> &Timeline(int port) const { return channels_.at(port).timeline; }
  // Operations that answered an error, with the port and the code ("port 1: EnableCallProgress -> -3").
  const std::vector<std::string> &Errors() const { return errors_; }

 private:
  struct Channel {
    int estado = 1;  // 0 incoming call signalled, 1 idle, 3 call in progress, 4 answered
    bool paradaPendente = false;
    int acaoAoParar = 0;  // 0 monitoring, 1 a new file at once, 2 the file is dropped
    bool numeroCapturado = false;
    std::string digitos;
    int dialTimer = 0;  // clock timer id, 0 while disabled
    int dialInterval = 1000;
    std::vector<Arming> timeline;
  };

  int Do(const char *name, int port, com::DISPID id, std::vector<com::Variant> args);
  void Note(int port, int mode, bool answer);
  void SetCallProgress(int port, int mode);
  void SetAnswer(int port, bool armed);
  void SetSilence(int port, std::int32_t ms, int mode);
  bool IsRecording(int port);
  void StopRecording(int port);
  void StopRecordingIfAny(int port);
  void StartRecording(int port);
  void VoltaInicio(int port);
  void Chamando(int port);
  void EnableDialTimer(int port);
  void DisableDialTimer(int port);
  void DialTimerExpired(int port);

  void Ring(int port);
  void DialTone(int port);
  void Answer(int port);
  void BusyOrFax(int port, bool busy);
  void Silence(int port, int state);
  void RecordStop(int port);
  void Digit(int port, char c);

  Call call_;
  std::filesystem::path recordings_;
  std::int64_t lineStartMs_;
  int files_ = 0;
  std::map<int, Channel> channels_;
  std::vector<std::string> errors_;
};

}  // namespace quorvel::test
