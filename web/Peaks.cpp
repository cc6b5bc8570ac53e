/*
 * Turns sound files into short lists of lowest and highest samples, for a finished recording or
 * for one still growing, and writes them as JSON. For finished files, PeaksCache looks in memory,
 * then in its folder, and only then reads the sound, keeping the result in both. Requests for a
 * file already being read wait for that one reading. One mutex guards the cache's maps and
 * counter, and it is never held while a file is read or written.
 */
#include "web/Peaks.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

namespace web {

namespace {

// Division truncates toward zero: 16384 becomes 63, anything within 258 of zero becomes 0, and
// both ends of the 16-bit range land on 127 or -127, so -128 never occurs.
std::int8_t Scale(int sample) {
  return static_cast<std::int8_t>(std::clamp(sample * 127 / 32767, -127, 127));
}

// Owns the libsndfile handle and closes it on every way out of a function; copying is forbidden,
// as two owners would close it twice. A failed open leaves handle null, which callers check.
struct SoundFile {
  SNDFILE *handle = nullptr;
  // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading.
  SF_INFO info{};
  explicit SoundFile(const std::filesystem::path &file) { handle = sf_open(file.c_str(), SFM_READ, &info); }
  ~SoundFile() {
    if (handle != nullptr) sf_close(handle);
  }
  SoundFile(const SoundFile &) = delete;
  SoundFile &operator=(const SoundFile &) = delete;
};

// FNV-1a, 64 bits: a stable name for a cache entry.
std::string StableKey(const std::string &text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    // Without the cast, a byte above 127 would be negative where char is signed, and the same path
    // would get another key on another platform.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  static const char digits[] = "0123456789abcdef";
  std::string key(16, '0');
  // Takes four bits at a time from the low end and fills the key from its last character, so it
  // reads as the usual 16-digit hexadecimal number, leading zeros kept.
  for (std::size_t i = 0; i < 16; ++i) key[15 - i] = digits[(hash >> (4 * i)) & 0xF];
  return key;
}

// An entry that doesn't begin with these bytes counts as absent and is computed again, so a change
// in the layout needs a change here.
constexpr char kMagic[8] = {'G', 'W', 'P', 'E', 'A', 'K', 'S', '1'};

// Reads what WriteEntry wrote, in the same order and the machine's own byte order. Anything wrong
// or cut short gives nothing, and Load then computes the peaks from the sound.
std::optional<Peaks> ReadEntry(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  char magic[8];
  std::int32_t rate = 0, count = 0;
  std::int64_t frames = 0;
  in.read(magic, sizeof magic);
  in.read(reinterpret_cast<char *>(&rate), sizeof rate);
  in.read(reinterpret_cast<char *>(&frames), sizeof frames);
  in.read(reinterpret_cast<char *>(&count), sizeof count);
  // The count is checked before it sizes the lists, so that a damaged entry can't ask for a huge
  // allocation.
  if (!in || std::memcmp(magic, kMagic, sizeof magic) != 0 || count < 0 || count > 1'000'000)
    return std::nullopt;
  Peaks peaks;
  peaks.sampleRate = rate;
  peaks.frames = frames;
  peaks.low.resize(static_cast<std::size_t>(count));
  peaks.high.resize(static_cast<std::size_t>(count));
  in.read(reinterpret_cast<char *>(peaks.low.data()), count);
  in.read(reinterpret_cast<char *>(peaks.high.data()), count);
  if (!in) return std::nullopt;
  return peaks;
}

// Failures are not reported: the caller already holds the peaks, and a missing entry only means
// computing them again once they have left memory.
void WriteEntry(const std::filesystem::path &path, const Peaks &peaks) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // Written aside and renamed, so that a reader never sees half an entry.
  auto partial = path;
  partial += ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return;
    auto rate = static_cast<std::int32_t>(peaks.sampleRate);
    auto count = static_cast<std::int32_t>(peaks.low.size());
    out.write(kMagic, sizeof kMagic);
    out.write(reinterpret_cast<const char *>(&rate), sizeof rate);
    out.write(reinterpret_cast<const char *>(&peaks.frames), sizeof peaks.frames);
    out.write(reinterpret_cast<const char *>(&count), sizeof count);
    out.write(reinterpret_cast<const char *>(peaks.low.data()), count);
    out.write(reinterpret_cast<const char *>(peaks.high.data()), count);
    if (!out) {
      out.close();
      std::filesystem::remove(partial, ignored);
      return;
    }
  }
  std::filesystem::rename(partial, path, ignored);
  if (ignored) std::filesystem::remove(partial, ignored);
}

}  // namespace

