// Line supervision: each handler's whole sequence of calls and log lines, and the channel record after it.
#include "tests/recorder/RecorderFixture.h"

namespace recordertest {
namespace {

namespace id = quorvelLib_TLB::dispid;
using Journal = std::vector<std::string>;

class SupervisionTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    StartDriver(4);
  }
  // Port 2 in a given state; recording or not.
  void Port2(int estado, bool recording, int acao = 0, int parada = 0) {
    Form1->Canais[2].Estado = estado;
    Form1->Canais[2].AcaoAoParar = acao;
    Form1->Canais[2].ParadaPendente = parada;
    Form1->Canais[2].NumeroCapturado = 1;
    control->recording[2] = recording ? -1 : 0;  // any value but 0 counts as recording
  }
  Journal Event(int dispid, std::vector<Variant> extra = {}) {
    std::vector<Variant> args{I2(2)};
    args.insert(args.end(), extra.begin(), extra.end());
    Raise(dispid, args);
    return Take();
  }
  std::string L(const std::string &text) { return Line(2, text); }
};

// The calls of VoltaInicio for port 2, every call succeeding.
const Journal kVoltaInicio = {"DisableCallProgress(2)", "EnableCallProgress(2, 1)",
                              "DisableSilenceDetection(2)", "EnableSilenceDetection(2, 10, 10)",
                              "DisableAnswerDetection(2)"};
const Journal kChamando = {"DisableSilenceDetection(2)", "EnableSilenceDetection(2, 8000, 1)",
                           "EnableAnswerDetection(2)"};

Journal operator+(Journal a, const Journal &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SupervisionTest, RingStopsARunningRecordingAndChoosesTheActionFromTheState) {
  const Journal rearm = {L("Ring..."),
                         L(" Ligação Entrante"),
                         "DisableAnswerDetection(2)",
                         "DisableCallProgress(2)",
                         "EnableCallProgress(2, 4)",
                         "DisableSilenceDetection(2)",
                         "EnableSilenceDetection(2, 8000, 1)",
                         "IsRecording(2)"};
  struct Case {
    const char *what;
    int estado;
    bool recording;
    Journal tail;
    int acao, parada;
  } cases[] = {
      {"idle, not recording", 1, false, {}, 1, 0},
      {"unanswered call, not recording", 3, false, {}, 2, 0},
      {"unanswered call being recorded", 3, true, {"StopRecordFile(2)"}, 2, 1},
      {"answered call being recorded", 4, true, {"StopRecordFile(2)"}, 1, 1},
      {"incoming call being recorded", 0, true, {"StopRecordFile(2)"}, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Port2(c.estado, c.recording);
    EXPECT_EQ(Event(kRing), rearm + c.tail);
    EXPECT_EQ(Form1->Canais[2].AcaoAoParar, c.acao);
    EXPECT_EQ(Form1->Canais[2].ParadaPendente, c.parada);
    EXPECT_EQ(Form1->Canais[2].Estado, 0);
    EXPECT_EQ(Form1->Canais[2].Sentido, "E");
  }
}

TEST_F(SupervisionTest, RingLogsEveryFailingCodeAndSetsThePendingStopAfterTheStopReturned) {
  Port2(4, true);
  control->defaultCodes = {{id::DisableAnswerDetection, -1}, {id::DisableCallProgress, -2},
                           {id::EnableCallProgress, -3},     {id::DisableSilenceDetection, -4},
                           {id::EnableSilenceDetection, -5}, {id::StopRecordFile, -6}};
  int paradaDuringStop = -1;
  control->onCall = [&, previous = control->onCall](const testsupport::CallRecord &call) {
    if (call.dispid == id::StopRecordFile) paradaDuringStop = Form1->Canais[2].ParadaPendente;
    previous(call);
  };
  EXPECT_EQ(Event(kRing),
            (Journal{L("Ring..."), L(" Ligação Entrante"), "DisableAnswerDetection(2)",
                     L("Erro ao desabilitar deteccao de atendimento.nCod -1"), "DisableCallProgress(2)",
                     L("Erro ao desabilitar supervisao de linha - Ring.nCod -2"), "EnableCallProgress(2, 4)",
                     L("Erro ao habilitar supervisao de linha - Ring.nCod -3"), "DisableSilenceDetection(2)",
                     L("Erro ao desabilitar deteccao de silencio. - Ring.nCod -4"),
                     "EnableSilenceDetection(2, 8000, 1)",
                     L("Erro ao habilitar deteccao de silencio. - Ring.nCod -5"), "IsRecording(2)",
                     "StopRecordFile(2)", L(" Erro ao parar gravação no evento de Ring.nCod -6")}));
  EXPECT_EQ(paradaDuringStop, 0);
  EXPECT_EQ(Form1->Canais[2].ParadaPendente, 1);
  EXPECT_EQ(Form1->Canais[2].Estado, 0);
}

TEST_F(SupervisionTest, ABadMaximumSilenceEndsTheRingAndTheAnswerAtTheirReading) {
  Type(Form1->txtTempoMaximoSilencio, "oito");
  Take();
  dialogs.clear();
  Port2(3, true, 0);
  EXPECT_EQ(Event(kRing),
            (Journal{L("Ring..."), L(" Ligação Entrante"), "DisableAnswerDetection(2)",
                     "DisableCallProgress(2)", "EnableCallProgress(2, 4)", "DisableSilenceDetection(2)"}));
  EXPECT_EQ(Form1->Canais[2].AcaoAoParar, 0);
  EXPECT_EQ(Form1->Canais[2].Estado, 3);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "'oito' is not a valid integer value.");

  EXPECT_EQ(Event(kAnswer, {I2(1)}), (Journal{L("AnswerDetected"), "DisableCallProgress(2)",
                                              "EnableCallProgress(2, 4)", "DisableSilenceDetection(2)"}));
  EXPECT_EQ(Form1->Canais[2].Estado, 4);

  // Chamando catches it: calling logs its line after the one call made, and the state stays.
  Port2(1, false);
  EXPECT_EQ(Event(kCalling), (Journal{L("Calling..."), "DisableSilenceDetection(2)",
                                      L("Erro na funcao Chamando no evento de calling")}));
  EXPECT_EQ(Form1->Canais[2].Estado, 1);
  EXPECT_EQ(dialogs.size(), 2u);
}

