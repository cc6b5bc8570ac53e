// The real recorder killed with SIGKILL at random moments while its simulated lines carry calls with caller
// ids and dialled numbers. After each restart every number the killed run had logged is on its call's
// record and the catalogue is sound; at the end, the index rebuilt from the recordings alone gives back the
// facts of every kept recording.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/Catalogue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadAll;

constexpr const char *kRecorder = "crash";

// The recorder started with its output in output; its pid, or -1.
pid_t Start(const fs::path &exe, const fs::path &output, int lineSeconds, int paceMs) {
  return testsupport::SpawnWithOutput(
      {exe.string(), "", kRecorder, std::to_string(lineSeconds), std::to_string(paceMs)}, output,
      output.string() + ".err");
}

// A number the log showed: "(Porta 2) - BINA: 11987654321" or "(Porta 2) - Numero Discado: 5551234".
struct Logged {
  int port = 0;
  bool callerId = false;
  std::string number;
  auto operator<=>(const Logged &) const = default;
};

std::vector<Logged> NumbersLogged(const fs::path &output) {
  static const std::regex line(R"(\(Porta (\d+)\) - (BINA|Numero Discado): (\S+)$)");
  std::vector<Logged> found;
  std::istringstream in(ReadAll(output));
  std::smatch m;
  for (std::string l; std::getline(in, l);)
    if (std::regex_search(l, m, line)) found.push_back({std::stoi(m[1]), m[2] == "BINA", m[3]});
  return found;
}

std::vector<catalogue::CallRecord> AllCalls(catalogue::Catalogue &store) {
  std::vector<catalogue::CallRecord> all;
  catalogue::SearchQuery q;
  q.limit = 1000;
  for (;;) {
    auto page = store.Search(q);
    all.insert(all.end(), page.rows.begin(), page.rows.end());
    if (!page.next) return all;
    q.after = page.next;
  }
}

// How many calls carry each number on their record: a caller id, or one of the dialled numbers.
std::map<Logged, int> NumbersOnRecord(const std::vector<catalogue::CallRecord> &calls) {
  std::map<Logged, int> on;
  for (const auto &c : calls) {
    if (!c.callerId.empty()) ++on[{c.port, true, c.callerId}];
    std::set<std::string> dialled;
    for (std::size_t from = 0; from < c.dialledNumber.size();) {
      const std::size_t comma = c.dialledNumber.find(", ", from);
      dialled.insert(c.dialledNumber.substr(from, comma - from));
      from = comma == std::string::npos ? c.dialledNumber.size() : comma + 2;
    }
    for (const auto &n : dialled) ++on[{c.port, false, n}];
  }
  return on;
}

std::string IntegrityOf(const fs::path &database) {
  sqlite3 *db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *st = nullptr;
    result.clear();
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW)
        result += reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

// The facts a kept recording carries itself, as a rebuild gives them back.
struct KeptFacts {
  std::string callId;
  int port = 0;
  catalogue::Direction direction = catalogue::Direction::Unknown;
  std::string callerId;
  std::string dialledNumber;
  int part = 0;
  std::int64_t recordedMs = 0;
  std::string sha256;
  bool operator==(const KeptFacts &) const = default;
};

std::ostream &operator<<(std::ostream &o, const KeptFacts &f) {
  return o << "{call " << f.callId << " port " << f.port << " direction " << static_cast<int>(f.direction)
           << " callerId '" << f.callerId << "' dialled '" << f.dialledNumber << "' part " << f.part << " "
           << f.recordedMs << " ms " << f.sha256 << "}";
}

std::map<std::string, KeptFacts> KeptRecordings(const std::vector<catalogue::CallRecord> &calls) {
  std::map<std::string, KeptFacts> kept;
  for (const auto &c : calls)
    for (const auto &r : c.recordings)
      if (r.status == catalogue::RecordingStatus::Kept)
        kept[r.filePath] = {c.callId,        c.port, c.direction,  c.callerId,
                            c.dialledNumber, r.part, r.recordedMs, r.sha256};
  return kept;
}

