// Any bytes as the board's configuration file, found through QUORVEL_CONFIG: a configuration within its
// limits, or an error that names the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/support/ScratchFile.h"
#include "platform/quorvel/board/BoardConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static fuzzsupport::ScratchFile file("quorvel.conf");
  static const bool configured = setenv("QUORVEL_CONFIG", file.Path().c_str(), 1) == 0;
  if (!configured) std::abort();
  file.Write(data, size);
  std::string error;
  const auto config = quorvel::LoadBoardConfig("", &error);
  if (config) {
    if (config->ports.empty() || config->ports.size() > static_cast<std::size_t>(quorvel::kMaxPorts))
      __builtin_trap();
  } else if (error.find(file.Path().string()) == std::string::npos) {
    __builtin_trap();  // every fault names the file
  }
  return 0;
}