TEST_F(SupervisionTest, CallingAndDialToneArmTheCallThroughChamando) {
  Port2(1, false);
  EXPECT_EQ(Event(kCalling), (Journal{L("Calling...")} + kChamando));
  EXPECT_EQ(Form1->Canais[2].Estado, 3);

  // A dial tone during a recording stops it to start the next file; the pending flag stays as it was.
  Port2(4, true, 0, 0);
  control->defaultCodes[id::StopRecordFile] = 12;
  EXPECT_EQ(Event(kDialTone), (Journal{L("DialToneDetected"), L("Ligação de Saída")} + kChamando +
                               Journal{"IsRecording(2)", "StopRecordFile(2)",
                                       L("Erro ao parar gravacao evento DialToneDetected.nCod 12")}));
  EXPECT_EQ(Form1->Canais[2].Estado, 3);
  EXPECT_EQ(Form1->Canais[2].AcaoAoParar, 1);
  EXPECT_EQ(Form1->Canais[2].ParadaPendente, 0);
  EXPECT_EQ(Form1->Canais[2].Sentido, "S");

  Port2(1, false, 2);
  EXPECT_EQ(Event(kDialTone),
            (Journal{L("DialToneDetected"), L("Ligação de Saída")} + kChamando + Journal{"IsRecording(2)"}));
  EXPECT_EQ(Form1->Canais[2].AcaoAoParar, 2);  // only a stop sets it
}

TEST_F(SupervisionTest, AnswerSetsTheStateEvenWhenEveryCallFails) {
  Port2(3, true);
  control->defaultCodes = {{id::DisableCallProgress, -1},
                           {id::EnableCallProgress, -2},
                           {id::DisableSilenceDetection, -3},
                           {id::EnableSilenceDetection, -4}};
  EXPECT_EQ(
      Event(kAnswer, {I2(7)}),
      (Journal{L("AnswerDetected"), "DisableCallProgress(2)", L("Erro ao desabilitar callprogress.nCod -1"),
               "EnableCallProgress(2, 4)", L("Erro ao habilitar callprogress - Answer.nCod -2"),
               "DisableSilenceDetection(2)", L("Erro ao desabilitar deteccao de silencio. - Answer.nCod -3"),
               "EnableSilenceDetection(2, 8000, 1)",
               L("Erro ao habilitar deteccao de silencio. - Answer.nCod -4")}));
  EXPECT_EQ(Form1->Canais[2].Estado, 4);
}

