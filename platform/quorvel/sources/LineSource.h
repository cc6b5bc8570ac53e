// What feeds a port's line: a WAV line capture, a channel of an ALSA capture device, or the line
// simulator. A source hands out the line's audio one frame at a time, at 8 kHz, 16-bit, mono.
#pragma once

#include <memory>
#include <string>

#include "platform/quorvel/dsp/Audio.h"

namespace quorvel {

class LineSource {
 public:
  virtual ~LineSource() = default;

  // The input buffer of the port starts and stops (EnableInputBuffer / DisableInputBuffer). A live
  // source opens and closes its device here; a file or the simulator may simply pause.
  virtual bool Start(std::string *error) = 0;
  virtual void Stop() = 0;

  // Fills exactly kFrameSamples samples of the next frame. A source that has ended, or that has no audio
  // ready (a live device behind), fills silence. Called once per frame on the board's clock.
  virtual void Read(MutableFrame frame) = 0;

  // True once a finite source (a capture file without looping) has delivered all of its audio.
  virtual bool Ended() const { return false; }

  // A fault since the last call, in one line naming the source (a capture device given up, a read error,
  // a ground truth that cannot be written); empty when there is none. Asked after every Read: the board
  // reports each fault (GetErrorText, the process's standard error).
  virtual std::string TakeFault() { return {}; }

  // Whether the line may be ringing now. A source that knows its line's ring from signalling (a SIP
  // phone's calls) answers false outside a ring, and the port then reports no ring heard in its audio.
  virtual bool MayRing() const { return true; }

  // A short description for diagnostics ("wav /path/line1.wav", "alsa hw:0 channel 1", "simulator demo").
  virtual std::string Describe() const = 0;
};

}  // namespace quorvel
