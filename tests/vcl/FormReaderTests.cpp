/*
 * Checks how textual form descriptions are read, in two stages. ParseDfm turns text into a tree of
 * objects, whose typed values remember their lines; ReadComponentRes goes further, creating the
 * components on a form and tying them to its published fields and handlers. For both stages there
 * is one test of a rich, valid text and a table of faulty ones, where the error has to name the
 * right place and reason. The form and the probe component defined here serve the second stage.
 */
#include <ostream>
#include <string>
#include <vector>

#include "VclTestSupport.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/FormReader.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {
namespace {

// Finds a property by its exact name. A missing one is recorded as a failure, but the test goes on
// with an empty property, so one gap does not hide the results of later checks. The reference is
// valid as long as the object is.
const DfmProperty &Prop(const DfmObject &o, std::string_view name) {
  for (const DfmProperty &p : o.properties) {
    if (p.name == name) return p;
  }
  // Static because a reference to it is returned.
  static const DfmProperty none;
  ADD_FAILURE() << "no property " << name;
  return none;
}

TEST(DfmParserTest, ReadsEveryKindOfValue) {
  // Starts with a UTF-8 byte order mark, which must neither become part of the first word nor
  // disturb the positions.
  const DfmObject o = ParseDfm(
      "\xEF\xBB\xBF"
      "object Form1: TForm1\n"
      "  Left = -36\n"
      "  Tag = $7F\n"
      "  Ratio = 1.5E2\n"
      "  Caption = '-> Exemplo de Grava'#231#227'o por '#193'udio'\n"
      "  Hint = 'It''s '#$263A +\n"
      "    ' joined'\n"
      "  Title = 'Acentua\xC3\xA7\xC3\xA3o direta'#55357#56832\n"
      "  Empty = ''\n"
      "  Visible = True\n"
      "  Font.Style = [fsBold, fsItalic]\n"
      "  Anchors = []\n"
      "  Data = {\n"
      "    00000400 560A\n"
      "    00002B05}\n"
      "  Lines.Strings = (\n"
      "    'um'\n"
      "    'dois')\n"
      "  OnCreate = FormCreate\n"
      "  object Child: TButton\n"
      "  end\n"
      "  inherited Other: TLabel [2]\n"
      "  end\n"
      "  object TTimer\n"
      "  end\n"
      "end\n");
  EXPECT_EQ(o.name, "Form1");
  EXPECT_EQ(o.className, "TForm1");
  EXPECT_EQ(Prop(o, "Left").value.integer, -36);
  // A dollar sign starts a hexadecimal number: $7F is 127.
  EXPECT_EQ(Prop(o, "Tag").value.integer, 127);
  EXPECT_EQ(Prop(o, "Ratio").value.kind, DfmValue::Kind::Float);
  EXPECT_DOUBLE_EQ(Prop(o, "Ratio").value.real, 150.0);
  // Each #number outside the quotes is a character code: #231 is U+00E7, stored as the UTF-8 bytes
  // C3 A7, and #227 is U+00E3, stored as C3 A3. Adjacent pieces join into one string.
  EXPECT_EQ(Prop(o, "Caption").value.text, "-> Exemplo de Grava\xC3\xA7\xC3\xA3o por \xC3\x81udio");
  // A doubled quote stands for one, #$263A gives the code in hexadecimal, and the plus sign
  // carries the string over to the next line.
  EXPECT_EQ(Prop(o, "Hint").value.text, "It's \xE2\x98\xBA joined");
  // 55357 and 56832 are the surrogates D83D and DE00. They must be combined into the single
  // character U+1F600, four bytes in UTF-8, and not encoded one by one.
  EXPECT_EQ(Prop(o, "Title").value.text, "Acentua\xC3\xA7\xC3\xA3o direta\xF0\x9F\x98\x80");
  EXPECT_EQ(Prop(o, "Empty").value.kind, DfmValue::Kind::String);
  EXPECT_EQ(Prop(o, "Empty").value.text, "");
  bool b = false;
  EXPECT_TRUE(Prop(o, "Visible").value.AsBool(b));
  EXPECT_TRUE(b);
  EXPECT_EQ(Prop(o, "Font.Style").value.items, (std::vector<std::string>{"fsBold", "fsItalic"}));
  // Empty brackets still make a set, one without items.
  EXPECT_EQ(Prop(o, "Anchors").value.kind, DfmValue::Kind::Set);
  EXPECT_TRUE(Prop(o, "Anchors").value.items.empty());
  // Two digits make a byte; blanks and line breaks between the groups do not count.
  EXPECT_EQ(Prop(o, "Data").value.bytes,
            (std::vector<std::uint8_t>{0, 0, 4, 0, 0x56, 0x0A, 0, 0, 0x2B, 0x05}));
  std::vector<std::string> lines;
  EXPECT_TRUE(Prop(o, "Lines.Strings").value.AsStringList(lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"um", "dois"}));
  EXPECT_EQ(Prop(o, "OnCreate").value.kind, DfmValue::Kind::Identifier);
  // Lines count from 1 and include those inside multi-line values: the string, the data block and
  // the list above all push this one down.
  EXPECT_EQ(Prop(o, "OnCreate").line, 19);
  ASSERT_EQ(o.children.size(), 3u);
  EXPECT_EQ(o.children[0].name, "Child");
  EXPECT_EQ(o.children[0].line, 20);
  // The word inherited and the position in brackets are accepted and leave the class name
  // untouched.
  EXPECT_EQ(o.children[1].className, "TLabel");
  // A single word after object is the class, and the name stays empty.
  EXPECT_EQ(o.children[2].name, "");
  EXPECT_EQ(o.children[2].className, "TTimer");
}

