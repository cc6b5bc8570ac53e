// The real executable from its start to its end: started offscreen with a user loaded into it
// (WindowDriver.cpp), it starts the driver, records, shuts the driver down and is closed, and then it
// must end with exit status 0, whatever runs at exit (under the sanitizers: no error and no leak).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Wav.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;  // as waitpid gives it; -1 when it had to be killed
  std::string output;
};

// Runs the program with its arguments and the extra environment, its standard output and error read until it
// ends or the time is up (then it is killed).
ProgramRun RunProgram(const fs::path &program, std::vector<std::string> args,
                      const std::vector<std::string> &extraEnv, int timeoutSeconds) {
  std::vector<std::string> env = extraEnv;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto &x : extraEnv) overridden = overridden || x.rfind(name + "=", 0) == 0;
    if (!overridden) env.push_back(entry);
  }
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string path = program.string();
  std::vector<char *> argv{path.data()};
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  ProgramRun run;
  if (rc != 0) {
    close(fds[0]);
    run.output = "cannot start " + path;
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool killed = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 200);
    if (ready > 0) {
      char buffer[4096];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
      run.output += "\n[killed: still running after " + std::to_string(timeoutSeconds) + " s]\n";
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = killed ? -1 : status;
  return run;
}

// A WAV file of a 700 Hz tone at about -20 dBm0.
void WriteTone(const fs::path &file, int ms) {
  testsupport::WriteWav(file,
                        testsupport::Sine(2283, 2 * M_PI * 700 / 8000, static_cast<std::size_t>(ms) * 8));
}

class ExitTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gravador_exit_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The program keeps its recordings beside itself: a copy of its own, in the test's folder.
    exe_ = dir_ / "GravacaoAudio";
    fs::copy_file(GRAVADOR_EXECUTABLE, exe_);
    WriteTone(dir_ / "line.wav", 3000);
    std::ofstream(dir_ / "quorvel.conf") << "[board]\nports = 2\n"
                                         << "[port 1]\nsource = wav\nloop = yes\nfile = line.wav\n"
                                         << "[port 2]\nsource = wav\nloop = yes\nfile = line.wav\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program under a file size limit in KiB (ulimit -f; "unlimited" for none), with the
  // recording running for recordMs before the shutdown.
  ProgramRun Drive(const std::string &fileSizeLimit, int recordMs) {
    std::string asan = "verify_asan_link_order=0";  // the driver is preloaded before the runtime
    if (const char *a = std::getenv("ASAN_OPTIONS")) asan = std::string(a) + ":" + asan;
    const std::string script = dir_ / "run.sh";
    std::ofstream(script) << "ulimit -f " << fileSizeLimit << " && exec '" << exe_.string() << "'\n";
    return RunProgram("/bin/sh", {script},
                      {"QT_QPA_PLATFORM=offscreen", "QUORVEL_CONFIG=" + (dir_ / "quorvel.conf").string(),
                       std::string("LD_PRELOAD=") + WINDOW_DRIVER, "ASAN_OPTIONS=" + asan,
                       "WINDOW_DRIVER_RECORD_MS=" + std::to_string(recordMs)},
                      120);
  }

  fs::path dir_;
  fs::path exe_;
};

struct ExitCase {
  const char *name;
  const char *fileSizeLimit;  // ulimit -f, KiB
  int recordMs;
  bool limitReached;  // a recording reaches the limit before the shutdown
};

void PrintTo(const ExitCase &c, std::ostream *os) {
  *os << c.name;
}

class ExitCaseTest : public ExitTest, public testing::WithParamInterface<ExitCase> {};

// With a file size limit that the recordings cross (two ports of 16 KB a second each, 24 KiB in 1.5 s), the
// files that reach it end as on a full disk and the program goes on to its end. The recording runs for
// four times that, so that a loaded machine, where the board catches up late, still reaches the limit.
INSTANTIATE_TEST_SUITE_P(Limits, ExitCaseTest,
                         testing::Values(ExitCase{"NoLimit", "unlimited", 1500, false},
                                         ExitCase{"FileSizeLimitCrossed", "24", 6000, true}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_P(ExitCaseTest, StartRecordShutDownCloseEndsWithStatusZero) {
  const ProgramRun run = Drive(GetParam().fileSizeLimit, GetParam().recordMs);
  for (const char *step : {"driver: started", "driver: recording", "driver: shut down", "driver: closing"})
    EXPECT_NE(run.output.find(step), std::string::npos) << step << " missing:\n" << run.output;
  const std::size_t shutdown = run.output.find("> - Quorvel Finalizada com sucesso");
  EXPECT_NE(shutdown, std::string::npos) << run.output;
  // A recording that reached the limit ended before the shutdown, and the program went on.
  const bool endedEarly = run.output.find("Parou grava", 0) < shutdown;
  EXPECT_EQ(endedEarly, GetParam().limitReached) << run.output;
  // The recordings the shutdown ended: their handler's calls on the stopped driver (the disabling ones and
  // the return to monitoring, which has nothing left to arm) answer 0, so each port logs only its stop.
  std::vector<std::string> afterShutdown;
  const std::size_t logEnd = run.output.find("driver: end of log");
  for (std::size_t at = run.output.find('\n', shutdown) + 1; at < logEnd;) {
    const std::size_t end = run.output.find('\n', at);
    const std::string line = run.output.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const std::size_t text = line.find("> - ");  // after the line's time
    afterShutdown.push_back(text == std::string::npos ? line : line.substr(text + 4));
  }
  // Without a limit both ports record until the shutdown. With one, a port whose recording reached it
  // just before the shutdown may not have begun the next: it logs nothing more.
  std::vector<std::string> expected;
  for (const char *port : {"(Porta 1)", "(Porta 2)"}) {
    const std::string stop = std::string(port) + " - Parou gravação";
    const bool stopped = std::find(afterShutdown.begin(), afterShutdown.end(), stop) != afterShutdown.end();
    if (stopped || !GetParam().limitReached) expected.push_back(stop);
  }
  EXPECT_EQ(afterShutdown, expected) << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << (WIFSIGNALED(run.status) ? "killed by signal " : "status ")
                                     << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : run.status) << "\n"
                                     << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;

  // What was recorded is on disk, whole: every recording left opens as a WAV (beside them, the catalogue's
  // files).
  int files = 0;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(dir_ / "Gravacoes", ec)) {
    if (entry.path().extension() != ".wav") continue;
    SF_INFO info{};
    SNDFILE *f = sf_open(entry.path().c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << entry.path() << ": " << sf_strerror(nullptr);
    if (f) sf_close(f);
    ++files;
  }
  EXPECT_FALSE(ec) << ec.message();
  std::printf("exit status %d, %d recordings left\n", WEXITSTATUS(run.status), files);
}

}  // namespace
