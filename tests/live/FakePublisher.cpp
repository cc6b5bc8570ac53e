// A publisher of live lines driven by its standard input, for the panel's browser test:
//
//   live_fake_publisher SOCKET PORTS
//
// publishes PORTS idle lines on SOCKET and prints "ready"; then each line read is one port's new state,
// "PORT STATE DIRECTION NUMBER [FAULT...]" ("-" for an empty direction or number), printed "ok" once
// handed to the publisher. Ends at the end of its input.
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "live/LinhasAoVivo.h"

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: live_fake_publisher SOCKET PORTS\n";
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
  for (std::string line; std::getline(std::cin, line);) {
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
    std::getline(in >> std::ws, e.falha);
    publisher.Publica(e);
    std::cout << "ok" << std::endl;
  }
  return 0;
}
