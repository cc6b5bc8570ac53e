// The main window, its status log, the read-me and the close guard.
#include "recorder/MainWindow.h"

#include <filesystem>

#include "platform/shell/Shell.h"
#include "platform/vcl/FormReader.h"
#include "platform/vcl/SysUtils.h"

using namespace vcl;

TForm1 *Form1 = nullptr;

TForm1::TForm1(TComponent *Owner) : TForm(Owner) {}

void TForm1::DefinePublished(PublishedTable &t) {
  t.Field("GroupBox1", GroupBox1);
  t.Field("btnStartQuorvel", btnStartQuorvel);
  t.Field("btnShutDownQuorvel", btnShutDownQuorvel);
  t.Field("GroupBox2", GroupBox2);
  t.Field("memStatus", memStatus);
  t.Field("Button1", Button1);
  t.Field("GroupBox3", GroupBox3);
  t.Field("Label1", Label1);
  t.Field("txtTempoMaximoSilencio", txtTempoMaximoSilencio);
  t.Field("Label2", Label2);
  t.Field("qvel", qvel);
  t.Field("Label6", Label6);
  t.Field("txtTempoMinimoGravacao", txtTempoMinimoGravacao);
  t.Field("Label7", Label7);
  t.Field("chkAGC", chkAGC);
  t.Field("btnLimpar", btnLimpar);
  t.Field("Label3", Label3);
  t.Field("txtLimiarSilencio", txtLimiarSilencio);
  t.Field("Label4", Label4);
  t.Field("Image1", Image1);

  t.Method("FormCreate", Method(this, &TForm1::FormCreate));
  t.Method("FormCloseQuery", Method(this, &TForm1::FormCloseQuery));
  t.Method("btnStartQuorvelClick", Method(this, &TForm1::btnStartQuorvelClick));
  t.Method("btnShutDownQuorvelClick", Method(this, &TForm1::btnShutDownQuorvelClick));
  t.Method("Button1Click", Method(this, &TForm1::Button1Click));
  t.Method("btnLimparClick", Method(this, &TForm1::btnLimparClick));
  t.Method("txtTempoMaximoSilencioChange", Method(this, &TForm1::txtTempoMaximoSilencioChange));
  t.Method("txtTempoMinimoGravacaoChange", Method(this, &TForm1::txtTempoMinimoGravacaoChange));
  t.Method("chkAGCClick", Method(this, &TForm1::chkAGCClick));
  t.Method("qvelBusyDetected", Method(this, &TForm1::qvelBusyDetected));
  t.Method("qvelRingDetected", Method(this, &TForm1::qvelRingDetected));
  t.Method("qvelCalling", Method(this, &TForm1::qvelCalling));
  t.Method("qvelDialToneDetected", Method(this, &TForm1::qvelDialToneDetected));
  t.Method("qvelDigitDetected", Method(this, &TForm1::qvelDigitDetected));
  t.Method("qvelAnswerDetected", Method(this, &TForm1::qvelAnswerDetected));
  t.Method("qvelFaxDetected", Method(this, &TForm1::qvelFaxDetected));
  t.Method("qvelRecordStop", Method(this, &TForm1::qvelRecordStop));
  t.Method("qvelRecording", Method(this, &TForm1::qvelRecording));
  t.Method("qvelSilenceDetected", Method(this, &TForm1::qvelSilenceDetected));
}

void TForm1::Mensagem(int Port, const std::string &Texto) {
  const std::string T = TimeToStr();
  const std::string Linha =
      Port <= 0 ? "<" + T + "> - " + Texto : "<" + T + "> - (Porta " + IntToStr(Port) + ") - " + Texto;
  memStatus->Lines->Add(Linha);
  if (EcoDoLog) EcoDoLog(Linha);
}

void TForm1::DefineEcoDoLog(TEcoDoLog Eco) {
  EcoDoLog = std::move(Eco);
  if (!EcoDoLog) return;
  for (int i = 0; i < memStatus->Lines->Count(); ++i) EcoDoLog(memStatus->Lines->Strings(i));
}

void TForm1::VerificaCodigo(int Port, short Codigo, const std::string &Texto) {
  if (Codigo != 0) Mensagem(Port, Texto + IntToStr(Codigo));
}

bool TForm1::PortaValida(int Port, const std::string &Origem) {
  if (Port >= 1 && Port <= MaxPortas) return true;
  Mensagem(0, Origem + " ignorado: porta " + IntToStr(Port) + " fora da faixa de 1 a " + IntToStr(MaxPortas));
  return false;
}

void TForm1::FormCreate(TObject *Sender) {
  (void)Sender;
  quorvelLib_TLB::TTextBuffer Buffer = {};
  short Codigo = qvel->GetVersion(Buffer, 0);
  if (Codigo != 0) {
    Mensagem(0, "Versão DLL -> Falha");
  } else {
    Mensagem(0, "Versão DLL -> " + TextoDoBuffer(Buffer));
  }
  Codigo = qvel->GetVersion(Buffer, 1);
  if (Codigo != 0) {
    Mensagem(0, "Versão OCX -> Falha");
  } else {
    Mensagem(0, "Versão OCX -> " + TextoDoBuffer(Buffer));
  }
}

void TForm1::Button1Click(TObject *Sender) {
  (void)Sender;
  // The shell's answer is not examined: a missing read-me is not reported.
  shell::OpenDocument(shell::ExecutableFolder() / "Leiame.txt");
}

void TForm1::btnLimparClick(TObject *Sender) {
  (void)Sender;
  memStatus->Lines->Clear();
}

void TForm1::FormCloseQuery(TObject *Sender, bool &CanClose) {
  (void)Sender;
  if (qvel->DriverEnabled()) {
    Application->MessageBox("Finalize o Driver antes de fechar a aplicação!", "Exemplo - Quorvel", MB_OK);
    CanClose = false;
  }
}