TEST_F(SupervisionTest, BusyAndFaxActOnlyOnARecordingPort) {
  for (int event : {kBusy, kFax}) {
    Port2(3, false, 0, 0);
    EXPECT_EQ(Event(event), Journal{"IsRecording(2)"});
    EXPECT_EQ(Form1->Canais[2].Estado, 3);
    EXPECT_EQ(Form1->Canais[2].AcaoAoParar, 0);
    EXPECT_EQ(Form1->Canais[2].ParadaPendente, 0);
  }

  struct Case {
    const char *what;
    int event, estado, acaoBefore;
    short stopCode;
    Journal head;
    int acao;
  } cases[] = {
      {"busy on an unanswered call",
       kBusy,
       3,
       0,
       0,
       {"IsRecording(2)", "StopRecordFile(2)", L(" Parou gravação no evento de Ocupado")},
       2},
      {"busy on an answered call",
       kBusy,
       4,
       0,
       0,
       {"IsRecording(2)", "StopRecordFile(2)", L(" Parou gravação no evento de Ocupado")},
       1},
      {"busy whose stop fails",
       kBusy,
       4,
       0,
       -2,
       {"IsRecording(2)", "StopRecordFile(2)", L(" Erro ao parar gravação no evento de Ocupado.nCod -2")},
       1},
      {"fax keeps the action",
       kFax,
       3,
       0,
       0,
       {"IsRecording(2)", "StopRecordFile(2)", L(" Parou gravação no evento de Fax")},
       0},
      {"fax whose stop fails",
       kFax,
       4,
       2,
       9,
       {"IsRecording(2)", "StopRecordFile(2)", L(" Erro ao parar gravação no evento de Fax.nCod 9")},
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Port2(c.estado, true, c.acaoBefore, 0);
    control->defaultCodes[id::StopRecordFile] = c.stopCode;
    EXPECT_EQ(Event(c.event), c.head + kVoltaInicio);
    EXPECT_EQ(Form1->Canais[2].AcaoAoParar, c.acao);
    EXPECT_EQ(Form1->Canais[2].ParadaPendente, 1);
    EXPECT_EQ(Form1->Canais[2].Estado, 1);
    EXPECT_EQ(Form1->Canais[2].NumeroCapturado, 0);
  }
}

TEST_F(SupervisionTest, FaxSetsThePendingStopBeforeTheStopAndBusyAfterIt) {
  for (int event : {kFax, kBusy}) {
    Port2(4, true);
    int seen = -1;
    auto previous = control->onCall;
    control->onCall = [&](const testsupport::CallRecord &call) {
      if (call.dispid == id::StopRecordFile) seen = Form1->Canais[2].ParadaPendente;
      previous(call);
    };
    Event(event);
    control->onCall = previous;
    EXPECT_EQ(seen, event == kFax ? 1 : 0);
  }
}

TEST_F(SupervisionTest, VoltaInicioLogsFailuresYetSucceedsAndOnlyAnExceptionFailsIt) {
  Port2(4, true);
  control->defaultCodes = {{id::DisableCallProgress, -1},
                           {id::EnableCallProgress, -2},
                           {id::DisableSilenceDetection, -3},
                           {id::EnableSilenceDetection, -4},
                           {id::DisableAnswerDetection, -5}};
  EXPECT_EQ(Event(kFax),
            (Journal{"IsRecording(2)", "StopRecordFile(2)", L(" Parou gravação no evento de Fax"),
                     "DisableCallProgress(2)", L("Erro ao desabilitar callprogress.nCod -1"),
                     "EnableCallProgress(2, 1)", L("Erro ao habilitar callprogress.nCod -2"),
                     "DisableSilenceDetection(2)", L("Erro ao desabilitar deteccao de silencio.nCod -3"),
                     "EnableSilenceDetection(2, 10, 10)", L("Erro ao habilitar deteccao de silencio.nCod -4"),
                     "DisableAnswerDetection(2)", L("Erro ao desabilitar deteccao de atendimento.nCod -5")}));
  EXPECT_EQ(Form1->Canais[2].Estado, 1);

  // A control call that raises inside VoltaInicio: the rest is skipped, the state stays, one line is logged.
  control->defaultCodes.clear();
  control->raises[id::EnableCallProgress] = "Falha interna";
  Port2(4, true);
  EXPECT_EQ(Event(kBusy),
            (Journal{"IsRecording(2)", "StopRecordFile(2)", L(" Parou gravação no evento de Ocupado"),
                     "DisableCallProgress(2)", "EnableCallProgress(2, 1)", L("Erro na funcao VoltaInicio")}));
  EXPECT_EQ(Form1->Canais[2].Estado, 4);
  EXPECT_EQ(Form1->Canais[2].NumeroCapturado, 0);
  EXPECT_TRUE(dialogs.empty());  // caught, not reported
}

TEST_F(SupervisionTest, EventsForPortsOutsideTheTableAreLoggedAndIgnored) {
  for (int port : {0, 61, -1, 32767}) {
    Raise(kRing, {I2(port)});
    EXPECT_EQ(Take(), (Journal{Line(0, "Evento de Ring ignorado: porta " + std::to_string(port) +
                                           " fora da faixa de 1 a 60")}));
  }
  Raise(kAnswer, {I2(99), I2(1)});
  Raise(kBusy, {I2(99)});
  EXPECT_EQ(Take(), (Journal{Line(0, "Evento de Answer ignorado: porta 99 fora da faixa de 1 a 60"),
                             Line(0, "Evento de Ocupado ignorado: porta 99 fora da faixa de 1 a 60")}));
  EXPECT_TRUE(dialogs.empty());
}

}  // namespace
}  // namespace recordertest
