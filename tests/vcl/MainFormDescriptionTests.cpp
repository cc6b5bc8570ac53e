// The window's stored description (resources/Form1.dfm), read by the framework as the program reads it,
// into a stand-in of the window's class and of the telephony control's binding.
#include <QFileInfo>
#include <QImage>
#include <QWidget>
#include <string>
#include <vector>

#include "FakeControl.h"
#include "VclTestSupport.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/OleCtrls.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl::test {

// The binding's shape as far as the description needs it: its class name and ten of its events.
class Tquorvel : public TOleControl {
 public:
  using TOleControl::TOleControl;
  using PortEvent = std::function<void(TObject *ASender, short Port)>;
  using PortValueEvent = std::function<void(TObject *ASender, short Port, short Value)>;
  using ElapsedEvent = std::function<void(TObject *ASender, short Port, int ElapsedTime)>;

  // The events are grouped by signature: port alone, port with a 16-bit value, and port with a
  // 32-bit time. Lookup by name and dispatch by identifier both follow these groups.
  PortEvent OnBusyDetected, OnRingDetected, OnCalling, OnDialToneDetected, OnFaxDetected;
  PortValueEvent OnDigitDetected, OnAnswerDetected, OnRecordStop, OnSilenceDetected;
  ElapsedEvent OnRecording;

  // Looks the name up among the events of each signature in turn and leaves the rest to the base
  // class, which handles what it knows or refuses. The result tells the reader whether the handler
  // was taken.
  bool SetPublishedEvent(std::string_view name, const std::any &m) override {
    for (auto &[n, slot] : PortSlots()) {
      if (name == n) return AssignEvent(*slot, m);
    }
    for (auto &[n, slot] : ValueSlots()) {
      if (name == n) return AssignEvent(*slot, m);
    }
    if (name == "OnRecording") return AssignEvent(OnRecording, m);
    return TOleControl::SetPublishedEvent(name, m);
  }

 protected:
  // Only the address is handed over, so the table has to outlive the control; it is static for
  // that reason.
  void InitControlData() override { ControlData = &kData; }
  // Carries an event from the control to the bound handler. The slot is an index into kIds and not
  // the identifier: slot 0 stands for 902 and slot 8 for 927.
  void DispatchEvent(int slot, const com::DispParams &p) override {
    const com::DISPID id = kIds[slot];
    // Each event here has the port as its first argument; at() throws if the argument is absent
    // instead of reading past the end.
    const short port = p.args.at(0).AsI2();
    for (auto &[i, ev] : PortById()) {
      // An event without a handler is an empty std::function, and calling that would throw.
      if (i == id && *ev) (*ev)(this, port);
    }
    for (auto &[i, ev] : ValueById()) {
      if (i == id && *ev) (*ev)(this, port, p.args.at(1).AsI2());
    }
    // The elapsed time is read as a 32-bit number, unlike the 16-bit second argument of the other
    // events.
    if (id == 927 && OnRecording) OnRecording(this, port, p.args.at(1).AsI4());
  }

 private:
  // Built on each call because the pointers lead to members of this very object; a table shared by
  // instances could not hold them.
  std::vector<std::pair<std::string_view, PortEvent *>> PortSlots() {
    return {{"OnBusyDetected", &OnBusyDetected},
            {"OnRingDetected", &OnRingDetected},
            {"OnCalling", &OnCalling},
            {"OnDialToneDetected", &OnDialToneDetected},
            {"OnFaxDetected", &OnFaxDetected}};
  }
  std::vector<std::pair<std::string_view, PortValueEvent *>> ValueSlots() {
    return {{"OnDigitDetected", &OnDigitDetected},
            {"OnAnswerDetected", &OnAnswerDetected},
            {"OnRecordStop", &OnRecordStop},
            {"OnSilenceDetected", &OnSilenceDetected}};
  }
  // The same events as in PortSlots, keyed by identifier. A new event has to be entered in both
  // lists and in kIds, or it could be bound but would not be delivered.
  std::vector<std::pair<com::DISPID, PortEvent *>> PortById() {
    return {{902, &OnBusyDetected},
            {904, &OnRingDetected},
            {907, &OnCalling},
            {908, &OnDialToneDetected},
            {912, &OnFaxDetected}};
  }
  std::vector<std::pair<com::DISPID, PortValueEvent *>> ValueById() {
    return {
        {909, &OnDigitDetected}, {910, &OnAnswerDetected}, {926, &OnRecordStop}, {935, &OnSilenceDetected}};
  }

