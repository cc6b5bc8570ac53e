// The channel table: for every port the state that the handlers share from one event to the next, and
// the application-wide recording values.
#pragma once

#include <deque>
#include <string>

#include "platform/vcl/ExtCtrls.h"
#include "telephony/quorvelLib_TLB.h"

struct TCanais {
  std::string Sentido;     // "E" incoming, "S" outgoing: direction of the port's latest call
  int TempoGravado = 0;    // seconds last reported by OnRecording for the running recording
  int ParadaPendente = 0;  // 1 from a stop request until OnRecordStop
  int AcaoAoParar = 0;     // at OnRecordStop: 0 back to monitoring, 1 start the next file, 2 delete
  int Estado = 0;          // 0 incoming call, 1 idle, 3 call in progress, 4 answered
  std::string Digitos;     // the number being collected (single-byte characters)
  vcl::TTimer *TimerDiscagem = nullptr;  // the port's dial timer, owned by the main window
  int NumeroCapturado = 0;               // 1 once a number was logged since the line last became idle
  // The files of the port's recordings that were started and whose OnRecordStop has not arrived yet,
  // oldest first: each OnRecordStop keeps or deletes the first of them, the file of the recording that
  // stopped.
  std::deque<std::string> ArquivosEmGravacao;
};

// Ports are numbered from 1: record 0 is never used, and the table serves at most 60 ports.
constexpr int MaxPortas = 60;
extern TCanais Canais[MaxPortas + 1];

extern std::string DirGravacoes;                // the recordings folder, with its trailing separator
extern std::string ArquivoAtual;                // the most recently named recording file, for all ports
extern quorvelLib_TLB::TTextBuffer BufferErro;  // receives the control's error texts

// The text a control wrote into a buffer: up to its first zero byte, at most the whole buffer, read as
// Windows-1252.
std::string TextoDoBuffer(const quorvelLib_TLB::TTextBuffer &Buffer);

// Forgets the recording names handed out so far (they are remembered to keep names apart).
void EsqueceNomesDados();

// Returns every record and the three values to their state at program load.
void ReiniciaTabelaDeCanais();
