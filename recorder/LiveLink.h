// The recorder's lines, published live: the register that follows each port's state from the facts the
// handlers note (its call, its direction and number, its running recording) and publishes every change
// (live/LinhasAoVivo.h), then hands the fact on to the next register (the catalogue's). Publishing never
// waits for a reader, so the window goes on as it would without it. A recording line whose audio has not
// come for a while (no OnRecording, which comes once a recorded second) is published with the fault
// kSemAudio until its audio comes again or the recording stops; the link's own thread watches for that,
// so that nothing of it runs on the window's clock, and wakes only when a line's audio is due.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "live/LinhasAoVivo.h"
#include "recorder/RegistroDeChamadas.h"

class LigacaoAoVivo final : public registro::RegistroDeChamadas {
 public:
  // Publishes on opcoes.caminho; each fact goes on to seguinte (none: nullptr) first.
  // semAudio: how long a recording line's audio may not come before it is in fault.
  LigacaoAoVivo(live::Publicador::Opcoes opcoes, registro::RegistroDeChamadas *seguinte,
                std::chrono::milliseconds semAudio = std::chrono::seconds(10));
  ~LigacaoAoVivo() override;
  LigacaoAoVivo(const LigacaoAoVivo &) = delete;
  LigacaoAoVivo &operator=(const LigacaoAoVivo &) = delete;

  static constexpr char kSemAudio[] = "sem áudio da linha";

  void Fato(const registro::FatoDeChamada &fato) override;
  void Audio(int porta) override;

  live::Publicador &Publicador() { return publicador_; }

  // A port as the facts told it: its state and the call it is in ("" when none).
  struct Porta {
    live::EstadoDaPorta estado;
    std::string chamada;
    std::chrono::steady_clock::time_point audio;  // when its running recording's audio last came
  };
  // Applies fato to the port and answers its new state. A change is published; a fact that changes
  // nothing of it (a digit, a busy tone) is not.
  static const live::EstadoDaPorta &Aplica(Porta &porta, const registro::FatoDeChamada &fato);

 private:
  // Until stopped: the recording lines whose audio stopped coming.
  void Vigia();
  void Publica(Porta &porta, const live::EstadoDaPorta &antes);

  live::Publicador publicador_;
  registro::RegistroDeChamadas *seguinte_;
  std::chrono::milliseconds semAudio_;
  std::mutex mutex_;                // portas_, between the window's thread and the watch
  std::condition_variable acorda_;  // the watch: it stops, or a line is due before it would wake
  std::optional<std::chrono::steady_clock::time_point> acordaEm_;  // when the watch wakes (none: when told)
  bool parado_ = false;
  std::map<int, Porta> portas_;
  std::thread vigia_;
};
