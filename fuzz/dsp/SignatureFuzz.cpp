// Any bytes as a signature file: the parser either returns a set within its documented limits or an error
// that names the file and a line, and a set it returns drives a listener without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/quorvel/dsp/LineListener.h"
#include "platform/quorvel/dsp/Signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using quorvel::SignatureSet;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string error;
  const auto set = SignatureSet::Parse(text, "fuzz.cfg", &error);
  if (!set) {
    if (error.rfind("fuzz.cfg:", 0) != 0) std::abort();
    return 0;
  }
  if (!error.empty()) std::abort();
  for (const auto &tone : set->Tones()) {
    if (tone.cadence.empty() || static_cast<int>(tone.cadence.size()) > SignatureSet::kMaxCadenceSteps)
      std::abort();
    for (const auto &step : tone.cadence)
      if (step.minMs <= 0 || (step.maxMs != 0 && step.maxMs < step.minMs)) std::abort();
  }
  // A few frames of a tone through every detector the set asks for.
  quorvel::LineListener listener([](const quorvel::LineEvent &) {});
  listener.CreateCallProgress(set);
  listener.EnableCallProgress(1);
  std::vector<quorvel::Sample> frame(quorvel::kFrameSamples);
  for (int f = 0; f < 30; ++f) {
    for (std::size_t i = 0; i < frame.size(); ++i)
      frame[i] = static_cast<quorvel::Sample>(((f * 80 + static_cast<int>(i)) % 19 < 9) ? 8000 : -8000);
    listener.Process(frame, f * 10);
  }
  return 0;
}
