// The main window: the log writer, the version lines, clearing, the read-me, the close guard, and the
// window's components against their designed geometry.
#include <QImage>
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
  struct Expected {
    vcl::TControl *control;
    const char *name, *cls, *parent;
    int left, top, width, height;
    std::string text;
    int tab;  // -1: no tab stop
    const char *font;
    bool boldItalic;
  };
  const Expected table[] = {
      {Form1->GroupBox1, "GroupBox1", "TGroupBox", "Form1", 2, 0, 401, 84, "", 0, "Verdana", false},
      {Form1->Image1, "Image1", "TImage", "GroupBox1", 244, 4, 156, 79, "", -1, "Verdana", false},
      {Form1->btnStartQuorvel, "btnStartQuorvel", "TButton", "GroupBox1", 5, 9, 113, 25, "StartQuorvel", 0,
       "Verdana", false},
      {Form1->btnShutDownQuorvel, "btnShutDownQuorvel", "TButton", "GroupBox1", 5, 33, 113, 25,
       "ShutdownQuorvel", 1, "Verdana", false},
      {Form1->Button1, "Button1", "TButton", "GroupBox1", 120, 8, 73, 25, "Leia Me", 2, "Verdana", true},
      {Form1->GroupBox2, "GroupBox2", "TGroupBox", "Form1", 1, 159, 400, 197, "", 1, "MS Sans Serif", false},
      {Form1->memStatus, "memStatus", "TMemo", "GroupBox2", 3, 8, 393, 186, "", 0, "Verdana", false},
      {Form1->qvel, "qvel", "Tquorvel", "GroupBox2", 8, 65, 32, 32, "", -1, "MS Sans Serif", false},
      {Form1->GroupBox3, "GroupBox3", "TGroupBox", "Form1", 2, 83, 400, 82, "", 2, "Verdana", false},
      {Form1->Label1, "Label1", "TLabel", "GroupBox3", 10, 15, 160, 13, "Tempo máximo de Silêncio:", -1,
       "Verdana", false},
      {Form1->txtTempoMaximoSilencio, "txtTempoMaximoSilencio", "TEdit", "GroupBox3", 171, 8, 57, 21, "8", 0,
       "Verdana", false},
      {Form1->Label2, "Label2", "TLabel", "GroupBox3", 231, 15, 6, 13, "s", -1, "Verdana", false},
      {Form1->Label6, "Label6", "TLabel", "GroupBox3", 5, 36, 165, 13, "Tempo mínimo de gravação:", -1,
       "Verdana", false},
      {Form1->txtTempoMinimoGravacao, "txtTempoMinimoGravacao", "TEdit", "GroupBox3", 171, 30, 57, 21, "12",
       1, "Verdana", false},
      {Form1->Label7, "Label7", "TLabel", "GroupBox3", 231, 37, 6, 13, "s", -1, "Verdana", false},
      {Form1->Label3, "Label3", "TLabel", "GroupBox3", 63, 57, 106, 13, "Limiar de Silêncio:", -1, "Verdana",
       false},
      {Form1->txtLimiarSilencio, "txtLimiarSilencio", "TEdit", "GroupBox3", 171, 51, 57, 21, "-36", 4,
       "Verdana", false},
      {Form1->Label4, "Label4", "TLabel", "GroupBox3", 230, 58, 15, 13, "dB", -1, "Verdana", false},
      {Form1->chkAGC, "chkAGC", "TCheckBox", "GroupBox3", 272, 11, 49, 17, "AGC", 2, "Verdana", false},
      {Form1->btnLimpar, "btnLimpar", "TButton", "GroupBox3", 323, 55, 75, 22, "Limpar", 3, "Verdana", false},
  };
  auto textOf = [](vcl::TControl *c) -> std::string {
    if (auto *b = dynamic_cast<vcl::TButton *>(c)) return b->Caption;
    if (auto *l = dynamic_cast<vcl::TLabel *>(c)) return l->Caption;
    if (auto *e = dynamic_cast<vcl::TEdit *>(c)) return e->Text;
    if (auto *k = dynamic_cast<vcl::TCheckBox *>(c)) return k->Caption;
    if (auto *g = dynamic_cast<vcl::TGroupBox *>(c)) return g->Caption;
    return "";
  };
  // The window owns its 20 components (no timer exists before the driver starts).
  EXPECT_EQ(Form1->ComponentCount(), 20);
  for (const Expected &e : table) {
    SCOPED_TRACE(e.name);
    ASSERT_NE(e.control, nullptr);
    EXPECT_EQ(e.control, Form1->FindComponent(e.name));
    EXPECT_EQ(e.control->ClassName(), e.cls);
    ASSERT_NE(e.control->Parent.Get(), nullptr);
    EXPECT_EQ(e.control->Parent.Get()->Name, e.parent);
    EXPECT_EQ(e.control->Widget()->parentWidget(), e.control->Parent.Get()->Widget());
    EXPECT_EQ(e.control->Left.Get(), e.left);
    EXPECT_EQ(e.control->Top.Get(), e.top);
    EXPECT_EQ(e.control->Width.Get(), e.width);
    EXPECT_EQ(e.control->Height.Get(), e.height);
    EXPECT_EQ(e.control->Widget()->geometry(), QRect(e.left, e.top, e.width, e.height));
    EXPECT_EQ(textOf(e.control), e.text);
    if (e.tab >= 0) {
      EXPECT_EQ(e.control->TabOrder.Get(), e.tab);
    }
    EXPECT_EQ(e.control->Font->Name.Get(), e.font);
    EXPECT_EQ(e.control->Font->Size.Get(), 8);
    EXPECT_EQ(e.control->Font->Color.Get(), vcl::clWindowText);
    const vcl::TFontStyles style =
        e.boldItalic ? vcl::TFontStyles{vcl::fsBold, vcl::fsItalic} : vcl::TFontStyles{};
    EXPECT_EQ(e.control->Font->Style.Get(), style);
  }
  EXPECT_FALSE(Form1->chkAGC->Checked.Get());
  EXPECT_TRUE(Form1->memStatus->ReadOnly.Get());
  EXPECT_TRUE(Form1->memStatus->WordWrap.Get());
  EXPECT_EQ(Form1->memStatus->ScrollBars.Get(), vcl::ssVertical);
  EXPECT_TRUE(Form1->Image1->Transparent.Get());
  EXPECT_EQ(Form1->Image1->Picture->Width(), 156);
  EXPECT_EQ(Form1->Image1->Picture->Height(), 80);
  EXPECT_TRUE(dialogs.empty());  // creating the window warns nowhere
}