struct ParseErrorCase {
  const char *text;
  // Line and column both count from 1. In "  Left 5" the name fills columns 3 to 6, so the 5 found
  // in place of '=' is at column 8.
  int line;
  int column;
  const char *reason;  // a part of the message
};

// GoogleTest finds this by argument-dependent lookup. Printing the text as a std::string escapes
// its line breaks, so a case stays on one line of the report.
void PrintTo(const ParseErrorCase &c, std::ostream *os) {
  *os << ::testing::PrintToString(std::string(c.text));
}

class DfmParseErrorTest : public ::testing::TestWithParam<ParseErrorCase> {};

TEST_P(DfmParseErrorTest, NamesTheLineAndColumn) {
  const ParseErrorCase &c = GetParam();
  try {
    ParseDfm(c.text);
    FAIL() << "no error for: " << c.text;
  } catch (const EReadError &e) {
    EXPECT_EQ(e.Line, c.line) << e.what();
    EXPECT_EQ(e.Column, c.column) << e.what();
    EXPECT_NE(e.Reason.find(c.reason), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line)), std::string::npos);
  }
}

// The position is where the parser notices the fault, which can be after its cause: the open
// string is reported at the end of its line, and the odd digit count at the closing brace. 1114112
// is one above the last Unicode code, 10FFFF, and 55296 is D800, a surrogate without its partner.
// As an object may lack a name, "object B TButton" reads as class B followed by a property TButton
// without its '='.
INSTANTIATE_TEST_SUITE_P(
    Texts, DfmParseErrorTest,
    ::testing::Values(
        ParseErrorCase{"", 1, 1, "'object' was expected"},
        ParseErrorCase{"object A: TForm\n  Caption = 'open\nend\n", 2, 18, "not closed"},
        ParseErrorCase{"object A: TForm\n  Left = 5\n", 3, 1, "'end' was expected"},
        ParseErrorCase{"object A: TForm\n  Left 5\nend\n", 2, 8, "'=' was expected"},
        ParseErrorCase{"object A: TForm\n  Left = @\nend\n", 2, 10, "unexpected character"},
        ParseErrorCase{"object A: TForm\n  Left =\nend\n", 2, 9, "a value was expected"},
        ParseErrorCase{"object A: TForm\n  D = {0A1}\nend\n", 2, 11, "odd number"},
        ParseErrorCase{"object A: TForm\n  D = {0G}\nend\n", 2, 9, "hexadecimal digit"},
        ParseErrorCase{"object A: TForm\n  N = 99999999999999999999\nend\n", 2, 7, "too large"},
        ParseErrorCase{"object A: TForm\n  N = 12px\nend\n", 2, 9, "after the number"},
        ParseErrorCase{"object A: TForm\n  C = #1114112\nend\n", 2, 7, "too large"},
        ParseErrorCase{"object A: TForm\n  C = #55296\nend\n", 2, 7, "not a Unicode character"},
        ParseErrorCase{"object A: TForm\n  C = 'a\xFF'\nend\n", 2, 9, "UTF-8"},
        ParseErrorCase{"object A: TForm\n  C = 'a' +\nend\n", 3, 1, "after '+'"},
        ParseErrorCase{"object A: TForm\n  S = [a b]\nend\n", 2, 10, "',' or ']'"},
        ParseErrorCase{"object A: TForm\n  L = ('a'\nend\n", 4, 1, "')' was expected"},
        ParseErrorCase{"object A: TForm\n  I = <\n  item\n  end>\nend\n", 2, 7, "collections"},
        ParseErrorCase{"object A: TForm\nend\nend\n", 3, 1, "after the end"},
        ParseErrorCase{"object A: TForm\n  object B TButton\n  end\nend\n", 2, 19, "'=' was expected"},
        ParseErrorCase{"object A: TForm\n  T\xC3\xADtulo = 'x'\nend\n", 2, 4, "'=' was expected"}));

