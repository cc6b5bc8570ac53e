// The web service's costs: a search page served over a catalogue of a million calls, the peaks of a
// one-hour recording computed and then served from the cache, and a seek (a Range request) into that file.
// Each HTTP figure is a whole request through the service on 127.0.0.1, with p50/p95 reported as counters.
// A plain search is also timed while eight clients run "contains" searches (full scans), against a service
// whose requests share one catalogue connection and against one that gives each request its own, as
// gravacoes-web does.
//
// WEB_BENCH_ROWS sets the catalogue's size (default 1000000; building it takes a minute).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "catalogue/Catalogue.h"
#include "web/Peaks.h"
#include "web/WebService.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path folder;
  std::unique_ptr<catalogue::Catalogue> store;
  std::unique_ptr<web::WebService> service;        // a connection of its own for each request
  std::unique_ptr<web::WebService> sharedService;  // every request on one connection, one at a time
  int port = 0;
  int sharedPort = 0;
  std::int64_t hourId = 0;
  std::int64_t rows = 0;
  std::uint64_t hourBytes = 0;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "webbench-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    const char *wanted = std::getenv("WEB_BENCH_ROWS");
    rows = wanted != nullptr ? std::max<std::int64_t>(1, std::atoll(wanted)) : 1'000'000;
    WriteHour(folder / "Gravacao_hora.wav");
    hourBytes = fs::file_size(folder / "Gravacao_hora.wav");
    store = catalogue::OpenCatalogue({folder.string(), ""});
    Fill();
    web::WebOptions options;
    options.recordingsFolder = folder;
    options.peaksCacheFolder = folder.parent_path() / (folder.filename().string() + "-peaks");
    sharedService = std::make_unique<web::WebService>(*store, options);
    sharedPort = sharedService->Bind("127.0.0.1", 0);
    sharedService->Start();
    const catalogue::CatalogueLocation location{folder.string(), ""};
    options.openCatalogue = [location] { return catalogue::OpenCatalogue(location); };
    options.catalogueConnections = 16;
    service = std::make_unique<web::WebService>(options);
    port = service->Bind("127.0.0.1", 0);
    service->Start();
  }
  ~Fixture() {
    service.reset();
    sharedService.reset();
    store.reset();
    std::error_code ignored;
    fs::remove_all(folder.parent_path() / (folder.filename().string() + "-peaks"), ignored);
    fs::remove_all(folder, ignored);
  }

  // One hour of speech-like noise bursts, 8 kHz A-law, as the recorder writes by default.
  static void WriteHour(const fs::path &file) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_ALAW;
    SNDFILE *sound = sf_open(file.c_str(), SFM_WRITE, &info);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 4000);
    std::vector<short> second(8000);
    for (int s = 0; s < 3600; ++s) {
      const double level = (s % 7 < 4) ? 1.0 : 0.05;
      for (auto &sample : second)
        sample = static_cast<short>(std::clamp(noise(random) * level, -32000.0, 32000.0));
      sf_writef_short(sound, second.data(), static_cast<sf_count_t>(second.size()));
    }
    sf_close(sound);
  }

  void Fill() {
    std::mt19937 random(11);
    const std::int64_t year = 365LL * 24 * 3600 * 1000;
    const std::int64_t first = 1735689600000;  // 2025-01-01
    std::vector<catalogue::CallRecord> batch;
    for (std::int64_t i = 0; i < rows; ++i) {
      catalogue::CallRecord r;
      r.recorderId = "pc1";
      r.callId = "c" + std::to_string(i);
      r.port = static_cast<int>(1 + random() % 8);
      r.direction = random() % 2 ? catalogue::Direction::Incoming : catalogue::Direction::Outgoing;
      (r.direction == catalogue::Direction::Incoming ? r.callerId : r.dialledNumber) =
          std::to_string(11'900'000'000LL + static_cast<std::int64_t>(random() % 100'000'000));
      r.outcome = random() % 4 != 0 ? catalogue::Outcome::Answered : catalogue::Outcome::NotAnswered;
      r.startMs = first + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(year));
      catalogue::Recording recording;
      recording.recordedMs = static_cast<std::int64_t>(12'000 + random() % 600'000);
      r.endMs = r.startMs + recording.recordedMs;
      recording.startMs = r.startMs;
      recording.endMs = r.endMs;
      recording.filePath = i == rows - 1 ? "Gravacao_hora.wav" : "Gravacao_" + std::to_string(i) + ".wav";
      recording.fileFormat = "alaw";
      r.recordings.push_back(recording);
      batch.push_back(std::move(r));
      if (batch.size() == 10'000 || i == rows - 1) {
        store->InsertBatch(batch);
        batch.clear();
      }
    }
    const auto hour = store->FindFile("pc1", "Gravacao_hora.wav");
    hourId = hour ? hour->id : 0;
  }

  httplib::Client Client(bool shared = false) const {
    httplib::Client client("127.0.0.1", shared ? sharedPort : port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    return client;
  }
};

