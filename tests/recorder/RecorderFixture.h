// The window on the test control: the real TForm1 built from its stored description, the real binding,
// and a journal of every control call and log line in the order they happened.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>

#include <clocale>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/quorvel/interface/QuorvelInterface.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/Forms.h"
#include "recorder/Channels.h"
#include "recorder/MainWindow.h"
#include "tests/support/TestControl.h"
#include "tests/support/WindowTestSupport.h"

namespace recordertest {

// The events the handlers' tests raise, by the control's names.
constexpr int kRing = quorvel::events::kRingDetected;
constexpr int kCalling = quorvel::events::kCalling;
constexpr int kDialTone = quorvel::events::kDialToneDetected;
constexpr int kAnswer = quorvel::events::kAnswerDetected;
constexpr int kBusy = quorvel::events::kBusyDetected;
constexpr int kFax = quorvel::events::kFaxDetected;
constexpr int kDigit = quorvel::events::kDigitDetected;
constexpr int kSilence = quorvel::events::kSilenceDetected;
constexpr int kRecording = quorvel::events::kRecording;
constexpr int kRecordStop = quorvel::events::kRecordStop;

using com::Variant;
using testsupport::TestControl;
using namespace vcl;  // the framework's names, as the window's code spells them

// The time of day of the clock in use, as hours, minutes and seconds.
inline std::string ClockTime() {
  return testsupport::TimeOfDay(timing::CurrentClock().WallNow());
}

// A whole log line as Mensagem writes it, at the clock's time unless one is given.
inline std::string Line(int port, const std::string &text, std::string time = "") {
  if (time.empty()) time = ClockTime();
  if (port <= 0) return "<" + time + "> - " + text;
  return "<" + time + "> - (Porta " + std::to_string(port) + ") - " + text;
}

class RecorderTest : public testsupport::WindowTestBase {
 protected:
  void SetUp() override {
    WindowTestBase::SetUp();
    CreateWindow();
  }

  void CreateWindow() {
    Application->CreateForm(Form1);
    control = TestControl::Current();
    ASSERT_NE(control, nullptr);
    control->onCall = [this](const testsupport::CallRecord &call) {
      FlushLog();
      journal.push_back(call.Text());
    };
    Take();  // the version lines
  }

  // A click by the user (not a call of Click()): an error leaving the handler is reported.
  static void Press(vcl::TButton *button) {
    auto *b = qobject_cast<QAbstractButton *>(button->Widget());
    ASSERT_NE(b, nullptr);
    b->click();
  }

  // Text entered by the user (not set by the program): the change handler's errors are reported.
  static void Type(vcl::TEdit *field, const std::string &text) {
    auto *edit = qobject_cast<QLineEdit *>(field->Widget());
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(text));
  }

  void DestroyWindow() {
    control = nullptr;
    delete Form1;
    Form1 = nullptr;
    Application->ResetForTests();
    logSeen_ = 0;
    journal.clear();
  }

  // A new window whose control is scripted before the window first calls it.
  void RecreateWindow(std::function<void(TestControl &)> setup) {
    DestroyWindow();
    TestControl::SetUpNew(std::move(setup));
    CreateWindow();
  }

  void TearDown() override {
    DestroyWindow();
    TestControl::SetUpNew({});
    WindowTestBase::TearDown();
  }

  // Moves new log lines into the journal.
  void FlushLog() {
    vcl::TStrings *lines = Form1->memStatus->Lines;
    if (lines->Count() < logSeen_) logSeen_ = 0;  // the log was cleared
    for (; logSeen_ < lines->Count(); ++logSeen_) journal.push_back(lines->Strings(logSeen_));
  }

  // Everything since the last call of Take.
  std::vector<std::string> Take() {
    FlushLog();
    std::vector<std::string> out;
    out.swap(journal);
    return out;
  }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    for (int i = 0; i < Form1->memStatus->Lines->Count(); ++i)
      out.push_back(Form1->memStatus->Lines->Strings(i));
    return out;
  }

  // A driver start with n ports, every call succeeding; the journal is emptied afterwards.
  void StartDriver(short ports = 4) {
    control->portCount = ports;
    Form1->btnStartQuorvel->Click();
    Take();
    dialogs.clear();
  }

  // Raises an event of the control's event interface, as the control does.
  void Raise(com::DISPID dispid, std::vector<Variant> args) { control->Fire(dispid, std::move(args)); }
  static Variant I2(int v) { return Variant::I2(static_cast<std::int16_t>(v)); }

  std::vector<std::string> journal;
  TestControl *control = nullptr;
  testsupport::TestControlRegistration registration_;

 private:
  int logSeen_ = 0;
};

}  // namespace recordertest
