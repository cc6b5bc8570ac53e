#include "recorder/CatalogueLink.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

catalogue::EventKind KindOf(registro::TipoDeEvento t) {
  switch (t) {
    case registro::TipoDeEvento::Ring:
      return catalogue::EventKind::Ring;
    case registro::TipoDeEvento::DialTone:
      return catalogue::EventKind::DialTone;
    case registro::TipoDeEvento::Calling:
      return catalogue::EventKind::Calling;
    case registro::TipoDeEvento::Answer:
      return catalogue::EventKind::Answer;
    case registro::TipoDeEvento::Busy:
      return catalogue::EventKind::Busy;
    case registro::TipoDeEvento::Fax:
      return catalogue::EventKind::Fax;
    case registro::TipoDeEvento::Digito:
      return catalogue::EventKind::Digit;
  }
  return catalogue::EventKind::Ring;
}

catalogue::CatalogueWriter::Options OpcoesDoGravador(const std::string &pasta,
                                                     std::function<void(const std::string &)> log) {
  catalogue::CatalogueWriter::Options o;
  o.recordingsFolder = pasta;
  o.log = std::move(log);
  try {
    const auto s = catalogue::LoadRecorderSettings();
    o.recorderId = s.recorderId;
    o.postgresUrl = s.postgresUrl;
    o.webAddress = s.webAddress;
  } catch (const catalogue::CatalogueError &e) {
    if (o.log) o.log(std::string(e.what()) + "; usado o catálogo SQLite da pasta de gravações");
  }
  if (o.recorderId.empty()) {
    char host[256] = {};
    o.recorderId = gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "gravador";
  }
  return o;
}

}  // namespace

LigacaoAoCatalogo::LigacaoAoCatalogo(const std::string &pastaDeGravacoes,
                                     std::function<void(const std::string &)> log)
    : LigacaoAoCatalogo(OpcoesDoGravador(pastaDeGravacoes, std::move(log))) {}

LigacaoAoCatalogo::LigacaoAoCatalogo(catalogue::CatalogueWriter::Options opcoes)
    : opcoes_(std::move(opcoes)) {
  const auto agora = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  execucao_ = std::to_string(agora) + "." + std::to_string(getpid());
  writer_ = std::make_unique<catalogue::CatalogueWriter>(opcoes_);
}

LigacaoAoCatalogo::~LigacaoAoCatalogo() {
  Encerra(std::chrono::milliseconds(1000));
}

void LigacaoAoCatalogo::Encerra(std::chrono::milliseconds timeout) {
  if (writer_) writer_->Stop(timeout);
}

catalogue::CallRecord LigacaoAoCatalogo::RecordOf(const registro::GravacaoGuardada &g,
                                                  const std::string &pasta, const std::string &recorderId,
                                                  const std::string &execucao) {
  catalogue::CallRecord r;
  r.recorderId = recorderId;
  r.callId = recorderId + ":" + execucao + ":" + g.chamada;
  r.part = g.parte;
  r.port = g.porta;
  r.direction = g.sentido == registro::Sentido::Entrante ? catalogue::Direction::Incoming
                : g.sentido == registro::Sentido::Saida  ? catalogue::Direction::Outgoing
                                                         : catalogue::Direction::Unknown;
  r.callerId = g.bina;
  r.dialledNumber = g.numeroDiscado;
  r.answered = g.atendida;
  r.answerType = g.tipoAtendimento;
  r.startMs = g.inicioMs;
  r.endMs = g.fimMs;
  r.recordedMs = static_cast<std::int64_t>(g.tempoGravado) * 1000;  // until the file tells better
  r.stopStatus = g.statusParada;
  fs::path relativo = fs::path(g.arquivo).lexically_relative(pasta);
  if (relativo.empty() || *relativo.begin() == "..") relativo = fs::path(g.arquivo).filename();
  r.filePath = relativo.generic_string();
  for (const auto &e : g.eventos) r.events.push_back({KindOf(e.tipo), e.quandoMs - g.inicioMs, e.detalhe});
  return r;
}

void LigacaoAoCatalogo::Guardada(const registro::GravacaoGuardada &gravacao) {
  writer_->Submit(RecordOf(gravacao, opcoes_.recordingsFolder, opcoes_.recorderId, execucao_));
}