TEST_F(WindowTest, TheWindowItselfAsDesigned) {
  EXPECT_EQ(Form1->Name, "Form1");
  EXPECT_EQ(Form1->Caption.Get(), "-> Exemplo de Gravação por Áudio");
  EXPECT_EQ(Form1->Widget()->windowTitle().toStdString(), Form1->Caption.Get());
  EXPECT_EQ(Form1->ClientWidth.Get(), 403);
  EXPECT_EQ(Form1->ClientHeight.Get(), 356);
  EXPECT_EQ(Form1->Widget()->size(), QSize(403, 356));
  EXPECT_EQ(Form1->Widget()->pos(), QPoint(344, 260));
  EXPECT_EQ(Form1->Position.Get(), vcl::poDesigned);
  EXPECT_EQ(Form1->BorderStyle.Get(), vcl::bsSizeable);
  EXPECT_EQ(Form1->BorderIcons.Get(),
            (vcl::TBorderIcons{vcl::biSystemMenu, vcl::biMinimize, vcl::biMaximize}));
  EXPECT_FALSE(Form1->AutoScroll);
  EXPECT_EQ(Form1->Color.Get(), vcl::clBtnFace);
  EXPECT_EQ(Form1->Font->Name.Get(), "MS Sans Serif");
  EXPECT_EQ(Form1->Font->Size.Get(), 8);
  EXPECT_EQ(Application->MainForm.Get(), Form1);
  EXPECT_TRUE(Form1->Widget()->isVisible());
}

// Tab goes through the buttons group, the log group and the settings group, where the clear button comes
// before the threshold field.
TEST_F(WindowTest, TabOrderFollowsTheDesign) {
  const std::vector<QWidget *> expected = {Form1->btnStartQuorvel->Widget(),
                                           Form1->btnShutDownQuorvel->Widget(),
                                           Form1->Button1->Widget(),
                                           Form1->memStatus->Widget(),
                                           Form1->txtTempoMaximoSilencio->Widget(),
                                           Form1->txtTempoMinimoGravacao->Widget(),
                                           Form1->chkAGC->Widget(),
                                           Form1->btnLimpar->Widget(),
                                           Form1->txtLimiarSilencio->Widget()};
  std::vector<QWidget *> chain;
  QWidget *w = expected.front();
  while (chain.size() < expected.size()) {
    chain.push_back(w);
    do {
      w = w->nextInFocusChain();
    } while ((w->focusPolicy() & Qt::TabFocus) == 0 || w->parentWidget() == nullptr || w->focusProxy());
  }
  EXPECT_EQ(chain, expected);
}

// For a person to compare with the design: the window as drawn, in the build tree.
TEST_F(WindowTest, Screenshot) {
  Form1->Mensagem(3, "Ring...");
  const std::string shot = std::string(TESTS_OUTPUT_DIR) + "/janela_principal.png";
  Form1->Screenshot(shot);
  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(403, 356));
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