  // The position of an identifier is its slot number, so DispatchEvent depends on this order.
  static constexpr com::DISPID kIds[] = {902, 904, 907, 908, 909, 910, 912, 926, 927, 935};
  // Uses the fake's two identifiers, so the host creates and connects a FakeControl. The 10 has to
  // equal the number of entries in kIds.
  static inline const TControlData kData{kFakeClsid, kFakeEvents, 10, kIds, 0, 401};
};

// The window's class: its published components and the handlers that the bindings name, each of which
// records its own name.
class TForm1 : public TForm {
 public:
  using TForm::TForm;
  // One pointer for each of the 20 components in the description, null until it has been read. The
  // form owns the components.
  TGroupBox *GroupBox1 = nullptr;
  TButton *btnStartQuorvel = nullptr;
  TButton *btnShutDownQuorvel = nullptr;
  TGroupBox *GroupBox2 = nullptr;
  TMemo *memStatus = nullptr;
  TButton *Button1 = nullptr;
  TGroupBox *GroupBox3 = nullptr;
  TLabel *Label1 = nullptr;
  TEdit *txtTempoMaximoSilencio = nullptr;
  TLabel *Label2 = nullptr;
  Tquorvel *qvel = nullptr;
  TLabel *Label6 = nullptr;
  TEdit *txtTempoMinimoGravacao = nullptr;
  TLabel *Label7 = nullptr;
  TCheckBox *chkAGC = nullptr;
  TButton *btnLimpar = nullptr;
  TLabel *Label3 = nullptr;
  TEdit *txtLimiarSilencio = nullptr;
  TLabel *Label4 = nullptr;
  TImage *Image1 = nullptr;

  // Names of the handlers that ran, in order.
  std::vector<std::string> called;

  void FormCreate(TObject *) { called.push_back("FormCreate"); }
  void FormCloseQuery(TObject *, bool &CanClose) {
    called.push_back("FormCloseQuery");
    // Refuses to close, which keeps the window open for the checks that follow Close().
    CanClose = false;
  }
  void btnStartQuorvelClick(TObject *) { called.push_back("btnStartQuorvelClick"); }
  void btnShutDownQuorvelClick(TObject *) { called.push_back("btnShutDownQuorvelClick"); }
  void Button1Click(TObject *) { called.push_back("Button1Click"); }
  void btnLimparClick(TObject *) { called.push_back("btnLimparClick"); }
  void txtTempoMaximoSilencioChange(TObject *) { called.push_back("txtTempoMaximoSilencioChange"); }
  void txtTempoMinimoGravacaoChange(TObject *) { called.push_back("txtTempoMinimoGravacaoChange"); }
  void chkAGCClick(TObject *) { called.push_back("chkAGCClick"); }
  void qvelBusyDetected(TObject *, short) { called.push_back("qvelBusyDetected"); }
  void qvelRingDetected(TObject *, short) { called.push_back("qvelRingDetected"); }
  void qvelCalling(TObject *, short) { called.push_back("qvelCalling"); }
  void qvelDialToneDetected(TObject *, short) { called.push_back("qvelDialToneDetected"); }
  void qvelDigitDetected(TObject *, short, short) { called.push_back("qvelDigitDetected"); }
  void qvelAnswerDetected(TObject *, short, short) { called.push_back("qvelAnswerDetected"); }
  void qvelFaxDetected(TObject *, short) { called.push_back("qvelFaxDetected"); }
  void qvelRecordStop(TObject *, short, short) { called.push_back("qvelRecordStop"); }
  void qvelRecording(TObject *, short, int) { called.push_back("qvelRecording"); }
  void qvelSilenceDetected(TObject *, short, short) { called.push_back("qvelSilenceDetected"); }

