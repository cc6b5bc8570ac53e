// gravacoes-index: rebuilds or checks the catalogue of a recordings folder. Files without a row give back
// their calls from the facts each recording carries (a file without them, of an older version or left by a
// crash before its first fact: its name gives the start, its header the length, and one shorter than the
// minimum of its time is a fragment); recordings whose file is gone are marked missing; files that are not
// sound files are reported; files being written are left alone. A progress bar on a terminal, a summary at
// the end.
//
//   gravacoes-index [--check] [--postgresql URL] [--recorder-id ID] FOLDER
//
// The recorder id and the PostgreSQL URL default to the recorder's settings. Exit status: 0 when the
// catalogue matches the folder (after the rebuild), 1 when a check found differences or a file is
// damaged, 2 when the catalogue or the folder cannot be used.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "catalogue/Catalogue.h"
#include "catalogue/RecordingFiles.h"
#include "catalogue/ToolCommandLine.h"
#include "platform/diagnostics/Diagnostic.h"

namespace {

int Usage() {
  std::fprintf(stderr, "uso: gravacoes-index [--check] [--postgresql URL] [--recorder-id ID] PASTA\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  diagnostics::NameProgram("gravacoes-index");
  const auto line = catalogue::ReadToolCommandLine(argc, argv, "--check");
  if (!line) return Usage();
  catalogue::RebuildOptions options;
  options.checkOnly = line->flag;
  options.recorderId = line->recorderId;
  const std::string &folder = line->folder;
  const bool urlGiven = line->urlGiven;
  std::string url = line->postgresUrl;
  try {
    if (options.recorderId.empty() || !urlGiven) {
      const auto settings = catalogue::LoadRecorderSettings();
      if (options.recorderId.empty()) options.recorderId = settings.recorderId;
      if (!urlGiven) url = settings.postgresUrl;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      diagnostics::Report(diagnostics::kCatalogue, "Pasta de gravações " + folder + " não existe");
      return 2;
    }
    auto store = catalogue::OpenCatalogue({folder, url});
    if (isatty(STDERR_FILENO)) options.progress = catalogue::DrawProgressBar;
    const auto s = catalogue::Rebuild(*store, folder, options);
    for (const auto &d : s.damaged) std::printf("Danificado: %s\n", d.c_str());
    const char *verb = options.checkOnly ? "a criar" : "criados";
    std::printf(
        "Arquivos: %zu; com registro: %zu; registros %s: %zu; registros sem arquivo: %zu; "
        "arquivos de volta: %zu; danificados: %zu; em gravação: %zu\n",
        s.files, s.withRow, verb, s.added, s.missing, s.found, s.damaged.size(), s.beingWritten);
    const bool differs = options.checkOnly && (s.added > 0 || s.missing > 0 || s.found > 0);
    return differs || !s.damaged.empty() ? 1 : 0;
  } catch (const catalogue::CatalogueError &e) {
    diagnostics::Report(diagnostics::kCatalogue, e.what());
    return 2;
  }
}
