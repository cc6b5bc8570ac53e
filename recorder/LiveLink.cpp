#include "recorder/LiveLink.h"

#include <algorithm>
#include <optional>

using registro::FatoDeChamada;
using registro::Sentido;
using registro::TipoDeEvento;
using Tipo = registro::FatoDeChamada::Tipo;

LigacaoAoVivo::LigacaoAoVivo(live::Publicador::Opcoes opcoes, registro::RegistroDeChamadas *seguinte,
                             std::chrono::milliseconds semAudio)
    : publicador_(std::move(opcoes)), seguinte_(seguinte), semAudio_(semAudio) {
  vigia_ = std::thread([this] { Vigia(); });
}

LigacaoAoVivo::~LigacaoAoVivo() {
  {
    std::lock_guard lock(mutex_);
    parado_ = true;
  }
  acorda_.notify_all();
  vigia_.join();
}

namespace {

// A new state of the port that keeps its running recording, which may be the call before's.
live::EstadoDaPorta Novo(const live::EstadoDaPorta &antes, const FatoDeChamada &f) {
  live::EstadoDaPorta e;
  e.porta = f.porta;
  e.desdeMs = f.paredeMs;
  e.gravando = antes.gravando;
  e.arquivo = antes.arquivo;
  e.gravandoDesdeMs = antes.gravandoDesdeMs;
  e.falha = antes.falha;  // the recording's fault goes on with it
  return e;
}

std::string NomeDoArquivo(const std::string &caminho) {
  return caminho.substr(caminho.find_last_of('/') + 1);
}

}  // namespace

const live::EstadoDaPorta &LigacaoAoVivo::Aplica(Porta &p, const FatoDeChamada &f) {
  using live::Estado;
  live::EstadoDaPorta &e = p.estado;
  e.porta = f.porta;
  const auto muda = [&](Estado novo) {
    if (e.estado != novo) e.desdeMs = f.paredeMs;
    e.estado = novo;
  };
  switch (f.tipo) {
    case Tipo::Comecou:
      p.chamada = f.chamada;
      e = Novo(e, f);
      e.estado = f.sentido == Sentido::Outgoing ? Estado::Discando : Estado::Tocando;
      e.sentido = f.sentido == Sentido::Outgoing ? 'S' : f.sentido == Sentido::Incoming ? 'E' : 0;
      break;
    case Tipo::Evento:
      switch (f.evento) {
        // A ring is the line ringing now, even while the window records (it records the rings' audio
        // too); audio after it is the call talked.
        case TipoDeEvento::Ring:
          e.sentido = 'E';
          muda(Estado::Tocando);
          break;
        case TipoDeEvento::DialTone:
          e.sentido = 'S';
          muda(Estado::Discando);
          break;
        case TipoDeEvento::Answer:
          muda(Estado::EmChamada);
          break;
        case TipoDeEvento::Calling:
        case TipoDeEvento::Busy:
        case TipoDeEvento::Fax:
        case TipoDeEvento::Digit:
          break;
      }
      break;
    case Tipo::Bina:
      e.sentido = 'E';
      e.numero = f.numero;
      break;
    case Tipo::Discado:
      e.sentido = 'S';
      e.numero = f.numero;
      break;
    case Tipo::GravacaoIniciada:
      // Audio on an incoming line after its rings is the call being talked.
      if (e.estado == Estado::Tocando || e.estado == Estado::Ocioso) muda(Estado::EmChamada);
      e.gravando = true;
      e.arquivo = NomeDoArquivo(f.arquivo);
      e.gravandoDesdeMs = f.paredeMs;
      e.falha.clear();
      p.audio = std::chrono::steady_clock::now();
      break;
    case Tipo::GravacaoParada:
      if (NomeDoArquivo(f.arquivo) != e.arquivo) break;  // not the one running
      e.gravando = false;
      e.arquivo.clear();
      e.gravandoDesdeMs = 0;
      e.falha.clear();
      break;
    case Tipo::Terminou:
      if (f.chamada != p.chamada) break;  // the port is in another call already
      p.chamada.clear();
      e = Novo(e, f);
      break;
  }
  return e;
}

void LigacaoAoVivo::Fato(const FatoDeChamada &fato) {
  if (seguinte_) seguinte_->Fato(fato);
  std::lock_guard lock(mutex_);
  Porta &porta = portas_[fato.porta];
  const live::EstadoDaPorta antes = porta.estado;
  Aplica(porta, fato);
  Publica(porta, antes);
}

namespace {

// Whether the watch waits for the line's audio: it records and is not in fault already.
bool Vigiada(const live::EstadoDaPorta &e) {
  return e.gravando && e.falha.empty();
}

}  // namespace

void LigacaoAoVivo::Publica(Porta &porta, const live::EstadoDaPorta &antes) {
  if (porta.estado == antes) return;
  publicador_.Publica(porta.estado);
  // A line watched anew whose audio is due before the watch wakes (it sleeps until the first line is due).
  if (Vigiada(porta.estado) && !Vigiada(antes) && (!acordaEm_ || porta.audio + semAudio_ < *acordaEm_))
    acorda_.notify_all();
}

void LigacaoAoVivo::Audio(int porta) {
  if (seguinte_) seguinte_->Audio(porta);
  std::lock_guard lock(mutex_);
  const auto p = portas_.find(porta);
  if (p == portas_.end() || !p->second.estado.gravando) return;
  const live::EstadoDaPorta antes = p->second.estado;
  p->second.audio = std::chrono::steady_clock::now();
  p->second.estado.falha.clear();
  Publica(p->second, antes);
}

void LigacaoAoVivo::Vigia() {
  // Sleeps until the first moment a watched line's audio is late (none: until a line is watched).
  std::unique_lock lock(mutex_);
  while (!parado_) {
    const auto agora = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> proximo;
    for (auto &[numero, porta] : portas_) {
      if (!Vigiada(porta.estado)) continue;
      const auto prazo = porta.audio + semAudio_;
      if (agora < prazo) {
        if (!proximo || prazo < *proximo) proximo = prazo;
        continue;
      }
      const live::EstadoDaPorta antes = porta.estado;
      porta.estado.falha = kSemAudio;
      Publica(porta, antes);
    }
    acordaEm_ = proximo;
    if (proximo)
      acorda_.wait_until(lock, *proximo);
    else
      acorda_.wait(lock);
  }
}
