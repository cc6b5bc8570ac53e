/*
 * Runs edits, check boxes, buttons and group boxes through changes made by the program and by
 * simulated input, and checks which handlers run, in which order and who receives their errors.
 * The fixture builds one shown window for each test; many handlers write to the shared list calls,
 * which is then compared with the exact expected sequence. Program changes go through the
 * components' properties, while user input is sent by QTest to the Qt widget behind the control.
 * The last tests cover font inheritance and the tab chain.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <stdexcept>
#include <string>
#include <vector>

#include "VclTestSupport.h"
#include "platform/vcl/FormReader.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {
namespace {

// A shown window with one control of each input kind.
class ControlsTest : public test::VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    form = new TForm(nullptr);
    form->ClientWidth = 300;
    form->ClientHeight = 200;
    edit = new TEdit(form);
    // Ownership and placement are separate: the constructor argument names the owner, Parent the
    // control that this one sits on.
    edit->Parent = form;
    box = new TCheckBox(form);
    box->Parent = form;
    box->SetBounds(10, 40, 120, 20);
    box->Caption = "AGC";
    button = new TButton(form);
    button->Parent = form;
    button->SetBounds(10, 70, 75, 25);
    form->Show();
  }
  void TearDown() override {
    // The form owns the controls, so it alone is deleted; deleting a control here as well would
    // free it twice.
    delete form;
    VclTest::TearDown();
  }

  TForm *form = nullptr;
  TEdit *edit = nullptr;
  TCheckBox *box = nullptr;
  TButton *button = nullptr;
  std::vector<std::string> calls;
};

// The settings' change handler: an emptied field becomes "0", which runs the handler again at once.
TEST_F(ControlsTest, EditChangeRunsNestedWhenTheHandlerSetsTheText) {
  // Set before the handler is attached, so this change leaves no entry in calls.
  edit->Text = "8";
  edit->OnChange = [&](TObject *sender) {
    EXPECT_EQ(sender, edit);
    calls.push_back("enter " + edit->Text.Get());
    if (edit->Text == "") edit->Text = "0";
    calls.push_back("leave " + edit->Text.Get());
  };
  // The outer run logs "enter ", then its assignment logs "enter 0" and "leave 0" before
  // returning. The outer run now reads "0", hence the second "leave 0". The nesting ends there
  // because the text is no longer empty.
  edit->Text = "";
  EXPECT_EQ(calls, (std::vector<std::string>{"enter ", "enter 0", "leave 0", "leave 0"}));
  EXPECT_EQ(edit->Text.Get(), "0");
}

TEST_F(ControlsTest, EditChangeRunsForTypingAndNotForTheSameText) {
  edit->Text = "12";
  edit->OnChange = [&](TObject *) { calls.push_back(edit->Text); };
  edit->Text = "12";
  EXPECT_TRUE(calls.empty());
  auto *line = static_cast<QLineEdit *>(edit->Widget());
  line->setFocus();
  // Puts the cursor at the end without selecting, so each Backspace takes one character: "12",
  // "1", "".
  line->end(false);
  QTest::keyClick(line, Qt::Key_Backspace);
  QTest::keyClick(line, Qt::Key_Backspace);
  QTest::keyClicks(line, "20");
  EXPECT_EQ(calls, (std::vector<std::string>{"1", "", "2", "20"}));
}

// An error in a handler that a program change started goes back to the program, also from a nested run;
// one that typing started goes to the framework's error report.
TEST_F(ControlsTest, ErrorsOfChangeHandlersReachWhoeverMadeTheChange) {
  RecordErrors();
  edit->OnChange = [&](TObject *) {
    calls.push_back("run " + edit->Text.Get());
    if (edit->Text == "") edit->Text = "bad";
    if (edit->Text == "bad") throw std::runtime_error("'bad' is not a valid integer value");
    calls.push_back("done " + edit->Text.Get());
  };
  edit->Text = "1";
  try {
    // The empty text makes the handler set "bad"; the nested run throws through that assignment,
    // so neither run logs its "done" entry.
    edit->Text = "";
    FAIL() << "the error did not reach the program";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "'bad' is not a valid integer value");
  }
  // The outer run stopped where the nested one failed.
  EXPECT_EQ(calls, (std::vector<std::string>{"run 1", "done 1", "run ", "run bad"}));
  EXPECT_TRUE(errors.empty());

  // The failed change was not rolled back: the edit still holds "bad", and the typed letter is
  // added to it.
  QTest::keyClicks(edit->Widget(), "x");              // "badx": no error
  // Clearing the Qt widget directly bypasses the Text property, so it counts as the user's change.
  // The nested error passes through the outer run and is reported once, not once per run.
  static_cast<QLineEdit *>(edit->Widget())->clear();  // the user empties it: the nested set fails
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].sender, edit);
  EXPECT_EQ(edit->Text.Get(), "bad");
}

TEST_F(ControlsTest, CheckBoxClickRunsOnEveryChangeOfState) {
  box->OnClick = [&](TObject *sender) {
    EXPECT_EQ(sender, box);
    calls.push_back(box->Checked ? "ticked" : "unticked");
  };
  box->Checked = true;                                                  // by program
  box->Checked = true;                                                  // no change, no click
  // Without a point QTest clicks the centre, x = 60 here, which can lie to the right of the short
  // caption, where a check box need not react.
  QTest::mouseClick(box->Widget(), Qt::LeftButton, {}, QPoint(8, 10));  // by mouse
  QTest::keyClick(box->Widget(), Qt::Key_Space);                        // by keyboard
  box->Checked = false;
  EXPECT_EQ(calls, (std::vector<std::string>{"ticked", "unticked", "ticked", "unticked"}));
}

TEST_F(ControlsTest, ButtonClickByMouseAndByProgram) {
  RecordErrors();
  int clicks = 0;
  button->OnClick = [&](TObject *sender) {
    EXPECT_EQ(sender, button);
    // The second click is the direct call below. The mouse clicks are the first and third, which
    // is why errors stays empty.
    if (++clicks == 2) throw std::runtime_error("second");
  };
  QTest::mouseClick(button->Widget(), Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_THROW(button->Click(), std::runtime_error);  // a direct call raises to its caller
  QTest::mouseClick(button->Widget(), Qt::LeftButton);
  EXPECT_EQ(clicks, 3);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ControlsTest, HandlersDoNotRunWhileADescriptionIsRead) {
  class TQuietForm : public TForm {
   public:
    using TForm::TForm;
    TEdit *txt = nullptr;
    TCheckBox *chk = nullptr;
    int changes = 0;
    void Changed(TObject *) { ++changes; }
    void DefinePublished(PublishedTable &t) override {
      t.Field("txt", txt);
      t.Field("chk", chk);
      t.Method("Changed", vcl::Method(this, &TQuietForm::Changed));
    }
  };
  TQuietForm quiet(nullptr);
  // OnChange and OnClick stand ahead of the values, so a top-to-bottom reader has the handlers at
  // hand when Text and Checked are set; the count must still be 0.
  ReadComponentRes(quiet, R"(object Quiet: TQuietForm
  object txt: TEdit
    OnChange = Changed
    Text = '8'
  end
  object chk: TCheckBox
    OnClick = Changed
    Checked = True
  end
end
)");
  EXPECT_EQ(quiet.changes, 0);
  EXPECT_EQ(quiet.txt->Text.Get(), "8");
  EXPECT_TRUE(quiet.chk->Checked);
  quiet.txt->Text = "9";
  EXPECT_EQ(quiet.changes, 1);
}

TEST_F(ControlsTest, ChildrenTakeTheParentsFontUntilTheyHaveTheirOwn) {
  auto *group = new TGroupBox(form);
  group->Parent = form;
  auto *label = new TLabel(form);
  label->Parent = group;
  auto *bold = new TButton(form);
  bold->Parent = group;
  // Changing any part of a control's own font also switches its ParentFont off.
  bold->Font->Style = TFontStyles{fsBold, fsItalic};
  EXPECT_FALSE(bold->ParentFont);

  group->Font->Name = "Verdana";
  group->Font->Size = 8;
  EXPECT_EQ(label->Font->Name.Get(), "Verdana");
  // At 96 pixels per inch, 8 points are 8 * 96 / 72 = 10.67, rounded to 11; the minus sign marks a
  // character height.
  EXPECT_EQ(label->Font->Height, -11);
  EXPECT_TRUE(label->ParentFont);
  EXPECT_EQ(bold->Font->Name.Get(), "MS Sans Serif");  // its own font stays
  EXPECT_EQ(form->Font->Name.Get(), "MS Sans Serif");
  EXPECT_EQ(label->Widget()->font().pixelSize(), 11);  // the designed pixels, whatever face stands in

  // Going back to the parent's font drops the control's own style as well as its face.
  bold->ParentFont = true;
  EXPECT_EQ(bold->Font->Name.Get(), "Verdana");
  EXPECT_TRUE(bold->Font->Style.Get().Empty());
}

TEST_F(ControlsTest, TabGoesByTabOrderWithinEachParent) {
  // Declared in one order, tabbed in another; a group box takes its place with what it holds.
  auto *group = new TGroupBox(form);
  group->Parent = form;
  auto *a = new TEdit(form);
  a->Parent = group;
  auto *b = new TEdit(form);
  b->Parent = group;
  // The numbers count within one parent: b and a inside the group, then group, edit, button and
  // box on the form.
  a->TabOrder = 1;
  b->TabOrder = 0;
  group->TabOrder = 0;
  edit->TabOrder = 1;
  box->TabOrder = 3;
  button->TabOrder = 2;
  form->UpdateTabOrder();
  std::vector<QWidget *> chain;
  QWidget *w = b->Widget();
  for (int i = 0; i < 5; ++i) {
    chain.push_back(w);
    // Qt's focus chain is a ring that also holds widgets which take no focus, so those are stepped
    // over.
    w = w->nextInFocusChain();
    while (w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
  }
  EXPECT_EQ(chain, (std::vector<QWidget *>{b->Widget(), a->Widget(), edit->Widget(), button->Widget(),
                                           box->Widget()}));
}

}  // namespace
}  // namespace vcl
