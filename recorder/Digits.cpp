// Dialled digits and caller id: every tone digit is logged and collected; 'C' ends a caller id, and the
// dial timer's expiry ends a dialled number.
#include "platform/com/WideString.h"
#include "platform/vcl/SysUtils.h"
#include "recorder/MainWindow.h"

using namespace vcl;

void TForm1::qvelDigitDetected(TObject *ASender, short Port, short Digit) {
  (void)ASender;
  if (!PortaValida(Port, "Evento de Digito")) return;
  TCanais &canal = Canais[Port];
  if (canal.TimerDiscagem == nullptr) {
    Mensagem(0, "Evento de Digito ignorado: porta " + IntToStr(Port) + " sem timer de discagem");
    return;
  }
  const char c = static_cast<char>(Digit & 0xFF);  // a character of the single-byte code page
  // 'A' begins a caller id with a number, 'B' one with the reason it is withheld ("B10", "B00").
  if (canal.Digitos.empty() && (c == 'A' || c == 'B')) Registro.BinaComecou(Port);
  Registro.Evento(Port, registro::TipoDeEvento::Digit, com::Cp1252ToUtf8(std::string(1, c)));
  Mensagem(Port, "Digito: " + com::Cp1252ToUtf8(std::string(1, c)));
  if (canal.Digitos.empty()) {
    canal.TimerDiscagem->Enabled = true;  // a running countdown is kept
    if (c == 'A') {
      // An incoming caller id begins; 'A' itself is not collected.
      canal.Estado = 0;
      VerificaCodigo(Port, qvel->DisableAnswerDetection(Port),
                     "Erro ao desabilitar deteccao de atendimento.nCod ");
      VerificaCodigo(Port, qvel->DisableCallProgress(Port), "Erro ao desabilitar callprogress.nCod ");
      VerificaCodigo(Port, qvel->EnableCallProgress(Port, 4),
                     "Erro ao habilitar callprogress - DigitDetected.nCod ");
      VerificaCodigo(Port, qvel->DisableSilenceDetection(Port),
                     "Erro ao desabilitar deteccao de silencio. - DigitDetected.nCod ");
      VerificaCodigo(Port, qvel->EnableSilenceDetection(Port, TempoMaximoSilencioMs(), 1),
                     "Erro ao habilitar deteccao de silencio. - DigitDetected.nCod ");
    } else {
      canal.Digitos = std::string(1, c);
      canal.TimerDiscagem->Enabled = true;
    }
  } else if (c == 'C') {
    // The caller id ends; 'C' itself is not collected.
    canal.TimerDiscagem->Enabled = false;
    // On the record before the log shows it: a line the log has shown is never one the record lacks.
    Registro.Bina(Port, com::Cp1252ToUtf8(canal.Digitos));
    Mensagem(Port, "BINA: " + com::Cp1252ToUtf8(canal.Digitos));
    canal.Digitos = "";
    canal.NumeroCapturado = 1;
  } else {
    canal.Digitos += c;
    // The 5-second wait starts afresh from this character.
    canal.TimerDiscagem->Enabled = false;
    canal.TimerDiscagem->Interval = 5000;
    canal.TimerDiscagem->Enabled = true;
  }
}

void TForm1::DiscagemTimer(TObject *Sender) {
  auto *timer = dynamic_cast<TTimer *>(Sender);
  if (timer == nullptr) return;
  const int Port = timer->Tag;
  if (!PortaValida(Port, "Timer de discagem")) {
    timer->Enabled = false;
    return;
  }
  TCanais &canal = Canais[Port];
  if (canal.TimerDiscagem != timer) {
    // A timer of an earlier start: the port's digits now belong to another session's timer.
    timer->Enabled = false;
    return;
  }
  // A further number in the same call splits the recording (or deletes an unanswered one).
  const bool divide = canal.NumeroCapturado == 1 && canal.Digitos.size() > 2;
  if (divide) {
    VerificaCodigo(Port, qvel->StopRecordFile(static_cast<short>(Port)),
                   "Erro ao parar gravacao - evento Timer.nCod ");
    canal.AcaoAoParar = canal.Estado == 3 ? 2 : 1;
  }
  timer->Enabled = false;
  Registro.NumeroDiscado(Port, com::Cp1252ToUtf8(canal.Digitos));
  Mensagem(Port, "Numero Discado: " + com::Cp1252ToUtf8(canal.Digitos));
  canal.Digitos = "";
  canal.NumeroCapturado = 1;
}
