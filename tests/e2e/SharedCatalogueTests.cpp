// Two recorders (two processes, each with its own simulated board) write into one PostgreSQL catalogue for
// minutes of line time, and the server stops for 30 s in the middle: every kept file of both has exactly
// one row, and no row names a file that is not there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "catalogue/Catalogue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchPostgres.h"
#include "tests/support/TempFolder.h"

extern char **environ;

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
    // 15 minutes of line time, a second of it every 50 ms.
    children.push_back(
        Spawn(dir / id / "catalogue_recorder_child", {url, id, "900", "50"}, dir / id / "saida.txt"));
  }
  std::this_thread::sleep_for(10s);
  ASSERT_TRUE(server.Stop());
  std::this_thread::sleep_for(30s);
  ASSERT_TRUE(server.Start());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(testsupport::WaitForExit(children[i], 240s), 0) << ReadAll(dir / ids[i] / "saida.txt");
  }

  auto store = catalogue::OpenCatalogue({"", url});
  std::size_t total = 0;
  for (const auto &id : ids) {
    std::multiset<std::string> rows;
    catalogue::SearchQuery q;
    q.recorderId = id;
    q.limit = 1000;
    for (;;) {
      const auto page = store->Search(q);
      for (const auto &c : page.rows)
        for (const auto &r : c.recordings)
          if (r.status == catalogue::RecordingStatus::Kept) rows.insert(r.filePath);
      if (!page.next) break;
      q.after = page.next;
    }
    std::multiset<std::string> files;
    for (const auto &e : fs::directory_iterator(dir / id / "Gravacoes"))
      if (e.path().extension() == ".wav") files.insert(e.path().filename().string());
    EXPECT_EQ(rows, files) << id << "\n" << ReadAll(dir / id / "saida.txt");
    EXPECT_GE(files.size(), 10u) << id;
    total += files.size();
    const std::string out = ReadAll(dir / id / "saida.txt");
    EXPECT_NE(out.find("guardadas " + std::to_string(files.size()) + "\n"), std::string::npos) << out;
    // The outage was seen and its end too: one line each.
    EXPECT_NE(out.find("disponível novamente"), std::string::npos) << out;
  }
  std::printf("kept recordings of both recorders: %zu, each with one row\n", total);
}

}  // namespace
