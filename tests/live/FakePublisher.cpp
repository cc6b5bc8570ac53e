// A publisher of live lines driven by its standard input, for the panel's browser test:
//
//   live_fake_publisher SOCKET PORTS FOLDER
//
// publishes PORTS idle lines on SOCKET and prints "ready"; then each line read is one port's new state,
// "PORT STATE DIRECTION NUMBER [FAULT...]" ("-" for an empty direction or number), printed "ok" once
// handed to the publisher. "PORT grava FILE NUMBER" makes the port record: FILE in FOLDER grows by a quarter
// of a second of a 440 Hz tone (8 kHz, mono) every quarter of a second, as the board writes, and the port is
// published in a call with NUMBER, recording it; its other states but "ocioso" keep that recording, as a
// call's recording goes on through its events. "segundos" prints the seconds written so far. Ends at the
// end of its input.
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "live/LinhasAoVivo.h"
#include "tests/live/GrowingRecording.h"

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A 440 Hz tone written a quarter of a second at a time, as the board writes, until stopped.
class Recording {
 public:
  explicit Recording(const std::filesystem::path &file) : file_(file) {
    if (file_.Ok()) thread_ = std::thread([this] { Run(); });
  }
  ~Recording() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Ok() const { return file_.Ok(); }
  double Seconds() const { return static_cast<double>(frames_.load()) / livetest::GrowingRecording::kRate; }

 private:
  void Run() {
    std::vector<short> piece(livetest::GrowingRecording::kRate / 4);
    auto next = std::chrono::steady_clock::now();
    for (std::int64_t n = 0; !stop_;) {
      for (short &s : piece)
        s = static_cast<short>(
            8000 * std::sin(2 * M_PI * 440 * static_cast<double>(n++) / livetest::GrowingRecording::kRate));
      file_.Add(piece);
      frames_ += static_cast<std::int64_t>(piece.size());
      next += std::chrono::milliseconds(250);
      std::this_thread::sleep_until(next);
    }
  }

  livetest::GrowingRecording file_;
  std::atomic<std::int64_t> frames_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::cerr << "usage: live_fake_publisher SOCKET PORTS FOLDER\n";
    return 2;
  }
  live::Publicador::Opcoes options;
  options.caminho = argv[1];
  options.log = [](const std::string &line) { std::cerr << line << "\n"; };
  live::Publicador publisher(options);
  if (!publisher.Ativo()) return 1;
  const int ports = std::stoi(argv[2]);
  for (int port = 1; port <= ports; ++port) {
    live::EstadoDaPorta idle;
    idle.porta = port;
    idle.desdeMs = NowMs();
    publisher.Publica(idle);
  }
  std::cout << "ready" << std::endl;
  const std::pair<const char *, live::Estado> states[] = {{"ocioso", live::Estado::Ocioso},
                                                          {"tocando", live::Estado::Tocando},
                                                          {"discando", live::Estado::Discando},
                                                          {"emChamada", live::Estado::EmChamada},
                                                          {"falha", live::Estado::Falha}};
  std::unique_ptr<Recording> recording;
  live::EstadoDaPorta recorded;  // the state that began the recording
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "segundos") {
      std::cout << (recording ? recording->Seconds() : 0.0) << std::endl;
      continue;
    }
    std::istringstream in(line);
    live::EstadoDaPorta e;
    std::string state, direction, number;
    if (!(in >> e.porta >> state >> direction >> number)) {
      std::cerr << "live_fake_publisher: bad line: " << line << "\n";
      return 2;
    }
    for (const auto &[name, value] : states)
      if (state == name) e.estado = value;
    e.sentido = direction == "-" ? 0 : direction[0];
    e.numero = number == "-" ? "" : number;
    e.desdeMs = NowMs();
    if (state == "grava") {
      const std::string file = direction;
      recording = std::make_unique<Recording>(std::filesystem::path(argv[3]) / file);
      if (!recording->Ok()) return 1;
      e.estado = live::Estado::EmChamada;
      e.sentido = 'E';
      e.numero = number == "-" ? "" : number;
      e.gravando = true;
      e.arquivo = file;
      e.gravandoDesdeMs = e.desdeMs;
      recorded = e;
      publisher.Publica(e);
      std::cout << "ok" << std::endl;
      continue;
    }
    std::getline(in >> std::ws, e.falha);
    if (recording && recorded.porta == e.porta && e.estado != live::Estado::Ocioso) {
      e.gravando = true;
      e.arquivo = recorded.arquivo;
      e.gravandoDesdeMs = recorded.gravandoDesdeMs;
    }
    publisher.Publica(e);
    std::cout << "ok" << std::endl;
  }
  return 0;
}
