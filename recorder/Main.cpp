// The program entry: the framework, the main window from its stored description, the message loop. The
// catalogue of kept recordings is connected before the window and closed after its loop.
#include <cstdio>
#include <ctime>

#include "platform/shell/Shell.h"
#include "platform/vcl/Forms.h"
#include "recorder/CatalogueLink.h"
#include "recorder/MainWindow.h"

using namespace vcl;

namespace {

// The catalogue's lines go to the program's standard error (the window's log stays as it is).
void LogDoCatalogo(const std::string &linha) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char hora[16];
  std::strftime(hora, sizeof hora, "%H:%M:%S", &local);
  std::fprintf(stderr, "<%s> - %s\n", hora, linha.c_str());
}

}  // namespace

int main() {
  Application->Initialize();
  LigacaoAoCatalogo catalogo((shell::ExecutableFolder() / "Gravacoes").string(), LogDoCatalogo);
  Application->CreateForm(Form1);
  Application->Run();
  catalogo.Encerra(std::chrono::milliseconds(1000));
  return 0;
}
