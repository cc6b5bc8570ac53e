// What publishing the lines live costs the recorder: the CPU of the publishing call and of the publisher's
// thread per change of a port's state, with 60 ports and 0 or 10 readers. The readers run in a child
// process, so that the recorder's side alone is counted (getrusage of this process).
//
// And what 10 listeners of 10 recording lines cost gravacoes-web, which reads the growing recordings (the
// recorder does nothing for them): the child grows the files as the board does and listens; this process
// is the service.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "live/LinhasAoVivo.h"
#include "tests/live/GrowingRecording.h"
#include "tests/web/WebTestSupport.h"
#include "web/LiveLines.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A child process with `readers` connections that take everything sent to them until it is killed.
pid_t StartReaders(const std::string &path, int readers) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<pollfd> fds;
  for (int i = 0; i < readers; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) _exit(1);
    fds.push_back({fd, POLLIN, 0});
  }
  char buf[65536];
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) _exit(1);
    for (auto &p : fds)
      if (p.revents & POLLIN && recv(p.fd, buf, sizeof buf, 0) <= 0) _exit(0);
  }
}

void BM_PublishSixtyPorts(benchmark::State &state) {
  const int readers = static_cast<int>(state.range(0));
  char folder[] = "/tmp/bench-live-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = live::CaminhoDoSocket(folder);
  std::size_t dropped = 0;
  pid_t child = -1;
  {
    live::Publicador publisher(
        {path, 256 * 1024, std::chrono::milliseconds(3000), [&](const std::string &) { ++dropped; }});
    if (readers > 0) {
      child = StartReaders(path, readers);
      for (int i = 0; i < 500 && publisher.Leitores() != static_cast<std::size_t>(readers); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    live::EstadoDaPorta e;
    e.estado = live::Estado::EmChamada;
    e.sentido = 'E';
    e.numero = "1133334444";
    e.gravando = true;
    e.arquivo = "Gravacao_20240310120000.wav";
    std::int64_t changes = 0;
    const double cpuBefore = CpuSeconds();
    for (auto _ : state) {
      // Changes in bursts of one per port, as 60 busy lines make them, each burst taken before the next.
      for (int port = 1; port <= 60; ++port) {
        e.porta = port;
        e.desdeMs = changes++;
        publisher.Publica(e);
      }
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      state.ResumeTiming();
    }
    const double cpu = CpuSeconds() - cpuBefore;
    state.counters["cpu_us_per_change"] = cpu * 1e6 / static_cast<double>(changes);
    // 60 ports each changing once a second (far busier than real lines): the share of one core.
    state.counters["core_pct_60_changes_per_s"] = cpu / static_cast<double>(changes) * 60 * 100;
    state.counters["readers_dropped"] = static_cast<double>(dropped);
    state.SetItemsProcessed(changes);
  }
  if (child > 0) {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PublishSixtyPorts)->Arg(0)->Arg(10)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The child of BM_TenListeners: grows linha-1.wav .. linha-10.wav in folder a quarter of a second at a time,
// says so on `ready`, reads the service's port from `port` and listens to the ten lines until killed.
[[noreturn]] void GrowAndListen(const std::string &folder, int ready, int portPipe) {
  std::vector<std::unique_ptr<livetest::GrowingRecording>> files;
  for (int line = 1; line <= 10; ++line)
    files.push_back(
        std::make_unique<livetest::GrowingRecording>(folder + "/linha-" + std::to_string(line) + ".wav"));
  std::vector<short> piece(livetest::GrowingRecording::kRate / 4, 1000);
  for (auto &f : files) f->Add(piece);
  if (write(ready, "r", 1) != 1) _exit(1);
  int port = 0;
  if (read(portPipe, &port, sizeof port) != sizeof port) _exit(1);
  std::vector<pollfd> fds;
  for (int line = 1; line <= 10; ++line) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) _exit(1);
    const std::string request =
        "GET /api/linhas/" + std::to_string(line) + "/ouvir HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), 0) < 0) _exit(1);
    fds.push_back({fd, POLLIN, 0});
  }
  char buf[65536];
  for (auto next = std::chrono::steady_clock::now();;) {
    next += std::chrono::milliseconds(250);
    for (auto &f : files) f->Add(piece);
    while (std::chrono::steady_clock::now() < next) {
      if (poll(fds.data(), fds.size(), 50) < 0) _exit(1);
      for (auto &p : fds)
        if (p.revents & POLLIN && recv(p.fd, buf, sizeof buf, 0) <= 0) _exit(0);
    }
  }
}

void BM_TenListeners(benchmark::State &state) {
  char folder[] = "/tmp/bench-live-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  int ready[2], portPipe[2];
  if (pipe(ready) != 0 || pipe(portPipe) != 0) {
    state.SkipWithError("no pipes");
    return;
  }
  const pid_t child = fork();  // before any thread of this process
  if (child == 0) GrowAndListen(folder, ready[1], portPipe[0]);
  char r = 0;
  if (read(ready[0], &r, 1) != 1) {
    state.SkipWithError("the child did not start");
    return;
  }
  {
    const std::string path = live::CaminhoDoSocket(folder);
    live::Publicador publisher({path, 256 * 1024, std::chrono::milliseconds(3000), {}});
    for (int port = 1; port <= 60; ++port) {
      live::EstadoDaPorta e;
      e.porta = port;
      if (port <= 10) {
        e.estado = live::Estado::EmChamada;
        e.gravando = true;
        e.arquivo = "linha-" + std::to_string(port) + ".wav";
      }
      publisher.Publica(e);
    }
    auto lines = std::make_shared<web::LiveLines>(path, "sala-2", std::chrono::milliseconds(50));
    while (lines->RecordingOf(10).value_or("").empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    webtest::MemoryCatalogue store;
    web::WebOptions options;
    options.recordingsFolder = folder;
    options.serviceName = "sala-2";
    options.liveLines = lines;
    webtest::RunningService service(store, options);
    const int port = service.port();
    if (write(portPipe[1], &port, sizeof port) != sizeof port) state.SkipWithError("no port for the child");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // every listener streaming
    double cpu = 0, wall = 0;
    for (auto _ : state) {
      const double cpuBefore = CpuSeconds();
      const auto wallBefore = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(5));
      cpu += CpuSeconds() - cpuBefore;
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    }
    // Of one core, for the service with 60 lines published and 10 of them heard.
    state.counters["service_core_pct"] = cpu / wall * 100;
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_TenListeners)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
