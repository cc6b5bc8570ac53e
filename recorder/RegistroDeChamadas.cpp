#include "recorder/RegistroDeChamadas.h"

#include <chrono>

#include "platform/diagnostics/Diagnostic.h"
#include "platform/timing/Clock.h"
#include "recorder/Channels.h"

namespace registro {

namespace {

constexpr int kEsperaDoTomMs = 2000;  // how soon after its stop a tone's audio is recorded again

std::int64_t AgoraMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             timing::CurrentClock().WallNow().time_since_epoch())
      .count();
}

// A fact that could not be noted is said off the log, on standard error, with the error's text if it has one.
void NaoAnotado(const char *Porque) noexcept {
  try {
    std::string Texto = "um fato da chamada não pôde ser anotado";
    if (Porque) Texto.append(": ").append(Porque);
    diagnostics::Report(diagnostics::kRecorder, Texto);
  } catch (...) {
  }
}

template <typename F>
void Protegido(F &&f) noexcept {
  try {
    f();
  } catch (const std::exception &E) {
    // Noting a fact never disturbs a handler.
    NaoAnotado(E.what());
  } catch (...) {
    NaoAnotado(nullptr);
  }
}

}  // namespace

Desfecho DesfechoDe(const Chamada &c) {
  if (c.fax) return Desfecho::Fax;
  // An outgoing call is answered when the answer is heard; an incoming one has no answer detection armed,
  // and its talk is the recording kept after the last ring (the rings split the recording, and the pieces
  // between them are shorter than the minimum).
  if (c.atendida || (c.conversa && c.sentido != Sentido::Outgoing)) return Desfecho::Atendida;
  if (c.ocupado) return Desfecho::Ocupado;
  return c.sentido == Sentido::Incoming ? Desfecho::Perdida : Desfecho::NaoAtendida;
}

FatoDeChamada TRegistroDeChamadas::Novo(FatoDeChamada::Tipo tipo, int Port, const Chamada &c) const {
  FatoDeChamada f;
  f.tipo = tipo;
  f.chamada = c.id;
  f.porta = Port;
  f.paredeMs = AgoraMs();
  f.monoMs = timing::CurrentClock().NowMs();
  f.sentido = c.sentido;
  return f;
}

void TRegistroDeChamadas::Conta(const FatoDeChamada &fato) {
  if (registro_ != nullptr) registro_->Fato(fato);
}

Chamada &TRegistroDeChamadas::ChamadaDe(int Port, Sentido sentido) {
  TCanais &canal = canais_[Port];
  if (!canal.Chamada) {
    FimDoTom(Port);  // the call that ended with a tone is told ended before another begins
    canal.Chamada = std::make_shared<Chamada>();
    canal.Chamada->id =
        std::to_string(Port) + ":" + std::to_string(AgoraMs()) + ":" + std::to_string(++chamadas_);
    canal.Chamada->sentido = sentido;
    Conta(Novo(FatoDeChamada::Tipo::Comecou, Port, *canal.Chamada));
  }
  return *canal.Chamada;
}

bool TRegistroDeChamadas::ConversaEmCurso(const TCanais &canal, const Chamada &c) const {
  if (canal.ArquivosEmGravacao.empty()) return false;
  const EmGravacao &g = canal.ArquivosEmGravacao.back();
  return g.chamada.get() == &c && g.toquesAoIniciar == c.toques && canal.TempoGravado >= g.minimo &&
         canal.TempoGravado > 0;
}

void TRegistroDeChamadas::Deixa(int Port) {
  TCanais &canal = canais_[Port];
  if (!canal.Chamada) return;
  const std::shared_ptr<Chamada> c = std::move(canal.Chamada);
  canal.Chamada.reset();
  c->deixada = true;
  TerminaSeDeixada(Port, c);
}

bool TRegistroDeChamadas::NumeroPendente(const TCanais &canal, const Chamada &c) const {
  return canal.ChamadaDosDigitos.get() == &c && !canal.Digitos.empty();
}