std::optional<Peaks> ComputePeaks(const std::filesystem::path &file, int slices) {
  if (slices < 1) return std::nullopt;
  SoundFile sound(file);
  if (sound.handle == nullptr || sound.info.channels < 1 || sound.info.samplerate < 1) return std::nullopt;
  Peaks peaks;
  peaks.sampleRate = sound.info.samplerate;
  peaks.frames = sound.info.frames;
  // No more slices than frames, so that each slice holds at least one; a file of 10 frames asked
  // for 800 slices gives 10.
  const std::int64_t count = std::min<std::int64_t>(slices, peaks.frames);
  if (count == 0) return peaks;
  const auto channels = static_cast<std::size_t>(sound.info.channels);
  peaks.low.assign(static_cast<std::size_t>(count), 0);
  peaks.high.assign(static_cast<std::size_t>(count), 0);
  // Starting values no sample can leave standing: a slice with a low above its high received no
  // frame, and the last loop leaves its pair at 0.
  std::vector<int> low(static_cast<std::size_t>(count), 32767), high(static_cast<std::size_t>(count), -32768);

  constexpr std::size_t kBlock = 16384;
  std::vector<short> block(kBlock * channels);
  // A frame f belongs to the slice f * count / frames; slice s ends before frame ceil((s + 1) * frames /
  // count).
  const auto sliceEnd = [&](std::int64_t s) { return ((s + 1) * peaks.frames + count - 1) / count; };
  std::int64_t frame = 0;
  std::int64_t current = 0;
  std::int64_t end = sliceEnd(0);
  int sliceLow = 32767, sliceHigh = -32768;
  const auto close = [&] {
    low[static_cast<std::size_t>(current)] = sliceLow;
    high[static_cast<std::size_t>(current)] = sliceHigh;
    sliceLow = 32767;
    sliceHigh = -32768;
  };
  while (frame < peaks.frames) {
    const sf_count_t got = sf_readf_short(sound.handle, block.data(), static_cast<sf_count_t>(kBlock));
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i, ++frame) {
      const auto first = static_cast<std::size_t>(i) * channels;
      int sample = block[first];
      if (channels > 1) {
        for (std::size_t c = 1; c < channels; ++c) sample += block[first + c];
        sample /= static_cast<int>(channels);
      }
      // One step is enough, since no slice is empty. The second condition keeps frames in the last
      // slice and current inside the lists.
      if (frame >= end && current + 1 < count) {
        close();
        end = sliceEnd(++current);
      }
      sliceLow = std::min(sliceLow, sample);
      sliceHigh = std::max(sliceHigh, sample);
    }
  }
  // The loop closes a slice only when the next one begins, so the last one is closed here.
  close();
  for (std::size_t s = 0; s < low.size(); ++s) {
    if (low[s] > high[s]) continue;  // a slice the file ended before (a truncated file)
    peaks.low[s] = Scale(low[s]);
    peaks.high[s] = Scale(high[s]);
  }
  return peaks;
}

std::optional<Peaks> ComputePeaksFrom(const std::filesystem::path &file, std::int64_t from,
                                      std::int64_t framesPerSlice, std::int64_t maxSlices) {
  if (from < 0 || framesPerSlice < 1 || maxSlices < 0) return std::nullopt;
  SoundFile sound(file);
  if (sound.handle == nullptr || sound.info.channels < 1 || sound.info.samplerate < 1) return std::nullopt;
  Peaks peaks;
  peaks.sampleRate = sound.info.samplerate;
  peaks.frames = from;
  // With 320 frames a slice, a file of 1000 frames read from 0 gives 3 slices and frames 960; the
  // 40 left over wait for the next request. A start at or past the end gives no slices and hands
  // the same from back.
  const std::int64_t count =
      std::min(maxSlices, std::max<std::int64_t>(0, sound.info.frames - from) / framesPerSlice);
  if (count == 0 || sf_seek(sound.handle, from, SEEK_SET) != from) return peaks;
  const auto channels = static_cast<std::size_t>(sound.info.channels);
  std::vector<short> block(static_cast<std::size_t>(framesPerSlice) * channels);
  for (std::int64_t s = 0; s < count; ++s) {
    // A short read ends the list without counting the slice, so the next request begins with it.
    if (sf_readf_short(sound.handle, block.data(), framesPerSlice) != framesPerSlice) break;
    int low = 32767, high = -32768;
    for (std::size_t first = 0; first < block.size(); first += channels) {
      int sample = 0;
      for (std::size_t c = 0; c < channels; ++c) sample += block[first + c];
      sample /= static_cast<int>(channels);
      low = std::min(low, sample);
      high = std::max(high, sample);
    }
    peaks.low.push_back(Scale(low));
    peaks.high.push_back(Scale(high));
    peaks.frames += framesPerSlice;
  }
  return peaks;
}

