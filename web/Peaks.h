// The waveform of a recording as a short list of peaks (the lowest and highest sample of each slice),
// computed once per file and kept in a cache folder of its own, never in the recordings folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace web {

struct Peaks {
  int sampleRate = 0;
  std::int64_t frames = 0;
  // One pair per slice, scaled to -127..127.
  std::vector<std::int8_t> low;
  std::vector<std::int8_t> high;

  bool operator==(const Peaks &) const = default;
};

// Reads a sound file (any libsndfile format; several channels are mixed) into `slices` peak pairs. Empty when
// the file cannot be read as sound.
std::optional<Peaks> ComputePeaks(const std::filesystem::path &file, int slices);

// The peaks of a file that is still growing, from frame `from` on, one pair per `framesPerSlice` frames,
// whole slices only and at most `maxSlices` of them: frames is where the last slice ends, the next `from`.
// Empty when the file cannot be read as sound.
std::optional<Peaks> ComputePeaksFrom(const std::filesystem::path &file, std::int64_t from,
                                      std::int64_t framesPerSlice, std::int64_t maxSlices);

// The peaks of a file, computed at the first request (once, however many ask at the same time) and then
// served from memory or from the cache folder.
// A cached entry belongs to the file's size and modification time; a changed file is computed again.
class PeaksCache {
 public:
  // cacheFolder empty: memory only.
  PeaksCache(std::filesystem::path cacheFolder, int slices, std::size_t memoryEntries = 256);

  std::optional<Peaks> Get(const std::filesystem::path &file);
  // How many times a file was read to compute its peaks (for tests and benchmarks).
  std::int64_t Computations() const;

 private:
  std::filesystem::path EntryPath(const std::string &key) const;
  std::optional<Peaks> Load(const std::filesystem::path &file, const std::string &key);

  std::filesystem::path folder_;
  int slices_;
  std::size_t memoryEntries_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Peaks>> memory_;
  std::vector<std::string> order_;  // oldest first, for eviction
  // The files being read now: a second request for one waits for the first one's peaks.
  std::map<std::string, std::shared_future<std::optional<Peaks>>> inFlight_;
  std::int64_t computations_ = 0;
};

// The peaks as JSON: {"sampleRate":8000,"frames":N,"low":[...],"high":[...]}.
std::string PeaksJson(const Peaks &peaks);

}  // namespace web
