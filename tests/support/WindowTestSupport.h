// What every test of the real window needs: the test clock at a fixed wall time, the framework
// initialised with the C time format, modal boxes captured instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/timing/Clock.h"
#include "platform/vcl/Forms.h"
#include "recorder/Channels.h"

namespace testsupport {

// 09:05:07 on 3 March 2024, local time.
inline timing::Clock::WallTime TestWallStart() {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 3;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// A wall time as hours, minutes and seconds.
inline std::string TimeOfDay(timing::Clock::WallTime when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

class WindowTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<timing::ScopedManualClock>(TestWallStart());
    vcl::Application->Initialize();
    std::setlocale(LC_TIME, "C");
    vcl::Application->ResetForTests();
    vcl::Application->SetDialogHook([this](const vcl::DialogRequest &r) {
      dialogs.push_back(r);
      return vcl::IDOK;
    });
  }

  void TearDown() override {
    vcl::Application->SetDialogHook({});
    vcl::Application->ResetForTests();
    clock_.reset();
  }

  timing::ManualClock &Clock() { return **clock_; }

  std::vector<vcl::DialogRequest> dialogs;

 private:
  std::unique_ptr<timing::ScopedManualClock> clock_;
};

}  // namespace testsupport
