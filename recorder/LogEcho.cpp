#include "recorder/LogEcho.h"

namespace {

TEcoDoLog &EcoAtual() {
  static TEcoDoLog eco;
  return eco;
}

}  // namespace

void DefineEcoDoLog(TEcoDoLog Eco) {
  EcoAtual() = std::move(Eco);
}

void EcoaLinhaDoLog(const std::string &Linha) {
  if (EcoAtual()) EcoAtual()(Linha);
}
