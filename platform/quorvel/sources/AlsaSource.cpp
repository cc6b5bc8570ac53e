// A channel of an ALSA capture device. The device is opened non-blocking at Start; each Read takes what
// the frame needs from it, and what is not there yet is silence, so the board's thread never waits.
#include "platform/quorvel/sources/AlsaSource.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <deque>
#include <vector>

#include <alsa/asoundlib.h>

#include "platform/quorvel/sources/RateConverter.h"

namespace quorvel {
namespace {

constexpr unsigned kLatencyUs = 200000;  // the device's buffer: 200 ms
constexpr int kMaxChannels = 256;

// Configure runs once before anything else; after it, Start and Stop open and close the device and
// Read moves audio from it through ready_ into frames. A null pcm_ means closed. failed_ means
// open but given up, and Read then leaves the device alone.
class AlsaSource final : public LineSource {
 public:
  explicit AlsaSource(const AlsaSourceOptions &options) : options_(options) {}
  ~AlsaSource() override {
    Close();
    if (config_) snd_config_delete(config_);
  }

  std::string Name() const { return "alsa " + options_.device + ": "; }

  bool Fail(std::string *error, const std::string &what) {
    if (error) *error = Name() + what;
    return false;
  }

  // The channel count is checked before the channel, since the channel's range depends on it: with
  // 2 channels only 0 and 1 pass. The lower rate limit also keeps Pull's division by the rate away
  // from zero.
  bool Configure(std::string *error) {
    if (options_.device.empty()) return Fail(error, "no device named");
    if (options_.channels < 1 || options_.channels > kMaxChannels)
      return Fail(error, std::to_string(options_.channels) + " channels is not a capture device's (1 to " +
                             std::to_string(kMaxChannels) + ")");
    if (options_.channel < 0 || options_.channel >= options_.channels)
      return Fail(error, "channel " + std::to_string(options_.channel) +
                             " asked for, the device is opened with " + std::to_string(options_.channels) +
                             " (0 to " + std::to_string(options_.channels - 1) + ")");
    if (options_.rate < 4000 || options_.rate > 384000)
      return Fail(error, "a rate of " + std::to_string(options_.rate) +
                             " Hz is not a line capture's (4000 to 384000 Hz)");
    if (!options_.config.empty() && !LoadConfig(error)) return false;
    // At the board's own rate converter_ stays null, which Pull takes as the sign to pass samples
    // straight to ready_.
    if (options_.rate != kSampleRate) {
      std::string why;
      converter_ = RateConverter::Create(options_.rate, kSampleRate, &why);
      if (!converter_) return Fail(error, "cannot convert the rate: " + why);
    }
    // Open it once now, so that a device that is not there is reported when the line is configured.
    if (!Start(error)) return false;
    // The trial opening is undone, so a configured source holds no device until Start.
    Close();
    return true;
  }

  // A device already open is left as it is, failed_ included, so a source that was given up needs
  // a Stop before Start opens it afresh. Counters and lastError_ carry over from one run to the
  // next.
  bool Start(std::string *error) override {
    if (pcm_) return true;
    failed_ = false;
    int rc = config_ ? snd_pcm_open_lconf(&pcm_, options_.device.c_str(), SND_PCM_STREAM_CAPTURE,
                                          SND_PCM_NONBLOCK, config_)
                     : snd_pcm_open(&pcm_, options_.device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc < 0) {
      pcm_ = nullptr;
      return Fail(error, std::string("cannot open the capture device: ") + snd_strerror(rc));
    }
    // The 1 lets ALSA resample in software where the hardware lacks the rate.
    rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                            static_cast<unsigned>(options_.channels), static_cast<unsigned>(options_.rate), 1,
                            kLatencyUs);
    if (rc < 0) {
      Close();
      return Fail(error, "cannot capture " + std::to_string(options_.channels) +
                             " channels of 16-bit audio at " + std::to_string(options_.rate) +
                             " Hz: " + snd_strerror(rc));
    }
    // Audio and filter history of the previous run must not leak into the new one.
    if (converter_) converter_->Reset();
    input_.clear();
    ready_.clear();
    // Started here rather than left to the first read, so the device's buffer is already filling
    // when the board asks for a frame.
    if ((rc = snd_pcm_start(pcm_)) < 0) {
      Close();
      return Fail(error, std::string("cannot start the capture: ") + snd_strerror(rc));
    }
    return true;
  }

