// Starting and shutting down the telephony driver.
#include <filesystem>

#include "platform/shell/Shell.h"
#include "platform/vcl/SysUtils.h"
#include "recorder/MainWindow.h"

using namespace vcl;

void TForm1::btnStartQuorvelClick(TObject *Sender) {
  (void)Sender;
  const short c = qvel->StartQuorvel();
  qvel->GetErrorText(c, BufferErro);  // also for 0
  if (c != 0) {
    Mensagem(0, "Erro ao Inicializar a Quorvel.Cod." + IntToStr(c) + " (" + TextoDoBuffer(BufferErro) + ") ");
    return;
  }
  Mensagem(0, "Quorvel Inicializada com sucesso");
  Registro.Ligou();

  const std::string separador(1, std::filesystem::path::preferred_separator);
  DirGravacoes = shell::ExecutableFolder().string() + separador + "Gravacoes" + separador;
  std::error_code ignorado;
  if (!std::filesystem::is_directory(DirGravacoes, ignorado)) {
    std::filesystem::create_directory(DirGravacoes, ignorado);  // one level; the result is not examined
  }

  const short n = qvel->GetPortCount();
  if (n <= 0) return;
  int ultima = n;
  if (n > MaxPortas) {
    // The channel table serves MaxPortas ports: the others stay unconfigured.
    Mensagem(0, "A placa tem " + IntToStr(n) + " portas; somente as portas 1 a " + IntToStr(MaxPortas) +
                    " serão configuradas");
    ultima = MaxPortas;
  }

  for (int P = 1; P <= ultima; ++P) {
    const short Port = static_cast<short>(P);
    TCanais &canal = Canais[P];
    canal.AcaoAoParar = 0;
    canal.ParadaPendente = 0;
    canal.Estado = 1;
    canal.Digitos = "";
    canal.TimerDiscagem = new TTimer(this);
    canal.TimerDiscagem->OnTimer = Method(this, &TForm1::DiscagemTimer);
    canal.TimerDiscagem->Enabled = false;
    canal.TimerDiscagem->Tag = P;
    qvel->ConfigurePort(Port, 1, 1);
    VerificaCodigo(P, qvel->SetRecordFormat(Port, 2), "Erro ao setar o formato de gravação.Cod ");
    VerificaCodigo(P, qvel->CreateCallProgress(Port, com::WideString(u"cp_default.cfg")),
                   "Erro ao criar thread de callprogress.Cod ");
    VerificaCodigo(P, qvel->EnableCallProgress(Port, 1), "Erro ao habilitar a thread de callprogress.Cod ");
    VerificaCodigo(P, qvel->EnableInputBuffer(Port, chkAGC->Checked ? 1 : 0),
                   "Erro ao habilitar a thread de InputBuffer.Cod ");
    const int limiar = LeNumero(txtLimiarSilencio);
    qvel->SetSilenceThreshold(Port, static_cast<short>(limiar));  // the low 16 bits; not examined
    VerificaCodigo(P, qvel->EnableSilenceDetection(Port, 10, 10), "Erro ao iniciar a monitoração.nCod ");
  }
}

void TForm1::btnShutDownQuorvelClick(TObject *Sender) {
  (void)Sender;
  const short n = qvel->GetPortCount();
  for (int P = 1; P <= n; ++P) {
    const short Port = static_cast<short>(P);
    VerificaCodigo(P, qvel->DisableInputBuffer(Port), "Erro ao desabilitar a thread de InputBuffer.nCod ");
    VerificaCodigo(P, qvel->DisableCallProgress(Port), "Erro ao desabilitar a thread de callprogress.nCod ");
    VerificaCodigo(P, qvel->DestroyCallProgress(Port), "Erro ao destruir a thread de callprogress.nCod ");
  }
  const short c = qvel->ShutdownQuorvel();
  if (c != 0) {
    Mensagem(0, "Erro ao Finalizar a Quorvel.Cod." + IntToStr(c));
  } else {
    Mensagem(0, "Quorvel Finalizada com sucesso");
  }
  // The ports are out of supervision: their calls end (once the recordings the shutdown closes have stopped).
  Registro.Desligou();
}
