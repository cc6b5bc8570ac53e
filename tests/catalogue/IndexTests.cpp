// gravacoes-index, run as a user runs it: a folder with recordings that have no row, a row whose file is
// gone and a damaged file; a check changes nothing and says what differs, a rebuild makes the catalogue
// match the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "catalogue/CallFacts.h"
#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueWriter.h"
#include "tests/support/Wav.h"

namespace {

namespace fs = std::filesystem;

// Result of one run of the tool. A status of -1 means there was no normal exit: the command could
// not be started, or a signal ended it. The output holds standard output and standard error
// together, so the tests compare error lines and reports alike.
struct IndexRun {
  int status = -1;
  std::string output;
};

// Goes through the shell, with args pasted in unquoted. That lets one string hold several options,
// but a path in it must have no spaces or shell characters; the mkdtemp folders under /tmp meet
// this.
IndexRun Index(const std::string &args) {
  IndexRun r;
  // Settings of the test's own (none), so that a machine's settings file does not point elsewhere.
  const std::string command =
      "GRAVACAO_CONFIG=/nonexistent '" + std::string(GRAVACOES_INDEX) + "' " + args + " 2>&1";
  FILE *p = popen(command.c_str(), "r");
  char buffer[4096];
  while (p && fgets(buffer, sizeof buffer, p)) r.output += buffer;
  // pclose waits for the tool and gives a wait status, not the exit code, hence the macros on the
  // next line. The -1 used when popen failed does not count as a normal exit either, so it comes
  // out as -1 again.
  const int status = p ? pclose(p) : -1;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// At 8000 samples a second one millisecond is 8 samples, so 2500 ms gives 20000 samples. With 0 ms
// the file has no audio at all.
void WriteRecording(const fs::path &file, int ms) {
  testsupport::WriteWav(file, testsupport::Sine(2000, 0.3, static_cast<std::size_t>(ms) * 8), 8000,
                        SF_FORMAT_WAV | SF_FORMAT_ULAW);
}

// Takes the month as 1 to 12 and reads the time in the local zone, so the expected value holds
// only if the tool runs in the same zone, which it inherits from the test.
std::int64_t LocalMs(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime decide whether summer time applies on that date; 0 would shift
  // the result by an hour where it does.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

// The stages build on one folder and must keep their order: check, rebuild, then a second rebuild
// after the files have changed. Each expected count depends on what the stage before left behind.
TEST(IndexToolTest, ACheckChangesNothingAndARebuildMakesTheCatalogueMatchTheFolder) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/gravacoes-index-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  WriteRecording(dir / "Gravacao_20240303090507.wav", 2500);
  WriteRecording(dir / "Gravacao_20240303090507_2.wav", 1000);
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the tool runs. The name is that of a recording, so the file counts among the three; leia.txt
  // does not.
  std::ofstream(dir / "Gravacao_20240303100000.wav") << "not a sound";
  std::ofstream(dir / "leia.txt") << "not a recording";
  {
    // The block closes this store before the tool opens the same catalogue from its own process.
    auto store = catalogue::OpenCatalogue({dir.string(), ""});
    catalogue::CallRecord gone;
    gone.recorderId = "sala";
    gone.callId = "c1";
    gone.recordings.push_back({});
    gone.recordings[0].filePath = "Gravacao_20240301000000.wav";
    store->Insert(gone);
    gone.recorderId = "outra-sala";  // another recorder's row is not this folder's business
    gone.callId = "c2";
    store->Insert(gone);
  }

  // Exit status 1 reports differences. Three files are two sound ones without a row and the
  // damaged one; the one row without a file is that of "sala", as the row of "outra-sala" is not
  // counted.
  const IndexRun check = Index("--check --recorder-id sala " + dir.string());
  EXPECT_EQ(check.status, 1) << check.output;
  EXPECT_EQ(
      check.output,
      "Danificado: Gravacao_20240303100000.wav: não é um arquivo de som válido\n"
      "Arquivos: 3; com registro: 0; registros a criar: 2; registros sem arquivo: 1; arquivos de volta: 0; "
      "danificados: 1; em gravação: 0\n");
  {
    auto store = catalogue::OpenCatalogue({dir.string(), ""});
    // Still the two rows inserted above: the check neither created the rows it announced nor
    // marked the missing file.
    EXPECT_EQ(store->Search({}).rows.size(), 2u);
    EXPECT_EQ(store->FindFile("sala", "Gravacao_20240301000000.wav")->recordings[0].status,
              catalogue::RecordingStatus::Kept);
  }

  const IndexRun rebuild = Index("--recorder-id sala " + dir.string());
  EXPECT_EQ(rebuild.status, 1) << rebuild.output;  // the damaged file stays damaged
  EXPECT_NE(rebuild.output.find("registros criados: 2; registros sem arquivo: 1;"), std::string::npos)
      << rebuild.output;
  auto store = catalogue::OpenCatalogue({dir.string(), ""});
  const auto first = store->FindFile("sala", "Gravacao_20240303090507.wav");
  ASSERT_TRUE(first);
  // A file without the facts of its call (an older recorder's) is a call of its own, timed by its name.
  EXPECT_EQ(first->startMs, LocalMs(2024, 3, 3, 9, 5, 7));
  EXPECT_EQ(first->endMs, first->startMs + 2500);
  ASSERT_EQ(first->recordings.size(), 1u);
  EXPECT_EQ(first->recordings[0].recordedMs, 2500);
  EXPECT_EQ(first->recordings[0].fileFormat, "ulaw");
  EXPECT_EQ(first->recordings[0].sha256,
            catalogue::Sha256OfFile((dir / first->recordings[0].filePath).string()));
  EXPECT_TRUE(store->FindFile("sala", "Gravacao_20240303090507_2.wav"));
  EXPECT_EQ(store->FindFile("sala", "Gravacao_20240301000000.wav")->recordings[0].status,
            catalogue::RecordingStatus::Missing);
  EXPECT_EQ(store->FindFile("outra-sala", "Gravacao_20240301000000.wav")->recordings[0].status,
            catalogue::RecordingStatus::Kept);

  // The file comes back: the next check sees it.
  WriteRecording(dir / "Gravacao_20240301000000.wav", 100);
  // With the damaged file gone nothing is left to complain of, so the next run can end with 0. No
  // row is reported as having lost this file, which shows the rebuild made none for it.
  fs::remove(dir / "Gravacao_20240303100000.wav");
  const IndexRun again = Index("--recorder-id sala " + dir.string());
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(
      again.output,
      "Arquivos: 3; com registro: 3; registros criados: 0; registros sem arquivo: 0; arquivos de volta: 1; "
      "danificados: 0; em gravação: 0\n");
  EXPECT_EQ(Index("--check --recorder-id sala " + dir.string()).status, 0);
  fs::remove_all(dir);
}

TEST(IndexToolTest, AFolderWithoutItsCatalogueGivesBackEveryFactOfItsKeptRecordings) {
  char pattern[] = "/tmp/gravacoes-index-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  // Calls as the writer stores them: one of two recordings, one with the board's note of lost audio.
  using catalogue::CallFact;
  using Kind = catalogue::CallFact::Kind;
  std::int64_t mono = 1000;
  // Each call moves the shared clock on by "after" milliseconds, so facts must be made in the
  // order they happen. The first gets monoMs 1000, the second 1100, and wallMs keeps the same
  // distance from both.
  auto fact = [&](Kind kind, const std::string &call, std::int64_t after) {
    CallFact f;
    f.kind = kind;
    f.callId = call;
    f.port = 7;
    mono += after;
    f.monoMs = mono;
    f.wallMs = 1709456707000 + mono;
    f.runId = "execucao";
    f.direction = catalogue::Direction::Outgoing;
    return f;
  };
  std::vector<CallFact> facts;
  facts.push_back(fact(Kind::CallBegan, "dupla", 0));
  facts.push_back(fact(Kind::Event, "dupla", 100));
  facts.back().eventKind = catalogue::EventKind::DialTone;
  facts.push_back(fact(Kind::Dialled, "dupla", 2000));
  facts.back().number = "(11) 3333-4444";
  // The third recording the window failed to delete (a read-only folder): still there, no call's audio.
  for (int part : {1, 2, 3}) {
    const std::string file = "Gravacao_2024030309050" + std::to_string(part) + ".wav";
    facts.push_back(fact(Kind::RecordingStarted, "dupla", 500));
    facts.back().file = file;
    facts.back().part = part;
    facts.back().minSeconds = 1;
    facts.push_back(fact(Kind::Event, "dupla", 700));
    facts.back().eventKind = catalogue::EventKind::Digit;
    facts.back().detail = std::to_string(part);
    facts.push_back(fact(Kind::RecordingStopped, "dupla", 2000));
    facts.back().file = file;
    // The stop comes 700 + 2000 ms after the start, which matches the 2700 ms file written below;
    // this field carries whole seconds, so 2.
    facts.back().recordedSeconds = 2;
    facts.back().status =
        part == 3 ? catalogue::RecordingStatus::DeleteFailed : catalogue::RecordingStatus::Kept;
  }
  facts.push_back(fact(Kind::CallEnded, "dupla", 300));
  facts.back().outcome = catalogue::Outcome::NotAnswered;
  {
    catalogue::CatalogueWriter::Options o;
    o.recordingsFolder = dir.string();
    o.recorderId = "sala";
    catalogue::CatalogueWriter w(o);
    for (const auto &f : facts) {
      // The file has to exist before its stop is noted, since the writer may handle the fact at
      // any moment after Note.
      if (f.kind == Kind::RecordingStopped) WriteRecording(dir / f.file, 2700);
      w.Note(f);
    }
    // The writer stores in the background; without this wait the catalogue could be read before
    // the last fact is in it.
    ASSERT_TRUE(w.WaitStored(std::chrono::seconds(10)));
  }
  // The store is a temporary that ends with this statement, so the test has no connection open
  // when the database files are removed.
  const auto before = catalogue::OpenCatalogue({dir.string(), ""})->Call("dupla");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->recordings.size(), 3u);
  EXPECT_EQ(before->recordings[2].status, catalogue::RecordingStatus::DeleteFailed);
  fs::remove(dir / catalogue::kSqliteCatalogueName);
  // SQLite's side files must go with the database, or an old log could be left beside the new one.
  // Removing a file that is not there is no error.
  fs::remove(dir / (std::string(catalogue::kSqliteCatalogueName) + "-wal"));
  fs::remove(dir / (std::string(catalogue::kSqliteCatalogueName) + "-shm"));
  // Files a crash left just after they were made carry no facts: shorter than the minimum of their time
  // (1 s, as the recordings beside them tell), a fragment; as long as it, a call of its own.
  WriteRecording(dir / "Gravacao_20240303090540.wav", 0);
  WriteRecording(dir / "Gravacao_20240303090550.wav", 1200);
  // A recording still written by the board is left alone.
  WriteRecording(dir / "Gravacao_20240303090600.wav", 500);
  // The lock belongs to this open descriptor and stands in for the board's writer, so it must stay
  // open until the tool has finished.
  const int held = ::open((dir / "Gravacao_20240303090600.wav").c_str(), O_RDWR);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  const IndexRun rebuild = Index("--recorder-id sala " + dir.string());
  ::close(held);
  EXPECT_EQ(rebuild.status, 0) << rebuild.output;
  // Counts recordings, not calls: three of "dupla" and the two leftover files. The search further
  // down gives three rows, because "dupla" is a single call.
  EXPECT_NE(rebuild.output.find("registros criados: 5;"), std::string::npos) << rebuild.output;
  EXPECT_NE(rebuild.output.find("em gravação: 1"), std::string::npos) << rebuild.output;
  auto store = catalogue::OpenCatalogue({dir.string(), ""});
  auto after = store->Call("dupla");
  ASSERT_TRUE(after);
  // The rebuilt catalogue hands out its own ids, so they are levelled before comparing everything
  // else. If the rebuild gave too many recordings, at() throws; if too few, the comparison fails.
  after->id = before->id;
  for (std::size_t i = 0; i < after->recordings.size(); ++i)
    after->recordings[i].id = before->recordings.at(i).id;
  EXPECT_EQ(*after, *before);
  // Equality alone would also pass if both catalogues had lost these, so they are checked against
  // the facts noted: one dial tone and three digits make four events.
  EXPECT_EQ(after->dialledNumber, "(11) 3333-4444");
  EXPECT_EQ(after->events.size(), 4u);
  EXPECT_EQ(store->Search({}).rows.size(), 3u);  // the file not deleted is no call of its own
  struct Left {
    const char *file;
    catalogue::RecordingStatus status;
    catalogue::Outcome outcome;
  };
  // Against the minimum of 1000 ms, the 0 ms file is a fragment of a missed call and the 1200 ms
  // file a kept recording of an answered one.
  for (const Left &l :
       {Left{"Gravacao_20240303090540.wav", catalogue::RecordingStatus::Fragment, catalogue::Outcome::Missed},
        Left{"Gravacao_20240303090550.wav", catalogue::RecordingStatus::Kept,
             catalogue::Outcome::Answered}}) {
    const auto left = store->FindFile("sala", l.file);
    ASSERT_TRUE(left) << l.file;
    ASSERT_EQ(left->recordings.size(), 1u) << l.file;
    EXPECT_EQ(left->recordings[0].status, l.status) << l.file;
    EXPECT_EQ(left->outcome, l.outcome) << l.file;
  }
  EXPECT_FALSE(store->FindFile("sala", "Gravacao_20240303090600.wav"));
  fs::remove_all(dir);
}

TEST(IndexToolTest, BadArgumentsAndBadCataloguesGiveOneLine) {
  char pattern[] = "/tmp/gravacoes-index-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const IndexRun usage = Index("--nao-existe");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.output, "uso: gravacoes-index [--check] [--postgresql URL] [--recorder-id ID] PASTA\n");
  const IndexRun absent = Index((dir / "nada").string());
  EXPECT_EQ(absent.status, 2);
  EXPECT_EQ(absent.output,
            "gravacoes-index: catalogo: Pasta de gravações " + (dir / "nada").string() + " não existe\n");
  // The content matters: SQLite takes an empty file for a new database, while 2048 bytes without
  // its header are refused.
  std::ofstream(dir / catalogue::kSqliteCatalogueName) << std::string(2048, 'x');
  const IndexRun bad = Index(dir.string());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.output, "gravacoes-index: catalogo: Catálogo de gravações inválido: " +
                            (dir / catalogue::kSqliteCatalogueName).string() +
                            " não é um banco de dados SQLite\n");
  // The folder still holds the broken catalogue, yet the line is about the address: with this
  // option the local file is not what gets reported.
  const IndexRun url = Index("--postgresql mysql://x " + dir.string());
  EXPECT_EQ(
      url.output,
      "gravacoes-index: catalogo: Endereço do PostgreSQL inválido: mysql://x (esperado postgresql://...)\n");
  fs::remove_all(dir);
}

}  // namespace
