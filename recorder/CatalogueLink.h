// The recorder's calls, handed to the catalogue: the register that turns each fact the handlers note into
// the catalogue's and notes it with the catalogue's writer, which keeps it before it returns. The program
// makes one at start (with the recorder's own settings) and closes it after the window's loop ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "catalogue/CallFacts.h"
#include "catalogue/CatalogueWriter.h"
#include "recorder/RegistroDeChamadas.h"

class LigacaoAoCatalogo final : public registro::RegistroDeChamadas {
 public:
  // Reads the recorder's settings (a bad settings file is logged, and the defaults are used) and starts
  // the writer for the recordings folder. The window hands it its calls once it is defined as the window's
  // register (TForm1::Registro).
  LigacaoAoCatalogo(const std::string &pastaDeGravacoes, std::function<void(const std::string &)> log);
  // For tests: the writer's options given whole.
  explicit LigacaoAoCatalogo(catalogue::CatalogueWriter::Options opcoes);
  ~LigacaoAoCatalogo() override;

  void Fato(const registro::FatoDeChamada &fato) override;

  // Also hands each fact, once the writer has it, to observador (a test's view of them); none by default.
  void Observa(std::function<void(const catalogue::CallFact &)> observador) {
    observador_ = std::move(observador);
  }

  catalogue::CatalogueWriter &Writer() { return *writer_; }
  // Stops the writer after at most timeout of waiting for what was handed over.
  void Encerra(std::chrono::milliseconds timeout);

  // A call's fact as the catalogue takes it.
  static catalogue::CallFact FactOf(const registro::FatoDeChamada &f, const std::string &pasta,
                                    const std::string &recorderId, const std::string &execucao);

 private:
  catalogue::CatalogueWriter::Options opcoes_;
  std::string execucao_;  // this run of the program, to make call ids unique across runs
  std::unique_ptr<catalogue::CatalogueWriter> writer_;
  std::function<void(const catalogue::CallFact &)> observador_;
};
