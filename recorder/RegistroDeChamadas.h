// What a kept recording is made of, as the recorder's handlers know it, and where the recorder hands it.
// The handlers note the facts of each port's call as they go (direction, caller id, dialled number, answer,
// line events) without changing a call to the control or a line of the log; when a recording is kept, its
// facts go to the registered RegistroDeChamadas, if any. Nothing here waits for a store: the registered
// object takes the facts and returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace registro {

enum class Sentido { Desconhecido, Entrante, Saida };
enum class TipoDeEvento { Ring, DialTone, Calling, Answer, Busy, Fax, Digito };

struct EventoDeLinha {
  TipoDeEvento tipo = TipoDeEvento::Ring;
  std::int64_t quandoMs = 0;  // wall time, ms since 1970 UTC
  std::string detalhe;        // Digito: the digit; Answer: the AnswerType in decimal
};

struct GravacaoGuardada {
  std::string arquivo;  // the file as the recorder named it (DirGravacoes + name)
  std::string chamada;  // the same for every recording of one call, unique within this run of the program
  int parte = 1;        // 1, 2 ... the kept recordings of the call, in recording order
  int porta = 0;
  Sentido sentido = Sentido::Desconhecido;
  std::string bina;           // as logged after "BINA: " in this call
  std::string numeroDiscado;  // as logged after "Numero Discado: " for this recording
  bool atendida = false;      // an answer was detected, or the call is incoming (see Parou)
  int tipoAtendimento = -1;
  std::int64_t inicioMs = 0;  // wall times of the recording's start and of its stop
  std::int64_t fimMs = 0;
  int tempoGravado = 0;                // seconds, as the last OnRecording reported
  int statusParada = 0;                // the StopStatus of OnRecordStop
  std::vector<EventoDeLinha> eventos;  // the call's line events up to the stop
};

class RegistroDeChamadas {
 public:
  virtual ~RegistroDeChamadas() = default;
  // A recording was kept. Called on the window's thread; must not block.
  virtual void Guardada(const GravacaoGuardada &gravacao) = 0;
};

// A port's call, from its first event after idle to its return to idle, as the channel record holds it.
struct Chamada {
  std::string id;
  int partes = 0;  // its kept recordings so far
  Sentido sentido = Sentido::Desconhecido;
  std::string bina;
  std::string numero;
  bool atendida = false;
  int tipoAtendimento = -1;
  std::vector<EventoDeLinha> eventos;
};

// A recording started and not yet stopped, as the channel record holds it.
struct EmGravacao {
  std::string arquivo;
  std::shared_ptr<Chamada> chamada;
  std::int64_t inicioMs = 0;
  std::string numero;
};

}  // namespace registro

struct TCanais;

namespace registro {

// The facts the handlers note, one port at a time, into the port's channel record; a kept recording goes
// to the registered RegistroDeChamadas, if any. None of these throws.
class TRegistroDeChamadas {
 public:
  explicit TRegistroDeChamadas(TCanais *canais) : canais_(canais) {}

  // The register that receives the kept recordings; none (nullptr) by default. The caller keeps it alive.
  void Define(RegistroDeChamadas *registro) { registro_ = registro; }

  void Evento(int Port, TipoDeEvento tipo, const std::string &detalhe = "");
  void Bina(int Port, const std::string &numero);
  // dividiu: the number split the recording (its stop was asked just before): the number belongs to the next.
  void NumeroDiscado(int Port, const std::string &numero, bool dividiu);
  // The port went back to idle monitoring: its call ended.
  void Ocioso(int Port);
  // A recording started under arquivo: it joins the port's recordings in the channel record.
  void Iniciou(int Port, const std::string &arquivo);
  // The recording that stopped, already taken off the port's recordings, was kept or deleted.
  void Parou(int Port, const EmGravacao &gravacao, int statusParada, int tempoGravado, bool mantida);

 private:
  Chamada &ChamadaDe(int Port);

  TCanais *canais_;
  RegistroDeChamadas *registro_ = nullptr;
  std::uint64_t chamadas_ = 0;
};

}  // namespace registro
