// Line supervision: each port follows ring, calling, dial tone, answer, busy and fax, re-arms its detectors
// for the phase of the call that begins and asks for the stop of its recording where a call ends.
#include "platform/vcl/SysUtils.h"
#include "recorder/MainWindow.h"

using namespace vcl;

bool TForm1::VoltaInicio(int Port) {
  const short P = static_cast<short>(Port);
  try {
    Canais[Port].NumeroCapturado = 0;
    VerificaCodigo(Port, qvel->DisableCallProgress(P), "Erro ao desabilitar callprogress.nCod ");
    VerificaCodigo(Port, qvel->EnableCallProgress(P, 1), "Erro ao habilitar callprogress.nCod ");
    VerificaCodigo(Port, qvel->DisableSilenceDetection(P), "Erro ao desabilitar deteccao de silencio.nCod ");
    VerificaCodigo(Port, qvel->EnableSilenceDetection(P, 10, 10),
                   "Erro ao habilitar deteccao de silencio.nCod ");
    VerificaCodigo(Port, qvel->DisableAnswerDetection(P),
                   "Erro ao desabilitar deteccao de atendimento.nCod ");
    Canais[Port].Estado = 1;
    Registro.Ocioso(Port);
  } catch (...) {
    return false;
  }
  return true;
}

bool TForm1::Chamando(int Port) {
  const short P = static_cast<short>(Port);
  try {
    VerificaCodigo(Port, qvel->DisableSilenceDetection(P), "Erro ao desabilitar deteccao de silencio.nCod ");
    VerificaCodigo(Port, qvel->EnableSilenceDetection(P, TempoMaximoSilencioMs(), 1),
                   "Erro ao habilitar deteccao de silencio.nCod ");
    VerificaCodigo(Port, qvel->EnableAnswerDetection(P), "Erro ao habilitar deteccao de atendimento.nCod ");
    Canais[Port].Estado = 3;
  } catch (...) {
    return false;
  }
  return true;
}

void TForm1::qvelRingDetected(TObject *ASender, short Port) {
  (void)ASender;
  if (!PortaValida(Port, "Evento de Ring")) return;
  TCanais &canal = Canais[Port];
  Registro.Evento(Port, registro::TipoDeEvento::Ring);  // on the record before the log shows it
  Mensagem(Port, "Ring...");
  canal.Sentido = naming::DirectionCode(registro::Sentido::Incoming);
  Mensagem(Port, " Ligação Entrante");
  VerificaCodigo(Port, qvel->DisableAnswerDetection(Port),
                 "Erro ao desabilitar deteccao de atendimento.nCod ");
  VerificaCodigo(Port, qvel->DisableCallProgress(Port),
                 "Erro ao desabilitar supervisao de linha - Ring.nCod ");
  VerificaCodigo(Port, qvel->EnableCallProgress(Port, 4),
                 "Erro ao habilitar supervisao de linha - Ring.nCod ");
  VerificaCodigo(Port, qvel->DisableSilenceDetection(Port),
                 "Erro ao desabilitar deteccao de silencio. - Ring.nCod ");
  VerificaCodigo(Port, qvel->EnableSilenceDetection(Port, TempoMaximoSilencioMs(), 1),
                 "Erro ao habilitar deteccao de silencio. - Ring.nCod ");
  if (qvel->IsRecording(Port)) {
    const short c = qvel->StopRecordFile(Port);
    canal.ParadaPendente = 1;
    VerificaCodigo(Port, c, " Erro ao parar gravação no evento de Ring.nCod ");
  }
  canal.AcaoAoParar = canal.Estado == 3 ? 2 : 1;
  canal.Estado = 0;
}

void TForm1::qvelCalling(TObject *ASender, short Port) {
  (void)ASender;
  if (!PortaValida(Port, "Evento de Calling")) return;
  Registro.Evento(Port, registro::TipoDeEvento::Calling);
  Mensagem(Port, "Calling...");
  if (!Chamando(Port)) Mensagem(Port, "Erro na funcao Chamando no evento de calling");
}

void TForm1::qvelDialToneDetected(TObject *ASender, short Port) {
  (void)ASender;
  if (!PortaValida(Port, "Evento de DialTone")) return;
  TCanais &canal = Canais[Port];
  Registro.Evento(Port, registro::TipoDeEvento::DialTone);
  Mensagem(Port, "DialToneDetected");
  canal.Sentido = naming::DirectionCode(registro::Sentido::Outgoing);
  Mensagem(Port, "Ligação de Saída");
  if (!Chamando(Port)) Mensagem(Port, "Erro na funcao Chamando no evento de DialToneDetected");
  if (!qvel->IsRecording(Port)) return;
  VerificaCodigo(Port, qvel->StopRecordFile(Port), "Erro ao parar gravacao evento DialToneDetected.nCod ");
  canal.AcaoAoParar = 1;
}

void TForm1::qvelAnswerDetected(TObject *ASender, short Port, short AnswerType) {
  (void)ASender;
  if (!PortaValida(Port, "Evento de Answer")) return;
  Registro.Evento(Port, registro::TipoDeEvento::Answer, IntToStr(AnswerType));
  Mensagem(Port, "AnswerDetected");
  Canais[Port].Estado = 4;
  VerificaCodigo(Port, qvel->DisableCallProgress(Port), "Erro ao desabilitar callprogress.nCod ");
  VerificaCodigo(Port, qvel->EnableCallProgress(Port, 4), "Erro ao habilitar callprogress - Answer.nCod ");
  VerificaCodigo(Port, qvel->DisableSilenceDetection(Port),
                 "Erro ao desabilitar deteccao de silencio. - Answer.nCod ");
  VerificaCodigo(Port, qvel->EnableSilenceDetection(Port, TempoMaximoSilencioMs(), 1),
                 "Erro ao habilitar deteccao de silencio. - Answer.nCod ");
}

void TForm1::qvelBusyDetected(TObject *ASender, short Port) {
  (void)ASender;
  if (!PortaValida(Port, "Evento de Ocupado")) return;
  Registro.Evento(Port, registro::TipoDeEvento::Busy);
  TCanais &canal = Canais[Port];
  if (!qvel->IsRecording(Port)) return;
  canal.AcaoAoParar = canal.Estado == 3 ? 2 : 1;
  const short c = qvel->StopRecordFile(Port);
  canal.ParadaPendente = 1;
  if (c != 0) {
    Mensagem(Port, " Erro ao parar gravação no evento de Ocupado.nCod " + IntToStr(c));
  } else {
    Mensagem(Port, " Parou gravação no evento de Ocupado");
  }
  if (!VoltaInicio(Port)) Mensagem(Port, "Erro na funcao VoltaInicio");
}

void TForm1::qvelFaxDetected(TObject *ASender, short Port) {
  (void)ASender;
  if (!PortaValida(Port, "Evento de Fax")) return;
  Registro.Evento(Port, registro::TipoDeEvento::Fax);
  TCanais &canal = Canais[Port];
  if (!qvel->IsRecording(Port)) return;
  canal.ParadaPendente = 1;
  const short c = qvel->StopRecordFile(Port);
  if (c != 0) {
    Mensagem(Port, " Erro ao parar gravação no evento de Fax.nCod " + IntToStr(c));
  } else {
    Mensagem(Port, " Parou gravação no evento de Fax");
  }
  if (!VoltaInicio(Port)) Mensagem(Port, "Erro na funcao VoltaInicio");
}
