// Any bytes as a port's scenario file: the simulator source opens it and plays its first seconds, or
// refuses it with an error that names the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/ScratchFile.h"
#include "platform/quorvel/sources/Sources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace quorvel;
  static fuzzsupport::ScratchFile file("calls.txt");
  file.Write(data, size);
  SimulatorOptions options;
  options.scenarioFile = file.Path();
  std::string error;
  auto source = OpenSimulatorSource(options, &error);
  if (!source) {
    if (error.rfind("simulator " + file.Path().string() + ": ", 0) != 0) __builtin_trap();
    return 0;
  }
  std::vector<Sample> frame(kFrameSamples);
  for (int i = 0; i < 300 && !source->Ended(); ++i) source->Read(frame);
  return 0;
}
