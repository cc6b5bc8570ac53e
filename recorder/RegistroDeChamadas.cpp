#include "recorder/RegistroDeChamadas.h"

#include <chrono>

#include "platform/timing/Clock.h"
#include "recorder/Channels.h"

namespace registro {

namespace {

constexpr std::size_t kMaxEventos = 2000;  // a call's list stops growing here

std::int64_t AgoraMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             timing::CurrentClock().WallNow().time_since_epoch())
      .count();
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

Chamada &TRegistroDeChamadas::ChamadaDe(int Port) {
  TCanais &canal = canais_[Port];
  if (!canal.Chamada) {
    canal.Chamada = std::make_shared<Chamada>();
    canal.Chamada->id =
        std::to_string(Port) + ":" + std::to_string(AgoraMs()) + ":" + std::to_string(++chamadas_);
  }
  return *canal.Chamada;
}

void TRegistroDeChamadas::Evento(int Port, TipoDeEvento tipo, const std::string &detalhe) {
  Protegido([&] {
    TCanais &canal = canais_[Port];
    // A ring on an outgoing call, or a dial tone on an incoming one, begins another call.
    const Sentido novo = tipo == TipoDeEvento::Ring       ? Sentido::Entrante
                         : tipo == TipoDeEvento::DialTone ? Sentido::Saida
                                                          : Sentido::Desconhecido;
    if (canal.Chamada && novo != Sentido::Desconhecido && canal.Chamada->sentido != Sentido::Desconhecido &&
        canal.Chamada->sentido != novo) {
      canal.Chamada.reset();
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

void TRegistroDeChamadas::Bina(int Port, const std::string &numero) {
  Protegido([&] { ChamadaDe(Port).bina = numero; });
}

void TRegistroDeChamadas::NumeroDiscado(int Port, const std::string &numero, bool dividiu) {
  Protegido([&] {
    TCanais &canal = canais_[Port];
    Chamada &c = ChamadaDe(Port);
    c.numero = numero;
    if (!dividiu && !canal.ArquivosEmGravacao.empty() &&
        canal.ArquivosEmGravacao.back().chamada.get() == &c) {
      canal.ArquivosEmGravacao.back().numero = numero;
    }
  });
}

void TRegistroDeChamadas::Ocioso(int Port) {
  Protegido([&] { canais_[Port].Chamada.reset(); });
}

void TRegistroDeChamadas::Iniciou(int Port, const std::string &arquivo) {
  TCanais &canal = canais_[Port];
  EmGravacao g;
  g.arquivo = arquivo;
  Protegido([&] {
    Chamada &c = ChamadaDe(Port);
    g.chamada = canal.Chamada;
    g.inicioMs = AgoraMs();
    g.numero = c.numero;
  });
  canal.ArquivosEmGravacao.push_back(std::move(g));
}

void TRegistroDeChamadas::Parou(int Port, const EmGravacao &g, int statusParada, int tempoGravado,
                                bool mantida) {
  Protegido([&] {
    if (!mantida || registro_ == nullptr || !g.chamada) return;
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
    registro_->Guardada(out);
  });
}

}  // namespace registro
