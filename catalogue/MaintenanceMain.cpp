// gravacoes-manutencao: applies the recorder's policy of what is kept (retention_days, archive_after_days,
// archive_format, min_free_percent) once to the recordings of this recorder in a folder, with its SQLite
// catalogue or the shared PostgreSQL one. A conversion a crash left half done is finished or undone first.
// A progress bar on a terminal, one summary line at the end.
//
//   gravacoes-manutencao [--dry-run] [--when-low-space] [--postgresql URL] [--recorder-id ID] FOLDER
//
// --when-low-space applies it only when the folder's file system has less free space than min_free_percent
// (the package's watch runs it so every few minutes); otherwise it says so and does nothing. A run that
// finds another at work on the folder does nothing either.
//
// Exit status: 0 when everything was done, 1 when a file could not be archived or deleted, 2 when the
// settings, the catalogue or the folder cannot be used.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalogue/Catalogue.h"
#include "catalogue/Retention.h"
#include "catalogue/ToolCommandLine.h"
#include "platform/diagnostics/Diagnostic.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "uso: gravacoes-manutencao [--dry-run] [--when-low-space] [--postgresql URL] [--recorder-id ID] "
      "PASTA\n");
  return 2;
}

std::string Megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  diagnostics::NameProgram("gravacoes-manutencao");
  const auto line = catalogue::ReadToolCommandLine(argc, argv, "--dry-run", "--when-low-space");
  if (!line) return Usage();
  catalogue::MaintenanceOptions options;
  options.dryRun = line->flag;
  options.onlyWhenLowSpace = line->secondFlag;
  options.recorderId = line->recorderId;
  const std::string &folder = line->folder;
  // The crash tests end the process at a named step of a conversion.
  if (const char *stop = std::getenv("GRAVACOES_MANUTENCAO_PARAR"); stop && *stop) {
    const std::string step = stop;
    options.atStep = [step](catalogue::ArchiveStep at) {
      if (step == catalogue::ArchiveStepName(at)) _exit(70);
    };
  }
  try {
    const auto settings = catalogue::LoadRecorderSettings();
    if (options.recorderId.empty()) options.recorderId = settings.recorderId;
    const std::string store = line->urlGiven ? line->postgresUrl : settings.postgresUrl;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      diagnostics::Report(diagnostics::kCatalogue, "Pasta de gravações " + folder + " não existe");
      return 2;
    }
    if (isatty(STDERR_FILENO)) options.progress = catalogue::DrawProgressBar;
    options.report = [](const std::string &text) { std::printf("%s\n", text.c_str()); };
    const auto s =
        catalogue::ApplyRetention({folder, store}, catalogue::RetentionPolicy::Of(settings), options);
    if (s.skipped) return 0;
    std::printf(
        "%sGravações: %zu; arquivadas: %zu; apagadas pela política: %zu; apagadas por falta de espaço: %zu; "
        "mantidas: %zu (por retenção legal: %zu); falhas: %zu; retomadas: %zu; espaço: %s -> %s\n",
        options.dryRun ? "[simulação] " : "", s.examined, s.archived, s.deleted, s.deletedForSpace, s.kept,
        s.held, s.failed, s.recovered, Megabytes(s.bytesBefore).c_str(), Megabytes(s.bytesAfter).c_str());
    return s.failed > 0 ? 1 : 0;
  } catch (const catalogue::CatalogueError &e) {
    diagnostics::Report(diagnostics::kCatalogue, e.what());
    return 2;
  }
}
