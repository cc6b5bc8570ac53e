// The policy of what is kept, applied to a recordings folder with its SQLite catalogue at a clock of the
// test's own: what is kept, archived and deleted, the free-space rule, a conversion stopped at each of its
// steps, and the archive's tags and audio.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <opus/opusfile.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "catalogue/Archive.h"
#include "catalogue/Catalogue.h"
#include "catalogue/FactsChunk.h"
#include "catalogue/RecordingFiles.h"
#include "catalogue/Retention.h"
#include "catalogue/SqlCatalogue.h"
#include "tests/support/ScratchPostgres.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wav.h"

namespace {

namespace fs = std::filesystem;
using catalogue::RecordingStatus;

constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
constexpr std::int64_t kNow = 1767225600000;  // 2026-01-01 00:00 UTC
constexpr const char *kRecorder = "sala";

// Three seconds of a voice-like sound: a few harmonics that move, with pauses.
void WriteWav(const fs::path &file) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  std::vector<short> samples(3 * 8000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = double(i) / 8000;
    const double f0 = 140 + 30 * std::sin(2 * M_PI * 1.5 * t);
    const double voiced = std::fmod(t, 1.0) < 0.7 ? 1 : 0;
    samples[i] = static_cast<short>(
        voiced * (3000 * std::sin(2 * M_PI * f0 * t) + 1500 * std::sin(6 * M_PI * f0 * t)));
  }
  sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

class RetentionTest : public testsupport::TempFolderTest {
 protected:
  // A call of that age with one kept recording; gives the recording's file name.
  std::string AddCall(double ageDays, const std::string &name = "") {
    const std::string file = name.empty() ? "Gravacao_" + std::to_string(++count_) + ".wav" : name;
    WriteWav(dir_ / file);
    catalogue::CallRecord c;
    c.recorderId = kRecorder;
    c.callId = "call-" + file;
    c.port = 2;
    c.callerId = "11987654321";
    c.outcome = catalogue::Outcome::Answered;
    c.startMs = kNow - static_cast<std::int64_t>(ageDays * double(kDay));
    c.endMs = c.startMs + 3000;
    catalogue::Recording r;
    r.filePath = file;
    r.startMs = c.startMs;
    r.endMs = c.endMs;
    r.recordedMs = 3000;
    r.fileFormat = "pcm16";
    c.recordings.push_back(r);
    Store().Insert(c);
    return file;
  }

  catalogue::Catalogue &Store() {
    if (!store_) store_ = catalogue::OpenCatalogue({dir_.string(), ""});
    return *store_;
  }

  catalogue::Recording RecordingOf(const std::string &file) {
    const auto call = Store().Call("call-" + file);
    EXPECT_TRUE(call && call->recordings.size() == 1);
    return call ? call->recordings.at(0) : catalogue::Recording{};
  }

  catalogue::MaintenanceSummary Apply(const catalogue::RetentionPolicy &policy,
                                      catalogue::MaintenanceOptions o = {}) {
    o.recorderId = kRecorder;
    o.now = [] { return kNow; };
    if (!o.freePercent) o.freePercent = [] { return 80.0; };
    return catalogue::ApplyRetention({dir_.string(), ""}, policy, o);
  }

  // The files of the folder besides the catalogue and the maintenance's lock.
  std::set<std::string> Files() {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("catalogo.sqlite", 0) != 0 &&
          e.path().filename() != ".gravacoes-manutencao.lock")
        names.insert(e.path().filename().string());
    return names;
  }

  // Whether the record's file is there, opens as sound and is what the record says it is.
  void ExpectPlayable(const catalogue::Recording &r) {
    const fs::path path = dir_ / r.filePath;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << r.filePath;
    if (f) {
      EXPECT_NEAR(double(info.frames) / info.samplerate, 3.0, 0.1) << r.filePath;
      sf_close(f);
    }
    if (!r.sha256.empty()) {
      EXPECT_EQ(catalogue::Sha256OfFile(path.string()), r.sha256) << r.filePath;
    }
  }

  std::unique_ptr<catalogue::Catalogue> store_;
  int count_ = 0;
};

