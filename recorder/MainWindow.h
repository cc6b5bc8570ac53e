// The main window: its components, the status log and every handler of the recorder.
#pragma once

#include <string>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "recorder/Channels.h"
#include "telephony/quorvelLib_TLB.h"

// The framework's names the window is written in, as its handlers spell them.
using quorvelLib_TLB::Tquorvel;
using vcl::PublishedTable;
using vcl::TButton;
using vcl::TCheckBox;
using vcl::TComponent;
using vcl::TEdit;
using vcl::TForm;
using vcl::TGroupBox;
using vcl::TImage;
using vcl::TLabel;
using vcl::TMemo;
using vcl::TObject;

// The main window: its components, its handlers and the recorder's state (the channel table and the values
// beside it), which the handlers read and write as their own.
class TForm1 : public TForm, public TEstadoDoGravador {
 public:  // the components, as the stored description creates them
  TGroupBox *GroupBox1 = nullptr;
  TButton *btnStartQuorvel = nullptr;
  TButton *btnShutDownQuorvel = nullptr;
  TGroupBox *GroupBox2 = nullptr;
  TMemo *memStatus = nullptr;
  TButton *Button1 = nullptr;
  TGroupBox *GroupBox3 = nullptr;
  TLabel *Label1 = nullptr;
  TEdit *txtTempoMaximoSilencio = nullptr;
  TLabel *Label2 = nullptr;
  Tquorvel *qvel = nullptr;
  TLabel *Label6 = nullptr;
  TEdit *txtTempoMinimoGravacao = nullptr;
  TLabel *Label7 = nullptr;
  TCheckBox *chkAGC = nullptr;
  TButton *btnLimpar = nullptr;
  TLabel *Label3 = nullptr;
  TEdit *txtLimiarSilencio = nullptr;
  TLabel *Label4 = nullptr;
  TImage *Image1 = nullptr;

  // Window and log.
  void FormCreate(TObject *Sender);
  void FormCloseQuery(TObject *Sender, bool &CanClose);
  void Button1Click(TObject *Sender);
  void btnLimparClick(TObject *Sender);

  // Settings.
  void txtTempoMaximoSilencioChange(TObject *Sender);
  void txtTempoMinimoGravacaoChange(TObject *Sender);
  void chkAGCClick(TObject *Sender);

  // Driver start and shutdown.
  void btnStartQuorvelClick(TObject *Sender);
  void btnShutDownQuorvelClick(TObject *Sender);

  // Line supervision.
  void qvelRingDetected(TObject *ASender, short Port);
  void qvelCalling(TObject *ASender, short Port);
  void qvelDialToneDetected(TObject *ASender, short Port);
  void qvelAnswerDetected(TObject *ASender, short Port, short AnswerType);
  void qvelBusyDetected(TObject *ASender, short Port);
  void qvelFaxDetected(TObject *ASender, short Port);

  // Recording cycle.
  void qvelSilenceDetected(TObject *ASender, short Port, short State);
  void qvelRecording(TObject *ASender, short Port, int ElapsedTime);
  void qvelRecordStop(TObject *ASender, short Port, short StopStatus);

  // Dialled digits and caller id.
  void qvelDigitDetected(TObject *ASender, short Port, short Digit);
  void DiscagemTimer(TObject *Sender);

  explicit TForm1(TComponent *Owner);
  std::string ClassName() const override { return "TForm1"; }

  // Appends one time-stamped line to the status log; port 0 (or less) for a line about no port.
  void Mensagem(int Port, const std::string &Texto);
  // Sends the log's lines also to Eco: first the lines the log holds (the version lines, written while the
  // window was created), then every line as it is appended. An empty function ends the echo.
  void DefineEcoDoLog(TEcoDoLog Eco);
  // Returns a port to idle monitoring / arms it for a call in progress; false only on an exception.
  bool VoltaInicio(int Port);
  bool Chamando(int Port);

 protected:
  void DefinePublished(PublishedTable &t) override;

 private:
  // Logs Texto followed by the code when a control call failed.
  void VerificaCodigo(int Port, short Codigo, const std::string &Texto);
  // False, after one log line, for a port the channel table does not serve.
  bool PortaValida(int Port, const std::string &Origem);
  // The settings, read from their fields at the moment of use.
  int LeNumero(TEdit *Campo);
  int TempoMaximoSilencioMs();
  // The minimum recording time for the record of calls, where the window's steps do not read it: 0 when the
  // field is not a number (never an error of its own).
  int TempoMinimoParaORegistro() noexcept;
  // A new name for a recording file in DirGravacoes, stored in ArquivoAtual.
  void NovoNomeDeArquivo();
};

extern TForm1 *Form1;