Fixture &TheFixture() {
  static Fixture fixture;
  return fixture;
}

// Times each request and reports p50 and p95 in milliseconds.
template <typename Request>
void Timed(benchmark::State &state, Request request) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = request();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (status != 200 && status != 206) {
      state.SkipWithError(("status " + std::to_string(status)).c_str());
      return;
    }
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&ms](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
}

void BM_SearchFirstPage(benchmark::State &state) {
  auto &f = TheFixture();
  auto client = f.Client();
  state.counters["rows"] = static_cast<double>(f.rows);
  Timed(state, [&] { return client.Get("/api/calls?limit=50")->status; });
}
BENCHMARK(BM_SearchFirstPage)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SearchNextPages(benchmark::State &state) {
  auto &f = TheFixture();
  auto client = f.Client();
  std::string after;
  Timed(state, [&] {
    auto response = client.Get("/api/calls?limit=50" + after);
    const auto at = response->body.rfind("\"next\":\"");
    after = at == std::string::npos
                ? ""
                : "&after=" + response->body.substr(at + 8, response->body.size() - at - 10);
    return response->status;
  });
}
BENCHMARK(BM_SearchNextPages)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SearchNumberPrefix(benchmark::State &state) {
  auto &f = TheFixture();
  auto client = f.Client();
  std::mt19937 random(3);
  Timed(state, [&] {
    const std::string prefix = std::to_string(119'000 + random() % 1000);  // about a thousandth of the calls
    return client.Get("/api/calls?limit=50&number=" + prefix)->status;
  });
}
BENCHMARK(BM_SearchNumberPrefix)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SearchDateRangeAndLine(benchmark::State &state) {
  auto &f = TheFixture();
  auto client = f.Client();
  std::mt19937 random(5);
  Timed(state, [&] {
    const std::int64_t from = 1735689600000 + static_cast<std::int64_t>(random() % 300) * 86'400'000;
    return client
        .Get("/api/calls?limit=50&line=3&answered=1&from=" + std::to_string(from) +
             "&to=" + std::to_string(from + 7 * 86'400'000LL))
        ->status;
  });
}
BENCHMARK(BM_SearchDateRangeAndLine)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SearchContains(benchmark::State &state) {
  auto &f = TheFixture();
  auto client = f.Client();
  std::mt19937 random(13);
  Timed(state, [&] {
    const std::string part = std::to_string(10'000 + random() % 90'000);
    return client.Get("/api/calls?limit=50&match=contains&number=" + part)->status;
  });
}
BENCHMARK(BM_SearchContains)->Unit(benchmark::kMillisecond)->Iterations(50);

// Arg 0: every request on one shared connection; 1: a connection per request.
void BM_PlainSearchWhileEightRunContains(benchmark::State &state) {
  auto &f = TheFixture();
  const bool shared = state.range(0) == 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 8; ++i) {
    busy.emplace_back([&, i] {
      auto client = f.Client(shared);
      std::mt19937 random(static_cast<unsigned>(17 + i));
      while (!stop)
        client.Get("/api/calls?limit=50&match=contains&number=" + std::to_string(10'000 + random() % 90'000));
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto client = f.Client(shared);
  Timed(state, [&] { return client.Get("/api/calls?limit=50&line=2")->status; });
  stop = true;
  for (auto &thread : busy) thread.join();
}
BENCHMARK(BM_PlainSearchWhileEightRunContains)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_PeaksOfAnHourComputed(benchmark::State &state) {
  auto &f = TheFixture();
  for (auto _ : state) benchmark::DoNotOptimize(web::ComputePeaks(f.folder / "Gravacao_hora.wav", 2000));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.hourBytes));
}
BENCHMARK(BM_PeaksOfAnHourComputed)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PeaksOfAnHourServedFromCache(benchmark::State &state) {
  auto &f = TheFixture();
  auto client = f.Client();
  const std::string path = "/api/calls/" + std::to_string(f.hourId) + "/peaks";
  client.Get(path);  // computed once
  Timed(state, [&] { return client.Get(path)->status; });
}
BENCHMARK(BM_PeaksOfAnHourServedFromCache)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SeekInAnHour(benchmark::State &state) {
  auto &f = TheFixture();
  auto client = f.Client();
  const std::string path = "/api/calls/" + std::to_string(f.hourId) + "/audio";
  std::mt19937_64 random(9);
  Timed(state, [&] {
    const std::uint64_t first = random() % (f.hourBytes - 65536);
    return client
        .Get(path, {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + 65535)}})
        ->status;
  });
}
BENCHMARK(BM_SeekInAnHour)->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
