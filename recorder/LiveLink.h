// The recorder's lines, published live: the register that follows each port's state from the facts the
// handlers note (its call, its direction and number, its running recording) and publishes every change
// (live/LinhasAoVivo.h), then hands the fact on to the next register (the catalogue's). Publishing never
// waits for a reader, so the window goes on as it would without it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "live/LinhasAoVivo.h"
#include "recorder/RegistroDeChamadas.h"

class LigacaoAoVivo final : public registro::RegistroDeChamadas {
 public:
  // Publishes on opcoes.caminho; each fact goes on to seguinte (none: nullptr) first.
  LigacaoAoVivo(live::Publicador::Opcoes opcoes, registro::RegistroDeChamadas *seguinte);

  void Fato(const registro::FatoDeChamada &fato) override;

  live::Publicador &Publicador() { return publicador_; }

  // A port as the facts told it: its state and the call it is in ("" when none).
  struct Porta {
    live::EstadoDaPorta estado;
    std::string chamada;
  };
  // Applies fato to the port and answers its new state. A change is published; a fact that changes
  // nothing of it (a digit, a busy tone) is not.
  static const live::EstadoDaPorta &Aplica(Porta &porta, const registro::FatoDeChamada &fato);

 private:
  live::Publicador publicador_;
  registro::RegistroDeChamadas *seguinte_;
  std::map<int, Porta> portas_;
};
