// The main window: the log writer, the version lines, clearing, the read-me, the close guard, and the
// window's components against their designed geometry.
#include <QWidget>
#include <filesystem>

#include "platform/shell/Shell.h"
#include "recorder/MainWindow.h"
#include "tests/recorder/RecorderFixture.h"

namespace recordertest {
namespace {

using WindowTest = RecorderTest;

TEST_F(WindowTest, MensagemWritesOneWholeLineWithThePortAboveZero) {
  Form1->btnLimparClick(nullptr);
  struct Case {
    int port;
    std::string text;
    std::string line;
  } cases[] = {
      {0, "Ring...", "<09:05:07> - Ring..."},
      {-1, "Ring...", "<09:05:07> - Ring..."},
      {-32768, "x", "<09:05:07> - x"},
      {1, "Ring...", "<09:05:07> - (Porta 1) - Ring..."},
      {60, "Ring...", "<09:05:07> - (Porta 60) - Ring..."},
      {0, "", "<09:05:07> - "},
      {3, "", "<09:05:07> - (Porta 3) - "},
      {2, " Ligação Entrante", "<09:05:07> - (Porta 2) -  Ligação Entrante"},
  };
  std::vector<std::string> expected;
  for (const Case &c : cases) {
    Form1->Mensagem(c.port, c.text);
    expected.push_back(c.line);
  }
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(WindowTest, LinesCarryTheTimeOfDayOnlyAcrossMidnight) {
  Form1->btnLimparClick(nullptr);
  std::tm tm{};
  tm.tm_year = 2024 - 1900, tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 59;
  tm.tm_isdst = -1;
  Clock().SetWallTime(std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
                      std::chrono::milliseconds(200));
  Form1->Mensagem(1, "a");
  Clock().Advance(300);
  Form1->Mensagem(1, "b");
  Clock().Advance(600);
  Form1->Mensagem(1, "c");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{Line(1, "a", "23:59:59"), Line(1, "b", "23:59:59"),
                                                  Line(1, "c", "00:00:00")}));
}

TEST_F(WindowTest, VersionLinesAreTheFirstLinesOfTheLog) {
  const std::string full(256, 'V');  // fills the buffer without a terminating zero
  struct Case {
    short dllCode, ocxCode;
    std::string dllText, ocxText;
    std::vector<std::string> lines;
  } cases[] = {
      {0,
       0,
       "Driver 4.0",
       "Controle 4.0",
       {Line(0, "Versão DLL -> Driver 4.0"), Line(0, "Versão OCX -> Controle 4.0")}},
      {-3,
       0,
       "Driver 4.0",
       "Controle 4.0",
       {Line(0, "Versão DLL -> Falha"), Line(0, "Versão OCX -> Controle 4.0")}},
      {0,
       7,
       "Driver 4.0",
       "Controle 4.0",
       {Line(0, "Versão DLL -> Driver 4.0"), Line(0, "Versão OCX -> Falha")}},
      {1, 1, "Driver 4.0", "Controle 4.0", {Line(0, "Versão DLL -> Falha"), Line(0, "Versão OCX -> Falha")}},
      {0,
       0,
       full,
       "Ger\xe7"
       "ao",
       {Line(0, "Versão DLL -> " + full), Line(0, "Versão OCX -> Gerçao")}},
  };
  for (const Case &c : cases) {
    RecreateWindow([&c](TestControl &t) {
      t.Script(quorvelLib_TLB::dispid::GetVersion, {c.dllCode, c.ocxCode});
      t.versionTexts[0] = c.dllText;
      t.versionTexts[1] = c.ocxText;
    });
    EXPECT_EQ(LogLines(), c.lines);
    EXPECT_EQ(control->CallTexts(), (std::vector<std::string>{"GetVersion(buf, 0)", "GetVersion(buf, 1)"}));
  }
}

TEST_F(WindowTest, ClearingEmptiesTheLogAndTheNextLineIsTheFirst) {
  Form1->btnLimparClick(nullptr);
  Form1->btnLimparClick(nullptr);  // clearing an empty log does nothing
  EXPECT_TRUE(LogLines().empty());
  for (int i = 0; i < 50; ++i) Form1->Mensagem(1, "linha");
  Form1->btnLimpar->Click();
  EXPECT_TRUE(LogLines().empty());
  Form1->Mensagem(0, "depois");
  EXPECT_EQ(LogLines(), std::vector<std::string>{Line(0, "depois")});
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(WindowTest, ReadMeOpensTheFileBesideTheExecutable) {
  std::vector<std::filesystem::path> opened;
  shell::SetOpenDocumentHook([&](const std::filesystem::path &p) {
    opened.push_back(p);
    return false;  // a missing file or no program: not reported
  });
  Form1->Button1->Click();
  shell::SetOpenDocumentHook({});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], shell::ExecutableFolder() / "Leiame.txt");
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(LogLines().size(), 2u);  // only the version lines
}

