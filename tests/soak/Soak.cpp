// The recorder left running: the real window on the real board, its ports fed by the line simulator's
// endless demo traffic, on the test clock, for as many simulated hours as asked. It follows every file the
// recorder starts and checks each one once its recording has ended: a kept file opens as a WAV whose
// header agrees with its length on disk and is at least the minimum recording time long; a deleted one is
// gone for good. A kept file is removed once checked, so that a day of sixty lines does not fill the disk
// (about 1.7 GB an hour). Every simulated hour it prints the process's memory, the log's lines, the files so
// far and the board's dropped audio; the log is cleared ("Limpar") after each report, so that the memory
// curve is the recorder's and not the log's.
//
//   recorder_soak [--hours H] [--ports N]
//
// Exits 0 when no file was invalid, nothing was dropped, no error box was shown and nothing was left over.
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "platform/shell/Shell.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/Forms.h"
#include "recorder/Channels.h"
#include "recorder/MainWindow.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMinimumSeconds = 12;  // the window's default minimum recording time

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

struct Totals {
  long kept = 0, deleted = 0, invalid = 0;
  double keptSeconds = 0;
};

// A recording that has ended: kept and whole, or gone.
void CheckEnded(const std::string &file, Totals &totals) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    ++totals.deleted;
    return;
  }
  SF_INFO info{};
  SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
  const auto bytes = fs::file_size(file, ec);
  if (!f) {
    std::printf("invalid: %s does not open: %s\n", file.c_str(), sf_strerror(nullptr));
    ++totals.invalid;
    return;
  }
  sf_close(f);
  const double seconds = static_cast<double>(info.frames) / info.samplerate;
  const auto expected = static_cast<std::uintmax_t>(44 + info.frames * 2);
  if (info.samplerate != 8000 || info.channels != 1 || bytes != expected || seconds < kMinimumSeconds) {
    std::printf("invalid: %s: %d Hz, %d channels, %.2f s, %ju bytes on disk for a header of %ju\n",
                file.c_str(), info.samplerate, info.channels, seconds, bytes, expected);
    ++totals.invalid;
    return;
  }
  ++totals.kept;
  totals.keptSeconds += seconds;
  fs::remove(file, ec);
}

}  // namespace

int main(int argc, char **argv) {
  double hours = 1;
  int ports = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--hours") == 0) hours = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--ports") == 0) ports = std::atoi(argv[i + 1]);
  }
  if (hours <= 0 || ports < 1 || ports > 60) {
    std::fprintf(stderr, "usage: %s [--hours H] [--ports 1..60]\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  std::string pattern = (fs::temp_directory_path() / "recorder_soak_XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 3;
  const fs::path work = pattern;
  {
    std::ofstream config(work / "quorvel.conf");
    config << "[board]\nports = " << ports << "\n";
    for (int p = 1; p <= ports; ++p)
      config << "[port " << p << "]\nsource = simulator\nscenario = demo\nseed = " << 1000 + p << "\n";
  }
  setenv("QUORVEL_CONFIG", (work / "quorvel.conf").c_str(), 1);
  const fs::path recordings = shell::ExecutableFolder() / "Gravacoes";
  fs::remove_all(recordings);

  int dialogs = 0;
  {
    timing::ScopedManualClock clock;
    vcl::Application->Initialize();
    std::setlocale(LC_TIME, "C");
    vcl::Application->SetDialogHook([&](const vcl::DialogRequest &r) {
      std::printf("box: %s\n", r.text.c_str());
      ++dialogs;
      return vcl::IDOK;
    });
    vcl::Application->CreateForm(Form1);
    Form1->btnStartQuorvel->Click();
    if (!Form1->qvel->DriverEnabled()) {
      std::printf("the driver did not start\n");
      return 4;
    }

    std::set<std::string> running;  // files whose recording has not ended yet
    Totals totals;
    long logLines = 0;
    bool dropped = false;
    const auto track = [&] {
      std::set<std::string> now;
      for (int p = 1; p <= ports; ++p)
        for (const auto &g : Form1->Canais[p].ArquivosEmGravacao) now.insert(g.arquivo);
      for (const auto &f : running)
        if (!now.count(f)) CheckEnded(f, totals);
      running = std::move(now);
    };
    const auto report = [&](double hour) {
      Form1->qvel->GetErrorText(-15, Form1->BufferErro);
      const std::string internal = TextoDoBuffer(Form1->BufferErro);
      dropped = dropped || internal.find("fell behind") != std::string::npos;
      const long lines = Form1->memStatus->Lines->Count();
      logLines += lines;
      std::printf(
          "hour %.2f: rss %.1f MB, log lines %ld (%ld in all), kept %ld (%.0f s), deleted %ld, "
          "invalid %ld, recording %zu, board: %s\n",
          hour, ResidentMegabytes(), lines, logLines, totals.kept, totals.keptSeconds, totals.deleted,
          totals.invalid, running.size(), internal.c_str());
      std::fflush(stdout);
      Form1->btnLimpar->Click();
    };

    const auto started = std::chrono::steady_clock::now();
    const long seconds = static_cast<long>(hours * 3600);
    for (long s = 1; s <= seconds; ++s) {
      clock->Advance(1000);
      track();
      if (s % 3600 == 0 || s == seconds) report(static_cast<double>(s) / 3600);
    }
    Form1->btnShutDownQuorvel->Click();
    clock->Advance(1000);
    track();

    // Nothing left in the folder: every file the recorder ended was checked and removed, or deleted by it.
    long orphans = 0;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(recordings, ec)) {
      std::printf("left over: %s\n", entry.path().c_str());
      ++orphans;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "soak: %.2f simulated hours on %d ports in %.0f s: kept %ld (%.0f s of audio), deleted %ld, "
        "invalid %ld, left over %ld, still recording %zu, dropped audio %s, error boxes %d, rss %.1f MB\n",
        hours, ports, wall, totals.kept, totals.keptSeconds, totals.deleted, totals.invalid, orphans,
        running.size(), dropped ? "yes" : "no", dialogs, ResidentMegabytes());
    delete Form1;
    Form1 = nullptr;
    vcl::Application->SetDialogHook({});
    fs::remove_all(work);
    fs::remove_all(recordings);
    const bool ok = totals.invalid == 0 && orphans == 0 && running.empty() && !dropped && dialogs == 0;
    return ok ? 0 : 1;
  }
}
