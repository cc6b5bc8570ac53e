// The Debian package as a machine gets it: built by CPack from this build tree (the test package_build),
// unpacked with dpkg-deb, its layout, its dependencies and what lintian, the desktop and AppStream
// validators and systemd-analyze say of it; then the unpacked recorder run as the service runs it, on the
// built-in board, until a recording is kept, and stopped with SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/FactsChunk.h"
#include "platform/quorvel/board/BoardConfig.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Command {
  int status = -1;  // as waitpid gives it
  std::string output;
};

// Runs a program found on the path, its standard output and error read until it ends.
Command RunCommand(std::vector<std::string> args) {
  Command result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    result.output = "cannot start " + args[0];
    return result;
  }
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

bool Succeeded(const Command &c) {
  return WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

fs::path MakeTempDir(const std::string &name) {
  std::string pattern = (fs::temp_directory_path() / (name + "_XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// A recording as a player reads it: the header's frame count must account for the whole file.
struct WavCheck {
  bool opens = false;
  SF_INFO info{};
  std::uintmax_t bytes = 0;
};
WavCheck CheckWav(const fs::path &file) {
  WavCheck check;
  check.bytes = fs::file_size(file);
  SNDFILE *f = sf_open(file.c_str(), SFM_READ, &check.info);
  if (!f) return check;
  check.opens = true;
  sf_close(f);
  return check;
}

// The package of this build, made once by the test package_build (ctest runs it before any of these), and
// unpacked once for each test program.
class PackageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(GRAVADOR_PACKAGE_OUT, ec)) {
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
    if (deb_.empty()) {
      error_ = std::string("no package in ") + GRAVADOR_PACKAGE_OUT +
               ": run these through ctest, which makes it first";
      return;
    }
    work_ = MakeTempDir("gravador_package");
    if (work_.empty()) {
      error_ = "cannot make a temporary folder";
      return;
    }
    root_ = work_ / "root";
    const Command unpack = RunCommand({"dpkg-deb", "-x", deb_, root_});
    if (!Succeeded(unpack)) error_ = "dpkg-deb -x failed:\n" + unpack.output;
  }
  static void TearDownTestSuite() {
    if (!work_.empty()) fs::remove_all(work_);
  }
  void SetUp() override { ASSERT_TRUE(error_.empty()) << error_; }

  static inline fs::path work_, deb_, root_;
  static inline std::string error_;
};

TEST_F(PackageTest, HoldsTheProgramBesideItsFilesWithLinksToThePathAndToTheRecordings) {
  const fs::path lib = root_ / "usr/lib/gravacao-audio";
  EXPECT_EQ(fs::read_symlink(root_ / "usr/bin/gravacao-audio"), "../lib/gravacao-audio/GravacaoAudio");
  EXPECT_EQ(fs::read_symlink(lib / "Gravacoes"), "/var/lib/gravacao-audio/Gravacoes");
  EXPECT_TRUE(fs::is_directory(root_ / "var/lib/gravacao-audio/Gravacoes"));
  // The recordings' tools of this build sit beside the recorder, whose Gravacoes they take by default.
  std::istringstream tools(GRAVADOR_RECORDING_TOOLS);
  for (std::string tool; tools >> tool;) {
    EXPECT_EQ(fs::read_symlink(root_ / "usr/bin" / tool), "../lib/gravacao-audio/" + tool);
    EXPECT_TRUE(fs::is_regular_file(lib / tool)) << tool;
    EXPECT_TRUE(fs::is_regular_file(root_ / "usr/share/man/man1" / (tool + ".1.gz"))) << tool;
  }
  const fs::perms executable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  for (const fs::path &program : {lib / "GravacaoAudio", root_ / "usr/bin/quorvel_simulate"}) {
    ASSERT_TRUE(fs::is_regular_file(program)) << program;
    EXPECT_EQ(fs::status(program).permissions() & executable, executable) << program;
  }
  for (const char *file : {
           "usr/lib/gravacao-audio/Leiame.txt",
           "usr/lib/gravacao-audio/StockSigs/cp_default.cfg",
           "usr/share/applications/br.gravacaoaudio.GravacaoAudio.desktop",
           "usr/share/metainfo/br.gravacaoaudio.GravacaoAudio.metainfo.xml",
           "usr/share/icons/hicolor/48x48/apps/gravacao-audio.png",
           "usr/share/icons/hicolor/256x256/apps/gravacao-audio.png",
           "lib/systemd/system/gravacao-audio.service",
           "usr/share/doc/gravacao-audio/copyright",
           "usr/share/doc/gravacao-audio/changelog.Debian.gz",
           "usr/share/doc/gravacao-audio/examples/quorvel.conf",
           "usr/share/man/man1/gravacao-audio.1.gz",
       }) {
    EXPECT_TRUE(fs::is_regular_file(root_ / file)) << file;
  }
  // The files beside the executable are the tree's own.
  for (const char *file : {"Leiame.txt", "cp_default.cfg"}) {
    std::ifstream source(fs::path(GRAVADOR_SOURCE_DIR) / "resources" / file);
    std::ifstream packed(fs::path(file) == "Leiame.txt" ? lib / file : lib / "StockSigs" / file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(packed), {}),
              std::string(std::istreambuf_iterator<char>(source), {}))
        << file;
  }
}

TEST_F(PackageTest, DependsOnTheLibrariesItLinksAndLintianFindsNoError) {
  const Command depends = RunCommand({"dpkg-deb", "-f", deb_, "Depends"});
  ASSERT_TRUE(Succeeded(depends)) << depends.output;
  for (const char *package :
       {"libqt6widgets6", "libsndfile1", "libspandsp2", "libasound2", "libsamplerate0", "libc6", "adduser"}) {
    EXPECT_NE(depends.output.find(package), std::string::npos)
        << package << " missing from " << depends.output;
  }
  const Command lintian = RunCommand({"lintian", "--tag-display-limit", "0", deb_});
  ASSERT_NE(lintian.output.find("cannot start"), 0u) << "lintian is not installed (scripts/setup.sh)";
  for (const std::string &line : Lines(lintian.output)) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  std::printf("lintian:\n%s", lintian.output.c_str());
}

TEST_F(PackageTest, TheDesktopEntryTheMetadataAndTheUnitAreValid) {
  const Command desktop = RunCommand(
      {"desktop-file-validate", root_ / "usr/share/applications/br.gravacaoaudio.GravacaoAudio.desktop"});
  EXPECT_TRUE(Succeeded(desktop) && desktop.output.empty()) << desktop.output;
  const Command metainfo =
      RunCommand({"appstreamcli", "validate", "--no-net",
                  root_ / "usr/share/metainfo/br.gravacaoaudio.GravacaoAudio.metainfo.xml"});
  EXPECT_TRUE(Succeeded(metainfo)) << metainfo.output;

  // systemd-analyze checks the unit inside the unpacked tree (its ExecStart must be there), beside a copy
  // of the system's units that it refers to.
  Command copy = RunCommand({"cp", "-rn", "/lib/systemd/system/.", root_ / "lib/systemd/system/"});
  ASSERT_TRUE(Succeeded(copy)) << copy.output;
  const Command verify =
      RunCommand({"systemd-analyze", "verify", "--root=" + root_.string(), "gravacao-audio.service"});
  EXPECT_TRUE(Succeeded(verify)) << verify.output;
  EXPECT_EQ(verify.output, "");
  // The maintenance of the recordings, daily and when space runs short: its timers and the services they
  // start.
  const Command timer =
      RunCommand({"systemd-analyze", "verify", "--root=" + root_.string(), "gravacoes-manutencao.timer",
                  "gravacoes-manutencao.service", "gravacoes-manutencao-espaco.timer",
                  "gravacoes-manutencao-espaco.service"});
  EXPECT_TRUE(Succeeded(timer)) << timer.output;
  EXPECT_EQ(timer.output, "");

  // The unit runs the service mode as the package's user, after the sound devices, and restarts it.
  std::ifstream unit(root_ / "lib/systemd/system/gravacao-audio.service");
  std::map<std::string, std::string> keys;
  for (std::string line; std::getline(unit, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos && line[0] != '#') keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(keys["ExecStart"], "/usr/bin/gravacao-audio --servico");
  EXPECT_EQ(keys["User"], "gravacao");
  EXPECT_EQ(keys["After"], "sound.target");
  EXPECT_EQ(keys["Restart"], "on-failure");
  EXPECT_EQ(keys["WantedBy"], "multi-user.target");
}

TEST_F(PackageTest, TheExampleBoardConfigurationIsTheBuiltInBoard) {
  std::ifstream in(root_ / "usr/share/doc/gravacao-audio/examples/quorvel.conf");
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::string error;
  const auto config = quorvel::ParseBoardConfig(text, "quorvel.conf", root_, &error);
  ASSERT_TRUE(config) << error;
  const quorvel::BoardConfig builtIn = quorvel::DefaultBoardConfig();
  ASSERT_EQ(config->ports.size(), builtIn.ports.size());
  for (std::size_t i = 0; i < builtIn.ports.size(); ++i) {
    const auto *sim = std::get_if<quorvel::SimulatorOptions>(&config->ports[i].source);
    const auto *expected = std::get_if<quorvel::SimulatorOptions>(&builtIn.ports[i].source);
    ASSERT_TRUE(sim && expected) << "port " << i + 1;
    EXPECT_EQ(sim->scenario, expected->scenario);
    EXPECT_EQ(sim->seed, expected->seed);
  }
}

// The recorder unpacked from the package, started as the unit starts it.
class ServiceTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    // What installing would give: the link to the recordings resolves inside the unpacked tree.
    recordings_ = root_ / "var/lib/gravacao-audio/Gravacoes";
    const fs::path link = root_ / "usr/lib/gravacao-audio/Gravacoes";
    fs::remove(link);
    fs::create_directory_symlink(recordings_, link);
    fs::create_directories(work_ / "config");
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Start() {
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (work_ / "config").string(),
                                    "HOME=" + work_.string()};
    for (char **e = environ; *e; ++e) {
      const std::string entry = *e;
      // The built-in board: no configuration of the machine or of the one running the tests.
      if (entry.rfind("QUORVEL_", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
          entry.rfind("HOME=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0) {
        continue;
      }
      env.push_back(entry);
    }
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (work_ / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (work_ / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = (root_ / "usr/bin/gravacao-audio").string();
    std::string option = "--servico";
    std::vector<char *> argv{program.data(), option.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // Whether the program is still running; its wait status once it has ended.
  bool Running(int &status) {
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }

  static std::string Read(const fs::path &file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Diagnostics() {
    return "\nstandard output:\n" + Read(work_ / "stdout.txt") + "\nerror output:\n" +
           Read(work_ / "stderr.txt");
  }

  fs::path recordings_;
  pid_t pid_ = -1;
};

TEST_F(ServiceTest, RecordsIntoTheInstalledFolderAndSigtermLeavesEveryFileValidAndStatusZero) {
  Start();
  // A kept recording: a file that has stopped growing and is still there (a discarded one is deleted as
  // it stops). The demo traffic's first calls come within a minute or so.
  std::map<fs::path, std::pair<std::uintmax_t, Clock::time_point>> seen;
  fs::path kept;
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (kept.empty() && Clock::now() < deadline) {
    ASSERT_TRUE(Running(status)) << "the service ended by itself" << Diagnostics();
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(recordings_, ec)) {
      if (entry.path().extension() != ".wav") continue;  // the catalogue lives there too
      const std::uintmax_t size = fs::file_size(entry.path(), ec);
      if (ec) continue;
      auto [it, added] = seen.try_emplace(entry.path(), size, Clock::now());
      if (!added && it->second.first != size) it->second = {size, Clock::now()};
      if (size > 44 && Clock::now() - it->second.second > std::chrono::seconds(5)) kept = entry.path();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(kept.empty()) << "no recording kept in 5 minutes" << Diagnostics();

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  const auto stopBy = Clock::now() + std::chrono::seconds(60);
  while (Running(status) && Clock::now() < stopBy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(pid_, -1) << "still running a minute after SIGTERM" << Diagnostics();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << Diagnostics();
  EXPECT_EQ(WEXITSTATUS(status), 0) << Diagnostics();

  // Every file left is a whole WAV as the recorder writes it, its header counting all its audio; the kept
  // one is among them and at least as long as the shortest recording the window keeps (12 s).
  int files = 0;
  for (const auto &entry : fs::directory_iterator(recordings_)) {
    if (entry.path().extension() != ".wav") continue;
    const WavCheck wav = CheckWav(entry.path());
    ASSERT_TRUE(wav.opens) << entry.path() << ": " << sf_strerror(nullptr);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << entry.path();
    EXPECT_EQ(wav.info.samplerate, 8000) << entry.path();
    EXPECT_EQ(wav.info.channels, 1) << entry.path();
    const auto audioBytes = static_cast<std::uintmax_t>(wav.info.frames) * 2;
    EXPECT_LE(audioBytes, wav.bytes) << entry.path();
    // Beside the header, a kept recording carries its call's facts in a chunk of its own.
    const auto chunks = catalogue::ReadFileChunks(entry.path().string());
    const std::uintmax_t facts = chunks && !chunks->facts.empty() ? chunks->facts.size() + 22 : 0;
    EXPECT_LT(wav.bytes - audioBytes - facts, 512u)
        << entry.path() << ": the header does not count all the audio";
    if (entry.path() == kept) {
      EXPECT_GE(wav.info.frames, 12 * 8000) << entry.path();
    }
    ++files;
  }
  EXPECT_TRUE(fs::exists(kept)) << kept;

  // The log went to standard output, line for line as the window shows it: the version lines first,
  // the start, and the shutdown.
  const std::vector<std::string> log = Lines(Read(work_ / "stdout.txt"));
  const std::regex line("<[^>]+> - (\\(Porta [0-9]+\\) - )?.*");
  for (const std::string &l : log) EXPECT_TRUE(std::regex_match(l, line)) << l;
  ASSERT_GE(log.size(), 4u) << Diagnostics();
  EXPECT_TRUE(std::regex_match(log[0], std::regex("<[^>]+> - Versão DLL -> Quorvel Board Driver .*")))
      << log[0];
  EXPECT_TRUE(std::regex_match(log[1], std::regex("<[^>]+> - Versão OCX -> Quorvel Control .*"))) << log[1];
  EXPECT_TRUE(std::regex_match(log[2], std::regex("<[^>]+> - Quorvel Inicializada com sucesso"))) << log[2];
  int finalised = 0;
  for (const std::string &l : log)
    finalised += std::regex_match(l, std::regex("<[^>]+> - Quorvel Finalizada com sucesso"));
  EXPECT_EQ(finalised, 1) << Diagnostics();
  std::printf("%d recordings left, %zu log lines\n", files, log.size());
}

}  // namespace
