// The program entry: the framework, the main window from its stored description, the message loop. The
// catalogue of kept recordings is connected before the window and closed after its loop; the lines'
// states are published live (recorder/LiveLink.h) on a socket in the runtime folder (or where the settings'
// live_socket says). With --servico,
// the same window runs as a system service (recorder/ServiceMode.h).
#include <cstdio>
#include <string>

#include "catalogue/Catalogue.h"
#include "platform/diagnostics/Diagnostic.h"
#include "platform/shell/Shell.h"
#include "platform/vcl/Forms.h"
#include "recorder/CatalogueLink.h"
#include "recorder/LiveLink.h"
#include "recorder/MainWindow.h"
#include "recorder/ServiceMode.h"

using namespace vcl;

namespace {

constexpr char Uso[] =
    "Uso: gravacao-audio [--servico]\n"
    "  sem opções   abre a janela do gravador\n"
    "  --servico    roda como serviço do sistema: a janela sem tela, o driver iniciado logo,\n"
    "               cada linha do log também na saída padrão; SIGTERM ou SIGINT finalizam o\n"
    "               driver e fecham a janela\n";

// The catalogue's and the live lines' own lines go to the program's standard error (the window's log stays as
// it is).
void LogDoCatalogo(const std::string &linha) {
  diagnostics::Report(diagnostics::kCatalogue, linha);
}
void LogAoVivo(const std::string &linha) {
  diagnostics::Report(diagnostics::kRecorder, linha);
}

// The live lines' socket: the settings' live_socket, else the runtime folder's. A settings file that cannot
// be read is told by the catalogue's link; the default serves then.
std::string SocketAoVivo() {
  try {
    if (auto s = catalogue::LoadRecorderSettings(); !s.liveSocket.empty()) return s.liveSocket;
  } catch (const catalogue::CatalogueError &) {
  }
  return live::CaminhoPadrao();
}

}  // namespace

int main(int argc, char **argv) {
  diagnostics::NameProgram("gravacao-audio");
  bool Servico = false;
  if (argc > 1) {
    const std::string Opcao = argv[1];
    if (argc == 2 && (Opcao == "--help" || Opcao == "-h")) {
      std::fputs(Uso, stdout);
      return 0;
    }
    if (argc != 2 || Opcao != "--servico") {
      std::fputs(Uso, stderr);
      return 2;
    }
    Servico = true;
    PreparaServico();
  }
  Application->Initialize();
  const std::string Pasta = (shell::ExecutableFolder() / "Gravacoes").string();
  LigacaoAoCatalogo catalogo(Pasta, LogDoCatalogo);
  LigacaoAoVivo aoVivo({SocketAoVivo(), 256 * 1024, std::chrono::milliseconds(3000), LogAoVivo}, &catalogo);
  int Status = 0;
  if (Servico) {
    Status = ExecutaComoServico(&aoVivo);
  } else {
    Application->CreateForm(Form1);
    Form1->Registro.Define(&aoVivo);
    Application->Run();
  }
  catalogo.Encerra(std::chrono::milliseconds(1000));
  return Status;
}