TEST_F(WindowTest, CloseIsRefusedWhileTheDriverRunsThenAllowedWithoutAQuestion) {
  Form1->Show();
  control->driverEnabled = true;
  Form1->Close();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, vcl::DialogKind::Box);
  EXPECT_EQ(dialogs[0].text, "Finalize o Driver antes de fechar a aplicação!");
  EXPECT_EQ(dialogs[0].title, "Exemplo - Quorvel");
  EXPECT_EQ(dialogs[0].icon, vcl::DialogIcon::None);
  EXPECT_EQ(dialogs[0].buttons, vcl::MB_OK);
  EXPECT_TRUE(Form1->Widget()->isVisible());

  // The window system's close box and the session's log-off ask the same question.
  EXPECT_FALSE(Form1->HandleCloseRequest());
  EXPECT_FALSE(Application->QueryEndSession());
  EXPECT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(LogLines().size(), 2u);  // no line about it

  control->driverEnabled = false;
  dialogs.clear();
  Form1->Close();
  EXPECT_TRUE(dialogs.empty());
  EXPECT_FALSE(Form1->Widget()->isVisible());
}

// The designed window: every component's kind, parent, place, size, text, font and tab order.
TEST_F(WindowTest, ComponentsMatchTheirDesign) {
  EXPECT_EQ(Form1->Caption.Get(), "-> Exemplo de Gravação por Áudio");
  EXPECT_EQ(Form1->ClientWidth.Get(), 403);
  EXPECT_EQ(Form1->ClientHeight.Get(), 356);
  EXPECT_EQ(Form1->Left.Get(), 344);
  EXPECT_EQ(Form1->Top.Get(), 260);
  EXPECT_EQ(Form1->Position.Get(), vcl::poDesigned);
  EXPECT_EQ(Form1->BorderStyle.Get(), vcl::bsSizeable);
  EXPECT_EQ(Form1->Font->Name.Get(), "MS Sans Serif");
  EXPECT_EQ(Form1->Font->Size.Get(), 8);

  struct Expected {
    vcl::TControl *control;
    const char *name;
    const char *parent;
    int left, top, width, height;
    std::string text;
    int tab;  // -1: no tab stop
    const char *font;
    bool bold;
  };
  const Expected table[] = {
      {Form1->GroupBox1, "GroupBox1", "Form1", 2, 0, 401, 84, "", 0, "Verdana", false},
      {Form1->Image1, "Image1", "GroupBox1", 244, 4, 156, 79, "", -1, "Verdana", false},
      {Form1->btnStartQuorvel, "btnStartQuorvel", "GroupBox1", 5, 9, 113, 25, "StartQuorvel", 0, "Verdana",
       false},
      {Form1->btnShutDownQuorvel, "btnShutDownQuorvel", "GroupBox1", 5, 33, 113, 25, "ShutdownQuorvel", 1,
       "Verdana", false},
      {Form1->Button1, "Button1", "GroupBox1", 120, 8, 73, 25, "Leia Me", 2, "Verdana", true},
      {Form1->GroupBox2, "GroupBox2", "Form1", 1, 159, 400, 197, "", 1, "MS Sans Serif", false},
      {Form1->memStatus, "memStatus", "GroupBox2", 3, 8, 393, 186, "", 0, "Verdana", false},
      {Form1->qvel, "qvel", "GroupBox2", 8, 65, 32, 32, "", -1, "MS Sans Serif", false},
      {Form1->GroupBox3, "GroupBox3", "Form1", 2, 83, 400, 82, "", 2, "Verdana", false},
      {Form1->Label1, "Label1", "GroupBox3", 10, 15, 160, 13, "Tempo máximo de Silêncio:", -1, "Verdana",
       false},
      {Form1->txtTempoMaximoSilencio, "txtTempoMaximoSilencio", "GroupBox3", 171, 8, 57, 21, "8", 0,
       "Verdana", false},
      {Form1->Label2, "Label2", "GroupBox3", 231, 15, 6, 13, "s", -1, "Verdana", false},
      {Form1->Label6, "Label6", "GroupBox3", 5, 36, 165, 13, "Tempo mínimo de gravação:", -1, "Verdana",
       false},
      {Form1->txtTempoMinimoGravacao, "txtTempoMinimoGravacao", "GroupBox3", 171, 30, 57, 21, "12", 1,
       "Verdana", false},
      {Form1->Label7, "Label7", "GroupBox3", 231, 37, 6, 13, "s", -1, "Verdana", false},
      {Form1->Label3, "Label3", "GroupBox3", 63, 57, 106, 13, "Limiar de Silêncio:", -1, "Verdana", false},
      {Form1->txtLimiarSilencio, "txtLimiarSilencio", "GroupBox3", 171, 51, 57, 21, "-36", 4, "Verdana",
       false},
      {Form1->Label4, "Label4", "GroupBox3", 230, 58, 15, 13, "dB", -1, "Verdana", false},
      {Form1->chkAGC, "chkAGC", "GroupBox3", 272, 11, 49, 17, "AGC", 2, "Verdana", false},
      {Form1->btnLimpar, "btnLimpar", "GroupBox3", 323, 55, 75, 22, "Limpar", 3, "Verdana", false},
  };
  auto textOf = [](vcl::TControl *c) -> std::string {
    if (auto *b = dynamic_cast<vcl::TButton *>(c)) return b->Caption;
    if (auto *l = dynamic_cast<vcl::TLabel *>(c)) return l->Caption;
    if (auto *e = dynamic_cast<vcl::TEdit *>(c)) return e->Text;
    if (auto *k = dynamic_cast<vcl::TCheckBox *>(c)) return k->Caption;
    if (auto *g = dynamic_cast<vcl::TGroupBox *>(c)) return g->Caption;
    if (auto *m = dynamic_cast<vcl::TMemo *>(c))
      return m->Lines->Count() == 2 ? "" : "?";  // the version lines
    return "";
  };
  for (const Expected &e : table) {
    SCOPED_TRACE(e.name);
    ASSERT_NE(e.control, nullptr);
    EXPECT_EQ(e.control->Name, e.name);
    ASSERT_NE(e.control->Parent.Get(), nullptr);
    EXPECT_EQ(e.control->Parent.Get()->Name, e.parent);
    EXPECT_EQ(e.control->Left.Get(), e.left);
    EXPECT_EQ(e.control->Top.Get(), e.top);
    EXPECT_EQ(e.control->Width.Get(), e.width);
    EXPECT_EQ(e.control->Height.Get(), e.height);
    EXPECT_EQ(textOf(e.control), e.text);
    if (e.tab >= 0) {
      EXPECT_EQ(e.control->TabOrder.Get(), e.tab);
    }
    EXPECT_EQ(e.control->Font->Name.Get(), e.font);
    EXPECT_EQ(e.control->Font->Size.Get(), 8);
    EXPECT_EQ(e.control->Font->Style.Get().Contains(vcl::fsBold), e.bold);
    EXPECT_EQ(e.control->Font->Style.Get().Contains(vcl::fsItalic), e.bold);
    EXPECT_EQ(e.control->Widget()->x(), e.left);
    EXPECT_EQ(e.control->Widget()->y(), e.top);
    EXPECT_EQ(e.control->Widget()->width(), e.width);
    EXPECT_EQ(e.control->Widget()->height(), e.height);
  }
  EXPECT_FALSE(Form1->chkAGC->Checked.Get());
  EXPECT_TRUE(Form1->memStatus->ReadOnly.Get());
  EXPECT_TRUE(Form1->memStatus->WordWrap.Get());
  EXPECT_EQ(Form1->memStatus->ScrollBars.Get(), vcl::ssVertical);
  EXPECT_TRUE(Form1->Image1->Transparent.Get());
  EXPECT_EQ(Form1->qvel->ControlDataBlock().size(), 95u);

  // The keyboard's tab chain within the settings group: the clear button before the threshold field.
  auto nextTabStop = [](const QWidget *w) {
    for (w = w->nextInFocusChain(); w && !(w->focusPolicy() & Qt::TabFocus); w = w->nextInFocusChain()) {
    }
    return w;
  };
  const QWidget *clear = Form1->btnLimpar->Widget();
  EXPECT_EQ(nextTabStop(Form1->txtTempoMaximoSilencio->Widget()), Form1->txtTempoMinimoGravacao->Widget());
  EXPECT_EQ(nextTabStop(Form1->txtTempoMinimoGravacao->Widget()), Form1->chkAGC->Widget());
  EXPECT_EQ(nextTabStop(Form1->chkAGC->Widget()), clear);
  EXPECT_EQ(nextTabStop(clear), Form1->txtLimiarSilencio->Widget());
  EXPECT_EQ(nextTabStop(Form1->btnStartQuorvel->Widget()), Form1->btnShutDownQuorvel->Widget());
  EXPECT_TRUE(dialogs.empty());  // creating the window warns nowhere

  // A picture for a person to compare with the design.
  Form1->Show();
  const std::string shot = std::string(TESTS_OUTPUT_DIR) + "/janela_principal.png";
  Form1->Screenshot(shot);
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

TEST_F(WindowTest, StoredControlDataHoldsTheBlockAndBothPaths) {
  ASSERT_TRUE(control->loadedBlock);
  const std::vector<std::uint8_t> &b = *control->loadedBlock;
  ASSERT_EQ(b.size(), 95u);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
  };
  EXPECT_EQ(u32(0), 0x00040000u);
  EXPECT_EQ(u32(4), 2646u);
  EXPECT_EQ(u32(8), 1323u);
  EXPECT_EQ(u32(12), 0u);
  ASSERT_EQ(b[16], 44);
  EXPECT_EQ(std::string(b.begin() + 17, b.begin() + 61), "C:\\Arquivos de programas\\Quorvel4\\StockSigs\\");
  ASSERT_EQ(b[61], 33);
  EXPECT_EQ(std::string(b.begin() + 62, b.end()), "C:\\Arquivos de programas\\Quorvel4");
}

}  // namespace
}  // namespace recordertest
