/*
 * Checks how the application object reports errors, shows dialogs, asks before windows close,
 * creates forms and ends its loop. The tests build on a shared fixture whose hook records dialogs
 * in a list instead of opening windows; one test removes the hook to drive real boxes with timers.
 * RecordErrors sends reported exceptions to a second list, so a test can tell which of the two
 * routes a report took. Blocking calls need their timers armed beforehand, because nothing after
 * the call runs until the box or the loop ends.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <stdexcept>
#include <string>

#include "VclTestSupport.h"
#include "platform/vcl/SysUtils.h"

namespace vcl {
namespace {

using test::VclTest;

TEST(ErrorReportTextTest, AddsAFullStopAfterCharactersAboveTheFullStop) {
  // The last character decides: one above '.' (0x2E) in character order gets a full stop, any
  // other leaves the text alone. "ok!" ends in 0x21 and stays, "abc" ends in 0x63 and gains one.
  // An empty message has no last character and stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc."},
      {"abc.", "abc."},
      {"x)", "x)"},  // ')' comes before '.'
      {"", ""},
      {"'' is not a valid integer value", "'' is not a valid integer value."},
      {"ok!", "ok!"},
      {"fim/", "fim/."},  // '/' comes after '.'
      {"a\xC3\xA7\xC3\xA3o", "a\xC3\xA7\xC3\xA3o."},
  };
  for (const auto &[message, shown] : cases) EXPECT_EQ(ErrorReportText(message), shown) << message;
}

class ApplicationTest : public VclTest {};

TEST_F(ApplicationTest, TheErrorReportIsAStopBoxWithTheApplicationsTitle) {
  try {
    StrToInt("abc");
  } catch (...) {
    // HandleException is not given the exception, only the sender, so it has to be called inside
    // the catch block while the exception is still current. A null sender is accepted.
    Application->HandleException(nullptr);
  }
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, DialogKind::Error);
  // The exception's own message ends in "value"; the full stop comes from the rule tested in
  // ErrorReportText.
  EXPECT_EQ(dialogs[0].text, "'abc' is not a valid integer value.");
  EXPECT_EQ(dialogs[0].title, Application->Title.Get());
  EXPECT_EQ(dialogs[0].icon, DialogIcon::Stop);
  EXPECT_EQ(dialogs[0].buttons, MB_OK);
}

TEST_F(ApplicationTest, HandleExceptionGoesToOnExceptionWhenSetAndIgnoresAbort) {
  RecordErrors();
  TComponent sender(nullptr);
  try {
    throw std::runtime_error("falhou");
  } catch (...) {
    Application->HandleException(&sender);
  }
  try {
    // Abort raises an exception that is meant to be silent, which is why the three throws in this
    // test leave only two entries in errors.
    Abort();
  } catch (...) {
    Application->HandleException(&sender);
  }
  try {
    throw 42;
  } catch (...) {
    Application->HandleException(&sender);
  }
  Application->HandleException(&sender);  // outside a catch block: nothing to report
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].sender, &sender);
  EXPECT_EQ(errors[0].message, "falhou");
  EXPECT_EQ(errors[1].message, "Unknown exception");
  // With OnException set, the handler replaces the dialog rather than adding to it.
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(ApplicationTest, AnErrorInsideTheReportDoesNotEscape) {
  // The handler throws while the first exception is still being handled; the second one must be
  // stopped inside HandleException.
  Application->OnException = [](TObject *, const std::exception &) { throw std::runtime_error("again"); };
  try {
    throw std::runtime_error("first");
  } catch (...) {
    EXPECT_NO_THROW(Application->HandleException(nullptr));
  }
}

TEST_F(ApplicationTest, ShowMessageIsThePlainDialog) {
  // The text ends in 'o', after which an error report would add a full stop; a plain message is
  // shown exactly as given.
  ShowMessage(
      "O tempo m\xC3\xADnimo de grava\xC3\xA7\xC3\xA3o tem que ser maior que o tempo de sil\xC3\xAAncio");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, DialogKind::Message);
  EXPECT_EQ(
      dialogs[0].text,
      "O tempo m\xC3\xADnimo de grava\xC3\xA7\xC3\xA3o tem que ser maior que o tempo de sil\xC3\xAAncio");
  EXPECT_EQ(dialogs[0].title, Application->Title.Get());
  EXPECT_EQ(dialogs[0].icon, DialogIcon::None);
  EXPECT_EQ(dialogs[0].buttons, MB_OK);
}

TEST_F(ApplicationTest, MessageBoxTellsButtonsIconAndTheAnswer) {
  EXPECT_EQ(Application->MessageBox("Finalize o Driver antes de fechar a aplica\xC3\xA7\xC3\xA3o!",
                                    "Exemplo - Quorvel", MB_OK),
            IDOK);
  // Sets what the recorded box answers from here on; the call above ran with the fixture's initial
  // answer.
  dialogAnswer = IDNO;
  EXPECT_EQ(Application->MessageBox("Apagar?", "Pergunta", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), IDNO);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].kind, DialogKind::Box);
  EXPECT_EQ(dialogs[0].title, "Exemplo - Quorvel");
  EXPECT_EQ(dialogs[0].icon, DialogIcon::None);
  EXPECT_EQ(dialogs[0].buttons, MB_OK);
  EXPECT_EQ(dialogs[1].icon, DialogIcon::Question);
  // The one flags argument is split into parts: the icon and default-button bits no longer appear
  // in buttons.
  EXPECT_EQ(dialogs[1].buttons, MB_YESNO);
  // Counted from zero, so MB_DEFBUTTON2 gives 1.
  EXPECT_EQ(dialogs[1].defaultButton, 1);
}

// Without a hook the boxes are real windows; here a timer stands in for the user.
TEST_F(ApplicationTest, RealBoxesAnswerTheButtonPressed) {
  Application->SetDialogHook(nullptr);
  struct Press {
    int flags;
    QMessageBox::StandardButton press;
    int answer;
  };
  const Press presses[] = {{MB_OK, QMessageBox::Ok, IDOK},
                           {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO},
                           {MB_OKCANCEL | MB_ICONSTOP, QMessageBox::Cancel, IDCANCEL},
                           {MB_RETRYCANCEL, QMessageBox::Retry, IDRETRY}};
  for (const Press &p : presses) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Armed before the call because MessageBox blocks; the timer fires inside the box's own event
    // loop, when the box is the active modal widget.
    QTimer::singleShot(0, [&] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      // Title, text and icon are copied out before the click, since the click ends the box and the
      // test compares them only after MessageBox returns.
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      box->button(p.press)->click();
    });
    EXPECT_EQ(Application->MessageBox("Texto <b>sem</b> marca\xC3\xA7\xC3\xA3o", "T\xC3\xADtulo", p.flags),
              p.answer);
    EXPECT_EQ(title.toStdString(), "T\xC3\xADtulo");
    EXPECT_EQ(text.toStdString(), "Texto <b>sem</b> marca\xC3\xA7\xC3\xA3o");
    // The mask 0xF0 keeps only the icon bits: MB_YESNO | MB_ICONQUESTION is 0x24, which leaves
    // 0x20. Flags without an icon leave 0 and expect NoIcon.
    EXPECT_EQ(icon, (p.flags & 0xF0) == MB_ICONQUESTION ? QMessageBox::Question
                    : (p.flags & 0xF0) == MB_ICONSTOP   ? QMessageBox::Critical
                                                        : QMessageBox::NoIcon);
  }
  QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });  // closed without a button
  ShowMessage("Mensagem");
}

TEST_F(ApplicationTest, TheTitleIsTheExecutablesNameUntilSet) {
  // Holds only while the test executable is named vcl_tests; renaming the target breaks this line.
  EXPECT_EQ(Application->Title.Get(), "vcl_tests");
  Application->Title = "Outro";
  EXPECT_EQ(Application->Title.Get(), "Outro");
  ShowMessage("x");
  EXPECT_EQ(dialogs.back().title, "Outro");
}

// Every way of closing a window asks the close question; a refusal keeps the window open.
class CloseTest : public VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    form = new TForm(nullptr);
    // The handler reads allow each time it is asked, so a test can change the answer between two
    // closes.
    form->OnCloseQuery = [this](TObject *sender, bool &canClose) {
      EXPECT_EQ(sender, form);
      EXPECT_TRUE(canClose);  // it comes in as true
      ++questions;
      canClose = allow;
    };
    form->Show();
  }
  void TearDown() override {
    // The form has no owner, so the fixture deletes it, and does so before the base fixture is
    // taken down.
    delete form;
    VclTest::TearDown();
  }
  bool SendCloseEvent() {
    // What the window system sends for the close box, the system menu and Alt+F4.
    return form->Widget()->close();
  }

  TForm *form = nullptr;
  int questions = 0;
  bool allow = false;
};

TEST_F(CloseTest, RefusingKeepsTheWindowOpenOnEveryWay) {
  form->Close();
  EXPECT_TRUE(form->Visible);
  EXPECT_FALSE(SendCloseEvent());
  EXPECT_TRUE(form->Widget()->isVisible());
  EXPECT_FALSE(Application->QueryEndSession());
  // One question for each way: Close, the close event and the end of the session. A count above 3
  // would mean that one way asks twice.
  EXPECT_EQ(questions, 3);
  EXPECT_TRUE(form->Widget()->isVisible());
}

TEST_F(CloseTest, AllowingClosesTheWindow) {
  allow = true;
  EXPECT_TRUE(SendCloseEvent());
  EXPECT_FALSE(form->Visible);
  EXPECT_FALSE(form->Widget()->isVisible());
  // An allowed close only hides the form; the object lives on and can be shown and closed again,
  // which asks a second time.
  form->Show();
  form->Close();
  EXPECT_FALSE(form->Widget()->isVisible());
  EXPECT_EQ(questions, 2);
}

TEST_F(CloseTest, AnErrorInTheQuestionKeepsTheWindowOpen) {
  RecordErrors();
  // Replaces the fixture's handler, so questions is not counted in this test.
  form->OnCloseQuery = [](TObject *, bool &) { throw std::runtime_error("driver"); };
  EXPECT_THROW(form->Close(), std::runtime_error);  // raised to the program that asked
  EXPECT_FALSE(SendCloseEvent());                   // reported when the window system asked
  // Only the close event's error is recorded; the one from Close went straight to its caller.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].sender, form);
  EXPECT_TRUE(form->Widget()->isVisible());
}

// A form class whose description is missing.
class TFormWithoutDescription : public TForm {
 public:
  using TForm::TForm;
};

TEST_F(ApplicationTest, AFormWithoutItsDescriptionIsNotCreated) {
  // A non-null dummy that is never dereferenced: it lets the check below prove that CreateForm
  // itself wrote the null.
  TFormWithoutDescription *f = reinterpret_cast<TFormWithoutDescription *>(1);
  try {
    Application->CreateForm(f);
    FAIL();
  } catch (const EResNotFound &e) {
    EXPECT_STREQ(e.what(), "Resource TFormWithoutDescription not found");
  }
  EXPECT_EQ(f, nullptr);
  // The failed form leaves no trace: it neither becomes the main form nor stays among the
  // application's components.
  EXPECT_EQ(Application->MainForm.Get(), nullptr);
  EXPECT_EQ(Application->ComponentCount(), 0);
}

TEST_F(ApplicationTest, ClosingTheMainFormEndsRun) {
  TForm *main = nullptr;
  Application->CreateForm(main);
  ASSERT_NE(main, nullptr);
  // The first form created becomes the main form and is shown at once, before Run.
  EXPECT_EQ(Application->MainForm.Get(), main);
  EXPECT_TRUE(main->Widget()->isVisible());
  int asked = 0;
  // The first question sets asked to 1, and 1 > 1 refuses; the second sets it to 2 and allows.
  main->OnCloseQuery = [&](TObject *, bool &canClose) { canClose = ++asked > 1; };
  // The first close is refused and the loop goes on; the second one ends it.
  QTimer::singleShot(0, [&] { main->Widget()->close(); });
  // The later delay puts this close after the refused one. Both timers are set before Run, which
  // returns only when the loop ends.
  QTimer::singleShot(10, [&] { main->Close(); });
  Application->Run();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(Application->Terminated());
  delete main;
  // Deleting the form also clears the application's pointer to it, so MainForm does not dangle.
  EXPECT_EQ(Application->MainForm.Get(), nullptr);
}

}  // namespace
}  // namespace vcl
