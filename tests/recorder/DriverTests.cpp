// Driver start and shutdown: the whole sequence of control calls and log lines, the channel records and
// the recordings folder.
#include <filesystem>

#include "platform/shell/Shell.h"
#include "tests/recorder/RecorderFixture.h"

namespace recordertest {
namespace {

namespace id = quorvelLib_TLB::dispid;
using Journal = std::vector<std::string>;
using DriverTest = RecorderTest;

// The calls of one port at start, every call succeeding.
Journal PortStart(int p, int agc = 0, int threshold = -36) {
  const std::string P = std::to_string(p);
  return {"ConfigurePort(" + P + ", 1, 1)",
          "SetRecordFormat(" + P + ", 2)",
          "CreateCallProgress(" + P + ", \"cp_default.cfg\")",
          "EnableCallProgress(" + P + ", 1)",
          "EnableInputBuffer(" + P + ", " + std::to_string(agc) + ")",
          "SetSilenceThreshold(" + P + ", " + std::to_string(threshold) + ")",
          "EnableSilenceDetection(" + P + ", 10, 10)"};
}

Journal Concat(std::initializer_list<Journal> parts) {
  Journal out;
  for (const Journal &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::string kRecordings = (shell::ExecutableFolder() / "Gravacoes").string() +
                                std::string(1, std::filesystem::path::preferred_separator);

TEST_F(DriverTest, FailedStartLogsOneLineAndTouchesNothing) {
  std::filesystem::remove_all(kRecordings);
  control->Script(id::StartQuorvel, {-5});
  control->errorTexts[-5] = "Arquivo de configura\xe7\xe3o inv\xe1lido";
  Form1->btnStartQuorvel->Click();
  EXPECT_EQ(Take(),
            (Journal{"StartQuorvel()", "GetErrorText(-5, buf)",
                     Line(0, "Erro ao Inicializar a Quorvel.Cod.-5 (Arquivo de configuração inválido) ")}));
  EXPECT_FALSE(std::filesystem::exists(kRecordings));
  EXPECT_EQ(Form1->DirGravacoes, "");
  for (const TCanais &c : Form1->Canais) {
    EXPECT_EQ(c.Estado, 0);
    EXPECT_EQ(c.TimerDiscagem, nullptr);
  }
}

TEST_F(DriverTest, StartConfiguresEveryPortAndPutsItIntoMonitoring) {
  Form1->Canais[1].Sentido = "E";
  Form1->Canais[1].TempoGravado = 33;
  Form1->Canais[1].NumeroCapturado = 1;
  Form1->Canais[1].Digitos = "12";
  Form1->Canais[1].ParadaPendente = 1;
  Form1->Canais[3].Estado = 4;  // above the port count: left alone
  Form1->Canais[0].Estado = 9;
  Form1->ArquivoAtual = "anterior.wav";
  control->portCount = 2;
  Form1->btnStartQuorvel->Click();
  EXPECT_EQ(Take(), Concat({{"StartQuorvel()", "GetErrorText(0, buf)",
                             Line(0, "Quorvel Inicializada com sucesso"), "GetPortCount()"},
                            PortStart(1),
                            PortStart(2)}));
  EXPECT_EQ(Form1->DirGravacoes, kRecordings);
  EXPECT_TRUE(std::filesystem::is_directory(kRecordings));
  for (int p = 1; p <= 2; ++p) {
    SCOPED_TRACE(p);
    const TCanais &c = Form1->Canais[p];
    EXPECT_EQ(c.Estado, 1);
    EXPECT_EQ(c.ParadaPendente, 0);
    EXPECT_EQ(c.AcaoAoParar, 0);
    EXPECT_EQ(c.Digitos, "");
    ASSERT_NE(c.TimerDiscagem, nullptr);
    EXPECT_FALSE(c.TimerDiscagem->Enabled.Get());
    EXPECT_EQ(c.TimerDiscagem->Tag, p);
    EXPECT_EQ(c.TimerDiscagem->Interval.Get(), 1000);
    EXPECT_EQ(c.TimerDiscagem->Owner(), Form1);
  }
  EXPECT_EQ(Form1->Canais[1].Sentido, "E");
  EXPECT_EQ(Form1->Canais[1].TempoGravado, 33);
  EXPECT_EQ(Form1->Canais[1].NumeroCapturado, 1);
  EXPECT_EQ(Form1->Canais[3].Estado, 4);
  EXPECT_EQ(Form1->Canais[3].TimerDiscagem, nullptr);
  EXPECT_EQ(Form1->Canais[0].Estado, 9);
  EXPECT_EQ(Form1->ArquivoAtual, "anterior.wav");
}

TEST_F(DriverTest, NoPortsEndTheStartAfterTheSuccessLine) {
  for (const short n : {short{0}, short{-3}}) {
    control->portCount = n;
    Form1->btnStartQuorvel->Click();
    EXPECT_EQ(Take(), (Journal{"StartQuorvel()", "GetErrorText(0, buf)",
                               Line(0, "Quorvel Inicializada com sucesso"), "GetPortCount()"}));
    Form1->btnShutDownQuorvel->Click();
    EXPECT_EQ(Take(),
              (Journal{"GetPortCount()", "ShutdownQuorvel()", Line(0, "Quorvel Finalizada com sucesso")}));
  }
}

TEST_F(DriverTest, EveryFailingStepLogsItsLineForThePortAndTheSequenceGoesOn) {
  control->portCount = 1;
  control->defaultCodes = {{id::ConfigurePort, 5},
                           {id::SetRecordFormat, -1},
                           {id::CreateCallProgress, -2},
                           {id::EnableCallProgress, -3},
                           {id::EnableInputBuffer, -4},
                           {id::SetSilenceThreshold, 6},
                           {id::EnableSilenceDetection, 32767}};
  Form1->btnStartQuorvel->Click();
  Journal p1 = PortStart(1);
  EXPECT_EQ(Take(),
            (Journal{"StartQuorvel()", "GetErrorText(0, buf)", Line(0, "Quorvel Inicializada com sucesso"),
                     "GetPortCount()", p1[0], p1[1], Line(1, "Erro ao setar o formato de gravação.Cod -1"),
                     p1[2], Line(1, "Erro ao criar thread de callprogress.Cod -2"), p1[3],
                     Line(1, "Erro ao habilitar a thread de callprogress.Cod -3"), p1[4],
                     Line(1, "Erro ao habilitar a thread de InputBuffer.Cod -4"), p1[5], p1[6],
                     Line(1, "Erro ao iniciar a monitoração.nCod 32767")}));

  control->defaultCodes = {{id::DisableInputBuffer, -7},
                           {id::DisableCallProgress, -8},
                           {id::DestroyCallProgress, -9},
                           {id::ShutdownQuorvel, -10}};
  Form1->btnShutDownQuorvel->Click();
  EXPECT_EQ(Take(),
            (Journal{"GetPortCount()", "DisableInputBuffer(1)",
                     Line(1, "Erro ao desabilitar a thread de InputBuffer.nCod -7"), "DisableCallProgress(1)",
                     Line(1, "Erro ao desabilitar a thread de callprogress.nCod -8"),
                     "DestroyCallProgress(1)", Line(1, "Erro ao destruir a thread de callprogress.nCod -9"),
                     "ShutdownQuorvel()", Line(0, "Erro ao Finalizar a Quorvel.Cod.-10")}));
}

TEST_F(DriverTest, AgcAndThresholdAreReadForEveryPort) {
  struct Case {
    bool agc;
    std::string threshold;
    int flag, sent;
  } cases[] = {{false, "-36", 0, -36}, {true, "-36", 1, -36}, {true, "65500", 1, -36}, {false, "$10", 0, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.threshold);
    Form1->chkAGC->Checked = c.agc;
    Form1->txtLimiarSilencio->Text = c.threshold;
    Take();
    control->portCount = 2;
    Form1->btnStartQuorvel->Click();
    const Journal j = Take();
    ASSERT_EQ(j.size(), 4u + 14u);
    EXPECT_EQ(Journal(j.begin() + 4, j.end()),
              Concat({PortStart(1, c.flag, c.sent), PortStart(2, c.flag, c.sent)}));
  }
}

TEST_F(DriverTest, ABadThresholdEndsTheStartAtTheFirstPort) {
  Type(Form1->txtLimiarSilencio, "-36dB");
  control->portCount = 3;
  Press(Form1->btnStartQuorvel);
  const Journal p1 = PortStart(1);
  EXPECT_EQ(Take(),
            (Journal{"StartQuorvel()", "GetErrorText(0, buf)", Line(0, "Quorvel Inicializada com sucesso"),
                     "GetPortCount()", p1[0], p1[1], p1[2], p1[3], p1[4]}));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, vcl::DialogKind::Error);
  EXPECT_EQ(dialogs[0].text, "'-36dB' is not a valid integer value.");
  EXPECT_NE(Form1->Canais[1].TimerDiscagem, nullptr);
  EXPECT_EQ(Form1->Canais[1].Estado, 1);
  EXPECT_EQ(Form1->Canais[2].TimerDiscagem, nullptr);
  EXPECT_EQ(Form1->Canais[2].Estado, 0);
}

TEST_F(DriverTest, ASecondStartGivesNewTimersAndTheOldOnesStayOwnedByTheWindow) {
  StartDriver(2);
  vcl::TTimer *first = Form1->Canais[1].TimerDiscagem;
  const int owned = Form1->ComponentCount();
  Form1->Canais[1].Estado = 4;
  Form1->Canais[1].Digitos = "55";
  StartDriver(2);
  EXPECT_NE(Form1->Canais[1].TimerDiscagem, first);
  EXPECT_EQ(Form1->ComponentCount(), owned + 2);
  EXPECT_EQ(first->Owner(), Form1);
  EXPECT_EQ(Form1->Canais[1].Estado, 1);
  EXPECT_EQ(Form1->Canais[1].Digitos, "");

  // A failing second start logs its line only.
  control->Script(id::StartQuorvel, {3});
  Form1->btnStartQuorvel->Click();
  EXPECT_EQ(Take(), (Journal{"StartQuorvel()", "GetErrorText(3, buf)",
                             Line(0, "Erro ao Inicializar a Quorvel.Cod.3 (Descricao do codigo 3) ")}));
}

TEST_F(DriverTest, ShutdownWithoutAStartMakesTheSameCalls) {
  control->portCount = 2;
  control->defaultCodes[id::DisableInputBuffer] = -1;
  Form1->btnShutDownQuorvel->Click();
  EXPECT_EQ(Take(), (Journal{"GetPortCount()", "DisableInputBuffer(1)",
                             Line(1, "Erro ao desabilitar a thread de InputBuffer.nCod -1"),
                             "DisableCallProgress(1)", "DestroyCallProgress(1)", "DisableInputBuffer(2)",
                             Line(2, "Erro ao desabilitar a thread de InputBuffer.nCod -1"),
                             "DisableCallProgress(2)", "DestroyCallProgress(2)", "ShutdownQuorvel()",
                             Line(0, "Quorvel Finalizada com sucesso")}));
}

TEST_F(DriverTest, MoreThanSixtyPortsConfigureTheFirstSixtyOnly) {
  control->portCount = 64;
  Form1->btnStartQuorvel->Click();
  const Journal j = Take();
  ASSERT_EQ(j.size(), 5u + 60u * 7u);
  EXPECT_EQ(j[4], Line(0, "A placa tem 64 portas; somente as portas 1 a 60 serão configuradas"));
  EXPECT_EQ(j.back(), "EnableSilenceDetection(60, 10, 10)");
  EXPECT_NE(Form1->Canais[60].TimerDiscagem, nullptr);
}

}  // namespace
}  // namespace recordertest
