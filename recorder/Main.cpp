// The program entry: the framework, the main window from its stored description, the message loop. With
// --servico, the same window runs as a system service (recorder/ServiceMode.h).
#include <cstdio>
#include <string>

#include "platform/vcl/Forms.h"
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

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    const std::string Opcao = argv[1];
    if (argc == 2 && Opcao == "--servico") return ExecutaComoServico();
    if (argc == 2 && (Opcao == "--help" || Opcao == "-h")) {
      std::fputs(Uso, stdout);
      return 0;
    }
    std::fputs(Uso, stderr);
    return 2;
  }
  Application->Initialize();
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