  // The strings have to agree with the names in the description. A handler left out makes the
  // reading fail as not found, while a field left out would leave its pointer null.
  void DefinePublished(PublishedTable &t) override {
    t.Field("GroupBox1", GroupBox1);
    t.Field("btnStartQuorvel", btnStartQuorvel);
    t.Field("btnShutDownQuorvel", btnShutDownQuorvel);
    t.Field("GroupBox2", GroupBox2);
    t.Field("memStatus", memStatus);
    t.Field("Button1", Button1);
    t.Field("GroupBox3", GroupBox3);
    t.Field("Label1", Label1);
    t.Field("txtTempoMaximoSilencio", txtTempoMaximoSilencio);
    t.Field("Label2", Label2);
    t.Field("qvel", qvel);
    t.Field("Label6", Label6);
    t.Field("txtTempoMinimoGravacao", txtTempoMinimoGravacao);
    t.Field("Label7", Label7);
    t.Field("chkAGC", chkAGC);
    t.Field("btnLimpar", btnLimpar);
    t.Field("Label3", Label3);
    t.Field("txtLimiarSilencio", txtLimiarSilencio);
    t.Field("Label4", Label4);
    t.Field("Image1", Image1);
    t.Method("FormCreate", Method(this, &TForm1::FormCreate));
    t.Method("FormCloseQuery", Method(this, &TForm1::FormCloseQuery));
    t.Method("btnStartQuorvelClick", Method(this, &TForm1::btnStartQuorvelClick));
    t.Method("btnShutDownQuorvelClick", Method(this, &TForm1::btnShutDownQuorvelClick));
    t.Method("Button1Click", Method(this, &TForm1::Button1Click));
    t.Method("btnLimparClick", Method(this, &TForm1::btnLimparClick));
    t.Method("txtTempoMaximoSilencioChange", Method(this, &TForm1::txtTempoMaximoSilencioChange));
    t.Method("txtTempoMinimoGravacaoChange", Method(this, &TForm1::txtTempoMinimoGravacaoChange));
    t.Method("chkAGCClick", Method(this, &TForm1::chkAGCClick));
    t.Method("qvelBusyDetected", Method(this, &TForm1::qvelBusyDetected));
    t.Method("qvelRingDetected", Method(this, &TForm1::qvelRingDetected));
    t.Method("qvelCalling", Method(this, &TForm1::qvelCalling));
    t.Method("qvelDialToneDetected", Method(this, &TForm1::qvelDialToneDetected));
    t.Method("qvelDigitDetected", Method(this, &TForm1::qvelDigitDetected));
    t.Method("qvelAnswerDetected", Method(this, &TForm1::qvelAnswerDetected));
    t.Method("qvelFaxDetected", Method(this, &TForm1::qvelFaxDetected));
    t.Method("qvelRecordStop", Method(this, &TForm1::qvelRecordStop));
    t.Method("qvelRecording", Method(this, &TForm1::qvelRecording));
    t.Method("qvelSilenceDetected", Method(this, &TForm1::qvelSilenceDetected));
  }
};

class MainFormDescriptionTest : public VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    // Reads the description, creates the components and stores the form in the variable passed.
    // The fake is a fixture member and was registered when the fixture was constructed, so its
    // class can be found by now.
    Application->CreateForm(Form1);
    // A fatal failure in SetUp makes GoogleTest skip the test body, which uses the pointer
    // unchecked.
    ASSERT_NE(Form1, nullptr);
  }
  void TearDown() override {
    // The form goes first: its telephony control is released while the fixture still holds the
    // registration.
    delete Form1;
    VclTest::TearDown();
  }

  FakeControlRegistration fake;
  TForm1 *Form1 = nullptr;
};

// Tries the classes that show text, reading Caption or Text as fits. Other components, such as the
// image and the telephony control, give an empty string, as the table below expects.
std::string TextOf(TComponent *c) {
  if (auto *x = dynamic_cast<TButton *>(c)) return x->Caption;
  if (auto *x = dynamic_cast<TLabel *>(c)) return x->Caption;
  if (auto *x = dynamic_cast<TEdit *>(c)) return x->Text;
  if (auto *x = dynamic_cast<TCheckBox *>(c)) return x->Caption;
  if (auto *x = dynamic_cast<TGroupBox *>(c)) return x->Caption;
  if (auto *x = dynamic_cast<TMemo *>(c)) return x->Text;
  return "";
}

