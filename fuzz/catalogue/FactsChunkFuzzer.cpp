// Any bytes as a recording of the folder: its chunks are read (the facts of its call and the board's note),
// the facts written into it and read back, never a crash nor a file that stops being the same sound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalogue/FactsChunk.h"
#include "fuzz/support/ScratchFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static fuzzsupport::ScratchFile file("Gravacao_fuzz.wav");
  file.Write(data, size);
  const std::string path = file.Path().string();
  const auto before = catalogue::ReadFileChunks(path);
  if (before && !before->facts.empty()) catalogue::CallOfFactsJson(before->facts);
  catalogue::CallRecord call;
  call.callId = "c";
  call.recordings.push_back({});
  call.recordings[0].filePath = "Gravacao_fuzz.wav";
  std::string why;
  const std::string facts = catalogue::FactsJson(call, call.recordings[0]);
  if (catalogue::WriteFactsChunk(path, facts, &why)) {
    // What was written is what is read.
    const auto after = catalogue::ReadFileChunks(path);
    if (!after || after->facts != facts) __builtin_trap();
    if (!catalogue::CallOfFactsJson(after->facts)) __builtin_trap();
  } else if (why.empty()) {
    __builtin_trap();
  }
  return 0;
}
