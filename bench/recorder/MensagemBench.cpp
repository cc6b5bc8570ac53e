// The status log's cost per line: Mensagem appending to a shown window's log that already holds 1,
// 100,000 and 1,000,000 lines. The log is never trimmed, so the cost of a line must not grow with it.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QApplication>
#include <cstdlib>
#include <fstream>

#include "platform/vcl/Forms.h"
#include "recorder/MainWindow.h"
#include "tests/support/TestControl.h"

namespace {

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

void BM_MensagemAppend(benchmark::State &state) {
  const int target = static_cast<int>(state.range(0));
  vcl::TStrings *lines = Form1->memStatus->Lines;
  lines->Clear();
  QCoreApplication::processEvents();
  const long before = ResidentBytes();
  while (lines->Count() < target) Form1->Mensagem(3, " Gravando....");
  QCoreApplication::processEvents();
  const long after = ResidentBytes();
  int appended = 0;
  for (auto _ : state) {
    Form1->Mensagem(3, " Gravando....");
    // The window keeps being drawn while lines pour in.
    if (++appended % 100 == 0) QCoreApplication::processEvents();
  }
  state.counters["lines_before"] = target;
  state.counters["bytes_per_line"] = target > 1 ? static_cast<double>(after - before) / target : 0.0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MensagemAppend)
    ->Arg(1)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  testsupport::TestControlRegistration registration;
  vcl::Application->Initialize();
  vcl::Application->CreateForm(Form1);
  Form1->Show();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete Form1;
  return 0;
}
