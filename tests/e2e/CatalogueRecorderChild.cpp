// One recorder for the shared-catalogue test: the real window on the built-in simulated board, on a test
// clock paced against real time, its kept recordings written to a PostgreSQL catalogue. It keeps its
// recordings beside its executable, so that each copy of it is a recorder of its own.
//
//   catalogue_recorder_child URL RECORDER_ID LINE_SECONDS PACE_MS
//
// It stops after LINE_SECONDS, or sooner once a file named "parar" appears beside its executable (a test
// that paces it by what it sees). Echoes the window's log to standard output as each line is written (a
// test that kills it reads what it had logged), prints "guardadas N" (the recordings it kept) and ends with
// status 0 once every one is in the catalogue (3 when they are not within a minute).
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/shell/Shell.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/Forms.h"
#include "recorder/CatalogueLink.h"
#include "recorder/MainWindow.h"

namespace {

// Counts what the window keeps, and hands it on to the catalogue.
class Contagem final : public registro::RegistroDeChamadas {
 public:
  explicit Contagem(LigacaoAoCatalogo &ligacao) : ligacao_(ligacao) {}
  void Fato(const registro::FatoDeChamada &f) override {
    if (f.tipo == registro::FatoDeChamada::Tipo::GravacaoParada &&
        f.destino == registro::DestinoDoArquivo::Mantido)
      ++guardadas;
    ligacao_.Fato(f);
  }
  int guardadas = 0;

 private:
  LigacaoAoCatalogo &ligacao_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "uso: catalogue_recorder_child URL RECORDER_ID LINE_SECONDS PACE_MS\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  timing::ScopedManualClock clock;
  vcl::Application->Initialize();

  catalogue::CatalogueWriter::Options o;
  o.recordingsFolder = (shell::ExecutableFolder() / "Gravacoes").string();
  o.postgresUrl = argv[1];
  o.recorderId = argv[2];
  o.retry = std::chrono::milliseconds(200);
  o.log = [](const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  LigacaoAoCatalogo ligacao(o);
  Contagem contagem(ligacao);

  vcl::Application->CreateForm(Form1);
  Form1->DefineEcoDoLog([](const std::string &linha) {
    std::printf("%s\n", linha.c_str());
    std::fflush(stdout);
  });
  Form1->Registro.Define(&contagem);
  Form1->btnStartQuorvel->Click();
  const int seconds = std::atoi(argv[3]);
  const int pace = std::atoi(argv[4]);
  const auto stop = shell::ExecutableFolder() / "parar";
  for (int s = 0; s < seconds && !std::filesystem::exists(stop); ++s) {
    clock->Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(pace));
  }
  Form1->btnShutDownQuorvel->Click();
  clock->Advance(2000);
  Form1->Registro.Define(nullptr);
  const bool stored = ligacao.Writer().WaitStored(std::chrono::seconds(60));
  std::printf("guardadas %d\n", contagem.guardadas);
  delete Form1;
  Form1 = nullptr;
  ligacao.Encerra(std::chrono::seconds(5));
  return stored ? 0 : 3;
}