TEST_F(MainFormDescriptionTest, EveryComponentOfTheTreeAsDesigned) {
  // What the description says of one component, with left and top counted from its parent's
  // corner.
  struct Row {
    const char *name, *cls, *parent;
    int left, top, width, height;
    const char *text;
    int tab;  // -1: none
    const char *font;
    // Stands for bold and italic together; Button1 is the one row that has it.
    bool bold;
  };
  // Font names show inheritance at work: the telephony control reports the form's "MS Sans Serif"
  // although its neighbour in the same group, the memo, has "Verdana". Accented letters are
  // written as UTF-8 bytes.
  const Row rows[] = {
      {"GroupBox1", "TGroupBox", "Form1", 2, 0, 401, 84, "", 0, "Verdana", false},
      {"Image1", "TImage", "GroupBox1", 244, 4, 156, 79, "", -1, "Verdana", false},
      {"btnStartQuorvel", "TButton", "GroupBox1", 5, 9, 113, 25, "StartQuorvel", 0, "Verdana", false},
      {"btnShutDownQuorvel", "TButton", "GroupBox1", 5, 33, 113, 25, "ShutdownQuorvel", 1, "Verdana", false},
      {"Button1", "TButton", "GroupBox1", 120, 8, 73, 25, "Leia Me", 2, "Verdana", true},
      {"GroupBox2", "TGroupBox", "Form1", 1, 159, 400, 197, "", 1, "MS Sans Serif", false},
      {"memStatus", "TMemo", "GroupBox2", 3, 8, 393, 186, "", 0, "Verdana", false},
      {"qvel", "Tquorvel", "GroupBox2", 8, 65, 32, 32, "", -1, "MS Sans Serif", false},
      {"GroupBox3", "TGroupBox", "Form1", 2, 83, 400, 82, "", 2, "Verdana", false},
      {"Label1", "TLabel", "GroupBox3", 10, 15, 160, 13, "Tempo m\xC3\xA1ximo de Sil\xC3\xAAncio:", -1,
       "Verdana", false},
      {"txtTempoMaximoSilencio", "TEdit", "GroupBox3", 171, 8, 57, 21, "8", 0, "Verdana", false},
      {"Label2", "TLabel", "GroupBox3", 231, 15, 6, 13, "s", -1, "Verdana", false},
      {"Label6", "TLabel", "GroupBox3", 5, 36, 165, 13, "Tempo m\xC3\xADnimo de grava\xC3\xA7\xC3\xA3o:", -1,
       "Verdana", false},
      {"txtTempoMinimoGravacao", "TEdit", "GroupBox3", 171, 30, 57, 21, "12", 1, "Verdana", false},
      {"Label7", "TLabel", "GroupBox3", 231, 37, 6, 13, "s", -1, "Verdana", false},
      {"Label3", "TLabel", "GroupBox3", 63, 57, 106, 13, "Limiar de Sil\xC3\xAAncio:", -1, "Verdana", false},
      {"txtLimiarSilencio", "TEdit", "GroupBox3", 171, 51, 57, 21, "-36", 4, "Verdana", false},
      {"Label4", "TLabel", "GroupBox3", 230, 58, 15, 13, "dB", -1, "Verdana", false},
      {"chkAGC", "TCheckBox", "GroupBox3", 272, 11, 49, 17, "AGC", 2, "Verdana", false},
      {"btnLimpar", "TButton", "GroupBox3", 323, 55, 75, 22, "Limpar", 3, "Verdana", false},
  };
  // The loop below finds components that are missing or wrong; this count finds any that the table
  // does not list.
  EXPECT_EQ(Form1->ComponentCount(), 20);
  for (const Row &r : rows) {
    // Adds the component's name to each failure message of this round, as the checks are the same
    // for all rows.
    SCOPED_TRACE(r.name);
    // The form is asked even for components inside a group box, since it owns them all.
    auto *c = dynamic_cast<TControl *>(Form1->FindComponent(r.name));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ClassName(), r.cls);
    ASSERT_NE(c->Parent.Get(), nullptr);
    EXPECT_EQ(c->Parent->Name, r.parent);
    EXPECT_EQ(c->Left, r.left);
    EXPECT_EQ(c->Top, r.top);
    EXPECT_EQ(c->Width, r.width);
    EXPECT_EQ(c->Height, r.height);
    EXPECT_EQ(TextOf(c), r.text);
    // Images, labels and the telephony control have no place in the tab order, so nothing is
    // compared for them.
    if (r.tab >= 0) {
      EXPECT_EQ(c->TabOrder, r.tab);
    }
    EXPECT_EQ(c->Font->Name.Get(), r.font);
    EXPECT_EQ(c->Font->Size, 8);
    const TFontStyles style = r.bold ? TFontStyles{fsBold, fsItalic} : TFontStyles{};
    EXPECT_EQ(c->Font->Style.Get(), style);
    // Qt also measures a child's geometry from its parent's corner, so the designed numbers must
    // appear here unchanged.
    const QRect g = c->Widget()->geometry();
    EXPECT_EQ(g, QRect(r.left, r.top, r.width, r.height));
    EXPECT_EQ(c->Widget()->parentWidget(), c->Parent->Widget());
  }
  // The fields point at what was created.
  EXPECT_EQ(Form1->memStatus, Form1->FindComponent("memStatus"));
  EXPECT_EQ(Form1->qvel, Form1->FindComponent("qvel"));
}

