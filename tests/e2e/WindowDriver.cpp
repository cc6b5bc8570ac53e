// A user at the real executable, loaded into it with LD_PRELOAD: once the window shows, it presses
// "StartQuorvel", waits until a recording exists in Gravacoes/ beside the executable, presses
// "ShutdownQuorvel" and closes the window through the window system's close request, as the close box
// does. Each step is printed on standard output ("driver: started" ...), then the log as a user copies it
// from the window (select all, copy), between "driver: log" and "driver: end of log".
//
// WINDOW_DRIVER_RECORD_MS (default 1500) is how long it lets the recording run before the shutdown.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

void Say(const std::string &text) {
  std::printf("driver: %s\n", text.c_str());
  std::fflush(stdout);
}

QAbstractButton *Button(const QString &caption) {
  for (QWidget *w : QApplication::allWidgets()) {
    auto *b = qobject_cast<QAbstractButton *>(w);
    if (b && b->text() == caption && b->isVisible()) return b;
  }
  return nullptr;
}

QWidget *MainWindow() {
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle().contains(QStringLiteral("Exemplo"))) return w;
  }
  return nullptr;
}

bool HasRecording() {
  std::error_code ec;
  const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path() / "Gravacoes";
  for (const auto &entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".wav") return true;
  }
  return false;
}

// Calls step every 20 ms until it answers true.
void Poll(std::function<bool()> step) {
  auto *timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step = std::move(step)] {
    if (step()) timer->deleteLater();
  });
  timer->start(20);
}

void Close() {
  QWidget *window = MainWindow();
  for (QWidget *w : QApplication::allWidgets()) {
    // The log is the window's one scrolling area.
    if (qobject_cast<QAbstractScrollArea *>(w) && w->window() == window) {
      for (Qt::Key key : {Qt::Key_A, Qt::Key_C}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
        QCoreApplication::sendEvent(w, &press);
      }
      Say("log");
      std::printf("%s\n", QApplication::clipboard()->text().toStdString().c_str());
      Say("end of log");
    }
  }
  Say("closing");
  // What the window system does for the close box: a close request the window may refuse.
  if (window) window->close();
}

void Drive() {
  const char *env = std::getenv("WINDOW_DRIVER_RECORD_MS");
  const int recordMs = env ? std::atoi(env) : 1500;
  // Called while the application is being built: the first poll waits for its event loop.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [recordMs] {
        Poll([recordMs] {
          QAbstractButton *start = Button(QStringLiteral("StartQuorvel"));
          if (!start || !MainWindow()) return false;
          start->click();
          Say("started");
          Poll([recordMs] {
            if (!HasRecording()) return false;
            Say("recording");
            QTimer::singleShot(recordMs, QCoreApplication::instance(), [] {
              if (QAbstractButton *stop = Button(QStringLiteral("ShutdownQuorvel"))) stop->click();
              Say("shut down");
              QTimer::singleShot(200, QCoreApplication::instance(), Close);
            });
            return true;
          });
          return true;
        });
      },
      Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Drive)
