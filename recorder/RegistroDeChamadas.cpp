#include "recorder/RegistroDeChamadas.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>

#include "platform/timing/Clock.h"

namespace registro {

namespace {

RegistroDeChamadas *registroAtual = nullptr;

// A port's call, from its first event after idle to its return to idle.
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

// A recording started and not yet stopped.
struct EmGravacao {
  std::string arquivo;
  std::shared_ptr<Chamada> chamada;
  std::int64_t inicioMs = 0;
  std::string numero;
};

struct Porta {
  std::shared_ptr<Chamada> chamada;
  std::deque<EmGravacao> gravacoes;
};

constexpr std::size_t kMaxEventos = 2000;  // a call's list stops growing here

std::map<int, Porta> portas;
std::uint64_t chamadas = 0;

std::int64_t AgoraMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             timing::CurrentClock().WallNow().time_since_epoch())
      .count();
}

Chamada &ChamadaDe(int Port) {
  Porta &p = portas[Port];
  if (!p.chamada) {
    p.chamada = std::make_shared<Chamada>();
    p.chamada->id = std::to_string(Port) + ":" + std::to_string(AgoraMs()) + ":" + std::to_string(++chamadas);
  }
  return *p.chamada;
}

template <typename F>
void Protegido(F &&f) noexcept {
  try {
    f();
  } catch (...) {
    // Noting a fact never disturbs a handler.
  }
}

}  // namespace

void DefineRegistro(RegistroDeChamadas *registro) {
  registroAtual = registro;
}

namespace fatos {

void Evento(int Port, TipoDeEvento tipo, const std::string &detalhe) {
  Protegido([&] {
    Porta &p = portas[Port];
    // A ring on an outgoing call, or a dial tone on an incoming one, begins another call.
    const Sentido novo = tipo == TipoDeEvento::Ring       ? Sentido::Entrante
                         : tipo == TipoDeEvento::DialTone ? Sentido::Saida
                                                          : Sentido::Desconhecido;
    if (p.chamada && novo != Sentido::Desconhecido && p.chamada->sentido != Sentido::Desconhecido &&
        p.chamada->sentido != novo) {
      p.chamada.reset();
    }
    Chamada &c = ChamadaDe(Port);
    if (novo != Sentido::Desconhecido) c.sentido = novo;
    if (tipo == TipoDeEvento::Answer && !c.atendida) {
      c.atendida = true;
      c.tipoAtendimento = std::stoi(detalhe);
    }
    if (c.eventos.size() < kMaxEventos) c.eventos.push_back({tipo, AgoraMs(), detalhe});
  });
}

void Bina(int Port, const std::string &numero) {
  Protegido([&] { ChamadaDe(Port).bina = numero; });
}

void NumeroDiscado(int Port, const std::string &numero, bool dividiu) {
  Protegido([&] {
    Porta &p = portas[Port];
    Chamada &c = ChamadaDe(Port);
    c.numero = numero;
    if (!dividiu && !p.gravacoes.empty() && p.gravacoes.back().chamada.get() == &c) {
      p.gravacoes.back().numero = numero;
    }
  });
}

void Ocioso(int Port) {
  Protegido([&] { portas[Port].chamada.reset(); });
}

void Iniciou(int Port, const std::string &arquivo) {
  Protegido([&] {
    Porta &p = portas[Port];
    Chamada &c = ChamadaDe(Port);
    EmGravacao g;
    g.arquivo = arquivo;
    g.chamada = p.chamada;
    g.inicioMs = AgoraMs();
    g.numero = c.numero;
    p.gravacoes.push_back(std::move(g));
  });
}

void Parou(int Port, const std::string &arquivo, int statusParada, int tempoGravado, bool mantida) {
  Protegido([&] {
    Porta &p = portas[Port];
    auto it = p.gravacoes.begin();
    while (it != p.gravacoes.end() && it->arquivo != arquivo) ++it;
    if (it == p.gravacoes.end()) return;
    const EmGravacao g = std::move(*it);
    p.gravacoes.erase(it);
    if (!mantida || registroAtual == nullptr) return;
    Chamada &c = *g.chamada;
    GravacaoGuardada out;
    out.arquivo = g.arquivo;
    out.chamada = c.id;
    out.parte = ++c.partes;
    out.porta = Port;
    out.sentido = c.sentido;
    out.bina = c.bina;
    out.numeroDiscado = g.numero;
    // The recorder arms no answer detection on an incoming call: a kept recording of one is its conversation
    // (the rings alone give recordings shorter than the minimum, which are deleted).
    out.atendida = c.atendida || c.sentido == Sentido::Entrante;
    out.tipoAtendimento = c.tipoAtendimento;
    out.inicioMs = g.inicioMs;
    out.fimMs = AgoraMs();
    out.tempoGravado = tempoGravado;
    out.statusParada = statusParada;
    out.eventos = c.eventos;
    registroAtual->Guardada(out);
  });
}

void Esquece() {
  Protegido([] { portas.clear(); });
}

}  // namespace fatos

}  // namespace registro
