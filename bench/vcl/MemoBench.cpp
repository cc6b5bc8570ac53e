// The status log's cost per appended line, at the first line, at line 100,000 and at line 1,000,000, and
// the memory each line takes. The memo stands on a shown window, as the log does, and the time includes
// bringing the view up to date (the posted events that carry new lines into the document).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace {

long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

std::string LogLine(long n) {
  return "<09:15:40> - (Porta " + std::to_string(n % 60 + 1) + ") - Gravando.... linha " + std::to_string(n);
}

// A window with the log, filled up to a number of lines.
struct Log {
  explicit Log(long lines) {
    form = std::make_unique<vcl::TForm>(nullptr);
    form->ClientWidth = 403;
    form->ClientHeight = 356;
    memo = new vcl::TMemo(form.get());
    memo->Parent = form.get();
    memo->SetBounds(3, 8, 393, 186);
    memo->ReadOnly = true;
    memo->ScrollBars = vcl::ssVertical;
    form->Show();
    QCoreApplication::processEvents();
    const long before = ResidentBytes();
    for (long i = 0; i < lines; ++i) {
      memo->Lines->Add(LogLine(i));
      if (i % 100 == 99) BringIntoView();
    }
    QCoreApplication::processEvents();
    bytesPerLine = lines > 0 ? double(ResidentBytes() - before) / double(lines) : 0;
  }
  // Delivers the memo's own posted work (new lines into its document), and nothing else: drawing is
  // measured apart.
  void BringIntoView() { QCoreApplication::sendPostedEvents(memo->Widget(), QEvent::MetaCall); }

  std::unique_ptr<vcl::TForm> form;
  vcl::TMemo *memo = nullptr;
  double bytesPerLine = 0;
};

// One line per event, each brought into the view before the next: how the recorder logs the control's
// events one by one.
void BM_MemoAppendLine(benchmark::State &state) {
  Log log(state.range(0));
  long n = state.range(0);
  for (auto _ : state) {
    log.memo->Lines->Add(LogLine(n++));
    log.BringIntoView();
  }
  state.counters["lines_at_end"] = static_cast<double>(log.memo->Lines->Count());
  if (state.range(0) >= 100000) state.counters["bytes_per_line"] = log.bytesPerLine;
}
BENCHMARK(BM_MemoAppendLine)
    ->Arg(1)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);

// Lines in bursts of 100 within one handler (driver start logs every port), then into the view.
void BM_MemoAppendBurst(benchmark::State &state) {
  Log log(state.range(0));
  long n = state.range(0);
  for (auto _ : state) {
    log.memo->Lines->Add(LogLine(n++));
    if (n % 100 == 0) log.BringIntoView();
  }
  state.counters["lines_at_end"] = static_cast<double>(log.memo->Lines->Count());
}
BENCHMARK(BM_MemoAppendBurst)
    ->Arg(1)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(50000)
    ->Unit(benchmark::kMicrosecond);

// The same with the window drawn after every line.
void BM_MemoAppendAndPaint(benchmark::State &state) {
  Log log(state.range(0));
  long n = state.range(0);
  for (auto _ : state) {
    log.memo->Lines->Add(LogLine(n++));
    log.BringIntoView();
    log.memo->Repaint();
  }
  state.counters["lines_at_end"] = static_cast<double>(log.memo->Lines->Count());
}
BENCHMARK(BM_MemoAppendAndPaint)
    ->Arg(1)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  vcl::Application->Initialize();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
