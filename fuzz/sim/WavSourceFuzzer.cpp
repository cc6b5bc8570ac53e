// Any bytes as a WAV line capture: opened or refused with an error, never a crash; what opens plays its
// first frame with every sample filled. That takes the first block of the file through the reader, the
// converter's start and, for a capture shorter than a block, its end (the converter's last samples) or
// its loop. More would spend the fuzzer's time in the converter's filters rather than in the reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/quorvel/sources/WavSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace quorvel;
  if (size < 1) return 0;
  WavSourceOptions options{"fuzz.wav"};
  options.channel = static_cast<int>(data[0] % 4) - 1;
  options.loop = (data[0] & 0x80) != 0;
  std::string error;
  auto source = OpenWavSourceFromMemory(std::span(data + 1, size - 1), options, &error);
  if (!source) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  std::vector<Sample> frame(kFrameSamples);
  source->Read(frame);
  return 0;
}