PeaksCache::PeaksCache(std::filesystem::path cacheFolder, int slices, std::size_t memoryEntries)
    : folder_(std::move(cacheFolder)),
      slices_(slices),
      memoryEntries_(std::max<std::size_t>(memoryEntries, 1)) {}

std::filesystem::path PeaksCache::EntryPath(const std::string &key) const {
  return folder_ / (key + ".peaks");
}

// The lock covers only the lookups. The first caller for a key leaves its future in inFlight_ and
// loads the file; later ones take a copy of that future and wait outside the lock, so requests for
// other files go on.
std::optional<Peaks> PeaksCache::Get(const std::filesystem::path &file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  // The slice count is part of the identity, so caches of different widths can share a folder
  // without taking each other's entries.
  const std::string identity = std::filesystem::absolute(file, error).string() + '\n' + std::to_string(size) +
                               '\n' + std::to_string(modified.time_since_epoch().count()) + '\n' +
                               std::to_string(slices_);
  const std::string key = StableKey(identity);
  std::promise<std::optional<Peaks>> promise;
  std::shared_future<std::optional<Peaks>> result;
  {
    std::lock_guard lock(mutex_);
    // A hit doesn't move the entry in order_: the one dropped first is the one stored first, not
    // the one least used.
    if (auto found = memory_.find(key); found != memory_.end()) return *found->second;
    if (auto flying = inFlight_.find(key); flying != inFlight_.end()) {
      result = flying->second;
    } else {
      inFlight_.emplace(key, promise.get_future().share());
    }
  }
  if (result.valid()) return result.get();
  std::optional<Peaks> peaks;
  try {
    peaks = Load(file, key);
  } catch (...) {
    // The key leaves inFlight_ before the error is passed to those waiting, so a later request
    // tries again instead of meeting the old failure.
    std::lock_guard lock(mutex_);
    inFlight_.erase(key);
    promise.set_exception(std::current_exception());
    throw;
  }
  std::lock_guard lock(mutex_);
  // Load has already put the peaks in memory_, so no request can find the key in neither map and
  // read the file again. A file that gave no peaks is in neither, and is tried again at the next
  // request.
  inFlight_.erase(key);
  promise.set_value(peaks);
  return peaks;
}

// Must be called without mutex_, which it takes itself for short moments.
std::optional<Peaks> PeaksCache::Load(const std::filesystem::path &file, const std::string &key) {
  std::optional<Peaks> peaks;
  if (!folder_.empty()) peaks = ReadEntry(EntryPath(key));
  if (!peaks) {
    peaks = ComputePeaks(file, slices_);
    if (!peaks) return std::nullopt;
    {
      std::lock_guard lock(mutex_);
      ++computations_;
    }
    if (!folder_.empty()) WriteEntry(EntryPath(key), *peaks);
  }
  std::lock_guard lock(mutex_);
  // Only a new key is added to order_, which keeps the two the same size; one entry over the limit
  // drops one.
  if (memory_.emplace(key, std::make_shared<const Peaks>(*peaks)).second) {
    order_.push_back(key);
    if (order_.size() > memoryEntries_) {
      memory_.erase(order_.front());
      order_.erase(order_.begin());
    }
  }
  return peaks;
}

std::int64_t PeaksCache::Computations() const {
  std::lock_guard lock(mutex_);
  return computations_;
}

std::string PeaksJson(const Peaks &peaks) {
  std::string out;
  out.reserve(64 + peaks.low.size() * 9);
  out +=
      "{\"sampleRate\":" + std::to_string(peaks.sampleRate) + ",\"frames\":" + std::to_string(peaks.frames);
  const auto list = [&out](const char *name, const std::vector<std::int8_t> &values) {
    out += ",\"";
    out += name;
    out += "\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      // to_string takes the value as an int, so it is written as a number and not as a character.
      out += std::to_string(values[i]);
    }
    out += ']';
  };
  list("low", peaks.low);
  list("high", peaks.high);
  out += '}';
  return out;
}

}  // namespace web