TEST(DfmParserTest, DeepNestingIsAnErrorNotACrash) {
  std::string text;
  // Each object is nested in the one before, and the closing lines match, so depth is the only
  // reason to refuse this text.
  for (int i = 0; i < 200; ++i) text += "object A" + std::to_string(i) + ": TGroupBox\n";
  for (int i = 0; i < 200; ++i) text += "end\n";
  EXPECT_THROW(ParseDfm(text), EReadError);
  std::string list = "object A: TForm\n  L = ";
  for (int i = 0; i < 100; ++i) list += "(";
  EXPECT_THROW(ParseDfm(list), EReadError);
}

// A form that publishes a few fields and methods of different signatures.
class TReaderForm : public TForm {
 public:
  using TForm::TForm;
  // Null until a description with a component of that name has been read; the form owns the
  // component.
  TButton *btnOk = nullptr;
  TEdit *txtValue = nullptr;
  TGroupBox *Group = nullptr;
  int clicks = 0;
  void btnOkClick(TObject *) { ++clicks; }
  void FormCloseQuery(TObject *, bool &CanClose) { CanClose = false; }
  // Links names in the description to members. Field receives the pointer itself so that the
  // reader can fill it; Method ties a handler to this object and keeps its signature, which has to
  // fit the event.
  void DefinePublished(PublishedTable &t) override {
    t.Field("btnOk", btnOk);
    t.Field("txtValue", txtValue);
    t.Field("Group", Group);
    t.Method("btnOkClick", vcl::Method(this, &TReaderForm::btnOkClick));
    t.Method("FormCloseQuery", vcl::Method(this, &TReaderForm::FormCloseQuery));
  }
};

// A component of another library, registered by name; it notes what existed when Loaded ran.
std::vector<std::string> loadedLog;
class TProbe : public TComponent {
 public:
  using TComponent::TComponent;
  void Loaded() override {
    TComponent::Loaded();
    // The description places "Last" behind the probe, so finding it here proves that Loaded waits
    // until the whole tree exists.
    loadedLog.push_back(Name + (Owner()->FindComponent("Last") ? " after all" : " too early"));
  }
};

class FormReaderTest : public test::VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    // Must come before any reading, because the reader looks classes up by name.
    RegisterComponentClass<TProbe>();
    // The log is global, as the framework creates the probes, and would otherwise keep entries of
    // an earlier test.
    loadedLog.clear();
  }
};

