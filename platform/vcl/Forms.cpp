#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QWidget>
#include <algorithm>
#include <clocale>
#include <filesystem>

#include "platform/com/ClassRegistry.h"
#include "platform/timing/Clock.h"
#include "platform/shell/Shell.h"
#include "platform/vcl/FormReader.h"
#include "platform/vcl/QtSupport.h"

namespace vcl {

using qt::ToQString;

namespace {

std::vector<TForm *> &AllForms() {
  static std::vector<TForm *> forms;
  return forms;
}

// The window of a form: its close requests go to the form's close question.
class FormWidget final : public QWidget {
 public:
  explicit FormWidget(TForm *form) : form_(form) {}
  void Detach() { form_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent *event) override {
    if (!form_ || form_->HandleCloseRequest()) {
      event->accept();
    } else {
      event->ignore();
    }
  }

 private:
  TForm *form_;
};

TApplication theApplication(nullptr);

}  // namespace

TApplication *Application = &theApplication;

std::string ErrorReportText(const std::string &message) {
  std::string text = message;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

void ShowMessage(const std::string &Msg) {
  Application->ShowMessageDialog(Msg);
}

// ---- TForm

TForm::TForm(TComponent *AOwner)
    : TWinControl(AOwner),
      Caption([this] { return caption_; },
              [this](const std::string &v) {
                caption_ = v;
                Widget()->setWindowTitle(ToQString(v));
              }),
      ClientWidth([this] { return Width.Get(); }, [this](const int &v) { Width = v; }),
      ClientHeight([this] { return Height.Get(); }, [this](const int &v) { Height = v; }),
      BorderStyle([this] { return borderStyle_; },
                  [this](const TFormBorderStyle &v) {
                    borderStyle_ = v;
                    ApplyWindowFlags();
                  }),
      BorderIcons([this] { return borderIcons_; },
                  [this](const TBorderIcons &v) {
                    borderIcons_ = v;
                    ApplyWindowFlags();
                  }),
      Position([this] { return position_; }, [this](const TPosition &v) { position_ = v; }) {
  AllForms().push_back(this);
  Visible = false;
  ParentFont = false;
  SetBounds(0, 0, 320, 240);
  SetWidget(new FormWidget(this));
  Color = clBtnFace;
  ApplyWindowFlags();
}

TForm::~TForm() {
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
      Application->HandleException(this);
    }
  }
  if (Application->mainForm_ == this) Application->mainForm_ = nullptr;
  std::erase(AllForms(), this);
  if (auto *w = static_cast<FormWidget *>(Widget())) w->Detach();
}

void TForm::ApplyBounds() {
  QWidget *w = Widget();
  if (!w) return;
  // A form's Left and Top place its frame on the screen; its size is the client area.
  w->resize(Width, Height);
  if (position_ == poDesigned || shownOnce_) w->move(Left, Top);
}

void TForm::ApplyColor() {
  QWidget *w = Widget();
  if (!w || !QCoreApplication::instance()) return;
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, qt::ToQColor(Color));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

