// The recorder's lines, live: each port's state as it changes, served on a Unix socket to whoever reads it
// (gravacoes-web's panel). A reader gets every port's current state when it connects, then one line per
// change, each a JSON object ended by '\n':
//
//   {"porta":2,"estado":"emChamada","sentido":"E","numero":"1134567890","desde":1710000000000,
//    "gravando":true,"arquivo":"Gravacao_20240310120000.wav","gravandoDesde":1710000004000,"falha":""}
//
// estado is one of ocioso, tocando, discando, emChamada, falha; sentido is "E" (incoming), "S" (outgoing)
// or ""; times are the wall clock in ms since 1970 UTC (desde: when the port entered its state or its
// call began; gravandoDesde: when the running recording began, so that its seconds are now minus it).
//
// Publishing never waits for a reader: the caller only hands the state to the publisher's own thread,
// which writes to every reader without blocking. A reader that falls behind by more than its limit, or
// takes nothing for a few seconds while data waits for it, is disconnected; the others go on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace live {

enum class Estado { Ocioso, Tocando, Discando, EmChamada, Falha };

struct EstadoDaPorta {
  int porta = 0;
  Estado estado = Estado::Ocioso;
  char sentido = 0;    // 'E', 'S' or 0 when not known
  std::string numero;  // the caller id or the dialled number
  std::int64_t desdeMs = 0;
  bool gravando = false;
  std::string arquivo;  // the running recording's file name
  std::int64_t gravandoDesdeMs = 0;
  std::string falha;  // what is wrong with the line (estado Falha, or a fault of its running call)

  bool operator==(const EstadoDaPorta &) const = default;
};

// The state as the line a reader gets (without its '\n').
std::string ParaJson(const EstadoDaPorta &e);
const char *NomeDoEstado(Estado e);

// The socket "linhas-ao-vivo.sock" in a folder.
std::string CaminhoDoSocket(const std::string &pasta);
// Where the recorder serves its lines unless its settings name another path: the socket in the user's
// runtime folder, $XDG_RUNTIME_DIR (the service's own /run/gravacao-audio). "" when there is none: the
// lines are not published. Never inside the recordings folder, which its tools and tests clean.
std::string CaminhoPadrao();

class Publicador {
 public:
  struct Opcoes {
    std::string caminho;  // the socket's path
    // The bytes a reader may fall behind by before it is dropped.
    std::size_t limiteDoLeitor = 256 * 1024;
    // How long a reader may take nothing while data waits for it.
    std::chrono::milliseconds paradoNoMaximo{3000};
    // Lines of the publisher (it could not listen, a reader was dropped); the caller's thread or the
    // publisher's.
    std::function<void(const std::string &)> log;
  };

  // Listens on the socket (made readable and writable by the folder's group) and starts the thread. A path
  // held by a live publisher of another process, or taken by a file that is not a socket, is left alone:
  // one line says so and nothing is served. A socket a stopped run left behind is replaced. While the
  // folder does not exist yet, it is tried every second (one line says so first).
  explicit Publicador(Opcoes opcoes);
  // Stops the thread, closes every reader and removes the socket.
  ~Publicador();
  Publicador(const Publicador &) = delete;
  Publicador &operator=(const Publicador &) = delete;

  // Publishing, or waiting for the folder to publish in.
  bool Ativo() const;
  // A port's new state. Never blocks on a reader.
  void Publica(const EstadoDaPorta &estado);
  // Readers connected now (for tests and the benchmark).
  std::size_t Leitores() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace live
