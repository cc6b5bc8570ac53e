// The recording cycle: audio starts a file, silence stops it, and the record stop keeps or deletes the
// file of the recording that stopped and starts the next file or returns the port to monitoring.
#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "tests/recorder/RecorderFixture.h"

namespace recordertest {
namespace {

namespace fs = std::filesystem;
namespace id = quorvelLib_TLB::dispid;
using Journal = std::vector<std::string>;

Journal operator+(Journal a, const Journal &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Journal kVoltaInicio = {"DisableCallProgress(2)", "EnableCallProgress(2, 1)",
                              "DisableSilenceDetection(2)", "EnableSilenceDetection(2, 10, 10)",
                              "DisableAnswerDetection(2)"};
const Journal kChamando = {"DisableSilenceDetection(2)", "EnableSilenceDetection(2, 8000, 1)",
                           "EnableAnswerDetection(2)"};
const Journal kBackToMonitoring = {"DisableAnswerDetection(2)", "DisableSilenceDetection(2)",
                                   "EnableSilenceDetection(2, 10, 10)"};

class RecordingCycleTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    StartDriver(4);
    fs::remove_all(Form1->DirGravacoes);
    fs::create_directory(Form1->DirGravacoes);
  }
  void Port2(int estado, bool recording, int acao = 0, int parada = 0) {
    Form1->Canais[2].Estado = estado;
    Form1->Canais[2].AcaoAoParar = acao;
    Form1->Canais[2].ParadaPendente = parada;
    control->recording[2] = recording ? 1 : 0;
  }
  Journal Silence(int port = 2) {
    Raise(kSilence, {I2(port), I2(1)});
    return Take();
  }
  Journal Audio(int port = 2, int state = 0) {
    Raise(kSilence, {I2(port), I2(state)});
    return Take();
  }
  Journal Seconds(int port, int seconds) {
    Raise(kRecording, {I2(port), Variant::I4(seconds)});
    return Take();
  }
  Journal Stop(int port = 2) {
    Raise(kRecordStop, {I2(port), I2(0)});
    return Take();
  }
  // Delivers what the control posted (the test control posts OnRecordStop after a stop).
  Journal Deliver() {
    QCoreApplication::sendPostedEvents();
    return Take();
  }
  std::string L(const std::string &text, int port = 2) { return Line(port, text); }
  static std::string Name(const std::string &suffix = "") {
    return Form1->DirGravacoes + "Gravacao_20240303090507" + suffix + ".wav";
  }
  static std::string RecordCall(int port, const std::string &file) {
    return "RecordFile(" + std::to_string(port) + ", \"" + file + "\", \"\")";
  }
  static void Touch(const std::string &file) { std::ofstream(file) << "audio"; }
};

TEST_F(RecordingCycleTest, SilenceStopsTheRecordingAndReturnsTheLineToIdle) {
  struct Case {
    const char *what;
    int estado, acao;
    bool recording;
    short stopCode;
    Journal journal;
    int acaoAfter, paradaAfter;
  } cases[] = {
      {"idle, not recording: nothing at all", 1, 0, false, 0, {"IsRecording(2)"}, 0, 0},
      {"idle, recording: stop, no VoltaInicio", 1, 0, true, 0, {"IsRecording(2)", "StopRecordFile(2)"}, 0, 1},
      {"unanswered: the file is to be deleted", 3, 0, true, 0,
       Journal{"IsRecording(2)", "StopRecordFile(2)"} + kVoltaInicio, 2, 1},
      {"answered: the action stays", 4, 0, true, 0,
       Journal{"IsRecording(2)", "StopRecordFile(2)"} + kVoltaInicio, 0, 1},
      {"after a ring: the action stays", 0, 1, true, 0,
       Journal{"IsRecording(2)", "StopRecordFile(2)"} + kVoltaInicio, 1, 1},
      {"a failed stop still marks the stop pending", 3, 0, true, -3,
       Journal{"IsRecording(2)", "StopRecordFile(2)",
               L(" Erro ao parar gravação no evento de Silencio.nCod -3")} +
           kVoltaInicio,
       2, 1},
      {"not recording during a call: back to idle", 4, 0, false, 0, Journal{"IsRecording(2)"} + kVoltaInicio,
       0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Port2(c.estado, c.recording, c.acao);
    control->defaultCodes[id::StopRecordFile] = c.stopCode;
    EXPECT_EQ(Silence(), c.journal);
    EXPECT_EQ(Form1->Canais[2].AcaoAoParar, c.acaoAfter);
    EXPECT_EQ(Form1->Canais[2].ParadaPendente, c.paradaAfter);
    EXPECT_EQ(Form1->Canais[2].Estado, 1);
  }
}

TEST_F(RecordingCycleTest, AudioOnAnIdleLineStartsARecording) {
  for (int state : {2, -1}) {  // any State but 1 is audio
    SCOPED_TRACE(state);
    Port2(1, false);
    Audio(2, state);
    EXPECT_EQ(Form1->Canais[2].Estado, 3);
  }
  Clock().Advance(1000);
  Port2(1, false);
  const std::string name = Form1->DirGravacoes + "Gravacao_20240303090508.wav";
  EXPECT_EQ(Audio(),
            (kChamando + Journal{"IsRecording(2)", RecordCall(2, name), L("SilenceDetected - RecordFile")}));
  EXPECT_EQ(Form1->Canais[2].Estado, 3);
  EXPECT_EQ(Form1->ArquivoAtual, name);

  // While recording: only Chamando when idle, nothing otherwise.
  Port2(1, true);
  EXPECT_EQ(Audio(), kChamando + Journal{"IsRecording(2)"});
  Port2(4, true);
  EXPECT_EQ(Audio(), Journal{"IsRecording(2)"});
  EXPECT_EQ(Form1->Canais[2].Estado, 4);
}

TEST_F(RecordingCycleTest, AudioWhileAStopIsPendingLeavesTheNextFileToTheRecordStop) {
  Port2(3, false, 2, 1);
  EXPECT_EQ(Audio(), Journal{"IsRecording(2)"});
  EXPECT_EQ(Form1->Canais[2].AcaoAoParar, 1);  // even from 2
  EXPECT_EQ(Form1->ArquivoAtual, Name());      // a name was built all the same
}

TEST_F(RecordingCycleTest, AFailedRecordFileKeepsTheNameAndTheNextAudioTriesAgain) {
  Port2(1, false);
  control->Script(id::RecordFile, {-4});
  EXPECT_EQ(Audio(),
            (kChamando + Journal{"IsRecording(2)", RecordCall(2, Name()), L("SilenceDetected - RecordFile"),
                                 L("Erro ao iniciar gravação no evento de Silencio.nCod -4")}));
  EXPECT_EQ(Form1->ArquivoAtual, Name());
  EXPECT_TRUE(Form1->Canais[2].ArquivosEmGravacao.empty());  // no recording runs, no OnRecordStop follows
  Clock().Advance(1000);
  EXPECT_EQ(Audio(),
            (Journal{"IsRecording(2)", RecordCall(2, Form1->DirGravacoes + "Gravacao_20240303090508.wav"),
                     L("SilenceDetected - RecordFile")}));
}

TEST_F(RecordingCycleTest, AFailedChamandoIsLoggedAndTheRecordingStartsAllTheSame) {
  Type(Form1->txtTempoMaximoSilencio, "8s");
  Take();
  dialogs.clear();
  Port2(1, false);
  EXPECT_EQ(Audio(),
            (Journal{"DisableSilenceDetection(2)", L("Erro na funcao Chamando no evento de silencio(AUDIO)"),
                     "IsRecording(2)", RecordCall(2, Name()), L("SilenceDetected - RecordFile")}));
  EXPECT_EQ(Form1->Canais[2].Estado, 1);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(RecordingCycleTest, RecordingEventsKeepTheElapsedSeconds) {
  EXPECT_EQ(Seconds(2, 5), Journal{L(" Gravando....")});
  EXPECT_EQ(Seconds(2, 41), Journal{L(" Gravando....")});
  EXPECT_EQ(Form1->Canais[2].TempoGravado, 41);
}

TEST_F(RecordingCycleTest, RecordStopKeepsOrDeletesTheFileByLengthAndAction) {
  struct Case {
    const char *what;
    int seconds;  // -1: no OnRecording at all
    int acao;
    bool kept;
  } cases[] = {
      {"as long as the minimum: kept", 12, 0, true},       {"one second less: deleted", 11, 0, false},
      {"no OnRecording: length 0, deleted", -1, 0, false}, {"long but unanswered: deleted", 40, 2, false},
      {"long, back to monitoring: kept", 40, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Clock().Advance(1000);  // a new name for every case
    Port2(1, false);
    Audio();
    const std::string file = Form1->ArquivoAtual;
    Touch(file);
    if (c.seconds >= 0) Seconds(2, c.seconds);
    Form1->Canais[2].AcaoAoParar = c.acao;
    Form1->Canais[2].ParadaPendente = 1;
    EXPECT_EQ(Stop(), Journal{L("Parou gravação")} + kBackToMonitoring);
    EXPECT_EQ(fs::exists(file), c.kept);
    EXPECT_EQ(Form1->Canais[2].TempoGravado, 0);
    EXPECT_EQ(Form1->Canais[2].ParadaPendente, 0);
    EXPECT_EQ(Form1->Canais[2].AcaoAoParar, 0);
  }
}

TEST_F(RecordingCycleTest, RecordStopWithActionOneStartsTheNextFileAtOnce) {
  Port2(4, false);
  Audio();
  Touch(Form1->ArquivoAtual);
  Seconds(2, 30);
  Form1->Canais[2].AcaoAoParar = 1;
  EXPECT_EQ(Stop(),
            (Journal{L("Parou gravação"), "DisableAnswerDetection(2)", "DisableSilenceDetection(2)",
                     "EnableSilenceDetection(2, 8000, 1)", RecordCall(2, Name("_2")),
                     L("RecordFile evento de recordstop"), L(" Iniciou gravação no evento de RecordStop")}));
  EXPECT_EQ(Form1->ArquivoAtual, Name("_2"));
  EXPECT_EQ(Form1->Canais[2].AcaoAoParar, 0);
  EXPECT_TRUE(fs::exists(Name()));

  // Every failing call of the record stop is logged with its own text.
  control->defaultCodes = {{id::DisableAnswerDetection, -1},
                           {id::DisableSilenceDetection, -2},
                           {id::EnableSilenceDetection, -3},
                           {id::RecordFile, -4}};
  Form1->Canais[2].AcaoAoParar = 1;
  EXPECT_EQ(Stop(), (Journal{L("Parou gravação"), "DisableAnswerDetection(2)",
                             L("Erro ao desabilitar deteccao de atendimento - RecordStop.nCod -1"),
                             "DisableSilenceDetection(2)",
                             L("Erro ao desabilitar deteccao de silencio no evento de RecordStop.nCod -2"),
                             "EnableSilenceDetection(2, 8000, 1)",
                             L("Erro ao habilitar deteccao de silencio no evento de RecordStop.nCod -3"),
                             RecordCall(2, Name("_3")), L("RecordFile evento de recordstop"),
                             L(" Erro ao iniciar gravação no evento de RecordStop.nCod -4")}));
  Form1->Canais[2].AcaoAoParar = 0;
  EXPECT_EQ(Stop(), (Journal{L("Parou gravação"), "DisableAnswerDetection(2)",
                             L("Erro ao desabilitar deteccao de atendimento - RecordStop.nCod -1"),
                             "DisableSilenceDetection(2)",
                             L("Erro ao desabilitar deteccao de silencio no evento de RecordStop.nCod -2"),
                             "EnableSilenceDetection(2, 10, 10)",
                             L("Erro ao habilitar deteccao de silencio no evento de RecordStop.nCod -3")}));
}

TEST_F(RecordingCycleTest, ABadMinimumLeavesTheFileAndStopsTheHandler) {
  Port2(1, false);
  Audio();
  Touch(Form1->ArquivoAtual);
  Seconds(2, 3);
  Form1->Canais[2].AcaoAoParar = 2;
  Form1->Canais[2].ParadaPendente = 1;
  Type(Form1->txtTempoMinimoGravacao, "doze");
  Take();
  dialogs.clear();
  EXPECT_EQ(Stop(), Journal{L("Parou gravação")});
  EXPECT_TRUE(fs::exists(Name()));
  EXPECT_EQ(Form1->Canais[2].ParadaPendente, 0);
  EXPECT_EQ(Form1->Canais[2].TempoGravado, 3);
  EXPECT_EQ(Form1->Canais[2].AcaoAoParar, 2);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "'doze' is not a valid integer value.");
}

// Two ports recording at once: each stop keeps or deletes its own file, whatever was named last.
TEST_F(RecordingCycleTest, EachPortsStopActsOnTheFileItsRecordingWasStartedUnder) {
  control->behaveLikeBoard = true;
  Form1->Canais[1].Estado = 1;
  Port2(1, false);
  Audio(2);
  const std::string file2 = Form1->ArquivoAtual;
  Audio(1);
  const std::string file1 = Form1->ArquivoAtual;
  ASSERT_NE(file1, file2);
  EXPECT_EQ(file2, Name());
  EXPECT_EQ(file1, Name("_2"));  // named in the same second
  Seconds(1, 30);
  Seconds(2, 4);

  Silence(2);  // port 2 stops short: its file goes, port 1's stays
  Deliver();
  EXPECT_FALSE(fs::exists(file2));
  EXPECT_TRUE(fs::exists(file1));

  Raise(kAnswer, {I2(1), I2(1)});  // port 1's call was answered: kept at its end
  Silence(1);
  Deliver();
  EXPECT_TRUE(fs::exists(file1));
  EXPECT_EQ(Form1->ArquivoAtual, file1);

  // An OnRecordStop for a port that started no recording deletes nothing.
  Form1->Canais[3].Estado = 1;
  Raise(kRecordStop, {I2(3), I2(0)});
  Take();
  EXPECT_TRUE(fs::exists(file1));
}

TEST_F(RecordingCycleTest, NamesNeverCollideWithEachOtherOrWithFilesOnDisk) {
  Touch(Name());  // left by an earlier run in the same second, or with the clock set back
  Touch(Name("_2"));
  Port2(1, false);
  Audio();
  EXPECT_EQ(Form1->ArquivoAtual, Name("_3"));
  Port2(1, false, 0, 1);  // a pending stop builds a name too
  Audio();
  EXPECT_EQ(Form1->ArquivoAtual, Name("_4"));
  std::ifstream kept(Name());
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "audio");
  Clock().Advance(1000);
  Port2(1, false);
  Audio();
  EXPECT_EQ(Form1->ArquivoAtual, Form1->DirGravacoes + "Gravacao_20240303090508.wav");
}

TEST_F(RecordingCycleTest, TheOverviewsAnsweredCallAndAnUnansweredAttempt) {
  control->behaveLikeBoard = true;
  Port2(1, false);
  Audio();
  const std::string answered = Form1->ArquivoAtual;
  for (int s = 1; s <= 40; ++s) Seconds(2, s);
  Raise(kAnswer, {I2(2), I2(1)});  // answer
  Take();
  EXPECT_EQ(Silence(), (Journal{"IsRecording(2)", "StopRecordFile(2)"} + kVoltaInicio));
  EXPECT_EQ(Form1->Canais[2].ParadaPendente, 1);
  EXPECT_EQ(Deliver(), Journal{L("Parou gravação")} + kBackToMonitoring);
  EXPECT_TRUE(fs::exists(answered));

  Clock().Advance(60000);
  Audio();
  const std::string unanswered = Form1->ArquivoAtual;
  for (int s = 1; s <= 30; ++s) Seconds(2, s);
  Silence();
  EXPECT_EQ(Form1->Canais[2].AcaoAoParar, 2);
  Deliver();
  EXPECT_FALSE(fs::exists(unanswered));
  EXPECT_TRUE(fs::exists(answered));
}

TEST_F(RecordingCycleTest, EventsForPortsOutsideTheTableAreLoggedAndIgnored) {
  Raise(kSilence, {I2(61), I2(0)});
  Raise(kRecording, {I2(0), Variant::I4(5)});
  Raise(kRecordStop, {I2(-2), I2(0)});
  EXPECT_EQ(Take(),
            (Journal{Line(0, "Evento de Silencio ignorado: porta 61 fora da faixa de 1 a 60"),
                     Line(0, "Evento de Gravacao ignorado: porta 0 fora da faixa de 1 a 60"),
                     Line(0, "Evento de Fim de Gravacao ignorado: porta -2 fora da faixa de 1 a 60")}));
}

}  // namespace
}  // namespace recordertest
