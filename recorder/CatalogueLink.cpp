#include "recorder/CatalogueLink.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

catalogue::Outcome OutcomeOf(registro::Desfecho d) {
  switch (d) {
    case registro::Desfecho::EmCurso:
      return catalogue::Outcome::InProgress;
    case registro::Desfecho::Atendida:
      return catalogue::Outcome::Answered;
    case registro::Desfecho::Perdida:
      return catalogue::Outcome::Missed;
    case registro::Desfecho::NaoAtendida:
      return catalogue::Outcome::NotAnswered;
    case registro::Desfecho::Ocupado:
      return catalogue::Outcome::Busy;
    case registro::Desfecho::Fax:
      return catalogue::Outcome::Fax;
  }
  return catalogue::Outcome::InProgress;
}

catalogue::RecordingStatus StatusOf(registro::DestinoDoArquivo d) {
  switch (d) {
    case registro::DestinoDoArquivo::Gravando:
      return catalogue::RecordingStatus::Recording;
    case registro::DestinoDoArquivo::Mantido:
      return catalogue::RecordingStatus::Kept;
    case registro::DestinoDoArquivo::Apagado:
      return catalogue::RecordingStatus::Deleted;
    case registro::DestinoDoArquivo::FalhaAoApagar:
      return catalogue::RecordingStatus::DeleteFailed;
  }
  return catalogue::RecordingStatus::Recording;
}

catalogue::CallFact::Kind KindOf(registro::FatoDeChamada::Tipo t) {
  using T = registro::FatoDeChamada::Tipo;
  using K = catalogue::CallFact::Kind;
  switch (t) {
    case T::Comecou:
      return K::CallBegan;
    case T::Evento:
      return K::Event;
    case T::Bina:
      return K::CallerId;
    case T::Discado:
      return K::Dialled;
    case T::GravacaoIniciada:
      return K::RecordingStarted;
    case T::GravacaoParada:
      return K::RecordingStopped;
    case T::Terminou:
      return K::CallEnded;
  }
  return K::Event;
}

// A recording's file as the catalogue names it: relative to the recordings folder (only its name when it
// lies elsewhere).
std::string RelativeFile(const std::string &arquivo, const std::string &pasta) {
  if (arquivo.empty()) return {};
  fs::path relativo = fs::path(arquivo).lexically_relative(pasta);
  if (relativo.empty() || *relativo.begin() == "..") relativo = fs::path(arquivo).filename();
  return relativo.generic_string();
}

std::string CallIdOf(const std::string &recorderId, const std::string &execucao, const std::string &chamada) {
  return recorderId + ":" + execucao + ":" + chamada;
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
  if (!writer_) return;
  const auto parado = writer_->Stop(timeout);
  const std::string linha = catalogue::WaitingLine(parado);
  if (!linha.empty() && opcoes_.log) opcoes_.log(linha);
}

catalogue::CallFact LigacaoAoCatalogo::FactOf(const registro::FatoDeChamada &f, const std::string &pasta,
                                              const std::string &recorderId, const std::string &execucao) {
  catalogue::CallFact c;
  c.kind = KindOf(f.tipo);
  c.callId = CallIdOf(recorderId, execucao, f.chamada);
  c.port = f.porta;
  c.wallMs = f.paredeMs;
  c.monoMs = f.monoMs;
  c.runId = recorderId + ":" + execucao;
  c.direction = f.sentido;
  c.eventKind = f.evento;
  c.detail = f.detalhe;
  c.number = f.numero;
  c.file = RelativeFile(f.arquivo, pasta);
  c.part = f.parte;
  c.minSeconds = f.minimo;
  c.stopStatus = f.statusParada;
  c.recordedSeconds = f.tempoGravado;
  c.status = StatusOf(f.destino);
  c.outcome = OutcomeOf(f.desfecho);
  c.rings = f.toques;
  return c;
}

void LigacaoAoCatalogo::Fato(const registro::FatoDeChamada &fato) {
  const catalogue::CallFact fact = FactOf(fato, opcoes_.recordingsFolder, opcoes_.recorderId, execucao_);
  writer_->Note(fact);
  if (observador_) observador_(fact);
}
