#include "platform/diagnostics/Diagnostic.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The program's name is the process's: each test names it and leaves none behind.
class DiagnosticTest : public testing::Test {
 protected:
  void TearDown() override { diagnostics::NameProgram(""); }
};

TEST_F(DiagnosticTest, ALineIsProgramLayerAndTextOnOneLine) {
  struct Case {
    const char *program;
    std::string_view layer;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"gravacao-audio", diagnostics::kCatalogue, "Catálogo de gravações disponível novamente",
       "gravacao-audio: catalogo: Catálogo de gravações disponível novamente"},
      {"gravacoes-web", diagnostics::kWeb, "GET /api/calls: Erro no catálogo",
       "gravacoes-web: web: GET /api/calls: Erro no catálogo"},
      // No program named (a library under test): the layer begins the line.
      {"", diagnostics::kBoard, "port 1: the capture failed", "quorvel: port 1: the capture failed"},
      // A text that ends its own line, as the database's messages do.
      {"gravacoes-index", diagnostics::kCatalogue, "Erro no catálogo: sem conexão\n",
       "gravacoes-index: catalogo: Erro no catálogo: sem conexão"},
      // A message of two lines stays one line of the journal.
      {"gravacoes-index", diagnostics::kCatalogue,
       "connection refused\n\tIs the server running on that host?\r\n",
       "gravacoes-index: catalogo: connection refused Is the server running on that host?"},
      {"gravacoes-index", diagnostics::kCatalogue, "a \n\n b", "gravacoes-index: catalogo: a b"},
      // Spaces inside the text and at its start are the text's own.
      {"p", diagnostics::kRecorder, "  a  b", "p: gravador:   a  b"},
      {"p", diagnostics::kRecorder, "", "p: gravador: "},
  };
  for (const auto &c : cases) {
    diagnostics::NameProgram(c.program);
    EXPECT_EQ(diagnostics::Line(c.layer, c.text), c.line) << c.program << " / " << c.text;
  }
}

TEST_F(DiagnosticTest, AReportIsItsLineAndANewlineOnStandardError) {
  diagnostics::NameProgram("gravacao-audio");
  testing::internal::CaptureStderr();
  diagnostics::Report(diagnostics::kRecorder, "o driver não foi inicializado\n");
  diagnostics::Report(diagnostics::kBoard, "the board fell behind");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "gravacao-audio: gravador: o driver não foi inicializado\n"
            "gravacao-audio: quorvel: the board fell behind\n");
}

}  // namespace