TEST(RecorderCrashTest, EveryNumberLoggedBeforeAKillIsOnTheRecordAndTheIndexRebuildsTheKeptFacts) {
  const testsupport::TempFolder folder;
  const fs::path &dir = folder.Path();
  const fs::path exe = dir / "catalogue_recorder_child";
  fs::copy_file(RECORDER_CHILD, exe);
  const fs::path recordings = dir / "Gravacoes";

  const char *given = std::getenv("CRASH_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
  std::printf("seed %u (CRASH_SEED=%u repeats this run)\n", seed, seed);
  std::mt19937 random(seed);
  // CRASH_KEEP=folder keeps the run's folder there when it fails, with the journal each kill left.
  const char *keep = std::getenv("CRASH_KEEP");
  const auto keepOnFailure = [&] {
    if (keep && HasFailure()) fs::copy(dir, keep, fs::copy_options::recursive);
  };

  // Four lines of the board's endless demo traffic, drawn afresh for every run from the seed.
  const fs::path boardConfig = dir / "quorvel.conf";
  setenv("QUORVEL_CONFIG", boardConfig.c_str(), 1);
  setenv("GRAVACAO_CONFIG", "/nonexistent", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const auto drawBoard = [&] {
    std::ofstream conf(boardConfig);
    conf << "[board]\nports = 4\n";
    for (int p = 1; p <= 4; ++p)
      conf << "[port " << p << "]\nsource = simulator\nscenario = demo\nseed = " << random() % 100000 << "\n";
  };

  constexpr int kKills = 10;
  std::size_t numbersSeen = 0;
  std::vector<fs::path> outputs;
  for (int round = 0; round < kKills; ++round) {
    drawBoard();
    // The test clock runs 200 s of line time per second, so a kill lands anywhere in a call.
    const fs::path killed = dir / ("morta-" + std::to_string(round) + ".txt");
    const pid_t pid = Start(exe, killed, 1000000, 5);
    ASSERT_GT(pid, 0);
    const auto after = std::chrono::milliseconds(std::uniform_int_distribution<int>(400, 3000)(random));
    std::this_thread::sleep_for(after);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " ended before its kill\n" << ReadAll(killed);
    outputs.push_back(killed);
    if (keep && fs::exists(recordings)) {
      // The journal and the catalogue as the kill left them, before the restart applies them.
      const fs::path left = dir / ("diario-" + std::to_string(round));
      fs::create_directory(left);
      for (const auto &e : fs::directory_iterator(recordings))
        if (e.path().filename().string().rfind("catalogo.", 0) == 0)
          fs::copy(e.path(), left / e.path().filename());
    }

    // The restart recovers what the killed run left, and ends cleanly.
    const fs::path restarted = dir / ("reinicio-" + std::to_string(round) + ".txt");
    ASSERT_EQ(testsupport::WaitForExit(Start(exe, restarted, 0, 0), 120s), 0)
        << ReadAll(restarted) << ReadAll(restarted.string() + ".err");
    outputs.push_back(restarted);

    auto store = catalogue::OpenCatalogue({recordings.string(), ""});
    const auto onRecord = NumbersOnRecord(AllCalls(*store));
    std::map<Logged, int> logged;
    for (const auto &o : outputs)
      for (const auto &n : NumbersLogged(o)) ++logged[n];
    for (const auto &[number, times] : logged) {
      const auto it = onRecord.find(number);
      EXPECT_GE(it == onRecord.end() ? 0 : it->second, times)
          << "round " << round << " (killed after " << after.count() << " ms): port " << number.port
          << (number.callerId ? " caller id " : " dialled ") << number.number << " logged " << times
          << " times, on fewer calls\n"
          << ReadAll(restarted.string() + ".err");
    }
    numbersSeen = logged.size();
    EXPECT_EQ(IntegrityOf(recordings / "catalogo.sqlite"), "ok") << "round " << round;
    if (HasFailure()) return keepOnFailure();
  }
  EXPECT_GT(numbersSeen, 10u) << "the runs logged too few numbers to show anything";

  auto store = catalogue::OpenCatalogue({recordings.string(), ""});
  const auto kept = KeptRecordings(AllCalls(*store));
  store.reset();
  ASSERT_FALSE(kept.empty());

  // The folder alone, without its catalogue and its journal.
  const fs::path copy = dir / "copia";
  fs::create_directory(copy);
  for (const auto &e : fs::directory_iterator(recordings))
    if (e.path().filename().string().rfind("catalogo.", 0) != 0)
      fs::copy(e.path(), copy / e.path().filename());
  const fs::path indexOutput = dir / "index.txt";
  const std::string command = std::string(GRAVACOES_INDEX) + " --recorder-id " + kRecorder + " " +
                              copy.string() + " > " + indexOutput.string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(indexOutput);

  auto rebuilt = catalogue::OpenCatalogue({copy.string(), ""});
  const auto back = KeptRecordings(AllCalls(*rebuilt));
  for (const auto &[file, facts] : kept) {
    const auto it = back.find(file);
    if (it == back.end()) {
      ADD_FAILURE() << file << " is not back from the index\n" << ReadAll(indexOutput);
      continue;
    }
    EXPECT_EQ(it->second, facts) << file;
  }
  for (const auto &[file, facts] : back)
    if (!kept.count(file)) ADD_FAILURE() << file << " is kept by the index alone: " << facts;
  EXPECT_EQ(back.size(), kept.size());
  keepOnFailure();
}

}  // namespace