TEST_F(RetentionTest, EachCallIsKeptArchivedOrDeletedByItsAge) {
  const struct {
    const char *what;
    catalogue::RetentionPolicy policy;
    double ageDays;
    RecordingStatus status;
    const char *format;  // of the record's file afterwards
  } cases[] = {
      {"past retention", {365, 30, "opus", 0}, 400, RecordingStatus::PolicyDeleted, "pcm16"},
      {"past the archive's days", {365, 30, "opus", 0}, 40, RecordingStatus::Kept, "opus"},
      {"lossless archive", {365, 30, "flac", 0}, 40, RecordingStatus::Kept, "flac"},
      {"younger than both", {365, 30, "opus", 0}, 29.9, RecordingStatus::Kept, "pcm16"},
      {"archived at once", {365, 0, "opus", 0}, 0.01, RecordingStatus::Kept, "opus"},
      {"retention comes before the archive",
       {10, 30, "opus", 0},
       40,
       RecordingStatus::PolicyDeleted,
       "pcm16"},
      {"no policy keeps everything", {0, std::nullopt, "opus", 0}, 5000, RecordingStatus::Kept, "pcm16"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    store_.reset();
    const std::string file = AddCall(c.ageDays);
    const auto callId = Store().Call("call-" + file)->id;
    Apply(c.policy);
    const auto call = Store().Get(callId);
    ASSERT_TRUE(call) << "the call's row stays";
    const auto &r = call->recordings.at(0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.fileFormat, c.format);
    if (c.status == RecordingStatus::PolicyDeleted) {
      EXPECT_EQ(Files(), std::set<std::string>{});
      // When it went is kept beside the row.
      auto db = catalogue::OpenSqlDb({dir_.string(), ""});
      const auto rows = db->Query("SELECT action, at_ms FROM retention_log WHERE recording_id = ?1", {r.id});
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(catalogue::AsText(rows[0][0]), "delete:retention");
      EXPECT_EQ(catalogue::AsInt(rows[0][1]), kNow);
    } else {
      EXPECT_EQ(Files(), std::set<std::string>{r.filePath}) << "one file, the record's";
      if (r.fileFormat != "pcm16") {
        EXPECT_EQ(r.fileSize, static_cast<std::int64_t>(fs::file_size(dir_ / r.filePath)));
        EXPECT_FALSE(r.sha256.empty());
      }
      ExpectPlayable(r);
    }
  }
}

// A held call keeps its recording exactly as it was, whatever the policy or the free space says, until the
// hold is lifted; a hold put while the maintenance runs is seen before the recording is touched.
TEST_F(RetentionTest, AHeldCallIsNeverDeletedNorConvertedUntilItsHoldIsLifted) {
  const struct {
    const char *what;
    catalogue::RetentionPolicy policy;
    double ageDays;
    double freePercent;
    bool heldDuringTheRun;   // put as the maintenance begins, after it has read the rows
    RecordingStatus lifted;  // the status once the hold is lifted and the policy applied again
  } cases[] = {
      {"past retention", {365, 30, "opus", 0}, 400, 80, false, RecordingStatus::PolicyDeleted},
      {"past the archive's days", {365, 30, "opus", 0}, 40, 80, false, RecordingStatus::Kept},
      {"under the free-space minimum",
       {0, std::nullopt, "opus", 50},
       1,
       10,
       false,
       RecordingStatus::PolicyDeleted},
      {"held while past retention", {365, 30, "opus", 0}, 400, 80, true, RecordingStatus::PolicyDeleted},
      {"held while past the archive's days", {365, 30, "flac", 0}, 40, 80, true, RecordingStatus::Kept},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    store_.reset();
    const std::string file = AddCall(c.ageDays);
    const auto before = RecordingOf(file);
    const std::string sha = catalogue::Sha256OfFile((dir_ / file).string());
    const auto callId = Store().Call("call-" + file)->id;
    const catalogue::CallHold hold{"processo 123", "admin", kNow - 1000};
    catalogue::MaintenanceOptions o;
    o.freePercent = [&c] { return c.freePercent; };
    if (c.heldDuringTheRun)
      o.progress = [&](std::size_t done, std::size_t) {
        if (done == 0) Store().SetHold(callId, hold);
      };
    else
      ASSERT_TRUE(Store().SetHold(callId, hold));
    std::vector<std::string> lines;
    o.report = [&lines](const std::string &l) { lines.push_back(l); };
    const auto s = Apply(c.policy, o);
    EXPECT_EQ(s.held, 1u);
    EXPECT_EQ(s.kept, 1u);
    EXPECT_EQ(s.archived + s.deleted + s.deletedForSpace, 0u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Mantida por retenção legal: " + file), lines.end());
    const auto held = Store().Get(callId);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->hold, hold);
    EXPECT_EQ(held->recordings.at(0), before);
    EXPECT_EQ(Files(), std::set<std::string>{file}) << "nothing beside the WAV, no archive left over";
    EXPECT_EQ(catalogue::Sha256OfFile((dir_ / file).string()), sha);

    ASSERT_TRUE(Store().SetHold(callId, std::nullopt));
    catalogue::MaintenanceOptions again;
    again.freePercent = [this, &c] { return Files().empty() ? 100.0 : c.freePercent; };
    Apply(c.policy, again);
    const auto after = Store().Get(callId);
    EXPECT_FALSE(after->hold);
    EXPECT_EQ(after->recordings.at(0).status, c.lifted);
    if (c.lifted == RecordingStatus::Kept) {
      EXPECT_EQ(after->recordings.at(0).fileFormat, c.policy.archiveFormat);
    } else {
      EXPECT_EQ(after->recordings.at(0).policyDeletedMs, kNow);
    }
  }
  EXPECT_FALSE(Store().SetHold(987654, catalogue::CallHold{"x", "admin", kNow})) << "no such call";
}

TEST_F(RetentionTest, AnArchiveIsNeverConvertedAgainAndADryRunChangesNothing) {
  const std::string file = AddCall(40);
  const catalogue::RetentionPolicy policy{365, 30, "opus", 0};
  std::vector<std::string> lines;
  catalogue::MaintenanceOptions dry;
  dry.dryRun = true;
  dry.report = [&lines](const std::string &l) { lines.push_back(l); };
  const auto planned = Apply(policy, dry);
  EXPECT_EQ(planned.archived, 1u);
  EXPECT_EQ(Files(), std::set<std::string>{file});
  EXPECT_EQ(RecordingOf(file).fileFormat, "pcm16");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Arquivaria " + file), std::string::npos) << lines[0];

  EXPECT_EQ(Apply(policy).archived, 1u);
  const auto archived = RecordingOf(file);
  const auto second = Apply(policy);
  EXPECT_EQ(second.archived, 0u);
  EXPECT_EQ(second.kept, 1u);
  EXPECT_EQ(RecordingOf(file), archived);
  EXPECT_EQ(catalogue::Sha256OfFile((dir_ / archived.filePath).string()), archived.sha256);
}

TEST_F(RetentionTest, UnderTheFreeSpaceMinimumEverythingIsArchivedThenTheOldestDeletedUntilItIsBack) {
  const std::string oldest = AddCall(4), older = AddCall(3), newer = AddCall(2), newest = AddCall(1);
  // Each deleted file frees a fifth of the disk: 20 % free with four, 60 % with two.
  catalogue::MaintenanceOptions o;
  o.freePercent = [this] { return 100.0 - 20.0 * static_cast<double>(Files().size()); };
  const auto s = Apply({0, std::nullopt, "opus", 50}, o);
  EXPECT_TRUE(s.lowSpace);
  EXPECT_EQ(s.deletedForSpace, 2u);
  EXPECT_EQ(RecordingOf(oldest).status, RecordingStatus::PolicyDeleted);
  EXPECT_EQ(RecordingOf(older).status, RecordingStatus::PolicyDeleted);
  for (const auto &f : {newer, newest}) {
    EXPECT_EQ(RecordingOf(f).status, RecordingStatus::Kept);
    EXPECT_EQ(RecordingOf(f).fileFormat, "opus");
  }
  EXPECT_EQ(Files().size(), 2u);
}

// The watch between the daily runs: it applies the policy only while the free space is under the minimum.
TEST_F(RetentionTest, TheFreeSpaceWatchActsOnlyUnderTheMinimum) {
  const struct {
    const char *what;
    int minFreePercent;
    double freePercent;
    bool acts;
  } cases[] = {
      {"enough free space", 20, 35, false},
      {"exactly the minimum", 20, 20, false},
      {"no minimum set", 0, 1, false},
      {"under the minimum", 20, 19.5, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    store_.reset();
    const std::string old = AddCall(40), young = AddCall(1);
    catalogue::MaintenanceOptions o;
    o.onlyWhenLowSpace = true;
    // Each deleted file frees five points.
    o.freePercent = [this, &c] { return c.freePercent + 5.0 * (2.0 - static_cast<double>(Files().size())); };
    const auto s = Apply({365, 30, "opus", c.minFreePercent}, o);
    EXPECT_EQ(s.skipped, !c.acts);
    if (c.acts) {
      // Everything archived, then the oldest deleted: one is enough to be back over the minimum.
      EXPECT_EQ(s.archived, 2u);
      EXPECT_EQ(RecordingOf(old).status, RecordingStatus::PolicyDeleted);
      EXPECT_EQ(RecordingOf(young).fileFormat, "opus");
    } else {
      EXPECT_EQ(RecordingOf(old).fileFormat, "pcm16") << "not archived though past the archive's days";
      EXPECT_EQ(Files(), (std::set<std::string>{old, young}));
    }
  }
}

// A run that finds another at work on the folder leaves everything to it: each would take the other's
// conversions under way for what a crash left, and undo them.
TEST_F(RetentionTest, ARunFindingAnotherAtWorkDoesNothing) {
  const std::string file = AddCall(40);
  Store();
  const int other = ::open((dir_ / ".gravacoes-manutencao.lock").c_str(), O_RDWR | O_CREAT, 0664);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const auto busy = Apply({365, 30, "opus", 0});
  EXPECT_TRUE(busy.skipped);
  EXPECT_EQ(RecordingOf(file).fileFormat, "pcm16");
  ::close(other);
  EXPECT_EQ(Apply({365, 30, "opus", 0}).archived, 1u);
}

// The program stopped at each step of a conversion, then run again: at every moment the call's record
// names one file that plays, and at the end that is the archive and nothing else is left.
TEST_F(RetentionTest, AConversionStoppedAtAnyStepLeavesOnePlayableFileAndIsFinishedByTheNextRun) {
  std::ofstream(dir_ / "gravacao.conf")
      << "recorder_id = sala\narchive_after_days = 0\narchive_format = opus\n";
  const auto run = [this](const std::string &stop) {
    const std::string command = "GRAVACAO_CONFIG='" + (dir_ / "gravacao.conf").string() +
                                "' GRAVACOES_MANUTENCAO_PARAR='" + stop + "' '" GRAVACOES_MANUTENCAO "' '" +
                                dir_.string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (const auto step : {catalogue::ArchiveStep::BeforeSync, catalogue::ArchiveStep::AfterSync,
                          catalogue::ArchiveStep::AfterCommit, catalogue::ArchiveStep::BeforeRemoval}) {
    const std::string name = catalogue::ArchiveStepName(step);
    SCOPED_TRACE(name);
    const std::string file = AddCall(1, "Gravacao_" + name + ".wav");
    store_.reset();
    EXPECT_EQ(run(name), 70);
    ExpectPlayable(RecordingOf(file));
    store_.reset();
    EXPECT_EQ(run(""), 0);
    const auto r = RecordingOf(file);
    EXPECT_EQ(r.fileFormat, "opus");
    ExpectPlayable(r);
    std::set<std::string> left;
    for (const auto &f : Files())
      if (f.find(name) != std::string::npos) left.insert(f);
    EXPECT_EQ(left, std::set<std::string>{r.filePath});
    store_.reset();
  }
}

TEST_F(RetentionTest, TheArchiveCarriesTheCallsFactsInItsTags) {
  const std::string file = AddCall(40);
  Apply({365, 30, "opus", 0});
  const auto r = RecordingOf(file);
  int error = 0;
  OggOpusFile *f = op_open_file((dir_ / r.filePath).c_str(), &error);
  ASSERT_NE(f, nullptr);
  const char *facts = opus_tags_query(op_tags(f, -1), catalogue::kFactsTag, 0);
  ASSERT_NE(facts, nullptr);
  const auto call = catalogue::CallOfFactsJson(facts);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->callId, "call-" + file);
  EXPECT_EQ(call->callerId, "11987654321");
  op_free(f);
}

// On the shared PostgreSQL catalogue the policy touches this recorder's rows alone, even where another
// recorder's row names a file of the same name.
TEST_F(RetentionTest, OnASharedCatalogueOnlyThisRecordersRowsAreTouched) {
  if (testsupport::ScratchPostgres::BinDir().empty())
    GTEST_SKIP() << "PostgreSQL server binaries are not installed";
  static testsupport::ScratchPostgres server;
  const std::string url = server.NewDatabase();
  store_ = catalogue::OpenCatalogue({dir_.string(), url});
  const std::string mine = AddCall(400), archived = AddCall(40), held = AddCall(400);
  const auto heldId = Store().Call("call-" + held)->id;
  ASSERT_TRUE(Store().SetHold(heldId, catalogue::CallHold{"ordem judicial", "admin", kNow}));
  catalogue::CallRecord other = *Store().Call("call-" + mine);
  other.recorderId = "outra";
  other.callId = "outra-1";
  const auto otherId = Store().Insert(other);
  catalogue::MaintenanceOptions o;
  o.recorderId = kRecorder;
  o.now = [] { return kNow; };
  o.freePercent = [] { return 80.0; };
  catalogue::ApplyRetention({dir_.string(), url}, {365, 30, "opus", 0}, o);
  EXPECT_EQ(RecordingOf(mine).status, RecordingStatus::PolicyDeleted);
  EXPECT_EQ(RecordingOf(archived).fileFormat, "opus");
  EXPECT_EQ(Store().Get(otherId)->recordings.at(0).status, RecordingStatus::Kept);
  EXPECT_EQ(Store().Get(Store().Call("call-" + mine)->id)->recordings.at(0).policyDeletedMs, kNow);
  const auto kept = Store().Get(heldId);
  EXPECT_EQ(kept->recordings.at(0).status, RecordingStatus::Kept);
  EXPECT_EQ(kept->hold, (catalogue::CallHold{"ordem judicial", "admin", kNow}));
}

// A folder rebuilt from its files gives back the archived calls from the facts their tags carry; what a
// conversion stopped part way left beside a recording (its WAV after the commit, an archive before it) never
// becomes a recording of its own.
TEST_F(RetentionTest, TheIndexGivesBackArchivedCallsAndNothingAConversionLeftBeside) {
  const std::string flac = AddCall(40), opus = AddCall(10), wav = AddCall(1);
  fs::copy_file(dir_ / flac, dir_ / "antes.wav");
  Apply({0, 30, "flac", 0});
  Apply({0, 5, "opus", 0});
  const auto flacCall = Store().Call("call-" + flac), opusCall = Store().Call("call-" + opus);
  ASSERT_EQ(flacCall->recordings.at(0).fileFormat, "flac");
  ASSERT_EQ(opusCall->recordings.at(0).fileFormat, "opus");
  const auto rebuild = [this] {
    catalogue::RebuildOptions o;
    o.recorderId = kRecorder;
    return catalogue::Rebuild(Store(), dir_.string(), o);
  };
  const auto recordings = [this] {
    std::set<std::string> files;
    catalogue::SearchQuery q;
    q.limit = 1000;
    for (const auto &c : Store().Search(q).rows)
      for (const auto &r : c.recordings) files.insert(r.filePath);
    return files;
  };
  const std::set<std::string> onRecord{flacCall->recordings[0].filePath, opusCall->recordings[0].filePath,
                                       wav};

  // A WAV back beside its committed archive, and an archive beside a WAV on the record.
  fs::rename(dir_ / "antes.wav", dir_ / flac);
  std::string why;
  ASSERT_TRUE(catalogue::ConvertToArchive(
      (dir_ / wav).string(), (dir_ / fs::path(wav).replace_extension(".opus")).string(), "opus", {}, &why))
      << why;
  const auto leftBeside = rebuild();
  EXPECT_EQ(leftBeside.added, 0u);
  EXPECT_EQ(leftBeside.damaged, std::vector<std::string>{});
  EXPECT_EQ(recordings(), onRecord);

  // The catalogue lost: each call back with its file, its format and the facts of its tags.
  fs::remove(dir_ / flac);
  fs::remove(dir_ / fs::path(wav).replace_extension(".opus"));
  store_.reset();
  for (const auto &e : fs::directory_iterator(dir_))
    if (e.path().filename().string().rfind("catalogo.sqlite", 0) == 0) fs::remove(e.path());
  const auto back = rebuild();
  EXPECT_EQ(back.added, 3u);
  EXPECT_EQ(recordings(), onRecord);
  for (const auto &[file, format] : {std::pair{flac, "flac"}, std::pair{opus, "opus"}}) {
    SCOPED_TRACE(format);
    const auto call = Store().Call("call-" + file);
    ASSERT_TRUE(call) << "the call's id comes from the archive's facts";
    EXPECT_EQ(call->callerId, "11987654321");
    EXPECT_EQ(call->outcome, catalogue::Outcome::Answered);
    const auto &r = call->recordings.at(0);
    EXPECT_EQ(r.fileFormat, format);
    EXPECT_EQ(r.status, RecordingStatus::Kept);
    EXPECT_EQ(r.sha256, catalogue::Sha256OfFile((dir_ / r.filePath).string()));
    EXPECT_NEAR(static_cast<double>(r.recordedMs), 3000, 30);
  }
}

TEST(ArchiveTest, ASourceItCannotConvertIsRefusedAndLeavesNoOutput) {
  testsupport::TempFolder dir;
  std::ofstream(dir.Path() / "not-sound.wav") << "not a sound";
  testsupport::WriteWav(dir.Path() / "cd-rate.wav", testsupport::Sine(3000, 0.3, 11025), 11025);
  for (const char *source : {"not-sound.wav", "cd-rate.wav"}) {
    SCOPED_TRACE(source);
    std::string why;
    EXPECT_FALSE(catalogue::ConvertToArchive((dir.Path() / source).string(), (dir.Path() / "x.opus").string(),
                                             "opus", {}, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(fs::exists(dir.Path() / "x.opus"));
  }
}

// The lag, within a frame either way, at which the decoded audio best matches the source.
int BestLag(const std::vector<short> &source, const std::vector<short> &decoded) {
  int best = 0;
  double bestSum = -1e300;
  for (int lag = -160; lag <= 160; ++lag) {
    double sum = 0;
    for (std::size_t i = 160; i + 160 < source.size(); ++i)
      sum += double(source[i]) * double(decoded[static_cast<std::size_t>(static_cast<long>(i) + lag)]);
    if (sum > bestSum) bestSum = sum, best = lag;
  }
  return best;
}

// Whatever the length of the recording, down to none or part of a frame, its archive decodes to exactly as
// many samples, in step with it: the encoder's delay skipped at the start, its padding cut at the end.
TEST(ArchiveTest, TheArchiveDecodesToTheSourcesLengthInStepWithIt) {
  testsupport::TempFolder dir;
  const std::size_t lengths[] = {0, 1, 159, 160, 161, 2 * 8000 + 37};
  for (const std::size_t length : lengths) {
    // A chirp, which matches itself at one lag only.
    std::vector<short> source(length);
    for (std::size_t i = 0; i < length; ++i) {
      const double t = double(i) / 8000;
      source[i] = static_cast<short>(6000 * std::sin(2 * M_PI * (200 + 700 * t) * t));
    }
    const fs::path wav = dir.Path() / "Gravacao_20260101120000.wav";
    testsupport::WriteWav(wav, source);
    for (const std::string format : {"opus", "flac"}) {
      // libsndfile writes a FLAC of no samples that it cannot read back: not checked here.
      if (length == 0 && format == "flac") continue;
      SCOPED_TRACE(std::to_string(length) + " samples, " + format);
      const fs::path archive = dir.Path() / ("Gravacao_20260101120000" + catalogue::ArchiveExtension(format));
      fs::remove(archive);
      std::string why;
      ASSERT_TRUE(catalogue::ConvertToArchive(wav.string(), archive.string(), format, {}, &why)) << why;

      if (format == "opus") {
        int error = 0;
        std::unique_ptr<OggOpusFile, decltype(&op_free)> f(op_open_file(archive.c_str(), &error), op_free);
        ASSERT_TRUE(f) << error;
        EXPECT_EQ(op_head(f.get(), -1)->input_sample_rate, 8000u);
        EXPECT_EQ(op_pcm_total(f.get(), -1), static_cast<ogg_int64_t>(length * 6));
        std::size_t decoded = 0;
        opus_int16 buffer[5760];
        for (int n; (n = op_read(f.get(), buffer, 5760, nullptr)) > 0;)
          decoded += static_cast<std::size_t>(n);
        EXPECT_EQ(decoded, length * 6) << "at 48 kHz";
      }

      // As the page's waveform and the digits' listener read it: at the line's rate.
      SF_INFO info{};
      SNDFILE *f = sf_open(archive.c_str(), SFM_READ, &info);
      ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
      EXPECT_EQ(info.samplerate, 8000);
      EXPECT_EQ(info.frames, static_cast<sf_count_t>(length));
      std::vector<short> decoded(length + 1);
      decoded.resize(static_cast<std::size_t>(
          sf_read_short(f, decoded.data(), static_cast<sf_count_t>(decoded.size()))));
      sf_close(f);
      ASSERT_EQ(decoded.size(), length);
      if (length > 8000) {
        EXPECT_EQ(BestLag(source, decoded), 0);
      }
    }
  }
}

}  // namespace
