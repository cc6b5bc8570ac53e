#include "catalogue/RecordingFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

namespace catalogue {

namespace fs = std::filesystem;

std::optional<FileFacts> ReadFileFacts(const std::string &path, std::string *why) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    if (why) *why = "não pôde ser lido (" + ec.message() + ")";
    return std::nullopt;
  }
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    if (why) *why = "não é um arquivo de som válido";
    return std::nullopt;
  }
  sf_close(f);
  if (info.samplerate <= 0) {
    if (why) *why = "não é um arquivo de som válido (taxa de amostragem nula)";
    return std::nullopt;
  }
  FileFacts facts;
  facts.size = static_cast<std::int64_t>(size);
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
      facts.format = "pcm16";
      break;
    case SF_FORMAT_ALAW:
      facts.format = "alaw";
      break;
    case SF_FORMAT_ULAW:
      facts.format = "ulaw";
      break;
    case SF_FORMAT_GSM610:
      facts.format = "gsm610";
      break;
    default: {
      SF_FORMAT_INFO fi{};
      fi.format = info.format & SF_FORMAT_SUBMASK;
      facts.format = sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name ? fi.name : "?";
    }
  }
  facts.lengthMs = static_cast<std::int64_t>(info.frames) * 1000 / info.samplerate;
  facts.sha256 = Sha256OfFile(path);
  return facts;
}

std::optional<std::int64_t> StartFromName(const std::string &fileName) {
  const std::string prefix = "Gravacao_";
  if (fileName.rfind(prefix, 0) != 0 || fileName.size() < prefix.size() + 14) return std::nullopt;
  const std::string digits = fileName.substr(prefix.size(), 14);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(digits.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(digits.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(digits.substr(6, 2));
  tm.tm_hour = std::stoi(digits.substr(8, 2));
  tm.tm_min = std::stoi(digits.substr(10, 2));
  tm.tm_sec = std::stoi(digits.substr(12, 2));
  tm.tm_isdst = -1;
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return std::nullopt;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t) * 1000;
}

bool CompleteFromFile(CallRecord &record, const std::string &recordingsFolder) {
  const auto facts = ReadFileFacts((fs::path(recordingsFolder) / record.filePath).string(), nullptr);
  if (!facts) return false;
  record.fileSize = facts->size;
  record.fileFormat = facts->format;
  record.sha256 = facts->sha256;
  record.recordedMs = facts->lengthMs;
  return true;
}

namespace {

std::int64_t WrittenMs(const fs::path &p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

}  // namespace

RebuildSummary Rebuild(Catalogue &store, const std::string &recordingsFolder, const RebuildOptions &options) {
  RebuildSummary summary;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(recordingsFolder, ec)) {
    if (!e.is_regular_file(ec) || e.path().extension() != ".wav") continue;
    if (options.olderThanMs > 0 && WrittenMs(e.path()) >= options.olderThanMs) continue;
    names.push_back(e.path().filename().string());
  }
  if (ec)
    throw CatalogueError("Pasta de gravações " + recordingsFolder + " não pôde ser lida: " + ec.message());
  std::sort(names.begin(), names.end());
  summary.files = names.size();

  // The rows of this recorder, to find those whose file is gone.
  std::vector<CallRecord> rows;
  SearchQuery q;
  q.recorderId = options.recorderId;
  q.newestFirst = false;
  q.limit = 1000;
  for (;;) {
    auto page = store.Search(q);
    for (auto &r : page.rows) rows.push_back(std::move(r));
    if (!page.next) break;
    q.after = page.next;
  }
  std::set<std::string> stored;
  for (const auto &r : rows) stored.insert(r.filePath);
  const std::size_t total = names.size() + rows.size();
  std::size_t done = 0;

  std::vector<CallRecord> batch;
  for (const std::string &name : names) {
    if (options.progress) options.progress(++done, total);
    if (stored.count(name)) {
      ++summary.withRow;
      continue;
    }
    std::string why;
    const auto facts = ReadFileFacts((fs::path(recordingsFolder) / name).string(), &why);
    if (!facts) {
      summary.damaged.push_back(name + ": " + why);
      continue;
    }
    ++summary.added;
    CallRecord r;
    r.recorderId = options.recorderId;
    r.callId = options.recorderId + ":arquivo:" + name;
    r.startMs = StartFromName(name).value_or(WrittenMs(fs::path(recordingsFolder) / name) - facts->lengthMs);
    r.recordedMs = facts->lengthMs;
    r.endMs = r.startMs + facts->lengthMs;
    r.filePath = name;
    r.fileSize = facts->size;
    r.fileFormat = facts->format;
    r.sha256 = facts->sha256;
    batch.push_back(std::move(r));
    if (batch.size() >= 500 && !options.checkOnly) {
      store.InsertBatch(batch);
      batch.clear();
    }
  }
  if (!options.checkOnly) store.InsertBatch(batch);

  for (const auto &r : rows) {
    if (options.progress) options.progress(++done, total);
    const bool present = fs::exists(fs::path(recordingsFolder) / r.filePath, ec);
    if (!present && !r.missing) {
      ++summary.missing;
      if (!options.checkOnly) store.SetMissing(r.id, true);
    } else if (present && r.missing) {
      ++summary.found;
      if (!options.checkOnly) store.SetMissing(r.id, false);
    }
  }
  return summary;
}

}  // namespace catalogue
