// The recording cycle: audio on an idle line starts a file, silence ends it, and the stop of a recording
// keeps or deletes its file and either starts the next file or returns the port to monitoring.
#include <filesystem>

#include "platform/com/WideString.h"
#include "platform/naming/RecordingName.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/SysUtils.h"
#include "recorder/MainWindow.h"

using namespace vcl;

namespace {

bool NomeEmUso(const TNomesDados &dados, const std::string &nome) {
  std::error_code ignorado;
  return dados.DoSegundo.count(nome) > 0 || std::filesystem::exists(nome, ignorado);
}

}  // namespace

void TForm1::NovoNomeDeArquivo() {
  const std::string carimbo = FormatDateTime("yyyymmddhhmmss", timing::CurrentClock().WallNow());
  if (carimbo != NomesDados.Carimbo) {
    NomesDados.Carimbo = carimbo;
    NomesDados.DoSegundo.clear();
  }
  std::string nome = DirGravacoes + naming::RecordingName(carimbo);
  // A second name within the same second, or a name already on disk, gets a distinguishing suffix.
  for (int n = 2; NomeEmUso(NomesDados, nome); ++n) nome = DirGravacoes + naming::RecordingName(carimbo, n);
  NomesDados.DoSegundo.insert(nome);
  ArquivoAtual = nome;
}

void TForm1::qvelSilenceDetected(TObject *ASender, short Port, short State) {
  (void)ASender;
  if (!PortaValida(Port, "Evento de Silencio")) return;
  TCanais &canal = Canais[Port];
  if (State == 1) {
    if (qvel->IsRecording(Port)) {
      VerificaCodigo(Port, qvel->StopRecordFile(Port), " Erro ao parar gravação no evento de Silencio.nCod ");
      canal.ParadaPendente = 1;
      if (canal.Estado == 3) canal.AcaoAoParar = 2;
    }
    if (canal.Estado != 1) {
      canal.Estado = 1;
      VoltaInicio(Port);  // its result is not examined
    }
    return;
  }

  if (canal.Estado == 1) {
    if (!Chamando(Port)) Mensagem(Port, "Erro na funcao Chamando no evento de silencio(AUDIO)");
  }
  if (qvel->IsRecording(Port)) return;
  NovoNomeDeArquivo();
  if (canal.ParadaPendente == 1) {
    canal.AcaoAoParar = 1;  // the stop's OnRecordStop starts the next file
    return;
  }
  const short c = qvel->RecordFile(Port, com::WideString::FromUtf8(ArquivoAtual), com::WideString());
  if (c == 0) Registro.Iniciou(Port, ArquivoAtual, TempoMinimoParaORegistro());
  Mensagem(Port, "SilenceDetected - RecordFile");
  if (c != 0) Mensagem(Port, "Erro ao iniciar gravação no evento de Silencio.nCod " + IntToStr(c));
}

void TForm1::qvelRecording(TObject *ASender, short Port, int ElapsedTime) {
  (void)ASender;
  if (!PortaValida(Port, "Evento de Gravacao")) return;
  Mensagem(Port, " Gravando....");
  Canais[Port].TempoGravado = ElapsedTime;
  Registro.Gravando(Port);
}

void TForm1::qvelRecordStop(TObject *ASender, short Port, short StopStatus) {
  (void)ASender;
  if (!PortaValida(Port, "Evento de Fim de Gravacao")) return;
  TCanais &canal = Canais[Port];
  Mensagem(Port, "Parou gravação");
  // The file of the recording that stopped; none when the port started no recording.
  registro::EmGravacao parada;
  if (!canal.ArquivosEmGravacao.empty()) {
    parada = std::move(canal.ArquivosEmGravacao.front());
    canal.ArquivosEmGravacao.pop_front();
  }
  const std::string &arquivo = parada.arquivo;
  canal.ParadaPendente = 0;
  const int minimo = LeNumero(txtTempoMinimoGravacao);
  const bool apaga = canal.TempoGravado < minimo || canal.AcaoAoParar == 2;
  registro::DestinoDoArquivo destino = registro::DestinoDoArquivo::Mantido;
  if (apaga) {
    std::error_code ignorado;  // the outcome of the deletion is not logged; the record of calls notes it
    if (!arquivo.empty()) std::filesystem::remove(arquivo, ignorado);
    destino = !arquivo.empty() && std::filesystem::exists(arquivo, ignorado)
                  ? registro::DestinoDoArquivo::FalhaAoApagar
                  : registro::DestinoDoArquivo::Apagado;
  }
  if (!arquivo.empty()) Registro.Parou(Port, parada, StopStatus, canal.TempoGravado, destino);
  canal.TempoGravado = 0;
  VerificaCodigo(Port, qvel->DisableAnswerDetection(Port),
                 "Erro ao desabilitar deteccao de atendimento - RecordStop.nCod ");
  if (canal.AcaoAoParar == 1) {
    VerificaCodigo(Port, qvel->DisableSilenceDetection(Port),
                   "Erro ao desabilitar deteccao de silencio no evento de RecordStop.nCod ");
    VerificaCodigo(Port, qvel->EnableSilenceDetection(Port, TempoMaximoSilencioMs(), 1),
                   "Erro ao habilitar deteccao de silencio no evento de RecordStop.nCod ");
    NovoNomeDeArquivo();
    const short c = qvel->RecordFile(Port, com::WideString::FromUtf8(ArquivoAtual), com::WideString());
    if (c == 0) Registro.Iniciou(Port, ArquivoAtual, minimo);
    Mensagem(Port, "RecordFile evento de recordstop");
    if (c != 0) {
      Mensagem(Port, " Erro ao iniciar gravação no evento de RecordStop.nCod " + IntToStr(c));
    } else {
      Mensagem(Port, " Iniciou gravação no evento de RecordStop");
    }
  } else {
    VerificaCodigo(Port, qvel->DisableSilenceDetection(Port),
                   "Erro ao desabilitar deteccao de silencio no evento de RecordStop.nCod ");
    VerificaCodigo(Port, qvel->EnableSilenceDetection(Port, 10, 10),
                   "Erro ao habilitar deteccao de silencio no evento de RecordStop.nCod ");
  }
  canal.AcaoAoParar = 0;
}
