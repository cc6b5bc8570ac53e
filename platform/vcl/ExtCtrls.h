// Timers and pictures on a window.
#pragma once

#include <memory>

#include "platform/vcl/Controls.h"

namespace timing {
class Clock;
}

namespace vcl {

// A repeating timer on the user-interface thread, on the process clock (timing::CurrentClock()).
// It runs while Enabled is true, Interval is above 0 and OnTimer is assigned. Enabling an enabled timer
// keeps its countdown; disabling and enabling it starts a full interval; an interval set while disabled
// applies from the next enabling; a new interval (or a new OnTimer) set while it runs restarts the
// countdown. Each expiry calls OnTimer with the timer as Sender; an exception from it goes to
// Application->HandleException.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent *AOwner);
  ~TTimer() override;

  Property<bool> Enabled;  // true for a new timer
  Property<int> Interval;  // milliseconds, 1000 for a new timer
  Property<TNotifyEvent> OnTimer;

  bool SetPublishedProperty(std::string_view name, const DfmValue &value) override;
  bool SetPublishedEvent(std::string_view name, const std::any &method) override;

 private:
  void UpdateTimer();
  void StopClockTimer();
  void Expired(std::uint64_t generation);

  bool enabled_ = true;
  int interval_ = 1000;
  TNotifyEvent onTimer_;
  int timerId_ = 0;
  timing::Clock *clock_ = nullptr;  // the clock the running countdown is on
  bool clockIsSystem_ = false;
  std::uint64_t generation_ = 0;  // of the running countdown; older expiries are ignored
  std::shared_ptr<TTimer *> alive_;
};

// A picture, drawn unscaled from the top-left corner (unless Stretch or Center). While Transparent, the
// pixels of the colour of the bitmap's bottom-left pixel show the parent through.
class TImage : public TControl {
 public:
  explicit TImage(TComponent *AOwner);
  ~TImage() override;

  TPicture *const Picture;
  Property<bool> Transparent;
  Property<bool> Stretch;
  Property<bool> Center;
  bool AutoSize = false;  // kept; the picture keeps its designed size

  bool SetPublishedProperty(std::string_view name, const DfmValue &value) override;

 private:
  // Loads the picture compiled into the program under a plain file name (qt/ExtCtrls.cpp).
  void LoadPictureResource(const std::string &file);
  void PictureChanged();

  std::unique_ptr<TPicture> picture_;
  bool transparent_ = false;
  bool stretch_ = false;
  bool center_ = false;
};

}  // namespace vcl
