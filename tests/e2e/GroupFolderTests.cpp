// The package's setup: the service records as its own user, and a member of the group runs the window, both
// into the one setgid recordings folder of the group. Two uids of one group (numeric ids, no users made)
// run the real recorder there in turn, with the service's umask: each keeps recordings beside the other's
// and writes its rows into the one catalogue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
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

constexpr gid_t kGroup = 64240;
constexpr uid_t kService = 64241;
constexpr uid_t kMember = 64242;

// The recorder as uid in the group, with umask 002; its exit status, or -1 when it did not end in time.
int RunAs(uid_t uid, const fs::path &exe, const std::string &recorderId, const fs::path &output) {
  std::vector<std::string> all{"/usr/bin/setpriv",
                               "--reuid=" + std::to_string(uid),
                               "--regid=" + std::to_string(kGroup),
                               "--clear-groups",
                               exe.string(),
                               "",  // the SQLite catalogue in the recordings folder
                               recorderId,
                               "600",
                               "0"};
  // Qt's runtime folder of the user, as a login would give it.
  const fs::path runtime = exe.parent_path() / ("run-" + std::to_string(uid));
  fs::create_directory(runtime);
  if (chown(runtime.c_str(), uid, kGroup) != 0 || chmod(runtime.c_str(), 0700) != 0) return -1;
  std::vector<std::string> env{"HOME=" + exe.parent_path().string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                               "GRAVACAO_CONFIG=/nonexistent", "PATH=/usr/bin:/bin"};
  const mode_t saved = umask(002);
  const pid_t pid = testsupport::SpawnWithOutput(std::move(all), output, {}, &env);
  umask(saved);
  if (pid < 0) return -1;
  return testsupport::WaitForExit(pid, 180s);
}

TEST(GroupFolderTest, TheServiceAndAMemberOfTheGroupShareTheFolderAndTheCatalogue) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as root only (it records as two other uids): group test skipped";
  const testsupport::TempFolder folder;
  const fs::path &dir = folder.Path();
  // The package's layout: the program's folder readable by all, the recordings folder root's, setgid to
  // the group and writable by it.
  fs::permissions(dir, fs::perms(0755));
  const fs::path exe = dir / "catalogue_recorder_child";
  fs::copy_file(RECORDER_CHILD, exe);
  const fs::path recordings = dir / "Gravacoes";
  fs::create_directory(recordings);
  ASSERT_EQ(chown(recordings.c_str(), 0, kGroup), 0);
  ASSERT_EQ(chmod(recordings.c_str(), 02775), 0);

  ASSERT_EQ(RunAs(kService, exe, "servico", dir / "servico.txt"), 0) << ReadAll(dir / "servico.txt");
  // A deletion of the service that failed: its file stays, without the facts a kept recording carries.
  const std::string failed = "Gravacao_exclusao_falhou.wav";
  {
    const mode_t saved = umask(002);
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_ALAW;
    SNDFILE *wav = sf_open((recordings / failed).c_str(), SFM_WRITE, &info);
    ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
    const std::vector<short> silence(8000 * 5);
    ASSERT_EQ(sf_write_short(wav, silence.data(), static_cast<sf_count_t>(silence.size())),
              static_cast<sf_count_t>(silence.size()));
    sf_close(wav);
    ASSERT_EQ(chown((recordings / failed).c_str(), kService, kGroup), 0);
    catalogue::CallRecord call;
    call.recorderId = "servico";
    call.callId = "servico:exclusao-falhou";
    call.port = 1;
    call.outcome = catalogue::Outcome::Answered;
    catalogue::Recording r;
    r.filePath = failed;
    r.status = catalogue::RecordingStatus::DeleteFailed;
    call.recordings.push_back(r);
    catalogue::OpenCatalogue({recordings.string(), ""})->Insert(call);
    umask(saved);
  }
  ASSERT_EQ(RunAs(kMember, exe, "janela", dir / "janela.txt"), 0) << ReadAll(dir / "janela.txt");

  // Every file the two left is the group's and the group may write it: recordings, catalogue, its -wal.
  std::set<uid_t> owners;
  for (const auto &e : fs::directory_iterator(recordings)) {
    struct stat st {};
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, kGroup) << e.path();
    EXPECT_EQ(st.st_mode & 0777, 0664u) << e.path();
    if (e.path().extension() == ".wav") owners.insert(st.st_uid);
  }
  EXPECT_EQ(owners, (std::set<uid_t>{kService, kMember})) << "both kept recordings in the one folder";

  // Each wrote rows of its own recordings into the one catalogue, and the member's start took none of the
  // service's files for its own: the file of the failed deletion is the service's alone.
  auto store = catalogue::OpenCatalogue({recordings.string(), ""});
  std::set<std::string> recordersOfFailed;
  {
    catalogue::SearchQuery q;
    q.limit = 1000;
    for (const auto &call : store->Search(q).rows)
      for (const auto &recording : call.recordings)
        if (recording.filePath == failed) recordersOfFailed.insert(call.recorderId);
  }
  EXPECT_EQ(recordersOfFailed, (std::set<std::string>{"servico"}));
  const auto failedCall = store->FindFile("servico", failed);
  ASSERT_TRUE(failedCall);
  EXPECT_EQ(failedCall->recordings.at(0).status, catalogue::RecordingStatus::DeleteFailed);
  for (const auto &[id, uid] : {std::pair<std::string, uid_t>{"servico", kService}, {"janela", kMember}}) {
    catalogue::SearchQuery q;
    q.recorderId = id;
    q.limit = 1000;
    int own = 0;
    for (const auto &call : store->Search(q).rows)
      for (const auto &recording : call.recordings) {
        if (recording.status != catalogue::RecordingStatus::Kept) continue;
        struct stat st {};
        ASSERT_EQ(stat((recordings / recording.filePath).c_str(), &st), 0) << recording.filePath;
        own += st.st_uid == uid;
      }
    EXPECT_GT(own, 0) << id << " has no row of its recordings in the one catalogue\n"
                      << ReadAll(dir / (id + ".txt"));
  }
}

}  // namespace
