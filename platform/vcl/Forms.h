// Forms (windows), the application object, and the message boxes.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/Controls.h"

class QApplication;

namespace vcl {

// Message-box buttons, icons and answers.
constexpr int MB_OK = 0x00;
constexpr int MB_OKCANCEL = 0x01;
constexpr int MB_ABORTRETRYIGNORE = 0x02;
constexpr int MB_YESNOCANCEL = 0x03;
constexpr int MB_YESNO = 0x04;
constexpr int MB_RETRYCANCEL = 0x05;
constexpr int MB_ICONHAND = 0x10;
constexpr int MB_ICONSTOP = MB_ICONHAND;
constexpr int MB_ICONERROR = MB_ICONHAND;
constexpr int MB_ICONQUESTION = 0x20;
constexpr int MB_ICONEXCLAMATION = 0x30;
constexpr int MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr int MB_ICONASTERISK = 0x40;
constexpr int MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr int MB_DEFBUTTON1 = 0x000;
constexpr int MB_DEFBUTTON2 = 0x100;
constexpr int MB_DEFBUTTON3 = 0x200;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// What a modal box would show; a test's dialog hook receives it instead of a window.
enum class DialogKind { Message, Box, Error };  // ShowMessage, MessageBox, the error report
enum class DialogIcon { None, Stop, Question, Warning, Information };
struct DialogRequest {
  DialogKind kind = DialogKind::Message;
  std::string text;
  std::string title;
  DialogIcon icon = DialogIcon::None;
  int buttons = MB_OK;    // MB_OK, MB_OKCANCEL ...
  int defaultButton = 0;  // 0 for the first button, 1 the second ...
};
// Answers the button pressed (IDOK ...).
using DialogHook = std::function<int(const DialogRequest &)>;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = Set<TBorderIcon>;
enum TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};

// A window. The form's class describes it in a stored description that CreateForm reads.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent *AOwner);
  ~TForm() override;

  Property<std::string> Caption;
  Property<int> ClientWidth;
  Property<int> ClientHeight;
  Property<TFormBorderStyle> BorderStyle;
  Property<TBorderIcons> BorderIcons;
  Property<TPosition> Position;
  bool AutoScroll = false;  // kept; the form has no scroll bars of its own
  int PixelsPerInch = DesignPixelsPerInch;
  int TextHeight = 13;

  TNotifyEvent OnCreate;
  TCloseQueryEvent OnCloseQuery;
  TNotifyEvent OnShow;
  TNotifyEvent OnDestroy;

  void Show();
  // Asks to close: OnCloseQuery decides. A form that may close is hidden; the main form's close ends
  // Application->Run(). An exception from OnCloseQuery is raised to the caller and keeps the form open.
  void Close();
  // The close question alone: true when the form may close (OnCloseQuery, CanClose coming in as true).
  virtual bool CloseQuery();

  // Writes the window as it is drawn, as a PNG file; a failure raises com::Exception.
  void Screenshot(const std::string &path);

  bool SetPublishedProperty(std::string_view name, const DfmValue &value) override;
  bool SetPublishedEvent(std::string_view name, const std::any &method) override;
  void Loaded() override;

  // The framework's part of creating a form, after construction: reads the description of the form's
  // class (a class other than TForm without one raises EResNotFound), then runs OnCreate.
  void InitInheritedComponent();
  // Runs OnCreate; an exception from it goes to Application->HandleException.
  void DoCreate();

  // For the toolkit's window: a close request from the window system (close box, Alt+F4, the system
  // menu). Answers whether the window may close.
  bool HandleCloseRequest();

 protected:
  void ApplyBounds() override;
  void ApplyColor() override;
  void VisibleChanged() override;

 private:
  void ApplyWindowFlags();
  void ApplyPosition();
  // The form's window (qt/Forms.cpp).
  void CreateWindowWidget();
  void DetachWindowWidget();
  void ApplyCaption();
  void Closed();

  std::string caption_;
  TFormBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
  TPosition position_ = poDefaultPosOnly;
  bool shownOnce_ = false;
};

class EResNotFound : public com::Exception {
 public:
  using Exception::Exception;
};

using TExceptionEvent = std::function<void(TObject *Sender, const std::exception &E)>;

class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent *AOwner);
  ~TApplication() override;

  // Creates the toolkit's application when none exists yet, sets the time locale from the environment
  // and initialises the component object system for this thread.
  void Initialize();

  // Creates a form as the framework does: constructs it owned by the application, sets the reference,
  // reads its stored description, runs OnCreate and shows it. The first form created is the main form.
  // When creation fails the form is deleted, the reference is nullptr and the error is raised.
  template <class F>
  void CreateForm(F *&ref) {
    F *form = new F(this);
    ref = form;
    try {
      FinishCreateForm(form);
    } catch (...) {
      ref = nullptr;
      delete form;
      throw;
    }
  }

  // The message loop, until the main form closes or Terminate is called. When Initialize made the
  // toolkit's application (a program, not a host that made its own), the end of the loop is the
  // program's end: the forms are deleted and the toolkit's application after them.
  void Run();
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }

  // The application's title: by default the executable's file name without its extension.
  Property<std::string> Title;
  Property<TForm *> MainForm;

  // A modal message box (MB_OK, MB_YESNO ... with MB_ICON...); answers the button pressed (IDOK ...).
  int MessageBox(const std::string &Text, const std::string &Caption, int Flags);
  // The plain message dialog: the text, one OK button, no icon, the application's title, centred on
  // the screen.
  void ShowMessageDialog(const std::string &Msg);

  // Called inside a catch block: reports the exception being handled, through OnException when set,
  // otherwise with ShowException. EAbort is not reported.
  void HandleException(TObject *Sender);
  // The standard error report: the message (with a full stop added when its last character is greater
  // than '.'), a stop icon, one OK button, the application's title.
  void ShowException(const std::exception &E);
  TExceptionEvent OnException;

  // Every modal box goes through this hook when one is installed; an empty hook restores the real boxes.
  void SetDialogHook(DialogHook hook);

  // The session's log-off: asks every shown form to close; false when one refuses (the session manager
  // is then told to cancel).
  bool QueryEndSession();

  // For tests: forgets the main form and the terminated state, as for a new run.
  void ResetForTests();

 private:
  void FinishCreateForm(TForm *form);
  friend class TForm;
  int ShowDialog(const DialogRequest &request);
  void ConnectSession();
  void Finish();

  TForm *mainForm_ = nullptr;
  std::string title_;
  bool titleSet_ = false;
  bool terminated_ = false;
  bool running_ = false;
  bool comInitialized_ = false;
  bool sessionConnected_ = false;
  DialogHook dialogHook_;
  std::unique_ptr<QApplication> ownApp_;
};

extern TApplication *Application;

// The plain message dialog (see TApplication::ShowMessageDialog).
void ShowMessage(const std::string &Msg);

// The text that the error report shows for a message: a full stop is added when the message is not
// empty and its last character's code is greater than '.'.
std::string ErrorReportText(const std::string &message);

}  // namespace vcl