void TRegistroDeChamadas::TerminaSeDeixada(int Port, const std::shared_ptr<Chamada> &c) {
  TCanais &canal = canais_[Port];
  if (!c->deixada || c->emGravacao > 0) return;
  if (!c->tom) {
    if (!NumeroPendente(canal, *c)) Termina(Port, *c);
    return;
  }
  // A busy or fax tone ended the call and goes on sounding: the window hears it as audio and records it at
  // once. A recording that begins within the wait is still this call's.
  c->tom = false;
  FimDoTom(Port);
  canal.ChamadaDoTom = c;
  esperas_[Port] =
      timing::CurrentClock().StartTimer(kEsperaDoTomMs, [this, Port] { Protegido([&] { FimDoTom(Port); }); });
}

void TRegistroDeChamadas::FimDoTom(int Port) {
  TCanais &canal = canais_[Port];
  if (esperas_[Port] != 0) timing::CurrentClock().StopTimer(esperas_[Port]);
  esperas_[Port] = 0;
  const std::shared_ptr<Chamada> c = std::move(canal.ChamadaDoTom);
  canal.ChamadaDoTom.reset();
  if (c && !NumeroPendente(canal, *c)) Termina(Port, *c);  // else once its number is logged
}

TRegistroDeChamadas::~TRegistroDeChamadas() {
  static_assert(sizeof esperas_ / sizeof esperas_[0] == MaxPortas + 1);
  for (int &espera : esperas_) {
    if (espera != 0) timing::CurrentClock().StopTimer(espera);
    espera = 0;
  }
}

void TRegistroDeChamadas::Termina(int Port, Chamada &c) {
  if (c.terminou) return;
  c.terminou = true;
  FatoDeChamada f = Novo(FatoDeChamada::Tipo::Terminou, Port, c);
  f.desfecho = DesfechoDe(c);
  f.toques = c.toques;
  Conta(f);
}

void TRegistroDeChamadas::Evento(int Port, TipoDeEvento tipo, const std::string &detalhe) {
  Protegido([&] {
    TCanais &canal = canais_[Port];
    if (canal.Chamada) {
      const Chamada &atual = *canal.Chamada;
      // A ring begins another call unless it rings again for the incoming call that has not talked yet;
      // a dial tone begins another call once the call has shown anything but its first audio.
      const bool outra = tipo == TipoDeEvento::Ring ? atual.sentido == Sentido::Outgoing || atual.atendida ||
                                                          atual.conversa || ConversaEmCurso(canal, atual)
                         : tipo == TipoDeEvento::DialTone
                             ? atual.sentido != Sentido::Unknown || atual.atendida || atual.conversa ||
                                   !atual.numero.empty() || !atual.bina.empty()
                             : false;
      if (outra) Deixa(Port);
    }
    const Sentido sentido = tipo == TipoDeEvento::Ring       ? Sentido::Incoming
                            : tipo == TipoDeEvento::DialTone ? Sentido::Outgoing
                            : tipo == TipoDeEvento::Calling  ? Sentido::Outgoing
                                                             : Sentido::Unknown;
    Chamada &c = ChamadaDe(Port, sentido);
    if (c.sentido == Sentido::Unknown) c.sentido = sentido;
    switch (tipo) {
      case TipoDeEvento::Ring:
        ++c.toques;
        break;
      case TipoDeEvento::Answer:
        c.atendida = true;
        break;
      case TipoDeEvento::Busy:
        c.ocupado = true;
        c.tom = true;
        break;
      case TipoDeEvento::Fax:
        c.fax = true;
        c.tom = true;
        break;
      case TipoDeEvento::Digit:
        // The first character collected begins a number (an 'A' there begins a caller id and is not one).
        if (canal.Digitos.empty() && detalhe != "A") canal.ChamadaDosDigitos = canal.Chamada;
        break;
      default:
        break;
    }
    FatoDeChamada f = Novo(FatoDeChamada::Tipo::Evento, Port, c);
    f.evento = tipo;
    f.detalhe = detalhe;
    Conta(f);
  });
}