void TForm::ApplyWindowFlags() {
  QWidget *w = Widget();
  if (!w) return;
  const bool wasVisible = w->isVisible();
  Qt::WindowFlags flags = Qt::Window;
  switch (borderStyle_) {
    case bsNone:
      flags |= Qt::FramelessWindowHint;
      break;
    case bsDialog:
      flags = Qt::Dialog;
      break;
    case bsToolWindow:
    case bsSizeToolWin:
      flags = Qt::Tool;
      break;
    case bsSingle:
    case bsSizeable:
      break;
  }
  if (borderStyle_ != bsNone) {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (borderIcons_.Contains(biSystemMenu)) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (borderStyle_ == bsSingle || borderStyle_ == bsSizeable) {
      if (borderIcons_.Contains(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
      if (borderIcons_.Contains(biMaximize)) flags |= Qt::WindowMaximizeButtonHint;
    }
    if (borderIcons_.Contains(biHelp)) flags |= Qt::WindowContextHelpButtonHint;
  }
  w->setWindowFlags(flags);
  const bool fixed = borderStyle_ == bsSingle || borderStyle_ == bsDialog || borderStyle_ == bsToolWindow;
  if (fixed) {
    w->setFixedSize(Width, Height);
  } else {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (wasVisible) w->show();
}

void TForm::ApplyPosition() {
  QWidget *w = Widget();
  switch (position_) {
    case poDesigned:
      w->move(Left, Top);
      break;
    case poScreenCenter:
    case poDesktopCenter:
    case poMainFormCenter:
    case poOwnerFormCenter:
      if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        w->move(area.x() + (area.width() - Width) / 2, area.y() + (area.height() - Height) / 2);
      }
      break;
    default:
      break;
  }
}

void TForm::VisibleChanged() {
  QWidget *w = Widget();
  if (!w || IsLoading()) return;
  if (!Visible) {
    w->hide();
    return;
  }
  if (!shownOnce_) {
    ApplyPosition();
    shownOnce_ = true;
  }
  w->show();
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
  if (OnShow) OnShow(this);
}

void TForm::Show() {
  Visible = true;
}

bool TForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TForm::Close() {
  if (!CloseQuery()) return;
  Visible = false;
  Closed();
}

bool TForm::HandleCloseRequest() {
  bool canClose = false;
  try {
    canClose = CloseQuery();
  } catch (...) {
    Application->HandleException(this);
    return false;
  }
  if (canClose) {
    SetVisibleFlag(false);
    Closed();
  }
  return canClose;
}

void TForm::Closed() {
  if (Application->mainForm_ == this) Application->Terminate();
}

void TForm::Screenshot(const std::string &path) {
  QWidget *w = Widget();
  QCoreApplication::sendPostedEvents();  // lines still on their way into a memo
  w->ensurePolished();
  const QPixmap pixmap = w->grab();
  if (pixmap.isNull() || !pixmap.save(QString::fromStdString(path), "PNG")) {
    throw com::Exception("Cannot write the window's picture to " + path);
  }
}

bool TForm::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  int i = 0;
  bool b = false;
  if (name == "Caption") {
    std::string s;
    if (!value.AsString(s)) return false;
    Caption = s;
    return true;
  }
  if (name == "ClientWidth" && value.AsInt(i)) return ClientWidth = i, true;
  if (name == "ClientHeight" && value.AsInt(i)) return ClientHeight = i, true;
  if (name == "BorderStyle") {
    if (!value.AsChoice({"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"},
                        i)) {
      return false;
    }
    BorderStyle = static_cast<TFormBorderStyle>(i);
    return true;
  }
  if (name == "BorderIcons") {
    std::uint64_t bits = 0;
    if (!value.AsSetOf({"biSystemMenu", "biMinimize", "biMaximize", "biHelp"}, bits)) return false;
    BorderIcons = TBorderIcons::FromBits(bits);
    return true;
  }
  if (name == "Position") {
    if (!value.AsChoice({"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter",
                         "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"},
                        i)) {
      return false;
    }
    Position = static_cast<TPosition>(i);
    return true;
  }
  if (name == "AutoScroll") return value.AsBool(AutoScroll);
  if (name == "PixelsPerInch" && value.AsInt(i) && i > 0) return PixelsPerInch = i, true;
  if (name == "TextHeight") return value.AsInt(TextHeight);
  if ((name == "OldCreateOrder" || name == "Scaled" || name == "KeyPreview") && value.AsBool(b)) return true;
  if (name == "FormStyle") return value.AsChoice({"fsNormal"}, i);
  if (name == "WindowState") return value.AsChoice({"wsNormal"}, i);
  return TWinControl::SetPublishedProperty(name, value);
}

bool TForm::SetPublishedEvent(std::string_view name, const std::any &method) {
  if (name == "OnCreate") return AssignEvent(OnCreate, method);
  if (name == "OnCloseQuery") return AssignEvent(OnCloseQuery, method);
  if (name == "OnShow") return AssignEvent(OnShow, method);
  if (name == "OnDestroy") return AssignEvent(OnDestroy, method);
  return TWinControl::SetPublishedEvent(name, method);
}

void TForm::Loaded() {
  TWinControl::Loaded();
  UpdateTabOrder();
  ApplyWindowFlags();
  ApplyBounds();
}

void TForm::InitInheritedComponent() {
  const std::string cls = ClassName();
  const std::optional<std::string> text = FindFormResource(cls);
  if (!text) {
    if (cls == "TForm") return;
    throw EResNotFound("Resource " + cls + " not found");
  }
  ReadComponentRes(*this, *text);
}

void TForm::DoCreate() {
  if (!OnCreate) return;
  try {
    OnCreate(this);
  } catch (...) {
    Application->HandleException(this);
  }
}

// ---- TApplication

TApplication::TApplication(TComponent *AOwner)
    : TComponent(AOwner),
      Title(
          [this] {
            if (titleSet_) return title_;
            return std::filesystem::path(shell::ExecutableName()).stem().string();
          },
          [this](const std::string &v) {
            title_ = v;
            titleSet_ = true;
          }),
      MainForm([this] { return mainForm_; }) {
  // The process clock and the list of forms go after the application at exit (statics are destroyed in
  // the reverse order of their making), so that timers still reach the clock and forms still leave the
  // list when the application deletes what is left of them.
  (void)timing::CurrentClock();
  (void)AllForms();
}

TApplication::~TApplication() {
  DestroyComponents();
  dialogHook_ = nullptr;
  OnException = nullptr;
  ownApp_.reset();
  if (comInitialized_) com::CoUninitialize();
}

void TApplication::Initialize() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "gravador";
    static char *argv[] = {name, nullptr};
    ownApp_ = std::make_unique<QApplication>(argc, argv);
  }
  std::setlocale(LC_TIME, "");
  if (!comInitialized_ && com::Succeeded(com::CoInitialize())) comInitialized_ = true;
  ConnectSession();
}

