// Two recorders (two processes, each with its own simulated board) write into one PostgreSQL catalogue,
// and the server stops in the middle: every kept file of both has exactly one row, and no row names a file
// that is not there. The test goes from one step to the next on what it sees (rows in the store, lines of
// the recorders, new files), never on a fixed wait: both have stored rows before the server stops, both
// see the outage and keep recordings during it, and both are told the server is back and keep more
// recordings after it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "catalogue/Catalogue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchPostgres.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadAll;

pid_t Spawn(const fs::path &exe, const std::vector<std::string> &args, const fs::path &output) {
  std::vector<std::string> all{exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  setenv("GRAVACAO_CONFIG", "/nonexistent", 1);
  unsetenv("QUORVEL_CONFIG");
  return testsupport::SpawnWithOutput(std::move(all), output);
}

// Looks every 50 ms until the condition holds; false when it did not within the timeout.
bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The files of a recorder's kept recordings, as its rows in the catalogue name them.
std::multiset<std::string> KeptRows(catalogue::Catalogue &store, const std::string &recorderId) {
  std::multiset<std::string> rows;
  catalogue::SearchQuery q;
  q.recorderId = recorderId;
  q.limit = 1000;
  for (;;) {
    const auto page = store.Search(q);
    for (const auto &c : page.rows)
      for (const auto &r : c.recordings)
        if (r.status == catalogue::RecordingStatus::Kept) rows.insert(r.filePath);
    if (!page.next) break;
    q.after = page.next;
  }
  return rows;
}

std::multiset<std::string> WavFiles(const fs::path &folder) {
  std::multiset<std::string> files;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".wav") files.insert(e.path().filename().string());
  return files;
}

TEST(SharedCatalogueTest, TwoRecordersAndAServerThatStopsLoseNoRow) {
  if (testsupport::ScratchPostgres::BinDir().empty())
    GTEST_SKIP() << "PostgreSQL server binaries are not installed (postgresql-15): PostgreSQL tests skipped";
  testsupport::ScratchPostgres server;
  ASSERT_TRUE(server.Ok()) << server.Error();
  const std::string url = server.NewDatabase();

  const testsupport::TempFolder folder;
  const fs::path &dir = folder.Path();
  const std::vector<std::string> ids{"sala-1", "sala-2"};
  std::vector<pid_t> children;
  for (const auto &id : ids) {
    fs::create_directories(dir / id);
    fs::copy_file(RECORDER_CHILD, dir / id / "catalogue_recorder_child");
    // Up to two hours of line time, a second of it every 20 ms, until told to stop.
    children.push_back(
        Spawn(dir / id / "catalogue_recorder_child", {url, id, "7200", "20"}, dir / id / "saida.txt"));
  }
  const auto output = [&](std::size_t i) { return ReadAll(dir / ids[i] / "saida.txt"); };
  const auto files = [&](std::size_t i) { return WavFiles(dir / ids[i] / "Gravacoes"); };
  // Each recorder, one after the other: the condition holds for it within the timeout.
  const auto eachUntil = [&](const char *what, const std::function<bool(std::size_t)> &condition) {
    for (std::size_t i = 0; i < ids.size(); ++i)
      ASSERT_TRUE(WaitUntil([&] { return condition(i); }, 120s)) << ids[i] << ": " << what << "\n"
                                                                 << output(i);
  };

  {
    auto store = catalogue::OpenCatalogue({"", url});
    eachUntil("two recordings stored before the outage",
              [&](std::size_t i) { return KeptRows(*store, ids[i]).size() >= 2; });
  }
  ASSERT_TRUE(server.Stop());
  std::vector<std::size_t> atStop;
  for (std::size_t i = 0; i < ids.size(); ++i) atStop.push_back(files(i).size());
  // A store that fails says so in one line (a statement, or a connection, refused).
  eachUntil("the outage seen, and two recordings kept during it", [&](std::size_t i) {
    const std::string out = output(i);
    return (out.find("Erro no PostgreSQL") != std::string::npos ||
            out.find("Falha ao conectar ao PostgreSQL") != std::string::npos) &&
           files(i).size() >= atStop[i] + 2;
  });
  ASSERT_TRUE(server.Start());
  std::vector<std::size_t> atStart;
  for (std::size_t i = 0; i < ids.size(); ++i) atStart.push_back(files(i).size());
  eachUntil("the server seen back, and two recordings kept after it", [&](std::size_t i) {
    return output(i).find("disponível novamente") != std::string::npos && files(i).size() >= atStart[i] + 2;
  });
  for (const auto &id : ids) std::ofstream(dir / id / "parar").close();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(testsupport::WaitForExit(children[i], 120s), 0) << output(i);
  }

  auto store = catalogue::OpenCatalogue({"", url});
  std::size_t total = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto kept = files(i);
    EXPECT_EQ(KeptRows(*store, ids[i]), kept) << ids[i] << "\n" << output(i);
    total += kept.size();
    const std::string out = output(i);
    EXPECT_NE(out.find("guardadas " + std::to_string(kept.size()) + "\n"), std::string::npos) << out;
  }
  std::printf("kept recordings of both recorders: %zu, each with one row\n", total);
}

}  // namespace
