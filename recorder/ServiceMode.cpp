#include "recorder/ServiceMode.h"

#include <cstdio>
#include <exception>
#include <string>

#include "platform/diagnostics/Diagnostic.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Service.h"
#include "recorder/MainWindow.h"

using namespace vcl;

namespace {

void EscreveSaida(std::FILE *Saida, const std::string &Linha) {
  std::fwrite(Linha.data(), 1, Linha.size(), Saida);
  std::fputc('\n', Saida);
  std::fflush(Saida);
}

void Aviso(const std::string &Texto) {
  diagnostics::Report(diagnostics::kRecorder, Texto);
}

// A press of the button, as the user's click is handled: an error leaving the handler is reported.
void Pressiona(TButton *Botao) {
  try {
    Botao->Click();
  } catch (...) {
    Application->HandleException(Botao);
  }
}

// Nobody is there to answer a box: its text goes to the error output and its default button is taken.
int RespondeCaixa(const DialogRequest &Caixa) {
  Aviso(Caixa.title + ": " + Caixa.text);
  static constexpr int Respostas[][3] = {
      {IDOK, IDOK, IDOK},      {IDOK, IDCANCEL, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, IDNO},        {IDRETRY, IDCANCEL, IDCANCEL},
  };
  const int Botoes = Caixa.buttons >= 0 && Caixa.buttons <= MB_RETRYCANCEL ? Caixa.buttons : MB_OK;
  const int Padrao = Caixa.defaultButton >= 0 && Caixa.defaultButton <= 2 ? Caixa.defaultButton : 0;
  return Respostas[Botoes][Padrao];
}

// Closes the window as the operator would; answers false, after ending the loop all the same, when the
// close guard refuses because the driver still runs.
bool FechaJanela() {
  try {
    Form1->Close();
  } catch (...) {
    Application->HandleException(Form1);
  }
  if (Application->Terminated()) return true;
  Aviso("o driver não foi finalizado; a janela não fecha");
  Application->Terminate();
  return false;
}

}  // namespace

void PreparaServico() {
  UseNoDisplay();
}

int ExecutaComoServico(registro::RegistroDeChamadas *Registro) {
  Application->SetDialogHook(RespondeCaixa);

  int Status = 0;
  bool Parando = false;
  OnStopRequest([&Status, &Parando](int) {
    if (Parando || !Form1) return;
    Parando = true;
    Pressiona(Form1->btnShutDownQuorvel);
    // The stops of the recordings that the shutdown ended arrive as events: they are handled, as they
    // would be between the operator's click and the close, before the window closes.
    Application->ProcessMessages();
    if (!FechaJanela()) Status = 1;
  });

  try {
    Application->CreateForm(Form1);
  } catch (const std::exception &E) {
    Aviso(std::string("a janela não pôde ser criada: ") + E.what());
    return 1;
  }
  Form1->DefineEcoDoLog([](const std::string &Linha) { EscreveSaida(stdout, Linha); });
  Form1->Registro.Define(Registro);
  // "StartQuorvel" is pressed from the message loop's first turn, so that every way out of the service
  // ends the loop and the program ends as the window's does.
  auto *Inicio = new TTimer(Form1);
  Inicio->Interval = 1;
  Inicio->OnTimer = [&Status, &Parando, Inicio](TObject *) {
    Inicio->Enabled = false;
    if (Parando) return;
    Pressiona(Form1->btnStartQuorvel);
    if (Form1->qvel->DriverEnabled()) return;
    Aviso("o driver não foi inicializado");
    Parando = true;
    Status = 1;
    FechaJanela();
  };
  Application->Run();
  return Status;
}
