// The archive: the audio seconds converted per CPU-second (x_realtime) into Ogg Opus and into FLAC, and the
// archive's size against the recording's WAV (16-bit PCM, as the recorder writes it, and A-law), over an hour
// of the line simulator's calls, converted from the 16-bit WAV; and one run of the policy over a catalogue of
// 1,000,000 recordings, of which 1,000 are due for deletion and still on disk (the others' files are gone, as
// after months of such runs), timed from the opening of the catalogue to the summary.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/Archive.h"
#include "catalogue/Catalogue.h"
#include "catalogue/Retention.h"
#include "catalogue/SqliteDb.h"
#include "tests/support/ScenarioAudio.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCallSeconds = 60;
constexpr int kCalls = 60;  // an hour

struct Hour {
  fs::path folder;
  fs::path alaw;
  fs::path pcm16;

  Hour() {
    char pattern[] = "/tmp/archive-bench-XXXXXX";
    folder = mkdtemp(pattern);
    // Sixty calls back to back, incoming and outgoing, each nearly all talk.
    std::string scenario;
    for (int i = 0; i < kCalls; ++i) {
      const int at = i * kCallSeconds + 1;
      scenario += "at " + std::to_string(at) +
                  (i % 2 == 0 ? " incoming callerid=1198765" + std::to_string(4000 + i) + " rings=1 talk=50\n"
                              : " outgoing dial=555" + std::to_string(1000 + i) + " ringback=1 talk=50\n");
    }
    scenario += "end " + std::to_string(kCalls * kCallSeconds) + "\n";
    std::string error;
    const auto line = testsupport::RenderScenario(scenario, 11, &error);
    if (!line) throw std::runtime_error(error);
    alaw = Write(folder / "Gravacao_20260101120000.wav", line->audio, SF_FORMAT_ALAW);
    pcm16 = Write(folder / "Gravacao_20260101120001.wav", line->audio, SF_FORMAT_PCM_16);
  }
  ~Hour() { fs::remove_all(folder); }

  static fs::path Write(const fs::path &file, const std::vector<std::int16_t> &audio, int subtype) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
    sf_write_short(f, audio.data(), static_cast<sf_count_t>(audio.size()));
    sf_close(f);
    return file;
  }
};

Hour &TheHour() {
  static Hour hour;
  return hour;
}

void Convert(benchmark::State &state, const char *format) {
  Hour &hour = TheHour();
  const fs::path out = hour.folder / (std::string("out") + catalogue::ArchiveExtension(format));
  for (auto _ : state) {
    fs::remove(out);
    std::string why;
    if (!catalogue::ConvertToArchive(hour.pcm16.string(), out.string(), format, {}, &why))
      state.SkipWithError(why.c_str());
  }
  const double bytes = static_cast<double>(fs::file_size(out));
  state.counters["x_realtime"] =
      benchmark::Counter(kCalls * kCallSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ratio_alaw_wav"] = static_cast<double>(fs::file_size(hour.alaw)) / bytes;
  state.counters["ratio_pcm16_wav"] = static_cast<double>(fs::file_size(hour.pcm16)) / bytes;
  state.counters["kbit_s"] = bytes * 8 / 1000 / (kCalls * kCallSeconds);
}

constexpr std::int64_t kNow = 1767225600000;  // 2026-01-01
constexpr std::int64_t kRows = 1000000;
constexpr std::int64_t kOnDisk = 1000;

void PolicyOverAMillionRows(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    char pattern[] = "/tmp/archive-policy-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    catalogue::OpenCatalogue({folder.string(), ""});  // the schema
    {
      // One recording a minute back from now: the oldest 2/3 are past a year.
      catalogue::SqliteDb db((folder / catalogue::kSqliteCatalogueName).string());
      db.Exec(
          "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < " +
          std::to_string(kRows - 1) +
          ") INSERT INTO calls (recorder_id, call_id, port, direction, caller_id, caller_digits, "
          "dialled_number, dialled_digits, rings, outcome, answer_type, start_ms, end_ms, recorded_ms, "
          "lost_ms, events) SELECT 'sala', 'c' || i, i % 60 + 1, 1, '', '', '', '', 1, 1, 1, " +
          std::to_string(kNow) + " - (i + 1) * 60000, " + std::to_string(kNow) +
          " - (i + 1) * 60000 + 45000, 45000, 0, '' FROM s; "
          "INSERT INTO recordings (call_row, recorder_id, part, file_path, status, start_ms, end_ms, "
          "recorded_ms, stop_status, min_seconds, file_size, file_format, sha256, lost_ms) SELECT id, "
          "recorder_id, 1, 'Gravacao_' || id || '.wav', 1, start_ms, end_ms, 45000, 0, 0, 360044, 'alaw', "
          "'', 0 FROM calls; ANALYZE");
      const auto oldest =
          db.Query("SELECT id FROM calls ORDER BY start_ms LIMIT " + std::to_string(kOnDisk), {});
      for (const auto &row : oldest)
        std::ofstream(folder / ("Gravacao_" + catalogue::AsText(row[0]) + ".wav")) << "RIFF";
    }
    catalogue::MaintenanceOptions options;
    options.recorderId = "sala";
    options.now = [] { return kNow; };
    options.freePercent = [] { return 50.0; };
    state.ResumeTiming();
    const auto summary = catalogue::ApplyRetention({folder.string(), ""}, {365, 30, "opus", 10}, options);
    state.PauseTiming();
    if (summary.deleted != static_cast<std::size_t>(kOnDisk)) state.SkipWithError("not every due file went");
    state.counters["rows"] = static_cast<double>(summary.examined);
    state.counters["deleted"] = static_cast<double>(summary.deleted);
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}

BENCHMARK_CAPTURE(Convert, opus, "opus")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Convert, flac, "flac")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PolicyOverAMillionRows)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