TEST_F(MainFormDescriptionTest, TheWindowItself) {
  EXPECT_EQ(Form1->Name, "Form1");
  EXPECT_EQ(Form1->Caption.Get(), "-> Exemplo de Grava\xC3\xA7\xC3\xA3o por \xC3\x81udio");
  EXPECT_EQ(Form1->Widget()->windowTitle().toStdString(), Form1->Caption.Get());
  EXPECT_EQ(Form1->ClientWidth, 403);
  EXPECT_EQ(Form1->ClientHeight, 356);
  // QWidget::size leaves out the window frame, which is why it is compared with the client size.
  EXPECT_EQ(Form1->Widget()->size(), QSize(403, 356));
  EXPECT_EQ(Form1->Left, 344);
  EXPECT_EQ(Form1->Top, 260);
  // QWidget::pos includes the frame, so it corresponds to the form's Left and Top.
  EXPECT_EQ(Form1->Widget()->pos(), QPoint(344, 260));
  EXPECT_EQ(Form1->Position.Get(), poDesigned);
  EXPECT_EQ(Form1->BorderStyle.Get(), bsSizeable);
  EXPECT_EQ(Form1->BorderIcons.Get(), (TBorderIcons{biSystemMenu, biMinimize, biMaximize}));
  EXPECT_FALSE(Form1->AutoScroll);
  EXPECT_EQ(Form1->Color, clBtnFace);
  EXPECT_EQ(Form1->Font->Name.Get(), "MS Sans Serif");
  EXPECT_EQ(Form1->Font->Size, 8);
  EXPECT_EQ(Form1->Font->Color, clWindowText);
  // The first form made by CreateForm becomes the application's main form.
  EXPECT_EQ(Application->MainForm.Get(), Form1);
  EXPECT_TRUE(Form1->Widget()->isVisible());

  EXPECT_TRUE(Form1->memStatus->ReadOnly);
  EXPECT_TRUE(Form1->memStatus->WordWrap);
  EXPECT_EQ(Form1->memStatus->ScrollBars.Get(), ssVertical);
  EXPECT_EQ(Form1->memStatus->Lines->Count(), 0);
  EXPECT_FALSE(Form1->chkAGC->Checked);
  EXPECT_TRUE(Form1->Image1->Transparent);
  EXPECT_EQ(Form1->Image1->Picture->Width(), 156);
  // The picture keeps its own height of 80, although the control that shows it is 79 high.
  EXPECT_EQ(Form1->Image1->Picture->Height(), 80);
}

