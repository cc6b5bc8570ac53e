#include "platform/quorvel/board/TickScheduler.h"

#include <algorithm>

namespace quorvel {

TickScheduler::TickScheduler(int frameMs, int tickMs, int maxFrames, std::int64_t maxBacklogMs)
    : frameMs_(std::max(1, frameMs)),
      tickMs_(std::max(frameMs_, tickMs / frameMs_ * frameMs_)),
      maxFrames_(std::max(1, maxFrames)),
      maxBacklogMs_(maxBacklogMs) {}

void TickScheduler::Start(std::int64_t nowMs) {
  nextFrameMs_ = nowMs;
  resumable_ = 0;
  lastWakeNs_ = -1;
}

int TickScheduler::FramesDue(std::int64_t nowMs) const {
  if (nowMs < nextFrameMs_ + frameMs_) return 0;
  return static_cast<int>(std::min<std::int64_t>((nowMs - nextFrameMs_) / frameMs_, resumable_));
}

TickScheduler::Due TickScheduler::Wake(std::int64_t nowMs, std::int64_t monoNs) {
  Due due;
  if (nowMs - nextFrameMs_ > maxBacklogMs_) {
    const std::int64_t resume = nowMs - frameMs_;
    due.dropped = (resume - nextFrameMs_) / frameMs_;
    nextFrameMs_ += due.dropped * frameMs_;
  }
  resumable_ = maxFrames_;
  due.firstMs = nextFrameMs_;
  due.frames = FramesDue(nowMs);
  if (due.frames == 0) {
    resumable_ = 0;
    return due;
  }
  due.sinceLastNs = lastWakeNs_ < 0 ? 0 : monoNs - lastWakeNs_;
  due.backToBack = lastWakeNs_ >= 0 && due.sinceLastNs < static_cast<std::int64_t>(tickMs_) * 1'000'000 / 2;
  lastWakeNs_ = monoNs;
  return due;
}

TickScheduler::Due TickScheduler::Resume(std::int64_t nowMs) const {
  Due due;
  due.firstMs = nextFrameMs_;
  due.frames = FramesDue(nowMs);
  return due;
}

void TickScheduler::Ran(int frames) {
  nextFrameMs_ += static_cast<std::int64_t>(frames) * frameMs_;
  resumable_ = std::max(0, resumable_ - frames);
}

}  // namespace quorvel
