// The recording settings: the fields are the settings, read and converted at the moment of use.
#include "platform/vcl/SysUtils.h"
#include "recorder/MainWindow.h"

using namespace vcl;

int TForm1::LeNumero(TEdit *Campo) {
  return StrToInt(Campo->Text);
}

int TForm1::TempoMinimoParaORegistro() noexcept {
  try {
    return LeNumero(txtTempoMinimoGravacao);
  } catch (...) {
    return 0;  // a field that is not a number is reported where the window reads it for its rules
  }
}

int TForm1::TempoMaximoSilencioMs() {
  // Seconds times 1000 as a signed 32-bit integer, wrapping as the framework's integers do.
  return static_cast<int>(static_cast<unsigned>(LeNumero(txtTempoMaximoSilencio)) * 1000u);
}

void TForm1::txtTempoMaximoSilencioChange(TObject *Sender) {
  (void)Sender;
  if (txtTempoMaximoSilencio->Text == "") txtTempoMaximoSilencio->Text = "0";  // runs this handler, nested
  const int minimo = LeNumero(txtTempoMinimoGravacao);
  const int maximo = LeNumero(txtTempoMaximoSilencio);
  if (maximo >= minimo) ShowMessage("O tempo mínimo de gravação tem que ser maior que o tempo de silêncio");
}

void TForm1::txtTempoMinimoGravacaoChange(TObject *Sender) {
  (void)Sender;
  if (txtTempoMinimoGravacao->Text == "") txtTempoMinimoGravacao->Text = "0";  // runs this handler, nested
  const int minimo = LeNumero(txtTempoMinimoGravacao);
  const int maximo = LeNumero(txtTempoMaximoSilencio);
  if (maximo >= minimo) ShowMessage("O tempo mínimo de gravação tem que ser maior que o tempo de silêncio");
}

void TForm1::chkAGCClick(TObject *Sender) {
  (void)Sender;
  const short n = qvel->GetPortCount();
  if (n <= 0) return;
  for (int Port = 1; Port <= n; ++Port) {
    // Every result is ignored.
    if (chkAGC->Checked) {
      qvel->EnableInputBuffer(static_cast<short>(Port), 1);
    } else {
      qvel->EnableInputBuffer(static_cast<short>(Port), 0);
    }
  }
}
