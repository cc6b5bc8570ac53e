#include "platform/vcl/ExtCtrls.h"

#include <algorithm>

#include "platform/timing/Clock.h"
#include "platform/vcl/Forms.h"

namespace vcl {

namespace {

// The process's own clock, to tell it from clocks that tests install and remove.
timing::Clock *SystemClock() {
  static timing::Clock *const system = [] {
    timing::Clock *current = &timing::CurrentClock();
    timing::SetCurrentClock(nullptr);
    timing::Clock *s = &timing::CurrentClock();
    timing::SetCurrentClock(current == s ? nullptr : current);
    return s;
  }();
  return system;
}

}  // namespace

// ---- TTimer

TTimer::TTimer(TComponent *AOwner)
    : TComponent(AOwner),
      Enabled([this] { return enabled_; },
              [this](const bool &v) {
                if (v == enabled_) return;  // an enabled timer keeps its countdown
                enabled_ = v;
                UpdateTimer();
              }),
      Interval([this] { return interval_; },
               [this](const int &v) {
                 const int n = std::max(0, v);
                 if (n == interval_) return;
                 interval_ = n;
                 UpdateTimer();
               }),
      OnTimer([this] { return onTimer_; },
              [this](const TNotifyEvent &handler) {
                onTimer_ = handler;
                UpdateTimer();
              }),
      alive_(std::make_shared<TTimer *>(this)) {}

TTimer::~TTimer() {
  StopClockTimer();
  alive_.reset();
}

void TTimer::StopClockTimer() {
  ++generation_;
  if (timerId_ == 0) return;
  // A clock that a test has since removed may be gone: only the clock in use and the process's own
  // clock are told; expiries of an older countdown are ignored by their generation.
  if (clock_ == &timing::CurrentClock() || clockIsSystem_) clock_->StopTimer(timerId_);
  timerId_ = 0;
  clock_ = nullptr;
}

void TTimer::UpdateTimer() {
  StopClockTimer();
  if (!enabled_ || interval_ <= 0 || !onTimer_) return;
  clock_ = &timing::CurrentClock();
  clockIsSystem_ = clock_ == SystemClock();
  const std::uint64_t generation = generation_;
  std::weak_ptr<TTimer *> alive = alive_;
  timerId_ = clock_->StartTimer(interval_, [alive, generation] {
    if (auto self = alive.lock()) (*self)->Expired(generation);
  });
}

void TTimer::Expired(std::uint64_t generation) {
  if (generation != generation_) return;
  // The handler may disable, re-arm or delete this timer: work on a copy and touch nothing afterwards.
  TNotifyEvent handler = onTimer_;
  if (!handler) return;
  try {
    handler(this);
  } catch (...) {
    Application->HandleException(this);
  }
}

bool TTimer::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  bool b = false;
  int i = 0;
  if (name == "Enabled" && value.AsBool(b)) return Enabled = b, true;
  if (name == "Interval" && value.AsInt(i) && i >= 0) return Interval = i, true;
  return TComponent::SetPublishedProperty(name, value);
}

bool TTimer::SetPublishedEvent(std::string_view name, const std::any &method) {
  if (name == "OnTimer") return AssignEvent(OnTimer, method);
  return TComponent::SetPublishedEvent(name, method);
}

// ---- TImage

bool TImage::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  bool b = false;
  if (name == "Picture.Data") {
    if (value.kind != DfmValue::Kind::Binary) return false;
    Picture->LoadFromData(value.bytes);
    return true;
  }
  if (name == "Picture.Resource") {
    // A picture compiled into the program beside the form descriptions, by its plain file name.
    std::string file;
    if (!value.AsString(file)) return false;
    if (file.empty() || file.find('/') != std::string::npos || file.find('\\') != std::string::npos ||
        file.find("..") != std::string::npos) {
      throw EInvalidGraphic("Picture resource name '" + file + "' is not a plain file name");
    }
    LoadPictureResource(file);
    return true;
  }
  if (name == "Transparent" && value.AsBool(b)) return Transparent = b, true;
  if (name == "Stretch" && value.AsBool(b)) return Stretch = b, true;
  if (name == "Center" && value.AsBool(b)) return Center = b, true;
  if (name == "AutoSize") return value.AsBool(AutoSize);
  return TControl::SetPublishedProperty(name, value);
}

}  // namespace vcl
