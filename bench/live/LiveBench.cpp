// What publishing the lines live costs the recorder: the CPU of the publishing call and of the publisher's
// thread per change of a port's state, with 60 ports and 0 or 10 readers. The readers run in a child
// process, so that the recorder's side alone is counted (getrusage of this process).
#include <benchmark/benchmark.h>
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

}  // namespace

BENCHMARK_MAIN();