  void Stop() override { Close(); }

  // If a frame wants 160 samples and 100 are ready, it gets those 100 and then 60 zeros, and
  // counts as one underrun. Samples beyond the frame stay in ready_ for the next one.
  void Read(MutableFrame frame) override {
    if (pcm_ && !failed_) Pull(frame.size());
    const std::size_t n = std::min(frame.size(), ready_.size());
    std::copy_n(ready_.begin(), n, frame.begin());
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(n));
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(n), frame.end(), Sample{0});
    // A device given up still has pcm_ set, so its silent frames are counted too; those of a
    // stopped source are not.
    if (n < frame.size() && pcm_) ++counters_.underrunFrames;
  }

  std::string TakeFault() override {
    std::string fault;
    // The swap empties fault_, so each fault is handed out once.
    fault.swap(fault_);
    return fault;
  }

  std::string Describe() const override {
    std::string text = "alsa " + options_.device + " channel " + std::to_string(options_.channel);
    if (counters_.underrunFrames || counters_.overruns || counters_.errors)
      text += " (underruns " + std::to_string(counters_.underrunFrames) + ", overruns " +
              std::to_string(counters_.overruns) + ", errors " + std::to_string(counters_.errors) + ")";
    if (!lastError_.empty()) text += " last error: " + lastError_;
    return text;
  }

  AlsaSourceCounters counters_;

 private:
  // Builds a private tree from the system's configuration, or an empty one if that cannot be had,
  // and loads the named file on top. On failure config_ may already be set; the destructor frees
  // it.
  bool LoadConfig(std::string *error) {
    snd_config_t *system = nullptr;
    int rc = snd_config_update_ref(&system);
    // The system's tree is shared within the process, so the file is loaded into a copy.
    rc = rc >= 0 ? snd_config_copy(&config_, system) : snd_config_top(&config_);
    if (system) snd_config_unref(system);
    if (rc < 0) return Fail(error, std::string("cannot set up the ALSA configuration: ") + snd_strerror(rc));
    snd_input_t *in = nullptr;
    rc = snd_input_stdio_open(&in, options_.config.c_str(), "r");
    if (rc < 0)
      return Fail(error,
                  "cannot read the ALSA configuration " + options_.config.string() + ": " + snd_strerror(rc));
    rc = snd_config_load(config_, in);
    snd_input_close(in);
    if (rc < 0)
      return Fail(
          error, "the ALSA configuration " + options_.config.string() + " is not valid: " + snd_strerror(rc));
    return true;
  }

  // Does nothing when already closed, so Stop, failed starts and the destructor can all call it.
  // Dropping discards what is still buffered instead of waiting for it.
  void Close() {
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

  // Takes from the device what is there, up to what `wanted` samples at 8 kHz need.
  void Pull(std::size_t wanted) {
    const std::size_t channels = static_cast<std::size_t>(options_.channels);
    const double ratio = static_cast<double>(kSampleRate) / options_.rate;
    // One read may bring too little, or end in an overrun that was recovered, so it is tried
    // again; the limit of four bounds the time spent on the board's thread.
    for (int attempt = 0; attempt < 4 && ready_.size() < wanted; ++attempt) {
      const std::size_t missing = wanted - ready_.size();
      // Counted in device frames: at 16000 Hz the ratio is 0.5, so 160 missing samples ask for 320
      // + 8 = 328. Any surplus waits in ready_.
      const auto frames = static_cast<snd_pcm_uframes_t>(
          converter_ ? static_cast<std::size_t>(std::ceil(static_cast<double>(missing) / ratio)) + 8
                     : missing);
      raw_.resize(frames * channels);
      const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, raw_.data(), frames);
      // Nothing captured yet is no error: Read fills the rest with silence.
      if (got == -EAGAIN) return;
      if (got < 0) {
        if (!Recover(static_cast<int>(got))) return;
        continue;
      }
      if (got == 0) return;
      // Samples are interleaved, so with 2 channels, channel 1 of frame 3 is raw_[3 * 2 + 1], the
      // eighth sample.
      for (snd_pcm_sframes_t i = 0; i < got; ++i) {
        const Sample s =
            raw_[static_cast<std::size_t>(i) * channels + static_cast<std::size_t>(options_.channel)];
        if (converter_)
          input_.push_back(static_cast<float>(s) / 32768.0f);
        else
          ready_.push_back(s);
      }
      if (converter_) Convert();
    }
  }

  void Convert() {
    // Process appends to its output, so the last block's samples must go first or they would be
    // played twice.
    converted_.clear();
    std::string why;
    if (!converter_->Process(input_, converted_, &why)) {
      GiveUp("cannot convert the rate: " + why);
      return;
    }
    // The converter has taken the whole block and keeps the history it needs itself.
    input_.clear();
    // Full scale does not fit 16 bits on the positive side: 1.0 becomes 32768 and is held at
    // 32767, where a plain cast could wrap to a loud negative sample.
    for (float f : converted_)
      ready_.push_back(static_cast<Sample>(std::clamp(std::lrint(f * 32768.0), -32768l, 32767l)));
  }

  // An overrun (audio lost while the board was away) restarts the capture; after a suspend of the system
  // the device is resumed, one try a frame, never waiting (the line is silent until it is back); any other
  // error gives the device up until the next Start. True when reading may go on at once.
  bool Recover(int code) {
    if (code == -EPIPE) {
      ++counters_.overruns;
      if (counters_.overruns == nextOverrunReport_) {
        nextOverrunReport_ *= 10;
        fault_ = Name() + "capture overrun " + std::to_string(counters_.overruns) +
                 " (the device's buffer overflowed: audio lost)";
      }
      // An overrun leaves the stream stopped, so it has to be prepared and started again before
      // the next read. If either step fails, the device is given up below.
      if (snd_pcm_prepare(pcm_) >= 0 && snd_pcm_start(pcm_) >= 0) return true;
    } else if (code == -ESTRPIPE) {
      const int rc = snd_pcm_resume(pcm_);
      if (rc == -EAGAIN) return false;  // not yet: the next frame tries again
      // A device that cannot resume is restarted from scratch; if that fails as well, the error
      // reported is the one from the resume.
      if (rc >= 0 || (snd_pcm_prepare(pcm_) >= 0 && snd_pcm_start(pcm_) >= 0)) return true;
      code = rc;
    }
    GiveUp(std::string("the capture failed: ") + snd_strerror(code));
    return false;
  }

  // Replaces any fault not yet taken, such as the overrun notice set just before a failed restart.
  // The device stays open until Stop.
  void GiveUp(const std::string &why) {
    ++counters_.errors;
    lastError_ = why;
    failed_ = true;
    fault_ = Name() + why + "; given up until the input is enabled again";
  }

  AlsaSourceOptions options_;
  // Owned; null when no configuration file is named, and Start then opens the device through the
  // system's configuration.
  snd_config_t *config_ = nullptr;
  snd_pcm_t *pcm_ = nullptr;
  std::unique_ptr<RateConverter> converter_;
  bool failed_ = false;
  std::vector<Sample> raw_;
  std::vector<float> input_, converted_;
  // Samples of the chosen channel at the board's rate, oldest first, waiting for a frame.
  std::deque<Sample> ready_;
  std::string lastError_;
  std::string fault_;                   // not yet taken by TakeFault
  std::int64_t nextOverrunReport_ = 1;  // overruns are reported at the 1st, 10th, 100th ...
};

}  // namespace

// On failure the half-made source is destroyed, which releases whatever it had opened. On success
// the caller still has to call Start before audio flows.
std::unique_ptr<LineSource> OpenAlsaSource(const AlsaSourceOptions &options, std::string *error) {
  auto source = std::make_unique<AlsaSource>(options);
  if (!source->Configure(error)) return nullptr;
  return source;
}

AlsaSourceCounters CountersOf(const LineSource &source) {
  if (const auto *alsa = dynamic_cast<const AlsaSource *>(&source)) return alsa->counters_;
  return {};
}

}  // namespace quorvel
