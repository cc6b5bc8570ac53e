// The channel table: for every port the state that the handlers share from one event to the next, and
// the application-wide recording values, held by the main window as the recorder's one state.
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <string>

#include "platform/vcl/ExtCtrls.h"
#include "recorder/LogEcho.h"
#include "recorder/RegistroDeChamadas.h"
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
  // The port's call as the record of calls follows it, from its first sign to its end; none between calls.
  std::shared_ptr<registro::Chamada> Chamada;
  // The call in which the number being collected in Digitos began: the number is that call's, also when it is
  // logged after the port left the call.
  std::shared_ptr<registro::Chamada> ChamadaDosDigitos;
  // The call a busy or fax tone ended, for the short wait in which the tone's audio is still its recording.
  std::shared_ptr<registro::Chamada> ChamadaDoTom;
  // The port's recordings that were started and whose OnRecordStop has not arrived yet, oldest first: each
  // OnRecordStop keeps or deletes the first of them, the recording that stopped.
  std::deque<registro::EmGravacao> ArquivosEmGravacao;
};

// Ports are numbered from 1: record 0 is never used, and the table serves every port the control has.
constexpr int MaxPortas = quorvelLib_TLB::MaxPorts;

// The recording names handed out within the current second: a name is never given twice.
struct TNomesDados {
  std::string Carimbo;              // the second the names below were made in
  std::set<std::string> DoSegundo;  // the names made within it
};

// Everything the recorder keeps from one event to the next: the channel table, the application-wide values,
// the names handed out, the call register and where the log's lines go besides the window. The main window
// is one; its handlers reach this state through the window.
struct TEstadoDoGravador {
  TCanais Canais[MaxPortas + 1];
  std::string DirGravacoes;                        // the recordings folder, with its trailing separator
  std::string ArquivoAtual;                        // the most recently named recording file, for all ports
  quorvelLib_TLB::TTextBuffer BufferErro = {};     // receives the control's error texts
  TNomesDados NomesDados;                          // kept so that names stay apart
  registro::TRegistroDeChamadas Registro{Canais};  // the call register, over the channel table
  TEcoDoLog EcoDoLog;                              // empty: the log's lines stay in the window
};

// The text a control wrote into a buffer: up to its first zero byte, at most the whole buffer, read as
// Windows-1252.
std::string TextoDoBuffer(const quorvelLib_TLB::TTextBuffer &Buffer);