// Builds the expected block by hand: 4 fixed bytes, three 32-bit numbers and two strings. The same
// bytes must be held by the host and have reached the control.
TEST_F(MainFormDescriptionTest, TheControlGetsItsStoredBlock) {
  std::vector<std::uint8_t> expected = {0x00, 0x00, 0x04, 0x00};
  for (std::uint32_t v : {2646u, 1323u, 0u}) {
    // Lowest byte first: 2646 is 0A56 in hexadecimal and is stored as 56 0A 00 00.
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  for (const std::string path :
       {"C:\\Arquivos de programas\\Quorvel4\\StockSigs\\", "C:\\Arquivos de programas\\Quorvel4"}) {
    // Each path is preceded by its length in a single byte and has no terminator; the paths are 44
    // and 33 characters long.
    expected.push_back(static_cast<std::uint8_t>(path.size()));
    expected.insert(expected.end(), path.begin(), path.end());
  }
  // Checks the hand-built block itself: 4 + 12 + 1 + 44 + 1 + 33 = 95.
  ASSERT_EQ(expected.size(), 95u);
  EXPECT_EQ(Form1->qvel->ControlDataBlock(), expected);
  // Loaded exactly once while the form was being read.
  EXPECT_EQ(fake.state->loads, 1);
  EXPECT_EQ(fake.state->block, expected);
  EXPECT_TRUE(Form1->qvel->EventsConnected());
}

TEST_F(MainFormDescriptionTest, EveryBindingReachesItsHandler) {
  EXPECT_EQ(Form1->called, std::vector<std::string>{"FormCreate"});  // once, after loading, before showing
  // Drops the entry made during creation, so that the list below covers only the actions of this
  // test.
  Form1->called.clear();
  // Asks the close handler first, which refuses, so the form goes on to serve the rest of the
  // test.
  Form1->Close();
  Form1->btnStartQuorvel->Click();
  Form1->btnShutDownQuorvel->Click();
  Form1->Button1->Click();
  Form1->btnLimpar->Click();
  // The new texts have to differ from the designed "8" and "12", because setting the same text
  // runs no handler.
  Form1->txtTempoMaximoSilencio->Text = "9";
  Form1->txtTempoMinimoGravacao->Text = "13";
  Form1->txtLimiarSilencio->Text = "-30";  // has no handler
  Form1->chkAGC->Checked = true;
  // These events carry the port alone; the next loop adds a 16-bit value. This grouping puts 912
  // ahead of 909, and the expected list follows it.
  for (com::DISPID id : {902, 904, 907, 908, 912}) fake.state->Fire(id, {com::Variant::I2(1)});
  for (com::DISPID id : {909, 910, 926, 935})
    fake.state->Fire(id, {com::Variant::I2(1), com::Variant::I2(65)});
  // The one event whose second argument is a 32-bit number.
  fake.state->Fire(927, {com::Variant::I2(1), com::Variant::I4(12)});
  // 901 is not in kIds, so it must add nothing to the list.
  fake.state->Fire(901, {com::Variant::I2(1)});  // an event without a binding
  EXPECT_EQ(Form1->called,
            (std::vector<std::string>{"FormCloseQuery", "btnStartQuorvelClick", "btnShutDownQuorvelClick",
                                      "Button1Click", "btnLimparClick", "txtTempoMaximoSilencioChange",
                                      "txtTempoMinimoGravacaoChange", "chkAGCClick", "qvelBusyDetected",
                                      "qvelRingDetected", "qvelCalling", "qvelDialToneDetected",
                                      "qvelFaxDetected", "qvelDigitDetected", "qvelAnswerDetected",
                                      "qvelRecordStop", "qvelSilenceDetected", "qvelRecording"}));
  EXPECT_TRUE(Form1->Widget()->isVisible());  // the close question refused
}

TEST_F(MainFormDescriptionTest, TabGoesButtonsGroupLogGroupSettingsGroup) {
  // The groups have tab orders 0, 1 and 2, and the numbers of their members apply inside each. In
  // the settings group the threshold edit has number 4 and comes last, although it sits to the
  // left of the button with number 3.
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
  // The chain is a ring, so the walk ends at the expected length instead of at a last widget.
  while (chain.size() < expected.size()) {
    chain.push_back(w);
    // Moves on at least once, then past whatever Tab would not stop at: widgets without tab focus,
    // the window itself, which has no parent, and widgets that pass their focus on to a proxy.
    do {
      w = w->nextInFocusChain();
    } while (w->focusPolicy() == Qt::NoFocus || w->parentWidget() == nullptr ||
             (w->focusPolicy() & Qt::TabFocus) == 0 || w->focusProxy());
  }
  EXPECT_EQ(chain, expected);
}

// For a person to look at: the window as drawn, in the build tree.
TEST_F(MainFormDescriptionTest, Screenshot) {
  // Gives the memo some lines, so that the picture shows text in it.
  for (int i = 0; i < 3; ++i)
    Form1->memStatus->Lines->Add("<09:15:4" + std::to_string(i) + "> - (Porta 3) - Ring...");
  const std::string path = std::string(VCL_TEST_OUTPUT_DIR) + "/Form1.png";
  Form1->Screenshot(path);
  // Reads the file back, which proves that a valid image was written, in the client size and
  // without a frame.
  QImage shot(QString::fromStdString(path));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(403, 356));
  // A folder that does not exist must lead to an exception, so a failed save cannot pass
  // unnoticed.
  EXPECT_THROW(Form1->Screenshot("/nonexistent-folder/x.png"), com::Exception);
}

}  // namespace vcl::test
