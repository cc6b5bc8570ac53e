// Forms and the application on Qt: the forms' windows, the event loop, the session's end and the message
// boxes.
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QWidget>
#include <clocale>
#include <filesystem>

#include "platform/com/ClassRegistry.h"
#include "platform/shell/Shell.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/qt/Convert.h"

namespace vcl {

using qt::ToQString;

std::vector<TForm *> &AllForms();  // Forms.cpp

namespace {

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

}  // namespace

void TForm::CreateWindowWidget() {
  SetWidget(new FormWidget(this));
}

void TForm::DetachWindowWidget() {
  if (auto *w = static_cast<FormWidget *>(Widget())) w->Detach();
}

void TForm::ApplyCaption() {
  Widget()->setWindowTitle(ToQString(caption_));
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

void TForm::Screenshot(const std::string &path) {
  QWidget *w = Widget();
  QCoreApplication::sendPostedEvents();  // lines still on their way into a memo
  w->ensurePolished();
  const QPixmap pixmap = w->grab();
  if (pixmap.isNull() || !pixmap.save(QString::fromStdString(path), "PNG")) {
    throw com::Exception("Cannot write the window's picture to " + path);
  }
}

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