TEST_F(FormReaderTest, CreatesComponentsBindsFieldsAndEvents) {
  TReaderForm form(nullptr);
  ReadComponentRes(form, R"(object Reader: TReaderForm
  Caption = 'Leitor'
  ClientWidth = 200
  OnCloseQuery = FormCloseQuery
  object Group: TGroupBox
    Left = 2
    Width = 150
    object btnOk: TButton
      Left = 5
      Top = 9
      Caption = 'OK'
      OnClick = btnOkClick
    end
    object Label9: TLabel
      Caption = 'sem campo'
    end
  end
  object txtValue: TEdit
    Text = '-36'
  end
  object Probe: TProbe
  end
  object Last: TTimer
    Enabled = False
  end
end
)");
  EXPECT_EQ(form.Name, "Reader");
  EXPECT_EQ(form.Caption.Get(), "Leitor");
  ASSERT_NE(form.btnOk, nullptr);
  EXPECT_EQ(form.btnOk->Parent.Get(), form.Group);
  // The form owns every component however deeply it is nested; only Parent follows the nesting.
  EXPECT_EQ(form.btnOk->Owner(), &form);
  EXPECT_EQ(form.btnOk->Left, 5);
  EXPECT_EQ(form.btnOk->Caption.Get(), "OK");
  form.btnOk->Click();
  EXPECT_EQ(form.clicks, 1);
  // The bound handler sets CanClose to false, so this shows that a reference argument travels back
  // through the event.
  EXPECT_FALSE(form.CloseQuery());
  EXPECT_EQ(form.txtValue->Text.Get(), "-36");
  // A component without a published field is created all the same and can be found by name.
  auto *label = dynamic_cast<TLabel *>(form.FindComponent("Label9"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Parent.Get(), form.Group);
  EXPECT_FALSE(dynamic_cast<TTimer *>(form.FindComponent("Last"))->Enabled);
  EXPECT_EQ(loadedLog, std::vector<std::string>{"Probe after all"});
  EXPECT_FALSE(form.IsLoading());
  EXPECT_FALSE(form.btnOk->IsLoading());
}

struct LoadErrorCase {
  // Becomes the last part of the test's name, where GoogleTest allows only letters, digits and
  // underscores.
  const char *name;
  const char *text;
  int line;
  const char *reason;
};

void PrintTo(const LoadErrorCase &c, std::ostream *os) {
  *os << c.name;
}

class FormLoadErrorTest : public test::VclTest, public ::testing::WithParamInterface<LoadErrorCase> {};

TEST_P(FormLoadErrorTest, NamesTheComponentThePropertyAndTheLine) {
  const LoadErrorCase &c = GetParam();
  TReaderForm form(nullptr);
  try {
    ReadComponentRes(form, c.text);
    FAIL() << "no error";
  } catch (const EReadError &e) {
    EXPECT_EQ(e.Line, c.line) << e.what();
    EXPECT_NE(e.Reason.find(c.reason), std::string::npos) << e.what();
  }
  // The loading state must end after a failure too; otherwise the form's handlers would stay
  // silent.
  EXPECT_FALSE(form.IsLoading());
}

// Each text is well formed, so the fault lies in what it asks of the form. "a" clashes with "A"
// because component names ignore case, and OnClick refuses FormCloseQuery for its additional bool
// argument. The line is that of the faulty property or, where the object itself is at fault, of
// its object line.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, FormLoadErrorTest,
    ::testing::Values(
        LoadErrorCase{"AnotherRootClass", "object F: TOtherForm\nend\n", 1,
                      "of class TOtherForm, not of TReaderForm"},
        LoadErrorCase{"UnknownClass", "object F: TReaderForm\n  object X: TFancy\n  end\nend\n", 2,
                      "class TFancy not found"},
        LoadErrorCase{"UnknownProperty",
                      "object F: TReaderForm\n  object btnOk: TButton\n    Colour = 5\n  end\nend\n", 3,
                      "property Colour of 'btnOk' (TButton)"},
        LoadErrorCase{"WrongValueKind",
                      "object F: TReaderForm\n  object btnOk: TButton\n    Left = 'x'\n  end\nend\n", 3,
                      "cannot take the string"},
        LoadErrorCase{"UnknownIdentifier", "object F: TReaderForm\n  Position = poSomewhere\nend\n", 2,
                      "identifier poSomewhere"},
        LoadErrorCase{
            "UnknownMethod",
            "object F: TReaderForm\n  object btnOk: TButton\n    OnClick = btnGoClick\n  end\nend\n", 3,
            "method btnGoClick for 'btnOk' (TButton).OnClick not found"},
        LoadErrorCase{
            "WrongSignature",
            "object F: TReaderForm\n  object btnOk: TButton\n    OnClick = FormCloseQuery\n  end\nend\n", 3,
            "does not have the signature of 'btnOk' (TButton).OnClick"},
        LoadErrorCase{
            "UnknownEvent",
            "object F: TReaderForm\n  object btnOk: TButton\n    OnChange = btnOkClick\n  end\nend\n", 3,
            "has no event OnChange"},
        LoadErrorCase{"FieldOfAnotherClass", "object F: TReaderForm\n  object btnOk: TEdit\n  end\nend\n", 2,
                      "the field btnOk is of class TButton"},
        LoadErrorCase{
            "ControlOnAComponent",
            "object F: TReaderForm\n  object T: TTimer\n    object L: TLabel\n    end\n  end\nend\n", 3,
            "cannot be placed on 'T' (TTimer)"},
        LoadErrorCase{"DuplicateName",
                      "object F: TReaderForm\n  object A: TLabel\n  end\n  object a: TLabel\n  end\nend\n", 4,
                      "named a already exists"},
        LoadErrorCase{"BadPicture",
                      "object F: TReaderForm\n  object I: TImage\n    Picture.Data = {0102}\n  end\nend\n", 3,
                      "'I' (TImage).Picture.Data: Bitmap image is not valid"},
        LoadErrorCase{
            "PictureOutsideTheForms",
            "object F: TReaderForm\n  object I: TImage\n    Picture.Resource = '../etc/passwd'\n  end\nend\n",
            3, "not a plain file name"}),
    [](const auto &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vcl