void TRegistroDeChamadas::BinaComecou(int Port) {
  Protegido([&] {
    TCanais &canal = canais_[Port];
    if (canal.Chamada) {
      const Chamada &atual = *canal.Chamada;
      if (atual.sentido == Sentido::Outgoing || atual.atendida || atual.conversa || !atual.bina.empty() ||
          ConversaEmCurso(canal, atual)) {
        Deixa(Port);
      }
    }
    Chamada &c = ChamadaDe(Port, Sentido::Incoming);
    c.sentido = Sentido::Incoming;
  });
}

void TRegistroDeChamadas::Bina(int Port, const std::string &numero) {
  Protegido([&] { Numero(Port, FatoDeChamada::Tipo::Bina, numero); });
}

void TRegistroDeChamadas::NumeroDiscado(int Port, const std::string &numero) {
  Protegido([&] {
    if (!numero.empty()) Numero(Port, FatoDeChamada::Tipo::Discado, numero);
    // else the timer ran out with nothing collected: no number
  });
}

void TRegistroDeChamadas::Numero(int Port, FatoDeChamada::Tipo tipo, const std::string &numero) {
  TCanais &canal = canais_[Port];
  const std::shared_ptr<Chamada> dona = std::move(canal.ChamadaDosDigitos);
  canal.ChamadaDosDigitos.reset();
  Chamada &c = dona ? *dona : ChamadaDe(Port);
  (tipo == FatoDeChamada::Tipo::Bina ? c.bina : c.numero) = numero;
  FatoDeChamada f = Novo(tipo, Port, c);
  f.numero = numero;
  Conta(f);
  TerminaSeDeixada(Port, dona ? dona : canal.Chamada);
}

void TRegistroDeChamadas::Ocioso(int Port) {
  Protegido([&] { Deixa(Port); });
}

void TRegistroDeChamadas::Desligou() {
  Protegido([&] {
    for (int Port = 1; Port <= MaxPortas; ++Port) Deixa(Port);
  });
}

void TRegistroDeChamadas::Ligou() {
  Protegido([&] {
    for (int Port = 1; Port <= MaxPortas; ++Port) {
      const std::shared_ptr<Chamada> c = std::move(canais_[Port].ChamadaDosDigitos);
      canais_[Port].ChamadaDosDigitos.reset();
      if (c) TerminaSeDeixada(Port, c);
    }
  });
}

void TRegistroDeChamadas::Iniciou(int Port, const std::string &arquivo, int minimo) {
  TCanais &canal = canais_[Port];
  EmGravacao g;
  g.arquivo = arquivo;
  Protegido([&] {
    if (!canal.Chamada && canal.ChamadaDoTom) {
      // The tone that ended the port's call is what this recording hears.
      if (esperas_[Port] != 0) timing::CurrentClock().StopTimer(esperas_[Port]);
      esperas_[Port] = 0;
      canal.Chamada = std::move(canal.ChamadaDoTom);
      canal.ChamadaDoTom.reset();
      canal.Chamada->deixada = false;
    }
    Chamada &c = ChamadaDe(Port);
    g.chamada = canal.Chamada;
    g.toquesAoIniciar = c.toques;
    g.minimo = minimo;
    ++c.emGravacao;
    FatoDeChamada f = Novo(FatoDeChamada::Tipo::GravacaoIniciada, Port, c);
    f.arquivo = arquivo;
    f.parte = ++c.gravacoes;
    f.minimo = minimo;
    Conta(f);
  });
  canal.ArquivosEmGravacao.push_back(std::move(g));
}

void TRegistroDeChamadas::Parou(int Port, const EmGravacao &g, int statusParada, int tempoGravado,
                                DestinoDoArquivo destino) {
  Protegido([&] {
    if (!g.chamada) return;
    Chamada &c = *g.chamada;
    if (c.emGravacao > 0) --c.emGravacao;
    const bool mantida = destino == DestinoDoArquivo::Mantido;
    if (mantida && g.toquesAoIniciar == c.toques) c.conversa = true;
    FatoDeChamada f = Novo(FatoDeChamada::Tipo::GravacaoParada, Port, c);
    f.arquivo = g.arquivo;
    f.statusParada = statusParada;
    f.tempoGravado = tempoGravado;
    f.destino = destino;
    Conta(f);
    TerminaSeDeixada(Port, g.chamada);
  });
}

}  // namespace registro