void TApplication::ConnectSession() {
  auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
  if (!app || sessionConnected_) return;
  sessionConnected_ = true;
  // Windows close only through the forms' close questions; the main form's close ends the loop.
  app->setQuitOnLastWindowClosed(false);
  QObject::connect(app, &QGuiApplication::commitDataRequest, app, [this](QSessionManager &manager) {
    // The close question may show a box; a refusal is answered even when the session allows no dialog.
    const bool interacting = manager.allowsInteraction();
    const bool mayEnd = QueryEndSession();
    if (interacting) manager.release();
    if (!mayEnd) manager.cancel();
  });
}

void TApplication::FinishCreateForm(TForm *form) {
  ConnectSession();
  form->InitInheritedComponent();
  form->DoCreate();
  if (!mainForm_) mainForm_ = form;
  if (form == mainForm_ || form->Visible) {
    form->Visible = false;
    form->Show();
  }
}

void TApplication::Run() {
  if (!mainForm_ || terminated_ || !QCoreApplication::instance()) return;
  if (!mainForm_->Visible) mainForm_->Show();
  running_ = true;
  while (!terminated_) QApplication::exec();
  running_ = false;
  if (ownApp_) Finish();
}

void TApplication::Finish() {
  // The program ends when its loop does. Its forms (and what they own: the controls, the timers) go
  // now, and the toolkit after them, while everything they use is still there: at the process's exit,
  // the toolkit's own statics and plugins are destroyed before this object is.
  DestroyComponents();
  mainForm_ = nullptr;
  ownApp_.reset();
}

