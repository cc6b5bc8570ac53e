// When the board's ticks run and which frames each one takes. The board wakes every TickMs; a wake-up
// takes the frames that have fallen due on the clock since the last one, at most MaxFrames (a late one is
// caught up over the next ones). A backlog beyond the longest one kept (the process was stopped or
// starved) is dropped, and the board goes on from the current time.
//
// The frames of a tick need not all be run at once: the board ends a tick early at a frame that raised an
// event, so that the window answers it before the next frame, and resumes with what is still due
// (Resumable). Ticks that come back to back (a test clock running as fast as it goes) are told apart
// from live ones by the time of the machine between the wake-ups.
#pragma once

#include <cstdint>

namespace quorvel {

class TickScheduler {
 public:
  // tickMs: the time between wake-ups, a whole number of frames; maxFrames: the most frames a wake-up
  // takes; maxBacklogMs: the longest backlog caught up rather than dropped.
  TickScheduler(int frameMs, int tickMs, int maxFrames, std::int64_t maxBacklogMs);

  int FrameMs() const { return frameMs_; }
  int TickMs() const { return tickMs_; }
  int MaxFrames() const { return maxFrames_; }

  // The first frame starts at nowMs.
  void Start(std::int64_t nowMs);

  struct Due {
    std::int64_t firstMs = 0;      // the start of the first frame due
    int frames = 0;                // the frames due, at most MaxFrames
    std::int64_t dropped = 0;      // frames of the backlog dropped at this wake-up
    bool backToBack = false;       // this wake-up came right after the last one
    std::int64_t sinceLastNs = 0;  // machine time since the last wake-up that had frames (0: none before)
  };
  // A wake-up of the timer at nowMs on the board's clock and monoNs on the machine's.
  Due Wake(std::int64_t nowMs, std::int64_t monoNs);
  // The rest of a wake-up that ended early: the frames still due, without a new wake-up (no drop, no
  // back-to-back decision: those stay the wake-up's).
  Due Resume(std::int64_t nowMs) const;
  // The frames of the latest Due that were run.
  void Ran(int frames);
  // A wake-up that leaves the frames due to the rest of an earlier one: that rest may take as many
  // frames as a wake-up.
  void Extend() { resumable_ = maxFrames_; }
  // Whether frames of the current wake-up are still due after an early end.
  bool Resumable(std::int64_t nowMs) const { return Resume(nowMs).frames > 0; }
  std::int64_t NextFrameMs() const { return nextFrameMs_; }

 private:
  int FramesDue(std::int64_t nowMs) const;

  int frameMs_;
  int tickMs_;
  int maxFrames_;
  std::int64_t maxBacklogMs_;
  std::int64_t nextFrameMs_ = 0;
  int resumable_ = 0;  // the frames the current wake-up may still take
  std::int64_t lastWakeNs_ = -1;
};

}  // namespace quorvel
