// The record of calls, as the recorder's handlers know it, and where the recorder hands it. The handlers
// note each port's call as they go (its first sign, direction, caller id, dialled numbers, rings, answer,
// line events, its recordings and its end) without changing a call to the control or a line of the log.
// Every fact goes to the registered RegistroDeChamadas, if any, the moment it is known. Nothing here waits
// for a store: the registered object takes the facts and returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/naming/CallWords.h"

namespace registro {

using Sentido = naming::Direction;
using TipoDeEvento = naming::EventKind;

// How a call ended, from what the line carried: an answer heard or talk after the last ring (Atendida), an
// incoming call that rang with nobody talking (Perdida), an outgoing call without an answer (NaoAtendida),
// a busy tone (Ocupado), a fax tone (Fax).
enum class Desfecho { EmCurso, Atendida, Perdida, NaoAtendida, Ocupado, Fax };
// What became of a recording's file at its stop: kept, deleted by the window's rules, or a deletion that
// failed (the file is still there, and it is not a call's audio).
enum class DestinoDoArquivo { Gravando, Mantido, Apagado, FalhaAoApagar };

// One fact of a call, as it became known.
struct FatoDeChamada {
  enum class Tipo {
    Comecou,           // the call's first sign: sentido (Unknown when a later event tells it)
    Evento,            // a line event: evento, detalhe
    Bina,              // numero: as logged after "BINA: "
    Discado,           // numero: as logged after "Numero Discado: "
    GravacaoIniciada,  // arquivo (as named, DirGravacoes + name), parte, minimo (the minimum recording time)
    GravacaoParada,    // arquivo, statusParada, tempoGravado, destino
    Terminou,          // desfecho, toques
  };
  Tipo tipo = Tipo::Evento;
  std::string chamada;  // the call, unique within this run of the program
  int porta = 0;
  std::int64_t paredeMs = 0;  // the wall clock (ms since 1970 UTC) when the fact became known
  std::int64_t monoMs = 0;    // the process's monotonic clock at the same moment
  Sentido sentido = Sentido::Unknown;
  TipoDeEvento evento = TipoDeEvento::Ring;
  std::string detalhe;
  std::string numero;
  std::string arquivo;
  int parte = 0;  // 1, 2 ... every recording started in the call, in order
  int minimo = 0;
  int statusParada = 0;
  int tempoGravado = 0;
  DestinoDoArquivo destino = DestinoDoArquivo::Gravando;
  Desfecho desfecho = Desfecho::EmCurso;
  int toques = 0;
};

class RegistroDeChamadas {
 public:
  virtual ~RegistroDeChamadas() = default;
  // A fact of a call became known. Called on the window's thread; must not block.
  virtual void Fato(const FatoDeChamada &fato) = 0;
  // A recording port's audio came on (the board's OnRecording, once a recorded second): no fact of a
  // call, only a sign that the line's audio still flows. Called on the window's thread; must not block.
  virtual void Audio(int porta) { (void)porta; }
};

// A port's call, from its first sign to its end, as the channel record holds it.
struct Chamada {
  std::string id;
  int gravacoes = 0;  // its recordings started so far
  Sentido sentido = Sentido::Unknown;
  std::string bina;
  std::string numero;
  int toques = 0;
  bool atendida = false;  // an answer was heard
  bool conversa = false;  // a recording begun after the last ring was kept
  bool ocupado = false;
  bool fax = false;
  bool tom = false;       // a busy or fax tone sounded: the audio that goes on after it is still this call's
  int emGravacao = 0;     // its recordings whose stop has not arrived yet
  bool deixada = false;   // the port left it (idle, another call, shutdown): it ends once nothing records
  bool terminou = false;  // its end was told
};

// A recording started and not yet stopped, as the channel record holds it.
struct EmGravacao {
  std::string arquivo;
  std::shared_ptr<Chamada> chamada;
  int toquesAoIniciar = 0;  // the call's rings when it began
  int minimo = 0;           // the minimum recording time then
};

}  // namespace registro

struct TCanais;

namespace registro {

// The facts the handlers note, one port at a time, into the port's channel record, and tells them to the
// registered RegistroDeChamadas. A call ends when its port goes back to idle monitoring, when another call
// begins on the port or at the driver's shutdown, and is told ended once its last recording has stopped
// (so that its outcome counts what that recording was). None of these throws.
class TRegistroDeChamadas {
 public:
  explicit TRegistroDeChamadas(TCanais *canais) : canais_(canais) {}
  ~TRegistroDeChamadas();
  TRegistroDeChamadas(const TRegistroDeChamadas &) = delete;
  TRegistroDeChamadas &operator=(const TRegistroDeChamadas &) = delete;

  // The register that receives the facts; none (nullptr) by default. The caller keeps it alive.
  void Define(RegistroDeChamadas *registro) { registro_ = registro; }

  void Evento(int Port, TipoDeEvento tipo, const std::string &detalhe = "");
  // An 'A' or a 'B' began a caller id: the sign of an incoming call, told before the digit itself.
  void BinaComecou(int Port);
  void Bina(int Port, const std::string &numero);
  void NumeroDiscado(int Port, const std::string &numero);
  // The port went back to idle monitoring: its call ends.
  void Ocioso(int Port);
  // The driver was shut down: every port's call ends.
  void Desligou();
  // The driver was started again: the numbers being collected are forgotten (the start empties Digitos), and
  // a call that waited for one ends.
  void Ligou();
  // A recording started under arquivo, with minimo the minimum recording time: it joins the port's recordings
  // in the channel record.
  void Iniciou(int Port, const std::string &arquivo, int minimo);
  // The recording that stopped, already taken off the port's recordings, was kept or deleted (destino).
  void Parou(int Port, const EmGravacao &gravacao, int statusParada, int tempoGravado,
             DestinoDoArquivo destino);
  // Another second of the port's recording was written.
  void Gravando(int Port) {
    if (registro_ != nullptr) registro_->Audio(Port);
  }

 private:
  Chamada &ChamadaDe(int Port, Sentido sentido = Sentido::Unknown);
  // A caller id (Bina) or a dialled number (Discado) was logged: it is the number of the call it was begun
  // in.
  void Numero(int Port, FatoDeChamada::Tipo tipo, const std::string &numero);
  // The port leaves its call; it is told ended now unless a recording of it still runs or a number of it
  // is still being collected.
  void Deixa(int Port);
  void Termina(int Port, Chamada &c);
  // Ends a call the port left once nothing of it is pending (after a short wait when a tone ended it).
  void TerminaSeDeixada(int Port, const std::shared_ptr<Chamada> &c);
  // The wait after a tone is over: the call is told ended.
  void FimDoTom(int Port);
  bool NumeroPendente(const TCanais &canal, const Chamada &c) const;
  // A running recording of the call, begun after its last ring, already as long as the minimum: talk.
  bool ConversaEmCurso(const TCanais &canal, const Chamada &c) const;
  FatoDeChamada Novo(FatoDeChamada::Tipo tipo, int Port, const Chamada &c) const;
  void Conta(const FatoDeChamada &fato);

  TCanais *canais_;
  RegistroDeChamadas *registro_ = nullptr;
  std::uint64_t chamadas_ = 0;
  int esperas_[61] = {};  // per port, the clock's timer of the wait after a tone (0: none)
};

Desfecho DesfechoDe(const Chamada &c);

}  // namespace registro
