#include "platform/vcl/Service.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>

#include "platform/com/Errors.h"
#include "platform/vcl/Forms.h"

namespace vcl {

namespace {

// The signal handler only writes the signal's number into a pipe; the user-interface thread reads it
// from there, so that nothing but write() runs inside the handler.
int stopPipe[2] = {-1, -1};

TStopRequestEvent &StopHandler() {
  static TStopRequestEvent handler;
  return handler;
}

extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
  errno = saved;
}

void DeliverStopRequests() {
  unsigned char byte = 0;
  while (read(stopPipe[0], &byte, 1) == 1) {
    const TStopRequestEvent handler = StopHandler();
    if (!handler) continue;
    try {
      handler(byte);
    } catch (...) {
      Application->HandleException(Application);
    }
  }
}

}  // namespace

void UseNoDisplay() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void OnStopRequest(TStopRequestEvent Handler) {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) throw com::Exception("OnStopRequest: the application is not initialised");
  StopHandler() = std::move(Handler);
  if (stopPipe[0] >= 0) return;
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw com::Exception("OnStopRequest: cannot make the signal pipe");
  }
  auto *notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { DeliverStopRequests(); });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace vcl
