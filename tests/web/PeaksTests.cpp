// The waveform's peaks: what a file's slices hold, and the cache that computes each file once.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/web/WebTestSupport.h"
#include "web/Peaks.h"

namespace {

TEST(Peaks, SlicesHoldTheLowestAndHighestSample) {
  webtest::TempFolder folder;
  struct Case {
    const char *name;
    int format;
    int tolerance;  // lossy formats overshoot at the tone's onset
  };
  for (const auto &c : std::vector<Case>{{"pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                                         {"alaw", SF_FORMAT_WAV | SF_FORMAT_ALAW, 3},
                                         {"ulaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, 3},
                                         {"gsm610", SF_FORMAT_WAV | SF_FORMAT_GSM610, 60}}) {
    const auto file = folder.path() / (std::string(c.name) + ".wav");
    webtest::WriteWav(file, 2, 2, 0.5, c.format);  // two seconds of silence, then two of tone at half scale
    const auto peaks = web::ComputePeaks(file, 4);
    ASSERT_TRUE(peaks) << c.name;
    EXPECT_EQ(peaks->sampleRate, 8000);
    ASSERT_EQ(peaks->low.size(), 4u);
    for (std::size_t s : {0u, 1u}) {
      EXPECT_LE(std::abs(peaks->high[s]), 2) << c.name << " " << s;
      EXPECT_LE(std::abs(peaks->low[s]), 2) << c.name << " " << s;
    }
    for (std::size_t s : {2u, 3u}) {
      EXPECT_NEAR(peaks->high[s], 63, c.tolerance) << c.name << " " << s;
      EXPECT_NEAR(peaks->low[s], -63, c.tolerance) << c.name << " " << s;
    }
  }
}

TEST(Peaks, ShortEmptyAndUnreadableFiles) {
  webtest::TempFolder folder;
  webtest::WriteWav(folder.path() / "short.wav", 0, 0.001, 1.0);  // 8 frames: fewer than the slices
  const auto few = web::ComputePeaks(folder.path() / "short.wav", 100);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->frames, 8);
  EXPECT_EQ(few->low.size(), 8u);

  webtest::WriteWav(folder.path() / "empty.wav", 0, 0);
  const auto empty = web::ComputePeaks(folder.path() / "empty.wav", 100);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->frames, 0);
  EXPECT_TRUE(empty->low.empty());

  std::ofstream(folder.path() / "text.wav") << "not a sound";
  EXPECT_FALSE(web::ComputePeaks(folder.path() / "text.wav", 100));
  EXPECT_FALSE(web::ComputePeaks(folder.path() / "none.wav", 100));
  EXPECT_EQ(web::PeaksJson(*empty), "{\"sampleRate\":8000,\"frames\":0,\"low\":[],\"high\":[]}");
}

TEST(Peaks, TheCacheComputesEachFileOnceAndNoticesChanges) {
  webtest::TempFolder recordings, cache;
  const auto file = recordings.path() / "Gravacao_1.wav";
  webtest::WriteWav(file, 1, 1);
  web::PeaksCache first(cache.path(), 50);
  const auto peaks = first.Get(file);
  ASSERT_TRUE(peaks);
  EXPECT_EQ(first.Get(file), peaks);
  EXPECT_EQ(first.Computations(), 1);

  // A new service (a restart) reads the stored entry instead of the file.
  web::PeaksCache second(cache.path(), 50);
  EXPECT_EQ(second.Get(file), peaks);
  EXPECT_EQ(second.Computations(), 0);

  // A damaged entry is computed again, not trusted.
  for (const auto &entry : std::filesystem::directory_iterator(cache.path()))
    std::ofstream(entry.path()) << "x";
  web::PeaksCache third(cache.path(), 50);
  EXPECT_EQ(third.Get(file), peaks);
  EXPECT_EQ(third.Computations(), 1);

  webtest::WriteWav(file, 0, 3);  // the file changed (a longer recording under the same name)
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  const auto changed = third.Get(file);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->frames, 24000);
  EXPECT_EQ(third.Computations(), 2);

  // Nothing was written beside the recordings.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recordings.path()), {}), 1);
  for (const auto &entry : std::filesystem::directory_iterator(cache.path()))
    EXPECT_EQ(entry.path().extension(), ".peaks");
}

TEST(Peaks, RequestsAtOnceForOneFileReadItOnce) {
  webtest::TempFolder recordings;
  const auto file = recordings.path() / "Gravacao_longa.wav";
  webtest::WriteWav(file, 0, 120);  // long enough that the requests overlap its reading
  web::PeaksCache cache({}, 2000);
  std::vector<std::thread> requests;
  std::vector<std::optional<web::Peaks>> answers(12);
  for (std::size_t i = 0; i < answers.size(); ++i)
    requests.emplace_back([&, i] { answers[i] = cache.Get(file); });
  for (auto &request : requests) request.join();
  EXPECT_EQ(cache.Computations(), 1);
  for (const auto &answer : answers) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, *answers[0]);
  }
}

}  // namespace
