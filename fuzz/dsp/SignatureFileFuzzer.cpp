// Any bytes as a signature file read from disk: a set, or an error that names the file and a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/support/ScratchFile.h"
#include "platform/quorvel/dsp/Signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static fuzzsupport::ScratchFile file("cp.cfg");
  file.Write(data, size);
  std::string error;
  const auto set = quorvel::SignatureSet::Load(file.Path(), &error);
  if (!set && error.rfind(file.Path().string(), 0) != 0) std::abort();
  if (set && !error.empty()) std::abort();
  return 0;
}