void TApplication::ProcessMessages() {
  if (!QCoreApplication::instance()) return;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate() {
  terminated_ = true;
  if (running_) QCoreApplication::exit(0);
}

void TApplication::ResetForTests() {
  mainForm_ = nullptr;
  terminated_ = false;
}

bool TApplication::QueryEndSession() {
  std::vector<TForm *> forms;
  if (mainForm_) forms.push_back(mainForm_);
  for (TForm *f : AllForms()) {
    if (f != mainForm_ && f->Visible) forms.push_back(f);
  }
  for (TForm *f : forms) {
    try {
      if (!f->CloseQuery()) return false;
    } catch (...) {
      HandleException(f);
      return false;
    }
  }
  return true;
}

void TApplication::SetDialogHook(DialogHook hook) {
  dialogHook_ = std::move(hook);
}

int TApplication::MessageBox(const std::string &Text, const std::string &Caption, int Flags) {
  DialogRequest r;
  r.kind = DialogKind::Box;
  r.text = Text;
  r.title = Caption;
  r.buttons = Flags & 0x0F;
  r.defaultButton = (Flags >> 8) & 0x0F;
  switch (Flags & 0xF0) {
    case MB_ICONHAND:
      r.icon = DialogIcon::Stop;
      break;
    case MB_ICONQUESTION:
      r.icon = DialogIcon::Question;
      break;
    case MB_ICONEXCLAMATION:
      r.icon = DialogIcon::Warning;
      break;
    case MB_ICONASTERISK:
      r.icon = DialogIcon::Information;
      break;
    default:
      r.icon = DialogIcon::None;
      break;
  }
  return ShowDialog(r);
}

void TApplication::ShowMessageDialog(const std::string &Msg) {
  DialogRequest r;
  r.kind = DialogKind::Message;
  r.text = Msg;
  r.title = Title;
  ShowDialog(r);
}

void TApplication::ShowException(const std::exception &E) {
  DialogRequest r;
  r.kind = DialogKind::Error;
  r.text = ErrorReportText(E.what());
  r.title = Title;
  r.icon = DialogIcon::Stop;
  ShowDialog(r);
}

void TApplication::HandleException(TObject *Sender) {
  const std::exception_ptr current = std::current_exception();
  if (!current) return;
  // The report itself must not throw back into the toolkit's event dispatch.
  try {
    try {
      std::rethrow_exception(current);
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
      if (OnException) {
        OnException(Sender, e);
      } else {
        ShowException(e);
      }
    } catch (...) {
      const com::Exception e("Unknown exception");
      if (OnException) {
        OnException(Sender, e);
      } else {
        ShowException(e);
      }
    }
  } catch (...) {
  }
}

int TApplication::ShowDialog(const DialogRequest &request) {
  if (dialogHook_) return dialogHook_(request);
  if (!QCoreApplication::instance()) return IDOK;

  // The plain message dialog stands on its own in the middle of the screen; the others over the active
  // window.
  QMessageBox box(request.kind == DialogKind::Message ? nullptr : QApplication::activeWindow());
  box.setWindowTitle(ToQString(request.title));
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQString(request.text));
  switch (request.icon) {
    case DialogIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case DialogIcon::Stop:
      box.setIcon(QMessageBox::Critical);
      break;
    case DialogIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    case DialogIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case DialogIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
  }
  struct Choice {
    QMessageBox::StandardButton button;
    int id;
  };
  std::vector<Choice> choices;
  switch (request.buttons) {
    case MB_OKCANCEL:
      choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_ABORTRETRYIGNORE:
      choices = {
          {QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO:
      choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
      break;
    case MB_RETRYCANCEL:
      choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    default:
      choices = {{QMessageBox::Ok, IDOK}};
      break;
  }
  QMessageBox::StandardButtons buttons;
  for (const Choice &c : choices) buttons |= c.button;
  box.setStandardButtons(buttons);
  const std::size_t def =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(0, request.defaultButton)), choices.size() - 1);
  box.setDefaultButton(choices[def].button);
  if (request.kind == DialogKind::Message) {
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
      box.adjustSize();
      const QRect area = screen->availableGeometry();
      box.move(area.center() - QPoint(box.width() / 2, box.height() / 2));
    }
  }
  box.exec();
  const QAbstractButton *clicked = box.clickedButton();
  for (const Choice &c : choices) {
    if (clicked && clicked == box.button(c.button)) return c.id;
  }
  // Closed without a button (Escape, close box): the cancelling answer, or OK for a single button.
  for (const Choice &c : choices) {
    if (c.id == IDCANCEL) return IDCANCEL;
  }
  return choices.back().id == IDOK ? IDOK : choices.back().id;
}

}  // namespace vcl
