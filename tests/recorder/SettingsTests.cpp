// The recording settings: the warning of the two time fields and the AGC switch.
#include "tests/recorder/RecorderFixture.h"

namespace recordertest {
namespace {

using SettingsTest = RecorderTest;
const std::string kWarning = "O tempo mínimo de gravação tem que ser maior que o tempo de silêncio";

int Warnings(const std::vector<vcl::DialogRequest> &dialogs) {
  int n = 0;
  for (const auto &d : dialogs) {
    if (d.kind == vcl::DialogKind::Message && d.text == kWarning && d.icon == vcl::DialogIcon::None &&
        d.buttons == vcl::MB_OK && d.title == Application->Title.Get()) {
      ++n;
    }
  }
  return n;
}

TEST_F(SettingsTest, TimeFieldsWarnWhenTheMaximumIsNotBelowTheMinimum) {
  struct Case {
    const char *what;
    std::string maximo, minimo;  // set in this order, each through the field
    int warnings;
    std::string maximoAfter, minimoAfter;
  } cases[] = {
      {"defaults kept below", "7", "12", 0, "7", "12"},
      {"equal values", "10", "10", 1, "10", "10"},  // 10 vs 12: none; then 10 vs 10
      {"nine against ten", "9", "10", 0, "9", "10"},
      {"negative numbers compare as they are", "-5", "-6", 1, "-5", "-6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.clear();
    Form1->txtTempoMaximoSilencio->Text = "8";
    Form1->txtTempoMinimoGravacao->Text = "12";
    dialogs.clear();
    Type(Form1->txtTempoMaximoSilencio, c.maximo);
    Type(Form1->txtTempoMinimoGravacao, c.minimo);
    EXPECT_EQ(Warnings(dialogs), c.warnings);
    EXPECT_EQ(dialogs.size(), static_cast<std::size_t>(c.warnings));
    EXPECT_EQ(Form1->txtTempoMaximoSilencio->Text.Get(), c.maximoAfter);
    EXPECT_EQ(Form1->txtTempoMinimoGravacao->Text.Get(), c.minimoAfter);
  }
}

TEST_F(SettingsTest, EmptyingAFieldSetsZeroThroughANestedChange) {
  // The minimum: the nested run on "0" warns, then the outer run warns again (maximum 8).
  Type(Form1->txtTempoMinimoGravacao, "");
  EXPECT_EQ(Form1->txtTempoMinimoGravacao->Text.Get(), "0");
  EXPECT_EQ(Warnings(dialogs), 2);

  Form1->txtTempoMinimoGravacao->Text = "12";
  dialogs.clear();
  // The maximum: "0" against a minimum of 12 warns nowhere.
  Type(Form1->txtTempoMaximoSilencio, "");
  EXPECT_EQ(Form1->txtTempoMaximoSilencio->Text.Get(), "0");
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(SettingsTest, ABadTextShowsTheConversionErrorAndStaysInTheField) {
  struct Case {
    vcl::TEdit *field;
    std::string text;
  } cases[] = {
      {Form1->txtTempoMaximoSilencio, "-"},
      {Form1->txtTempoMaximoSilencio, "8 "},
      {Form1->txtTempoMinimoGravacao, "abc"},
      {Form1->txtTempoMinimoGravacao, "1e3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    dialogs.clear();
    Type(c.field, c.text);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, vcl::DialogKind::Error);
    EXPECT_EQ(dialogs[0].text, "'" + c.text + "' is not a valid integer value.");
    EXPECT_EQ(dialogs[0].icon, vcl::DialogIcon::Stop);
    EXPECT_EQ(dialogs[0].title, Application->Title.Get());
    EXPECT_EQ(c.field->Text.Get(), c.text);
    c.field->Text = c.field == Form1->txtTempoMaximoSilencio ? "8" : "12";
  }
  // With both fields bad, the minimum is read first and named.
  Type(Form1->txtTempoMinimoGravacao, "x");
  dialogs.clear();
  Type(Form1->txtTempoMaximoSilencio, "y");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "'x' is not a valid integer value.");
}

TEST_F(SettingsTest, AgcAppliesTheBoxToEveryPortInOrder) {
  control->portCount = 0;
  Form1->chkAGC->Checked = true;
  EXPECT_TRUE(Take() == std::vector<std::string>{"GetPortCount()"});

  control->portCount = 4;
  Form1->chkAGC->Checked = false;
  Form1->chkAGC->Checked = true;
  control->defaultCodes[quorvelLib_TLB::dispid::EnableInputBuffer] = -9;  // codes are ignored
  Form1->chkAGC->Checked = false;
  EXPECT_EQ(Take(),
            (std::vector<std::string>{"GetPortCount()", "EnableInputBuffer(1, 0)", "EnableInputBuffer(2, 0)",
                                      "EnableInputBuffer(3, 0)", "EnableInputBuffer(4, 0)",  //
                                      "GetPortCount()", "EnableInputBuffer(1, 1)", "EnableInputBuffer(2, 1)",
                                      "EnableInputBuffer(3, 1)", "EnableInputBuffer(4, 1)",  //
                                      "GetPortCount()", "EnableInputBuffer(1, 0)", "EnableInputBuffer(2, 0)",
                                      "EnableInputBuffer(3, 0)", "EnableInputBuffer(4, 0)"}));
}

}  // namespace
}  // namespace recordertest
